/*
 * Redeems an invitation code at the relay. The configuration is checked and trimmed before any
 * client exists, so a bad relay URL, code or key sends nothing. When a policy version is given, an
 * unsigned POST first records the policy acceptance, and the receipt it returns is carried inside
 * the signed claim. Both requests go through the one client built from `settings`, and the claim's
 * reply is parsed as JSON for the mode to write.
 */
#include "src/community/invite_claim.hpp"

#include <optional>
#include <string>

#include "json/writer.hpp"
#include "nostr/keys.hpp"
#include "src/community/authorization.hpp"
#include "src/community/community_mode.hpp"
#include "src/community/community_reply.hpp"
#include "src/config_checks.hpp"
#include "src/configuration.hpp"
#include "src/modes.hpp"
#include "src/output.hpp"
#include "src/records.hpp"
#include "src/text.hpp"

namespace quarn {

namespace {

// Returns only the `receipt` member of the relay's policy receipt; a failure in sending or reading
// it comes back unchanged as the caller's error.
[[nodiscard]] std::expected<std::string, ToolError> accept_policy(HttpClient& client, const std::string& base,
                                                                  const std::string& code, const std::string& version,
                                                                  bool age_confirmed) {
  HttpRequest request;
  request.method = "POST";
  request.url = base + "/api/invites/accept-policy";
  request.headers.emplace_back("content-type", "application/json");
  // Unsigned on purpose: the acceptance only yields a receipt the signed claim carries.
  request.body =
      json::to_string(json::Object{{"age_confirmed", age_confirmed}, {"code", code}, {"policy_version", version}});
  auto receipt = read_community_reply<PolicyReceipt>(client, request, "policy acceptance", &read_policy_receipt);
  if (!receipt) return std::unexpected(receipt.error());
  return std::move(receipt->receipt);
}

}  // namespace

std::expected<json::Value, ToolError> claim_invite_with(const InviteClaimConfiguration& configuration,
                                                        const HttpClientSettings& settings) {
  auto base = invite_relay_base_url(configuration.relay_url);
  if (!base) return std::unexpected(base.error());

  const std::string private_key(trim(configuration.private_key));
  const std::string code(trim(configuration.code));
  const std::optional<std::string> policy_version = trimmed_or_absent(configuration.policy_version);

  // The length is checked after trimming, so a code of only spaces is empty. A code of 4096 bytes
  // passes and one of 4097 is refused.
  if (code.empty() || code.size() > kMaxInviteCodeBytes) {
    return std::unexpected(ToolError::invalid_configuration("invite code is empty or too long"));
  }
  const auto keys = parse_identity_keys(private_key);
  if (!keys) return std::unexpected(keys.error());

  auto client = build_http_client(settings);
  if (!client) return std::unexpected(client.error());

  // With no policy version, the receipt stays null, so the claim's body still carries
  // "policy_receipt" with a null value.
  json::Value receipt = nullptr;
  if (policy_version) {
    // The acceptance must come before the claim, because the claim's body embeds the receipt it
    // yields.
    auto accepted = accept_policy(*client, *base, code, *policy_version, configuration.age_confirmed);
    if (!accepted) return std::unexpected(accepted.error());
    receipt = std::move(*accepted);
  }

  // One text, both hashed into the authorisation and sent.
  auto request = nip98_json_post(*keys, *base + "/api/invites/claim",
                                 json::to_string(json::Object{{"code", code}, {"policy_receipt", std::move(receipt)}}));
  if (!request) return std::unexpected(request.error());
  return read_community_reply<json::Value>(*client, *request, "invite claim", &json::parse);
}

// The runtime is not used; `claim_invite_with` and `write_json_line` are handed to the shared
// community mode runner.
boost::asio::awaitable<ModeResult> claim_invite_mode(Runtime&) {
  co_return run_community_mode<InviteClaimConfiguration>(claim_invite_with, CommunityMode::ClaimInvite,
                                                         write_json_line);
}

}  // namespace quarn
