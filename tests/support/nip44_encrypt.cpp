/*
 * Builds NIP-44 version 2 payloads for tests. The overload that takes a nonce does all the work.
 * The random-nonce overload fills 32 bytes and passes them on, and nip44_encrypt_to first derives
 * the conversation key from the sender's secret and the recipient's x-only key. A failure at any
 * step (key derivation, randomness, the cipher) comes back as nullopt rather than an exception.
 */
#include "tests/support/nip44_encrypt.hpp"

#include <vector>

#include "nostr/crypto.hpp"
#include "nostr/nip44.hpp"
#include "nostr/platform.hpp"

namespace quarn::test {

std::optional<std::string> nip44_encrypt(const std::array<std::uint8_t, 32>& conversation_key,
                                         std::string_view plaintext, std::span<const std::uint8_t, 32> nonce) {
  // 65535 is the largest length the two-byte prefix written below can hold, and an empty plaintext
  // is refused as well.
  if (plaintext.empty() || plaintext.size() > 65535) return std::nullopt;
  const auto keys = nostr::nip44_message_keys(conversation_key, nonce);
  if (!keys) return std::nullopt;
  const std::size_t padded_len = nostr::nip44_calc_padded_len(plaintext.size());
  // The vector starts zero-filled, so the padding after the plaintext is zero bytes; its layout is
  // the 2-byte length, then the plaintext, then padding up to padded_len.
  std::vector<std::uint8_t> padded(2 + padded_len, 0);
  // The length is big-endian: a 300-byte plaintext (0x012C) gives the bytes 0x01, 0x2C.
  padded[0] = static_cast<std::uint8_t>(plaintext.size() >> 8);
  padded[1] = static_cast<std::uint8_t>(plaintext.size() & 0xff);
  std::copy(plaintext.begin(), plaintext.end(), padded.begin() + 2);
  std::vector<std::uint8_t> ciphertext(padded.size());
  if (!nostr::chacha20_xor(keys->value().chacha_key, keys->value().chacha_nonce, 0, padded, ciphertext))
    return std::nullopt;
  // The MAC covers the nonce followed by the ciphertext, in that order.
  std::vector<std::uint8_t> aad(nonce.begin(), nonce.end());
  aad.insert(aad.end(), ciphertext.begin(), ciphertext.end());
  const auto mac = nostr::hmac_sha256(keys->value().hmac_key, aad);
  std::vector<std::uint8_t> payload;
  payload.reserve(1 + 32 + ciphertext.size() + 32);
  // The payload is laid out as version byte 2, the 32-byte nonce, the ciphertext and the 32-byte
  // MAC, and is then base64-encoded.
  payload.push_back(2);
  payload.insert(payload.end(), nonce.begin(), nonce.end());
  payload.insert(payload.end(), ciphertext.begin(), ciphertext.end());
  payload.insert(payload.end(), mac.begin(), mac.end());
  return nostr::base64_encode(payload);
}

std::optional<std::string> nip44_encrypt(const std::array<std::uint8_t, 32>& conversation_key,
                                         std::string_view plaintext) {
  std::array<std::uint8_t, 32> nonce{};
  if (!nostr::random_bytes(nonce)) return std::nullopt;
  return nip44_encrypt(conversation_key, plaintext, nonce);
}

std::optional<std::string> nip44_encrypt_to(const nostr::SecretKey& sender, std::span<const std::uint8_t, 32> recipient,
                                            std::string_view plaintext) {
  const auto key = nostr::nip44_conversation_key(sender, recipient);
  if (!key) return std::nullopt;
  return nip44_encrypt(key->value(), plaintext);
}

}  // namespace quarn::test
