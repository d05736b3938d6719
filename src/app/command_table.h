// The host's command table: every command the web interface can invoke.
#pragma once

#include <span>

#include "bridge/command.h"

namespace vokar::app {

std::span<const bridge::Command> command_table();

}  // namespace vokar::app
