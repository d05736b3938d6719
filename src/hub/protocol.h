// The fixed words of the LAN kitchen protocol, the same on every device of
// the product (tills, kitchen screens, order boards), and the branch hash
// built from one of them.
//
// Changing any of these splits the product in two: devices on different
// values cannot derive each other's keys, open each other's envelopes or
// recognise each other's hub.
#pragma once

#include <string>
#include <string_view>

namespace vokar::hub {

// Salt of every key derivation and first part of every envelope's
// associated data.
inline constexpr std::string_view kProtocolTag = "zazarozu-v01";
// Derivation label of the order boards' root key.
inline constexpr std::string_view kBoardLabel = "board1";
// First word of the text hashed into the branch hash.
inline constexpr std::string_view kBranchHashWord = "zazarozu1";

// SHA-256 of "zazarozu1|" + shop + "|" + branch (both without surrounding
// white space), its first 8 bytes as 16 lower-case hexadecimal digits.
std::string branch_hash(std::string_view shop, std::string_view branch);

}  // namespace vokar::hub
