// install_update_package on Windows: the package is an NSIS installer. It is
// written to the user's temporary folder and started silently ("/S") without
// a console window; the caller then ends the host so that the installer can
// replace the program's files.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "platform/durable_file.h"
#include "platform/process.h"
#include "platform/self_update.h"
#include "platform/windows/win_text.h"

namespace vokar::platform {

Expected<std::filesystem::path> running_executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return unexpected(std::string("The program's own path could not be read."));
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return unexpected(std::string("The program's own path is too long."));
    buffer.resize(buffer.size() * 2);
  }
}

Expected<AfterInstall> install_update_package(const std::filesystem::path&, std::string_view package,
                                              std::string_view version) {
  const std::string refused = "The update to version " + std::string(version) + " could not be installed: ";
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return unexpected(refused + "the temporary folder is not available.");
  std::filesystem::path installer = folder / ("vokarstand-" + std::string(version) + "-setup.exe");
  if (auto written = replace_file_durably(installer, package, FileMode::kExecutable); !written)
    return unexpected(refused + written.error() + ".");
  if (auto started = launch_detached({win::to_utf8(installer.wstring()), "/S"}); !started)
    return unexpected(refused + "the installer did not start (" + started.error() + ").");
  return AfterInstall::kExitNow;
}

}  // namespace vokar::platform
