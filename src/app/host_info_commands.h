// Operating-system and host information for the web interface.
#pragma once

#include "bridge/command.h"

namespace vokar::app {

// host_info (asynchronous, no arguments): {"product", "version", "dataDir"
// (null when it could not be resolved), "platform", "osVersion", "arch",
// "locale", "hostname", "updaterEnabled"}.
bridge::Reply host_info(bridge::CommandContext& ctx, bridge::Args& args);

}  // namespace vokar::app
