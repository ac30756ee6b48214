/*
 * Builds the relay filters and REQ messages for the listener and decides which incoming relay
 * events to believe. Each channel subscription's id is the prefix plus the channel id, which
 * accepts_relay_event reads back to match the event to its channel. relay_event_passes_checks runs
 * the integrity checks (id, then key and signature, then a future-time limit) before that
 * subscription match.
 */
#include "src/listener/subscriptions.hpp"

#include <algorithm>
#include <limits>

namespace quarn {

namespace {

void add_since(json::Object& filter, std::optional<std::uint64_t> since) {
  if (since) filter.emplace("since", json::Value(*since));
}

// A tag matches only when it has at least two entries. Name and value are compared exactly, and
// any further entries are ignored.
bool has_tag(const nostr::SignedEvent& event, std::string_view name, std::string_view value) {
  return std::any_of(event.tags.begin(), event.tags.end(),
                     [&](const nostr::Tags::Tag tag) { return tag.size() >= 2 && tag[0] == name && tag[1] == value; });
}

}  // namespace

json::Value public_channel_filter(const ListenerConfiguration& configuration, std::string_view channel_id,
                                  std::optional<std::uint64_t> since) {
  json::Array kinds;
  kinds.reserve(configuration.kinds.size());
  // Kinds keep their configured order. An empty configuration yields an empty "kinds" array.
  for (const std::uint64_t kind : configuration.kinds) kinds.emplace_back(kind);
  json::Object filter;
  filter.emplace("#h", json::Array{json::Value(std::string(channel_id))});
  filter.emplace("kinds", std::move(kinds));
  add_since(filter, since);
  return filter;
}

json::Value gift_wrap_filter(std::string_view user_pubkey_hex, std::optional<std::uint64_t> since) {
  json::Object filter;
  filter.emplace("#p", json::Array{json::Value(std::string(user_pubkey_hex))});
  filter.emplace("kinds", json::Array{json::Value(kGiftWrapKind)});
  add_since(filter, since);
  return filter;
}

json::Value req_message(std::string subscription_id, json::Value filter) {
  return json::Array{json::Value("REQ"), json::Value(std::move(subscription_id)), std::move(filter)};
}

bool accepts_relay_event(const ListenerConfiguration& configuration, std::string_view user_pubkey_hex,
                         std::string_view subscription_id, const nostr::SignedEvent& event) {
  // The length check rejects the bare prefix with no channel after it. Such an id is not the
  // direct-message id either, so it ends in false.
  if (subscription_id.size() > kChannelSubscriptionPrefix.size() &&
      subscription_id.starts_with(kChannelSubscriptionPrefix)) {
    // For example, "quarn-public:abc" gives "abc", which must be a configured channel and must
    // also appear in an "h" tag of the event.
    const std::string_view channel = subscription_id.substr(kChannelSubscriptionPrefix.size());
    const auto& channels = configuration.channel_ids;
    if (std::find(channels.begin(), channels.end(), channel) == channels.end()) return false;
    // Kinds above 65535 can never equal an event's 16-bit kind.
    const auto& kinds = configuration.kinds;
    if (std::find(kinds.begin(), kinds.end(), std::uint64_t{event.kind}) == kinds.end()) return false;
    return has_tag(event, "h", channel);
  }
  if (subscription_id == kDirectMessageSubscription) {
    return event.kind == kGiftWrapKind && has_tag(event, "p", user_pubkey_hex);
  }
  // Any other subscription id is rejected.
  return false;
}

bool relay_event_passes_checks(const ListenerConfiguration& configuration, std::string_view user_pubkey_hex,
                               std::string_view subscription_id, const nostr::SignedEvent& event, std::uint64_t now,
                               nostr::PublicKeyCache& authors) {
  if (!nostr::event_id_matches(event)) return false;
  // Parsing the x-only key is the first step of the signature check, so the key and the
  // signature are checked by one call (parsing the key costs a square root; do it once).
  if (!nostr::verify_event_signature(event, authors)) return false;
  // Saturating add: near the top of the range, latest is clamped to the maximum instead of
  // wrapping to a small value. Example: now 1000 gives latest 1300, so an event created at 1301 is
  // refused.
  const std::uint64_t latest = now > std::numeric_limits<std::uint64_t>::max() - kFutureSkewSeconds
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : now + kFutureSkewSeconds;
  if (event.created_at > latest) return false;
  return accepts_relay_event(configuration, user_pubkey_hex, subscription_id, event);
}

}  // namespace quarn
