// The updater's commands for the web interface (app/updater.h).
#pragma once

#include "bridge/command.h"

namespace vokar::app {

// updater_check {} → {"version", "notes", "pub_date"} of a newer release
// (notes and pub_date null when the server gave none), or null when there
// is none.
bridge::Reply updater_check(bridge::CommandContext& ctx, bridge::Args& args);

// updater_install {} → null once the release updater_check found is in
// place; the web interface then calls app_restart. On Windows the installer
// runs and the host exits. While downloading, the event "updater:progress"
// carries {"downloaded", "total"} (total null when unknown).
bridge::Reply updater_install(bridge::CommandContext& ctx, bridge::Args& args);

}  // namespace vokar::app
