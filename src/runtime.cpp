#include "src/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <charconv>
#include <exception>
#include <optional>
#include <thread>

namespace quarn {

Runtime::Runtime(std::size_t worker_threads)
    : workers_(std::make_unique<boost::asio::thread_pool>(worker_threads)) {}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build(std::size_t worker_threads) {
  try {
    return std::unique_ptr<Runtime>(new Runtime(worker_threads));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

ModeResult Runtime::block_on(boost::asio::awaitable<ModeResult> operation) {
  std::optional<ModeResult> outcome;
  boost::asio::co_spawn(main_, std::move(operation), [&](std::exception_ptr failure, ModeResult result) {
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
  main_.run();
  return outcome ? std::move(*outcome) : ModeResult(std::unexpected(ToolError::operation_failed("operation did not complete")));
}

void Runtime::shutdown() {
  workers_->stop();
  workers_->join();
}

std::size_t worker_thread_count(const char* environment_value) {
  if (environment_value != nullptr) {
    const std::string_view text(environment_value);
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value > 0) return value;
  }
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}

}  // namespace quarn
