/*
 * Records faults of the process as JSON files and hands them back on request. Faults arrive by
 * three ways, the fault hook, the terminate handler and the fatal-fault handler, and all end in
 * record_fault, which fills static buffers under RecordLock and writes one file. The directory has
 * to be set first, since record_fault does nothing without it; the version may follow at any time
 * and is null in records until then. take_crash_records is the reading side and runs as ordinary
 * code that may allocate.
 */
#include "app/crash_log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/fault.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "platform/fatal_fault.h"
#include "platform/file_text.h"

namespace vokar::app {
namespace fs = std::filesystem;

namespace {

// Slots. The path texts are copied into fixed buffers so that the signal
// path reads them without touching the heap.
std::atomic<bool> g_dir_claimed{false};
// Each slot has two flags: "claimed" picks the single caller that may write the buffer, and "set"
// is stored with release order once the text is complete. A reader that sees "set" with acquire
// order therefore sees the whole text, never half of it.
std::atomic<bool> g_dir_set{false};
char g_dir[4096];
std::atomic<bool> g_version_claimed{false};
std::atomic<bool> g_version_set{false};
char g_version[256];
std::atomic<bool> g_installed{false};
// Needs no flag: install_crash_hook fills it before it installs any of the handlers that read it.
char g_process[1024];

// Record buffers, used under the record lock only.
char g_stack[kCrashTextLimit + 8];
// Twice 65,536 bytes times 6 takes 12 of the 13 parts; the last 65,536 bytes are for the remaining
// members.
char g_record[13 * kCrashTextLimit];  // both texts escaped at worst 6 bytes per byte
// The 64 extra bytes cover the separator, "crash-", up to 20 digits, ".json" and the terminator,
// 33 bytes at most.
char g_file[sizeof g_dir + 64];

// Starts as a callable hook, because another thread may enter crash_hook before install_crash_hook
// has stored the returned one.
core::FaultHook g_previous_hook = &core::default_fault_hook;
std::terminate_handler g_previous_terminate = nullptr;

// A thread that has recorded the fault that is ending the process (an
// exception escaping to std::terminate) is not recorded again by the abort
// signal that follows.
thread_local bool t_fatal_recorded = false;
// Its address names the thread, usable inside a signal handler.
thread_local char t_marker = 0;
// Null while the lock is free, otherwise the address of the owner's t_marker.
std::atomic<const void*> g_record_owner{nullptr};

// Serialises record writing. A second fault on the thread that is writing
// (a fault inside the crash log itself) does not wait for itself.
class RecordLock {
 public:
  RecordLock() {
    const void* self = &t_marker;
    for (;;) {
      const void* expected = nullptr;
      // On failure the exchange puts the current owner into `expected`, which the test below
      // compares with this thread. That is also why `expected` is reset to null on each round.
      if (g_record_owner.compare_exchange_strong(expected, self)) {
        acquired_ = true;
        return;
      }
      if (expected == self) return;
      std::this_thread::yield();
    }
  }
  ~RecordLock() {
    // A guard that did not acquire must leave the owner alone, or the nested one would release the
    // lock of the outer one.
    if (acquired_) g_record_owner.store(nullptr);
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  bool acquired() const { return acquired_; }

 private:
  bool acquired_ = false;
};

// Appends to a fixed buffer; remembers whether anything did not fit.
class BoundedWriter {
 public:
  BoundedWriter(char* out, std::size_t size) : out_(out), size_(size) {}

  void put(char c) {
    // Once the buffer is full, further bytes are dropped and only the flag tells, so used_ never
    // exceeds size_.
    if (used_ < size_)
      out_[used_++] = c;
    else
      overflow_ = true;
  }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  void put_number(uint64_t value, int min_digits = 1) {
    // 20 digits hold the largest uint64_t, so min_digits must not exceed 20. Digits are produced
    // lowest first and written out backwards; the do loop makes 0 come out as "0".
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < min_digits);
    while (n > 0) put(digits[--n]);
  }
  // A JSON string, escaped as core::write_json does; an invalid UTF-8 byte
  // becomes U+FFFD.
  void put_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    put('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t start = pos;
      const char32_t c = core::next_code_point(text, pos);
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        case 0xFFFD: put("\xEF\xBF\xBD"); break;
        default:
          if (c < 0x20) {
            put("\\u00");
            put(kHex[c >> 4]);
            put(kHex[c & 0xf]);
          } else {
            put(text.substr(start, pos - start));
          }
      }
    }
    put('"');
  }

  std::size_t used() const { return used_; }
  bool overflow() const { return overflow_; }

 private:
  char* out_;
  std::size_t size_;
  std::size_t used_ = 0;
  bool overflow_ = false;
};

void copy_text(char* out, std::size_t size, std::string_view text) {
  // Needs a size of at least 1, since size - 1 would wrap at 0. The cut is by bytes, so callers
  // check the length or cut on a character boundary first.
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
#else
  return path.string();
#endif
}

// Writes one record for a fault and prunes the folder. Runs on the faulting
// thread, possibly inside a signal handler: no allocation from here on.
void record_fault(std::string_view message, std::string_view file, uint32_t line,
                  uint32_t column) {
  if (!g_dir_set.load(std::memory_order_acquire)) return;
  RecordLock lock;
  // This thread is already writing a record and the buffers are in use further up its stack.
  if (!lock.acquired()) return;

  const int64_t now = core::hub_clock_ms();

  BoundedWriter stack(g_stack, sizeof g_stack);
  stack.put("at ");
  stack.put(file);
  stack.put(':');
  stack.put_number(line);
  stack.put(':');
  stack.put_number(column);
  stack.put('\n');
  std::size_t used = stack.used();
  // A very long file name can fill the buffer, and then there is no room for frames.
  if (used < sizeof g_stack) used += platform::capture_stack_trace(g_stack + used, sizeof g_stack - used);
  // The buffer is 8 bytes larger than the limit, so a trace that fills it is seen as too long and
  // is cut between characters.
  const std::string_view stack_text(g_stack, cut_on_char_boundary({g_stack, used}, kCrashTextLimit));

  const char* thread = core::thread_name();
  if (std::strcmp(thread, "unnamed") == 0 && platform::is_main_thread()) thread = "main";

  CrashFacts facts;
  facts.at_ms = now;
  facts.message = message.substr(0, cut_on_char_boundary(message, kCrashTextLimit));
  facts.stack = stack_text;
  facts.thread = thread;
  facts.process = g_process;
  facts.app_version = g_version_set.load(std::memory_order_acquire) ? g_version : nullptr;
  const std::size_t length = write_crash_record(facts, g_record, sizeof g_record);

  // A length of 0 means the record did not fit; no file is written then, but the folder is still
  // pruned below.
  if (length > 0 && platform::create_directories_now(g_dir)) {
    // One byte is held back for the terminator stored after the name.
    BoundedWriter name(g_file, sizeof g_file - 1);
    name.put(std::string_view(g_dir));
#ifdef _WIN32
    name.put('\\');
#else
    name.put('/');
#endif
    name.put("crash-");
    // The same clock value gives the file name and the "at" member. Names sort by time as long as
    // the number of digits stays the same, which take_crash_records relies on.
    name.put_number(static_cast<uint64_t>(now));
    name.put(".json");
    g_file[name.used()] = '\0';
    if (!name.overflow()) platform::replace_file_now(g_file, g_record, length);
  }
  platform::prune_directory_now(g_dir, kCrashFilesKept);
}


void crash_hook(const core::Fault& fault) {
  // Recording comes first, so the file is written whatever the previous hook does with the fault.
  record_fault(fault.message, fault.file, fault.line, fault.column);
  g_previous_hook(fault);
}

// An exception that escapes a thread ends here, still on the throwing
// thread's stack (nothing was unwound), so the stack trace shows the throw.
void on_terminate() {
  // Without an active exception, as when std::terminate is called directly, nothing is recorded
  // here and t_fatal_recorded stays false, so the abort signal can still be recorded.
  if (std::exception_ptr error = std::current_exception()) {
    std::string message = "panic";
    bool reported = false;
    try {
      std::rethrow_exception(error);
    } catch (const core::Panic&) {
      reported = true;  // recorded where it was raised
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (const std::string& text) {
      message = text;
    } catch (const char* text) {
      if (text) message = text;
    } catch (...) {
    }
    // Goes through the fault hook instead of record_fault, so the previous hook hears of the
    // exception too. The text is still "panic" for a thrown type not caught by name above.
    if (!reported) core::report_fault(core::Fault{message, "<unknown>", 0, 0});
    t_fatal_recorded = true;
  }
  if (g_previous_terminate) g_previous_terminate();
  // Reached when there was no previous handler or it returned; a terminate handler must not
  // return.
  std::abort();
}

void on_fatal_fault(const char* description) {
  if (t_fatal_recorded) return;
  record_fault(description, "<unknown>", 0, 0);
}

}  // namespace

const char* os_release() {
#if defined(_WIN32)
#define VOKAR_OS_FAMILY "windows"
#elif defined(__APPLE__)
#define VOKAR_OS_FAMILY "macos"
#else
#define VOKAR_OS_FAMILY "linux"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define VOKAR_ARCH "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VOKAR_ARCH "aarch64"
#else
#define VOKAR_ARCH "unknown"
#endif
  // Adjacent literals are joined at compile time, so the result is static text that a signal
  // handler can use.
  return VOKAR_OS_FAMILY " " VOKAR_ARCH;
#undef VOKAR_OS_FAMILY
#undef VOKAR_ARCH
}

std::size_t cut_on_char_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  // A continuation byte at the cut means the cut splits a character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

void format_crash_time(int64_t ms, char out[24]) {
  // Keeps z below from being negative, so plain truncating division is enough.
  if (ms < 0) ms = 0;
  const int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const int64_t z = days + 719468;
  // Days are counted from 1 March of year 0, which puts the leap day at the end of a year; an era
  // is 400 years or 146097 days. Take 1769850303042 ms: days is 20484, z is 739952, era is 5 and
  // doe is 9467.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // Continuing the example, yoe is 25, doy is 336 and mp is 10, counted from March, which gives
  // day 31 and month 1.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the 1: 25 + 2000 + 1 is
  // 2026.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  const int64_t fields[] = {year, month, day, rest / 3600000, rest / 60000 % 60, rest / 1000 % 60,
                            rest % 1000};
  const int widths[] = {4, 2, 2, 2, 2, 2, 3};
  const char separators[] = {'-', '-', 'T', ':', ':', '.', 'Z'};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 7; ++i) {
    int64_t value = fields[i];
    // Fills each field from its last digit, so 42 in a width of 3 becomes "042". The widths add up
    // to 17 and the seven separators make it 24.
    for (int w = widths[i] - 1; w >= 0; --w) {
      out[at + static_cast<std::size_t>(w)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at += static_cast<std::size_t>(widths[i]);
    out[at++] = separators[i];
  }
}

std::size_t write_crash_record(const CrashFacts& facts, char* out, std::size_t size) {
  char at[24];
  format_crash_time(facts.at_ms, at);
  BoundedWriter w(out, size);
  w.put("{\"at\":");
  // `at` has no terminator, so its length must be passed.
  w.put_string(std::string_view(at, sizeof at));
  w.put(",\"device\":{\"appVersion\":");
  if (facts.app_version)
    w.put_string(facts.app_version);
  else
    w.put("null");
  w.put(",\"osRelease\":");
  w.put_string(os_release());
  w.put("},\"exception\":\"panic\",\"kind\":\"native\",\"message\":");
  w.put_string(facts.message);
  w.put(",\"process\":");
  w.put_string(facts.process);
  w.put(",\"stack\":");
  w.put_string(facts.stack);
  w.put(",\"thread\":");
  w.put_string(facts.thread);
  w.put(",\"type\":");
  w.put_string(kCrashType);
  w.put('}');
  // Returning 0 on overflow keeps a cut-off, unparsable record from being written.
  return w.overflow() ? 0 : w.used();
}

bool set_crash_dir(const fs::path& dir) {
  const std::string text = path_text(dir);
  // Checked before the slot is claimed, so a refused path leaves it free for a later call.
  if (text.empty() || text.size() >= sizeof g_dir) return false;
  if (g_dir_claimed.exchange(true)) return false;
  copy_text(g_dir, sizeof g_dir, text);
  g_dir_set.store(true, std::memory_order_release);
  return true;
}

void set_app_version(std::string_view version) {
  if (g_version_claimed.exchange(true)) return;
  copy_text(g_version, sizeof g_version, version.substr(0, cut_on_char_boundary(version, sizeof g_version - 1)));
  g_version_set.store(true, std::memory_order_release);
}

std::optional<fs::path> crash_dir() {
  if (!g_dir_set.load(std::memory_order_acquire)) return std::nullopt;
#ifdef _WIN32
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(g_dir)));
#else
  return fs::path(g_dir);
#endif
}

void install_crash_hook() {
  // A second run would store crash_hook as its own previous hook and make it call itself without
  // end.
  if (g_installed.exchange(true)) return;
  const std::string process = platform::executable_file_name();
  copy_text(g_process, sizeof g_process, process.substr(0, cut_on_char_boundary(process, sizeof g_process - 1)));
  g_previous_hook = core::set_fault_hook(&crash_hook);
  g_previous_terminate = std::set_terminate(&on_terminate);
  platform::install_fatal_fault_handler(&on_fatal_fault);
}

core::Json take_crash_records(const fs::path& dir) {
  core::Json records = core::Json::array();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return records;
  // The names are collected before anything is removed, since deleting during the iteration could
  // disturb it.
  std::vector<fs::path> paths;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    if (auto text = platform::read_file_text(path); text && core::is_valid_utf8(*text)) {
      if (auto parsed = core::parse_json(*text)) records.push_back(std::move(*parsed));
    }
    // Removed whether or not it parsed, so a damaged file is not met again on the next call. A
    // failure only lands in `ec` and the loop goes on.
    fs::remove(path, ec);
  }
  return records;
}

bridge::Reply crash_log_take(bridge::CommandContext&, bridge::Args&) {
  auto dir = crash_dir();
  if (!dir) return bridge::ok_json(core::Json::array());
  return bridge::ok_json(take_crash_records(*dir));
}

}  // namespace vokar::app
