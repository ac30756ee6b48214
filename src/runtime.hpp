#pragma once
// The asynchronous runtime: the main thread runs the mode's operation on its own
// io_context; worker threads run spawned tasks and blocking reads.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <expected>
#include <memory>
#include <string>

#include "src/tool_error.hpp"

namespace quarn {

using ModeResult = std::expected<void, ToolError>;

class Runtime {
public:
  // Fails with the cause's text when threads cannot be started.
  static std::expected<std::unique_ptr<Runtime>, std::string> build(std::size_t worker_threads);

  boost::asio::io_context& main_context() { return main_; }
  boost::asio::thread_pool& workers() { return *workers_; }

  // Runs the operation to completion on the calling (main) thread.
  ModeResult block_on(boost::asio::awaitable<ModeResult> operation);
  // Stops the workers and waits for their current jobs.
  void shutdown();

private:
  explicit Runtime(std::size_t worker_threads);
  boost::asio::io_context main_;
  std::unique_ptr<boost::asio::thread_pool> workers_;
};

// Processor count, or QUARN_WORKER_THREADS when it holds a positive integer.
std::size_t worker_thread_count(const char* environment_value);

}  // namespace quarn
