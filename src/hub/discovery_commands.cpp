/*
 * Browses multicast DNS for the hubs of one branch and answers two bridge commands with JSON
 * arrays. lan_hub_discover reads its arguments, bounds the browse time and passes both to
 * discover_hubs, which opens a browser and lets collect_hubs drain it until the deadline. Failures
 * to browse or to list interfaces end as an empty array.
 */
#include "hub/discovery_commands.h"

#include <algorithm>

#include "hub/addresses.h"
#include "hub/advertise.h"

namespace vokar::hub {

core::OrderedJson to_json(const DiscoveredHub& hub) {
  core::OrderedJson out = core::OrderedJson::object();
  out["host"] = hub.host;
  out["port"] = hub.port;
  out["hub"] = hub.hub;
  return out;
}

std::chrono::milliseconds discover_browse_time(std::optional<uint64_t> timeout_ms) {
  if (!timeout_ms) return std::chrono::milliseconds(2500);
  // A request for 100 gives 300 ms, and one for 60000 gives 8000 ms.
  return std::chrono::milliseconds(std::clamp<uint64_t>(*timeout_ms, 300, 8000));
}

std::vector<DiscoveredHub> collect_hubs(platform::mdns::Browser& browser,
                                        std::string_view branch_hash,
                                        platform::mdns::Deadline deadline) {
  std::vector<DiscoveredHub> found;
  while (auto service = browser.next(deadline)) {
    auto branch = service->txt.find("b");
    // A service without "b" is skipped even when the wanted hash is empty.
    if (branch == service->txt.end() || branch->second != branch_hash) continue;
    auto id = service->txt.find("h");
    std::string hub = id == service->txt.end() ? std::string() : id->second;
    for (const auto& address : service->addresses) {
      if (!is_private_ipv4(address)) continue;
      // Compares the address alone: a second service on the same address is dropped even if its
      // port or hub id differs.
      bool known = std::any_of(found.begin(), found.end(),
                               [&](const DiscoveredHub& h) { return h.host == address; });
      if (!known) found.push_back({address, service->port, hub});
    }
  }
  return found;
}

std::vector<DiscoveredHub> discover_hubs(std::string_view branch_hash,
                                         std::chrono::milliseconds browse_time) {
  // Taken before the browser starts, so the time spent starting it counts towards browse_time.
  auto deadline = std::chrono::steady_clock::now() + browse_time;
  const std::string types[] = {std::string(kHubServiceType)};
  auto browser = platform::mdns::browse(types);
  if (!browser) return {};
  return collect_hubs(**browser, branch_hash, deadline);
}

bridge::Reply lan_hub_discover(bridge::CommandContext&, bridge::Args& args) {
  auto branch_hash = args.string("branch_hash");
  auto timeout_ms = args.optional_u64("timeout_ms");
  // Checked once after both reads and before any browsing, so a refused call costs no network
  // time.
  if (!args.ok()) return args.refusal();
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& hub : discover_hubs(branch_hash, discover_browse_time(timeout_ms)))
    out.push_back(to_json(hub));
  return bridge::ok_json(out);
}

bridge::Reply lan_private_addresses(bridge::CommandContext&, bridge::Args&) {
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& address : private_address_list()) out.push_back(address);
  return bridge::ok_json(out);
}

}  // namespace vokar::hub
