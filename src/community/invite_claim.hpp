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

// Everything after reading standard input: checks the configuration, accepts the policy
// when asked, sends the signed claim; returns the relay's reply instead of writing it.
std::expected<json::Value, ToolError> claim_invite_with(const InviteClaimConfiguration& configuration,
                                                        const HttpClientSettings& settings);

// The mode: reads standard input, claims, writes the relay's reply as the result line.
std::expected<void, ToolError> claim_invite();

}  // namespace quarn
