/*
 * Parses, prints, orders and classifies IPv4 addresses held as four octets in written order.
 */
#include "core/ipv4.h"

namespace vokar::core {

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  Ipv4 octets{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    unsigned value = 0;
    // Stopping after three digits keeps the value at 999 or less; a fourth digit then fails the
    // dot or end-of-text check.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    std::size_t digits = pos - start;
    // A lone "0" is accepted, while "01", "256" and an empty octet are refused.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    octets[i] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return octets;
}

std::string ipv4_text(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

uint32_t ipv4_number(const Ipv4& a) {
  return uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | uint32_t{a[3]};
}

bool is_private_ipv4(const Ipv4& a) {
  return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

bool is_private_ipv4(std::string_view address) {
  auto parsed = parse_ipv4(address);
  // Text that is not an address counts as not private.
  return parsed && is_private_ipv4(*parsed);
}

}  // namespace vokar::core
