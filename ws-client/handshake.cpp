/*
 * Builds the client side of a WebSocket opening handshake without doing any I/O. target_for turns
 * a parsed ws or wss URL into the host, port, Host header and resource to use. make_key draws the
 * random Sec-WebSocket-Key, and request_text wraps it in the upgrade request. check_response
 * judges the reply head. The same key must reach both request_text and check_response, since the
 * expected Sec-WebSocket-Accept is recomputed from it.
 */
#include "ws-client/handshake.hpp"
#include "url/http_status.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>

#include "nostr/platform.hpp"

namespace vrim_ws_client::handshake {

namespace http = boost::beast::http;

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL, so the 16 key bytes
  // need 4*6+1 = 25 and a 20-byte digest 4*7+1 = 29.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  // The returned length excludes the NUL, so the resize drops it; 16 bytes end as 24 characters.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// True when the comma-separated header value lists `token` (case-insensitive).
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    // Each item runs up to the next comma, or to the end when substr gets npos; "keep-alive,
    // Upgrade" yields "keep-alive", then " Upgrade" trimmed to "Upgrade", which matches "upgrade".
    const std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::expected<Target, std::string> target_for(const url::Url& u) {
  Target t;
  if (u.scheme() == "ws") {
    t.tls = false;
  } else if (u.scheme() == "wss") {
    t.tls = true;
  } else {
    return std::unexpected(std::string("URL error: URL scheme not supported"));
  }
  if (!u.has_host()) return std::unexpected(std::string("URL error: No host name in the URL"));
  std::string_view host = u.hostname();
  if (host.empty()) return std::unexpected(std::string("URL error: URL contains empty host name"));
  t.host_is_ip = u.host_kind() == url::HostKind::Ipv4 || u.host_kind() == url::HostKind::Ipv6;
  // Only a host that both starts with '[' and ends with ']' loses them, so "[::1]" becomes "::1"
  // for resolution and certificate checks.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  t.host = std::string(host);
  // With no explicit or default port from the URL, the scheme decides: 443 for wss, 80 for ws.
  t.port = u.port_or_default().value_or(t.tls ? 443 : 80);
  t.host_header = u.host();
  t.resource = u.pathname();
  if (t.resource.empty()) t.resource = "/";
  if (u.query()) t.resource += "?" + *u.query();
  return t;
}

std::string make_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (!nostr::random_bytes(bytes)) return {};
  return base64(bytes.data(), bytes.size());
}

std::string accept_for(std::string_view key) {
  std::string input(key);
  // The GUID is appended to the base64 key text itself, not to the decoded bytes.
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return base64(digest, sizeof digest);
}

std::string request_text(const Target& target, std::string_view key) {
  std::string out = "GET " + target.resource + " HTTP/1.1\r\n";
  out += "Host: " + target.host_header + "\r\n";
  out += "Connection: Upgrade\r\n";
  out += "Upgrade: websocket\r\n";
  out += "Sec-WebSocket-Version: 13\r\n";
  out += "Sec-WebSocket-Key: ";
  out += key;
  out += "\r\n\r\n";
  return out;
}

std::expected<void, std::string> check_response(const http::response_header<>& response, std::string_view key) {
  // Beast stores the version as major*10+minor, so 11 is HTTP/1.1 and an HTTP/1.0 reply fails.
  if (response.version() < 11)
    return std::unexpected(std::string("WebSocket protocol error: HTTP version must be 1.1 or higher"));
  // Any status but 101 fails here, including a 200 reply.
  if (response.result_int() != 101)
    return std::unexpected("HTTP error: " + url::http_status_display(static_cast<int>(response.result_int())));
  // Upgrade must equal "websocket" as a whole, case aside, while Connection only needs "upgrade"
  // among its comma-separated tokens.
  auto upgrade = response.find(http::field::upgrade);
  if (upgrade == response.end() || !iequals(upgrade->value(), "websocket"))
    return std::unexpected(std::string("WebSocket protocol error: No \"Upgrade: websocket\" in server reply"));
  auto connection = response.find(http::field::connection);
  if (connection == response.end() || !has_token(connection->value(), "upgrade"))
    return std::unexpected(std::string("WebSocket protocol error: No \"Connection: upgrade\" in server reply"));
  auto accept = response.find(http::field::sec_websocket_accept);
  if (accept == response.end())
    return std::unexpected(std::string("WebSocket protocol error: Missing \"Sec-WebSocket-Accept\" header"));
  // The comparison is exact, since base64 text is case-significant.
  if (accept->value() != accept_for(key))
    return std::unexpected(std::string("WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"));
  // Nothing was offered, so the relay may not pick a subprotocol or an extension.
  if (response.find(http::field::sec_websocket_protocol) != response.end())
    return std::unexpected(std::string("WebSocket protocol error: Server sent a subprotocol but none was requested"));
  if (response.find(http::field::sec_websocket_extensions) != response.end())
    return std::unexpected(std::string("WebSocket protocol error: Server sent an extension but none was requested"));
  return {};
}

}  // namespace vrim_ws_client::handshake
