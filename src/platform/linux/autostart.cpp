/*
 * Turns start at login on and off by writing or deleting one desktop entry file, and reports the
 * state by reading it. The three calls find the file through entry_path, so they agree on it while
 * the environment stays the same. Nothing is remembered between calls, so a change made by the
 * desktop shows at the next query.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/data_dir.h"
#include "core/text.h"
#include "platform/durable_file.h"
#include "platform/file_text.h"

namespace vokar::platform {
namespace {

Expected<std::filesystem::path> entry_path() {
  std::filesystem::path config;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, and HOME is
  // used instead.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::filesystem::path(home) / ".config";
  } else {
    return unexpected(std::string("The configuration folder could not be found (HOME is not set)."));
  }
  return config / "autostart" / (std::string(core::kProductName) + ".desktop");
}

}  // namespace

std::string desktop_exec_quote(std::string_view path) {
  bool plain = !path.empty();
  for (char c : path)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_');
  if (plain) return std::string(path);
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    // A percent sign begins a field code in an Exec line, so a literal one is doubled:
    // /opt/50%/app becomes "/opt/50%%/app".
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string autostart_desktop_entry(const std::filesystem::path& executable) {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(core::kProductName) +
         "\nExec=" + desktop_exec_quote(executable.string()) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

bool autostart_entry_enabled(std::string_view text) {
  bool in_main_group = false;
  // An entry counts as enabled until a line says otherwise, and no later line turns it back on.
  bool enabled = true;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = core::trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Keys in other groups must not affect the answer.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = core::trim(line.substr(0, eq));
    std::string_view value = core::trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") enabled = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
  }
  return enabled;
}

Expected<bool> autostart_is_enabled() {
  auto path = entry_path();
  if (!path) return unexpected(path.error());
  auto text = read_file_text(*path);
  // A missing file is the normal disabled state, so a failed read is not reported as an error.
  if (!text) return false;
  return autostart_entry_enabled(*text);
}

Status autostart_enable() {
  auto path = entry_path();
  if (!path) return unexpected(path.error());
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected(std::string("The program's own path could not be found."));
  std::filesystem::create_directories(path->parent_path(), ec);
  // Replaces the whole entry, so a Hidden=true set by the desktop goes too. This also fails if the
  // folder could not be created above.
  if (!replace_file_durably(*path, autostart_desktop_entry(exe)))
    return unexpected("The autostart entry " + path->string() + " could not be written.");
  return {};
}

Status autostart_disable() {
  auto path = entry_path();
  if (!path) return unexpected(path.error());
  std::error_code ec;
  // remove sets no error for a file that does not exist, so disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return unexpected("The autostart entry " + path->string() + " could not be removed.");
  return {};
}

}  // namespace vokar::platform
