// Faults: the host's own broken assumptions (a panic) and exceptions that
// escape a thread or a command's job.
//
// A fault is reported once to the process-wide fault hook, which the crash
// log wraps at start-up to leave a crash record; the default hook writes the
// fault to standard error. A panic then unwinds the current job with
// core::Panic, so the job's owner can answer with its failure text and the
// process goes on. Fatal signals are handled by the crash log itself.
#pragma once

#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vokar::core {

struct Fault {
  std::string_view message;  // "panic" when the fault carries no text
  std::string_view file;
  uint32_t line = 0;
  uint32_t column = 0;
};

using FaultHook = void (*)(const Fault&);

// Installs `hook` and returns the one it replaces (never null).
FaultHook set_fault_hook(FaultHook hook);
// The default hook: "thread '<name>' panicked at file:line:column:" and the
// message on standard error.
void default_fault_hook(const Fault& fault);
// Passes the fault to the installed hook.
void report_fault(const Fault& fault);

// Thrown by panic() after the fault was reported.
class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// Reports an exception that escaped a job (a Panic was already reported).
void report_escaped_exception(std::exception_ptr error,
                              std::source_location where = std::source_location::current());

// Runs `fn`; an exception escaping it is reported as a fault and swallowed.
// Returns true when `fn` completed.
template <class Fn>
bool run_guarded(Fn&& fn, std::source_location where = std::source_location::current()) {
  try {
    fn();
    return true;
  } catch (...) {
    report_escaped_exception(std::current_exception(), where);
    return false;
  }
}

}  // namespace vokar::core

// Checks one of the host's own assumptions; a broken one is a panic.
#define VOKAR_ASSERT(condition, message)                          \
  do {                                                            \
    if (!(condition)) ::vokar::core::panic(message);              \
  } while (false)
