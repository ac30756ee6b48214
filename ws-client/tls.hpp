#pragma once
// TLS client settings for wss: a fresh context per connection that trusts exactly the
// built-in root set (or a test's own PEM set), with SNI and host-name checks.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/ssl.h>

namespace vrim_ws_client::tls {

// Client context: peer verification on, TLS 1.2 or later, no client certificate, and
// trusting the certificates of `trust_pem` (the built-in set when absent). Fails with
// the client's "TLS error: ..." text.
[[nodiscard]] std::expected<std::unique_ptr<boost::asio::ssl::context>, std::string> make_client_context(
    std::optional<std::string_view> trust_pem);

// Whether `host` can be a TLS server name (a DNS name, not an address).
bool is_valid_dns_name(std::string_view host);

// Sets SNI (names only) and the name or address the certificate must match. Fails with
// the client's text.
[[nodiscard]] std::expected<void, std::string> prepare_session(SSL* ssl, const std::string& host, bool host_is_ip);

// Text for a failed TLS handshake, preferring the certificate check's reason.
std::string handshake_error_text(SSL* ssl, const boost::system::error_code& ec);

}  // namespace vrim_ws_client::tls
