// The listener loop at library level, with shortened durations: the waits the binary
// cannot be tested with (45 s receive limit, 20 s authentication waits, long back-offs).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "src/listener/listener.hpp"
#include "tests/listener/relay_script.hpp"
#include "tests/listener/test_events.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Collects the listener's lines as the text the binary would print, one at a time.
class LineCollector {
public:
  OutputLineSink sink() {
    return [this](const OutputLine& line) -> WriteResult {
      std::lock_guard lock(mutex_);
      if (failing_ > 0) {
        --failing_;
        return std::unexpected(ToolError::output("Broken pipe (os error 32)"));
      }
      lines_.push_back(output_line_text(line));
      cv_.notify_all();
      return {};
    };
  }
  std::optional<std::string> next_line(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !lines_.empty(); })) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  // The next `count` lines fail as on a reader that has gone away.
  void fail_lines(int count) {
    std::lock_guard lock(mutex_);
    failing_ = count;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  int failing_ = 0;
};

// What the binary runs with: the tests below shorten these, so each one is pinned here.
TEST(ListenerOptions, TheBinarysDurationsAndLimits) {
  const ListenerOptions options = listener_options();
  const struct {
    const char* name;
    vrim_ws_client::Duration value;
    vrim_ws_client::Duration pinned;
  } durations[] = {
      {"receive limit", options.receive_limit, 45s},        {"connect", options.connect.timeout, 30s},
      {"write", options.connect.write_limit, 20s},          {"Close frame", options.connect.close_limit, 1s},
      {"challenge wait", options.auth.challenge_wait, 20s}, {"answer wait", options.auth.answer_wait, 20s},
  };
  for (const auto& d : durations) EXPECT_EQ(d.value, d.pinned) << d.name;
  EXPECT_EQ(options.auth.max_pending_bytes, 64u << 20);
  EXPECT_FALSE(options.connect.trust_store_pem.has_value());
  // The jittered back-off whose bounds its own tests pin.
  using Delay = std::chrono::milliseconds (*)(std::uint32_t);
  const Delay* backoff = options.backoff.target<Delay>();
  ASSERT_NE(backoff, nullptr);
  EXPECT_EQ(*backoff, &backoff_delay);
}

class ListenerLoop : public ::testing::Test {
protected:
  test::FakeRelay relay;
  nostr::IdentityKeys user = keys_from_seed(7);
  std::mutex attempts_mutex;
  std::vector<std::uint32_t> backoff_attempts;
  ListenerOptions options = listener_options();
  boost::asio::io_context io;
  ShutdownSignal signal = ShutdownSignal::create(io.get_executor());
  std::optional<std::future<CycleResult>> result;
  std::thread runner;
  LineCollector capture;

  ListenerLoop() {
    options.receive_limit = 50ms;
    options.auth.challenge_wait = 150ms;
    options.auth.answer_wait = 150ms;
    options.backoff = [this](std::uint32_t attempts) {
      std::lock_guard lock(attempts_mutex);
      backoff_attempts.push_back(attempts);
      return 10ms;
    };
  }
  ~ListenerLoop() override {
    signal.sender.send(true);
    if (runner.joinable()) runner.join();
  }
  ListenerConfiguration configuration() const {
    ListenerConfiguration c;
    c.relay_url = relay.url();
    c.private_key = user.secret_key_hex();
    c.channel_ids = {"a"};
    c.kinds = {9};
    return c;
  }
  void start() {
    result = boost::asio::co_spawn(
        io, listen_until_shutdown(configuration(), std::move(signal.receiver), capture.sink(), options),
        boost::asio::use_future);
    runner = std::thread([this] { io.run(); });
  }
  std::string line() { return capture.next_line().value_or("<no line>"); }
  std::string ready_line() const {
    return R"({"type":"state","state":"ready","pubkey":")" + user.public_key_hex() + R"(","relay":")" + relay.url() +
           "\"}";
  }
  std::shared_ptr<test::FakeConnection> connect_ready() {
    auto exchange = accept_and_authenticate(relay);
    if (!exchange) return nullptr;
    EXPECT_EQ(client_texts(*exchange->connection, 2).size(), 2u);
    EXPECT_EQ(line(), ready_line());
    return exchange->connection;
  }
  CycleResult stop_and_wait() {
    signal.sender.send(true);
    if (result->wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "listener did not stop";
      io.stop();
      return {};
    }
    return result->get();
  }
};

TEST_F(ListenerLoop, ASilentRelayIsWaitedOutOnTheSameConnection) {
  start();
  auto relay_side = connect_ready();
  ASSERT_TRUE(relay_side);
  // Many receive limits pass: nothing is written, nothing sent, no reconnect.
  EXPECT_EQ(capture.next_line(400ms), std::nullopt);
  EXPECT_EQ(relay_side->next_client_frame(10ms), std::nullopt);
  const auto event = signed_event(keys_from_seed(9), 9, "late", {{"h", "a"}}, 1700000000);
  relay_side->send_text(event_frame("quarn-public:a", event));
  EXPECT_EQ(line(), R"({"type":"event","subscription":"quarn-public:a","event":)" + event_json(event) + "}");
  EXPECT_TRUE(stop_and_wait());
  auto close = relay_side->next_client_frame(2s);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, test::ClientFrame::Close);
  EXPECT_EQ(relay.connection_count(), 1);
}

TEST_F(ListenerLoop, AuthenticationWaitsThatRunOutReconnectAndAttemptsAreNeverReset) {
  start();
  // No challenge at all.
  auto silent = relay.accept(5s);
  ASSERT_TRUE(silent);
  EXPECT_EQ(line(),
            R"({"type":"state","state":"reconnecting","message":"relay: No AUTH challenge received from relay"})");
  // A challenge, but no answer to the AUTH event.
  auto unanswered = relay.accept(5s);
  ASSERT_TRUE(unanswered);
  unanswered->send_text(R"(["AUTH","c"])");
  EXPECT_EQ(line(), R"({"type":"state","state":"reconnecting","message":"relay: Timeout waiting for relay message"})");
  // A good connection in between does not reset the count.
  auto good = connect_ready();
  ASSERT_TRUE(good);
  good->send_text(R"(["CLOSED","quarn-dms","x"])");
  EXPECT_EQ(line(), R"({"type":"state","state":"reconnecting","message":"subscription quarn-dms closed: x"})");
  ASSERT_TRUE(connect_ready());
  EXPECT_TRUE(stop_and_wait());
  std::lock_guard lock(attempts_mutex);
  EXPECT_EQ(backoff_attempts, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST_F(ListenerLoop, AnUnreadableEventObjectEndsTheCycle) {
  start();
  auto relay_side = connect_ready();
  ASSERT_TRUE(relay_side);
  relay_side->send_text(R"(["EVENT","quarn-public:a",{"id":1}])");
  const std::string reconnecting = line();
  EXPECT_TRUE(reconnecting.starts_with(R"({"type":"state","state":"reconnecting","message":"relay: JSON error: )"))
      << reconnecting;
  ASSERT_TRUE(connect_ready());
  EXPECT_TRUE(stop_and_wait());
}

// A relay that keeps pinging but has stopped reading: the pong that cannot be written ends
// the cycle after the write limit, like any transport failure.
TEST_F(ListenerLoop, ARelayThatStopsReadingIsGivenUpAfterTheWriteLimit) {
  options.connect.write_limit = 300ms;
  start();
  auto relay_side = connect_ready();
  ASSERT_TRUE(relay_side);
  relay_side->stop_reading();
  relay_side->flood_pings(std::string(125, 'p'));
  EXPECT_EQ(capture.next_line(30s).value_or("<no line>"),
            R"({"type":"state","state":"reconnecting","message":"relay: WebSocket error: IO error: write timed out"})");
  ASSERT_TRUE(connect_ready());
  EXPECT_TRUE(stop_and_wait());
}

// Messages before the challenge are kept for later, but a flood of them ends the attempt
// long before the challenge wait would.
TEST_F(ListenerLoop, AFloodBeforeTheChallengeEndsTheAttemptAndReconnects) {
  options.auth.max_pending_bytes = 4096;
  options.auth.challenge_wait = 5s;
  start();
  auto flooding = relay.accept(5s);
  ASSERT_TRUE(flooding);
  const std::string notice = R"(["NOTICE",")" + std::string(1000, 'x') + "\"]";
  for (int i = 0; i < 8; ++i) flooding->send_text(notice);
  EXPECT_EQ(
      line(),
      R"({"type":"state","state":"reconnecting","message":"relay: WebSocket error: Space limit exceeded: Messages queued during authentication exceed 4096 bytes"})");
  ASSERT_TRUE(connect_ready());
  EXPECT_TRUE(stop_and_wait());
}

// A line that cannot be written fails its cycle like a relay failure; only when the
// "reconnecting" line cannot be written either does the listener end, with that failure.
TEST_F(ListenerLoop, ALineThatCannotBeWrittenReconnectsUntilTheReconnectingLineFailsToo) {
  capture.fail_lines(1);
  start();
  auto refused_ready = accept_and_authenticate(relay);
  ASSERT_TRUE(refused_ready);
  EXPECT_EQ(client_texts(*refused_ready->connection, 2).size(), 2u);
  EXPECT_EQ(line(), R"x({"type":"state","state":"reconnecting","message":"output: Broken pipe (os error 32)"})x");
  auto relay_side = connect_ready();
  ASSERT_TRUE(relay_side);
  capture.fail_lines(2);
  relay_side->send_text(R"(["NOTICE","lost"])");
  ASSERT_EQ(result->wait_for(5s), std::future_status::ready);
  const CycleResult ended = result->get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().display(), "output: Broken pipe (os error 32)");
  EXPECT_EQ(capture.next_line(100ms), std::nullopt);
  EXPECT_EQ(relay.connection_count(), 2);
}

TEST_F(ListenerLoop, AStopDuringALongBackoffEndsItAtOnce) {
  options.backoff = [](std::uint32_t) { return std::chrono::milliseconds(60'000); };
  start();
  auto relay_side = connect_ready();
  ASSERT_TRUE(relay_side);
  relay_side->close_tcp();
  EXPECT_EQ(line(), R"({"type":"state","state":"reconnecting","message":"relay: Connection closed unexpectedly"})");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_and_wait());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(relay.connection_count(), 1);
}

TEST_F(ListenerLoop, AStopBeforeTheFirstCycleConnectsNowhere) {
  signal.sender.send(true);
  start();
  ASSERT_EQ(result->wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(result->get());
  EXPECT_EQ(relay.connection_count(), 0);
}

TEST_F(ListenerLoop, AReleasedSenderStopsTheListenerLikeASend) {
  start();
  auto relay_side = connect_ready();
  ASSERT_TRUE(relay_side);
  signal.sender.release();
  ASSERT_EQ(result->wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(result->get());
  auto close = relay_side->next_client_frame(2s);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, test::ClientFrame::Close);
}

}  // namespace
}  // namespace quarn
