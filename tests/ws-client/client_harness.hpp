#pragma once
// Runs client coroutines on an io_context of their own thread, so a test can script the
// fake relay while the client waits.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/support/fake_relay.hpp"
#include "ws-client/connection.hpp"

namespace vrim_ws_client {

// What tests read of a connection beyond what production code uses.
struct ConnectionTestAccess {
  static const std::string& relay_url(const NostrWsConnection& c) { return c.relay_url(); }
  static std::vector<InboundRelayMessage> pending_messages(const NostrWsConnection& c) { return c.pending_messages(); }
  static const std::optional<std::string>& last_challenge(const NostrWsConnection& c) { return c.last_challenge(); }
};

}  // namespace vrim_ws_client

namespace quarn::test {

namespace asio = boost::asio;

class ClientThread {
public:
  ClientThread() : guard_(asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
  ~ClientThread() { stop(); }

  // Stops the thread; the io_context (and sockets made on it) stay valid until destruction.
  void stop() {
    if (!thread_.joinable()) return;
    guard_.reset();
    ioc_.stop();
    thread_.join();
  }

  asio::io_context& context() { return ioc_; }

  // Starts `f` (a function returning an awaitable) on the client thread.
  template <typename F>
  auto spawn(F&& f) {
    return asio::co_spawn(ioc_, std::forward<F>(f), asio::use_future);
  }

  template <typename F>
  auto run(F&& f) {
    return spawn(std::forward<F>(f)).get();
  }

  vrim_ws_client::Result<vrim_ws_client::NostrWsConnection> connect(std::string url,
                                                                    vrim_ws_client::ConnectOptions options = {}) {
    // co_spawn needs a default-constructible result, which a connection is not.
    auto r = run(
        [url, options]() -> asio::awaitable<std::optional<vrim_ws_client::Result<vrim_ws_client::NostrWsConnection>>> {
          co_return co_await vrim_ws_client::NostrWsConnection::connect(url, options);
        });
    return std::move(*r);
  }

private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Waits for a future with a generous bound so a broken client fails the test instead of
// hanging it.
template <typename T>
std::optional<T> get_within(std::future<T>& f, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  if (f.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return f.get();
}

// A fake relay, a client thread and one open connection with its relay-side end.
class RelayFixture : public ::testing::Test {
protected:
  void TearDown() override { client.stop(); }

  void start(FakeRelay::Options options = {}) { relay = std::make_unique<FakeRelay>(std::move(options)); }

  vrim_ws_client::ConnectOptions tls_options() const {
    vrim_ws_client::ConnectOptions o;
    o.trust_store_pem = relay->ca_pem();
    return o;
  }

  void open(std::string path = "/", vrim_ws_client::ConnectOptions options = {}) {
    if (!relay) start();
    auto r = client.connect(relay->url(path), options);
    ASSERT_TRUE(r) << r.error().display();
    conn.emplace(std::move(*r));
    server = relay->accept();
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->upgraded());
  }

  // Makes every later frame from the client stick: the relay stops reading and a frame far
  // larger than the sockets' buffers is queued, then given up on by its sender (the frame
  // stays queued). True when the send was still stuck when given up.
  bool stick_client_writes() {
    using namespace asio::experimental::awaitable_operators;
    server->stop_reading();
    auto given_up = client.run([this]() -> asio::awaitable<std::size_t> {
      asio::steady_timer give_up(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
      auto winner = co_await (conn->send_raw(json::Value(std::string(16u << 20, 'x'))) ||
                              give_up.async_wait(asio::use_awaitable));
      co_return winner.index();
    });
    return given_up == 1u;
  }

  // A fresh relay (TLS or not) and a connection whose writes are stuck as above, with a
  // write limit no test waits for and the given close limit. True as stick_client_writes.
  bool open_with_stuck_writes(bool tls, vrim_ws_client::Duration close_limit) {
    start({.tls = tls});
    vrim_ws_client::ConnectOptions options = tls ? tls_options() : vrim_ws_client::ConnectOptions{};
    options.write_limit = std::chrono::seconds(60);
    options.close_limit = close_limit;
    open("/", options);
    return stick_client_writes();
  }

  vrim_ws_client::Result<vrim_ws_client::InboundRelayMessage> recv(
      vrim_ws_client::Duration limit = std::chrono::seconds(3)) {
    return client.run([this, limit]() { return conn->recv_message(limit); });
  }

  std::unique_ptr<FakeRelay> relay;
  ClientThread client;
  std::optional<vrim_ws_client::NostrWsConnection> conn;
  std::shared_ptr<FakeConnection> server;
};

}  // namespace quarn::test
