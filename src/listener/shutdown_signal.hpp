#pragma once
// The listener's stop signal: a boolean that starts false, set once by the standard-input
// watcher (on a worker thread) and awaited by the listener loop on its own executor.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

namespace quarn {

namespace detail {
struct ShutdownSignalState;
}

enum class SignalWait {
  Changed,  // a send the receiver had not seen yet
  Closed,   // the sending side is gone and nothing unseen is left
};

// Sending side: owned by the watcher; releasing it (destruction or release()) wakes the
// receiver. Safe to use from any thread.
class ShutdownSender {
public:
  explicit ShutdownSender(std::shared_ptr<detail::ShutdownSignalState> state);
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&&) noexcept;
  ~ShutdownSender();

  // False (and nothing stored) when the receiving side is gone.
  bool send(bool value);
  void release();

private:
  std::shared_ptr<detail::ShutdownSignalState> state_;
};

// Receiving side: owned by the listener loop and used only on the executor the signal was
// created with.
class ShutdownReceiver {
public:
  explicit ShutdownReceiver(std::shared_ptr<detail::ShutdownSignalState> state);
  ShutdownReceiver(ShutdownReceiver&&) noexcept = default;
  ShutdownReceiver& operator=(ShutdownReceiver&&) noexcept;
  ~ShutdownReceiver();

  // What a wait found: the outcome and the change it refers to.
  struct Observation {
    SignalWait outcome;
    std::uint64_t version;
  };

  bool read() const;
  // Completes at once for a change made before the call and not yet seen, and records
  // it as seen.
  boost::asio::awaitable<SignalWait> wait_for_change();
  // The same wait without recording anything, for races: a losing branch may still run
  // to its end after the race is decided, and must not swallow a change. The winner
  // records what it found with mark_seen.
  boost::asio::awaitable<Observation> watch_for_change() const;
  void mark_seen(const Observation& observation);

private:
  std::shared_ptr<detail::ShutdownSignalState> state_;
  std::uint64_t seen_ = 0;
};

struct ShutdownSignal {
  ShutdownSender sender;
  ShutdownReceiver receiver;

  // `receiver_executor` is where waits run; wake-ups are posted there.
  static ShutdownSignal create(boost::asio::any_io_executor receiver_executor);
};

}  // namespace quarn
