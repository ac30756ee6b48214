#pragma once
// --invite-policy: fetches the community's joining policy, unsigned.
#include <expected>
#include <optional>

#include "src/community/http_client.hpp"
#include "src/records.hpp"
#include "src/tool_error.hpp"

namespace quarn {

// Everything after reading the configuration: one GET of "/api/join-policy" under the
// base. No policy: the relay answered 404 (its body unread) or sent an envelope without one.
[[nodiscard]] std::expected<std::optional<JoinPolicy>, ToolError> fetch_invite_policy_with(
    const InvitePolicyConfiguration& configuration, const HttpClientSettings& settings);

}  // namespace quarn
