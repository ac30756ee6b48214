#pragma once
// The owner-attestation ("auth") tag: ["auth", owner pubkey, conditions, signature].
// Only its form is checked; the signature and the conditions are not evaluated.
#include <cstdint>
#include <expected>
#include <string_view>

#include "nostr/event.hpp"
#include "sdk/error.hpp"

namespace vrim_sdk {

// Reads the tag from its JSON text; the four texts come back exactly as received.
// Every failure is SdkError::MalformedInput.
[[nodiscard]] std::expected<nostr::EventTag, SdkError> parse_auth_tag(std::string_view json_text);

// "" or clauses joined by '&': kind=N (N <= 65535), created_at<N and created_at>N
// (N <= 4294967295).
[[nodiscard]] std::expected<void, SdkError> parse_conditions(std::string_view conditions);

// Unsigned decimal without sign or leading zero, at most `max`; `name` prefixes
// every message.
[[nodiscard]] std::expected<std::uint64_t, SdkError> parse_bounded_decimal(std::string_view name, std::string_view text,
                                                                           std::uint64_t max);

// True when every byte is 0-9 or a-f (so also for the empty text).
bool is_lower_hex(std::string_view text);

}  // namespace vrim_sdk
