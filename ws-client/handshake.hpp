#pragma once
// The client's opening handshake (RFC 6455 section 4.1): the request it sends and the
// checks on the relay's answer. No I/O here.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "url/url.hpp"

namespace vrim_ws_client::handshake {

// Where a parsed ws/wss URL points.
struct Target {
  bool tls = false;
  std::string host;         // for resolution, TLS and checks: IPv6 without brackets
  bool host_is_ip = false;  // IPv4 or IPv6 literal
  std::uint16_t port = 0;   // explicit, else 80 / 443
  std::string host_header;  // host with ":port" when the port is not the default
  std::string resource;     // path and query, never empty
};

// Fails with the client's "URL error: ..." text for another scheme or a missing host.
[[nodiscard]] std::expected<Target, std::string> target_for(const url::Url& url);

// base64 of 16 fresh random bytes; empty when the random source fails.
std::string make_key();
// base64(SHA-1(key + the RFC 6455 GUID)).
std::string accept_for(std::string_view key);

// Exactly the RFC 6455 request: GET, Host, Connection, Upgrade, Sec-WebSocket-Version,
// Sec-WebSocket-Key, nothing else.
std::string request_text(const Target& target, std::string_view key);

// Checks the relay's response head; the error is the client's text
// ("HTTP error: 403 Forbidden", "WebSocket protocol error: ...").
[[nodiscard]] std::expected<void, std::string> check_response(const boost::beast::http::response_header<>& response,
                                                              std::string_view key);

}  // namespace vrim_ws_client::handshake
