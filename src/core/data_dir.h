// The per-user data directory: the folder named after the application
// identifier in the user's roaming application data (Windows: the known
// folder RoamingAppData; Linux: $XDG_DATA_HOME, default ~/.local/share).
//
// VOKARSTAND_DATA_DIR, when set and not empty, replaces the whole path; tests
// and portable installs use it. The folder is never created here: each writer
// creates the sub-folder it needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/expected.h"

namespace vokar::core {

inline constexpr const char* kAppIdentifier = "app.vokarstand.pos";
inline constexpr const char* kProductName = "VokarStand";
inline constexpr const char* kDataDirVariable = "VOKARSTAND_DATA_DIR";

// The data directory, or a sentence saying why it cannot be determined.
Expected<std::filesystem::path> data_dir();

// The data directory as start-up resolved it: the slice of the host's
// services (bridge/services.h) for the commands that keep files there.
struct DataDirService {
  // Empty when it could not be resolved at start-up.
  std::optional<std::filesystem::path> data_dir;
};

}  // namespace vokar::core
