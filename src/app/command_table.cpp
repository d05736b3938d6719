// The command table: one row per command, pointing straight at its handler,
// which is named after the command. Kinds (see bridge/command.h):
// kSync runs on the event loop, kAsync on the run-time workers, and
// kAsyncBlocking on the pool of blocking workers.
#include "app/command_table.h"

#include "app/window_commands.h"
#include "hub/discovery_commands.h"
#include "hub/hub_commands.h"

namespace vokar::app {
namespace {

using bridge::CommandKind;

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
    {"lan_hub_start", CommandKind::kAsync, hub::lan_hub_start},
    {"lan_hub_stop", CommandKind::kAsync, hub::lan_hub_stop},
    {"lan_hub_status", CommandKind::kAsync, hub::lan_hub_status},
    {"lan_hub_state", CommandKind::kAsync, hub::lan_hub_state},
    {"lan_hub_publish", CommandKind::kAsync, hub::lan_hub_publish},
    {"lan_hub_bump", CommandKind::kAsync, hub::lan_hub_bump},
    {"lan_hub_touch", CommandKind::kAsync, hub::lan_hub_touch},
    {"lan_hub_set_peers", CommandKind::kAsync, hub::lan_hub_set_peers},
};

}  // namespace

std::span<const bridge::Command> command_table() { return kCommands; }

}  // namespace vokar::app
