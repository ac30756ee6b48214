#pragma once
// BIP-340 Schnorr signatures over messages of any length.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "nostr/keys.hpp"

namespace nostr {

using Signature64 = std::array<std::uint8_t, 64>;

// Signs with explicit auxiliary randomness (deterministic: tests reproduce vectors).
[[nodiscard]] std::optional<Signature64> sign_schnorr(const IdentityKeys& keys, std::span<const std::uint8_t> message,
                                                      std::span<const std::uint8_t, 32> aux_rand);
// Signs with 32 fresh bytes from the OS random source; nullopt when it fails.
[[nodiscard]] std::optional<Signature64> sign_schnorr(const IdentityKeys& keys, std::span<const std::uint8_t> message);

// False for an invalid x-only key or a signature that does not verify.
[[nodiscard]] bool verify_schnorr(std::span<const std::uint8_t, 32> xonly_public_key,
                                  std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> signature);
// The same with a key parsed before.
[[nodiscard]] bool verify_schnorr(const secp256k1_xonly_pubkey& public_key, std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t, 64> signature);

}  // namespace nostr
