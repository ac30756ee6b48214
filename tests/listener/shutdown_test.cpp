/*
 * Tests the shutdown signal the listener waits on, the back-off wait and fair race built on it,
 * and the stdin watcher that sends it. A ShutdownSignal pairs a sender, usable from another
 * thread, with a receiver whose wait_for_change reports a send once as Changed, and reports Closed
 * once the sender is released or gone. wait_backoff_or_shutdown and race_fairly race that wait
 * against a timer or another coroutine. The tests check that neither side is favoured and that a
 * change the losing side did not consume stays pending. The stdin watcher runs on a thread pool
 * and sends true at end of input or on bytes that are not UTF-8.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

#include "src/listener/race.hpp"
#include "src/listener/shutdown_signal.hpp"
#include "src/listener/stdin_watcher.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;

// Runs one coroutine on `io` to completion and returns its value.
template <typename T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> operation) {
  auto future = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
  // Each test calls run several times on one io, and io.run returns at once on a context that an
  // earlier run left stopped unless restart comes first.
  io.restart();
  io.run();
  return future.get();
}

// Owns both ends of a POSIX pipe; if pipe fails, both stay -1 and any write fails its assertion.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    close_writer();
  }
  void write(std::string_view bytes) {
    ASSERT_EQ(::write(write_end, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Closing the write end is what gives the reader its end of input, and resetting to -1 keeps the
  // destructor from closing it a second time.
  void close_writer() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

TEST(ShutdownSignal, ReadsFalseUntilSentAndReportsAChangeMadeBeforeTheWait) {
  boost::asio::io_context io;
  auto signal = ShutdownSignal::create(io.get_executor());
  EXPECT_FALSE(signal.receiver.read());
  EXPECT_TRUE(signal.sender.send(true));
  EXPECT_TRUE(signal.receiver.read());
  // The send came before the wait began, yet the wait still reports it, so a stop sent early is
  // not missed.
  EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Changed);
  // Seen now: the next wait reports the release, not the same change again.
  signal.sender.release();
  EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Closed);
  EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Closed);
  // After release the receiver still reads the last value sent.
  EXPECT_TRUE(signal.receiver.read());
}

TEST(ShutdownSignal, SendThenReleaseIsAChangeFirst) {
  boost::asio::io_context io;
  auto signal = ShutdownSignal::create(io.get_executor());
  signal.sender.send(true);
  signal.sender.release();
  EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Changed);
  EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Closed);
}

TEST(ShutdownSignal, SendFromAnotherThreadWakesAPendingWait) {
  // Every other round sleeps first, so the send lands sometimes before and sometimes after the
  // wait is pending.
  for (int round = 0; round < 50; ++round) {
    boost::asio::io_context io;
    auto signal = ShutdownSignal::create(io.get_executor());
    std::thread sender([s = std::move(signal.sender), round]() mutable {
      if (round % 2 == 0) std::this_thread::sleep_for(1ms);
      s.send(true);
    });
    EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Changed);
    EXPECT_TRUE(signal.receiver.read());
    sender.join();
  }
}

TEST(ShutdownSignal, ReleaseWithoutSendClosesAndSendAfterTheReceiverIsGoneFails) {
  boost::asio::io_context io;
  auto signal = ShutdownSignal::create(io.get_executor());
  std::thread releaser([s = std::move(signal.sender)]() mutable { s.release(); });
  EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Closed);
  // Released without any send, the value stays false.
  EXPECT_FALSE(signal.receiver.read());
  releaser.join();

  auto other = ShutdownSignal::create(io.get_executor());
  {
    // The receiver is destroyed at the end of this scope, so the later send has no one to deliver
    // to and returns false.
    ShutdownReceiver gone = std::move(other.receiver);
  }
  EXPECT_FALSE(other.sender.send(true));
}

TEST(BackoffWait, ElapsesWithoutAStopAndEndsEarlyOnOne) {
  boost::asio::io_context io;
  auto signal = ShutdownSignal::create(io.get_executor());
  EXPECT_EQ(run(io, wait_backoff_or_shutdown(1ms, signal.receiver)), BackoffWait::Elapsed);

  std::thread sender([s = std::move(signal.sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    s.send(true);
  });
  const auto start = std::chrono::steady_clock::now();
  // The send arrives after about 20 ms and ends a 60 s wait; the 10 s bound only has to show the
  // timer did not run out.
  EXPECT_EQ(run(io, wait_backoff_or_shutdown(60s, signal.receiver)), BackoffWait::Changed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  sender.join();
  // The sender lived in the thread's lambda and is gone after the join, so this wait ends Closed
  // instead of lasting 60 s.
  EXPECT_EQ(run(io, wait_backoff_or_shutdown(60s, signal.receiver)), BackoffWait::Closed);
}

TEST(BackoffWait, WhenBothAreReadyEachSideWinsAboutHalfTheTime) {
  boost::asio::io_context io;
  int elapsed = 0;
  int changed = 0;
  constexpr int kRounds = 400;
  for (int i = 0; i < kRounds; ++i) {
    auto signal = ShutdownSignal::create(io.get_executor());
    signal.sender.send(true);
    // A 0 ms timer and an already pending change are both ready at once, so the winner shows how
    // the race picks between them.
    const auto result = run(io, wait_backoff_or_shutdown(0ms, signal.receiver));
    (result == BackoffWait::Elapsed ? elapsed : changed)++;
  }
  // Binomial(400, 0.5): below 140 on one side happens with odds under 1e-9.
  EXPECT_GT(elapsed, 140);
  EXPECT_GT(changed, 140);
}

// Completes without suspending, so it is already ready when the race starts.
boost::asio::awaitable<int> ready_at_once() { co_return 7; }

TEST(ShutdownRace, AChangeStaysUnseenWhenTheOtherBranchWins) {
  boost::asio::io_context io;
  int other_won = 0;
  for (int i = 0; i < 100; ++i) {
    auto signal = ShutdownSignal::create(io.get_executor());
    signal.sender.send(true);
    // Index 0 holds the result of ready_at_once; index 1 holds the watch's result with its
    // outcome.
    const auto result = run(io, race_fairly(ready_at_once(), signal.receiver.watch_for_change()));
    if (result.index() == 0) {
      ++other_won;
      // The stop is delayed, never lost.
      EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Changed);
    } else {
      EXPECT_EQ(std::get<1>(result).outcome, SignalWait::Changed);
    }
  }
  // Across 100 rounds the other branch must win at least once, or the race would be favouring the
  // signal.
  EXPECT_GT(other_won, 0);
}

TEST(ShutdownRace, ALosingWatchWithNothingPendingEndsWithTheRace) {
  boost::asio::io_context io;
  auto signal = ShutdownSignal::create(io.get_executor());
  for (int i = 0; i < 20; ++i) {
    // Nothing was sent, so the watch cannot finish and ready_at_once wins each of the 20 races.
    const auto result = run(io, race_fairly(ready_at_once(), signal.receiver.watch_for_change()));
    EXPECT_EQ(result.index(), 0u);
  }
  signal.sender.send(true);
  // The 20 losing watches leave the receiver usable for a later send.
  EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Changed);
}

TEST(StdinWatcher, StopsOnlyAtTheEndOfInputAndKeepsWhatTheFirstReadBuffered) {
  Pipe pipe;
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  auto signal = ShutdownSignal::create(io.get_executor());

  // The configuration read buffers the following line too; the watcher must carry on
  // from there and wait for the real end of input.
  pipe.write("{\"config\":1}\nnot json at all\n");
  InputReader reader(pipe.read_end);
  // This read also buffers the "not json at all" line, which the watcher must consume without
  // treating it as the end.
  ASSERT_EQ(read_first_input_line(reader), "{\"config\":1}");
  spawn_stdin_eof_watcher(pool, std::move(reader), std::move(signal.sender));

  // The sleeps give the watcher time to read the buffered and the newly written lines; none of
  // them ends the input, so the value stays false.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(signal.receiver.read());
  pipe.write("more\nlines\n");
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(signal.receiver.read());

  pipe.close_writer();
  EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Changed);
  EXPECT_TRUE(signal.receiver.read());
  // The second wait ends Closed, so the watcher has let go of the sender after its send.
  EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Closed);
  // Waits for the watcher task to finish before the pipe is destroyed.
  pool.join();
}

TEST(StdinWatcher, BytesThatAreNotUtf8EndTheInputLikeItsEnd) {
  Pipe pipe;
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  auto signal = ShutdownSignal::create(io.get_executor());
  spawn_stdin_eof_watcher(pool, InputReader(pipe.read_end), std::move(signal.sender));
  pipe.write("fine\n\xff\xfe\n");  // the writer stays open
  // The invalid bytes alone end the wait, although the write end was never closed.
  EXPECT_EQ(run(io, signal.receiver.wait_for_change()), SignalWait::Changed);
  EXPECT_TRUE(signal.receiver.read());
  pool.join();
}

}  // namespace
}  // namespace quarn
