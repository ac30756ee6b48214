/*
 * Trims and validates a listener's configuration record and turns key and attestation texts into
 * typed values, reporting each failure as a ToolError. normalize_listener_configuration edits the
 * record in place before checking it, so the checks see trimmed text and a sorted kind list with
 * no duplicates. That sorted order is what lets the gift-wrap check use a binary search.
 * public_key_hex trims its input before parsing, while parse_identity_keys takes the text as it
 * is.
 */
#include "src/config_checks.hpp"

#include <algorithm>
#include <unordered_set>

#include "sdk/nip_oa.hpp"

namespace quarn {

namespace {
constexpr std::uint64_t kGiftWrapKind = 1059;
}

std::expected<void, ToolError> normalize_listener_configuration(ListenerConfiguration& configuration) {
  configuration.relay_url = std::string(trim(configuration.relay_url));
  configuration.private_key = std::string(trim(configuration.private_key));
  configuration.auth_tag = trimmed_or_absent(configuration.auth_tag);
  configuration.channel_ids = normalize_id_list(configuration.channel_ids);
  // Sorting and then erasing the tail that std::unique leaves keeps each kind once: {7, 1, 7}
  // becomes {1, 7}. The binary_search below depends on this order.
  std::sort(configuration.kinds.begin(), configuration.kinds.end());
  configuration.kinds.erase(std::unique(configuration.kinds.begin(), configuration.kinds.end()),
                            configuration.kinds.end());

  const std::string_view url = configuration.relay_url;
  if (!url.starts_with("ws://") && !url.starts_with("wss://")) {
    return std::unexpected(ToolError::invalid_configuration("relay_url must use ws:// or wss://"));
  }
  // Only emptiness is checked here; whether the key text parses is not checked in this function.
  if (configuration.private_key.empty()) return std::unexpected(ToolError::invalid_private_key());
  if (configuration.kinds.empty()) {
    return std::unexpected(ToolError::invalid_configuration("at least one public event kind is required"));
  }
  if (std::binary_search(configuration.kinds.begin(), configuration.kinds.end(), kGiftWrapKind)) {
    return std::unexpected(
        ToolError::invalid_configuration("gift wraps use the separate identity-scoped subscription"));
  }
  return {};
}

// Keeps the first trimmed copy of each id, in input order, and drops blank ones: {" a", "a", ""}
// gives {"a"}.
std::vector<std::string> normalize_id_list(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  kept.reserve(ids.size());
  for (const std::string& id : ids) {
    const std::string_view trimmed = trim(id);
    // The views point into `ids`, which outlives this loop.
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::expected<std::optional<nostr::EventTag>, ToolError> parse_optional_auth_tag(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<nostr::EventTag>();
  auto tag = vrim_sdk::parse_auth_tag(*text);
  // The parser's own text stays inside: it may quote the attestation.
  if (!tag) return std::unexpected(ToolError::invalid_auth_tag("owner attestation could not be parsed"));
  return std::optional<nostr::EventTag>(std::move(*tag));
}

std::expected<nostr::IdentityKeys, ToolError> parse_identity_keys(std::string_view private_key) {
  const auto secret = nostr::parse_secret_key(private_key);
  if (!secret) return std::unexpected(ToolError::invalid_private_key());
  // A secret that parses can still fail to become a key pair; both failures give the same error.
  auto keys = nostr::IdentityKeys::from_secret(*secret);
  if (!keys) return std::unexpected(ToolError::invalid_private_key());
  return std::move(*keys);
}

std::expected<std::string, ToolError> public_key_hex(std::string_view private_key) {
  const auto keys = parse_identity_keys(trim(private_key));
  if (!keys) return std::unexpected(keys.error());
  return keys->public_key_hex();
}

}  // namespace quarn
