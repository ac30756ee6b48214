/*
 * Wraps OpenSSL libcrypto for SHA-256 (one-shot and streaming), HMAC-SHA256, HKDF-SHA256 extract
 * and expand, constant-time comparison, ChaCha20 keystream XOR, and standard and URL-safe base64.
 * The HMAC and HKDF algorithm objects are fetched once into function-local statics and shared by
 * every call. Per-call contexts are owned by unique_ptr with small deleter structs, so every early
 * return frees them. Work with large inputs is split into chunks, because the OpenSSL calls used
 * take int lengths.
 */
#include "nostr/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <new>

namespace nostr {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};

// Fetched once: fetching per call costs a provider lookup.
const EVP_MAC* hmac_algorithm() {
  // A failed fetch is cached as nullptr too, so after one failure every later HMAC call fails the
  // same way.
  static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return mac.get();
}
const EVP_KDF* hkdf_algorithm() {
  static const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  return kdf.get();
}

// HKDF in one of its modes; false on failure.
bool run_hkdf(int mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
              std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  const EVP_KDF* kdf = hkdf_algorithm();
  if (kdf == nullptr) return false;
  // const_cast because EVP_KDF_CTX_new takes a non-const EVP_KDF.
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(const_cast<EVP_KDF*>(kdf)));
  if (!ctx) return false;
  // A mutable array, because OSSL_PARAM_construct_utf8_string takes a non-const char pointer.
  char digest[] = "SHA256";
  static const unsigned char empty = 0;
  // An empty span may have a null data pointer; the address of a static byte gives OpenSSL a valid
  // pointer with length 0.
  auto ptr = [](std::span<const std::uint8_t> s) { return const_cast<unsigned char*>(s.empty() ? &empty : s.data()); };
  // At most six entries: mode, digest, key, salt, info and the terminator. Extract mode omits info
  // and expand mode omits salt, so five are used in either mode.
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(key), key.size());
  if (mode != EVP_KDF_HKDF_MODE_EXPAND_ONLY)
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt), salt.size());
  if (mode != EVP_KDF_HKDF_MODE_EXTRACT_ONLY)
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), info.size());
  params[n] = OSSL_PARAM_construct_end();
  // For extract-only mode, the output length must match the SHA-256 size, which the 32-byte span
  // of hkdf_extract guarantees.
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Digest32 sha256(std::span<const std::uint8_t> data) {
  Digest32 out{};
  unsigned int len = 0;
  // EVP_Digest with the implicit default-provider SHA-256; cannot fail for valid input.
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

Digest32 sha256(std::string_view data) { return sha256(as_bytes(data)); }

void Sha256::ContextFree::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

// The context is initialised once here; after finish() it is finalised and is never reinitialised,
// so each object yields one digest.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

void Sha256::update(std::string_view data) {
  // Cannot fail once initialised with the built-in SHA-256.
  EVP_DigestUpdate(context_.get(), data.data(), data.size());
}

Digest32 Sha256::finish() {
  Digest32 out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(context_.get(), out.data(), &len);
  return out;
}

Digest32 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Digest32 out{};
  const EVP_MAC* mac = hmac_algorithm();
  // Every failure path returns 32 zero bytes; the digest itself does not tell callers that it
  // failed.
  if (mac == nullptr) return out;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(const_cast<EVP_MAC*>(mac)));
  if (!ctx) return out;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  static const unsigned char empty = 0;
  std::size_t len = 0;
  // Same empty-key pointer substitution as in run_hkdf; `len` is ignored because `out` already has
  // the SHA-256 size.
  if (EVP_MAC_init(ctx.get(), key.empty() ? &empty : key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1) {
    out.fill(0);
  }
  return out;
}

Digest32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  Digest32 out{};
  hkdf_extract(salt, ikm, out);
  return out;
}

void hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<std::uint8_t, 32> out) {
  // In extract mode, OpenSSL's KEY is the input keying material, so ikm goes in the key slot and
  // salt in the salt slot.
  if (!run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, out)) std::fill(out.begin(), out.end(), 0);
}

bool hkdf_expand(std::span<const std::uint8_t, 32> prk, std::span<const std::uint8_t> info,
                 std::span<std::uint8_t> out) {
  // 255 * 32 = 8160 bytes is the largest HKDF-SHA256 output. An empty output is rejected rather
  // than passed to OpenSSL.
  if (out.empty() || out.size() > 255 * 32) return false;
  return run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, out);
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Only the contents are compared in constant time; a length mismatch returns at once.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool chacha20_xor(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce, std::uint32_t counter,
                  std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (out.size() < in.size()) return false;
  // OpenSSL's ChaCha20 takes a 16-byte IV: the 32-bit block counter (little endian),
  // then the 96-bit nonce.
  unsigned char iv[16];
  // Counter 1 becomes iv bytes 01 00 00 00, followed by the twelve nonce bytes.
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<unsigned char>(counter >> (8 * i));
  for (int i = 0; i < 12; ++i) iv[4 + i] = nonce[i];
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  // The same call serves decryption, since the keystream XOR is its own inverse. Only the first
  // in.size() bytes of `out` are written.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key.data(), iv) != 1) return false;
  std::size_t done = 0;
  while (done < in.size()) {
    // EVP_EncryptUpdate takes an int length.
    const std::size_t chunk = std::min<std::size_t>(in.size() - done, 1u << 30);
    int outl = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data() + done, &outl, in.data() + done, static_cast<int>(chunk)) != 1)
      return false;
    done += static_cast<std::size_t>(outl);
    // A short write is treated as failure, so `done` never falls behind what was actually written.
    if (static_cast<std::size_t>(outl) != chunk) return false;
  }
  return true;
}

std::string base64_encode(std::span<const std::uint8_t> data) {
  // Four characters per started 3-byte group: 5 bytes give 4 * 7 / 3 = 8 characters.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  if (data.empty()) return out;
  // EVP_EncodeBlock writes no line breaks and pads with "=". Chunked to keep int lengths.
  std::size_t in_pos = 0, out_pos = 0;
  // The chunk size is a multiple of 3, so every chunk except the last encodes whole groups and "="
  // padding appears only at the very end.
  constexpr std::size_t chunk = 3u << 20;
  while (in_pos < data.size()) {
    const std::size_t n = std::min(chunk, data.size() - in_pos);
    const int w = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + out_pos), data.data() + in_pos,
                                  static_cast<int>(n));
    in_pos += n;
    out_pos += static_cast<std::size_t>(w);
  }
  out.resize(out_pos);
  return out;
}

std::string base64_encode(std::string_view data) { return base64_encode(as_bytes(data)); }

std::string base64url_encode_nopad(std::span<const std::uint8_t> data) {
  std::string s = base64_encode(data);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return s;
}

std::string base64url_encode_nopad(std::string_view data) { return base64url_encode_nopad(as_bytes(data)); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>{};
  std::size_t pad = 0;
  // The length is a non-zero multiple of 4 here, so text[size - 2] exists. A third "=" is not
  // counted as padding and fails the alphabet check below.
  if (text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  // Only the alphabet before the padding: EVP_DecodeBlock would skip whitespace.
  auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  for (std::size_t i = 0; i < text.size() - pad; ++i)
    if (!in_alphabet(text[i])) return std::nullopt;
  // Canonical form: the bits after the last byte must be zero.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
  };
  const char last = text[text.size() - pad - 1];
  // With one "=", the last character carries 2 unused low bits; with two, 4. For example, "QQ=="
  // ('Q' = 16) decodes to "A", while "QR==" ('R' = 17) is rejected.
  if (pad == 1 && (value(last) & 0x03) != 0) return std::nullopt;
  if (pad == 2 && (value(last) & 0x0f) != 0) return std::nullopt;

  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t in_pos = 0, out_pos = 0;
  // The chunk size is a multiple of 4, so only the last chunk can contain "=" characters.
  constexpr std::size_t chunk = 4u << 20;
  while (in_pos < text.size()) {
    const std::size_t n = std::min(chunk, text.size() - in_pos);
    const int w = EVP_DecodeBlock(out.data() + out_pos, reinterpret_cast<const unsigned char*>(text.data() + in_pos),
                                  static_cast<int>(n));
    if (w < 0) return std::nullopt;
    in_pos += n;
    out_pos += static_cast<std::size_t>(w);
  }
  // EVP_DecodeBlock counts padding as zero bytes.
  out.resize(out_pos - pad);
  return out;
}

}  // namespace nostr
