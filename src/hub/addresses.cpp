#include "hub/addresses.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace vokar::hub {
namespace {

// Strict dotted-decimal: anything the system would not print itself (leading
// zeros, which some parsers read as octal, signs, spaces) is not an address.
std::optional<std::array<uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<uint8_t, 4> octets{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    std::size_t digits = pos - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    octets[i] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return octets;
}

}  // namespace

bool is_private_ipv4(std::string_view address) {
  auto o = parse_ipv4(address);
  if (!o) return false;
  uint8_t a = (*o)[0], b = (*o)[1];
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

std::vector<std::string> private_address_list(
    std::span<const platform::InterfaceAddress> addresses) {
  std::vector<std::string> out;
  for (const auto& entry : addresses)
    if (is_private_ipv4(entry.address)) out.push_back(entry.address);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > kMaxPrivateAddresses) out.resize(kMaxPrivateAddresses);
  return out;
}

std::vector<std::string> private_address_list() {
  auto listed = platform::list_ipv4_addresses();
  if (!listed) return {};
  return private_address_list(*listed);
}

}  // namespace vokar::hub
