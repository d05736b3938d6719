// minisign signatures (https://jedisct1.github.io/minisign/), the format in
// which releases of the host are signed.
//
// A public key is the base64 text of a `.pub` file's second line: "Ed", an
// 8-byte key id and the 32-byte Ed25519 key. A signature is the whole text
// of a `.minisig` file:
//   untrusted comment: <anything>
//   <base64: "Ed" (signs the file) or "ED" (signs its BLAKE2b-512 hash),
//    the signer's 8-byte key id, the 64-byte signature>
//   trusted comment: <text>
//   <base64: 64-byte signature of the signature bytes followed by the
//    trusted comment's text>
// Both signatures must verify under the key, and the key ids must agree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "platform/signature.h"

namespace vokar::app::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  platform::signature::Ed25519PublicKey key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash was signed
  KeyId key_id{};
  platform::signature::Ed25519Signature signature{};
  std::string trusted_comment;
  platform::signature::Ed25519Signature global_signature{};
};

// The key from a `.pub` file's second line (white space around it ignored);
// nullopt when it is not one.
std::optional<PublicKey> parse_public_key(std::string_view base64);

// The signature from a `.minisig` file's text (LF or CRLF line ends, a final
// line end optional); the error says what is wrong with it.
Expected<Signature> parse_signature(std::string_view text);

enum class Verdict {
  kValid,
  kOtherKey,      // signed with a key whose id is not ours
  kBadSignature,  // the data or the trusted comment does not match
};

// Checks `sig` over `data` with `key`: the key id first, then the data's
// signature, then the trusted comment's.
Verdict verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data);

}  // namespace vokar::app::minisign
