/*
 * Parses one relay text frame into an InboundRelayMessage and builds the signed AUTH reply event.
 * parse_relay_message runs read_frame, which walks the JSON array once. There, read_element uses
 * the type string from element 0 to decide which later elements to keep in an Elements record.
 * to_message then checks that record against what each message type needs and builds the variant.
 * JSON faults are reported before shape faults, because the whole frame is read before to_message
 * judges it. build_auth_event takes the relay tag from relay_tag_value and signs the draft with
 * the current time.
 */
#include "ws-client/message.hpp"

#include "json/cursor.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "nostr/platform.hpp"
#include "url/url.hpp"

namespace vrim_ws_client {

namespace {

using Msg = InboundRelayMessage;
using json::Cursor;
using json::Status;

WsClientError unexpected_frame(std::string_view text) {
  return WsClientError::unexpected_relay_message(std::string(text));
}

enum class Type { Unknown, Event, Ok, Eose, Closed, Notice, Auth, Count };

// Matching is exact and case-sensitive, so "event" or "Eose" counts as Unknown.
Type type_of(std::string_view name) {
  static constexpr std::pair<std::string_view, Type> kTypes[] = {
      {"EVENT", Type::Event},   {"OK", Type::Ok},     {"EOSE", Type::Eose},  {"CLOSED", Type::Closed},
      {"NOTICE", Type::Notice}, {"AUTH", Type::Auth}, {"COUNT", Type::Count}};
  for (const auto& [text, type] : kTypes)
    if (text == name) return type;
  return Type::Unknown;
}

// A string element kept as text (true), or any other value read and dropped (false).
[[nodiscard]] std::expected<bool, json::Error> read_text_element(Cursor& cur, std::string& out) {
  // A non-string value is handed to check_value whole, so it is still validated; a string has its
  // quote eaten before read_string.
  if (cur.skip_whitespace() != '"') {
    if (auto r = json::check_value(cur); !r) return std::unexpected(r.error());
    return false;
  }
  cur.eat();
  if (auto r = cur.read_string(out); !r) return std::unexpected(r.error());
  return true;
}

[[nodiscard]] std::expected<bool, json::Error> read_bool_element(Cursor& cur, bool& out) {
  const int c = cur.skip_whitespace();
  // A value starting with 't' or 'f' is checked in full by expect_literal; anything else, such as
  // null or 1, reads as not a boolean.
  if (c != 't' && c != 'f') {
    if (auto r = json::check_value(cur); !r) return std::unexpected(r.error());
    return false;
  }
  if (auto r = cur.expect_literal(); !r) return std::unexpected(r.error());
  out = c == 't';
  return true;
}

// {"count": n, ...} with n a non-negative integer that fits 64 bits; of repeated keys the
// last counts.
[[nodiscard]] std::expected<bool, json::Error> read_count_element(Cursor& cur, std::uint64_t& out) {
  if (cur.skip_whitespace() != '{') {
    if (auto r = json::check_value(cur); !r) return std::unexpected(r.error());
    return false;
  }
  bool found = false;
  std::string key;
  // Called once per member with its key already in `key`; only a "count" member that starts like a
  // number is read, every other value is just validated.
  auto read = cur.read_members(&key, [&]() -> Status {
    const int c = cur.skip_whitespace();
    if (key != "count" || (c != '-' && !(c >= '0' && c <= '9'))) {
      // A later non-numeric "count" clears an earlier good one, so {"count":5,"count":"x"} yields
      // no count.
      if (key == "count") found = false;
      return json::check_value(cur);
    }
    if (c == '-') cur.eat();
    auto n = cur.read_number(c != '-');
    if (!n) return std::unexpected(n.error());
    // Only a PosInt kind counts: 42 sets out to 42, any other kind leaves found false.
    found = n->kind() == json::Number::Kind::PosInt;
    if (found) out = n->as_u64();
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return found;
}

// What the elements of the frame held, read one after the other.
struct Elements {
  // Number of elements read so far; read_frame uses it as the next index, and after the frame it
  // is the array length.
  std::size_t count = 0;
  // False when element 0 is missing or not a string; to_message then rejects the frame.
  bool type_is_text = false;
  std::string type;
  bool text1 = false;  // element 1 is a string (kept in `text1_value`)
  std::string text1_value;
  bool accepted = false;  // OK: element 2 when it is a boolean
  bool has_message = false;
  std::string message;  // OK: element 3; CLOSED: element 2; NOTICE: element 1
  // Set only when element 2 of COUNT is an object whose last "count" is a non-negative integer.
  bool count_ok = false;
  std::uint64_t count_value = 0;
  std::optional<std::expected<nostr::SignedEvent, std::string>> event;  // EVENT: element 2
};

// Reads element `index` of a frame of the type known so far.
Status read_element(Cursor& cur, std::size_t index, Elements& e) {
  // Turns a reader's result into a Status, storing its kept-or-not flag; a JSON error passes
  // through unchanged.
  const auto keep = [](std::expected<bool, json::Error> r, bool& flag) -> Status {
    if (!r) return std::unexpected(r.error());
    flag = *r;
    return {};
  };
  if (index == 0) return keep(read_text_element(cur, e.type), e.type_is_text);
  // The type is known only after element 0, which is why elements must be read in index order.
  const Type type = e.type_is_text ? type_of(e.type) : Type::Unknown;
  // NOTICE keeps element 1 as its message; every other known type keeps it in text1_value.
  if (index == 1 && type == Type::Notice) return keep(read_text_element(cur, e.message), e.has_message);
  if (index == 1 && type != Type::Unknown) return keep(read_text_element(cur, e.text1_value), e.text1);
  // read_event has two layers: a JSON fault aborts the frame here, while an event that parses but
  // is unusable is stored as an inner error for to_message to report.
  if (index == 2 && type == Type::Event && e.text1) {
    auto event = nostr::read_event(cur);
    if (!event) return std::unexpected(event.error());
    e.event = std::move(*event);
    return {};
  }
  if (index == 2 && type == Type::Ok) {
    bool is_bool = false;
    if (auto r = keep(read_bool_element(cur, e.accepted), is_bool); !r) return r;
    // A non-boolean element 2 reads as not accepted rather than failing the frame.
    if (!is_bool) e.accepted = false;
    return {};
  }
  if (index == 3 && type == Type::Ok) return keep(read_text_element(cur, e.message), e.has_message);
  if (index == 2 && type == Type::Closed) return keep(read_text_element(cur, e.message), e.has_message);
  if (index == 2 && type == Type::Count) return keep(read_count_element(cur, e.count_value), e.count_ok);
  // Elements beyond those a type uses, and every element of an unknown type, are only validated,
  // so extra elements are allowed.
  return json::check_value(cur);
}

[[nodiscard]] std::expected<InboundRelayMessage, WsClientError> to_message(Elements& e, std::string_view text) {
  // A frame such as [] or [1] is reported with its own text.
  if (!e.type_is_text) return std::unexpected(unexpected_frame(text));
  std::string message = e.has_message ? std::move(e.message) : std::string();
  switch (type_of(e.type)) {
    case Type::Event:
      // EVENT needs a third element: ["EVENT","sub"] has count 2 and fails. With count at least 3
      // and text1 set, element 2 went through read_event, so e.event is set.
      if (!e.text1 || e.count < 3) return std::unexpected(unexpected_frame(text));
      if (!*e.event) return std::unexpected(WsClientError::json(std::move(e.event->error())));
      return Msg{Msg::Event{std::move(e.text1_value), std::move(**e.event)}};
    case Type::Ok:
      // A missing or non-boolean flag and a missing message still succeed, as accepted false and
      // an empty message.
      if (!e.text1) return std::unexpected(unexpected_frame(text));
      return Msg{Msg::Ok{std::move(e.text1_value), e.accepted, std::move(message)}};
    case Type::Eose:
      if (!e.text1) return std::unexpected(unexpected_frame(text));
      return Msg{Msg::Eose{std::move(e.text1_value)}};
    case Type::Closed:
      if (!e.text1) return std::unexpected(unexpected_frame(text));
      return Msg{Msg::Closed{std::move(e.text1_value), std::move(message)}};
    // NOTICE needs nothing more, so ["NOTICE"] gives an empty message.
    case Type::Notice: return Msg{Msg::Notice{std::move(message)}};
    case Type::Auth:
      if (!e.text1) return std::unexpected(unexpected_frame(text));
      return Msg{Msg::Auth{std::move(e.text1_value)}};
    case Type::Count:
      if (!e.text1 || !e.count_ok) return std::unexpected(unexpected_frame(text));
      return Msg{Msg::Count{std::move(e.text1_value), e.count_value}};
    case Type::Unknown: break;
  }
  // A string type outside the list, such as "REQ", fails with its name.
  return std::unexpected(WsClientError::unexpected_relay_message("unknown message type: " + e.type));
}

// The frame is read once, element by element, straight into the message: what the
// message keeps is taken as it goes by, every other element is only checked. The
// whole frame must be sound JSON before any of its elements is judged.
[[nodiscard]] std::expected<Elements, json::Error> read_frame(std::string_view text) {
  Cursor cur(text);
  const int c = cur.skip_whitespace();
  // An empty or all-blank frame fails before the array check.
  if (c == Cursor::kEnd) return std::unexpected(cur.error_at_peek("EOF while parsing a value"));
  if (c != '[') return std::unexpected(cur.invalid_type("a sequence"));
  Elements e;
  auto read = cur.read_elements([&]() -> Status {
    if (auto r = read_element(cur, e.count, e); !r) return r;
    ++e.count;
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // Any text left after the closing bracket fails the frame, even when the array itself was sound.
  if (auto r = cur.finish_text(); !r) return std::unexpected(r.error());
  return e;
}

}  // namespace

std::expected<InboundRelayMessage, WsClientError> parse_relay_message(std::string_view text) {
  auto elements = read_frame(text);
  if (!elements) return std::unexpected(WsClientError::json(elements.error().to_string()));
  return to_message(*elements, text);
}

std::expected<std::string, WsClientError> relay_tag_value(std::string_view relay_url) {
  const std::size_t first = relay_url.find("://");
  if (first != std::string_view::npos && relay_url.find("://", first + 1) != std::string_view::npos)
    return std::unexpected(WsClientError::url_parse("Multiple scheme separators"));
  const bool ends_with_slash = !relay_url.empty() && relay_url.back() == '/';
  auto parsed = url::parse(relay_url);
  if (!parsed) return std::unexpected(WsClientError::url_parse(std::string(parsed.error().message())));
  if (parsed->scheme() != "ws" && parsed->scheme() != "wss")
    return std::unexpected(WsClientError::url_parse("Unsupported scheme"));
  std::string value = parsed->href();
  if (!ends_with_slash)
    while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

std::expected<nostr::SignedEvent, WsClientError> build_auth_event(std::string_view challenge,
                                                                  std::string_view relay_url,
                                                                  const nostr::IdentityKeys& keys,
                                                                  const nostr::EventTag* attestation_tag) {
  auto relay = relay_tag_value(relay_url);
  if (!relay) return std::unexpected(relay.error());
  nostr::EventDraft draft;
  draft.kind = 22242;
  // Tag order is fixed: challenge, relay, then the optional attestation tag.
  draft.tags.push_back({"challenge", std::string(challenge)});
  draft.tags.push_back({"relay", std::move(*relay)});
  if (attestation_tag) draft.tags.push_back(*attestation_tag);
  // The event is stamped with the current Unix time; a signing failure becomes EventBuildFailed.
  auto signed_event = nostr::sign_event(draft, keys, nostr::unix_now());
  if (!signed_event) return std::unexpected(WsClientError::event_build_failed(signed_event.error()));
  return std::move(*signed_event);
}

}  // namespace vrim_ws_client
