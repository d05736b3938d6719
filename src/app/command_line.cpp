/*
 * Turns the program's arguments into a CommandLine and supplies the texts that go with it. The
 * parser only sets flags while it walks the arguments and judges combinations after the loop, so
 * the order of options does not matter, except that --help ends the walk at once. A refusal comes
 * back as an error text, and nothing is printed here.
 */
#include "app/command_line.h"

#include "app/startup.h"
#include "core/data_dir.h"

namespace vokar::app {

Expected<CommandLine> parse_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  bool headless = false;
  bool version = false;
  bool test_page_options = false;
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      line.mode = RunMode::kHelp;
      // An error before this point still wins: "--bogus --help" is refused, while "--help --bogus"
      // shows the help.
      return line;  // whatever follows
    } else if (arg == "--version") {
      // Only noted here, so an unknown option later on the line is still refused.
      version = true;
    } else if (arg == "--headless") {
      headless = true;
    } else if (arg == "--test-hook") {
      line.desktop.test_hook = true;
    } else if (arg.starts_with("--main-page=")) {
      // "--main-page=" is 12 characters long and "--test-pages=" below is 13; each offset must
      // follow its prefix. An empty value is accepted, which is why a separate flag records that
      // the option was given.
      line.desktop.main_page = std::string(arg.substr(12));
      test_page_options = true;
    } else if (arg.starts_with("--test-pages=")) {
      line.desktop.test_pages = std::filesystem::path(arg.substr(13));
      test_page_options = true;
    } else if (arg.starts_with("-")) {
      // A lone "-" ends up here too, while an empty argument falls to the branch below.
      return unexpected("unknown option '" + std::string(arg) + "'");
    } else {
      return unexpected("unexpected argument '" + std::string(arg) + "'");
    }
  }
  // Comes before the combination checks, so "--version --headless --test-hook" gives the version
  // and no error.
  if (version) {
    line.mode = RunMode::kVersion;
    return line;
  }
  if (test_page_options && !line.desktop.test_hook)
    return unexpected(std::string("--main-page and --test-pages go with --test-hook only"));
  if (headless && line.desktop.test_hook)
    return unexpected(std::string("--headless and --test-hook cannot be used together"));
  if (headless) line.mode = RunMode::kHeadless;
  return line;
}

std::string help_text() {
  std::string text =
      "Usage: vokarstand [--headless | --version | --help]\n"
      "VokarStand POS: the desktop host of the point-of-sale screens.\n"
      "\n"
      "Modes:\n"
      "  (none)        the desktop application: the main window with the point-of-sale\n"
      "                screens; a second start brings the running one to the front\n"
      "  --headless    no windows: commands as JSON lines on standard input, answers\n"
      "                and events as JSON lines on standard output\n"
      "  --version     print the version and exit\n"
      "  -h, --help    print this help and exit\n"
      "\n"
      "Environment:\n"
      "  VOKARSTAND_DATA_DIR  the data folder (records, kitchen hub state, crash\n"
      "                       records, logs); replaces the default below\n"
      "  XDG_DATA_HOME        the default data folder is $XDG_DATA_HOME/";
  text += core::kAppIdentifier;
  text +=
      "\n"
      "                       (~/.local/share/";
  text += core::kAppIdentifier;
  text +=
      " when XDG_DATA_HOME is not set)\n"
      "  VOKARSTAND_LOG       log level: error, warning, info (default) or debug\n"
      "\n"
      "The log goes to standard error; the desktop application also keeps it in\n"
      "the data folder, in logs/vokarstand.log and up to three older files.\n"
      "\n"
      "Developer options:\n"
      "  --test-hook [--main-page=PAGE] [--test-pages=DIR]\n"
      "                the desktop application driven by a test over standard input\n"
      "                and output\n"
      "\n"
      "Exit status: 0 when the program ended normally, 1 when it could not start,\n"
      "2 for a command line it does not understand.\n";
  return text;
}

std::string version_text() {
  return std::string("vokarstand ") + kAppVersion + "\n";
}

// The test hook has no RunMode of its own: it is kDesktop with a flag set, so the flag has to be
// asked for.
std::string_view mode_name(const CommandLine& line) {
  if (line.mode == RunMode::kHeadless) return "headless";
  return line.desktop.test_hook ? "test hook" : "desktop";
}

}  // namespace vokar::app
