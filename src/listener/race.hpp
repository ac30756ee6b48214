#pragma once
// Racing two operations with no built-in preference: which one is started (and so looked
// at) first is a fresh coin toss every time, so when both are ready each wins half of the
// time. The loser is cancelled and awaited before the race completes.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <utility>
#include <variant>

#include "src/listener/shutdown_signal.hpp"

namespace quarn {

// A uniformly random bit from a generator seeded once per thread from the OS.
bool coin_flip();

template <typename A, typename B>
boost::asio::awaitable<std::variant<A, B>> race_fairly(boost::asio::awaitable<A> a, boost::asio::awaitable<B> b) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Result = std::variant<A, B>;
  if (coin_flip()) {
    auto r = co_await (std::move(a) || std::move(b));
    if (r.index() == 0) co_return Result(std::in_place_index<0>, std::get<0>(std::move(r)));
    co_return Result(std::in_place_index<1>, std::get<1>(std::move(r)));
  }
  auto r = co_await (std::move(b) || std::move(a));
  if (r.index() == 0) co_return Result(std::in_place_index<1>, std::get<0>(std::move(r)));
  co_return Result(std::in_place_index<0>, std::get<1>(std::move(r)));
}

enum class BackoffWait { Elapsed, Changed, Closed };

// The back-off sleep (on the runtime's timer) against the stop signal.
boost::asio::awaitable<BackoffWait> wait_backoff_or_shutdown(std::chrono::milliseconds delay,
                                                             ShutdownReceiver& shutdown);

}  // namespace quarn
