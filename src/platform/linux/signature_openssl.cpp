// Ed25519 and BLAKE2b-512 on OpenSSL 3 (EVP).
#include <openssl/evp.h>

#include <memory>

#include "platform/signature.h"

namespace vokar::platform::signature {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

bool signature_checks_available() { return true; }

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    const Ed25519Signature& sig) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a separately
  // named digest for such a key.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  static const uint8_t kEmpty = 0;
  // An empty span may have a null data pointer, so kEmpty lends a valid address with length 0. The
  // result is compared with 1 because 0 means a mismatch and an error can be negative, which would
  // convert to true.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.empty() ? &kEmpty : message.data(),
                          message.size()) == 1;
}

Blake2b512 blake2b512(std::span<const uint8_t> data) {
  Blake2b512 out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr);
  return out;
}

}  // namespace vokar::platform::signature
