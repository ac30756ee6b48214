// Modes whose operations are not in this build yet: they read and check their
// configuration record like the finished modes, then stop with a clear failure.
#include "src/config_checks.hpp"
#include "src/configuration.hpp"
#include "src/input.hpp"
#include "src/modes.hpp"

namespace quarn {

namespace {

ToolError not_available() { return ToolError::operation_failed("this mode is not available in this build"); }

}  // namespace

boost::asio::awaitable<ModeResult> run_listener(Runtime&) {
  InputReader reader;
  auto line = read_first_input_line(reader);
  if (!line) co_return std::unexpected(line.error());
  auto configuration = parse_configuration<ListenerConfiguration>(*line);
  if (!configuration) co_return std::unexpected(configuration.error());
  if (auto normalized = normalize_listener_configuration(*configuration); !normalized) {
    co_return std::unexpected(normalized.error());
  }
  if (auto key = public_key_hex(configuration->private_key); !key) co_return std::unexpected(key.error());
  if (auto tag = parse_optional_auth_tag(configuration->auth_tag); !tag) co_return std::unexpected(tag.error());
  co_return std::unexpected(not_available());
}

}  // namespace quarn
