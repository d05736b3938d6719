// The registry tool on Windows: CreateProcessW with no console window, its
// standard output read through a pipe on a helper thread while the caller
// waits for the process with a time limit.
#include "platform/machine_id.h"

#include <windows.h>

#include <thread>

namespace vokar::platform {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument quoted for CommandLineToArgvW's rules.
void append_argument(std::wstring& line, const std::wstring& arg) {
  line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace

std::optional<ToolOutput> run_registry_tool(std::span<const std::string> arguments,
                                            std::chrono::milliseconds timeout) {
  // The system's own reg.exe, not one found first on the search path.
  wchar_t system_dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  std::wstring program = std::wstring(system_dir, n) + L"\\reg.exe";
  std::wstring line = L"reg";
  for (const std::string& arg : arguments) append_argument(line, widen(arg));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end, write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) return std::nullopt;
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = null_device.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process))
    return std::nullopt;
  Handle process_handle(process.hProcess);
  Handle thread_handle(process.hThread);
  // Only the child may hold the write end now, so the pipe ends with it.
  write_end.reset();

  ToolOutput output;
  std::thread reader([&] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
      output.standard_output.append(buffer, got);
  });
  bool finished = WaitForSingleObject(process_handle.get(), static_cast<DWORD>(timeout.count())) ==
                  WAIT_OBJECT_0;
  if (!finished) {
    TerminateProcess(process_handle.get(), 1);
    WaitForSingleObject(process_handle.get(), INFINITE);
  }
  reader.join();
  DWORD code = 1;
  if (!finished || !GetExitCodeProcess(process_handle.get(), &code)) return std::nullopt;
  output.exit_code = code;
  return output;
}

std::optional<std::string> read_machine_id_file(std::span<const std::filesystem::path>) {
  return std::nullopt;  // Windows keeps it in the registry
}

}  // namespace vokar::platform
