// The listener mode's entry: configuration from the first input line, then the stop
// watcher and the listener loop.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "src/config_checks.hpp"
#include "src/configuration.hpp"
#include "src/input.hpp"
#include "src/listener/listener.hpp"
#include "src/listener/stdin_watcher.hpp"
#include "src/modes.hpp"
#include "src/output.hpp"

namespace quarn {

boost::asio::awaitable<ModeResult> run_listener(Runtime& runtime) {
  auto reader = std::make_unique<InputReader>(0);
  // The blocking read runs on a worker; this coroutine resumes on the main thread.
  auto line = co_await boost::asio::co_spawn(
      runtime.workers(),
      [&reader]() -> boost::asio::awaitable<std::expected<std::string, ToolError>> {
        co_return read_first_input_line(*reader);
      },
      boost::asio::use_awaitable);
  if (!line) co_return std::unexpected(std::move(line.error()));

  auto configuration = parse_configuration<ListenerConfiguration>(*line);
  if (!configuration) co_return std::unexpected(std::move(configuration.error()));
  if (auto normalized = normalize_listener_configuration(*configuration); !normalized) {
    co_return std::unexpected(std::move(normalized.error()));
  }

  // From here on the reader, with whatever it buffered after the first line, is the
  // watcher's alone.
  auto signal = ShutdownSignal::create(co_await boost::asio::this_coro::executor);
  spawn_stdin_eof_watcher(runtime.workers(), std::move(*reader), std::move(signal.sender));
  co_return co_await listen_until_shutdown(std::move(*configuration), std::move(signal.receiver), write_output_line,
                                           listener_options());
}

}  // namespace quarn
