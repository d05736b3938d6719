/*
 * Turns a printf-style message into one finished line and writes it to standard error and, while
 * one is open, to a rotating file. The level functions go through log_formatted to log_line, which
 * checks the threshold, builds the line without a lock and takes g_mutex only to write. The
 * threshold is a separate atomic, so a suppressed message never waits for the mutex. The file's
 * handle, path, limits and byte count belong together and change only under g_mutex. The file
 * joins in once log_to_file succeeds and drops out at stop_log_file or when a rotation cannot
 * reopen it.
 */
#include "core/log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include "core/thread_name.h"

namespace vokar::core {
namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};

// The file sink. g_mutex also keeps lines from different threads whole on
// standard error.
std::mutex g_mutex;
// Null means that no file is in use and lines go to standard error alone.
std::FILE* g_file = nullptr;
std::filesystem::path g_path;
LogFileLimits g_limits;
// Running byte count of the open file, kept so that write_locked need not ask the file system
// before each line.
std::uintmax_t g_size = 0;

std::FILE* open_append(const std::filesystem::path& path) {
#ifdef _WIN32
  // Binary mode keeps "\n" a single byte on disk, so the count in g_size matches the file.
  return _wfopen(path.c_str(), L"abN");  // N: not inherited by child processes
#else
  return std::fopen(path.c_str(), "ae");  // e: close on exec
#endif
}

std::filesystem::path numbered(const std::filesystem::path& path, int n) {
  std::filesystem::path out = path;
  out += "." + std::to_string(n);
  return out;
}

// Closes the full file, shifts the older ones up by one and begins a new
// file. Failures to rename are left alone: the worst case is a lost old file.
void rotate_locked() {
  // The caller holds g_mutex and has checked that g_file is not null. The file is closed before
  // the renames because Windows refuses to rename a file held open like this.
  std::fclose(g_file);
  g_file = nullptr;
  std::error_code ec;
  if (g_limits.files_kept <= 0) {
    std::filesystem::remove(g_path, ec);
  } else {
    std::filesystem::remove(numbered(g_path, g_limits.files_kept), ec);
    // Works from the oldest down so that no rename lands on a file still to be moved. With
    // files_kept 3: ".3" is removed, ".2" becomes ".3", ".1" becomes ".2", then the current file
    // becomes ".1".
    for (int n = g_limits.files_kept - 1; n >= 1; --n)
      std::filesystem::rename(numbered(g_path, n), numbered(g_path, n + 1), ec);
    std::filesystem::rename(g_path, numbered(g_path, 1), ec);
  }
  g_file = open_append(g_path);
  g_size = 0;
}

void write_locked(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (!g_file) return;
  // An empty file is never rotated, so a line longer than the whole limit still gets written. With
  // a limit of 1048576 and 1048500 bytes in the file, a 100-byte line rotates first.
  if (g_size > 0 && g_size + line.size() > g_limits.file_bytes) {
    rotate_locked();
    if (!g_file) return;
  }
  if (std::fwrite(line.data(), 1, line.size(), g_file) == line.size() && std::fflush(g_file) == 0) {
    g_size += line.size();
  }
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view clip_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped; while it is a continuation byte, the cut lies inside a
  // sequence and moves back. Cutting "abc€" (6 bytes) at 4 steps back to 3 and gives "abc".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and be escaped
    // as control characters, with a bad index into kHex.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(ch);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

VOKAR_PRINTF_LIKE(2, 0)
void log_formatted(LogLevel level, const char* format, std::va_list args) {
  if (!log_enabled(level)) return;
  // One byte over the limit, so that a cut message is cut again at a
  // character boundary by format_log_line.
  char buffer[kLogMessageLimit + 2];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, not what it stored. A 5000-byte
  // message gives 5000, but the buffer holds 4097 bytes and the terminator, so 4097 is used.
  std::size_t length =
      static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1;
  log_line(level, std::string_view(buffer, length));
}

}  // namespace

std::optional<LogLevel> parse_log_level(std::string_view name) {
  if (name == "error") return LogLevel::kError;
  if (name == "warning") return LogLevel::kWarning;
  if (name == "info") return LogLevel::kInfo;
  if (name == "debug") return LogLevel::kDebug;
  return std::nullopt;
}

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
  }
  return "info";
}

void set_log_level(LogLevel level) {
  g_level.store(static_cast<int>(level));
}

LogLevel log_level() {
  return static_cast<LogLevel>(g_level.load());
}

bool log_enabled(LogLevel level) {
  // Enumerators count up from the most severe, so a threshold of kWarning (1) admits kError (0)
  // and kWarning only.
  return static_cast<int>(level) <= g_level.load();
}

void configure_log_from_environment() {
  const char* value = std::getenv(kLogVariable);
  if (!value || !*value) return set_log_level(LogLevel::kInfo);
  if (auto level = parse_log_level(value)) return set_log_level(*level);
  // Set before the warning below, which an earlier threshold of error would suppress.
  set_log_level(LogLevel::kInfo);
  log_warning("%s=%s is not a log level (error, warning, info or debug); logging at info",
              kLogVariable, value);
}

Status log_to_file(const std::filesystem::path& folder, LogFileLimits limits) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return unexpected("cannot create " + folder.string() + ": " + ec.message());
  std::filesystem::path path = folder / kLogFileName;
  std::FILE* file = open_append(path);
  if (!file) {
    // Saved at once, since building the strings below may change errno.
    int error = errno;
    return unexpected("cannot open " + path.string() + ": " +
                      std::generic_category().message(error));
  }
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  // The slow file work is done by now; the lock covers just the swap, so no writer sees the new
  // handle with the old path, limits or size.
  std::lock_guard lock(g_mutex);
  if (g_file) std::fclose(g_file);
  g_file = file;
  g_path = std::move(path);
  g_limits = limits;
  // The file is opened for appending, so bytes from earlier runs count towards the limit.
  g_size = ec ? 0 : size;
  return {};
}

void stop_log_file() {
  std::lock_guard lock(g_mutex);
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
}

std::string format_log_line(int64_t unix_ms, LogLevel level, std::string_view thread,
                            std::string_view message) {
  std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char stamp[96];  // room for any int the fields could hold
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(unix_ms % 1000));
  std::string line = stamp;
  line += ' ';
  line += log_level_name(level);
  line += " [";
  append_escaped(line, thread);
  line += "] ";
  // The limit applies before escaping, so the written text can be longer: one control byte may
  // become four characters, such as \x1b.
  append_escaped(line, clip_bytes(message, kLogMessageLimit));
  return line;
}

void log_line(LogLevel level, std::string_view message) {
  if (!log_enabled(level)) return;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // A clock before 1970 is clamped to 0, as a negative remainder would spoil the milliseconds
  // field.
  std::string line = format_log_line(now < 0 ? 0 : now, level, thread_name(), message);
  line += '\n';
  // Taken after formatting, so lines from two threads may appear slightly out of timestamp order.
  std::lock_guard lock(g_mutex);
  write_locked(line);
}

#define VOKAR_LOG_FUNCTION(name, level) \
  void name(const char* format, ...) {  \
    std::va_list args;                  \
    va_start(args, format);             \
    log_formatted(level, format, args); \
    va_end(args);                       \
  }

VOKAR_LOG_FUNCTION(log_error, LogLevel::kError)
VOKAR_LOG_FUNCTION(log_warning, LogLevel::kWarning)
VOKAR_LOG_FUNCTION(log_info, LogLevel::kInfo)
VOKAR_LOG_FUNCTION(log_debug, LogLevel::kDebug)

#undef VOKAR_LOG_FUNCTION

}  // namespace vokar::core
