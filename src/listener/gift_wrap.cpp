#include "src/listener/gift_wrap.hpp"

#include "nostr/nip44.hpp"
#include "src/listener/subscriptions.hpp"

namespace quarn {

std::optional<json::Value> unwrap_direct_message(const nostr::IdentityKeys& keys, const nostr::SignedEvent& gift_wrap) {
  if (gift_wrap.kind != kGiftWrapKind) return std::nullopt;
  const nostr::SecretKey& secret = keys.secret_key();

  auto seal_text = nostr::nip44_decrypt_from(secret, gift_wrap.pubkey, gift_wrap.content);
  if (!seal_text) return std::nullopt;
  auto seal = nostr::event_from_json(*seal_text);
  // Only the seal's id and signature matter; its kind, tags and time are not examined.
  if (!seal || !nostr::verify_event(*seal)) return std::nullopt;

  auto rumor_text = nostr::nip44_decrypt_from(secret, seal->pubkey, seal->content);
  if (!rumor_text) return std::nullopt;
  auto rumor = nostr::unsigned_event_from_json(*rumor_text);
  // The seal's signature is what vouches for the author; a rumor claiming someone else
  // is a forgery.
  if (!rumor || rumor->pubkey != seal->pubkey) return std::nullopt;

  json::Value value = nostr::unsigned_event_to_value(*rumor);
  json::Object* object = value.as_object();
  if (object == nullptr) return std::nullopt;
  // A rumor without an id (a null one reads as none) takes the gift wrap's.
  if (object->find("id") == object->end()) (*object)["id"] = json::Value(gift_wrap.id);
  (*object)["pubkey"] = json::Value(seal->pubkey);
  return value;
}

}  // namespace quarn
