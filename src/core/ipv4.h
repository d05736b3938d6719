// IPv4 addresses as the host reads and writes them: strict dotted decimal
// and the private ranges (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16) that
// the kitchen hub advertises on and the printer scan searches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vokar::core {

using Ipv4 = std::array<uint8_t, 4>;

// Strict dotted decimal: anything the system would not print itself (leading
// zeros, which some parsers read as octal, signs, spaces) is not an address.
std::optional<Ipv4> parse_ipv4(std::string_view text);
std::string ipv4_text(const Ipv4& address);
// The address as a number, for ordering octet by octet.
uint32_t ipv4_number(const Ipv4& address);

bool is_private_ipv4(const Ipv4& address);
bool is_private_ipv4(std::string_view address);

}  // namespace vokar::core
