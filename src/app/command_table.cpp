// The command table: one row per command, pointing straight at its handler,
// which is named after the command. Kinds (see bridge/command.h):
// kSync runs on the event loop, kAsync on the run-time workers, and
// kAsyncBlocking on the pool of blocking workers.
#include "app/command_table.h"

#include "app/host_info_commands.h"
#include "app/window_commands.h"

namespace vokar::app {
namespace {

using bridge::CommandKind;

const bridge::Command kCommands[] = {
    // Main window and customer display.
    {"app_window_ready", CommandKind::kAsync, app_window_ready},
    {"close_customer_display", CommandKind::kSync, close_customer_display},
    {"open_customer_display", CommandKind::kAsync, open_customer_display},
    // Facilities of the desktop shell.
    {"host_info", CommandKind::kAsync, host_info},
};

}  // namespace

std::span<const bridge::Command> command_table() { return kCommands; }

}  // namespace vokar::app
