#pragma once
// Signed channel events and gift wraps for the listener's tests and benchmarks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nostr/event.hpp"
#include "nostr/keys.hpp"

namespace quarn::test {

// Keys from a fixed seed byte, so failures are reproducible.
nostr::IdentityKeys keys_from_seed(std::uint8_t seed);

nostr::SignedEvent signed_event(const nostr::IdentityKeys& author, std::uint16_t kind, std::string content,
                                std::vector<nostr::EventTag> tags, std::uint64_t created_at);

// Compact JSON of a signed event (keys sorted).
std::string event_json(const nostr::SignedEvent& event);
// ["EVENT", subscription, event]
std::string event_frame(std::string_view subscription, const nostr::SignedEvent& event);

struct RumorSpec {
  std::string pubkey;  // the rumor's claimed author (hex)
  std::uint64_t created_at = 1700000000;
  std::uint16_t kind = 14;
  std::vector<nostr::EventTag> tags;
  std::string content = "hello";
  std::optional<std::string> id;  // written into the rumor when present
};

// JSON text of an unsigned rumor.
std::string rumor_json(const RumorSpec& rumor);

// A kind-13 seal signed by `sender` holding `rumor_text` encrypted to `recipient`.
nostr::SignedEvent make_seal(const nostr::IdentityKeys& sender, const std::array<std::uint8_t, 32>& recipient,
                             const std::string& rumor_text, std::uint16_t kind = 13);

// A kind-1059 wrap by a one-time key holding `seal_text` encrypted to `encrypt_to`, with a
// "p" tag naming `p_tag`.
nostr::SignedEvent make_wrap(const std::string& seal_text, const std::array<std::uint8_t, 32>& encrypt_to,
                             const std::string& p_tag, std::uint64_t created_at = 1700000100);

// The usual case: a rumor by `sender` to `recipient`, sealed and wrapped.
nostr::SignedEvent make_direct_message(const nostr::IdentityKeys& sender, const nostr::IdentityKeys& recipient,
                                       const RumorSpec& rumor, std::uint64_t created_at = 1700000100);

}  // namespace quarn::test
