/*
 * Works out the path of the data directory without touching the disk for it. The override variable
 * is tried first and used as it stands; otherwise the application identifier is appended to the
 * platform's per-user folder.
 */
#include "core/data_dir.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace vokar::core {
namespace {

const char* env(const char* name) {
  // A variable set to the empty string counts as not set.
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

#ifdef _WIN32
Expected<std::filesystem::path> roaming_folder() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
  if (FAILED(hr) || !path) {
    // The shell may allocate the string even when the call fails, so both paths free it.
    if (path) CoTaskMemFree(path);
    return unexpected(std::string("The roaming application data folder could not be found."));
  }
  std::filesystem::path result(path);
  CoTaskMemFree(path);
  return result;
}
#else
Expected<std::filesystem::path> roaming_folder() {
  // A relative XDG_DATA_HOME is ignored and HOME is used instead.
  if (const char* xdg = env("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  if (const char* home = env("HOME")) return std::filesystem::path(home) / ".local" / "share";
  return unexpected(std::string("The home folder could not be found (HOME is not set)."));
}
#endif

}  // namespace

Expected<std::filesystem::path> data_dir() {
  if (const char* over = env(kDataDirVariable)) return std::filesystem::path(over);
  auto base = roaming_folder();
  if (!base) return unexpected(base.error());
  return *base / kAppIdentifier;
}

}  // namespace vokar::core
