// The IPv4 addresses of this PC's network interfaces.
//
// getifaddrs on Linux, the IP helper's adapter list (GetAdaptersAddresses) on
// Windows. The listing is raw: loopback and every other range included, in
// the order the system gives them. Choosing which addresses matter (private
// ranges, subnets to scan) is the caller's pure logic, so tests can feed it
// any list.
#pragma once

#include <string>
#include <vector>

#include "core/expected.h"

namespace vokar::platform {

struct InterfaceAddress {
  std::string interface;  // the system's name of the interface ("eth0", "Ethernet 2")
  std::string address;    // dotted decimal ("192.168.1.20")

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// Every IPv4 address of every interface that is up; the system's error text
// when the interfaces cannot be listed.
Expected<std::vector<InterfaceAddress>> list_ipv4_addresses();

}  // namespace vokar::platform
