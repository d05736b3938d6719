#include "hub/advertise.h"

#include <cstdio>

namespace vokar::hub {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string hub_instance_name(std::string_view hub_id) {
  std::string tail;
  for (char c : hub_id) {
    if (tail.size() == 8) break;
    if (is_ascii_alnum(c)) tail.push_back(c);
  }
  return "zazarozu-" + (tail.empty() ? std::string("hub") : tail);
}

std::string hub_host_name(std::string_view hub_id) { return hub_instance_name(hub_id) + ".local."; }

platform::mdns::ServiceSpec hub_service_spec(std::string_view hub_id, std::string_view branch_hash,
                                             uint16_t port, std::vector<std::string> addresses) {
  platform::mdns::ServiceSpec spec;
  spec.type = std::string(kHubServiceType);
  spec.instance = hub_instance_name(hub_id);
  spec.host = hub_host_name(hub_id);
  spec.addresses = std::move(addresses);
  spec.port = port;
  spec.txt = {{"v", "1"}, {"b", std::string(branch_hash)}, {"h", std::string(hub_id)}};
  return spec;
}

std::unique_ptr<platform::mdns::Advertisement> advertise(std::string_view hub_id,
                                                         std::string_view branch_hash,
                                                         uint16_t port,
                                                         std::vector<std::string> addresses) {
  if (addresses.empty()) return nullptr;
  auto registered =
      platform::mdns::advertise(hub_service_spec(hub_id, branch_hash, port, std::move(addresses)));
  if (!registered) {
    // The hub runs on unadvertised; the reason only helps whoever reads the log.
    std::fprintf(stderr, "vokarstand: the kitchen hub is not advertised: %s\n",
                 registered.error().c_str());
    return nullptr;
  }
  return std::move(*registered);
}

}  // namespace vokar::hub
