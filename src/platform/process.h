// Starting helper programs without waiting for them and without a console
// window (Windows: CreateProcessW with CREATE_NO_WINDOW; Linux: posix_spawnp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/expected.h"

namespace vokar::platform {

// Starts `argv[0]` (looked up in the search path) with the rest as its
// arguments and returns as soon as it runs; the child is not waited for
// beyond being reaped when it ends. The error is the system's text.
Status launch_detached(const std::vector<std::string>& argv);

// Opens the desktop's Bluetooth settings; the error is the system's text.
Status open_system_bluetooth_settings();

// Starts `executable` (this program's path as resolved at start: after an
// update that is the new version) with the arguments this program was
// started with (`argv` as main() got it). Linux: this process becomes the
// new one and the call returns only on failure; Windows: a new process
// starts and this one should end. The error is the system's text.
Status start_again(const std::filesystem::path& executable, char** argv);

}  // namespace vokar::platform
