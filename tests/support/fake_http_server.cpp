/*
 * A loopback HTTP/1.1 server and forwarding proxy for tests, plus an environment saver.
 * FakeHttpServer listens on an ephemeral port; an acceptor thread starts one worker per
 * connection, and each worker reads requests through Reader, records them and answers with the
 * next queued ScriptedReply, else the handler, else a 500. One mutex guards the queue, recorded
 * requests, open descriptors and counters, and a condition variable wakes waiters when requests
 * arrive, connections end or the server stops. The destructor sets the stop flag, shuts down open
 * sockets and writes to a wake pipe, so blocked polls, reads and delays return before the threads
 * are joined.
 */
#include "tests/support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quarn::test {

namespace {

// ASCII-only lowercasing, independent of the locale, for header names and tokens.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The first match wins, compared case-insensitively; later duplicates are not seen.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of SIGPIPE. A zero-byte send or any error other than EINTR returns false.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One connection, plain or TLS.
class Channel {
public:
  // Neither the descriptor nor the SSL object is owned here; serve closes and frees them.
  explicit Channel(int fd, SSL* ssl = nullptr) : fd_(fd), ssl_(ssl) {}

  // Bytes read into `data`; 0 at end of stream or on an error.
  size_t receive(char* data, size_t size) {
    if (ssl_ != nullptr) {
      // Errors and a clean TLS shutdown both map to 0, so callers treat them alike as end of
      // stream.
      const int n = SSL_read(ssl_, data, static_cast<int>(size));
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
    while (true) {
      const ssize_t n = ::recv(fd_, data, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  bool send(std::string_view bytes) {
    if (ssl_ == nullptr) return send_all(fd_, bytes);
    // SSL_write returns the count written, so the loop covers partial writes.
    while (!bytes.empty()) {
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

private:
  int fd_;
  SSL* ssl_;
};

// A listening socket on 127.0.0.1 with an ephemeral port.
int listen_loopback(std::uint16_t& port) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then reads back which one, so base_url
  // can name it.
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
    // The wake pipe is checked before the listening socket, so a stop wins even when a connection
    // is also ready.
    if (n < 0 || (fds[1].revents & POLLIN) != 0) return -1;
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return fd;
      // A connection reset before accept gives ECONNABORTED and is skipped.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
  }
}

// Buffered reading of HTTP/1.1 requests or responses from one socket.
class Reader {
public:
  // Unread bytes stay in the buffer across calls, so bytes past one request's end, such as a
  // pipelined next request, remain for the next read.
  explicit Reader(Channel& channel) : channel_(channel) {}

  // Bytes up to and including the blank line after the head; none at end of stream.
  std::optional<std::string> read_head() {
    while (true) {
      const size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        return head;
      }
      // End of stream before the blank line discards the partial head.
      if (!fill()) return std::nullopt;
    }
  }

  // Exactly count bytes, with any excess kept; none if the stream ends first, and an empty string
  // at once when count is 0.
  std::optional<std::string> read_exact(size_t count) {
    while (buffer_.size() < count) {
      if (!fill()) return std::nullopt;
    }
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

  // One line without its CRLF.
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

  // Each chunk is a hex size line, that many bytes and a CRLF; strtoul stops at the first non-hex
  // character, so a size that does not parse reads as 0 and ends the body. For example
  // "5\r\nhello\r\n0\r\n\r\n" gives "hello".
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
      // The read_line after the chunk consumes its trailing CRLF without checking what it holds.
      if (!chunk || !read_line()) return std::nullopt;
      body += *chunk;
    }
  }

  // Whether any bytes arrived at all; serve uses it to count silent connections.
  bool received_any() const { return received_any_; }

  // Reads until the peer closes; the proxy relies on it because it asks upstream for Connection:
  // close.
  std::string read_to_end() {
    while (fill()) {
    }
    return std::exchange(buffer_, std::string());
  }

private:
  bool fill() {
    char chunk[16384];
    const size_t n = channel_.receive(chunk, sizeof chunk);
    if (n == 0) return false;
    received_any_ = true;
    buffer_.append(chunk, n);
    return true;
  }

  Channel& channel_;
  std::string buffer_;
  bool received_any_ = false;
};

// Parses the head of a request; false when it is not one.
bool parse_request_head(const std::string& head, RecordedRequest& request) {
  // The request line is split at its first and last space, so "GET /a b HTTP/1.1" gives the target
  // "/a b", and a line with fewer than two spaces is refused.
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
    // A CRLF right at the current position is the blank line that ends the headers.
    if (line_end == position) break;
    const std::string_view header(head.data() + position, line_end - position);
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos) return false;
    // Values lose surrounding spaces and tabs; names keep their case, order and duplicates as
    // sent.
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
    position = line_end + 2;
  }
  return true;
}

// Reads one whole request; none at end of stream or on a malformed one.
std::optional<RecordedRequest> read_request(Reader& reader, Channel& channel) {
  auto head = reader.read_head();
  if (!head) return std::nullopt;
  RecordedRequest request;
  if (!parse_request_head(*head, request)) return std::nullopt;
  // The interim 100 Continue goes out before the body is read, so a client waiting for it then
  // sends the body.
  const auto expect = find_header(request.headers, "expect");
  if (expect && iequals(*expect, "100-continue")) channel.send("HTTP/1.1 100 Continue\r\n\r\n");
  const auto encoding = find_header(request.headers, "transfer-encoding");
  // Chunked encoding takes precedence over Content-Length; with neither, the body stays empty.
  if (encoding && iequals(*encoding, "chunked")) {
    auto body = reader.read_chunked();
    if (!body) return std::nullopt;
    request.body = std::move(*body);
  } else if (const auto length = find_header(request.headers, "content-length")) {
    // A Content-Length that does not parse reads as 0, giving an empty body.
    auto body = reader.read_exact(std::strtoull(length->c_str(), nullptr, 10));
    if (!body) return std::nullopt;
    request.body = std::move(*body);
  }
  return request;
}

// Without a content length the body goes chunked.
std::string format_head(const ScriptedReply& reply, std::optional<size_t> content_length, bool closing) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (!content_length) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (!find_header(reply.headers, "content-length")) {
    out += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  }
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
  // Only the content type is set; the length is added when the reply is sent.
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::redirect(int status, std::string reason, std::string location) {
  ScriptedReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  // A redirect has no body, so it goes out with Content-Length 0.
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

// The connection is closed after the request is read, with no bytes sent back.
ScriptedReply ScriptedReply::dropped() {
  ScriptedReply reply;
  reply.drop = Drop::BeforeHead;
  return reply;
}

// serve repeats this 16 KiB body as one chunk until a send fails.
ScriptedReply ScriptedReply::endless_body(int status, std::string reason) {
  ScriptedReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.body = std::string(16384, 'x');
  reply.endless = true;
  return reply;
}

// The port is bound before the acceptor thread starts, so base_url is valid as soon as the
// constructor returns.
FakeHttpServer::FakeHttpServer() {
  listen_fd_ = listen_loopback(port_);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::FakeHttpServer(const TlsIdentity& identity) {
  tls_ = SSL_CTX_new(TLS_server_method());
  if (tls_ == nullptr) throw std::runtime_error("TLS context failed");
  BIO* certificate =
      BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size()));
  BIO* key = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
  const bool ok = x509 != nullptr && pkey != nullptr && SSL_CTX_use_certificate(tls_, x509) == 1 &&
                  SSL_CTX_use_PrivateKey(tls_, pkey) == 1;
  // The context takes its own references to an accepted certificate and key, so the local ones are
  // released either way.
  X509_free(x509);
  EVP_PKEY_free(pkey);
  BIO_free(certificate);
  BIO_free(key);
  if (!ok) {
    SSL_CTX_free(tls_);
    throw std::runtime_error("TLS identity refused");
  }
  // The TLS identity is set up before listening, so a refused one throws before any socket or
  // thread exists.
  listen_fd_ = listen_loopback(port_);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Under the lock, the stop flag is set and open sockets are shut down, which ends workers blocked
// in reads; the notify ends delayed sleepers and the pipe write ends the acceptor's poll, so all
// joins can finish.
FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : connection_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  (void)!::write(wake_pipe_[1], "x", 1);
  acceptor_.join();
  // Only the acceptor adds workers, and it has ended, so this loop sees the final list.
  for (auto& worker : workers_) worker.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

std::string FakeHttpServer::base_url() const {
  return (tls_ != nullptr ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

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

// Counts every connection accepted so far, finished ones included, since workers_ only grows.
std::size_t FakeHttpServer::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

// A silent connection sent no bytes or failed the TLS handshake; false means the timeout passed
// before count was reached.
bool FakeHttpServer::wait_for_silent_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return silent_connections_ >= count; });
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Each worker gets its place in acceptance order, stored in its requests so tests can tell which
// connection carried them; it is created under the lock, so the destructor joins every worker.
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

// Queued replies are used in order, one per request across all connections; the handler is copied
// and called outside the lock, so it can call server methods that take the mutex.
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

// False when a stop arrives before the duration ends, so serve abandons the reply.
bool FakeHttpServer::sleep_unless_stopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void FakeHttpServer::serve(int fd, std::size_t connection) {
  // A write to a connection the client has closed raises SIGPIPE in the writing thread
  // (TLS writes cannot pass MSG_NOSIGNAL); blocked here, it stays pending and harmless.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  SSL* ssl = nullptr;
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_);
    // A failed handshake counts as silent; its descriptor is removed and closed under the lock, so
    // the destructor never shuts down a closed descriptor.
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      {
        std::lock_guard lock(mutex_);
        ++silent_connections_;
        std::erase(connection_fds_, fd);
        ::close(fd);
      }
      changed_.notify_all();
      return;
    }
  }
  Channel channel(fd, ssl);
  Reader reader(channel);
  while (true) {
    auto request = read_request(reader, channel);
    if (!request) break;
    request->connection = connection;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    changed_.notify_all();

    const ScriptedReply reply = next_reply(*request);
    // A reply is applied in this order: delay, then drop before the head, raw bytes, endless body,
    // and a normal reply.
    if (reply.delay.count() > 0 && !sleep_unless_stopped(reply.delay)) break;
    if (reply.drop == ScriptedReply::Drop::BeforeHead) break;
    // Raw bytes are sent exactly as scripted with no head added; the connection stays open only if
    // keep_alive is set.
    if (reply.raw) {
      channel.send(*reply.raw);
      if (!reply.keep_alive) break;
      continue;
    }
    if (reply.endless) {
      // Ends when the client goes away or the server stops (its shutdown fails the send).
      char size[32];
      // The chunk size is written in hex, so 16384 gives "4000\r\n".
      std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
      const std::string chunk = size + reply.body + "\r\n";
      if (channel.send(format_head(reply, std::nullopt, false))) {
        while (channel.send(chunk)) {
        }
      }
      break;
    }
    const auto request_connection = request->header("connection");
    // The connection closes after this reply when the script says so, when it is dropped mid-body,
    // when the client asked for close, or for an HTTP/1.0 client.
    const bool closing = !reply.keep_alive || reply.drop == ScriptedReply::Drop::MidBody ||
                         (request_connection && iequals(*request_connection, "close")) ||
                         request->version == "HTTP/1.0";
    if (reply.drop == ScriptedReply::Drop::MidBody) {
      // The head advertises the full length but only the first half follows, e.g. 5 of 10 bytes,
      // before the connection closes.
      channel.send(format_head(reply, reply.body.size(), closing) + reply.body.substr(0, reply.body.size() / 2));
      break;
    }
    if (!channel.send(format_head(reply, reply.body.size(), closing) + reply.body) || closing) break;
  }
  // SSL_free accepts null, so plain connections pass here too.
  SSL_free(ssl);
  {
    std::lock_guard lock(mutex_);
    if (!reader.received_any()) ++silent_connections_;
    std::erase(connection_fds_, fd);
    ::close(fd);
  }
  changed_.notify_all();
}

// Set up like FakeHttpServer without TLS.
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

// One request per connection: its target is recorded, it is forwarded, and the upstream's whole
// reply is passed back before both sockets close.
void FakeHttpProxy::serve(int fd) {
  Channel channel(fd);
  Reader reader(channel);
  auto request = read_request(reader, channel);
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
        // The upstream socket is registered so the destructor's shutdown also ends a worker
        // waiting on its reply.
        connection_fds_.push_back(upstream);
      }
      if (upstream >= 0 && ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string out = request->method + " " + path + " " + request->version + "\r\n";
        for (const auto& [name, value] : request->headers) {
          // Framing and connection headers are dropped because the body was already de-chunked and
          // is resent whole with its own length, and Connection: close lets read_to_end stop when
          // upstream closes.
          if (iequals(name, "proxy-connection") || iequals(name, "connection") || iequals(name, "transfer-encoding") ||
              iequals(name, "content-length")) {
            continue;
          }
          out += name + ": " + value + "\r\n";
        }
        // POST and PUT always carry a length, even an empty one.
        if (!request->body.empty() || request->method == "POST" || request->method == "PUT") {
          out += "Content-Length: " + std::to_string(request->body.size()) + "\r\n";
        }
        out += "Connection: close\r\n\r\n" + request->body;
        if (send_all(upstream, out)) {
          Channel upstream_channel(upstream);
          Reader upstream_reader(upstream_channel);
          send_all(fd, upstream_reader.read_to_end());
        }
      } else {
        send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
    } else {
      // A target that is not absolute-form to the loopback address gets 502.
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

// Restores in reverse order, so a name changed several times ends with the value it had before the
// first change.
ScopedEnvironment::~ScopedEnvironment() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

// Records the current value, or its absence, before each change; every set and unset adds an
// entry.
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

// Removes each proxy variable in both cases, plus REQUEST_METHOD, all restored on destruction.
void ScopedEnvironment::clear_proxies() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY", "REQUEST_METHOD"}) {
    unset(name);
  }
}

}  // namespace quarn::test
