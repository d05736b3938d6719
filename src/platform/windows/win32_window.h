// The Win32 parts of the Windows shell that need no WebView2, kept apart so
// that they run under Wine against plain windows (tests/windows): the queue
// of calls onto the UI thread, focus forwarding into the window's content,
// the foreground grant to a running instance, monitors and saved geometry
// in logical units, the full-screen style switch and the tray icon's
// re-creation after an Explorer restart.
#pragma once

#include "platform/windows/win_text.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/window_state.h"

namespace vokar::platform::win {

// Calls queued for the UI thread. push() says whether the queue was empty,
// so that the caller posts one wake-up per empty-to-busy change, not one
// per call (a message queue holds at most 10,000 posted messages).
class UiCalls {
 public:
  bool push(std::function<void()> fn);
  // Runs the queued calls, and those they queue, until the queue is empty.
  void run();

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> calls_;
};

// Whether a message of a top-level window should hand the keyboard focus on
// to its content (the web view): the window got the focus itself
// (WM_SETFOCUS: after Alt+Tab, a message box, a file dialog) or was
// activated (WM_ACTIVATE other than WA_INACTIVE, while not minimised).
bool forwards_focus(UINT msg, WPARAM wp);

// Lets the process that owns `running` (the instance already running) take
// the foreground: Windows refuses SetForegroundWindow to a background
// process unless the foreground one grants it. False when it could not.
bool grant_foreground(HWND running);

// The monitors' work areas in physical pixels, the primary monitor first.
std::vector<Rect> work_areas();
// The scale of the monitor nearest to a point, 96 = 100 %.
UINT dpi_at(POINT point);
// The scale of a window's monitor, 96 when unknown.
UINT window_dpi(HWND hwnd);

// The saved state kept in logical units (96 per inch): the position in
// desktop coordinates and the outer size at the scale of the window's
// monitor divided out.
WindowState logical_state(const RECT& outer, UINT dpi);
// Where and how large a window saved as `saved` opens: the size scaled to
// the monitor that holds the saved position and clamped to that monitor's
// work area (`areas`, primary first), the position dropped when no monitor
// holds enough of it. `min_width` and `min_height` are logical.
Placement physical_placement(const WindowState& saved, int min_width, int min_height,
                             const std::vector<Rect>& areas, UINT dpi);

// Switches a window to full screen on `monitor` (a borderless popup the
// size of the monitor) or back to its style and rectangle before.
struct FullScreen {
  bool on = false;
  LONG style_before = 0;
  RECT rect_before{};
};
void set_full_screen(HWND hwnd, FullScreen& state, bool on, HMONITOR monitor, bool activate);

// The message Explorer broadcasts when the taskbar is created again.
UINT taskbar_created_message();

// What the cashier is told when the web view cannot run.
inline constexpr const char* kRuntimeMissing =
    "VokarStand POS needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
    "Install the WebView2 Runtime from Microsoft (the Evergreen installer at "
    "https://developer.microsoft.com/microsoft-edge/webview2/), then start VokarStand POS again.";
inline constexpr const char* kLoaderMissing =
    "VokarStand POS cannot start: the file WebView2Loader.dll is missing from its folder.\n\n"
    "Install VokarStand POS again to repair it.";

// The sentence for a failed start of the web view's environment: the
// documented causes in words a shop can act on (the data folder in use or
// not writable; the runtime missing or uninstalled), anything else with the
// system's text.
std::string environment_failure_text(HRESULT hr, const std::filesystem::path& user_data);

// The web view's own data (local storage, caches: large, and tied to this
// PC) belongs in Local AppData, not in the roaming profile. Returns
// `local`/webview2, after moving a folder left in `roaming`/webview2 by an
// earlier version there once; when that move fails the old folder stays in
// use (the shop's local storage is in it) and the failure is logged.
std::filesystem::path web_view_data_folder(const std::filesystem::path& roaming, const std::filesystem::path& local);

}  // namespace vokar::platform::win
