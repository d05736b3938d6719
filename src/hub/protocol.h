// Fixed texts of the LAN kitchen protocol, the same on every device of every
// branch. Changing any of them makes this hub unreadable to existing clients.
#pragma once

#include <string_view>

namespace vokar::hub {

// Key-derivation salt and first field of every envelope's associated data.
inline constexpr std::string_view kProtocolTag = "zazarozu-v01";
// Info text of the board root key.
inline constexpr std::string_view kBoardLabel = "board1";
// Prefix word of the branch hash.
inline constexpr std::string_view kBranchHashWord = "zazarozu1";

}  // namespace vokar::hub
