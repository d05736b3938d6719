// Fatal faults on Windows: the unhandled-exception filter. The filter runs
// on the faulting thread; afterwards the previous filter decides what
// happens (by default Windows Error Reporting ends the process).
#include "platform/fatal_fault.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace vokar::platform {
namespace {

// Atomic because one thread installs the handler while the filter may read it on whichever thread
// faults.
std::atomic<FatalFaultHandler> g_handler{nullptr};
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
// Stays 0 until the handler is installed, and no running thread of the process has that id, so
// is_main_thread() is false until then.
DWORD g_main_thread = 0;

// Writes exactly `digits` digits with leading zeros, 0x1a2b at 8 digits becoming "00001a2b", and
// drops higher bits. Like append_text it advances `at`, stops silently at `size` and adds no NUL,
// so calls can be chained and the caller terminates.
void append_hex(char* out, std::size_t& at, std::size_t size, unsigned long long value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0 && at < size; shift -= 4)
    out[at++] = kHex[(value >> shift) & 0xf];
}

void append_text(char* out, std::size_t& at, std::size_t size, const char* text) {
  while (*text && at < size) out[at++] = *text++;
}

// The usual fatal exceptions by name, as the signals are named on Linux.
const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION (invalid memory reference)";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR (page could not be read)";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO (arithmetic fault)";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW (stack overflow)";
    // Null tells the filter to print the numeric code instead.
    default: return nullptr;
  }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  // A fixed stack buffer, because the heap may be damaged or locked by the time the filter runs.
  // The appends get one byte less than its size, which leaves room for the NUL.
  char description[80];
  std::size_t at = 0;
  // Missing exception details give code 0, described as "unhandled exception 0x00000000".
  DWORD code = pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 0;
  if (const char* name = exception_name(code)) {
    append_text(description, at, sizeof description - 1, name);
  } else {
    append_text(description, at, sizeof description - 1, "unhandled exception 0x");
    append_hex(description, at, sizeof description - 1, code, 8);
  }
  description[at] = '\0';
  // Loaded once, so the null test and the call use the same pointer.
  if (FatalFaultHandler handler = g_handler.load()) handler(description);
  return g_previous ? g_previous(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

// UTF-8 to UTF-16 into a fixed buffer; false when it does not fit.
bool widen(const char* text, wchar_t* out, int size) {
  return MultiByteToWideChar(CP_UTF8, 0, text, -1, out, size) > 0;
}

}  // namespace

void install_fatal_fault_handler(FatalFaultHandler handler) {
  // The calling thread becomes the main thread, so this belongs on that thread.
  g_main_thread = GetCurrentThreadId();
  // Stored before the filter is registered, so a fault right after registration already finds the
  // handler.
  g_handler.store(handler);
  // Install once: a second call would get this same filter back as the previous one, and it would
  // then call itself.
  g_previous = SetUnhandledExceptionFilter(on_unhandled_exception);
}

// Writes one line per frame, innermost first, and returns the length used; the text is cut at
// `size` and has no terminating NUL.
std::size_t capture_stack_trace(char* out, std::size_t size) {
  void* frames[62];
  USHORT count = CaptureStackBackTrace(0, 62, frames, nullptr);
  std::size_t at = 0;
  for (USHORT i = 0; i < count && at < size; ++i) {
    if (i) out[at++] = '\n';
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    auto address = reinterpret_cast<unsigned long long>(frames[i]);
    // Looks the module up by an address inside it. The reference count is left unchanged, so there
    // is nothing to release.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(frames[i]), &module) &&
        GetModuleFileNameA(module, name, MAX_PATH) > 0) {
      const char* base = std::strrchr(name, '\\');
      append_text(out, at, size, base ? base + 1 : name);
      append_text(out, at, size, "+0x");
      // The offset from the module's load address stays the same between runs of one build even
      // though the module may load elsewhere. Address 0x7ff612341a2b in a module at 0x7ff612340000
      // gives "+0x00001a2b".
      append_hex(out, at, size, address - reinterpret_cast<unsigned long long>(module), 8);
    } else {
      // Code outside a known module, such as generated code, has just its raw address.
      append_text(out, at, size, "0x");
      append_hex(out, at, size, address, 16);
    }
  }
  return at;
}

std::string executable_file_name() {
  wchar_t path[32768];
  DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  // A result equal to the buffer size means the path was cut off.
  if (n == 0 || n >= 32768) return "";
  const wchar_t* base = path;
  for (DWORD i = 0; i < n; ++i)
    if (path[i] == L'\\' || path[i] == L'/') base = path + i + 1;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, base, -1, nullptr, 0, nullptr, nullptr);
  // Length -1 makes the count include the NUL, so 1 means an empty name; the resize below drops
  // that NUL.
  if (bytes <= 1) return "";
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, base, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(bytes - 1));
  return out;
}

bool is_main_thread() { return GetCurrentThreadId() == g_main_thread; }

bool create_directories_now(const char* path) {
  wchar_t wide[32768];
  if (!widen(path, wide, 32768)) return false;
  // Ends the string at each separator in turn, so "C:\a\b" tries "C:", "C:\a" and "C:\a\b".
  // Starting at the second character keeps a leading separator from counting as the end of a part.
  for (wchar_t* p = wide + 1; ; ++p) {
    if (*p != L'\\' && *p != L'/' && *p != L'\0') continue;
    const wchar_t saved = *p;
    *p = L'\0';
    // "C:" itself cannot be created; later parts decide.
    if (!CreateDirectoryW(wide, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
        GetLastError() != ERROR_ACCESS_DENIED) {
      *p = saved;
      // A failure on an outer part is passed over; on the full path it is final.
      if (saved == L'\0') return false;
    } else {
      *p = saved;
    }
    if (saved == L'\0') break;
  }
  // Needed because "already exists" is also reported for a plain file of that name, and access
  // denied was let through above.
  DWORD attributes = GetFileAttributesW(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool replace_file_now(const char* path, const char* data, std::size_t size) {
  wchar_t wide[32768];
  if (!widen(path, wide, 32768)) return false;
  HANDLE file = CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::size_t done = 0;
  while (done < size) {
    // Keeps each write within WriteFile's 32-bit count, at most 256 MiB at a time.
    DWORD chunk = size - done > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size - done);
    DWORD written = 0;
    // A write that succeeds with zero bytes would otherwise repeat forever.
    if (!WriteFile(file, data + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
  // CloseHandle stands first so that the file is closed even after a short write; DeleteFileW
  // below needs it closed.
  const bool complete = CloseHandle(file) && done == size;
  // A record cut short (a full disk) is no record: left behind it would
  // count as one of the newest and push a whole older one out.
  if (!complete) DeleteFileW(wide);
  return complete;
}

namespace {
constexpr std::size_t kMaxEntries = 1024;
// Static because 1024 names of 260 two-byte characters take 532480 bytes, too much to put on a
// faulting thread's stack. The tables are shared without a lock, so one prune may run at a time.
wchar_t g_names[kMaxEntries][MAX_PATH];
const wchar_t* g_sorted[kMaxEntries];
wchar_t g_path[32768];
}  // namespace

void prune_directory_now(const char* dir, std::size_t keep) {
  // The reduced limit leaves room for the separator, a full file name and the NUL.
  if (!widen(dir, g_path, 32768 - MAX_PATH - 2)) return;
  std::size_t base = wcslen(g_path);
  g_path[base] = L'\\';
  g_path[base + 1] = L'*';
  g_path[base + 2] = L'\0';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(g_path, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::size_t count = 0;
  bool complete = true;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    // With more entries than the table holds nothing is deleted, since a partial listing cannot
    // tell which names are the newest.
    if (count == kMaxEntries) {
      complete = false;
      break;
    }
    const wchar_t* name = g_names[count];
    wcsncpy(g_names[count], found.cFileName, MAX_PATH - 1);
    g_names[count][MAX_PATH - 1] = L'\0';
    std::size_t at = count++;
    // Names here are ASCII ("crash-<ms>.json"); ordinal order is byte order.
    while (at > 0 && wcscmp(g_sorted[at - 1], name) > 0) {
      // Insertion sort that moves just the pointers; the names stay where they were copied.
      g_sorted[at] = g_sorted[at - 1];
      --at;
    }
    g_sorted[at] = name;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (!complete) return;
  // Ascending order puts the oldest first: with 12 entries and keep 10, indexes 0 and 1 are
  // deleted. Adding keep to i, not subtracting it from count, avoids unsigned wraparound when
  // there are fewer entries than keep.
  for (std::size_t i = 0; i + keep < count; ++i) {
    wcscpy(g_path + base + 1, g_sorted[i]);
    DeleteFileW(g_path);
  }
}

}  // namespace vokar::platform
