#include "src/community/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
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
    case Kind::Body: text = "request or response body error"; break;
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

// Everything one client owns: the curl handles and the transfer in flight.
struct HttpResponse::State {
  HttpClientSettings settings;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  // The transfer in flight; `generation` tells a response whether it is still the current one.
  std::uint64_t generation = 0;
  bool attached = false;  // easy handle added to the multi handle
  bool head_complete = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  int status = 0;
  std::string reason;
  HttpHeaders headers;
  std::string body;
  std::string url;
  std::optional<std::string> request_body;
  curl_slist* header_list = nullptr;
  // Times the current request was about to go on the wire; libcurl asks again when it
  // wants to resend it on a fresh connection.
  int send_attempts = 0;

  ~State() {
    detach();
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Ends the current transfer; one still running is cut off and its connection closed.
  void detach() {
    if (attached) {
      curl_multi_remove_handle(multi, easy);
      attached = false;
    }
    if (header_list != nullptr) {
      curl_slist_free_all(header_list);
      header_list = nullptr;
    }
    request_body.reset();
  }

  // Runs the transfer until the response head is complete (when asked) or it ends.
  void drive(bool until_head) {
    while (!done && !(until_head && head_complete)) {
      int running = 0;
      const CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK) {
        done = true;
        result = CURLE_RECV_ERROR;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          done = true;
          result = message->data.result;
        }
      }
      if (done || (until_head && head_complete)) break;
      // curl shortens the wait to its own next timer (connect and overall limits).
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // The callbacks run inside libcurl's C frames: nothing may be thrown through them. A
  // failure returns libcurl's abort value, and the transfer's result reports it.
  static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    try {
      return static_cast<State*>(user)->take_header_line(std::string_view(data, size * count));
    } catch (...) {
      return CURL_WRITEFUNC_ERROR;
    }
  }

  size_t take_header_line(std::string_view line) {
    const size_t length = line.size();
    if (line.starts_with("HTTP/")) {
      // A new status line: a final response replaces any interim (1xx) one.
      headers.clear();
      reason.clear();
      status = 0;
      std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
      size_t digits = 0;
      while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
        status = status * 10 + (rest[digits] - '0');
        ++digits;
      }
      rest.remove_prefix(digits);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      reason = std::string(trim_ows(rest));
      return length;
    }
    if (line == "\r\n" || line == "\n") {
      if (status >= 200) head_complete = true;
      return length;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // Folded continuation of the previous header.
      if (!headers.empty()) {
        headers.back().second += ' ';
        headers.back().second += trim_ows(line);
      }
      return length;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    }
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* self = static_cast<State*>(user);
    const size_t length = size * count;
    // A relay could stream without end: the body stops at its bound.
    if (length > self->settings.max_body_bytes - self->body.size()) return CURL_WRITEFUNC_ERROR;
    try {
      self->body.append(data, length);
    } catch (...) {
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }

  // libcurl resends a request whose reused connection died before any answer. The relay
  // may have acted on the first copy already, so the resend is stopped before it starts.
  static int on_before_send(void* user, char*, char*, int, int) noexcept {
    auto* self = static_cast<State*>(user);
    return self->send_attempts++ == 0 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
  }
};

HttpResponse::HttpResponse(State* state, std::uint64_t generation, int status, std::string reason,
                           HttpHeaders headers, std::string url)
    : state_(state),
      generation_(generation),
      status_(status),
      reason_(std::move(reason)),
      headers_(std::move(headers)),
      url_(std::move(url)) {}

HttpResponse::HttpResponse(HttpResponse&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      generation_(other.generation_),
      status_(other.status_),
      reason_(std::move(other.reason_)),
      headers_(std::move(other.headers_)),
      url_(std::move(other.url_)) {}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    abandon();
    state_ = std::exchange(other.state_, nullptr);
    generation_ = other.generation_;
    status_ = other.status_;
    reason_ = std::move(other.reason_);
    headers_ = std::move(other.headers_);
    url_ = std::move(other.url_);
  }
  return *this;
}

HttpResponse::~HttpResponse() { abandon(); }

void HttpResponse::abandon() {
  if (state_ != nullptr && state_->generation == generation_) state_->detach();
  state_ = nullptr;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::expected<std::string, HttpError> HttpResponse::read_body() {
  State* state = std::exchange(state_, nullptr);
  if (state == nullptr || state->generation != generation_) {
    return std::unexpected(HttpError(HttpError::Kind::Body, url_));
  }
  state->drive(false);
  const CURLcode result = state->result;
  std::string body = std::move(state->body);
  state->detach();
  if (result != CURLE_OK) return std::unexpected(HttpError(HttpError::Kind::Body, url_));
  return body;
}

HttpClient::HttpClient(std::unique_ptr<HttpResponse::State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const HttpClientSettings& HttpClient::settings() const { return state_->settings; }

std::expected<HttpClient, HttpError> HttpClient::create(const HttpClientSettings& settings) {
  const HttpError builder(HttpError::Kind::Builder, std::nullopt);
  if (!global_init()) return std::unexpected(builder);
  auto state = std::make_unique<HttpResponse::State>();
  state->settings = settings;
  state->multi = curl_multi_init();
  state->easy = curl_easy_init();
  if (state->multi == nullptr || state->easy == nullptr) return std::unexpected(builder);
  // The multi handle keeps the connection pool (and DNS cache) across requests.
  curl_multi_setopt(state->multi, CURLMOPT_MAXCONNECTS, 8L);
  return HttpClient(std::move(state));
}

std::expected<HttpResponse, HttpError> HttpClient::send(HttpRequest request) {
  HttpResponse::State& s = *state_;
  s.detach();
  ++s.generation;
  s.head_complete = false;
  s.done = false;
  s.result = CURLE_OK;
  s.status = 0;
  s.reason.clear();
  s.headers.clear();
  s.body.clear();
  s.url.clear();
  s.send_attempts = 0;

  const auto parsed = url::parse(request.url);
  if (!parsed || !parsed->has_host()) return std::unexpected(HttpError(HttpError::Kind::Builder, std::nullopt));
  s.url = parsed->href();
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return std::unexpected(HttpError(HttpError::Kind::Builder, s.url));
  }

  // Header values are checked here: curl itself would put a line break on the wire.
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
      return std::unexpected(HttpError(HttpError::Kind::Builder, std::nullopt));
    }
    if (iequals(name, "content-type")) has_content_type = true;
  }

  CURL* easy = s.easy;
  curl_easy_reset(easy);
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };

  set(CURLOPT_URL, s.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.settings.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(s.settings.request_timeout.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, 15L);
  set(CURLOPT_MAXAGE_CONN, 90L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &HttpResponse::State::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&s));
  set(CURLOPT_WRITEFUNCTION, &HttpResponse::State::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&s));
  set(CURLOPT_PREREQFUNCTION, &HttpResponse::State::on_before_send);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&s));

  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (s.settings.trust_pem) {
    curl_blob trust{s.settings.trust_pem->data(), s.settings.trust_pem->size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &trust);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }

  // Proxies are chosen here from the environment; an empty proxy text also stops curl
  // from consulting the environment on its own.
  const ProxyChoice proxy = proxy_from_environment(parsed->scheme());
  set(CURLOPT_PROXY, proxy.proxy.c_str());
  if (!proxy.no_proxy.empty()) set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());

  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) {
      ok = false;
      return;
    }
    list = next;
  };
  append("accept: */*");
  for (const auto& [name, value] : request.headers) {
    // "name;" is curl's form of a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // curl would add its own of these; the relay gets neither.
  append("Expect:");
  if (!has_content_type) append("Content-Type:");
  s.header_list = list;
  set(CURLOPT_HTTPHEADER, list);

  if (request.method == "GET" && !request.body) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    s.request_body = std::move(request.body).value_or(std::string());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.request_body->size()));
    set(CURLOPT_POSTFIELDS, s.request_body->data());
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method.empty() || !is_valid_header_name(request.method)) ok = false;
  if (!ok) {
    s.detach();
    return std::unexpected(HttpError(HttpError::Kind::Builder, std::nullopt));
  }

  if (curl_multi_add_handle(s.multi, easy) != CURLM_OK) {
    s.detach();
    return std::unexpected(HttpError(HttpError::Kind::Builder, std::nullopt));
  }
  s.attached = true;
  s.drive(true);

  if (!s.head_complete) {
    const CURLcode result = s.result;
    s.detach();
    if (result == CURLE_URL_MALFORMAT) return std::unexpected(HttpError(HttpError::Kind::Builder, std::nullopt));
    if (result == CURLE_UNSUPPORTED_PROTOCOL) return std::unexpected(HttpError(HttpError::Kind::Builder, s.url));
    return std::unexpected(HttpError(HttpError::Kind::Request, s.url));
  }
  return HttpResponse(&s, s.generation, s.status, s.reason, s.headers, s.url);
}

std::expected<HttpClient, ToolError> build_http_client(const HttpClientSettings& settings) {
  auto client = HttpClient::create(settings);
  if (!client) return std::unexpected(ToolError::operation_failed(client.error().display()));
  return std::move(*client);
}

std::expected<HttpClient, ToolError> build_http_client() { return build_http_client(kStandardHttpSettings); }

}  // namespace quarn
