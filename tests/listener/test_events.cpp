/*
 * Builds signed events for the listener tests: keys from a seed byte, events signed at a chosen
 * time, their JSON text and EVENT frames, and gift-wrapped direct messages. A direct message is
 * built in layers. The rumor is written as JSON, encrypted to the recipient and signed by the
 * sender as a seal. The seal's JSON is then encrypted again under a freshly generated one-time key
 * and signed as a kind-1059 wrap with a "p" tag. Each helper that can fail throws
 * std::runtime_error, so a test stops instead of going on with an empty event.
 */
#include "tests/listener/test_events.hpp"

#include <stdexcept>

#include "json/writer.hpp"
#include "nostr/hex.hpp"
#include "tests/support/nip44_encrypt.hpp"

namespace quarn::test {

// Every byte of the secret is set to `seed`, then the first byte is forced to 0x01. Seed 9 gives
// 01 09 09 … 09, and even seed 0 yields a non-zero secret.
nostr::IdentityKeys keys_from_seed(std::uint8_t seed) {
  nostr::SecretKey secret;
  secret.value().fill(seed);
  secret.value()[0] = 0x01;  // keeps the value far below the group order
  auto keys = nostr::IdentityKeys::from_secret(secret);
  if (!keys) throw std::runtime_error("bad test key");
  return std::move(*keys);
}

nostr::SignedEvent signed_event(const nostr::IdentityKeys& author, std::uint16_t kind, std::string content,
                                std::vector<nostr::EventTag> tags, std::uint64_t created_at) {
  // The draft takes ownership of content and tags. sign_event computes the id and signature for
  // the given created_at, and its error text is carried into the exception.
  nostr::EventDraft draft{.kind = kind, .content = std::move(content), .tags = std::move(tags)};
  auto event = nostr::sign_event(draft, author, created_at);
  if (!event) throw std::runtime_error("signing failed: " + event.error());
  return *event;
}

std::string event_json(const nostr::SignedEvent& event) { return json::to_string(nostr::event_to_value(event)); }

// The event is written as a generic value, so its keys come out in the same sorted form as
// event_json.
std::string event_frame(std::string_view subscription, const nostr::SignedEvent& event) {
  json::Array frame{json::Value("EVENT"), json::Value(std::string(subscription)), nostr::event_to_value(event)};
  return json::to_string(json::Value(std::move(frame)));
}

// The "id" key is added only when the spec holds one, so tests can build rumors both with and
// without it.
std::string rumor_json(const RumorSpec& rumor) {
  json::Object object;
  object.emplace("pubkey", json::Value(rumor.pubkey));
  object.emplace("created_at", json::Value(rumor.created_at));
  object.emplace("kind", json::Value(rumor.kind));
  json::Array tags;
  for (const auto& tag : rumor.tags) {
    json::Array elements;
    // Each tag element becomes a JSON string, in the tag's order.
    for (const auto& element : tag) elements.emplace_back(element);
    tags.emplace_back(std::move(elements));
  }
  object.emplace("tags", std::move(tags));
  object.emplace("content", json::Value(rumor.content));
  if (rumor.id) object.emplace("id", json::Value(*rumor.id));
  return json::to_string(json::Value(std::move(object)));
}

// The content is rumor_text encrypted with nip44_encrypt_to from the sender's secret to
// `recipient`. The seal has no tags and a fixed created_at of 1700000050, and `kind` can be
// overridden to build seals of a wrong kind.
nostr::SignedEvent make_seal(const nostr::IdentityKeys& sender, const std::array<std::uint8_t, 32>& recipient,
                             const std::string& rumor_text, std::uint16_t kind) {
  auto sealed = quarn::test::nip44_encrypt_to(sender.secret_key(), recipient, rumor_text);
  if (!sealed) throw std::runtime_error("seal encryption failed");
  return signed_event(sender, kind, *sealed, {}, 1700000050);
}

nostr::SignedEvent make_wrap(const std::string& seal_text, const std::array<std::uint8_t, 32>& encrypt_to,
                             const std::string& p_tag, std::uint64_t created_at) {
  // A new key is generated on every call, so each wrap is signed by a different author.
  auto one_time = nostr::IdentityKeys::generate();
  if (!one_time) throw std::runtime_error("no random keys");
  auto wrapped = quarn::test::nip44_encrypt_to(one_time->secret_key(), encrypt_to, seal_text);
  if (!wrapped) throw std::runtime_error("wrap encryption failed");
  // The "p" tag value is taken separately from `encrypt_to`. This lets a test address a wrap to
  // one user while encrypting it to another.
  return signed_event(*one_time, 1059, *wrapped, {{"p", p_tag}}, created_at);
}

nostr::SignedEvent make_direct_message(const nostr::IdentityKeys& sender, const nostr::IdentityKeys& recipient,
                                       const RumorSpec& rumor, std::uint64_t created_at) {
  // Both layers are encrypted to the recipient, and the wrap's "p" tag is the recipient's hex key.
  const auto seal = make_seal(sender, recipient.public_key(), rumor_json(rumor));
  return make_wrap(event_json(seal), recipient.public_key(), recipient.public_key_hex(), created_at);
}

}  // namespace quarn::test
