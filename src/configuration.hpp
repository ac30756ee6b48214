/*
 * Maps each configuration record type to its reader through an if-constexpr chain, so only the
 * branch for Record is compiled and the lambda's return type is that reader's result.
 */
#pragma once
// Reading a mode's configuration record; a reader failure becomes InvalidConfiguration
// with the reader's message and position.
#include <expected>
#include <string_view>
#include <type_traits>

#include "src/records.hpp"
#include "src/tool_error.hpp"

namespace quarn {

// A Record with no branch leaves the lambda returning void, and declaring `record` from it does
// not compile, so a new record type needs its own branch.
template <typename Record>
[[nodiscard]] std::expected<Record, ToolError> parse_configuration(std::string_view text) {
  const auto read = [&] {
    if constexpr (std::is_same_v<Record, ListenerConfiguration>) return read_listener_configuration(text);
    else if constexpr (std::is_same_v<Record, FileSendConfiguration>) return read_file_send_configuration(text);
    else if constexpr (std::is_same_v<Record, EditConfiguration>) return read_edit_configuration(text);
    else if constexpr (std::is_same_v<Record, InviteClaimConfiguration>) return read_invite_claim_configuration(text);
    else if constexpr (std::is_same_v<Record, InvitePolicyConfiguration>) return read_invite_policy_configuration(text);
    else if constexpr (std::is_same_v<Record, IdentityConfiguration>) return read_identity_configuration(text);
  };
  auto record = read();
  if (!record) return std::unexpected(ToolError::invalid_configuration(record.error().to_string()));
  return std::move(*record);
}

}  // namespace quarn
