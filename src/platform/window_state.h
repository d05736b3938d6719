// The window-state file ".window-state.json" in the data directory: the saved
// geometry of the host's windows, by label.
//
//   {"main": {"x": 10, "y": 20, "width": 1280, "height": 800,
//             "maximized": false, "fullscreen": false, "decorated": true}}
//
// The customer display is never saved or restored. Visibility is not kept.
// A damaged file or entry is treated as absent: losing a window position is
// cosmetic and must never stop the host.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace vokar::platform {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowState {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// False for windows whose state is never kept ("customer-display").
bool window_state_kept(std::string_view label);

WindowStates parse_window_states(std::string_view text);
std::string write_window_states(const WindowStates& states);

// Reads the file; a missing or damaged file gives no states.
WindowStates load_window_states(const std::filesystem::path& file);
// Replaces the entry of `label` in the file (other entries are kept) and
// writes it atomically. Ignores labels whose state is not kept.
Status save_window_state(const std::filesystem::path& file, std::string_view label,
                         const WindowState& state);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The saved geometry made safe to apply. `monitors` are the monitors' work
// areas (the screen less task bars and panels), in the units of `saved`,
// the primary one first. The position is dropped (nullopt x/y) when the
// saved rectangle would not overlap any of them by at least a title bar's
// worth (a monitor that has been unplugged since); the size is at least the
// minimum and, the minimum allowing, at most the work area of the monitor
// the window opens on (the primary one when the position was dropped).
struct Placement {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
};
Placement place_saved_window(const WindowState& saved, int min_width, int min_height,
                             std::span<const Rect> monitors);

}  // namespace vokar::platform
