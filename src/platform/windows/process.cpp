// Starting helper programs on Windows: CreateProcessW without a console
// window; the handles are closed at once and the child is not waited for.
#include "platform/process.h"

#include "platform/windows/win_text.h"

namespace vokar::platform {
namespace {

// Quotes one argument so that the C run time's parser gives it back
// unchanged (backslashes before a quote doubled, empty argument as "").
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

Status launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return unexpected(std::string("Nothing to start"));
  std::wstring command_line;
  for (const auto& a : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quote(win::to_wide(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi))
    return unexpected(win::error_text(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

Status open_system_bluetooth_settings() {
  // start's first quoted argument is the window title, hence the empty one.
  return launch_detached({"cmd", "/C", "start", "", "ms-settings:bluetooth"});
}

Status start_again(const std::filesystem::path& executable, char**) {
  std::wstring path = executable.wstring();
  // The command line as this process got it, with its own program name.
  std::wstring command_line = GetCommandLineW();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return unexpected(win::error_text(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace vokar::platform
