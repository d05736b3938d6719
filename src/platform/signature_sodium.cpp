// Ed25519 and BLAKE2b-512 on libsodium, on every system (Linux: Debian's
// libsodium; Windows: built from Debian's source in third_party/).
#include <sodium.h>

#include "platform/signature.h"

namespace vokar::platform::signature {

// sodium_init() is safe to call from several threads and more than once.
bool signature_checks_available() { return sodium_init() >= 0; }

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    const Ed25519Signature& sig) {
  if (sodium_init() < 0) return false;
  static const uint8_t kEmpty = 0;
  return crypto_sign_verify_detached(sig.data(), message.empty() ? &kEmpty : message.data(), message.size(),
                                     key.data()) == 0;
}

Blake2b512 blake2b512(std::span<const uint8_t> data) {
  static_assert(std::tuple_size_v<Blake2b512> <= crypto_generichash_BYTES_MAX);
  Blake2b512 out{};
  static const uint8_t kEmpty = 0;
  crypto_generichash(out.data(), out.size(), data.empty() ? &kEmpty : data.data(), data.size(), nullptr, 0);
  return out;
}

}  // namespace vokar::platform::signature
