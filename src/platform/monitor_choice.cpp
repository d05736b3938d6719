/*
 * Picks the index of the customer display's monitor by comparing origins, so a monitor mirroring
 * the main one at the same origin is passed over.
 */
#include "platform/monitor_choice.h"

namespace vokar::platform {

std::optional<std::size_t> choose_customer_display_monitor(std::optional<MonitorOrigin> main_monitor,
                                                           std::span<const MonitorOrigin> monitors) {
  if (!main_monitor) {
    if (monitors.size() >= 2) return 1;
    return std::nullopt;
  }
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i] != *main_monitor) return i;
  return std::nullopt;
}

}  // namespace vokar::platform
