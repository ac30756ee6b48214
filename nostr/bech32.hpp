#pragma once
// BIP-173 bech32 (not bech32m), as NIP-19 uses it for nsec/npub.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nostr {

struct Bech32Data {
  std::string hrp;                 // lowercase
  std::vector<std::uint8_t> data;  // 5-bit groups, checksum removed
};

// Checks characters, case (all lower or all upper), separator, checksum and length
// (at most 90 characters, as BIP-173 sets).
[[nodiscard]] std::optional<Bech32Data> bech32_decode(std::string_view text);
// Lowercase text; hrp must be lowercase ASCII 33..126 and data 5-bit groups.
[[nodiscard]] std::optional<std::string> bech32_encode(std::string_view hrp, std::span<const std::uint8_t> data5);

// 8-bit bytes to 5-bit groups (padded) and back (strict: no leftover bits set, no full
// padding group).
std::vector<std::uint8_t> bytes_to_5bit(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> bytes_from_5bit(std::span<const std::uint8_t> data5);

// NIP-19: "nsec"/"npub" with a 32-byte payload.
std::string encode_nsec(std::span<const std::uint8_t, 32> secret);
std::string encode_npub(std::span<const std::uint8_t, 32> xonly_public_key);
// The 32-byte payload of a bech32 text whose hrp is `hrp`.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> decode_bech32_32(std::string_view text, std::string_view hrp);

}  // namespace nostr
