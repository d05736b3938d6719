/*
 * Carries calls from other threads onto the UI thread and does the window, monitor and data-folder
 * work the shell needs around its web views. Calls enter the queue through push() and leave it in
 * order through run(), with one mutex as the only state the two share. Saved geometry makes a
 * round trip: logical_state() divides the scale out of a window's size, and physical_placement()
 * multiplies it back in for the monitor where the window opens. Full-screen switching keeps its
 * way back in the caller's FullScreen, so the same object must be passed for entering and leaving.
 */
#include "platform/windows/win32_window.h"

#include <shellscalingapi.h>

#include <system_error>

#include "core/log.h"

namespace vokar::platform::win {

bool UiCalls::push(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // Read under the same lock as the append, so when several threads push onto an empty queue at
  // once, exactly one of them gets true.
  bool was_empty = calls_.empty();
  calls_.push_back(std::move(fn));
  return was_empty;
}

void UiCalls::run() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (calls_.empty()) return;
      fn = std::move(calls_.front());
      calls_.pop_front();
    }
    // Runs with the lock released, because the call may itself push() and std::mutex is not
    // recursive. The call has already left the queue, so such a push can return true again; a
    // wake-up that then finds nothing queued just returns.
    fn();
  }
}

bool forwards_focus(UINT msg, WPARAM wp) {
  if (msg == WM_SETFOCUS) return true;
  // The high word of wp is nonzero while the window is minimised.
  if (msg == WM_ACTIVATE) return LOWORD(wp) != WA_INACTIVE && HIWORD(wp) == 0;
  return false;
}

bool grant_foreground(HWND running) {
  DWORD process = 0;
  if (!running || !GetWindowThreadProcessId(running, &process) || !process) return false;
  return AllowSetForegroundWindow(process) != FALSE;
}

std::vector<Rect> work_areas() {
  std::vector<Rect> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM list) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        // Returning TRUE goes on to the next monitor; one that cannot be read is left out of the
        // list.
        if (!GetMonitorInfoW(m, &info)) return TRUE;
        auto* areas = reinterpret_cast<std::vector<Rect>*>(list);
        const RECT& r = info.rcWork;
        Rect area{r.left, r.top, r.right - r.left, r.bottom - r.top};
        if (info.dwFlags & MONITORINFOF_PRIMARY) areas->insert(areas->begin(), area);
        else areas->push_back(area);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

UINT dpi_at(POINT point) {
  HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
  UINT x = 0, y = 0;
  if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
  return 96;
}

UINT window_dpi(HWND hwnd) {
  UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi ? dpi : 96;
}

WindowState logical_state(const RECT& outer, UINT dpi) {
  WindowState s;
  s.x = outer.left;
  s.y = outer.top;
  // 1200 pixels at 144 dpi are stored as 800. The dpi must not be 0, for which MulDiv returns -1;
  // window_dpi() never gives 0.
  s.width = MulDiv(outer.right - outer.left, 96, static_cast<int>(dpi));
  s.height = MulDiv(outer.bottom - outer.top, 96, static_cast<int>(dpi));
  return s;
}

Placement physical_placement(const WindowState& saved, int min_width, int min_height,
                             const std::vector<Rect>& areas, UINT dpi) {
  const int scale = static_cast<int>(dpi ? dpi : 96);
  WindowState physical = saved;
  // A saved width of 800 opens as 1200 pixels at 144 dpi. The position stays as saved, since
  // logical_state() never scaled it.
  physical.width = MulDiv(saved.width, scale, 96);
  physical.height = MulDiv(saved.height, scale, 96);
  return place_saved_window(physical, MulDiv(min_width, scale, 96), MulDiv(min_height, scale, 96), areas);
}

void set_full_screen(HWND hwnd, FullScreen& state, bool on, HMONITOR monitor, bool activate) {
  // A second switch to on would otherwise save the borderless style and the monitor's rectangle as
  // the state to return to.
  if (on == state.on) return;
  const UINT activation = activate ? 0 : SWP_NOACTIVATE;
  if (on) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return;
    state.style_before = GetWindowLongW(hwnd, GWL_STYLE);
    GetWindowRect(hwnd, &state.rect_before);
    // Marked before the move: the size and move messages it sends must not
    // be taken for the window's normal geometry.
    state.on = true;
    DWORD style = (static_cast<DWORD>(state.style_before) & ~static_cast<DWORD>(WS_OVERLAPPEDWINDOW)) |
                  static_cast<DWORD>(WS_POPUP);
    SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(style));
    const RECT& r = info.rcMonitor;
    // SWP_FRAMECHANGED makes Windows recalculate the frame; without it the style set above would
    // not fully take effect.
    SetWindowPos(hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER | activation);
  } else {
    state.on = false;
    SetWindowLongW(hwnd, GWL_STYLE, state.style_before);
    const RECT& r = state.rect_before;
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOOWNERZORDER | activation);
  }
}

UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

std::string environment_failure_text(HRESULT hr, const std::filesystem::path& user_data) {
  if (hr == E_ACCESSDENIED || hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ||
      hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) || hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
    return "VokarStand POS cannot use its web view folder " + to_utf8(user_data.wstring()) +
           ": it is in use by another program or cannot be written. Close other copies of VokarStand POS, "
           "check that the folder can be written, then start VokarStand POS again.";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED) ||
      hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
    return kRuntimeMissing;
  return "The web view could not be started: " + error_text(static_cast<DWORD>(hr));
}

std::filesystem::path web_view_data_folder(const std::filesystem::path& roaming, const std::filesystem::path& local) {
  const std::filesystem::path old_folder = roaming / "webview2";
  const std::filesystem::path folder = local / "webview2";
  std::error_code ec;
  // An existing new folder wins even if the old one is still there. The error_code overloads
  // report a failed check as false instead of throwing.
  if (std::filesystem::exists(folder, ec) || !std::filesystem::exists(old_folder, ec)) return folder;
  std::filesystem::create_directories(local, ec);
  // Without MOVEFILE_COPY_ALLOWED this is a rename only, so it fails when the two folders lie on
  // different volumes.
  if (MoveFileExW(old_folder.c_str(), folder.c_str(), MOVEFILE_WRITE_THROUGH)) {
    core::log_info("web view data moved from %s to %s", to_utf8(old_folder.wstring()).c_str(),
                   to_utf8(folder.wstring()).c_str());
    return folder;
  }
  core::log_warning("web view data left in %s: it could not be moved to %s: %s",
                    to_utf8(old_folder.wstring()).c_str(), to_utf8(folder.wstring()).c_str(),
                    error_text(GetLastError()).c_str());
  return old_folder;
}

}  // namespace vokar::platform::win
