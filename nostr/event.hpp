#pragma once
// NIP-01 events: ids, signing, verification, and the JSON forms.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/cursor.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "nostr/keys.hpp"
#include "nostr/tags.hpp"

namespace nostr {

// An event before signing.
struct EventDraft {
  std::uint16_t kind = 0;
  std::string content;
  std::vector<EventTag> tags;
};

// id, pubkey and sig are lowercase hex text (64, 64, 128 digits).
struct SignedEvent {
  std::string id;
  std::string pubkey;
  std::uint64_t created_at = 0;
  std::uint16_t kind = 0;
  Tags tags;
  std::string content;
  std::string sig;

  bool operator==(const SignedEvent&) const = default;
};

// An event without signature (a NIP-59 rumor); the id is optional and never checked.
struct UnsignedEvent {
  std::optional<std::string> id;  // lowercase hex when present
  std::string pubkey;
  std::uint64_t created_at = 0;
  std::uint16_t kind = 0;
  Tags tags;
  std::string content;

  bool operator==(const UnsignedEvent&) const = default;
};

// The exact text that is hashed for the id: [0,pubkey,created_at,kind,tags,content].
std::string event_id_preimage(std::string_view pubkey_hex, std::uint64_t created_at, std::uint16_t kind,
                              const Tags& tags, std::string_view content);
// Lowercase hex SHA-256 of that text, hashed as it is written (no copy of the event).
std::string compute_event_id(std::string_view pubkey_hex, std::uint64_t created_at, std::uint16_t kind,
                             const Tags& tags, std::string_view content);

// Removes every "p" tag whose element 1 equals the signer's public key (exact text),
// keeps every other tag in order, then signs with fresh auxiliary randomness.
[[nodiscard]] std::expected<SignedEvent, std::string> sign_event(const EventDraft& draft, const IdentityKeys& keys,
                                                                 std::uint64_t created_at);
// Same with the current time.
[[nodiscard]] std::expected<SignedEvent, std::string> sign_event(const EventDraft& draft, const IdentityKeys& keys);

// The id is the hash of the event's fields.
[[nodiscard]] bool event_id_matches(const SignedEvent& event);
// pubkey is a valid x-only key and sig a valid BIP-340 signature of the id bytes.
[[nodiscard]] bool verify_event_signature(const SignedEvent& event);
// Both of the above.
[[nodiscard]] bool verify_event(const SignedEvent& event);

// Parsed x-only keys of recent authors: a stream of events from a few authors pays the
// key parse (a square root) once per author. Bounded; owned by its user, never shared.
class PublicKeyCache {
public:
  explicit PublicKeyCache(std::size_t capacity = 1024) : capacity_(capacity) {}
  // nullptr when the text is not the hex of a valid x-only key.
  const secp256k1_xonly_pubkey* find_or_parse(std::string_view pubkey_hex);

private:
  std::size_t capacity_;
  std::unordered_map<std::string, secp256k1_xonly_pubkey> keys_;
};
// verify_event_signature with the key taken from the cache.
[[nodiscard]] bool verify_event_signature(const SignedEvent& event, PublicKeyCache& keys);

// Event reader: an object with the seven NIP-01 fields of the right types; hex fields of
// either case are stored lowercase; other keys are ignored; of repeated keys the last
// counts. The text is read once, straight into the event (no generic value in between).
// Its own failures name the first field, in the order above, that is missing or wrong
// ("missing field `id`", "invalid field `kind`", "empty tag", "event is not an object");
// a text that is not JSON fails with the JSON reader's message and position.
[[nodiscard]] std::expected<SignedEvent, std::string> event_from_json(std::string_view text);
[[nodiscard]] std::expected<SignedEvent, std::string> event_from_value(const json::Value& value);
// Rumor reader: as above without "sig"; "id" may be absent or null.
[[nodiscard]] std::expected<UnsignedEvent, std::string> unsigned_event_from_json(std::string_view text);
[[nodiscard]] std::expected<UnsignedEvent, std::string> unsigned_event_from_value(const json::Value& value);

// The event reader over a value at the cursor, for readers of larger texts (relay
// messages). A JSON failure comes back as the outer error and ends the reading; when
// the JSON is sound but the event is not, the value has been read whole and the inner
// result holds the event's own failure.
using EventReadResult = std::expected<std::expected<SignedEvent, std::string>, json::Error>;
[[nodiscard]] EventReadResult read_event(json::Cursor& cursor);

// Generic objects (keys sorted when written). The rumor's "id" is left out when absent.
json::Value event_to_value(const SignedEvent& event);
json::Value unsigned_event_to_value(const UnsignedEvent& event);

// The same texts as writing those generic objects, written straight from the event:
// keys content, created_at, id, kind, pubkey, sig, tags.
[[nodiscard]] bool write_event_sorted(json::Sink& sink, const SignedEvent& event);
[[nodiscard]] bool write_unsigned_event_sorted(json::Sink& sink, const UnsignedEvent& event);

// Fixed key order id, pubkey, created_at, kind, tags, content, sig: request bodies and
// authorisation values.
std::string event_to_ordered_json(const SignedEvent& event);
[[nodiscard]] bool write_event_ordered(json::Sink& sink, const SignedEvent& event);

}  // namespace nostr
