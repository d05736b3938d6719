// The command table: one row per command, pointing straight at its handler,
// which is named after the command. Kinds (see bridge/command.h):
// kSync runs on the event loop, kAsync on the run-time workers, and
// kAsyncBlocking on the pool of blocking workers.
#include "app/command_table.h"

#include "app/window_commands.h"
#include "hub/discovery_commands.h"
#include "printing/discovery.h"
#include "printing/port_commands.h"
#include "printing/print_commands.h"

namespace vokar::app {
namespace {

using bridge::CommandKind;

const bridge::Command kCommands[] = {
    // Main window and customer display.
    {"app_window_ready", CommandKind::kAsync, app_window_ready},
    {"close_customer_display", CommandKind::kSync, close_customer_display},
    {"open_customer_display", CommandKind::kAsync, open_customer_display},
    // Kitchen hub discovery.
    {"lan_hub_discover", CommandKind::kAsync, hub::lan_hub_discover},
    {"lan_private_addresses", CommandKind::kSync, hub::lan_private_addresses},
    // Printing.
    {"print_raw", CommandKind::kAsyncBlocking, printing::print_raw, bridge::kPrintJobStopped},
    {"open_cash_drawer", CommandKind::kSync, printing::open_cash_drawer},
    {"printer_status", CommandKind::kAsyncBlocking, printing::printer_status,
     bridge::kPrintJobStopped},
    {"print_pdf", CommandKind::kAsyncBlocking, printing::print_pdf, bridge::kPrintJobStopped},
    {"open_bluetooth_settings", CommandKind::kAsyncBlocking, printing::open_bluetooth_settings,
     bridge::kPrintJobStopped},
    {"list_usb_printers", CommandKind::kAsyncBlocking, printing::list_usb_printers,
     bridge::kPrintJobStopped},
    // Printer and port enumeration.
    {"printers_list", CommandKind::kAsyncBlocking, printing::printers_list,
     bridge::kPrintJobStopped},
    {"list_serial_ports", CommandKind::kSync, printing::list_serial_ports},
    {"serial_probe", CommandKind::kSync, printing::serial_probe},
    {"serial_write", CommandKind::kSync, printing::serial_write},
    // Network printer discovery.
    {"discover_network_printers", CommandKind::kAsyncBlocking, printing::discover_network_printers,
     bridge::kPrintJobStopped},
};

}  // namespace

std::span<const bridge::Command> command_table() { return kCommands; }

}  // namespace vokar::app
