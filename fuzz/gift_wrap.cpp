// NIP-44 payload decryption and gift-wrap unwrapping for one fixed recipient. The first
// byte picks what the rest is:
//   0  a NIP-44 payload, decrypted from a fixed peer
//   1  a whole gift wrap (event JSON), unwrapped as received
//   2  the text of a seal, which the harness encrypts into a wrap first
//   3  the text of a rumor, which the harness seals (signed) and wraps first
// 2 and 3 get the fuzzer past the MACs, so the seal and rumor readers are reached. No
// input may crash; an opened wrap must come out as a rumor without "sig" whose "pubkey"
// is the seal's signer and whose "id" is set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "nostr/event.hpp"
#include "nostr/hex.hpp"
#include "nostr/nip44.hpp"
#include "nostr/schnorr.hpp"
#include "src/listener/gift_wrap.hpp"
#include "tests/support/nip44_encrypt.hpp"

namespace {

nostr::IdentityKeys fixed_keys(std::uint8_t seed) {
  nostr::SecretKey secret;
  secret.value().fill(seed);
  secret.value()[0] = 0x01;
  auto keys = nostr::IdentityKeys::from_secret(secret);
  if (!keys) std::abort();
  return std::move(*keys);
}

struct Parties {
  nostr::IdentityKeys recipient = fixed_keys(7);
  nostr::IdentityKeys sender = fixed_keys(9);
  nostr::IdentityKeys one_time = fixed_keys(11);
};

const Parties& parties() {
  static const Parties p;
  return p;
}

constexpr std::array<std::uint8_t, 32> kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr std::array<std::uint8_t, 32> kAux = {9, 8, 7, 6, 5, 4, 3, 2, 1};

// Signed with fixed randomness, so that runs repeat.
nostr::SignedEvent sign(const nostr::IdentityKeys& keys, std::uint16_t kind, std::string content, nostr::Tags tags) {
  nostr::SignedEvent ev;
  ev.pubkey = keys.public_key_hex();
  ev.created_at = 1700000000;
  ev.kind = kind;
  ev.tags = std::move(tags);
  ev.content = std::move(content);
  ev.id = nostr::compute_event_id(ev.pubkey, ev.created_at, ev.kind, ev.tags, ev.content);
  const auto id = nostr::hex_decode_fixed<32>(ev.id);
  const auto sig = nostr::sign_schnorr(keys, *id, kAux);
  if (!sig) std::abort();
  ev.sig = nostr::hex_lower(*sig);
  return ev;
}

std::optional<std::string> encrypt(const nostr::IdentityKeys& from, const nostr::IdentityKeys& to,
                                   std::string_view text) {
  const auto key = nostr::nip44_conversation_key(from.secret_key(), to.public_key());
  if (!key) std::abort();
  return quarn::test::nip44_encrypt(key->value(), text, kNonce);
}

std::optional<nostr::SignedEvent> wrap_seal_text(std::string_view seal_text) {
  const auto& p = parties();
  auto content = encrypt(p.one_time, p.recipient, seal_text);
  if (!content) return std::nullopt;
  return sign(p.one_time, 1059, std::move(*content), {{"p", p.recipient.public_key_hex()}});
}

void check_opened(const json::Value& value, const nostr::SignedEvent& wrap) {
  const json::Object* object = value.as_object();
  if (object == nullptr || object->contains("sig")) std::abort();
  const auto id = object->find("id");
  if (id == object->end() || id->second.is_null()) std::abort();
  const auto pubkey = object->find("pubkey");
  if (pubkey == object->end() || !pubkey->second.is_string()) std::abort();
  (void)wrap;
  (void)json::to_string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& p = parties();
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      (void)nostr::nip44_decrypt_from(p.recipient.secret_key(), p.sender.public_key_hex(), text);
      return 0;
    }
    case 1: {
      const auto wrap = nostr::event_from_json(text);
      if (!wrap) return 0;
      if (auto opened = quarn::unwrap_direct_message(p.recipient, *wrap)) check_opened(*opened, *wrap);
      return 0;
    }
    case 2: {
      const auto wrap = wrap_seal_text(text);
      if (!wrap) return 0;
      if (auto opened = quarn::unwrap_direct_message(p.recipient, *wrap)) check_opened(*opened, *wrap);
      return 0;
    }
    default: {
      auto sealed = encrypt(p.sender, p.recipient, text);
      if (!sealed) return 0;
      const auto seal = sign(p.sender, 13, std::move(*sealed), {});
      std::string seal_text;
      json::StringSink sink(seal_text);
      (void)nostr::write_event_sorted(sink, seal);  // a string sink never fails
      const auto wrap = wrap_seal_text(seal_text);
      if (!wrap) return 0;
      auto opened = quarn::unwrap_direct_message(p.recipient, *wrap);
      if (!opened) return 0;
      check_opened(*opened, *wrap);
      // Through a valid seal the rumor's author is the sender.
      if (*opened->as_object()->at("pubkey").as_string() != p.sender.public_key_hex()) std::abort();
      return 0;
    }
  }
}
