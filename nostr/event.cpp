/*
 * Builds, signs, verifies, parses and writes nostr events. The id is SHA-256 of the array
 * [0,pubkey,created_at,kind,tags,content], streamed through a hashing sink so that the event is
 * never copied. Parsing walks one JSON object with a json::Cursor and records for each field
 * whether it was absent, good or bad. A later verdict turns those records into the first error
 * message, so bad values are skipped rather than stopping the read. The signed and unsigned event
 * types share the reading and verdict templates, which differ only in the optional id and the sig
 * field. Writers emit keys either in byte order or in field order.
 */
#include "nostr/event.hpp"

#include <charconv>

#include <openssl/evp.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "nostr/crypto.hpp"
#include "nostr/hex.hpp"
#include "nostr/platform.hpp"
#include "nostr/schnorr.hpp"

namespace nostr {
namespace {

bool write_u64(json::Sink& sink, std::uint64_t v) {
  // 24 bytes hold the 20 decimal digits of UINT64_MAX, so to_chars cannot run out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return sink.write(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// Writes tags as nested string arrays without building a json::Value. An empty tag list writes
// "[]".
bool write_tags(json::Sink& sink, const Tags& tags) {
  if (!sink.write("[")) return false;
  bool first_tag = true;
  for (const Tags::Tag tag : tags) {
    if (!sink.write(first_tag ? "[" : ",[")) return false;
    first_tag = false;
    bool first = true;
    for (const std::string_view element : tag) {
      if (!first && !sink.write(",")) return false;
      first = false;
      if (!json::write_string(sink, element)) return false;
    }
    if (!sink.write("]")) return false;
  }
  return sink.write("]");
}

// Builds the generic form for event_to_value; it holds the same strings that write_tags writes.
json::Value tags_to_value(const Tags& tags) {
  json::Array arr;
  arr.reserve(tags.size());
  for (const Tags::Tag tag : tags) {
    json::Array t;
    t.reserve(tag.size());
    for (const std::string_view s : tag) t.emplace_back(std::string(s));
    arr.emplace_back(std::move(t));
  }
  return arr;
}

// SHA-256 of everything written, so that an id is hashed without a copy of the event.
class Sha256Sink final : public json::Sink {
public:
  // A failed allocation or init leaves ok_ false, so every write and finish() then fail.
  Sha256Sink() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
  }
  ~Sha256Sink() override { EVP_MD_CTX_free(ctx_); }
  Sha256Sink(const Sha256Sink&) = delete;
  Sha256Sink& operator=(const Sha256Sink&) = delete;

  bool write(std::string_view bytes) override {
    // Sticky failure: once one update fails, later writes skip OpenSSL and keep returning false.
    ok_ = ok_ && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) == 1;
    return ok_;
  }
  [[nodiscard]] std::optional<Digest32> finish() {
    Digest32 out{};
    unsigned int n = 0;
    // Also rejects a digest of the wrong length, so a returned value is always a full 32 bytes.
    if (!ok_ || EVP_DigestFinal_ex(ctx_, out.data(), &n) != 1 || n != out.size()) return std::nullopt;
    return out;
  }

private:
  EVP_MD_CTX* ctx_;
  bool ok_ = false;
};

bool write_id_preimage(json::Sink& sink, std::string_view pubkey_hex, std::uint64_t created_at, std::uint16_t kind,
                       const Tags& tags, std::string_view content) {
  // Fields are written in the order the id hash needs. The first failed write stops the chain,
  // which leaves the preimage incomplete.
  return sink.write("[0,") && json::write_string(sink, pubkey_hex) && sink.write(",") && write_u64(sink, created_at) &&
         sink.write(",") && write_u64(sink, kind) && sink.write(",") && write_tags(sink, tags) && sink.write(",") &&
         json::write_string(sink, content) && sink.write("]");
}

[[nodiscard]] std::optional<Digest32> id_digest(std::string_view pubkey_hex, std::uint64_t created_at,
                                                std::uint16_t kind, const Tags& tags, std::string_view content) {
  Sha256Sink sink;
  if (!write_id_preimage(sink, pubkey_hex, created_at, kind, tags, content)) return std::nullopt;
  return sink.finish();
}

// Decodes the id and compares it with the hash of the event's fields.
bool id_matches(std::string_view id_hex, std::string_view pubkey_hex, std::uint64_t created_at, std::uint16_t kind,
                const Tags& tags, std::string_view content) {
  // A malformed id fails here before any hashing is done.
  const auto id = hex_decode_fixed<32>(id_hex);
  if (!id) return false;
  const auto digest = id_digest(pubkey_hex, created_at, kind, tags, content);
  return digest && *id == *digest;
}

}  // namespace

// Debugging view of the exact text hashed for the id; the write result is ignored because
// StringSink cannot fail.
std::string event_id_preimage(std::string_view pubkey_hex, std::uint64_t created_at, std::uint16_t kind,
                              const Tags& tags, std::string_view content) {
  std::string out;
  json::StringSink sink(out);
  write_id_preimage(sink, pubkey_hex, created_at, kind, tags, content);
  return out;
}

std::string compute_event_id(std::string_view pubkey_hex, std::uint64_t created_at, std::uint16_t kind,
                             const Tags& tags, std::string_view content) {
  const auto digest = id_digest(pubkey_hex, created_at, kind, tags, content);
  // An empty string signals a hashing failure.
  return digest ? hex_lower(*digest) : std::string();
}

std::expected<SignedEvent, std::string> sign_event(const EventDraft& draft, const IdentityKeys& keys,
                                                   std::uint64_t created_at) {
  SignedEvent ev;
  ev.pubkey = keys.public_key_hex();
  ev.created_at = created_at;
  ev.kind = draft.kind;
  ev.content = draft.content;
  for (const auto& tag : draft.tags) {
    // Never tag oneself: only an exact "p" tag naming the signer goes.
    if (tag.size() >= 2 && tag[0] == "p" && tag[1] == ev.pubkey) continue;
    ev.tags.push_back(tag);
  }
  // The id covers the filtered tags, so the hash and the stored event agree.
  const auto id = id_digest(ev.pubkey, ev.created_at, ev.kind, ev.tags, ev.content);
  if (!id) return std::unexpected(std::string("hashing failed"));
  // Fresh auxiliary randomness for each signature, passed to the Schnorr signer.
  std::array<std::uint8_t, 32> aux{};
  if (!random_bytes(aux)) return std::unexpected(std::string("random source failed"));
  const auto sig = sign_schnorr(keys, *id, aux);
  if (!sig) return std::unexpected(std::string("signing failed"));
  // id and sig are filled only after every step has succeeded; errors return before this point.
  ev.id = hex_lower(*id);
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

// The cheaper hash check runs first; the signature is only checked when the id matches.
bool verify_event(const SignedEvent& event) { return event_id_matches(event) && verify_event_signature(event); }

// Returns the parsed key for a pubkey hex string, parsing and caching it on a miss. It returns
// nullptr for text that is not 32 bytes of hex or not a valid x-only key.
const secp256k1_xonly_pubkey* PublicKeyCache::find_or_parse(std::string_view pubkey_hex) {
  if (const auto found = keys_.find(std::string(pubkey_hex)); found != keys_.end()) return &found->second;
  const auto bytes = hex_decode_fixed<32>(pubkey_hex);
  secp256k1_xonly_pubkey key;
  if (!bytes || secp256k1_xonly_pubkey_parse(secp_context(), &key, bytes->data()) != 1) return nullptr;
  // Starting over when full keeps the bound without bookkeeping; authors come back fast.
  if (keys_.size() >= capacity_) keys_.clear();
  // Clearing destroys earlier entries, so a pointer from an earlier call must not be used after a
  // later lookup.
  return &keys_.emplace(std::string(pubkey_hex), key).first->second;
}

// Same as the plain overload, but parses each author's key only once while it stays cached.
bool verify_event_signature(const SignedEvent& event, PublicKeyCache& keys) {
  const secp256k1_xonly_pubkey* pk = keys.find_or_parse(event.pubkey);
  const auto id = hex_decode_fixed<32>(event.id);
  const auto sig = hex_decode_fixed<64>(event.sig);
  if (pk == nullptr || !id || !sig) return false;
  return verify_schnorr(*pk, *id, *sig);
}

namespace {

using json::Cursor;
using json::Status;

// What a field's last occurrence held.
enum class Slot : std::uint8_t { Absent, Good, Bad };

// Each field starts Absent, and every occurrence of its key overwrites the slot, so duplicate keys
// leave the last occurrence's verdict.
struct FieldSlots {
  Slot id = Slot::Absent;
  Slot pubkey = Slot::Absent;
  Slot created_at = Slot::Absent;
  Slot kind = Slot::Absent;
  Slot tags = Slot::Absent;
  bool empty_tag = false;  // tags are Bad because a tag had no element
  Slot content = Slot::Absent;
  Slot sig = Slot::Absent;
};

// Lowercases only A-F; other characters are left alone, but those already make the slot Bad.
void to_lower_hex(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
}

// A non-string value is marked Bad and then skipped with check_value, so the cursor stays in step
// with the object. A string is always stored, even when it is not hex of the right length.
[[nodiscard]] Status read_hex(Cursor& cur, std::string& out, std::size_t digits, Slot& slot) {
  if (cur.skip_whitespace() != '"') {
    slot = Slot::Bad;
    return json::check_value(cur);
  }
  cur.eat();
  if (auto r = cur.read_string(out); !r) return r;
  slot = is_hex_of_length(out, digits) ? Slot::Good : Slot::Bad;
  // Stored in lowercase, so an uppercase pubkey still hashes and compares like its lowercase form.
  to_lower_hex(out);
  return {};
}

Status read_u64(Cursor& cur, std::uint64_t& out, std::uint64_t max, Slot& slot) {
  const int c = cur.skip_whitespace();
  if (c != '-' && !(c >= '0' && c <= '9')) {
    slot = Slot::Bad;
    return json::check_value(cur);
  }
  // A leading '-' is consumed and the number read as negative. A negative result is never
  // is_u64(), so it makes the slot Bad.
  if (c == '-') cur.eat();
  auto n = cur.read_number(c != '-');
  if (!n) return std::unexpected(n.error());
  // `out` changes only on a good value. A bad occurrence keeps the earlier value, but the slot
  // still reports Bad.
  slot = n->is_u64() && n->as_u64() <= max ? Slot::Good : Slot::Bad;
  if (slot == Slot::Good) out = n->as_u64();
  return {};
}

[[nodiscard]] Status read_content(Cursor& cur, std::string& out, Slot& slot) {
  if (cur.skip_whitespace() != '"') {
    slot = Slot::Bad;
    return json::check_value(cur);
  }
  cur.eat();
  // Marked Good before the string is read. If the read fails, the whole parse fails anyway, so the
  // slot is never consulted.
  slot = Slot::Good;
  return cur.read_string(out);
}

// What the checking pass over a tag list found.
struct TagCount {
  Slot verdict = Slot::Good;
  bool empty_tag = false;
  std::size_t tags = 0, elements = 0, bytes = 0;
};

// Checks one tag (its '[' ahead) and counts its strings and their raw bytes.
[[nodiscard]] Status count_tag(Cursor& cur, TagCount& count) {
  // Non-string elements mark the list Bad but are still skipped, so the walk reaches the tag's
  // closing bracket.
  std::size_t elements = 0;
  auto read = cur.read_elements([&]() -> Status {
    if (cur.peek() != '"') {
      if (count.verdict == Slot::Good) count.verdict = Slot::Bad;
      return json::check_value(cur);
    }
    cur.eat();
    const std::size_t at = cur.offset();
    if (auto r = cur.check_string(); !r) return r;
    // The offset after the closing quote, minus the offset after the opening quote, minus 1, is
    // the raw length: "ab" adds 2. Escapes only shrink when decoded, so this is an upper bound on
    // the decoded bytes.
    count.bytes += cur.offset() - at - 1;  // the raw text bounds the decoded one
    ++elements;
    return {};
  });
  if (!read) return read;
  // An empty tag is reported as "empty tag" only when it is the first fault in the list.
  if (elements == 0 && count.verdict == Slot::Good) {
    count.verdict = Slot::Bad;
    count.empty_tag = true;
  }
  ++count.tags;
  count.elements += elements;
  return {};
}

// Checks the tag list (its '[' ahead) and counts what it holds.
[[nodiscard]] Status count_tags(Cursor& cur, TagCount& count) {
  return cur.read_elements([&]() -> Status {
    if (cur.peek() != '[') {
      if (count.verdict == Slot::Good) count.verdict = Slot::Bad;
      return json::check_value(cur);
    }
    return count_tag(cur, count);
  });
}

// Reads a tag list that count_tags found sound; `text` spans exactly its brackets.
void fill_tags(std::string_view text, const TagCount& count, Tags& out) {
  // Re-reads text that count_tags already checked, so return values are ignored and no error
  // handling is needed.
  Cursor again(text);
  out.reserve(count.tags, count.elements, count.bytes);
  again.eat();
  bool first_tag = true;
  while (again.next_element(first_tag) == Cursor::Next::Item) {
    again.eat();
    bool first_element = true;
    while (again.next_element(first_element) == Cursor::Next::Item) {
      again.eat();
      (void)again.append_string(out.element_buffer());
      out.end_element();
    }
    again.eat();
    out.end_tag();
  }
}

// Tags are read twice: once to check them and count what they hold, then into storage
// reserved to the byte, so that a huge tag list costs no growth slack.
[[nodiscard]] Status read_tags(Cursor& cur, Tags& out, FieldSlots& slots) {
  if (cur.skip_whitespace() != '[') {
    slots.tags = Slot::Bad;
    // Resets a flag left by an earlier "tags" key, so the message follows only the last
    // occurrence.
    slots.empty_tag = false;
    return json::check_value(cur);
  }
  const std::size_t start = cur.offset();
  TagCount count;
  if (auto r = count_tags(cur, count); !r) return r;

  // Offsets are 32 bits wide; no message within the size limits comes near that.
  if (count.bytes > UINT32_MAX || count.elements > UINT32_MAX) count.verdict = Slot::Bad;
  slots.tags = count.verdict;
  slots.empty_tag = count.empty_tag;
  // Cleared before the verdict is checked, so a bad tag list leaves no tags behind, including any
  // from an earlier "tags" key.
  out.clear();
  if (count.verdict != Slot::Good) return {};
  // The span from the '[' to just past the matching ']' is what fill_tags reads again.
  fill_tags(cur.text().substr(start, cur.offset() - start), count, out);
  return {};
}

// Reads the object at the cursor (its '{' ahead) into `ev`, noting what each field held.
template <typename Event>
[[nodiscard]] Status read_event_object(Cursor& cur, Event& ev, FieldSlots& slots) {
  constexpr bool kSigned = std::is_same_v<Event, SignedEvent>;
  std::string key;
  std::uint64_t kind = 0;
  return cur.read_members(&key, [&]() -> Status {
    Status r;
    if (key == "id") {
      if constexpr (kSigned) {
        r = read_hex(cur, ev.id, 64, slots.id);
      } else if (auto is_null = json::read_null(cur); !is_null) {
        r = std::unexpected(is_null.error());
      } else if (*is_null) {
        slots.id = Slot::Absent;
        ev.id.reset();
      } else {
        std::string id;
        r = read_hex(cur, id, 64, slots.id);
        ev.id = std::move(id);
      }
    } else if (key == "pubkey") {
      r = read_hex(cur, ev.pubkey, 64, slots.pubkey);
    } else if (key == "created_at") {
      r = read_u64(cur, ev.created_at, UINT64_MAX, slots.created_at);
    } else if (key == "kind") {
      r = read_u64(cur, kind, 65535, slots.kind);
      // Cast after the 65535 check; on a bad value `kind` keeps its last good value, or 0.
      ev.kind = static_cast<std::uint16_t>(kind);
    } else if (key == "tags") {
      r = read_tags(cur, ev.tags, slots);
    } else if (key == "content") {
      r = read_content(cur, ev.content, slots.content);
    } else if (kSigned && key == "sig") {
      // The inner test keeps `sig` out of the unsigned reader, which has no such field.
      // NOLINTNEXTLINE(bugprone-redundant-branch-condition)
      if constexpr (kSigned) r = read_hex(cur, ev.sig, 128, slots.sig);
    } else {
      // Unknown keys, and "sig" in the unsigned reader, are checked as JSON and otherwise ignored.
      r = json::check_value(cur);
    }
    return r;
  });
}

// The first field, in declaration order, that is missing or wrong.
[[nodiscard]] std::expected<void, std::string> verdict(const FieldSlots& slots, bool is_signed) {
  // For unsigned events, a missing id counts as Good while a malformed one stays Bad, and sig is
  // never required.
  const std::pair<const char*, Slot> order[] = {
      {"id", is_signed || slots.id == Slot::Bad ? slots.id : Slot::Good},
      {"pubkey", slots.pubkey},
      {"created_at", slots.created_at},
      {"kind", slots.kind},
      {"tags", slots.tags},
      {"content", slots.content},
      {"sig", is_signed ? slots.sig : Slot::Good},
  };
  // Reports only the first failing field. For example, a missing pubkey together with a bad kind
  // yields "missing field `pubkey`".
  for (const auto& [name, slot] : order) {
    if (slot == Slot::Absent) return std::unexpected("missing field `" + std::string(name) + "`");
    if (slot == Slot::Bad) {
      if (std::string_view(name) == "tags" && slots.empty_tag) return std::unexpected(std::string("empty tag"));
      return std::unexpected("invalid field `" + std::string(name) + "`");
    }
  }
  return {};
}

// The outer error is a JSON syntax fault that leaves the cursor unusable. The inner error is a
// well-formed value that is not a valid event, after which the cursor sits just past that value.
template <typename Event>
[[nodiscard]] std::expected<std::expected<Event, std::string>, json::Error> read_any_event(Cursor& cur) {
  using Inner = std::expected<Event, std::string>;
  // The non-object value is still consumed, so a caller reading a sequence can go on to the next
  // item.
  if (cur.skip_whitespace() != '{') {
    if (auto r = json::check_value(cur); !r) return std::unexpected(r.error());
    return Inner(std::unexpect, "event is not an object");
  }
  Event ev;
  FieldSlots slots;
  if (auto r = read_event_object(cur, ev, slots); !r) return std::unexpected(r.error());
  if (auto v = verdict(slots, std::is_same_v<Event, SignedEvent>); !v) return Inner(std::unexpect, v.error());
  return Inner(std::move(ev));
}

// Parses one whole text as an event, and fails if anything other than what finish_text accepts
// follows the value.
template <typename Event>
[[nodiscard]] std::expected<Event, std::string> any_event_from_json(std::string_view text) {
  Cursor cur(text);
  auto read = read_any_event<Event>(cur);
  if (!read) return std::unexpected(read.error().to_string());
  if (auto end = cur.finish_text(); !end) return std::unexpected(end.error().to_string());
  return std::move(*read);
}

}  // namespace

// Leaves the cursor after the event for the caller to continue from; trailing text is not checked
// here.
EventReadResult read_event(json::Cursor& cursor) { return read_any_event<SignedEvent>(cursor); }

std::expected<SignedEvent, std::string> event_from_json(std::string_view text) {
  return any_event_from_json<SignedEvent>(text);
}

// A value reads as its text does: the same reader, the same failures.
std::expected<SignedEvent, std::string> event_from_value(const json::Value& value) {
  return event_from_json(json::to_string(value));
}

std::expected<UnsignedEvent, std::string> unsigned_event_from_json(std::string_view text) {
  return any_event_from_json<UnsignedEvent>(text);
}

std::expected<UnsignedEvent, std::string> unsigned_event_from_value(const json::Value& value) {
  return unsigned_event_from_json(json::to_string(value));
}

// Numbers use from_u64, so they compare equal to values parsed from text.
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
  // A missing id is left out of the object rather than written as null.
  if (event.id) obj.emplace("id", *event.id);
  obj.emplace("pubkey", event.pubkey);
  obj.emplace("created_at", json::Number::from_u64(event.created_at));
  obj.emplace("kind", json::Number::from_u64(event.kind));
  obj.emplace("tags", tags_to_value(event.tags));
  obj.emplace("content", event.content);
  return obj;
}

// Keys are in byte order, which gives the same text as json::to_string(event_to_value(event))
// without building the value.
bool write_event_sorted(json::Sink& sink, const SignedEvent& event) {
  return sink.write("{\"content\":") && json::write_string(sink, event.content) && sink.write(",\"created_at\":") &&
         write_u64(sink, event.created_at) && sink.write(",\"id\":") && json::write_string(sink, event.id) &&
         sink.write(",\"kind\":") && write_u64(sink, event.kind) && sink.write(",\"pubkey\":") &&
         json::write_string(sink, event.pubkey) && sink.write(",\"sig\":") && json::write_string(sink, event.sig) &&
         sink.write(",\"tags\":") && write_tags(sink, event.tags) && sink.write("}");
}

// Same byte order as write_event_sorted, minus sig. The id is written only when present.
bool write_unsigned_event_sorted(json::Sink& sink, const UnsignedEvent& event) {
  return sink.write("{\"content\":") && json::write_string(sink, event.content) && sink.write(",\"created_at\":") &&
         write_u64(sink, event.created_at) &&
         (!event.id || (sink.write(",\"id\":") && json::write_string(sink, *event.id))) && sink.write(",\"kind\":") &&
         write_u64(sink, event.kind) && sink.write(",\"pubkey\":") && json::write_string(sink, event.pubkey) &&
         sink.write(",\"tags\":") && write_tags(sink, event.tags) && sink.write("}");
}

// Keys in the field order of the id preimage rather than byte order.
bool write_event_ordered(json::Sink& sink, const SignedEvent& event) {
  return sink.write("{\"id\":") && json::write_string(sink, event.id) && sink.write(",\"pubkey\":") &&
         json::write_string(sink, event.pubkey) && sink.write(",\"created_at\":") &&
         write_u64(sink, event.created_at) && sink.write(",\"kind\":") && write_u64(sink, event.kind) &&
         sink.write(",\"tags\":") && write_tags(sink, event.tags) && sink.write(",\"content\":") &&
         json::write_string(sink, event.content) && sink.write(",\"sig\":") && json::write_string(sink, event.sig) &&
         sink.write("}");
}

std::string event_to_ordered_json(const SignedEvent& event) {
  std::string out;
  json::StringSink sink(out);
  (void)write_event_ordered(sink, event);  // a string sink never fails
  return out;
}

}  // namespace nostr
