/*
 * Fetches the community's joining policy with one unsigned GET under the invite relay's base. A
 * 404 means the relay has no policy. Any other reply's body is read and decoded as a join-policy
 * envelope, whose policy may itself be absent. Every failure is reported under the "join policy"
 * context.
 */
#include "src/community/join_policy.hpp"

#include <string>

#include "src/community/community_mode.hpp"
#include "src/community/community_reply.hpp"
#include "src/configuration.hpp"
#include "src/modes.hpp"
#include "src/output.hpp"

namespace quarn {

namespace {

// The same context names the operation in the send, body and decode errors, so all of them read
// alike.
constexpr std::string_view kContext = "join policy";

}  // namespace

std::expected<std::optional<JoinPolicy>, ToolError> fetch_invite_policy_with(
    const InvitePolicyConfiguration& configuration, const HttpClientSettings& settings) {
  auto base = invite_relay_base_url(configuration.relay_url);
  if (!base) return std::unexpected(base.error());
  auto client = build_http_client(settings);
  if (!client) return std::unexpected(client.error());

  HttpRequest request;
  request.method = "GET";
  request.url = *base + "/api/join-policy";
  auto response = send_community_request(*client, request, kContext);
  if (!response) return std::unexpected(response.error());
  // A relay without a policy answers 404; whatever its body says is not looked at.
  if (response->status() == 404) return std::nullopt;

  auto body = community_reply_body(*response, kContext);
  if (!body) return std::unexpected(body.error());
  auto envelope = read_join_policy_envelope(*body);
  // A body that does not decode as an envelope is reported as invalid JSON under the context, not
  // as the decoder's own error.
  if (!envelope) return std::unexpected(community_invalid_json(kContext, envelope.error()));
  return std::move(envelope->policy);
}

boost::asio::awaitable<ModeResult> fetch_invite_policy_mode(Runtime&) {
  co_return run_community_mode<InvitePolicyConfiguration>(fetch_invite_policy_with, CommunityMode::InvitePolicy,
                                                          write_policy_line);
}

}  // namespace quarn
