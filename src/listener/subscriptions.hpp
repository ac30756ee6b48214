#pragma once
// What the listener asks the relay for, and which relay events it believes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "nostr/event.hpp"
#include "src/records.hpp"

namespace quarn {

inline constexpr std::string_view kChannelSubscriptionPrefix = "quarn-public:";
inline constexpr std::string_view kDirectMessageSubscription = "quarn-dms";
inline constexpr std::uint16_t kGiftWrapKind = 1059;
// How far in the future a relay event's created_at may lie.
inline constexpr std::uint64_t kFutureSkewSeconds = 300;

inline constexpr std::string_view kInvalidEventNotice = "ignored invalid or out-of-scope relay event";

// {"#h":[channel],"kinds":[...],"since":n}; "since" only when given.
json::Value public_channel_filter(const ListenerConfiguration& configuration, std::string_view channel_id,
                                  std::optional<std::uint64_t> since);
// {"#p":[pubkey],"kinds":[1059],"since":n}; "since" only when given.
json::Value gift_wrap_filter(std::string_view user_pubkey_hex, std::optional<std::uint64_t> since);
// ["REQ", subscription id, filter]
json::Value req_message(std::string subscription_id, json::Value filter);

// Whether the event belongs to the subscription it arrived on: a configured channel with
// a configured kind and a matching "h" tag, or a gift wrap addressed to the user.
[[nodiscard]] bool accepts_relay_event(const ListenerConfiguration& configuration, std::string_view user_pubkey_hex,
                                       std::string_view subscription_id, const nostr::SignedEvent& event);

// Every check an EVENT message must pass, in order: id, public key, signature, a
// created_at no later than now + 300 s, then accepts_relay_event. `authors` keeps the
// parsed keys of authors already seen.
[[nodiscard]] bool relay_event_passes_checks(const ListenerConfiguration& configuration,
                                             std::string_view user_pubkey_hex, std::string_view subscription_id,
                                             const nostr::SignedEvent& event, std::uint64_t now,
                                             nostr::PublicKeyCache& authors);

}  // namespace quarn
