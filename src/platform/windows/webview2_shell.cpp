// The shell's windows and event loop (see webview2_shell.h).
#include "platform/windows/webview2_shell.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "core/data_dir.h"
#include "core/log.h"
#include "platform/monitor_choice.h"
#include "platform/web_content.h"
#include "platform/windows/app_user_model_id.h"

namespace vokar::platform {

// The window procedures are static and reach the shell through this pointer. run() sets it before
// the first window is made and finish() clears it, so they check it for null.
WebView2Shell* g_shell = nullptr;

namespace {

constexpr wchar_t kWindowClass[] = L"VokarStandWindow";
// A second launch finds the running instance by this class name, so it is part of the agreement
// between two processes.
constexpr wchar_t kCallClass[] = L"VokarStandCalls";
// The "Local\" prefix limits the name to one Windows session: users signed in side by side can
// each run an instance.
constexpr wchar_t kInstanceMutex[] = L"Local\\app.vokarstand.pos.instance";
constexpr UINT kRunCalls = WM_APP + 1;
// A second launch tells the running one through WM_COPYDATA with this tag.
constexpr ULONG_PTR kSecondLaunch = 0x564B5354;  // "VKST"

#ifndef VOKAR_DEV_SERVER
#define VOKAR_DEV_SERVER ""
#endif

RECT monitor_rect(HMONITOR monitor) {
  // Zeroed first, so a monitor that has just gone yields an empty rectangle at 0, 0 instead of
  // random numbers.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  return info.rcMonitor;
}

std::vector<HMONITOR> all_monitors() {
  std::vector<HMONITOR> out;
  // The call returns only after the last monitor was reported, so the callback can fill the local
  // vector through its LPARAM. The lambda must capture nothing to serve as a C callback.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(m);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// 96 dpi is 100 %: 1024 logical pixels at 144 dpi give 1024 * 144 / 96 = 1536. MulDiv rounds to
// the nearest pixel.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

void show_error_box(const std::string& text) {
  core::log_error("%s", text.c_str());
  MessageBoxW(nullptr, win::to_wide(text).c_str(), win::to_wide(kMainWindowTitle).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

WebView2Shell::WebView2Shell(DesktopOptions options)
    : options_(std::move(options)), csp_(content_security_policy(configured_api_servers())) {
  // A server given in the options wins over the one set at build time.
  if (options_.dev_server.empty()) options_.dev_server = VOKAR_DEV_SERVER;
}

WebView2Shell::~WebView2Shell() {
  if (instance_) CloseHandle(instance_);
  if (background_brush_) DeleteObject(background_brush_);
}

// --- Calls onto the UI thread ------------------------------------------------

void WebView2Shell::post_to_ui(std::function<void()> fn) {
  // On the UI thread the function runs at once, ahead of calls that are already queued. Code that
  // depends on the queue's order, or must not run inside the current handler, uses post_later().
  if (on_ui_thread()) {
    fn();
    return;
  }
  post_later(std::move(fn));
}

void WebView2Shell::post_later(std::function<void()> fn) {
  if (!calls_.push(std::move(fn))) return;  // a wake-up is on its way
  if (HWND target = calls_hwnd_.load()) PostMessageW(target, kRunCalls, 0, 0);
}

LRESULT CALLBACK WebView2Shell::call_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunCalls && g_shell) {
    // One message runs the queue rather than one function: post_later() sends no further message
    // while a wake-up is on its way.
    g_shell->calls_.run();
    return 0;
  }
  if (msg == WM_COPYDATA && g_shell) {
    // A second launch of the program: its command line and folder are not
    // used; the running window comes to the front.
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    // The sender waits in SendMessageTimeoutW until this returns, so a slow hook holds up the
    // second launch. Data with another tag is ignored.
    if (data && data->dwData == kSecondLaunch && g_shell->hooks_.second_launch) g_shell->hooks_.second_launch();
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// --- Single instance -----------------------------------------------------------

bool WebView2Shell::acquire_instance() {
  instance_ = CreateMutexW(nullptr, TRUE, kInstanceMutex);
  // CreateMutexW succeeds for an existing name too and tells the difference only through the last
  // error, which must be read before any other call. The handle stays open until the destructor,
  // which keeps the name taken.
  if (instance_ && GetLastError() != ERROR_ALREADY_EXISTS) return true;
  // Another instance runs: hand it this launch and end.
  HWND running = nullptr;
  // Up to 50 tries, 100 ms apart: about five seconds for the other instance to create its call
  // window.
  for (int attempt = 0; attempt < 50 && !running; ++attempt) {
    // The call window is message-only, and such windows are found only under HWND_MESSAGE.
    running = FindWindowExW(HWND_MESSAGE, nullptr, kCallClass, nullptr);
    if (!running) Sleep(100);  // it may still be starting
  }
  if (running) {
    // This launch is the foreground process: it lets the running one come
    // to the front, which Windows refuses to a background process.
    if (!win::grant_foreground(running))
      core::log_warning("the running instance may not come to the front: %s",
                        win::error_text(GetLastError()).c_str());
    std::wstring line = GetCommandLineW();
    COPYDATASTRUCT data{};
    data.dwData = kSecondLaunch;
    // In bytes and with the terminator: a line of 10 characters gives (10 + 1) * 2 = 22.
    data.cbData = static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t));
    data.lpData = line.data();
    DWORD_PTR result = 0;
    // WM_COPYDATA must be sent, not posted, as the data has to stay valid while it is read. The
    // time limit of 5000 ms keeps a hung instance from blocking this one.
    SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000,
                        &result);
  }
  return false;
}

// --- Windows -------------------------------------------------------------------

WebView2Shell::Window* WebView2Shell::find_window(std::string_view label) {
  // The pointer belongs to windows_ and is valid until the entry is erased in on_destroyed(); do
  // not keep it across anything that may destroy the window.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebView2Shell::Window* WebView2Shell::find_window(HWND hwnd) {
  for (auto& [label, w] : windows_)
    if (w->hwnd == hwnd) return w.get();
  return nullptr;
}

WebView2Shell::Window* WebView2Shell::create_window(const std::string& label, const std::string& title,
                                                    const std::string& page, int width, int height) {
  // Messages sent during CreateWindowExW find no entry in windows_ yet and get default handling.
  // The entry is added only once the handle exists, and before attach_web_view(), which looks the
  // window up by its label.
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = label;
  w->page = page;
  std::wstring wide_title = win::to_wide(title);
  UINT dpi = GetDpiForSystem();
  RECT r{0, 0, scaled(width, dpi), scaled(height, dpi)};
  // The requested size is that of the content; this widens it by the frame and title bar at the
  // same scale.
  AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  w->hwnd = CreateWindowExW(0, kWindowClass, wide_title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (!w->hwnd) return nullptr;
  windows_.insert_or_assign(label, std::move(owned));
  attach_web_view(label);
  return w;
}

void WebView2Shell::forward_focus(Window* w) {
  // The frame itself holds the focus after activation, a message box or a
  // file dialog: keystrokes and scans belong to the page.
  if (w && w->controller) w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// --- Window state, reveal, background ---------------------------------------------

void WebView2Shell::track_normal(Window* w) {
  // Called on every move and size change. Hidden, minimised, maximised and full-screen states are
  // skipped, so the rectangle kept is the one to return to.
  if (w->label != "main" || w->full.on || !IsWindowVisible(w->hwnd) || IsIconic(w->hwnd) || IsZoomed(w->hwnd))
    return;
  GetWindowRect(w->hwnd, &main_normal_);
}

void WebView2Shell::save_main_state() {
  Window* w = find_window("main");
  // Nothing is written before the window was shown once: a start that ends early leaves the saved
  // state as it was.
  if (!w || !state_file_ || !main_shown_once_) return;
  // The last size and position while neither maximised nor full screen: the
  // position in desktop coordinates, the size in logical pixels at the
  // scale of the window's monitor.
  RECT r = main_normal_;
  // No normal rectangle was recorded, so the window's present one has to do.
  if (r.right <= r.left || r.bottom <= r.top) GetWindowRect(w->hwnd, &r);
  WindowState s = win::logical_state(r, win::window_dpi(w->hwnd));
  s.maximized = IsZoomed(w->hwnd) != FALSE;
  s.fullscreen = w->full.on;
  // In full screen the present style is not the user's choice; the one remembered from before is
  // used.
  s.decorated = w->full.on ? (w->full.style_before & WS_CAPTION) != 0
                           : (GetWindowLongW(w->hwnd, GWL_STYLE) & WS_CAPTION) != 0;
  if (auto saved = save_window_state(*state_file_, "main", s); !saved)
    core::log_warning("window state not saved: %s", saved.error().c_str());
}

void WebView2Shell::restore_main_geometry_impl(const std::filesystem::path& state_file) {
  state_file_ = state_file;
  Window* w = find_window("main");
  if (!w) return;
  auto states = load_window_states(state_file);
  auto it = states.find("main");
  if (it == states.end()) return;
  // Kept for show_main_window_impl(), which applies the maximised and full-screen states; here
  // only position, size and frame are restored.
  saved_main_ = it->second;
  std::vector<Rect> areas = win::work_areas();
  const WindowState& saved = it->second;
  // Onto the saved monitor first (the primary one when that is gone), so
  // that the window takes that monitor's scale; then the size at that
  // scale, fitted to its work area, and a dropped position centred there.
  Placement p = win::physical_placement(saved, kMainMinWidth, kMainMinHeight, areas,
                                        win::dpi_at(POINT{saved.x, saved.y}));
  const bool positioned = p.x && p.y;
  if (positioned || !areas.empty()) {
    POINT at = positioned ? POINT{*p.x, *p.y} : POINT{areas.front().x, areas.front().y};
    // Moves without resizing. The placement is then computed again, because the window's scale may
    // have changed with the monitor and the first size would no longer fit.
    SetWindowPos(w->hwnd, nullptr, at.x, at.y, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    p = win::physical_placement(saved, kMainMinWidth, kMainMinHeight, areas, win::window_dpi(w->hwnd));
    if (!positioned) {
      const Rect& area = areas.front();
      // Half of the free space: an area 1920 wide and a window 1280 wide give an offset of 320. A
      // window larger than the area starts at its edge, not left of it.
      p.x = area.x + std::max(0, (area.width - p.width) / 2);
      p.y = area.y + std::max(0, (area.height - p.height) / 2);
    }
    SetWindowPos(w->hwnd, nullptr, *p.x, *p.y, p.width, p.height, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    SetWindowPos(w->hwnd, nullptr, 0, 0, p.width, p.height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
  if (!saved.decorated) {
    LONG style = GetWindowLongW(w->hwnd, GWL_STYLE);
    SetWindowLongW(w->hwnd, GWL_STYLE, style & ~static_cast<LONG>(WS_CAPTION | WS_THICKFRAME));
    // Windows keeps the old frame after a style change until SWP_FRAMECHANGED makes it compute the
    // frame anew.
    SetWindowPos(w->hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Recorded by hand, as track_normal() ignores the window while it is still hidden.
  GetWindowRect(w->hwnd, &main_normal_);
}

void WebView2Shell::show_main_window_impl() {
  Window* w = find_window("main");
  if (!w) return;
  ShowWindow(w->hwnd, saved_main_ && saved_main_->maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
  // After ShowWindow, so that full screen starts from the shown window on the monitor it really
  // occupies.
  if (saved_main_ && saved_main_->fullscreen)
    win::set_full_screen(w->hwnd, w->full, true, MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST), true);
  // From here on save_main_state() may write the window's state.
  main_shown_once_ = true;
  SetForegroundWindow(w->hwnd);
  forward_focus(w);
}

void WebView2Shell::focus_main_window_impl() {
  Window* w = find_window("main");
  // A window that is not yet shown stays hidden: a second launch during the start does not reveal
  // it early.
  if (!w || !IsWindowVisible(w->hwnd)) return;
  if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
  SetForegroundWindow(w->hwnd);
  forward_focus(w);
}

void WebView2Shell::set_main_background_impl(Rgb c) {
  Window* w = find_window("main");
  if (!w) return;
  // The new brush is made before the old one is deleted, so a failure leaves the present colour in
  // place and paint_notice() never gets a deleted brush.
  HBRUSH brush = CreateSolidBrush(RGB(c.red, c.green, c.blue));
  if (!brush) return;  // the web view keeps its colour when the window's could not be set
  if (background_brush_) DeleteObject(background_brush_);
  background_brush_ = brush;
  background_ = c;
  InvalidateRect(w->hwnd, nullptr, TRUE);
  // A web view that is still missing is passed over here; the window's own colour is set either
  // way. The 255 is the alpha value, fully opaque.
  if (w->controller)
    if (auto c2 = w->controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, c.red, c.green, c.blue});
}

void WebView2Shell::paint_notice(Window* w, HDC dc) {
  RECT r;
  GetClientRect(w->hwnd, &r);
  if (background_brush_) FillRect(dc, &r, background_brush_);
  // The text shows only while the window has no web view; with one, the page covers this area.
  if (notice_.empty() || w->controller) return;
  std::wstring text = win::to_wide(notice_);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(40, 40, 48));
  InflateRect(&r, -48, -48);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
}

// --- Customer display ----------------------------------------------------------

Expected<CustomerDisplayOpened> WebView2Shell::open_customer_display_impl() {
  // At most one customer display exists. An open one is restored and shown without activation, and
  // the second value of the result tells the caller that it was open already.
  if (Window* d = find_window("customer-display")) {
    if (IsIconic(d->hwnd)) ShowWindow(d->hwnd, SW_SHOWNOACTIVATE);
    ShowWindow(d->hwnd, SW_SHOWNOACTIVATE);
    return CustomerDisplayOpened{false, true};
  }
  Window* main = find_window("main");
  // Stays empty while the main window is hidden or on no monitor, so the choice is made without
  // it.
  std::optional<MonitorOrigin> main_origin;
  if (main && IsWindowVisible(main->hwnd)) {
    if (HMONITOR m = MonitorFromWindow(main->hwnd, MONITOR_DEFAULTTONULL)) {
      RECT r = monitor_rect(m);
      main_origin = MonitorOrigin{r.left, r.top};
    }
  }
  // `origins` is built in the order of `monitors`, so the chosen index is valid for both.
  std::vector<HMONITOR> monitors = all_monitors();
  std::vector<MonitorOrigin> origins;
  for (HMONITOR m : monitors) {
    RECT r = monitor_rect(m);
    origins.push_back({r.left, r.top});
  }
  auto target = choose_customer_display_monitor(main_origin, origins);
  Window* d = create_window("customer-display", kCustomerDisplayTitle, kCustomerDisplayPage, 1024, 768);
  if (!d) return unexpected(win::error_text(GetLastError()));
  // Never activated: the cashier goes on typing in the main window.
  if (target) {
    const MonitorOrigin& at = origins[*target];
    // The window is moved to its monitor before it is shown and made full screen, so it does not
    // appear on the cashier's monitor first.
    if (!SetWindowPos(d->hwnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
      return unexpected(win::error_text(GetLastError()));
    ShowWindow(d->hwnd, SW_SHOWNOACTIVATE);
    win::set_full_screen(d->hwnd, d->full, true, monitors[*target], false);
  } else {
    // No suitable monitor: an ordinary window centred in the work area. With an area 1920 wide and
    // a window 1040 wide, x is the left edge plus 440.
    RECT r;
    GetWindowRect(d->hwnd, &r);
    HMONITOR m = main ? MonitorFromWindow(main->hwnd, MONITOR_DEFAULTTOPRIMARY)
                      : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(m, &info)) {
      const RECT& area = info.rcWork;
      int x = area.left + ((area.right - area.left) - (r.right - r.left)) / 2;
      int y = area.top + ((area.bottom - area.top) - (r.bottom - r.top)) / 2;
      SetWindowPos(d->hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(d->hwnd, SW_SHOWNOACTIVATE);
  }
  // The main window keeps (or, should anything have activated the display,
  // takes back) the keyboard focus, inside its page.
  if (main && IsWindowVisible(main->hwnd)) {
    if (GetForegroundWindow() != main->hwnd) SetForegroundWindow(main->hwnd);
    forward_focus(main);
  }
  return CustomerDisplayOpened{target.has_value(), false};
}

void WebView2Shell::close_customer_display_impl() {
  // DestroyWindow sends WM_DESTROY before it returns; on_destroyed() does the cleaning up and `d`
  // is dangling afterwards.
  if (Window* d = find_window("customer-display")) DestroyWindow(d->hwnd);
}

void WebView2Shell::quit_impl(int code) {
  // Set before the window goes, because on_destroyed() posts this value as the quit code during
  // DestroyWindow.
  exit_code_ = code;
  if (Window* main = find_window("main")) DestroyWindow(main->hwnd);
  else PostQuitMessage(code);
}

// --- Window procedure and event loop -----------------------------------------------

LRESULT CALLBACK WebView2Shell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WebView2Shell* shell = g_shell;
  Window* w = shell ? shell->find_window(hwnd) : nullptr;
  if (w && win::forwards_focus(msg, wp)) {
    // Default handling comes first, since it may itself set the focus to the frame; the page gets
    // it last.
    LRESULT result = DefWindowProcW(hwnd, msg, wp, lp);
    shell->forward_focus(w);
    return result;
  }
  // The id is registered at run time and cannot be a case label. Zero is ruled out because it
  // would match WM_NULL.
  if (shell && msg == win::taskbar_created_message() && msg != 0) {
    // Explorer restarted: its new taskbar knows no icon of ours.
    if (w && w->label == "main" && shell->tray_added_) {
      // Cleared first, so a failed attempt leaves it false and the next notification tries again.
      shell->tray_added_ = false;
      shell->add_tray_icon(hwnd);
    }
    return 0;
  }
  switch (msg) {
    case WM_SIZE:
      if (w && w->controller) {
        RECT bounds;
        GetClientRect(hwnd, &bounds);
        // The web view does not follow its parent's size by itself; without this the page would
        // keep its old bounds.
        w->controller->put_Bounds(bounds);
      }
      if (w) shell->track_normal(w);
      if (w && !w->controller) InvalidateRect(hwnd, nullptr, TRUE);
      break;
    case WM_MOVE:
      if (w) shell->track_normal(w);
      break;
    case WM_GETMINMAXINFO:
      if (w && w->label == "main") {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        // The limit applies to the outer window, so the frame is added to the smallest content
        // size. The present style is used, as a window without a caption needs less.
        UINT dpi = win::window_dpi(hwnd);
        RECT r{0, 0, scaled(kMainMinWidth, dpi), scaled(kMainMinHeight, dpi)};
        AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE, 0, dpi);
        info->ptMinTrackSize = POINT{r.right - r.left, r.bottom - r.top};
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      // Both windows show the interface's colour (and, while the web view is
      // being made again, what is happening) until the page covers them.
      if (w && shell->background_brush_) {
        shell->paint_notice(w, reinterpret_cast<HDC>(wp));
        // Tells Windows that the background is done; otherwise the default would run as well.
        return 1;
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: take the size Windows suggests.
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Windows ends the process once this returns: save, stop the workers
      // and close the store first.
      if (wp && w && w->label == "main") shell->end_session();
      return 0;
    case WM_DESTROY:
      if (shell) shell->on_destroyed(hwnd);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void WebView2Shell::end_session() {
  // Marked before the work starts, as pump_while() dispatches messages and a repeated
  // WM_ENDSESSION could arrive in the middle.
  if (session_ended_) return;
  session_ended_ = true;
  core::log_info("the Windows session ends: shutting down");
  save_main_state();
  if (hooks_.session_ending) pump_while(hooks_.session_ending);
}

void WebView2Shell::on_destroyed(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w) return;
  // A copy, because erasing the entry below destroys the Window and the label inside it.
  std::string label = w->label;
  // Closed while the parent window still exists, and before the entry is dropped.
  if (w->controller) w->controller->Close();
  replies_.forget(label);
  std::erase(waiting_for_environment_, label);
  if (label == "main") {
    // Must come before the entry is erased: it looks up "main" and reads the window's style and
    // scale from the handle.
    save_main_state();
    if (tray_added_) {
      NOTIFYICONDATAW data{};
      data.cbSize = sizeof data;
      data.hWnd = hwnd;
      data.uID = 1;
      Shell_NotifyIconW(NIM_DELETE, &data);
      tray_added_ = false;
    }
    // The customer display (and anything else) ends with the main window.
    std::vector<HWND> others;
    for (auto& [other, entry] : windows_)
      if (other != "main") others.push_back(entry->hwnd);
    for (HWND other : others) DestroyWindow(other);
    windows_.erase(label);
    PostQuitMessage(exit_code_);
    return;
  }
  windows_.erase(label);
}

int WebView2Shell::run(bridge::Dispatcher& dispatcher, DesktopHooks hooks) {
  // Before any window: the taskbar groups them, and the Start menu
  // shortcut, under this one id.
  win::apply_app_user_model_id();
  // Has to come before the first window, or Windows would scale the windows itself and report
  // unscaled sizes.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // Checked before COM, the loader and any window of our own, so a second launch ends quickly and
  // with code 0.
  if (!acquire_instance()) {
    core::log_info("%s is already running: its window comes to the front", core::kProductName);
    return 0;
  }
  auto loader = load_webview2_loader();
  if (!loader) {
    show_error_box(win::kLoaderMissing);
    return 3;
  }
  loader_ = *loader;
  std::string runtime;
  if (auto problem = runtime_problem(loader_, runtime)) {
    core::log_error("WebView2 Runtime: %s", runtime.empty() ? "none installed" : runtime.c_str());
    show_error_box(*problem);
    return 3;
  }
  core::log_info("WebView2 Runtime %s", runtime.c_str());

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    core::log_error("COM could not be started on the window thread");
    return 1;
  }
  com_started_ = true;  // ended once, in finish()
  ui_thread_ = GetCurrentThreadId();
  dispatcher_ = &dispatcher;
  hooks_ = std::move(hooks);
  // Before the first CreateWindowExW, since the window procedures depend on it.
  g_shell = this;

  HINSTANCE module = GetModuleHandleW(nullptr);
  icon_ = LoadIconW(module, MAKEINTRESOURCEW(1));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WebView2Shell::window_proc;
  window_class.hInstance = module;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = icon_;
  window_class.hIconSm = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), 0));
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);
  WNDCLASSEXW call_class{};
  call_class.cbSize = sizeof call_class;
  call_class.lpfnWndProc = &WebView2Shell::call_proc;
  call_class.hInstance = module;
  call_class.lpszClassName = kCallClass;
  RegisterClassExW(&call_class);
  // Made before the main window and the setup hook, so that calls from other threads have a
  // target. A second launch also looks for this window.
  calls_hwnd_ = CreateWindowExW(0, kCallClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);

  // The web views' own data (local storage, caches) in Local AppData; a
  // data folder named in the environment holds it too.
  if (const char* over = std::getenv(core::kDataDirVariable); over && *over) {
    // If the data folder cannot be determined, user_data_ stays as it was.
    if (auto dir = core::data_dir()) user_data_ = *dir / "webview2";
  } else {
    PWSTR local = nullptr;
    auto roaming = core::data_dir();
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local && roaming)
      user_data_ = win::web_view_data_folder(*roaming, std::filesystem::path(local) / core::kAppIdentifier);
    // Freed whether or not the call succeeded, as its documentation asks of the caller.
    if (local) CoTaskMemFree(local);
  }

  // The main window exists (hidden) before the setup hook runs; its web view
  // follows once the environment is ready.
  Window* main = create_window("main", kMainWindowTitle, "index.html", kMainWidth, kMainHeight);
  if (!main) {
    core::log_error("the main window could not be made: %s", win::error_text(GetLastError()).c_str());
    return 1;
  }
  // From now on WM_ERASEBKGND has a brush and paints the window before the page is there.
  set_main_background_impl(kMainBackground);
  if (hooks_.setup) {
    if (auto setup = hooks_.setup(); !setup) {
      core::log_error("setup failed: %s", setup.error().c_str());
      DestroyWindow(main->hwnd);
      return 1;
    }
  }
  start_environment();
  // With no environment on its way no web view would follow, so the program ends here, with 1 if
  // no other code was set.
  if (!environment_pending_) {
    DestroyWindow(main->hwnd);
    return exit_code_ ? exit_code_ : 1;
  }

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // A code set by the shell wins over the one carried by the quit message.
  return exit_code_ != 0 ? exit_code_ : static_cast<int>(msg.wParam);
}

void WebView2Shell::pump_while(const std::function<void()>& work) {
  // The workers may still call into the windows while they stop: keep
  // answering those calls here until `work` is done.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // `work` runs on its own thread while this one goes on dispatching. Run here directly, it could
  // wait forever for a call that only this thread can answer. The references it captures hold
  // because of the join below.
  std::thread worker([&] {
    work();
    SetEvent(done);
  });
  while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG msg;
    // The queue is emptied before waiting again: the wait reports only input that is new since the
    // last look.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  worker.join();
  CloseHandle(done);
  // The loop ends as soon as the event is set, so calls queued last may still be waiting; they run
  // here.
  calls_.run();
}

void WebView2Shell::finish(const std::function<void()>& work) {
  // Zero means that run() ended before it started COM: there are no windows to answer for, and
  // `work` can run directly.
  if (!ui_thread_) {
    work();
    return;
  }
  pump_while(work);
  // The environment is a COM object and must be released before CoUninitialize.
  environment_ = Com<ICoreWebView2Environment>();
  // Taken out atomically, so a thread calling post_later() after this finds no target and posts
  // nothing.
  if (HWND calls = calls_hwnd_.exchange(nullptr)) DestroyWindow(calls);
  g_shell = nullptr;
  if (com_started_) CoUninitialize();
  com_started_ = false;
}

std::unique_ptr<DesktopShell> make_desktop_shell(DesktopOptions options) {
  return std::make_unique<WebView2Shell>(std::move(options));
}

}  // namespace vokar::platform
