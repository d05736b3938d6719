// The crash log: a small JSON record in the data directory's "crash-logs"
// folder for every fault of the host's own code, collected (and deleted) by
// the web interface with crash_log_take.
//
// Faults recorded: panics and assertion failures (core::panic, VOKAR_ASSERT),
// exceptions escaping a command's job or any thread, and the fatal faults of
// platform/fatal_fault.h. Each record is written, then the fault is passed on
// unchanged (previous fault hook, terminate handler or signal disposition).
//
// A record is compact JSON with its members in name order:
//   {"at":"2026-01-31T09:05:03.042Z",
//    "device":{"appVersion":"1.4.2"|null,"osRelease":"windows x86_64"},
//    "exception":"panic","kind":"native","message":"...","process":"vokarstand",
//    "stack":"at file:line:column\n<frames>","thread":"lan-hub","type":"native_fault"}
// `message` and `stack` are cut to 65,536 bytes on a character boundary. The
// file is "crash-<milliseconds>.json"; at most 10 entries of the folder are
// kept (the oldest names go first, whatever they are).
//
// The record is built without allocating, in static buffers under a lock, so
// that the same code serves a signal handler; a fault while a record is
// being written on the same thread is passed on without a second record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "bridge/command.h"
#include "core/json.h"

namespace vokar::app {

inline constexpr const char* kCrashFolder = "crash-logs";
inline constexpr std::size_t kCrashFilesKept = 10;
inline constexpr std::size_t kCrashTextLimit = 65536;
// Tells the host's native faults apart from errors the web interface records.
inline constexpr const char* kCrashType = "native_fault";

// The process-wide slots, each set at most once (later calls are ignored).
// set_crash_dir returns true for the call that set it; only that caller
// installs the hook.
bool set_crash_dir(const std::filesystem::path& dir);
void set_app_version(std::string_view version);
std::optional<std::filesystem::path> crash_dir();

// Installs the crash hook: the fault hook (wrapping the previous one), the
// terminate handler and the fatal-fault handler. Once per process.
void install_crash_hook();

// "crash_log_take": the records of the crash directory, oldest first; every
// entry of the folder is deleted, readable or not. [] without a directory.
bridge::Reply crash_log_take(bridge::CommandContext& ctx, bridge::Args& args);
core::Json take_crash_records(const std::filesystem::path& dir);

// Building blocks, exposed for tests.

// "<family> <architecture>" of this build, e.g. "linux x86_64".
const char* os_release();
// Length of the longest prefix of at most `limit` bytes that ends on a
// character boundary.
std::size_t cut_on_char_boundary(std::string_view text, std::size_t limit);
// Milliseconds since the epoch as "YYYY-MM-DDTHH:MM:SS.mmmZ" (24 bytes, no
// terminator written). Negative times count as the epoch.
void format_crash_time(int64_t ms, char out[24]);

struct CrashFacts {
  int64_t at_ms = 0;
  std::string_view message;
  std::string_view stack;  // already "at <location>\n<frames>", cut
  std::string_view thread;
  std::string_view process;
  const char* app_version = nullptr;  // null: not set
};
// Writes the record as JSON into `out`; returns its length, or 0 when it
// does not fit. Allocates nothing.
std::size_t write_crash_record(const CrashFacts& facts, char* out, std::size_t size);

}  // namespace vokar::app
