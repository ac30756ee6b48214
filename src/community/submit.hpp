#pragma once
// Delivery of one signed event to the relay's "/events" path, NIP-98 signed.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "nostr/event.hpp"
#include "nostr/keys.hpp"
#include "src/community/http_client.hpp"
#include "src/tool_error.hpp"

namespace quarn {

// POSTs the event and returns the relay's reply, one JSON value of any kind.
// `client`: the caller's client, or null to build one with `settings` after the
// authorisation is signed. `send_context`: prefix of a send failure's text.
std::expected<json::Value, ToolError> post_signed_event(HttpClient* client, std::string_view relay_base,
                                                        const nostr::IdentityKeys& keys,
                                                        const nostr::SignedEvent& event,
                                                        const std::optional<std::string>& auth_tag_text,
                                                        std::optional<std::string_view> send_context,
                                                        const HttpClientSettings& settings = kStandardHttpSettings);

// post_signed_event, then the reply as the run's result line.
std::expected<void, ToolError> submit_signed_event(HttpClient* client, std::string_view relay_base,
                                                   const nostr::IdentityKeys& keys, const nostr::SignedEvent& event,
                                                   const std::optional<std::string>& auth_tag_text,
                                                   std::optional<std::string_view> send_context,
                                                   const HttpClientSettings& settings = kStandardHttpSettings);

}  // namespace quarn
