#pragma once
// Opening NIP-59 gift wraps (kind 1059) addressed to the user.
#include <optional>

#include "json/value.hpp"
#include "nostr/event.hpp"
#include "nostr/keys.hpp"

namespace quarn {

inline constexpr std::string_view kMalformedGiftWrapNotice = "ignored malformed direct-message gift wrap";

// The rumor inside the wrap as the object to forward: its keys content, created_at, id,
// kind, pubkey, tags (no sig); "id" falls back to the wrap's id, "pubkey" is the seal's
// signer. nullopt for any failure; which step failed is deliberately not reported.
[[nodiscard]] std::optional<json::Value> unwrap_direct_message(const nostr::IdentityKeys& keys,
                                                               const nostr::SignedEvent& gift_wrap);

}  // namespace quarn
