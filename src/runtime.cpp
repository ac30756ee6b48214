/*
 * Builds the Runtime by starting each pool worker through an injectable ThreadStart, so a failing
 * start can be simulated and the partial pool torn down. block_on spawns the mode's coroutine on
 * main_ and runs main_ on the calling thread until the completion handler stops it; shutdown stops
 * the pool and joins every recorded thread.
 */
#include "src/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <cerrno>
#include <charconv>
#include <exception>
#include <optional>
#include <thread>

namespace quarn {

int start_posix_thread(pthread_t& thread, void* (*body)(void*), void* argument) {
  return pthread_create(&thread, nullptr, body, argument);
}

namespace {

// attach() turns any escaping exception into std::terminate itself.
void* run_worker(void* pool) {
  static_cast<boost::asio::thread_pool*>(pool)->attach();
  return nullptr;
}

}  // namespace

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build(std::size_t worker_threads,
                                                                    const ThreadStart& start) {
  std::unique_ptr<Runtime> runtime;
  try {
    // The constructor is private, so build allocates with new; an allocation failure is returned
    // as its message instead of being thrown.
    runtime.reset(new Runtime());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  int failure = 0;
  for (std::size_t k = 0; failure == 0 && k < worker_threads; ++k) {
    // The slot exists before the thread does, so a started thread is never lost.
    try {
      runtime->threads_.emplace_back();
    } catch (const std::exception&) {
      failure = ENOMEM;
      break;
    }
    failure = start(runtime->threads_.back(), run_worker, &runtime->workers_);
    // A failed start created no thread, so its slot is removed and shutdown never joins it.
    if (failure != 0) runtime->threads_.pop_back();
  }
  if (failure != 0) {
    // Stopped, the started workers return from attach() and can be joined.
    runtime->shutdown();
    return std::unexpected(os_error_text(failure));
  }
  return runtime;
}

Runtime::~Runtime() { shutdown(); }

ModeResult Runtime::block_on(boost::asio::awaitable<ModeResult> operation) {
  std::optional<ModeResult> outcome;
  boost::asio::co_spawn(main_, std::move(operation), [&](std::exception_ptr failure, ModeResult result) {
    // An exception escaping the coroutine becomes operation_failed carrying its what() text, or
    // "unknown failure" for a non-standard exception.
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        result = std::unexpected(ToolError::operation_failed(e.what()));
      } catch (...) {
        result = std::unexpected(ToolError::operation_failed("unknown failure"));
      }
    }
    outcome = std::move(result);
    main_.stop();
  });
  // Returns once the handler calls stop; if run returns without the handler having run, outcome
  // stays empty and the fallback error is returned.
  main_.run();
  return outcome ? std::move(*outcome)
                 : ModeResult(std::unexpected(ToolError::operation_failed("operation did not complete")));
}

void Runtime::shutdown() {
  workers_.stop();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  // Clearing the list means a second call, such as the destructor's after run_main's own shutdown,
  // joins nothing.
  threads_.clear();
}

std::size_t worker_thread_count(const char* environment_value) {
  if (environment_value != nullptr) {
    const std::string_view text(environment_value);
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Example: "8" gives 8; "0", "8x", "+8" and "-1" fail this check and fall back to the
    // processor count, itself replaced by 1 when unknown (reported as 0).
    if (ec == std::errc() && end == text.data() + text.size() && value > 0) return value;
  }
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}

}  // namespace quarn
