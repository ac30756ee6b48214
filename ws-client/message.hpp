#pragma once
// Relay-to-client messages (NIP-01, NIP-42 AUTH, NIP-45 COUNT) and the NIP-42 AUTH event.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "nostr/event.hpp"
#include "nostr/keys.hpp"
#include "ws-client/error.hpp"

namespace vrim_ws_client {

struct InboundRelayMessage {
  // ["EVENT", subscription id, event]; the event is neither id- nor signature-checked here.
  struct Event {
    std::string subscription_id;
    nostr::SignedEvent event;
    bool operator==(const Event&) const = default;
  };
  // ["OK", event id, accepted, message]; event_id is the relay's text as sent.
  struct Ok {
    std::string event_id;
    bool accepted = false;
    std::string message;
    bool operator==(const Ok&) const = default;
  };
  struct Eose {
    std::string subscription_id;
    bool operator==(const Eose&) const = default;
  };
  struct Closed {
    std::string subscription_id;
    std::string message;
    bool operator==(const Closed&) const = default;
  };
  struct Notice {
    std::string message;
    bool operator==(const Notice&) const = default;
  };
  struct Auth {
    std::string challenge;
    bool operator==(const Auth&) const = default;
  };
  struct Count {
    std::string subscription_id;
    std::uint64_t count = 0;
    bool operator==(const Count&) const = default;
  };

  std::variant<Event, Ok, Eose, Closed, Notice, Auth, Count> value;

  template <typename T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const InboundRelayMessage&) const = default;
};

// Reads the text of one text frame. Failures: Json (not a JSON array, trailing text, an
// unreadable event object) or UnexpectedRelayMessage (the frame text itself, or
// "unknown message type: <type>").
[[nodiscard]] std::expected<InboundRelayMessage, WsClientError> parse_relay_message(std::string_view text);

// The signed kind-22242 event for `challenge`: tags ["challenge", challenge],
// ["relay", <relay URL as serialised>] and then `attestation_tag` when given.
// Failures: UrlParse ("Multiple scheme separators", the URL parser's text,
// "Unsupported scheme") or EventBuildFailed.
[[nodiscard]] std::expected<nostr::SignedEvent, WsClientError> build_auth_event(std::string_view challenge,
                                                                                std::string_view relay_url,
                                                                                const nostr::IdentityKeys& keys,
                                                                                const nostr::EventTag* attestation_tag);

// The relay tag value: the URL's serialisation, with its trailing "/" characters removed
// unless `relay_url` itself ends with "/".
[[nodiscard]] std::expected<std::string, WsClientError> relay_tag_value(std::string_view relay_url);

}  // namespace vrim_ws_client
