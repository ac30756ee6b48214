#pragma once
// --invite-policy: fetches the community's joining policy, unsigned.
#include <expected>
#include <optional>

#include "src/community/http_client.hpp"
#include "src/records.hpp"
#include "src/tool_error.hpp"

namespace quarn {

struct FetchedJoinPolicy {
  // The relay answered 404: there is no policy, and its body was never read.
  bool not_found = false;
  std::optional<JoinPolicy> policy;
};

// Everything after reading the configuration: one GET of "/api/join-policy" under the base.
[[nodiscard]] std::expected<FetchedJoinPolicy, ToolError> fetch_invite_policy_with(
    const InvitePolicyConfiguration& configuration, const HttpClientSettings& settings);

}  // namespace quarn
