#pragma once
// HTTP status codes as failure texts show them, for the WebSocket handshake and the
// community HTTP client alike.
#include <optional>
#include <string>
#include <string_view>

namespace vrim_ws_client {

// The standard reason phrase of a status code, or none.
std::optional<std::string_view> http_reason_phrase(int code);
// "409 Conflict"; "299 <unknown status code>" for a code without a phrase.
std::string http_status_display(int code);

}  // namespace vrim_ws_client
