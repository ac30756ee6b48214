#include "ws-client/message.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "nostr/platform.hpp"
#include "url/url.hpp"

namespace vrim_ws_client {

namespace {

using Msg = InboundRelayMessage;

WsClientError unexpected_frame(std::string_view text) { return WsClientError::unexpected_relay_message(std::string(text)); }

// How the JSON reader names a value it did not expect.
std::string describe(const json::Value& v) {
  if (v.is_null()) return "null";
  if (const bool* b = v.as_bool()) return *b ? "boolean `true`" : "boolean `false`";
  if (const json::Number* n = v.as_number()) {
    return (n->kind() == json::Number::Kind::Float ? "floating point `" : "integer `") + json::number_text(*n) + "`";
  }
  if (v.is_string()) return "string " + json::to_string(v);
  if (v.is_array()) return "sequence";
  return "map";
}

// Position of the first byte that is not JSON whitespace, as the reader counts it.
json::Error error_at_value_start(std::string message, std::string_view text) {
  std::size_t line = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++column;
    } else {
      break;
    }
  }
  return json::Error{std::move(message), line, column + 1};
}

const std::string* text_at(const json::Array& a, std::size_t i) {
  return i < a.size() ? a[i].as_string() : nullptr;
}

std::string text_or_empty(const json::Array& a, std::size_t i) {
  const std::string* s = text_at(a, i);
  return s ? *s : std::string();
}

}  // namespace

std::expected<InboundRelayMessage, WsClientError> parse_relay_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(WsClientError::json(parsed.error().to_string()));
  const json::Array* array = parsed->as_array();
  if (!array) {
    return std::unexpected(WsClientError::json(
        error_at_value_start("invalid type: " + describe(*parsed) + ", expected a sequence", text).to_string()));
  }
  const json::Array& a = *array;
  const std::string* type = text_at(a, 0);
  if (!type) return std::unexpected(unexpected_frame(text));

  if (*type == "EVENT") {
    const std::string* sub = text_at(a, 1);
    if (!sub || a.size() < 3) return std::unexpected(unexpected_frame(text));
    auto event = nostr::event_from_value(a[2]);
    if (!event) return std::unexpected(WsClientError::json(event.error()));
    return Msg{Msg::Event{*sub, std::move(*event)}};
  }
  if (*type == "OK") {
    const std::string* id = text_at(a, 1);
    if (!id) return std::unexpected(unexpected_frame(text));
    const bool* accepted = a.size() > 2 ? a[2].as_bool() : nullptr;
    return Msg{Msg::Ok{*id, accepted ? *accepted : false, text_or_empty(a, 3)}};
  }
  if (*type == "EOSE") {
    const std::string* sub = text_at(a, 1);
    if (!sub) return std::unexpected(unexpected_frame(text));
    return Msg{Msg::Eose{*sub}};
  }
  if (*type == "CLOSED") {
    const std::string* sub = text_at(a, 1);
    if (!sub) return std::unexpected(unexpected_frame(text));
    return Msg{Msg::Closed{*sub, text_or_empty(a, 2)}};
  }
  if (*type == "NOTICE") return Msg{Msg::Notice{text_or_empty(a, 1)}};
  if (*type == "AUTH") {
    const std::string* challenge = text_at(a, 1);
    if (!challenge) return std::unexpected(unexpected_frame(text));
    return Msg{Msg::Auth{*challenge}};
  }
  if (*type == "COUNT") {
    const std::string* sub = text_at(a, 1);
    const json::Object* object = a.size() > 2 ? a[2].as_object() : nullptr;
    if (!sub || !object) return std::unexpected(unexpected_frame(text));
    auto it = object->find("count");
    const json::Number* n = it == object->end() ? nullptr : it->second.as_number();
    if (!n || n->kind() != json::Number::Kind::PosInt) return std::unexpected(unexpected_frame(text));
    return Msg{Msg::Count{*sub, n->as_u64()}};
  }
  return std::unexpected(WsClientError::unexpected_relay_message("unknown message type: " + *type));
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
  draft.tags.push_back({"challenge", std::string(challenge)});
  draft.tags.push_back({"relay", std::move(*relay)});
  if (attestation_tag) draft.tags.push_back(*attestation_tag);
  auto signed_event = nostr::sign_event(draft, keys, nostr::unix_now());
  if (!signed_event) return std::unexpected(WsClientError::event_build_failed(signed_event.error()));
  return std::move(*signed_event);
}

}  // namespace vrim_ws_client
