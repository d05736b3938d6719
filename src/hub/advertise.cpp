/*
 * Builds the multicast DNS record of a hub from its id, branch hash, port and addresses, and
 * registers it with the platform layer. The instance name is derived from the id, and the host
 * name from the instance name, so both change together. A failed registration is logged and
 * becomes a null result, not an error.
 */
#include "hub/advertise.h"

#include "core/log.h"

namespace vokar::hub {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string hub_instance_name(std::string_view hub_id) {
  std::string tail;
  for (char c : hub_id) {
    // Counts kept characters, not those read, so skipped punctuation does not shorten the name.
    if (tail.size() == 8) break;
    if (is_ascii_alnum(c)) tail.push_back(c);
  }
  return "zazarozu-" + (tail.empty() ? std::string("hub") : tail);
}

std::string hub_host_name(std::string_view hub_id) { return hub_instance_name(hub_id) + ".local."; }

platform::mdns::ServiceRecord hub_service_record(std::string_view hub_id, std::string_view branch_hash,
                                             uint16_t port, std::vector<std::string> addresses) {
  platform::mdns::ServiceRecord record;
  record.type = std::string(kHubServiceType);
  record.instance = hub_instance_name(hub_id);
  record.host = hub_host_name(hub_id);
  record.addresses = std::move(addresses);
  record.port = port;
  // The full hub id travels here because the instance name holds only a shortened form of it.
  record.txt = {{"v", "1"}, {"b", std::string(branch_hash)}, {"h", std::string(hub_id)}};
  return record;
}

std::unique_ptr<platform::mdns::Advertisement> advertise(std::string_view hub_id,
                                                         std::string_view branch_hash,
                                                         uint16_t port,
                                                         std::vector<std::string> addresses) {
  if (addresses.empty()) return nullptr;
  auto registered =
      platform::mdns::advertise(hub_service_record(hub_id, branch_hash, port, std::move(addresses)));
  if (!registered) {
    // The hub runs on unadvertised; the reason only helps whoever reads the log.
    core::log_warning("the kitchen hub is not advertised: %s", registered.error().c_str());
    return nullptr;
  }
  // Moves the owning pointer out to the caller, whose hold on it keeps the service registered.
  return std::move(*registered);
}

}  // namespace vokar::hub
