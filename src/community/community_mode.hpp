#pragma once
// The one shape of the four community modes: read standard input, read the mode's
// configuration record from it, run the operation, write its result as the run's line.
#include <expected>
#include <utility>

#include "src/community/http_client.hpp"
#include "src/configuration.hpp"
#include "src/input.hpp"
#include "src/tool_error.hpp"

namespace quarn {

// `operation(configuration, settings)` returns the result or a ToolError;
// `write_line(result)` writes it.
template <typename Configuration, typename Operation, typename LineWriter>
[[nodiscard]] std::expected<void, ToolError> run_community_mode(Operation operation, const HttpClientSettings& settings,
                                                                LineWriter write_line) {
  auto input = read_all_input();
  if (!input) return std::unexpected(input.error());
  auto configuration = parse_configuration<Configuration>(*input);
  if (!configuration) return std::unexpected(configuration.error());
  auto result = operation(std::move(*configuration), settings);
  if (!result) return std::unexpected(result.error());
  return write_line(*result);
}

}  // namespace quarn
