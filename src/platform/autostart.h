// Start at login: offered to the web interface (enable, disable, is
// enabled), never switched on by the host itself.
//
// Linux: an XDG autostart entry "<config>/autostart/VokarStand.desktop"
// ($XDG_CONFIG_HOME, default ~/.config) starting the executable with no
// arguments; an entry the user's desktop disabled ("Hidden=true" or
// "X-GNOME-Autostart-enabled=false") is reported as not enabled.
// Windows: the value "VokarStand" under the current user's Run key, with
// the state under Explorer\StartupApproved\Run honoured when reporting.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace vokar::platform {

Expected<bool> autostart_is_enabled();
Status autostart_enable();
Status autostart_disable();

// Pure parts of the Linux entry.
std::string autostart_desktop_entry(const std::filesystem::path& executable);
bool autostart_entry_enabled(std::string_view entry_text);
// Quotes a path for an Exec line of a desktop entry.
std::string desktop_exec_quote(std::string_view path);

}  // namespace vokar::platform
