// Finding kitchen hubs and this PC's private addresses:
//   lan_hub_discover       browse multicast DNS for hubs of one branch;
//   lan_private_addresses  the private IPv4 addresses of this PC.
// Neither command fails (beyond the bridge's own argument refusals) and
// neither touches a running hub, so both can run while one serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "core/json.h"
#include "platform/mdns.h"

namespace vokar::hub {

// One hub found by lan_hub_discover.
struct DiscoveredHub {
  std::string host;  // a private IPv4 address of the hub
  uint16_t port = 0;
  std::string hub;  // the hub id from TXT "h", "" when absent

  friend bool operator==(const DiscoveredHub&, const DiscoveredHub&) = default;
};

// {"host", "port", "hub"} in that order.
core::OrderedJson to_json(const DiscoveredHub& hub);

// 2500 ms when not given, otherwise raised to 300 ms and lowered to 8000 ms.
std::chrono::milliseconds discover_browse_time(std::optional<uint64_t> timeout_ms);

// Takes resolved services from `browser` until `deadline` or the end of its
// events, keeping the hubs whose TXT "b" is exactly `branch_hash`: one entry
// per private address, the first service to report an address keeping it.
std::vector<DiscoveredHub> collect_hubs(platform::mdns::Browser& browser,
                                        std::string_view branch_hash,
                                        platform::mdns::Deadline deadline);

// Browses the hub service type for `browse_time`; [] when the responder or
// the browse cannot start.
std::vector<DiscoveredHub> discover_hubs(std::string_view branch_hash,
                                         std::chrono::milliseconds browse_time);

bridge::Reply lan_hub_discover(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_private_addresses(bridge::CommandContext& ctx, bridge::Args& args);

}  // namespace vokar::hub
