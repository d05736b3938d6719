// The host's command table: where each command runs.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace vokar::app {
namespace {

using bridge::CommandKind;

// Every command that talks to hardware (a serial port, a printer, a USB
// device, a printer on the network) is marked so in its row and runs on the
// pool of blocking workers: a device that never answers must not hold the
// event loop, which is the window.
TEST(CommandTable, NoCommandThatOpensADeviceRunsOnTheEventLoop) {
  const std::set<std::string_view> device_commands = {
      "print_raw",        "open_cash_drawer", "printer_status", "printers_list",
      "list_serial_ports", "serial_probe",    "serial_write",   "list_usb_printers",
      "discover_network_printers"};
  std::set<std::string_view> marked;
  for (const bridge::Command& c : command_table()) {
    if (device_commands.count(c.name)) {
      EXPECT_TRUE(c.opens_device) << c.name << " is not marked as opening a device";
    }
    if (!c.opens_device) continue;
    marked.insert(c.name);
    EXPECT_EQ(c.kind, CommandKind::kAsyncBlocking) << c.name << " opens a device off the blocking pool";
  }
  EXPECT_EQ(marked, device_commands);
}

// What runs on the event loop is short and touches no device.
TEST(CommandTable, OnlyTheShortCommandsAreSynchronous) {
  std::set<std::string_view> synchronous;
  for (const bridge::Command& c : command_table())
    if (c.kind == CommandKind::kSync) synchronous.insert(c.name);
  EXPECT_EQ(synchronous,
            (std::set<std::string_view>{"close_customer_display", "crash_log_take", "lan_private_addresses"}));
}

}  // namespace
}  // namespace vokar::app
