/*
 * Passes faults to one process-wide hook and turns escaped exceptions into faults. A panic is
 * reported before it is thrown, so the later catch in a job's guard must recognise it and stay
 * silent.
 */
#include "core/fault.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "core/thread_name.h"

namespace vokar::core {
namespace {
std::atomic<FaultHook> g_hook{&default_fault_hook};
}  // namespace

// A null hook restores the default, so report_fault can call the stored pointer without a check.
FaultHook set_fault_hook(FaultHook hook) {
  return g_hook.exchange(hook ? hook : &default_fault_hook);
}

void default_fault_hook(const Fault& fault) {
  std::string line = "thread '" + std::string(thread_name()) + "' panicked at " +
                     std::string(fault.file) + ":" + std::to_string(fault.line) + ":" +
                     std::to_string(fault.column) + ":\n" + std::string(fault.message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void report_fault(const Fault& fault) { g_hook.load()(fault); }

void panic(std::string_view message, std::source_location where) {
  // Fault holds only views, so this copy has to live until the hook has returned.
  std::string text = message.empty() ? std::string("panic") : std::string(message);
  report_fault(Fault{text, where.file_name(), where.line(), where.column()});
  throw Panic(text);
}

void report_escaped_exception(std::exception_ptr error, std::source_location where) {
  std::string message = "panic";
  try {
    // Rethrowing is how the stored exception's type is found. Panic derives from std::exception,
    // so its handler must come first or the panic would be reported twice.
    std::rethrow_exception(error);
  } catch (const Panic&) {
    return;  // reported where it was raised
  } catch (const std::exception& ex) {
    message = ex.what();
  } catch (const std::string& text) {
    message = text;
  } catch (const char* text) {
    message = text ? text : "panic";
  } catch (...) {
  }
  report_fault(Fault{message, where.file_name(), where.line(), where.column()});
}

}  // namespace vokar::core
