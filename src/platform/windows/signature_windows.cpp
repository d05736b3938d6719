// Ed25519 and BLAKE2b-512 on Windows: CNG (BCrypt) offers neither, so the
// checks run on the plain C++ implementation (signature_portable.cpp).
#include "platform/signature.h"
#include "platform/signature_portable.h"

namespace vokar::platform::signature {

bool signature_checks_available() { return true; }

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    const Ed25519Signature& sig) {
  return portable::ed25519_verify(key, message, sig);
}

Blake2b512 blake2b512(std::span<const uint8_t> data) { return portable::blake2b512(data); }

}  // namespace vokar::platform::signature
