// The command line of the vokarstand executable: which mode it runs in.
//
//   vokarstand              the desktop application
//   vokarstand --headless   the command table over standard input/output
//   vokarstand --version    the version, then exit
//   vokarstand --help       the options and environment settings, then exit
//
// Developer options, for tests and benchmarks: --test-hook, and with it
// --main-page=PAGE and --test-pages=DIR (platform/linux/gtk_test_hook.h).
// Anything else is refused: main() prints the reason and exits with 2.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "platform/desktop_shell.h"

namespace vokar::app {

enum class RunMode { kDesktop, kHeadless, kHelp, kVersion };

struct CommandLine {
  RunMode mode = RunMode::kDesktop;
  platform::DesktopOptions desktop;  // the test hook's options
};

// Exit code for a refused command line.
inline constexpr int kUsageExitCode = 2;

// `args` without the program name. The error is one line naming the fault.
Expected<CommandLine> parse_command_line(std::span<const std::string_view> args);

// What --help prints.
std::string help_text();
// What --version prints: "vokarstand <version>".
std::string version_text();
// The mode's name for the log: "desktop", "headless", "test hook".
std::string_view mode_name(const CommandLine& line);

}  // namespace vokar::app
