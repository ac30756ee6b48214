#include "src/listener/shutdown_signal.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <shared_mutex>

namespace quarn {

namespace detail {

struct ShutdownSignalState : std::enable_shared_from_this<ShutdownSignalState> {
  explicit ShutdownSignalState(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}

  mutable std::shared_mutex lock;
  bool value = false;
  std::atomic<std::uint64_t> version{0};
  std::atomic<bool> sender_closed{false};
  std::atomic<bool> receiver_alive{true};
  boost::asio::any_io_executor executor;
  // The pending wait's timer; read and written only on `executor`, so the wake-up posted
  // there can never slip in between a wait's check and its suspension.
  boost::asio::steady_timer* waiter = nullptr;

  void wake() {
    boost::asio::post(executor, [self = shared_from_this()] {
      if (self->waiter != nullptr) self->waiter->cancel();
    });
  }
};

}  // namespace detail

ShutdownSender::ShutdownSender(std::shared_ptr<detail::ShutdownSignalState> state) : state_(std::move(state)) {}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ShutdownSender::~ShutdownSender() { release(); }

bool ShutdownSender::send(bool value) {
  if (!state_ || !state_->receiver_alive.load(std::memory_order_acquire)) return false;
  {
    std::unique_lock guard(state_->lock);
    state_->value = value;
  }
  state_->version.fetch_add(1, std::memory_order_acq_rel);
  state_->wake();
  return true;
}

void ShutdownSender::release() {
  if (!state_) return;
  state_->sender_closed.store(true, std::memory_order_release);
  state_->wake();
  state_.reset();
}

ShutdownReceiver::ShutdownReceiver(std::shared_ptr<detail::ShutdownSignalState> state) : state_(std::move(state)) {}

ShutdownReceiver& ShutdownReceiver::operator=(ShutdownReceiver&& other) noexcept {
  if (this != &other) {
    if (state_) state_->receiver_alive.store(false, std::memory_order_release);
    state_ = std::move(other.state_);
    seen_ = other.seen_;
  }
  return *this;
}

ShutdownReceiver::~ShutdownReceiver() {
  if (state_) state_->receiver_alive.store(false, std::memory_order_release);
}

bool ShutdownReceiver::read() const {
  std::shared_lock guard(state_->lock);
  return state_->value;
}

boost::asio::awaitable<SignalWait> ShutdownReceiver::wait_for_change() {
  const Observation observation = co_await watch_for_change();
  mark_seen(observation);
  co_return observation.outcome;
}

void ShutdownReceiver::mark_seen(const Observation& observation) {
  if (observation.outcome == SignalWait::Changed) seen_ = observation.version;
}

boost::asio::awaitable<ShutdownReceiver::Observation> ShutdownReceiver::watch_for_change() const {
  auto state = state_;
  const std::uint64_t seen = seen_;
  for (;;) {
    // The counter is read before the closed flag, and the sender advances it before it
    // closes, so a send followed by a release is always reported as a change first.
    const std::uint64_t version = state->version.load(std::memory_order_acquire);
    if (version != seen) co_return Observation{SignalWait::Changed, version};
    if (state->sender_closed.load(std::memory_order_acquire)) {
      if (state->version.load(std::memory_order_acquire) == seen) co_return Observation{SignalWait::Closed, seen};
      continue;
    }
    // A caller that gave up on us gets an answer it discards.
    const auto cancelled = (co_await boost::asio::this_coro::cancellation_state).cancelled();
    if (cancelled != boost::asio::cancellation_type::none) co_return Observation{SignalWait::Closed, seen};

    boost::asio::steady_timer timer(state->executor, boost::asio::steady_timer::time_point::max());
    state->waiter = &timer;
    struct ClearWaiter {
      detail::ShutdownSignalState& s;
      ~ClearWaiter() { s.waiter = nullptr; }
    } clear{*state};
    // Ends when a send or a release wakes us, or when our caller gives up; look again.
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

ShutdownSignal ShutdownSignal::create(boost::asio::any_io_executor receiver_executor) {
  auto state = std::make_shared<detail::ShutdownSignalState>(std::move(receiver_executor));
  return ShutdownSignal{ShutdownSender(state), ShutdownReceiver(state)};
}

}  // namespace quarn
