#pragma once
// Test-only NIP-44 v2 encryption, so tests can build payloads and gift wraps that the
// tool (which only decrypts) then opens.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nostr/keys.hpp"

namespace quarn::test {

// Base64 payload; nullopt when the plaintext is empty or longer than 65535 bytes.
std::optional<std::string> nip44_encrypt(const std::array<std::uint8_t, 32>& conversation_key,
                                         std::string_view plaintext, std::span<const std::uint8_t, 32> nonce);
// Same with a fresh random nonce.
std::optional<std::string> nip44_encrypt(const std::array<std::uint8_t, 32>& conversation_key,
                                         std::string_view plaintext);
// Encrypts from `sender` to the x-only key `recipient` with a random nonce.
std::optional<std::string> nip44_encrypt_to(const nostr::SecretKey& sender, std::span<const std::uint8_t, 32> recipient,
                                            std::string_view plaintext);

}  // namespace quarn::test
