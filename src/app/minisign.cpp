/*
 * Reads minisign public keys and signatures and checks data against them. The two parsers check
 * only the form and fill fixed-size fields. verify then compares the key ids and checks two
 * Ed25519 signatures, one for the data and one for the trusted comment. Until it returns kValid,
 * nothing in a parsed Signature is proven, its comment included.
 */
#include "app/minisign.h"

#include <algorithm>
#include <vector>

#include "core/base64.h"
#include "core/text.h"

namespace vokar::app::minisign {
namespace {

using platform::signature::Ed25519Signature;

// Two algorithm letters, eight bytes of key id, then the key or the signature: 42 and 74 bytes.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Nothing is checked here: the caller must know that `at` + N does not pass the end. take<32> at
// 10 reads up to byte 41, the last of a key.
template <std::size_t N>
std::array<uint8_t, N> take(const core::Bytes& bytes, std::size_t at) {
  std::array<uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
  return out;
}

// The text's lines without their LF or CRLF ends; a final line end adds no
// empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view base64) {
  auto bytes = core::base64_decode(core::trim(base64));
  // The size is tested before the letters, as an empty result has no bytes to index.
  if (!bytes || bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  key.key_id = take<8>(*bytes, 2);
  key.key = take<32>(*bytes, 10);
  return key;
}

Expected<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  // A final line end is fine, but a blank line after it counts as a fifth line and is refused.
  if (lines.size() != 4) return unexpected(std::string("a signature has four lines"));
  if (!lines[0].starts_with(kUntrusted)) return unexpected(std::string("the first line is not an untrusted comment"));
  if (!lines[2].starts_with(kTrusted)) return unexpected(std::string("the third line is not a trusted comment"));

  auto sig = core::base64_decode(lines[1]);
  if (!sig || sig->size() != kSignatureBytes) return unexpected(std::string("the signature line is damaged"));
  Signature out;
  // Only the case of the second letter differs: "Ed" signs the data itself, "ED" its BLAKE2b-512
  // hash.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else {
    return unexpected(std::string("the signature algorithm is not one of minisign's"));
  }
  out.key_id = take<8>(*sig, 2);
  out.signature = take<64>(*sig, 10);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));

  auto global = core::base64_decode(lines[3]);
  if (!global || global->size() != 64) return unexpected(std::string("the comment signature line is damaged"));
  out.global_signature = take<64>(*global, 0);
  return out;
}

Verdict verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data) {
  namespace s = platform::signature;
  // The id is only a label: it tells a wrong key from a bad signature but proves nothing by
  // itself.
  if (sig.key_id != key.key_id) return Verdict::kOtherKey;
  bool data_ok = false;
  if (sig.prehashed) {
    s::Blake2b512 hash = s::blake2b512(data);
    data_ok = s::ed25519_verify(key.key, hash, sig.signature);
  } else {
    data_ok = s::ed25519_verify(key.key, data, sig.signature);
  }
  if (!data_ok) return Verdict::kBadSignature;
  // The second signature covers the 64 bytes of the first followed by the comment without its
  // prefix, so a comment of 12 bytes gives 76. This ties the comment to this very signature;
  // another order of the parts would fail.
  std::vector<uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!s::ed25519_verify(key.key, signed_comment, sig.global_signature)) return Verdict::kBadSignature;
  return Verdict::kValid;
}

}  // namespace vokar::app::minisign
