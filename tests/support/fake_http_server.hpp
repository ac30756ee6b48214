#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests, plain or over TLS: records every
// request as it arrived and answers with queued replies. One thread accepts, one thread
// per connection.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_ca.hpp"

struct ssl_ctx_st;

namespace quarn::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;          // as on the request line
  std::string version;         // "HTTP/1.1"
  HeaderList headers;          // in order, names in their original case
  std::string body;            // decoded when it came chunked
  std::size_t connection = 0;  // index of the connection it came on, from 0

  // First header of that name, without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

struct ScriptedReply {
  enum class Drop {
    None,
    BeforeHead,  // close the connection without answering
    MidBody,     // send the head and half of the body, then close
  };

  int status = 200;
  std::string reason = "OK";
  HeaderList headers;  // Content-Length is added unless given here
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is sent
  Drop drop = Drop::None;
  bool keep_alive = true;  // false: "Connection: close" and close after the reply
  // A chunked body that never ends: `body` as one chunk, again and again, until the
  // client goes away.
  bool endless = false;
  std::optional<std::string> raw;  // these bytes instead of a formatted reply

  static ScriptedReply json(int status, std::string reason, std::string body);
  static ScriptedReply redirect(int status, std::string reason, std::string location);
  static ScriptedReply dropped();
  static ScriptedReply endless_body(int status, std::string reason);
};

class FakeHttpServer {
public:
  FakeHttpServer();
  // HTTPS: every connection starts with a TLS handshake presenting `identity`.
  explicit FakeHttpServer(const TlsIdentity& identity);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", or "https://…" over TLS
  std::string base_url() const;

  // Replies are used in the order queued; with none queued the handler answers, or
  // else a 500 "no scripted reply".
  void enqueue(ScriptedReply reply);
  void set_handler(std::function<ScriptedReply(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t connections_accepted() const;
  // Waits until at least `count` connections have ended before one byte of a request
  // arrived on them (those whose TLS handshake failed included).
  bool wait_for_silent_connections(std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until at least `count` requests have been recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
  void accept_loop();
  void serve(int fd, std::size_t connection);
  ScriptedReply next_reply(const RecordedRequest& request);
  bool sleep_unless_stopped(std::chrono::milliseconds duration);

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  ssl_ctx_st* tls_ = nullptr;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t silent_connections_ = 0;
  bool stopping_ = false;
  std::vector<ScriptedReply> queue_;
  std::size_t queue_next_ = 0;
  std::function<ScriptedReply(const RecordedRequest&)> handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> connection_fds_;
  std::vector<std::thread> workers_;
};

// A forwarding HTTP proxy on 127.0.0.1 for absolute-form requests to 127.0.0.1 only:
// one request per connection, forwarded with "Connection: close", the answer relayed back.
class FakeHttpProxy {
public:
  FakeHttpProxy();
  ~FakeHttpProxy();
  FakeHttpProxy(const FakeHttpProxy&) = delete;
  FakeHttpProxy& operator=(const FakeHttpProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Request targets seen, as the client wrote them ("http://127.0.0.1:1234/events").
  std::vector<std::string> targets() const;

private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::string> targets_;
  std::vector<int> connection_fds_;
  std::vector<std::thread> workers_;
};

// Sets or removes environment variables for its lifetime and restores them after.
class ScopedEnvironment {
public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  // Removes every proxy variable curl or the client could read.
  void clear_proxies();

private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quarn::test
