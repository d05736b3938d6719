/*
 * Keeps a name for each thread in a fixed thread-local buffer, passes it on to the operating
 * system, and runs a callback on a temporary thread with a chosen stack size. Setting a name
 * changes only the calling thread's buffer, which thread_name then reads back. The two
 * run_on_large_stack forms, Windows and pthread, both block until the callback has returned.
 */
#include "core/thread_name.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace vokar::core {
namespace {
// Zero-initialised, so an unnamed thread reads "" and reports "unnamed".
thread_local char t_name[64];
}  // namespace

void set_thread_name(std::string_view name) {
  // One byte stays free for the terminator: a 70-byte name keeps its first 63 bytes.
  std::size_t n = name.size() < sizeof t_name - 1 ? name.size() : sizeof t_name - 1;
  std::memcpy(t_name, name.data(), n);
  t_name[n] = '\0';
#ifdef _WIN32
  // SetThreadDescription came with Windows 10 1607 (and is missing from
  // MinGW-w64's import libraries): looked up at run time.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) {
    std::wstring wide(t_name, t_name + n);
    set_description(GetCurrentThread(), wide.c_str());
  }
#else
  // Linux refuses a longer name outright instead of cutting it, so it is cut here to 15 bytes and
  // a terminator.
  char os_name[16];
  std::size_t m = n < 15 ? n : 15;
  std::memcpy(os_name, t_name, m);
  os_name[m] = '\0';
  pthread_setname_np(pthread_self(), os_name);
#endif
}

const char* thread_name() { return t_name[0] ? t_name : "unnamed"; }

}  // namespace vokar::core

namespace vokar::core {

#ifdef _WIN32
bool run_on_large_stack(std::size_t stack_bytes, void (*fn)(void*), void* arg) {
  // Lives in this frame and is passed by address, which holds only because the function waits for
  // the thread before returning.
  struct Call { void (*fn)(void*); void* arg; } call{fn, arg};
  HANDLE h = CreateThread(nullptr, stack_bytes,
      [](LPVOID p) -> DWORD { auto* c = static_cast<Call*>(p); c->fn(c->arg); return 0; },
      &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!h) return false;
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  return true;
}
#else
bool run_on_large_stack(std::size_t stack_bytes, void (*fn)(void*), void* arg) {
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
            pthread_create(&thread, &attr, [](void* p) -> void* {
              auto* c = static_cast<Call*>(p);
              c->fn(c->arg);
              return nullptr;
            }, &call) == 0;
  pthread_attr_destroy(&attr);
  if (ok) pthread_join(thread, nullptr);
  return ok;
}
#endif

}  // namespace vokar::core
