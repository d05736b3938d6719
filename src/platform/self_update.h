// Putting a verified update package in place of the running program.
//
// The updater (app/updater.h) downloads a package and checks its signature;
// only then does it call install_update_package. Per OS:
//   Linux    a tar.gz holding the new `vokarstand`: it replaces the running
//            executable atomically (written beside it and forced to disk,
//            the previous program kept as `vokarstand.old`, then renamed into
//            place), and the new version runs from the next start;
//   Windows  an NSIS installer: it is written to the temporary folder and
//            started silently ("/S"); the host must then exit so that the
//            installer can replace its files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace vokar::platform {

// The values of the update server address templates on this build.
#ifdef _WIN32
inline constexpr std::string_view kUpdateTarget = "windows";
inline constexpr std::string_view kUpdateBundleType = "nsis";
#else
inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateBundleType = "tar.gz";
#endif
inline constexpr std::string_view kUpdateArch = "x86_64";

// The largest program an update package may unpack to.
inline constexpr std::size_t kMaxUnpackedProgramBytes = 1u << 30;

// The running program's path. Resolve it once at start-up: after an update
// the running file has been renamed, and asking the system again would name
// the old program.
Expected<std::filesystem::path> running_executable();

enum class AfterInstall {
  kRestartLater,  // the new version runs from the next start
  kExitNow,       // an installer runs and waits for this process to end
};

// Installs `package` (already verified) for the program at `executable`.
// The error is a sentence for the shop assistant.
Expected<AfterInstall> install_update_package(const std::filesystem::path& executable,
                                              std::string_view package, std::string_view version);

}  // namespace vokar::platform
