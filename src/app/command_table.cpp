// The command table: one row per command, pointing straight at its handler,
// which is named after the command. Kinds (see bridge/command.h):
// kSync runs on the event loop, kAsync on the run-time workers, and
// kAsyncBlocking on the pool of blocking workers. A row marked kOpensDevice
// talks to hardware and is never kSync: a serial port nobody reads would
// otherwise hold the window for the port's whole time limit.
#include "app/command_table.h"

#include "app/crash_log.h"
#include "app/fs_commands.h"
#include "app/machine_id.h"
#include "app/host_info_commands.h"
#include "app/shell_commands.h"
#include "app/updater_commands.h"
#include "app/window_commands.h"
#include "hub/discovery_commands.h"
#include "printing/discovery.h"
#include "printing/port_commands.h"
#include "printing/print_commands.h"
#include "store/store_commands.h"
#include "hub/hub_commands.h"
#include "hub/pairing_commands.h"

namespace vokar::app {
namespace {

using bridge::CommandKind;

// The fields are positional: the name, the kind, the handler, then two optional values. A row that
// stops early leaves the rest at their defaults, so a row that needs the fifth value but not the
// fourth must hold the fourth place with {}. For example, open_cash_drawer passes {} before
// bridge::kOpensDevice, while print_pdf gives a fourth value and simply ends there. The rows
// marked kOpensDevice here are all kAsyncBlocking, and a new device row should keep to that. The
// array takes its length from its rows, so adding one needs no count changed elsewhere in this
// table.
const bridge::Command kCommands[] = {
    // Main window and customer display.
    {"app_window_ready", CommandKind::kAsync, app_window_ready},
    {"close_customer_display", CommandKind::kSync, close_customer_display},
    {"open_customer_display", CommandKind::kAsync, open_customer_display},
    // Kitchen hub.
    {"lan_hub_rpc_take", CommandKind::kAsync, hub::lan_hub_rpc_take},
    {"lan_hub_rpc_reply", CommandKind::kAsync, hub::lan_hub_rpc_reply},
    {"lan_hub_discover", CommandKind::kAsync, hub::lan_hub_discover},
    {"lan_private_addresses", CommandKind::kSync, hub::lan_private_addresses},
    // Printing.
    {"print_raw", CommandKind::kAsyncBlocking, printing::print_raw, bridge::kPrintJobStopped,
     bridge::kOpensDevice},
    {"open_cash_drawer", CommandKind::kAsyncBlocking, printing::open_cash_drawer, {},
     bridge::kOpensDevice},
    {"printer_status", CommandKind::kAsyncBlocking, printing::printer_status,
     bridge::kPrintJobStopped, bridge::kOpensDevice},
    {"print_pdf", CommandKind::kAsyncBlocking, printing::print_pdf, bridge::kPrintJobStopped},
    {"open_bluetooth_settings", CommandKind::kAsyncBlocking, printing::open_bluetooth_settings,
     bridge::kPrintJobStopped},
    {"list_usb_printers", CommandKind::kAsyncBlocking, printing::list_usb_printers,
     bridge::kPrintJobStopped, bridge::kOpensDevice},
    // Crash log.
    {"crash_log_take", CommandKind::kSync, crash_log_take},
    // Machine identity.
    {"machine_id", CommandKind::kAsyncBlocking, machine_id, kMachineIdStopped},
    // Local store.
    {"local_store_query", CommandKind::kAsync, store::local_store_query, store::kStoreCommandStopped},
    {"local_store_batch", CommandKind::kAsync, store::local_store_batch, store::kStoreCommandStopped},
    {"local_store_info", CommandKind::kAsync, store::local_store_info, store::kStoreCommandStopped},
    // Facilities of the desktop shell.
    {"host_info", CommandKind::kAsync, host_info},
    {"dialog_message", CommandKind::kAsyncBlocking, dialog_message},
    {"dialog_confirm", CommandKind::kAsyncBlocking, dialog_confirm},
    {"dialog_open", CommandKind::kAsyncBlocking, dialog_open},
    {"dialog_save", CommandKind::kAsyncBlocking, dialog_save},
    {"open_url", CommandKind::kAsync, open_url},
    {"notify", CommandKind::kAsync, notify},
    {"app_exit", CommandKind::kAsync, app_exit},
    {"app_restart", CommandKind::kAsync, app_restart},
    {"autostart_enable", CommandKind::kAsync, autostart_enable},
    {"autostart_disable", CommandKind::kAsync, autostart_disable},
    {"autostart_is_enabled", CommandKind::kAsync, autostart_is_enabled},
    {"kv_get", CommandKind::kAsync, kv_get},
    {"kv_set", CommandKind::kAsync, kv_set},
    {"kv_delete", CommandKind::kAsync, kv_delete},
    {"kv_entries", CommandKind::kAsync, kv_entries},
    {"kv_clear", CommandKind::kAsync, kv_clear},
    {"http_fetch", CommandKind::kAsyncBlocking, http_fetch},
    {"fs_write_text", CommandKind::kAsyncBlocking, fs_write_text},
    {"fs_read_text", CommandKind::kAsyncBlocking, fs_read_text},
    {"fs_list", CommandKind::kAsyncBlocking, fs_list},
    {"fs_remove", CommandKind::kAsyncBlocking, fs_remove},
    {"fs_exists", CommandKind::kAsyncBlocking, fs_exists},
    {"updater_check", CommandKind::kAsyncBlocking, updater_check},
    {"updater_install", CommandKind::kAsyncBlocking, updater_install},
    {"lan_hub_start", CommandKind::kAsync, hub::lan_hub_start},
    {"lan_hub_stop", CommandKind::kAsync, hub::lan_hub_stop},
    {"lan_hub_status", CommandKind::kAsync, hub::lan_hub_status},
    {"lan_hub_state", CommandKind::kAsync, hub::lan_hub_state},
    {"lan_hub_publish", CommandKind::kAsync, hub::lan_hub_publish},
    {"lan_hub_bump", CommandKind::kAsync, hub::lan_hub_bump},
    {"lan_hub_touch", CommandKind::kAsync, hub::lan_hub_touch},
    {"lan_hub_set_peers", CommandKind::kAsync, hub::lan_hub_set_peers},
    {"lan_hub_pair_offer", CommandKind::kAsync, hub::lan_hub_pair_offer},
    {"lan_hub_pair_withdraw", CommandKind::kAsync, hub::lan_hub_pair_withdraw},
    // Printer and port enumeration.
    {"printers_list", CommandKind::kAsyncBlocking, printing::printers_list,
     bridge::kPrintJobStopped, bridge::kOpensDevice},
    {"list_serial_ports", CommandKind::kAsyncBlocking, printing::list_serial_ports, {},
     bridge::kOpensDevice},
    {"serial_probe", CommandKind::kAsyncBlocking, printing::serial_probe, {}, bridge::kOpensDevice},
    {"serial_write", CommandKind::kAsyncBlocking, printing::serial_write, {}, bridge::kOpensDevice},
    // Network printer discovery.
    {"discover_network_printers", CommandKind::kAsyncBlocking, printing::discover_network_printers,
     bridge::kPrintJobStopped, bridge::kOpensDevice},
};

}  // namespace

// The span is made from the array itself, so its length follows the number of rows and nothing is
// copied. kCommands has static storage, so the view and pointers to its rows stay usable after the
// call returns, and every call gives the same rows in the order written above. The element type is
// const, so a caller can read the rows but not replace a handler or change a kind through the
// view. The array is private to this source file, which makes this function the way for other code
// to reach it.
std::span<const bridge::Command> command_table() { return kCommands; }

}  // namespace vokar::app
