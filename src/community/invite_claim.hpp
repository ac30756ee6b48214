#pragma once
// --claim-invite: redeems an invitation code for the user's key, after recording the
// acceptance of the joining policy when a policy version is given.
#include <cstddef>
#include <expected>

#include "json/value.hpp"
#include "src/community/http_client.hpp"
#include "src/tool_error.hpp"

namespace quarn {

struct InviteClaimConfiguration;

inline constexpr std::size_t kMaxInviteCodeBytes = 4096;

// Everything after reading the configuration: checks it, accepts the policy when asked,
// sends the signed claim; returns the relay's reply for the mode to write.
[[nodiscard]] std::expected<json::Value, ToolError> claim_invite_with(const InviteClaimConfiguration& configuration,
                                                                      const HttpClientSettings& settings);

}  // namespace quarn
