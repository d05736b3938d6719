// Interface addresses on Linux: getifaddrs.
#include "platform/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vokar::platform {

// An interface with several IPv4 addresses appears once for each of them, since getifaddrs gives
// one entry per address. Loopback is listed too; only interfaces that are down are left out.
Expected<std::vector<InterfaceAddress>> list_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return unexpected(std::string(std::strerror(errno)));
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);

  std::vector<InterfaceAddress> out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface without an address can have a null ifa_addr, so that is tested before the
    // family is read.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP)) continue;
    // sockaddr is the generic view of this sockaddr_in; copy rather than cast.
    sockaddr_in in{};
    std::memcpy(&in, it->ifa_addr, sizeof in);
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) continue;
    out.push_back({it->ifa_name ? it->ifa_name : "", text});
  }
  return out;
}

}  // namespace vokar::platform
