// The host's log: one line per event, to standard error and, for the desktop
// application, to a rotating file in the data directory.
//
// Levels, most severe first: error, warning, info, debug. A line is written
// when its level is at or above the threshold, which is info unless the
// environment variable VOKARSTAND_LOG names another level. A line reads
//
//   2025-03-01T09:15:02.117Z info [async-worker] kitchen hub started on 0.0.0.0 port 47321
//
// (UTC time, level, the writing thread's name, the message). Control
// characters in a message are written as \n, \t or \xNN, so text that came
// from outside cannot forge a line, and a message is cut at kLogMessageLimit
// bytes.
//
// What goes into the log is the caller's choice, and never a secret or a
// document: no keys, floor passes, print data, record contents. Log routes,
// addresses, ports, codes and counts.
//
// Every function here is thread-safe. None of them is async-signal-safe: the
// crash hook's signal handler must not log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

#if defined(__GNUC__) && defined(_WIN32)
#define VOKAR_PRINTF_LIKE(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#elif defined(__GNUC__)
#define VOKAR_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define VOKAR_PRINTF_LIKE(fmt, first)
#endif

namespace vokar::core {

enum class LogLevel { kError, kWarning, kInfo, kDebug };

inline constexpr const char* kLogVariable = "VOKARSTAND_LOG";
inline constexpr std::size_t kLogMessageLimit = 4096;
// The log file in its folder, and the names of the older ones: ".1" is the
// most recent, the oldest kept is ".<files_kept>".
inline constexpr const char* kLogFileName = "vokarstand.log";

struct LogFileLimits {
  std::uintmax_t file_bytes = 1 << 20;  // a file is rotated before it grows past this
  int files_kept = 3;                   // rotated files kept beside the current one
};

// "error", "warning", "info", "debug" (exactly), or nothing.
std::optional<LogLevel> parse_log_level(std::string_view name);
std::string_view log_level_name(LogLevel level);

void set_log_level(LogLevel level);
LogLevel log_level();
bool log_enabled(LogLevel level);

// Sets the threshold from VOKARSTAND_LOG. Unset or empty leaves info; an
// unknown value leaves info and is reported with a warning.
void configure_log_from_environment();

// From now on also appends every line to `folder`/vokarstand.log, creating
// the folder. Before a line would take the file past `limits.file_bytes` the
// file is renamed to ".1" (".1" to ".2" and so on, the oldest dropped) and a
// new one begun. Fails, with the reason, when the file cannot be opened: the
// log then goes on to standard error alone.
Status log_to_file(const std::filesystem::path& folder, LogFileLimits limits = {});
// Closes the log file; later lines go to standard error alone.
void stop_log_file();

// One line as the log writes it (without the line break).
std::string format_log_line(int64_t unix_ms, LogLevel level, std::string_view thread,
                            std::string_view message);

// Writes `message` at `level` when the threshold admits it.
void log_line(LogLevel level, std::string_view message);

void log_error(const char* format, ...) VOKAR_PRINTF_LIKE(1, 2);
void log_warning(const char* format, ...) VOKAR_PRINTF_LIKE(1, 2);
void log_info(const char* format, ...) VOKAR_PRINTF_LIKE(1, 2);
void log_debug(const char* format, ...) VOKAR_PRINTF_LIKE(1, 2);

}  // namespace vokar::core
