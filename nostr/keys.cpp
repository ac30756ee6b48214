/*
 * Builds one lazily created secp256k1 context that every key operation in this file goes through.
 * Secret keys come from hex or "nsec" text or from the random source and are checked against the
 * curve order. They are then turned into a key pair whose serialised x-only public key is stored
 * beside a copy of the secret.
 */
#include "nostr/keys.hpp"

#include "nostr/bech32.hpp"
#include "nostr/hex.hpp"
#include "nostr/platform.hpp"

namespace nostr {
namespace {

secp256k1_context* make_context() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  // Blinding against side channels; without a seed the context still works correctly.
  SecretBytes<32> seed;
  if (random_bytes(seed.value())) {
    // Failure here only leaves the context without blinding; it stays correct.
    [[maybe_unused]] const int randomized = secp256k1_context_randomize(ctx, seed.value().data());
  }
  return ctx;
}

}  // namespace

const secp256k1_context* secp_context() {
  // A function-local static is initialised once even under concurrent first calls, so make_context
  // runs a single time and every caller gets the same pointer.
  static secp256k1_context* const ctx = make_context();
  return ctx;
}

bool is_valid_secret_key(std::span<const std::uint8_t, 32> bytes) {
  return secp256k1_ec_seckey_verify(secp_context(), bytes.data()) == 1;
}

std::optional<SecretKey> parse_secret_key(std::string_view text) {
  auto bytes = hex_decode_fixed<32>(text);
  // Hex is tried first; only text that is not exactly 64 hex digits falls through to bech32.
  if (!bytes) bytes = decode_bech32_32(text, "nsec");
  if (!bytes) return std::nullopt;
  SecretKey secret(std::move(*bytes));
  if (!is_valid_secret_key(secret.value())) return std::nullopt;
  return secret;
}

bool is_valid_xonly_public_key(std::span<const std::uint8_t, 32> xonly) {
  // The parsed key is thrown away; only whether parsing succeeds matters.
  secp256k1_xonly_pubkey pk;
  return secp256k1_xonly_pubkey_parse(secp_context(), &pk, xonly.data()) == 1;
}

std::optional<IdentityKeys> IdentityKeys::from_secret(const SecretKey& secret) {
  IdentityKeys keys;
  auto& keypair = keys.keypair_.value();
  // Key pair creation fails for an invalid secret, so a SecretKey that was never checked yields
  // nullopt here rather than a broken pair.
  if (secp256k1_keypair_create(secp_context(), &keypair, secret.value().data()) != 1) return std::nullopt;
  secp256k1_xonly_pubkey xonly;
  if (secp256k1_keypair_xonly_pub(secp_context(), &xonly, nullptr, &keypair) != 1) return std::nullopt;
  if (secp256k1_xonly_pubkey_serialize(secp_context(), keys.public_key_.data(), &xonly) != 1) return std::nullopt;
  // The secret is copied only after all three library steps have succeeded.
  keys.secret_ = secret.copy();
  return keys;
}

std::optional<IdentityKeys> IdentityKeys::generate() {
  SecretKey secret;
  // A draw that is not a valid key (zero or not below the order) is simply drawn again.
  for (;;) {
    if (!random_bytes(secret.value())) return std::nullopt;
    if (is_valid_secret_key(secret.value())) break;
  }
  return from_secret(secret);
}

IdentityKeys IdentityKeys::copy() const {
  IdentityKeys keys;
  keys.secret_ = secret_.copy();
  keys.public_key_ = public_key_;
  keys.keypair_ = keypair_.copy();
  return keys;
}

std::string IdentityKeys::public_key_hex() const { return hex_lower(public_key_); }
std::string IdentityKeys::secret_key_hex() const { return hex_lower(secret_.value()); }

}  // namespace nostr
