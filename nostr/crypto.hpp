#pragma once
// Thin wrappers over OpenSSL libcrypto: hashing, HMAC, HKDF, base64.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace nostr {

using Digest32 = std::array<std::uint8_t, 32>;

Digest32 sha256(std::span<const std::uint8_t> data);
Digest32 sha256(std::string_view data);

// SHA-256 of data that arrives in pieces, so each piece is hashed while still in the cache.
class Sha256 {
public:
  Sha256();  // throws std::bad_alloc when OpenSSL cannot allocate its context
  void update(std::string_view data);
  [[nodiscard]] Digest32 finish();

private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

Digest32 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// RFC 5869 with SHA-256.
Digest32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
// The same into `out`, for a key that must not pass through a temporary (zero on failure).
void hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<std::uint8_t, 32> out);
// Fills `out` (at most 255*32 bytes); false on failure.
[[nodiscard]] bool hkdf_expand(std::span<const std::uint8_t, 32> prk, std::span<const std::uint8_t> info,
                               std::span<std::uint8_t> out);

// Constant-time equality of two equally long byte ranges (false when lengths differ).
[[nodiscard]] bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// ChaCha20 as in RFC 8439 (32-bit counter starting at `counter`, 12-byte nonce).
[[nodiscard]] bool chacha20_xor(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                                std::uint32_t counter, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> data);
std::string base64_encode(std::string_view data);
// URL-safe alphabet ("-", "_"), no padding.
std::string base64url_encode_nopad(std::span<const std::uint8_t> data);
std::string base64url_encode_nopad(std::string_view data);
// Standard alphabet, padded, strict: length a multiple of 4, no whitespace, at most two
// "=" only at the end, and zero bits after the last encoded byte.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace nostr
