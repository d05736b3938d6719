// Start-up of the host, shared by the desktop shell and the headless host:
// the application context (command table and permissions) built on a thread
// with an 8 MiB stack, then the setup steps that create the state the
// command handlers share.
#pragma once

#include <span>
#include <string>

#include "app/services.h"
#include "bridge/acl.h"
#include "bridge/command.h"
#include "core/expected.h"

namespace vokar::app {

inline constexpr const char* kAppVersion = VOKAR_VERSION;
// The desktop application's log files, in the data directory (core/log.h).
inline constexpr const char* kLogFolder = "logs";

struct AppContext {
  std::span<const bridge::Command> commands;
  bridge::Acl acl{{}};
};

// Builds the context on a thread with an 8 MiB stack. Stops the process with
// "unable to create thread with 8MiB stack" when that thread cannot be made.
AppContext build_context();

// The setup steps that need no window: data directory, crash log, record
// store, hub state. Fails only when the data directory cannot be resolved.
Status setup_services(AppServices& services);

// Stops what runs in the background (the kitchen hub) before exit.
void shutdown_services(AppServices& services);

}  // namespace vokar::app
