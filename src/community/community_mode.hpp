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

enum class CommunityMode { ClaimInvite, InvitePolicy, Edit, SendWithFiles };

// The settings of the one client each mode's run builds. The file message's uploads may
// be large, so its requests get the long limit.
[[nodiscard]] constexpr const HttpClientSettings& community_http_settings(CommunityMode mode) {
  switch (mode) {
    case CommunityMode::SendWithFiles: return kFileMessageHttpSettings;
    case CommunityMode::ClaimInvite:
    case CommunityMode::InvitePolicy:
    case CommunityMode::Edit: break;
  }
  return kStandardHttpSettings;
}

// `operation(configuration, settings)` returns the result or a ToolError;
// `write_line(result)` writes it.
template <typename Configuration, typename Operation, typename LineWriter>
[[nodiscard]] std::expected<void, ToolError> run_community_mode(Operation operation, CommunityMode mode,
                                                                LineWriter write_line) {
  auto input = read_all_input();
  if (!input) return std::unexpected(input.error());
  auto configuration = parse_configuration<Configuration>(*input);
  if (!configuration) return std::unexpected(configuration.error());
  auto result = operation(std::move(*configuration), community_http_settings(mode));
  if (!result) return std::unexpected(result.error());
  return write_line(*result);
}

}  // namespace quarn
