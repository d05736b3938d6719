// Ed25519 verification (RFC 8032), SHA-512 and BLAKE2b-512 in plain C++,
// for systems whose own crypto has none of them (Windows' CNG lacks
// Ed25519 and BLAKE2b). Built on every system, so that the Linux tests hold
// it against OpenSSL.
//
// Verification only: every input is public (a release's key, file and
// signature), so nothing here needs to run in constant time, and there is
// no signing.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/signature.h"

namespace vokar::platform::signature::portable {

using Sha512 = std::array<uint8_t, 64>;

Sha512 sha512(std::span<const uint8_t> data);
Blake2b512 blake2b512(std::span<const uint8_t> data);

// Cofactorless RFC 8032 verification: S must be below the group order, the
// key a canonical encoding of a curve point, and [S]B - [k]A must encode to
// exactly the signature's R.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    const Ed25519Signature& sig);

}  // namespace vokar::platform::signature::portable
