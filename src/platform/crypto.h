// Cryptography for the kitchen hub: SHA-256, HMAC-SHA256, HKDF-SHA256,
// AES-256-GCM and a cryptographically secure random source.
//
// OpenSSL 3 on Linux, BCrypt on Windows; both give byte-identical results.
// Keys and plaintexts are never logged by these functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vokar::platform::crypto {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 32>;
using Key = std::array<uint8_t, 32>;
using Nonce = std::array<uint8_t, 12>;

inline constexpr std::size_t kTagBytes = 16;

std::span<const uint8_t> as_bytes(std::string_view text);

Digest sha256(std::span<const uint8_t> data);
Digest hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data);
// HKDF-SHA256 (RFC 5869) with a 32-byte output: the single expansion block
// T(1) = HMAC(PRK, info || 0x01).
Key hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> input_key,
                std::span<const uint8_t> info);

// Fills `out` from the system's secure generator; false if it failed.
bool random_bytes(std::span<uint8_t> out);
// The same for many small draws, such as one nonce per message: served
// from a block of the generator's output kept per thread, refilled when
// used up (one draw from the generator costs about as much as sealing a
// small message). A forked child never serves bytes its parent also
// served. At most kPooledDrawMax bytes per call; false for more, or if
// the generator failed.
inline constexpr std::size_t kPooledDrawMax = 64;
bool random_bytes_pooled(std::span<uint8_t> out);

// AES-256-GCM with a 96-bit nonce: ciphertext followed by the 16-byte tag;
// empty when the cipher fails (a sealed result always holds the tag).
Bytes aes256gcm_seal(const Key& key, const Nonce& nonce, std::span<const uint8_t> aad,
                     std::span<const uint8_t> plaintext);
// The plaintext, or nullopt when `sealed` is shorter than a tag or the tag
// does not verify (checked before any plaintext is released).
std::optional<Bytes> aes256gcm_open(const Key& key, const Nonce& nonce,
                                    std::span<const uint8_t> aad, std::span<const uint8_t> sealed);

// Overwrites key material with zeros in a way the compiler keeps.
void wipe(std::span<uint8_t> bytes);

// Equality in time independent of where the inputs differ.
bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace vokar::platform::crypto
