/*
 * Sends every wipe through OpenSSL's cleanse, which the compiler may not remove.
 */
#include "nostr/secret.hpp"

#include <openssl/crypto.h>

namespace nostr {

void wipe_memory(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace nostr
