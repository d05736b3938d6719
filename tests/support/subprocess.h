// A child process with pipes to its standard input and output, for tests
// that drive the real executable.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vokar::testing {

// The command that starts the host executable with `args`: the build's own
// vokarstand, or the command line in VOKAR_TEST_HOST (words separated by
// blanks) when set, so that the same end-to-end cases drive another build of
// the host (tests/windows/run-headless-e2e: the Windows one under Wine).
inline std::vector<std::string> host_command(std::vector<std::string> args) {
  std::vector<std::string> argv;
  if (const char* host = std::getenv("VOKAR_TEST_HOST"); host && *host) {
    std::istringstream words(host);
    for (std::string word; words >> word;) argv.push_back(word);
  } else {
    argv.push_back(std::string(VOKAR_BINARY_DIR) + "/vokarstand");
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The name under which the host opens the serial port at `device` (a
// pseudo-terminal of a test): the device itself, or for a Windows host under
// Wine (VOKAR_TEST_WINE_PREFIX set) a COM port of that Wine prefix made to
// lead to it (COM40 and up, one per device).
inline std::string host_serial_port(const std::string& device) {
  const char* prefix = std::getenv("VOKAR_TEST_WINE_PREFIX");
  if (!prefix || !*prefix) return device;
  static int next = 40;
  const std::string name = "COM" + std::to_string(next++);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const std::filesystem::path link = std::filesystem::path(prefix) / "dosdevices" / lower;
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(device, link, ec);
  if (ec) throw std::runtime_error("cannot make " + link.string() + ": " + ec.message());
  return name;
}

#ifndef _WIN32

class Subprocess {
 public:
  // Starts `argv[0]` with `env` added to this process's environment; its
  // standard error goes to `stderr_file` when one is named.
  Subprocess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
             const std::string& stderr_file = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (!stderr_file.empty()) {
        int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0) _exit(126);
        dup2(err, 2);
        if (err != 2) close(err);
      }
      for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Subprocess() {
    close_stdin();
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write to child failed");
      done += static_cast<std::size_t>(n);
    }
  }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // The next line of output, or nullopt at end of output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  int wait() {
    if (!exit_code_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *exit_code_;
  }
  // Ends the child at once, as a crash or a power cut would.
  void kill() {
    if (pid_ > 0 && !exit_code_) ::kill(pid_, SIGKILL);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

#else  // _WIN32

class Subprocess {
 public:
  // Starts `argv[0]` with `env` added to this process's environment; its
  // standard error goes to `stderr_file` when one is named.
  Subprocess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
             const std::string& stderr_file = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &stdin_, &inherit, 0) || !CreatePipe(&stdout_, &child_out, &inherit, 0))
      throw std::runtime_error("CreatePipe");
    SetHandleInformation(stdin_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stdout_, HANDLE_FLAG_INHERIT, 0);

    std::wstring command_line;
    for (const std::string& a : argv) {
      if (!command_line.empty()) command_line += L' ';
      command_line += quote(wide(a));
    }
    std::wstring block = environment_block(env);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE error_file = nullptr;
    if (!stderr_file.empty()) {
      error_file = CreateFileW(wide(stderr_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (error_file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + stderr_file);
      si.hStdError = error_file;
    }
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &si, &pi);
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (error_file) CloseHandle(error_file);
    if (!started) throw std::runtime_error("CreateProcessW failed for " + argv[0]);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
  }
  ~Subprocess() {
    close_stdin();
    if (stdout_) CloseHandle(stdout_);
    if (process_) {
      if (!exit_code_) {
        TerminateProcess(process_, 137);
        WaitForSingleObject(process_, 10000);
      }
      CloseHandle(process_);
    }
  }

  void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      DWORD n = 0;
      if (!WriteFile(stdin_, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0)
        throw std::runtime_error("write to child failed");
      done += n;
    }
  }
  void close_stdin() {
    if (stdin_) CloseHandle(stdin_);
    stdin_ = nullptr;
  }
  // The next line of output, or nullopt at end of output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      DWORD available = 0;
      if (!PeekNamedPipe(stdout_, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;  // ended
      if (available == 0) {
        Sleep(2);
        continue;
      }
      char chunk[65536];
      DWORD n = 0;
      if (!ReadFile(stdout_, chunk, available < sizeof chunk ? available : sizeof chunk, &n, nullptr) || n == 0)
        return std::nullopt;
      buffer_.append(chunk, n);
    }
  }
  int wait() {
    if (!exit_code_) {
      WaitForSingleObject(process_, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(process_, &code);
      exit_code_ = static_cast<int>(code);
    }
    return *exit_code_;
  }
  // Ends the child at once, as a crash or a power cut would.
  void kill() {
    if (process_ && !exit_code_) TerminateProcess(process_, 137);
  }
  DWORD pid() const { return pid_; }

 private:
  static std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
  }
  // One argument as the C run time's parser gives it back.
  static std::wstring quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L'"';
  }
  // This process's environment with `env` put over it.
  static std::wstring environment_block(const std::map<std::string, std::string>& env) {
    std::map<std::wstring, std::wstring> vars;
    if (wchar_t* own = GetEnvironmentStringsW()) {
      for (const wchar_t* p = own; *p; p += wcslen(p) + 1) {
        std::wstring entry(p);
        auto eq = entry.find(L'=', 1);
        if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
      FreeEnvironmentStringsW(own);
    }
    for (const auto& [k, v] : env) vars[wide(k)] = wide(v);
    std::wstring block;
    for (const auto& [k, v] : vars) block += k + L"=" + v + L'\0';
    return block + L'\0';
  }

  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HANDLE stdin_ = nullptr;
  HANDLE stdout_ = nullptr;
  std::string buffer_;
  std::optional<int> exit_code_;
};

#endif  // _WIN32

}  // namespace vokar::testing
