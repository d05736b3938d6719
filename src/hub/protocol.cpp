// The branch hash: SHA-256 over the fixed word, shop and branch.
#include "hub/protocol.h"

#include <span>

#include "core/base64.h"
#include "core/text.h"
#include "platform/crypto.h"

namespace vokar::hub {

std::string branch_hash(std::string_view shop, std::string_view branch) {
  std::string text;
  text.reserve(kBranchHashWord.size() + shop.size() + branch.size() + 2);
  text.append(kBranchHashWord).append("|");
  text.append(core::trim(shop)).append("|");
  text.append(core::trim(branch));
  auto digest = platform::crypto::sha256(platform::crypto::as_bytes(text));
  return core::hex_encode(std::span<const uint8_t>(digest.data(), 8));
}

}  // namespace vokar::hub
