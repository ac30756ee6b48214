#include "src/community/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "url/url.hpp"

namespace quarn {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = env_text(name);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

std::string HttpError::display() const {
  std::string text;
  switch (kind_) {
    case Kind::Builder: text = "builder error"; break;
    case Kind::Request: text = "error sending request"; break;
    case Kind::Body:
    case Kind::BodyPastBound: text = "request or response body error"; break;
    case Kind::Decode: text = "error decoding response body"; break;
  }
  if (url_) {
    text += " for url (";
    text += *url_;
    text += ')';
  }
  return text;
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

ProxyChoice proxy_from_environment(std::string_view scheme) {
  ProxyChoice choice;
  if (scheme == "http") {
    choice.proxy = env_text("http_proxy");
    if (choice.proxy.empty() && std::getenv("REQUEST_METHOD") == nullptr) choice.proxy = env_text("HTTP_PROXY");
  } else if (scheme == "https") {
    choice.proxy = first_env({"https_proxy", "HTTPS_PROXY"});
  }
  if (choice.proxy.empty()) choice.proxy = first_env({"all_proxy", "ALL_PROXY"});
  choice.no_proxy = first_env({"no_proxy", "NO_PROXY"});
  return choice;
}

// What one client owns: the multi handle with its connection pool and DNS cache, and
// the one easy handle that carries its requests, one after another.
class CurlSession {
public:
  explicit CurlSession(const HttpClientSettings& settings) : settings_(settings) {}
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;
  ~CurlSession() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // A new request cuts off the one in flight; its connection is closed.
  void stop_current();

  const HttpClientSettings settings_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  // The transfer on the easy handle, if any. Every transfer holds this session, so the
  // session outlives each of them.
  HttpTransfer* current_ = nullptr;
};

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request on the wire and what has come back of it. Owned by the send that starts
// it and then by its response.
struct HttpTransfer {
  HttpTransfer(std::shared_ptr<CurlSession> session, std::string url)
      : session_(std::move(session)), url_(std::move(url)) {}
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;
  ~HttpTransfer() { stop(); }

  std::shared_ptr<CurlSession> session_;
  std::string url_;
  // The request's memory, which libcurl reads from while the transfer runs.
  std::unique_ptr<curl_slist, SlistFree> header_list_;
  std::optional<std::string> request_body_;

  bool attached_ = false;  // on the session's multi handle
  bool head_complete_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  // The body ran past the session's bound and the transfer was cut off there.
  bool body_past_bound_ = false;
  int status_ = 0;
  std::string reason_;
  HttpHeaders headers_;
  std::string body_;
  // Times the request was about to go on the wire; libcurl asks again when it wants to
  // resend it on a fresh connection.
  int send_attempts_ = 0;

  // Ends the transfer; one still running is cut off and its connection closed.
  void stop() {
    if (attached_) {
      curl_multi_remove_handle(session_->multi_, session_->easy_);
      attached_ = false;
      session_->current_ = nullptr;
    }
    header_list_.reset();
    request_body_.reset();
  }

  bool start() {
    if (curl_multi_add_handle(session_->multi_, session_->easy_) != CURLM_OK) return false;
    attached_ = true;
    session_->current_ = this;
    return true;
  }

  // Runs the transfer until the response head is complete (when asked) or it ends. A
  // failure of the multi interface itself ends the transfer as a failed receive.
  void drive(bool until_head) {
    CURLM* multi = session_->multi_;
    while (!done_ && !(until_head && head_complete_)) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        fail(CURLE_RECV_ERROR);
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == session_->easy_) {
          done_ = true;
          result_ = message->data.result;
        }
      }
      if (done_ || (until_head && head_complete_)) break;
      // curl shortens the wait to its own next timer (connect and overall limits).
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        fail(CURLE_RECV_ERROR);
        break;
      }
    }
  }

  void fail(CURLcode result) {
    done_ = true;
    result_ = result;
  }

  // The callbacks run inside libcurl's C frames: nothing may be thrown through them. A
  // failure returns libcurl's abort value, and the transfer's result reports it.
  static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    try {
      return static_cast<HttpTransfer*>(user)->take_header_line(std::string_view(data, size * count));
    } catch (...) {
      return CURL_WRITEFUNC_ERROR;
    }
  }

  size_t take_header_line(std::string_view line) {
    const size_t length = line.size();
    if (line.starts_with("HTTP/")) {
      take_status_line(line);
    } else if (line == "\r\n" || line == "\n") {
      if (status_ >= 200) head_complete_ = true;
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // Folded continuation of the previous header.
      if (!headers_.empty()) {
        headers_.back().second += ' ';
        headers_.back().second += trim_ows(line);
      }
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      headers_.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    }
    return length;
  }

  // A new status line: a final response replaces any interim (1xx) one.
  void take_status_line(std::string_view line) {
    headers_.clear();
    reason_.clear();
    status_ = 0;
    std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    size_t digits = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
      status_ = status_ * 10 + (rest[digits] - '0');
      ++digits;
    }
    rest.remove_prefix(digits);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    reason_ = std::string(trim_ows(rest));
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* self = static_cast<HttpTransfer*>(user);
    const size_t length = size * count;
    // A relay could stream without end: the body stops at its bound.
    if (length > self->session_->settings_.max_body_bytes - self->body_.size()) {
      self->body_past_bound_ = true;
      return CURL_WRITEFUNC_ERROR;
    }
    try {
      self->body_.append(data, length);
    } catch (...) {
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }

  // libcurl resends a request whose reused connection died before any answer. The relay
  // may have acted on the first copy already, so the resend is stopped before it starts.
  static int on_before_send(void* user, char*, char*, int, int) noexcept {
    auto* self = static_cast<HttpTransfer*>(user);
    return self->send_attempts_++ == 0 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
  }
};

void CurlSession::stop_current() {
  if (current_ != nullptr) current_->stop();
}

namespace {

// Sets options one after another; one refused option fails the whole set.
struct OptionSetter {
  CURL* easy;
  bool ok = true;
  template <typename Value>
  void operator()(CURLoption option, Value value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  }
};

HttpError builder_error() { return HttpError(HttpError::Kind::Builder, std::nullopt); }

// The request URL in its serialised form; only http and https are sent.
[[nodiscard]] std::expected<url::Url, HttpError> request_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed || !parsed->has_host()) return std::unexpected(builder_error());
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return std::unexpected(HttpError(HttpError::Kind::Builder, parsed->href()));
  }
  return std::move(*parsed);
}

// Header values are checked here: curl itself would put a line break on the wire.
bool headers_are_valid(const HttpHeaders& headers) {
  return std::all_of(headers.begin(), headers.end(), [](const auto& header) {
    return is_valid_header_name(header.first) && is_valid_header_value(header.second);
  });
}

void set_protocol_and_limits(OptionSetter& set, const HttpClientSettings& settings) {
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_timeout.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, 15L);
  set(CURLOPT_MAXAGE_CONN, 90L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void set_callbacks(OptionSetter& set, HttpTransfer& transfer) {
  set(CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_PREREQFUNCTION, &HttpTransfer::on_before_send);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
}

void set_tls_trust(OptionSetter& set, const HttpClientSettings& settings) {
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.trust_pem) {
    curl_blob trust{const_cast<char*>(settings.trust_pem->data()), settings.trust_pem->size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &trust);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
}

// Proxies are chosen here from the environment; an empty proxy text also stops curl
// from consulting the environment on its own.
void set_proxy(OptionSetter& set, std::string_view scheme) {
  const ProxyChoice proxy = proxy_from_environment(scheme);
  set(CURLOPT_PROXY, proxy.proxy.c_str());
  if (!proxy.no_proxy.empty()) set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
}

// `accept: */*`, the request's own headers in order, and blanks for the two that curl
// would add on its own; null when the list cannot be built.
std::unique_ptr<curl_slist, SlistFree> header_list(const HttpHeaders& headers) {
  std::unique_ptr<curl_slist, SlistFree> list;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  bool ok = append("accept: */*");
  bool has_content_type = false;
  for (const auto& [name, value] : headers) {
    // "name;" is curl's form of a header with an empty value.
    ok = ok && append(value.empty() ? name + ";" : name + ": " + value);
    if (iequals(name, "content-type")) has_content_type = true;
  }
  // The relay gets neither curl's "Expect" nor a content type the request did not set.
  ok = ok && append("Expect:");
  if (!has_content_type) ok = ok && append("Content-Type:");
  if (!ok) list.reset();
  return list;
}

void set_method_and_body(OptionSetter& set, HttpTransfer& transfer, HttpRequest& request) {
  if (request.method.empty() || !is_valid_header_name(request.method)) set.ok = false;
  if (request.method == "GET" && !request.body) {
    set(CURLOPT_HTTPGET, 1L);
    return;
  }
  transfer.request_body_ = std::move(request.body).value_or(std::string());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.request_body_->size()));
  set(CURLOPT_POSTFIELDS, transfer.request_body_->data());
  if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

// Puts the whole request on the session's easy handle; false when curl refuses a part.
bool configure(HttpTransfer& transfer, HttpRequest& request, std::string_view scheme) {
  const CurlSession& session = *transfer.session_;
  curl_easy_reset(session.easy_);
  OptionSetter set{session.easy_};
  set(CURLOPT_URL, transfer.url_.c_str());
  set_protocol_and_limits(set, session.settings_);
  set_callbacks(set, transfer);
  set_tls_trust(set, session.settings_);
  set_proxy(set, scheme);
  transfer.header_list_ = header_list(request.headers);
  if (transfer.header_list_ == nullptr) return false;
  set(CURLOPT_HTTPHEADER, transfer.header_list_.get());
  set_method_and_body(set, transfer, request);
  return set.ok;
}

// The failure of a transfer that ended before its response head.
HttpError head_failure(CURLcode result, const std::string& url) {
  if (result == CURLE_URL_MALFORMAT) return builder_error();
  if (result == CURLE_UNSUPPORTED_PROTOCOL) return HttpError(HttpError::Kind::Builder, url);
  return HttpError(HttpError::Kind::Request, url);
}

}  // namespace

HttpResponse::HttpResponse(std::unique_ptr<HttpTransfer> transfer)
    : transfer_(std::move(transfer)),
      status_(transfer_->status_),
      reason_(std::move(transfer_->reason_)),
      headers_(std::move(transfer_->headers_)),
      url_(transfer_->url_) {}

HttpResponse::HttpResponse(HttpResponse&& other) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::expected<std::string, HttpError> HttpResponse::read_body() {
  // Released when this returns, which ends the transfer.
  const std::unique_ptr<HttpTransfer> transfer = std::move(transfer_);
  // Read before, or cut off by a later request on the client.
  if (transfer == nullptr || !transfer->attached_) return std::unexpected(HttpError(HttpError::Kind::Body, url_));
  transfer->drive(false);
  if (transfer->result_ != CURLE_OK) {
    return std::unexpected(
        HttpError(transfer->body_past_bound_ ? HttpError::Kind::BodyPastBound : HttpError::Kind::Body, url_));
  }
  return std::move(transfer->body_);
}

HttpClient::HttpClient(std::shared_ptr<CurlSession> session) : session_(std::move(session)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, HttpError> HttpClient::create(const HttpClientSettings& settings) {
  auto session = std::make_shared<CurlSession>(settings);
  session->multi_ = curl_multi_init();
  session->easy_ = curl_easy_init();
  if (session->multi_ == nullptr || session->easy_ == nullptr) return std::unexpected(builder_error());
  // The multi handle keeps the connection pool (and DNS cache) across requests.
  curl_multi_setopt(session->multi_, CURLMOPT_MAXCONNECTS, 8L);
  return HttpClient(std::move(session));
}

std::expected<HttpResponse, HttpError> HttpClient::send(HttpRequest request) {
  session_->stop_current();
  const auto parsed = request_url(request.url);
  if (!parsed) return std::unexpected(parsed.error());
  if (!headers_are_valid(request.headers)) return std::unexpected(builder_error());

  auto transfer = std::make_unique<HttpTransfer>(session_, parsed->href());
  if (!configure(*transfer, request, parsed->scheme()) || !transfer->start()) {
    return std::unexpected(builder_error());
  }
  transfer->drive(true);
  if (!transfer->head_complete_) return std::unexpected(head_failure(transfer->result_, transfer->url_));
  return HttpResponse(std::move(transfer));
}

std::expected<HttpClient, ToolError> build_http_client(const HttpClientSettings& settings) {
  auto client = HttpClient::create(settings);
  if (!client) return std::unexpected(ToolError::operation_failed(client.error().display()));
  return std::move(*client);
}

}  // namespace quarn
