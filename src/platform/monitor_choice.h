// Which monitor the customer display goes to: pure, so that the rule is
// tested without a window system.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace vokar::platform {

// The top-left corner of a monitor, in the window system's coordinates.
struct MonitorOrigin {
  int x = 0;
  int y = 0;
  friend bool operator==(const MonitorOrigin&, const MonitorOrigin&) = default;
};

// `monitors` in the window system's order. With the main window's monitor
// known: the first monitor whose origin differs from it; unknown: the second
// monitor. nullopt when there is no such monitor.
std::optional<std::size_t> choose_customer_display_monitor(std::optional<MonitorOrigin> main_monitor,
                                                           std::span<const MonitorOrigin> monitors);

}  // namespace vokar::platform
