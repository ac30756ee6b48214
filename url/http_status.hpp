#pragma once
// HTTP status codes as failure texts show them. They sit with the addresses because both
// HTTP users, the WebSocket handshake and the community HTTP client, build on this library.
#include <optional>
#include <string>
#include <string_view>

namespace url {

// The standard reason phrase of a status code, or none.
[[nodiscard]] std::optional<std::string_view> http_reason_phrase(int code);
// "409 Conflict"; "299 <unknown status code>" for a code without a phrase.
std::string http_status_display(int code);

}  // namespace url
