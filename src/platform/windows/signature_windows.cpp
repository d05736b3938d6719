// Ed25519 and BLAKE2b-512 on Windows: NOT YET IMPLEMENTED.
//
// CNG (BCrypt) offers neither algorithm. The Windows build must link a small,
// well-kept implementation vendored under third_party/ with its checksum
// (Monocypher's crypto_ed25519_check from its optional Ed25519 module and
// crypto_blake2b are the intended ones) and replace the bodies below.
// Until then this file fails closed: signature_checks_available() is false,
// the updater reports that updates are not set up, and no check passes.
#include "platform/signature.h"

namespace vokar::platform::signature {

bool signature_checks_available() { return false; }

bool ed25519_verify(const Ed25519PublicKey&, std::span<const uint8_t>, const Ed25519Signature&) {
  return false;
}

Blake2b512 blake2b512(std::span<const uint8_t>) { return Blake2b512{}; }

}  // namespace vokar::platform::signature
