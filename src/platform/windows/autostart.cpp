// Start with Windows: the value "VokarStand" under the current user's Run
// key holding the executable's quoted path, no arguments. Windows keeps the
// user's own switch (Task Manager, Settings) under
// Explorer\StartupApproved\Run: a binary value whose first byte is odd
// (0x03, 0x07...) when the entry was turned off there.
#include "platform/autostart.h"

#include <windows.h>

#include <string>

#include "core/data_dir.h"

namespace vokar::platform {
namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kValueName[] = L"VokarStand";

std::string error_text(const char* what, LSTATUS status) {
  return std::string(what) + " (error " + std::to_string(status) + ").";
}

}  // namespace

std::string desktop_exec_quote(std::string_view path) { return std::string(path); }
std::string autostart_desktop_entry(const std::filesystem::path& executable) { return executable.string(); }
bool autostart_entry_enabled(std::string_view) { return true; }

Expected<bool> autostart_is_enabled() {
  DWORD size = 0;
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return unexpected(error_text("The start-with-Windows setting could not be read", status));
  BYTE approved[12] = {};
  DWORD approved_size = sizeof approved;
  status = RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, kValueName, RRF_RT_REG_BINARY, nullptr, approved,
                        &approved_size);
  if (status == ERROR_SUCCESS && approved_size >= 1 && (approved[0] & 1) != 0) return false;
  return true;
}

Status autostart_enable() {
  wchar_t path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (length == 0 || length >= std::size(path))
    return unexpected(std::string("The program's own path could not be found."));
  std::wstring value = L"\"" + std::wstring(path, length) + L"\"";
  LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, value.c_str(),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS)
    return unexpected(error_text("The start-with-Windows setting could not be written", status));
  return {};
}

Status autostart_disable() {
  LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return unexpected(error_text("The start-with-Windows setting could not be removed", status));
  return {};
}

}  // namespace vokar::platform
