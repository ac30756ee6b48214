/*
 * Sets up OpenSSL for wss connections. make_client_context builds a client context per call that
 * verifies peers against a store filled only from the given PEM text or the built-in roots.
 * prepare_session then sets, on each SSL object, the name or address the certificate must match.
 * handshake_error_text turns a failed handshake into one line, and is_valid_dns_name screens names
 * before they go out as SNI.
 */
#include "ws-client/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl/error.hpp>

#include "ws-client/io_text.hpp"
#include "ws-client/root_certificates.hpp"

namespace vrim_ws_client::tls {

namespace asio = boost::asio;

namespace {

std::string openssl_error_text() {
  // Only the oldest queued error is reported; the rest are discarded so they cannot surface in a
  // later report.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  const char* reason = ERR_reason_error_string(e);
  return reason ? reason : "unknown error";
}

// Adds every certificate of `pem` to the store; false when none could be read.
bool add_certificates(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // A certificate the store refuses, such as a duplicate, is skipped. The store keeps its own
    // reference, so the local one is freed each round.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the loop ends on a "no start line" error
  BIO_free(bio);
  // At least one certificate must be added, so PEM text without any yields an error.
  return added > 0;
}

}  // namespace

std::expected<std::unique_ptr<asio::ssl::context>, std::string> make_client_context(
    std::optional<std::string_view> trust_pem) {
  std::unique_ptr<asio::ssl::context> ctx;
  try {
    ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  } catch (const boost::system::system_error& e) {
    return std::unexpected("TLS error: " + e.code().message());
  }
  SSL_CTX* native = ctx->native_handle();
  // TLS 1.0 and 1.1 are refused; no maximum is set.
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  // A fresh, empty store: the host's own trust settings play no part.
  X509_STORE* store = X509_STORE_new();
  if (!store) return std::unexpected("TLS error: " + openssl_error_text());
  // The context takes ownership of the store, so it is not freed here, not even on the failure
  // return below.
  SSL_CTX_set_cert_store(native, store);
  // An explicit trust_pem replaces the built-in set entirely rather than adding to it.
  if (!add_certificates(store, trust_pem ? *trust_pem : builtin_root_certificates_pem()))
    return std::unexpected(std::string("TLS error: no usable root certificates"));
  return ctx;
}

bool is_valid_dns_name(std::string_view host) {
  // One trailing dot, as in a fully qualified name, is dropped first; "a.b.." keeps an empty last
  // label and fails.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  bool all_numeric_last = true;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    all_numeric_last = true;
    for (char c : label) {
      const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const bool digit = c >= '0' && c <= '9';
      if (!alpha && !digit && c != '-' && c != '_') return false;
      if (!digit) all_numeric_last = false;
    }
    start = dot + 1;
  }
  // A name whose last label is all digits would read as an address.
  return !all_numeric_last;
}

std::expected<void, std::string> prepare_session(SSL* ssl, const std::string& host, bool host_is_ip) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (host_is_ip) {
    // Addresses are never sent as SNI; the certificate must name the address.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
      return std::unexpected(std::string("TLS error: Invalid DNS name"));
    return {};
  }
  if (!is_valid_dns_name(host)) return std::unexpected(std::string("TLS error: Invalid DNS name"));
  // A wildcard must cover a whole label, so "*.example" matches but "f*.example" does not.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
    return std::unexpected("TLS error: " + openssl_error_text());
  return {};
}

std::string handshake_error_text(SSL* ssl, const boost::system::error_code& ec) {
  // A failed certificate check also ends the handshake with an error code; reading the verify
  // result first reports the specific reason instead.
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK)
    return std::string("TLS error: invalid peer certificate: ") + X509_verify_cert_error_string(verify);
  ERR_clear_error();
  if (ec.category() == asio::error::get_ssl_category()) return "TLS error: " + ec.message();
  // A peer that closes mid-handshake gets its own wording; other codes fall back to the generic
  // I/O text.
  if (ec == asio::ssl::error::stream_truncated) return "TLS error: peer closed connection during the handshake";
  return io_error_text(ec);
}

}  // namespace vrim_ws_client::tls
