// The PC's private IPv4 addresses: the ones the kitchen hub advertises itself
// on and reports to the web interface.
//
// A private address lies in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16;
// loopback, link-local, carrier-grade NAT (100.64.0.0/10), public and IPv6
// addresses never count. The list is sorted as text in byte order (so
// "192.168.1.10" precedes "192.168.1.9"), without duplicates, and cut to the
// first kMaxPrivateAddresses.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_interfaces.h"

namespace vokar::hub {

inline constexpr std::size_t kMaxPrivateAddresses = 8;

// True for dotted-decimal text (four decimal octets 0 to 255, no leading
// zeros) of an address in one of the three private ranges.
bool is_private_ipv4(std::string_view address);

// The private address list of the given interface addresses.
std::vector<std::string> private_address_list(
    std::span<const platform::InterfaceAddress> addresses);

// The private address list of this PC; empty when the interfaces cannot be
// listed.
std::vector<std::string> private_address_list();

}  // namespace vokar::hub
