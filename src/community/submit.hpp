#pragma once
// Delivery of one signed event to the relay's "/events" path, NIP-98 signed, and the
// checks that the two modes sending such events (the edit, the file message) share.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "nostr/event.hpp"
#include "nostr/keys.hpp"
#include "sdk/uuid.hpp"
#include "src/community/http_client.hpp"
#include "src/tool_error.hpp"

namespace quarn {

// Who sends an event to which relay and channel.
struct ChannelSender {
  std::string relay_base;  // trimmed, trailing "/" removed
  nostr::IdentityKeys keys;
  std::optional<std::string> auth_tag_text;  // trimmed raw text for x-auth-tag
  std::optional<nostr::EventTag> auth_tag;   // appended as the event's last tag
  vrim_sdk::Uuid channel;
};

// The mode's own configuration checks, which run between the relay base's and the key's.
using ModeChecks = std::function<std::expected<void, ToolError>()>;

// Checks in this order: the relay base's scheme ("<mode> relay_url must use http:// or
// https://"), `mode_checks`, the private key, the attestation, the channel UUID.
[[nodiscard]] std::expected<ChannelSender, ToolError> check_channel_sender(
    std::string_view mode, std::string_view relay_url, std::string_view private_key,
    const std::optional<std::string>& auth_tag, std::string_view channel_id, const ModeChecks& mode_checks);

// POSTs the event on the caller's client and returns the relay's reply, one JSON value
// of any kind, for the mode to write as its result line. `send_context`: prefix of a send
// failure's text.
[[nodiscard]] std::expected<json::Value, ToolError> submit_signed_event(HttpClient& client, std::string_view relay_base,
                                                                        const nostr::IdentityKeys& keys,
                                                                        const nostr::SignedEvent& event,
                                                                        const std::optional<std::string>& auth_tag_text,
                                                                        std::optional<std::string_view> send_context);

}  // namespace quarn
