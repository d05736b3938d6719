/*
 * Filters interface addresses down to the private ones and returns them in a stable, bounded
 * order; the overload without arguments feeds it this machine's interfaces.
 */
#include "hub/addresses.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/ipv4.h"

namespace vokar::hub {

bool is_private_ipv4(std::string_view address) { return core::is_private_ipv4(address); }

std::vector<std::string> private_address_list(
    std::span<const platform::InterfaceAddress> addresses) {
  std::vector<std::string> out;
  for (const auto& entry : addresses)
    if (is_private_ipv4(entry.address)) out.push_back(entry.address);
  // std::unique drops only neighbouring equals, so sorting comes first; cutting last keeps
  // duplicates from using up places.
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
