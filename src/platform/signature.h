// Signature checks for signed software updates: Ed25519 (RFC 8032) and the
// BLAKE2b-512 hash that prehashed minisign signatures sign.
//
// libsodium on every system (signature_sodium.cpp): the most sensitive
// check of the program rests on a library that is widely used and reviewed.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vokar::platform::signature {

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;
using Blake2b512 = std::array<uint8_t, 64>;

// False on a build that cannot check signatures (see above).
bool signature_checks_available();

// True when `sig` is a valid Ed25519 signature of `message` under `key`
// (strict verification: S below the group order, a canonical key that is
// not of small order; a malformed key or signature is false).
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    const Ed25519Signature& sig);

// BLAKE2b with a 64-byte output and no key.
Blake2b512 blake2b512(std::span<const uint8_t> data);

}  // namespace vokar::platform::signature
