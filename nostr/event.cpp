#include "nostr/event.hpp"

#include <charconv>

#include "json/reader.hpp"
#include "nostr/crypto.hpp"
#include "nostr/hex.hpp"
#include "nostr/platform.hpp"
#include "nostr/schnorr.hpp"

namespace nostr {
namespace {

bool write_u64(json::Sink& sink, std::uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return sink.write(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

bool write_tags(json::Sink& sink, const std::vector<EventTag>& tags) {
  if (!sink.write("[")) return false;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0 && !sink.write(",")) return false;
    if (!sink.write("[")) return false;
    for (std::size_t j = 0; j < tags[i].size(); ++j) {
      if (j > 0 && !sink.write(",")) return false;
      if (!json::write_string(sink, tags[i][j])) return false;
    }
    if (!sink.write("]")) return false;
  }
  return sink.write("]");
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
  return out;
}

json::Value tags_to_value(const std::vector<EventTag>& tags) {
  json::Array arr;
  arr.reserve(tags.size());
  for (const auto& tag : tags) {
    json::Array t;
    t.reserve(tag.size());
    for (const auto& s : tag) t.emplace_back(s);
    arr.emplace_back(std::move(t));
  }
  return arr;
}

// Field readers shared by the signed and the unsigned event.
using Fields = json::Object;

std::string missing(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string invalid(std::string_view name) { return "invalid field `" + std::string(name) + "`"; }

std::expected<const json::Value*, std::string> field(const Fields& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::unexpected(missing(name));
  return &it->second;
}

std::expected<std::string, std::string> hex_field(const Fields& obj, const char* name, std::size_t digits) {
  auto v = field(obj, name);
  if (!v) return std::unexpected(v.error());
  const std::string* s = (*v)->as_string();
  if (s == nullptr || !is_hex_of_length(*s, digits)) return std::unexpected(invalid(name));
  return to_lower_ascii(*s);
}

std::expected<std::uint64_t, std::string> u64_field(const Fields& obj, const char* name, std::uint64_t max) {
  auto v = field(obj, name);
  if (!v) return std::unexpected(v.error());
  const json::Number* n = (*v)->as_number();
  if (n == nullptr || !n->is_u64() || n->as_u64() > max) return std::unexpected(invalid(name));
  return n->as_u64();
}

std::expected<std::vector<EventTag>, std::string> tags_field(const Fields& obj) {
  auto v = field(obj, "tags");
  if (!v) return std::unexpected(v.error());
  const json::Array* arr = (*v)->as_array();
  if (arr == nullptr) return std::unexpected(invalid("tags"));
  std::vector<EventTag> tags;
  tags.reserve(arr->size());
  for (const auto& t : *arr) {
    const json::Array* elems = t.as_array();
    if (elems == nullptr) return std::unexpected(invalid("tags"));
    if (elems->empty()) return std::unexpected(std::string("empty tag"));
    EventTag tag;
    tag.reserve(elems->size());
    for (const auto& e : *elems) {
      const std::string* s = e.as_string();
      if (s == nullptr) return std::unexpected(invalid("tags"));
      tag.push_back(*s);
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

std::expected<std::string, std::string> string_field(const Fields& obj, const char* name) {
  auto v = field(obj, name);
  if (!v) return std::unexpected(v.error());
  const std::string* s = (*v)->as_string();
  if (s == nullptr) return std::unexpected(invalid(name));
  return *s;
}

// Decodes the id and compares it with the hash of the event's fields.
bool id_matches(std::string_view id_hex, std::string_view pubkey_hex, std::uint64_t created_at, std::uint16_t kind,
                const std::vector<EventTag>& tags, std::string_view content) {
  const auto id = hex_decode_fixed<32>(id_hex);
  if (!id) return false;
  return *id == sha256(event_id_preimage(pubkey_hex, created_at, kind, tags, content));
}

}  // namespace

std::string event_id_preimage(std::string_view pubkey_hex, std::uint64_t created_at, std::uint16_t kind,
                              const std::vector<EventTag>& tags, std::string_view content) {
  std::string out;
  std::size_t size = 96 + content.size();
  for (const auto& t : tags)
    for (const auto& s : t) size += s.size() + 3;
  out.reserve(size);
  json::StringSink sink(out);
  sink.write("[0,");
  json::write_string(sink, pubkey_hex);
  sink.write(",");
  write_u64(sink, created_at);
  sink.write(",");
  write_u64(sink, kind);
  sink.write(",");
  write_tags(sink, tags);
  sink.write(",");
  json::write_string(sink, content);
  sink.write("]");
  return out;
}

std::string compute_event_id(std::string_view pubkey_hex, std::uint64_t created_at, std::uint16_t kind,
                             const std::vector<EventTag>& tags, std::string_view content) {
  return hex_lower(sha256(event_id_preimage(pubkey_hex, created_at, kind, tags, content)));
}

std::expected<SignedEvent, std::string> sign_event(const EventDraft& draft, const IdentityKeys& keys,
                                                   std::uint64_t created_at) {
  SignedEvent ev;
  ev.pubkey = keys.public_key_hex();
  ev.created_at = created_at;
  ev.kind = draft.kind;
  ev.content = draft.content;
  ev.tags.reserve(draft.tags.size());
  for (const auto& tag : draft.tags) {
    // Never tag oneself: only an exact "p" tag naming the signer goes.
    if (tag.size() >= 2 && tag[0] == "p" && tag[1] == ev.pubkey) continue;
    ev.tags.push_back(tag);
  }
  const Digest32 id = sha256(event_id_preimage(ev.pubkey, ev.created_at, ev.kind, ev.tags, ev.content));
  std::array<std::uint8_t, 32> aux{};
  if (!random_bytes(aux)) return std::unexpected(std::string("random source failed"));
  const auto sig = sign_schnorr(keys, id, aux);
  if (!sig) return std::unexpected(std::string("signing failed"));
  ev.id = hex_lower(id);
  ev.sig = hex_lower(*sig);
  return ev;
}

std::expected<SignedEvent, std::string> sign_event(const EventDraft& draft, const IdentityKeys& keys) {
  return sign_event(draft, keys, unix_now());
}

bool event_id_matches(const SignedEvent& event) {
  return id_matches(event.id, event.pubkey, event.created_at, event.kind, event.tags, event.content);
}

bool verify_event_signature(const SignedEvent& event) {
  const auto pk = hex_decode_fixed<32>(event.pubkey);
  const auto id = hex_decode_fixed<32>(event.id);
  const auto sig = hex_decode_fixed<64>(event.sig);
  if (!pk || !id || !sig) return false;
  return verify_schnorr(*pk, *id, *sig);
}

bool verify_event(const SignedEvent& event) { return event_id_matches(event) && verify_event_signature(event); }

const secp256k1_xonly_pubkey* PublicKeyCache::find_or_parse(std::string_view pubkey_hex) {
  if (const auto found = keys_.find(std::string(pubkey_hex)); found != keys_.end()) return &found->second;
  const auto bytes = hex_decode_fixed<32>(pubkey_hex);
  secp256k1_xonly_pubkey key;
  if (!bytes || secp256k1_xonly_pubkey_parse(secp_context(), &key, bytes->data()) != 1) return nullptr;
  // Starting over when full keeps the bound without bookkeeping; authors come back fast.
  if (keys_.size() >= capacity_) keys_.clear();
  return &keys_.emplace(std::string(pubkey_hex), key).first->second;
}

bool verify_event_signature(const SignedEvent& event, PublicKeyCache& keys) {
  const secp256k1_xonly_pubkey* pk = keys.find_or_parse(event.pubkey);
  const auto id = hex_decode_fixed<32>(event.id);
  const auto sig = hex_decode_fixed<64>(event.sig);
  if (pk == nullptr || !id || !sig) return false;
  return verify_schnorr(*pk, *id, *sig);
}

namespace {

// The fields that signed events and rumors share, read in the order of their keys.
template <typename Event>
std::expected<void, std::string> read_shared_fields(const Fields& obj, Event& ev) {
  auto pubkey = hex_field(obj, "pubkey", 64);
  if (!pubkey) return std::unexpected(pubkey.error());
  auto created_at = u64_field(obj, "created_at", UINT64_MAX);
  if (!created_at) return std::unexpected(created_at.error());
  auto kind = u64_field(obj, "kind", 65535);
  if (!kind) return std::unexpected(kind.error());
  auto tags = tags_field(obj);
  if (!tags) return std::unexpected(tags.error());
  auto content = string_field(obj, "content");
  if (!content) return std::unexpected(content.error());
  ev.pubkey = std::move(*pubkey);
  ev.created_at = *created_at;
  ev.kind = static_cast<std::uint16_t>(*kind);
  ev.tags = std::move(*tags);
  ev.content = std::move(*content);
  return {};
}

}  // namespace

std::expected<SignedEvent, std::string> event_from_value(const json::Value& value) {
  const json::Object* obj = value.as_object();
  if (obj == nullptr) return std::unexpected(std::string("event is not an object"));
  SignedEvent ev;
  auto id = hex_field(*obj, "id", 64);
  if (!id) return std::unexpected(id.error());
  ev.id = std::move(*id);
  if (auto shared = read_shared_fields(*obj, ev); !shared) return std::unexpected(shared.error());
  auto sig = hex_field(*obj, "sig", 128);
  if (!sig) return std::unexpected(sig.error());
  ev.sig = std::move(*sig);
  return ev;
}

std::expected<SignedEvent, std::string> event_from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error().to_string());
  return event_from_value(*value);
}

std::expected<UnsignedEvent, std::string> unsigned_event_from_value(const json::Value& value) {
  const json::Object* obj = value.as_object();
  if (obj == nullptr) return std::unexpected(std::string("event is not an object"));
  UnsignedEvent ev;
  auto id_it = obj->find("id");
  if (id_it != obj->end() && !id_it->second.is_null()) {
    auto id = hex_field(*obj, "id", 64);
    if (!id) return std::unexpected(id.error());
    ev.id = std::move(*id);
  }
  if (auto shared = read_shared_fields(*obj, ev); !shared) return std::unexpected(shared.error());
  return ev;
}

std::expected<UnsignedEvent, std::string> unsigned_event_from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error().to_string());
  return unsigned_event_from_value(*value);
}

json::Value event_to_value(const SignedEvent& event) {
  json::Object obj;
  obj.emplace("id", event.id);
  obj.emplace("pubkey", event.pubkey);
  obj.emplace("created_at", json::Number::from_u64(event.created_at));
  obj.emplace("kind", json::Number::from_u64(event.kind));
  obj.emplace("tags", tags_to_value(event.tags));
  obj.emplace("content", event.content);
  obj.emplace("sig", event.sig);
  return obj;
}

json::Value unsigned_event_to_value(const UnsignedEvent& event) {
  json::Object obj;
  if (event.id) obj.emplace("id", *event.id);
  obj.emplace("pubkey", event.pubkey);
  obj.emplace("created_at", json::Number::from_u64(event.created_at));
  obj.emplace("kind", json::Number::from_u64(event.kind));
  obj.emplace("tags", tags_to_value(event.tags));
  obj.emplace("content", event.content);
  return obj;
}

bool write_event_ordered(json::Sink& sink, const SignedEvent& event) {
  return sink.write("{\"id\":") && json::write_string(sink, event.id) && sink.write(",\"pubkey\":") &&
         json::write_string(sink, event.pubkey) && sink.write(",\"created_at\":") && write_u64(sink, event.created_at) &&
         sink.write(",\"kind\":") && write_u64(sink, event.kind) && sink.write(",\"tags\":") &&
         write_tags(sink, event.tags) && sink.write(",\"content\":") && json::write_string(sink, event.content) &&
         sink.write(",\"sig\":") && json::write_string(sink, event.sig) && sink.write("}");
}

std::string event_to_ordered_json(const SignedEvent& event) {
  std::string out;
  json::StringSink sink(out);
  write_event_ordered(sink, event);
  return out;
}

}  // namespace nostr
