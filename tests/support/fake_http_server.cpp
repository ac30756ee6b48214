#include "tests/support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace quarn::testing {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A listening socket on 127.0.0.1 with an ephemeral port.
int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Waits for a connection or the wake pipe; -1 when woken or on error.
int accept_or_wake(int listen_fd, int wake_fd) {
  pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (true) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN) != 0) return -1;
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return fd;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
  }
}

// Buffered reading of HTTP/1.1 requests or responses from one socket.
class Reader {
public:
  explicit Reader(int fd) : fd_(fd) {}

  // Bytes up to and including the blank line after the head; none at end of stream.
  std::optional<std::string> read_head() {
    while (true) {
      const size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        return head;
      }
      if (!fill()) return std::nullopt;
    }
  }

  std::optional<std::string> read_exact(size_t count) {
    while (buffer_.size() < count) {
      if (!fill()) return std::nullopt;
    }
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

  std::optional<std::string> read_line() {
    while (true) {
      const size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (!fill()) return std::nullopt;
    }
  }

  std::optional<std::string> read_chunked() {
    std::string body;
    while (true) {
      auto size_line = read_line();
      if (!size_line) return std::nullopt;
      const size_t size = std::strtoul(size_line->c_str(), nullptr, 16);
      if (size == 0) {
        // Trailers up to the blank line.
        while (true) {
          auto trailer = read_line();
          if (!trailer) return std::nullopt;
          if (trailer->empty()) return body;
        }
      }
      auto chunk = read_exact(size);
      if (!chunk || !read_line()) return std::nullopt;
      body += *chunk;
    }
  }

  std::string read_to_end() {
    while (fill()) {
    }
    return std::exchange(buffer_, std::string());
  }

private:
  bool fill() {
    char chunk[16384];
    while (true) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string buffer_;
};

// Parses the head of a request; false when it is not one.
bool parse_request_head(const std::string& head, RecordedRequest& request) {
  size_t line_end = head.find("\r\n");
  const std::string_view line(head.data(), line_end);
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  if (first == std::string_view::npos || last == first) return false;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  request.version = std::string(line.substr(last + 1));
  size_t position = line_end + 2;
  while (position < head.size()) {
    line_end = head.find("\r\n", position);
    if (line_end == position) break;
    const std::string_view header(head.data() + position, line_end - position);
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
    position = line_end + 2;
  }
  return true;
}

// Reads one whole request; none at end of stream or on a malformed one.
std::optional<RecordedRequest> read_request(Reader& reader, int fd) {
  auto head = reader.read_head();
  if (!head) return std::nullopt;
  RecordedRequest request;
  if (!parse_request_head(*head, request)) return std::nullopt;
  const auto expect = find_header(request.headers, "expect");
  if (expect && iequals(*expect, "100-continue")) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  const auto encoding = find_header(request.headers, "transfer-encoding");
  if (encoding && iequals(*encoding, "chunked")) {
    auto body = reader.read_chunked();
    if (!body) return std::nullopt;
    request.body = std::move(*body);
  } else if (const auto length = find_header(request.headers, "content-length")) {
    auto body = reader.read_exact(std::strtoull(length->c_str(), nullptr, 10));
    if (!body) return std::nullopt;
    request.body = std::move(*body);
  }
  return request;
}

std::string format_head(const ScriptedReply& reply, size_t content_length, bool closing) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (!find_header(reply.headers, "content-length")) out += "Content-Length: " + std::to_string(content_length) + "\r\n";
  if (closing && !find_header(reply.headers, "connection")) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return find_header(headers, name); }

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

ScriptedReply ScriptedReply::json(int status, std::string reason, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::redirect(int status, std::string reason, std::string location) {
  ScriptedReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

ScriptedReply ScriptedReply::dropped() {
  ScriptedReply reply;
  reply.drop = Drop::BeforeHead;
  return reply;
}

FakeHttpServer::FakeHttpServer() {
  listen_fd_ = listen_loopback(port_);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : connection_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  (void)!::write(wake_pipe_[1], "x", 1);
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::enqueue(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void FakeHttpServer::set_handler(std::function<ScriptedReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHttpServer::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeHttpServer::accept_loop() {
  while (true) {
    const int fd = accept_or_wake(listen_fd_, wake_pipe_[0]);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connection_fds_.push_back(fd);
    const std::size_t index = workers_.size();
    workers_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

ScriptedReply FakeHttpServer::next_reply(const RecordedRequest& request) {
  std::function<ScriptedReply(const RecordedRequest&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (queue_next_ < queue_.size()) return queue_[queue_next_++];
    handler = handler_;
  }
  if (handler) return handler(request);
  return ScriptedReply::json(500, "Internal Server Error", R"({"error":"no scripted reply"})");
}

bool FakeHttpServer::sleep_unless_stopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void FakeHttpServer::serve(int fd, std::size_t connection) {
  Reader reader(fd);
  while (true) {
    auto request = read_request(reader, fd);
    if (!request) break;
    request->connection = connection;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    changed_.notify_all();

    const ScriptedReply reply = next_reply(*request);
    if (reply.delay.count() > 0 && !sleep_unless_stopped(reply.delay)) break;
    if (reply.drop == ScriptedReply::Drop::BeforeHead) break;
    if (reply.raw) {
      send_all(fd, *reply.raw);
      if (!reply.keep_alive) break;
      continue;
    }
    const auto request_connection = request->header("connection");
    const bool closing = !reply.keep_alive || reply.drop == ScriptedReply::Drop::MidBody ||
                         (request_connection && iequals(*request_connection, "close")) || request->version == "HTTP/1.0";
    if (reply.drop == ScriptedReply::Drop::MidBody) {
      send_all(fd, format_head(reply, reply.body.size(), closing) + reply.body.substr(0, reply.body.size() / 2));
      break;
    }
    if (!send_all(fd, format_head(reply, reply.body.size(), closing) + reply.body) || closing) break;
  }
  std::lock_guard lock(mutex_);
  std::erase(connection_fds_, fd);
  ::close(fd);
}

FakeHttpProxy::FakeHttpProxy() {
  listen_fd_ = listen_loopback(port_);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpProxy::~FakeHttpProxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : connection_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  (void)!::write(wake_pipe_[1], "x", 1);
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string FakeHttpProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeHttpProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void FakeHttpProxy::accept_loop() {
  while (true) {
    const int fd = accept_or_wake(listen_fd_, wake_pipe_[0]);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connection_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpProxy::serve(int fd) {
  Reader reader(fd);
  auto request = read_request(reader, fd);
  int upstream = -1;
  if (request) {
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(request->target);
    }
    // Only absolute-form targets to the loopback address are forwarded.
    constexpr std::string_view prefix = "http://127.0.0.1:";
    std::string_view target = request->target;
    if (target.starts_with(prefix)) {
      target.remove_prefix(prefix.size());
      const size_t slash = target.find('/');
      const std::string port_text(target.substr(0, slash));
      const std::string path = slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(std::strtoul(port_text.c_str(), nullptr, 10)));
      upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (upstream >= 0) {
        std::lock_guard lock(mutex_);
        connection_fds_.push_back(upstream);
      }
      if (upstream >= 0 && ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string out = request->method + " " + path + " " + request->version + "\r\n";
        for (const auto& [name, value] : request->headers) {
          if (iequals(name, "proxy-connection") || iequals(name, "connection") ||
              iequals(name, "transfer-encoding") || iequals(name, "content-length")) {
            continue;
          }
          out += name + ": " + value + "\r\n";
        }
        if (!request->body.empty() || request->method == "POST" || request->method == "PUT") {
          out += "Content-Length: " + std::to_string(request->body.size()) + "\r\n";
        }
        out += "Connection: close\r\n\r\n" + request->body;
        if (send_all(upstream, out)) {
          Reader upstream_reader(upstream);
          send_all(fd, upstream_reader.read_to_end());
        }
      } else {
        send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
    } else {
      send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
  }
  std::lock_guard lock(mutex_);
  if (upstream >= 0) {
    std::erase(connection_fds_, upstream);
    ::close(upstream);
  }
  std::erase(connection_fds_, fd);
  ::close(fd);
}

ScopedEnvironment::~ScopedEnvironment() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnvironment::remember(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

void ScopedEnvironment::clear_proxies() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY", "REQUEST_METHOD"}) {
    unset(name);
  }
}

}  // namespace quarn::testing
