// Fatal faults of the process (Linux: the signals SIGSEGV, SIGBUS, SIGILL,
// SIGFPE and SIGABRT; Windows: the unhandled-exception filter) and the
// facilities the crash log needs while handling one.
//
// Everything marked async-signal-safe allocates nothing and takes no lock,
// so it may run inside a signal handler. Those functions that use static
// buffers are not reentrant: the crash log calls them under its own lock.
#pragma once

#include <cstddef>
#include <string>

namespace vokar::platform {

// Called on the faulting thread with a short description of the fault
// ("SIGSEGV (invalid memory reference)"). Must be async-signal-safe.
using FatalFaultHandler = void (*)(const char* description);

// Installs `handler` for the fatal faults. After it returns, the fault goes
// on to the handler that was installed before (by default: the process ends
// with that signal). Also prepares what the handler needs later (the stack
// walker is loaded now, an alternate signal stack is set for this thread).
void install_fatal_fault_handler(FatalFaultHandler handler);

// The calling thread's stack, one frame per line, written into `out`;
// returns the bytes written. Async-signal-safe once the handler is installed.
std::size_t capture_stack_trace(char* out, std::size_t size);

// The file name of the running executable, or "" when it cannot be found.
std::string executable_file_name();

// Whether the caller is the process's main thread. Async-signal-safe.
bool is_main_thread();

// Creates `path` (UTF-8) and its missing parents. Async-signal-safe.
bool create_directories_now(const char* path);

// Creates or replaces the file `path` with `data`; when that fails, no
// partial file is left. Async-signal-safe.
bool replace_file_now(const char* path, const char* data, std::size_t size);

// Deletes entries of the folder `dir`, in ascending order of their names,
// until at most `keep` remain; failures are skipped. Async-signal-safe, not
// reentrant.
void prune_directory_now(const char* dir, std::size_t keep);

}  // namespace vokar::platform
