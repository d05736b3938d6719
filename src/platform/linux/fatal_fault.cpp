// Fatal signals on Linux. The handler runs on the faulting thread, on an
// alternate stack when the fault is the main thread running out of stack.
// Afterwards the previous disposition is put back: a fault raised by the CPU
// happens again when the handler returns and reaches it with its original
// details; a signal sent by a process (abort, kill) is raised again.
#include "platform/fatal_fault.h"

#include <dirent.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vokar::platform {
namespace {

struct FatalSignal {
  int number;
  const char* description;
};

constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV (invalid memory reference)"},
    {SIGBUS, "SIGBUS (bus error)"},
    {SIGILL, "SIGILL (illegal instruction)"},
    {SIGFPE, "SIGFPE (arithmetic fault)"},
    {SIGABRT, "SIGABRT (abort)"},
};
constexpr std::size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

std::atomic<FatalFaultHandler> g_handler{nullptr};
struct sigaction g_previous[kSignalCount];
alignas(16) char g_alt_stack[64 * 1024];

void on_fatal_signal(int number, siginfo_t* info, void*) {
  std::size_t index = 0;
  while (index < kSignalCount && kFatalSignals[index].number != number) ++index;
  if (index == kSignalCount) return;
  const int saved_errno = errno;
  if (FatalFaultHandler handler = g_handler.load()) handler(kFatalSignals[index].description);
  sigaction(number, &g_previous[index], nullptr);
  // A signal that did not come from the faulting instruction would not
  // come back by itself.
  if (info == nullptr || info->si_code <= 0 || number == SIGABRT) raise(number);
  errno = saved_errno;
}

}  // namespace

void install_fatal_fault_handler(FatalFaultHandler handler) {
  // backtrace() loads its unwinder on first use, which allocates: do it now.
  void* warm[4];
  (void)backtrace(warm, 4);

  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);

  g_handler.store(handler);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kFatalSignals[i].number, &action, &g_previous[i]);
  }
}

std::size_t capture_stack_trace(char* out, std::size_t size) {
  if (size == 0) return 0;
  void* frames[64];
  int count = backtrace(frames, 64);
  // backtrace_symbols_fd writes without allocating; a memory file gives the
  // text back without a pipe that could fill up.
  int fd = static_cast<int>(syscall(SYS_memfd_create, "crash-stack", MFD_CLOEXEC));
  if (fd < 0) return 0;
  backtrace_symbols_fd(frames, count, fd);
  std::size_t done = 0;
  if (lseek(fd, 0, SEEK_SET) == 0) {
    while (done < size) {
      ssize_t n = read(fd, out + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  while (done > 0 && out[done - 1] == '\n') --done;
  return done;
}

std::string executable_file_name() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string full(path, static_cast<std::size_t>(n));
  auto slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

bool is_main_thread() { return syscall(SYS_gettid) == getpid(); }

bool create_directories_now(const char* path) {
  char partial[4096];
  std::size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof partial) return false;
  std::memcpy(partial, path, length + 1);
  for (std::size_t i = 1; i <= length; ++i) {
    if (partial[i] != '/' && partial[i] != '\0') continue;
    const char saved = partial[i];
    partial[i] = '\0';
    if (mkdir(partial, 0755) != 0 && errno != EEXIST) return false;
    partial[i] = saved;
  }
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool replace_file_now(const char* path, const char* data, std::size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = close(fd) == 0 && done == size;
  // A record cut short (a full disk) is no record: left behind it would
  // count as one of the newest and push a whole older one out.
  if (!written) unlink(path);
  return written;
}

namespace {
constexpr std::size_t kMaxEntries = 1024;
char g_dirent_buffer[32 * 1024];
char g_names[kMaxEntries * 64];
const char* g_sorted[kMaxEntries];
}  // namespace

void prune_directory_now(const char* dir, std::size_t keep) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t count = 0;
  std::size_t pool = 0;
  bool complete = true;
  for (;;) {
    long n = syscall(SYS_getdents64, fd, g_dirent_buffer, sizeof g_dirent_buffer);
    if (n < 0) complete = false;
    if (n <= 0) break;
    for (long offset = 0; offset < n;) {
      auto* entry = reinterpret_cast<struct dirent64*>(g_dirent_buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      std::size_t length = std::strlen(name) + 1;
      if (count == kMaxEntries || pool + length > sizeof g_names) {
        complete = false;
        continue;
      }
      std::memcpy(g_names + pool, name, length);
      // Insertion into the sorted list; the folder holds a handful of files.
      std::size_t at = count++;
      while (at > 0 && std::strcmp(g_sorted[at - 1], g_names + pool) > 0) {
        g_sorted[at] = g_sorted[at - 1];
        --at;
      }
      g_sorted[at] = g_names + pool;
      pool += length;
    }
  }
  // With names missing from the list the oldest ones are not known.
  if (complete)
    for (std::size_t i = 0; i + keep < count; ++i) unlinkat(fd, g_sorted[i], 0);
  close(fd);
}

}  // namespace vokar::platform
