// The kitchen hub's multicast DNS advertisement: service "_zazarozu._tcp.local."
// under an instance name made from the hub id, on our own host name with an
// address record per private address, and the TXT properties
//   "v" = "1", "b" = the branch hash, "h" = the hub id.
// Tills browse for it with lan_hub_discover (hub/discovery_commands.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mdns.h"

namespace vokar::hub {

inline constexpr std::string_view kHubServiceType = "_zazarozu._tcp.local.";

// "zazarozu-" and the first 8 ASCII letters and digits of the hub id, in their
// order and case; "zazarozu-hub" when it has none. "Kitchen_Main-2" gives
// "zazarozu-KitchenM".
std::string hub_instance_name(std::string_view hub_id);

// The instance name followed by ".local.".
std::string hub_host_name(std::string_view hub_id);

// The full service description of a hub.
platform::mdns::ServiceRecord hub_service_record(std::string_view hub_id, std::string_view branch_hash,
                                             uint16_t port, std::vector<std::string> addresses);

// Registers the hub with the system's responder. Nothing (nullptr) when
// `addresses` is empty, the responder cannot be created or the registration
// fails; the hub then runs unadvertised. Destroying the result withdraws the
// service and shuts the responder down.
std::unique_ptr<platform::mdns::Advertisement> advertise(std::string_view hub_id,
                                                         std::string_view branch_hash,
                                                         uint16_t port,
                                                         std::vector<std::string> addresses);

}  // namespace vokar::hub
