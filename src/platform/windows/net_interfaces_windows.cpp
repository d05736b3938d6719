// Interface addresses on Windows: the IP helper's adapter list.
#include "platform/net_interfaces.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include "platform/windows/win_text.h"

#include <cstring>
#include <vector>

namespace vokar::platform {
namespace {

}  // namespace

// Flattens the system's adapter list into one pair of adapter name and dotted IPv4 text per
// unicast address, so an adapter that is up with two addresses appears twice, and one that is down
// is left out.
Expected<std::vector<InterfaceAddress>> list_ipv4_addresses() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list can grow between the size query and the call; retry a few times.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starting from the overflow code lets the loop make its first call; any other result, success
  // or failure, ends it.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    // On overflow the call stores the length it needs in size, which the next pass's resize uses.
    rc = GetAdaptersAddresses(AF_INET, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc == ERROR_NO_DATA) return std::vector<InterfaceAddress>{};
  // Four overflows in a row also end here, as an error.
  if (rc != ERROR_SUCCESS) return unexpected(win::error_text(rc));

  std::vector<InterfaceAddress> out;
  // The records link to each other by pointers into buffer, so it must stay alive and unresized
  // during the walk.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    std::string name = win::to_utf8(adapter->FriendlyName);
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const SOCKADDR* sa = unicast->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      sockaddr_in in{};
      std::memcpy(&in, sa, sizeof in);
      char text[INET_ADDRSTRLEN] = {};
      if (!inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) continue;
      out.push_back({name, text});
    }
  }
  return out;
}

}  // namespace vokar::platform
