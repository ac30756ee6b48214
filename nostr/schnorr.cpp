/*
 * Produces and checks BIP-340 Schnorr signatures through libsecp256k1's schnorrsig module, using
 * the shared context from secp_context(). The two-argument signer draws 32 auxiliary bytes from
 * the OS random source into a holder that wipes itself, then hands them to the explicit signer.
 * That signer signs with the custom-length call and verifies its own output before returning it.
 * The byte-key verifier parses the x-only key and then defers to the parsed-key verifier.
 */
#include "nostr/schnorr.hpp"

#include <secp256k1_schnorrsig.h>

#include "nostr/platform.hpp"

namespace nostr {

std::optional<Signature64> sign_schnorr(const IdentityKeys& keys, std::span<const std::uint8_t> message,
                                        std::span<const std::uint8_t, 32> aux_rand) {
  secp256k1_schnorrsig_extraparams extra = SECP256K1_SCHNORRSIG_EXTRAPARAMS_INIT;
  // ndata carries the 32 auxiliary bytes into nonce generation; the field is declared non-const,
  // so the cast is needed to pass a const span.
  extra.ndata = const_cast<std::uint8_t*>(aux_rand.data());
  Signature64 sig{};
  // The custom call takes the message with its length, so a message of any size is signed as
  // given, with no need to reduce it to 32 bytes first.
  if (secp256k1_schnorrsig_sign_custom(secp_context(), sig.data(), message.data(), message.size(), &keys.keypair(),
                                       &extra) != 1)
    return std::nullopt;
  // Guards against faults during signing: a signature that does not verify is never used.
  if (!verify_schnorr(keys.public_key(), message, sig)) return std::nullopt;
  return sig;
}

std::optional<Signature64> sign_schnorr(const IdentityKeys& keys, std::span<const std::uint8_t> message) {
  SecretBytes<32> aux;
  // aux is wiped when this function returns, whether signing succeeds or fails.
  if (!random_bytes(aux.value())) return std::nullopt;
  return sign_schnorr(keys, message, aux.value());
}

bool verify_schnorr(std::span<const std::uint8_t, 32> xonly_public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
  secp256k1_xonly_pubkey pk;
  // A 32-byte value that is not a valid x-only point fails to parse, and the result is false
  // without any attempt to verify.
  if (secp256k1_xonly_pubkey_parse(secp_context(), &pk, xonly_public_key.data()) != 1) return false;
  return verify_schnorr(pk, message, signature);
}

bool verify_schnorr(const secp256k1_xonly_pubkey& public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
  return secp256k1_schnorrsig_verify(secp_context(), signature.data(), message.data(), message.size(), &public_key) ==
         1;
}

}  // namespace nostr
