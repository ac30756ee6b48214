#include "src/listener/race.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <random>

#include "nostr/platform.hpp"

namespace quarn {

namespace {

struct Elapsed {};

std::mt19937_64 seeded_generator() {
  std::uint64_t seed = 0;
  std::uint8_t bytes[8];
  if (nostr::random_bytes(bytes)) {
    for (std::uint8_t b : bytes) seed = (seed << 8) | b;
  } else {
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return std::mt19937_64(seed);
}

// A sleep whose end, once passed, is seen without going through the timer queue, so a
// race can find it ready at the same time as the other branch.
boost::asio::awaitable<Elapsed> sleep_until(std::chrono::steady_clock::time_point deadline) {
  if (std::chrono::steady_clock::now() >= deadline) co_return Elapsed{};
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return Elapsed{};
}

}  // namespace

bool coin_flip() {
  thread_local std::mt19937_64 generator = seeded_generator();
  return (generator() >> 63) != 0;
}

boost::asio::awaitable<BackoffWait> wait_backoff_or_shutdown(std::chrono::milliseconds delay,
                                                             ShutdownReceiver& shutdown) {
  auto result =
      co_await race_fairly(sleep_until(std::chrono::steady_clock::now() + delay), shutdown.watch_for_change());
  if (result.index() == 0) co_return BackoffWait::Elapsed;
  const auto& observation = std::get<1>(result);
  shutdown.mark_seen(observation);
  co_return observation.outcome == SignalWait::Changed ? BackoffWait::Changed : BackoffWait::Closed;
}

}  // namespace quarn
