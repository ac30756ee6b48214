#pragma once
// The HTTP/1.1 client of the community operations, on libcurl. One client per run,
// so later requests may reuse the connection of earlier ones; a request still goes on
// the wire at most once. libcurl is initialised once at process start, before any thread.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/tool_error.hpp"

namespace quarn {

// Every reply the relay sends is a small record; a longer body is refused.
inline constexpr std::size_t kMaxReplyBodyBytes = 16 * 1024 * 1024;

struct HttpClientSettings {
  // Establishing the connection (TCP, proxy, TLS).
  std::chrono::milliseconds connect_timeout{15'000};
  // From the start of connecting until the reply body has been read in full.
  std::chrono::milliseconds request_timeout{30'000};
  // The longest reply body read; past it the read stops and fails (BodyPastBound).
  std::size_t max_body_bytes = kMaxReplyBodyBytes;
  // Tests only: HTTPS trusts exactly these PEM certificates instead of the system store.
  std::optional<std::string> trust_pem{};
};

// The claim, the policy fetch and the edit.
inline constexpr HttpClientSettings kStandardHttpSettings{.connect_timeout = std::chrono::seconds(15),
                                                          .request_timeout = std::chrono::seconds(30)};
// The file message: its uploads may be large.
inline constexpr HttpClientSettings kFileMessageHttpSettings{.connect_timeout = std::chrono::seconds(15),
                                                             .request_timeout = std::chrono::seconds(600)};

class HttpError {
public:
  enum class Kind {
    Builder,  // a URL or header the client refuses; nothing was sent
    Request,  // connection, TLS, proxy or time limit before the response head
    Body,     // transfer of the response body
    // A body longer than the client's bound: the read stopped there. Shown as Body.
    BodyPastBound,
    Decode,  // a body that does not decode as expected
  };

  HttpError(Kind kind, std::optional<std::string> url) : kind_(kind), url_(std::move(url)) {}

  Kind kind() const { return kind_; }
  const std::optional<std::string>& url() const { return url_; }
  // "error sending request for url (http://host/events)", "builder error", ...
  std::string display() const;

private:
  Kind kind_;
  std::optional<std::string> url_;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT"
  std::string url;
  // Sent in this order after `accept: */*`. Values with control characters other than
  // tab are refused (they would let a value inject further header lines).
  HttpHeaders headers;
  std::optional<std::string> body;
};

// A header value that may go on the wire: no byte below 32 except tab, no byte 127.
bool is_valid_header_value(std::string_view value);
// An HTTP token.
bool is_valid_header_name(std::string_view name);

// The proxy that the environment names for a URL scheme: http_proxy / HTTP_PROXY,
// https_proxy / HTTPS_PROXY, then all_proxy / ALL_PROXY (lower case first, as curl reads
// them), and no_proxy / NO_PROXY. HTTP_PROXY in upper case is ignored under CGI
// (REQUEST_METHOD set), where a request's "Proxy:" header would arrive in it.
struct ProxyChoice {
  std::string proxy;     // empty: no proxy
  std::string no_proxy;  // empty: no exceptions
};
ProxyChoice proxy_from_environment(std::string_view scheme);

class CurlSession;
struct HttpTransfer;

// The head of a response; the body is read only when asked for. The response owns its
// transfer, and the transfer shares the client's curl session, so a response may outlive
// its client. A new request on the same client cuts off a body still unread.
class HttpResponse {
public:
  HttpResponse(HttpResponse&& other) noexcept;
  HttpResponse& operator=(HttpResponse&& other) noexcept;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  // Abandons an unread body (its connection is closed, not pooled).
  ~HttpResponse();

  int status() const { return status_; }
  bool is_success() const { return status_ >= 200 && status_ <= 299; }
  // As the server wrote it (possibly empty); url::http_status_display() gives the standard text.
  const std::string& reason() const { return reason_; }
  const HttpHeaders& headers() const { return headers_; }
  // First header of that name, compared without regard to letter case.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // The URL the request went to, as the client serialised it.
  const std::string& url() const { return url_; }

  // Reads the whole body, at most once. One past the client's bound is read no further
  // and fails with BodyPastBound.
  [[nodiscard]] std::expected<std::string, HttpError> read_body();

private:
  friend class HttpClient;
  explicit HttpResponse(std::unique_ptr<HttpTransfer> transfer);

  std::unique_ptr<HttpTransfer> transfer_;  // null once the body was read
  int status_ = 0;
  std::string reason_;
  HttpHeaders headers_;
  std::string url_;
};

// A refusal (status outside 2xx) whose body ran past the bound: judged by its status
// alone, as a refusal whose body says nothing.
[[nodiscard]] inline bool refusal_past_bound(const HttpResponse& response, const HttpError& error) {
  return !response.is_success() && error.kind() == HttpError::Kind::BodyPastBound;
}

class HttpClient {
public:
  [[nodiscard]] static std::expected<HttpClient, HttpError> create(const HttpClientSettings& settings);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends the request and waits for the response head. Redirects are handed back like
  // any other response. A body moved in goes to the transfer without a copy (uploads
  // can be hundreds of megabytes) and is released when the transfer ends.
  [[nodiscard]] std::expected<HttpResponse, HttpError> send(HttpRequest request);

private:
  explicit HttpClient(std::shared_ptr<CurlSession> session);
  std::shared_ptr<CurlSession> session_;
};

// A client with these settings. Failure: OperationFailed with the client's text
// ("builder error").
[[nodiscard]] std::expected<HttpClient, ToolError> build_http_client(const HttpClientSettings& settings);

}  // namespace quarn
