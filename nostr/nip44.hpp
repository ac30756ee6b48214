#pragma once
// NIP-44 version 2: decryption only (the tool never encrypts).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nostr/keys.hpp"
#include "nostr/secret.hpp"

namespace nostr {

struct Nip44MessageKeys {
  std::array<std::uint8_t, 32> chacha_key;
  std::array<std::uint8_t, 12> chacha_nonce;
  std::array<std::uint8_t, 32> hmac_key;
};

// HKDF-extract(salt "nip44-v2", shared x) where shared x is the ECDH x coordinate of
// secret * lift_x(pubkey). nullopt for an invalid key.
[[nodiscard]] std::optional<SecretBytes<32>> nip44_conversation_key(const SecretKey& secret,
                                                                    std::span<const std::uint8_t, 32> xonly_pubkey);

// HKDF-expand(conversation key, nonce, 76) split 32/12/32.
[[nodiscard]] std::optional<Secret<Nip44MessageKeys>> nip44_message_keys(
    std::span<const std::uint8_t, 32> conversation_key, std::span<const std::uint8_t, 32> nonce);

// Padded length of a plaintext of `unpadded_len` bytes (1..65535).
std::size_t nip44_calc_padded_len(std::size_t unpadded_len);

// Refuses every malformed payload; the HMAC is checked (constant time) before decrypting.
[[nodiscard]] std::expected<std::string, std::string> nip44_decrypt(std::span<const std::uint8_t, 32> conversation_key,
                                                                    std::string_view payload);

// Decrypts a payload from the peer whose x-only key is given as 64 hex digits.
[[nodiscard]] std::expected<std::string, std::string> nip44_decrypt_from(const SecretKey& secret,
                                                                         std::string_view peer_pubkey_hex,
                                                                         std::string_view payload);

}  // namespace nostr
