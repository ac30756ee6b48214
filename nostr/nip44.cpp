/*
 * Decrypts NIP-44 version 2 payloads. The x coordinate of an ECDH point between the secret and the
 * peer's x-only key goes through HKDF-extract to give a conversation key, and each message's nonce
 * expands that key into ChaCha20 and HMAC keys. A payload is checked for size, base64, version and
 * MAC before decryption; it is then unpadded and checked as UTF-8.
 */
#include "nostr/nip44.hpp"

#include <secp256k1_ecdh.h>

#include <bit>
#include <vector>

#include "json/utf8.hpp"
#include "nostr/crypto.hpp"
#include "nostr/hex.hpp"

namespace nostr {
namespace {

constexpr std::string_view kSalt = "nip44-v2";
// 132 is 4 * ceil(99 / 3), the base64 length of kMinData bytes; 87472 is 4 * ceil(65603 / 3), the
// base64 length of kMaxData bytes.
constexpr std::size_t kMinPayload = 132;    // base64 of the smallest message
constexpr std::size_t kMaxPayload = 87472;  // base64 of the largest message
// 99 = 1 + 32 + 2 + 32 + 32, where 32 is the smallest size nip44_calc_padded_len returns.
constexpr std::size_t kMinData = 99;        // version + nonce + 2 + 32 + mac
constexpr std::size_t kMaxData = 65603;     // version + nonce + 2 + 65536 + mac

// NIP-44 wants the bare x coordinate of the shared point, not libsecp256k1's hash of it.
int copy_x(unsigned char* output, const unsigned char* x32, const unsigned char*, void*) {
  // Passed to secp256k1_ecdh as its hash function; returning 1 reports success, and the y
  // coordinate and data pointer are ignored.
  std::copy(x32, x32 + 32, output);
  return 1;
}

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

}  // namespace

std::optional<SecretBytes<32>> nip44_conversation_key(const SecretKey& secret,
                                                      std::span<const std::uint8_t, 32> xonly_pubkey) {
  // Lift x to the point with even y.
  std::array<std::uint8_t, 33> compressed{};
  // 0x02 is the compressed prefix for even y, so an x that is not on the curve fails the parse and
  // gives nullopt.
  compressed[0] = 0x02;
  std::copy(xonly_pubkey.begin(), xonly_pubkey.end(), compressed.begin() + 1);
  secp256k1_pubkey point;
  if (secp256k1_ec_pubkey_parse(secp_context(), &point, compressed.data(), compressed.size()) != 1) return std::nullopt;
  SecretBytes<32> shared_x;
  if (secp256k1_ecdh(secp_context(), shared_x.value().data(), &point, secret.value().data(), copy_x, nullptr) != 1)
    return std::nullopt;
  const auto salt = std::span(reinterpret_cast<const std::uint8_t*>(kSalt.data()), kSalt.size());
  SecretBytes<32> key;
  hkdf_extract(salt, shared_x.value(), key.value());
  return key;
}

std::optional<Secret<Nip44MessageKeys>> nip44_message_keys(std::span<const std::uint8_t, 32> conversation_key,
                                                           std::span<const std::uint8_t, 32> nonce) {
  SecretBytes<76> okm;
  if (!hkdf_expand(conversation_key, nonce, okm.value())) return std::nullopt;
  const auto& bytes = okm.value();
  Secret<Nip44MessageKeys> keys;
  // Offsets in the 76 bytes: ChaCha key 0..31, ChaCha nonce 32..43, HMAC key 44..75.
  std::copy(bytes.begin(), bytes.begin() + 32, keys.value().chacha_key.begin());
  std::copy(bytes.begin() + 32, bytes.begin() + 44, keys.value().chacha_nonce.begin());
  std::copy(bytes.begin() + 44, bytes.end(), keys.value().hmac_key.begin());
  return keys;
}

std::size_t nip44_calc_padded_len(std::size_t unpadded_len) {
  if (unpadded_len <= 32) return 32;
  // For 33 bytes, bit_width(32) = 6 gives next power 64, chunk 32 and result 64; for 300,
  // bit_width(299) = 9 gives 512, chunk 64 and result 64 * (299 / 64 + 1) = 320.
  const std::size_t next_power = std::size_t{1} << (std::bit_width(unpadded_len - 1));
  const std::size_t chunk = next_power <= 256 ? 32 : next_power / 8;
  return chunk * ((unpadded_len - 1) / chunk + 1);
}

std::expected<std::string, std::string> nip44_decrypt(std::span<const std::uint8_t, 32> conversation_key,
                                                      std::string_view payload) {
  // "#" marks a future non-base64 encoding.
  if (payload.empty() || payload[0] == '#') return fail("unknown version");
  // The size of the base64 text is checked first, so oversized input is refused before any
  // decoding.
  if (payload.size() < kMinPayload || payload.size() > kMaxPayload) return fail("invalid payload size");
  auto data = base64_decode(payload);
  if (!data) return fail("invalid base64");
  if (data->size() < kMinData || data->size() > kMaxData) return fail("invalid data size");
  if ((*data)[0] != 2) return fail("unknown version");

  const std::span<const std::uint8_t> all(*data);
  const auto nonce = all.subspan<1, 32>();
  // The ciphertext is whatever lies between the 33 leading bytes and the 32-byte MAC; at kMinData
  // that leaves 34 bytes.
  const auto ciphertext = all.subspan(33, all.size() - 33 - 32);
  const auto mac = all.last<32>();

  const auto keys = nip44_message_keys(conversation_key, nonce);
  if (!keys) return fail("key derivation failed");
  // The MAC covers nonce and ciphertext; checked before anything is decrypted.
  std::vector<std::uint8_t> aad(nonce.begin(), nonce.end());
  aad.insert(aad.end(), ciphertext.begin(), ciphertext.end());
  const auto expected_mac = hmac_sha256(keys->value().hmac_key, aad);
  if (!constant_time_equal(expected_mac, mac)) return fail("invalid MAC");

  std::vector<std::uint8_t> padded(ciphertext.size());
  if (!chacha20_xor(keys->value().chacha_key, keys->value().chacha_nonce, 0, ciphertext, padded))
    return fail("decryption failed");

  // The first two decrypted bytes hold the plaintext length, big-endian. The length must be
  // non-zero and must fit, which guards the subspan below. The block must also be exactly 2 plus
  // the padded length, so any extra or missing padding is refused.
  const std::size_t len = (std::size_t{padded[0]} << 8) | padded[1];
  if (len == 0 || padded.size() < 2 + len || padded.size() != 2 + nip44_calc_padded_len(len))
    return fail("invalid padding");
  const auto plain = std::span<const std::uint8_t>(padded).subspan(2, len);
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  if (!json::is_valid_utf8(text)) return fail("invalid utf-8");
  return std::string(text);
}

std::expected<std::string, std::string> nip44_decrypt_from(const SecretKey& secret, std::string_view peer_pubkey_hex,
                                                           std::string_view payload) {
  const auto peer = hex_decode_fixed<32>(peer_pubkey_hex);
  if (!peer) return fail("invalid public key");
  const auto key = nip44_conversation_key(secret, *peer);
  // Hex that decodes but is not an x coordinate on the curve ends here, with the same message as
  // bad hex.
  if (!key) return fail("invalid public key");
  return nip44_decrypt(key->value(), payload);
}

}  // namespace nostr
