#pragma once
// secp256k1 keys: secret-key parsing, key pairs, x-only public keys (BIP-340).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>

#include "nostr/secret.hpp"

namespace nostr {

// The process-wide secp256k1 context: created once (thread-safe), randomised at
// creation, never changed afterwards, so it is shared by all threads without locks.
const secp256k1_context* secp_context();

// True for 32 bytes that are a valid secp256k1 secret key (non-zero, below the order).
[[nodiscard]] bool is_valid_secret_key(std::span<const std::uint8_t, 32> bytes);

// Exactly 64 hex digits (either case) forming a valid secret key, else a bech32 "nsec"
// text with a 32-byte payload. No trimming: callers trim.
[[nodiscard]] std::optional<SecretKey> parse_secret_key(std::string_view text);

// True when the 32 bytes are the x coordinate of a point on the curve.
[[nodiscard]] bool is_valid_xonly_public_key(std::span<const std::uint8_t, 32> xonly);

// A secret key with its public key. Move-only like the secret it holds; copy() is the
// deliberate copy.
class IdentityKeys {
public:
  // Keeps its own copy of the secret.
  [[nodiscard]] static std::optional<IdentityKeys> from_secret(const SecretKey& secret);
  // Draws from the OS random source until a valid key comes up; nullopt only when the
  // random source fails.
  [[nodiscard]] static std::optional<IdentityKeys> generate();

  IdentityKeys(IdentityKeys&&) noexcept = default;
  IdentityKeys& operator=(IdentityKeys&&) noexcept = default;
  [[nodiscard]] IdentityKeys copy() const;

  const SecretKey& secret_key() const { return secret_; }
  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  std::string public_key_hex() const;
  std::string secret_key_hex() const;
  // For signing with libsecp256k1.
  const secp256k1_keypair& keypair() const { return keypair_.value(); }

private:
  IdentityKeys() = default;
  SecretKey secret_;
  std::array<std::uint8_t, 32> public_key_{};
  // Holds the secret too.
  Secret<secp256k1_keypair> keypair_;
};

}  // namespace nostr
