#pragma once
// The asynchronous runtime: the main thread runs the mode's operation on its own
// io_context; worker threads run spawned tasks and blocking reads.
#include <pthread.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/tool_error.hpp"

namespace quarn {

using ModeResult = std::expected<void, ToolError>;

// Starts one thread running `body(argument)`: 0, or the error number of the failure.
using ThreadStart = std::function<int(pthread_t& thread, void* (*body)(void*), void* argument)>;

// pthread_create with default attributes.
int start_posix_thread(pthread_t& thread, void* (*body)(void*), void* argument);

class Runtime {
public:
  // Fails with the operating-system text of the first thread that cannot be started
  // ("Resource temporarily unavailable (os error 11)"); the threads already running are
  // stopped and joined first.
  [[nodiscard]] static std::expected<std::unique_ptr<Runtime>, std::string> build(
      std::size_t worker_threads, const ThreadStart& start = start_posix_thread);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::thread_pool& workers() { return workers_; }

  // Runs the operation to completion on the calling (main) thread.
  [[nodiscard]] ModeResult block_on(boost::asio::awaitable<ModeResult> operation);
  // Stops the workers and waits for their current jobs.
  void shutdown();

private:
  Runtime() = default;
  boost::asio::io_context main_;
  // Created without threads of its own: its workers are started one by one so that a
  // failed start can stop the ones before it (the pool's own constructor would wait for
  // them forever).
  boost::asio::thread_pool workers_{0};
  std::vector<pthread_t> threads_;
};

// Processor count, or QUARN_WORKER_THREADS when it holds a positive integer.
std::size_t worker_thread_count(const char* environment_value);

}  // namespace quarn
