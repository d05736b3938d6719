// Thread names: every thread the host starts carries a name of its role
// ("lan-hub", "lan-hub-req", "blocking-worker", ...). The name is kept in a
// fixed thread-local buffer so that the crash hook can read it from a signal
// handler; it is also given to the OS (cut to 15 bytes on Linux).
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace vokar::core {

// Names the calling thread. The process's main thread calls this with "main".
void set_thread_name(std::string_view name);

// The calling thread's name, or "unnamed". Async-signal-safe.
const char* thread_name();

// Starts a thread that names itself before running `fn`.
template <class Fn>
std::thread named_thread(std::string name, Fn&& fn) {
  return std::thread([name = std::move(name), fn = std::forward<Fn>(fn)]() mutable {
    set_thread_name(name);
    fn();
  });
}

}  // namespace vokar::core

namespace vokar::core {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it.
// Returns false when such a thread cannot be created.
bool run_on_large_stack(std::size_t stack_bytes, void (*fn)(void*), void* arg);

}  // namespace vokar::core
