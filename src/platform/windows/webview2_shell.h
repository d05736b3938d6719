// The Win32 + WebView2 form of the desktop shell (see platform/desktop_shell.h).
//
// One UI thread runs the message loop and owns every window and web view;
// ShellBase carries the calls of other threads there: they are queued
// (win32_window.h's UiCalls) and a message-only window wakes the thread. Each window ("main", "customer-display")
// has its own WebView2 controller in one shared environment, whose user
// data lives in Local AppData. The embedded interface is served on the
// private origin https://vokar.localhost through WebResourceRequested (no
// request for it leaves the process), with the content security policy as
// a response header. A page reaches the host through
// chrome.webview.postMessage; the window label is the one the view was
// built for, never anything the page says.
//
// The shell's parts: webview2_shell.cpp (windows, the event loop, geometry,
// the customer display), webview2_bridge.cpp (the web views, serving the
// interface, the page messages), webview2_dialogs.cpp (dialogs, the tray,
// links), webview2_environment.cpp (the loader and the runtime);
// win32_window.cpp holds what needs no WebView2.
//
// WebView2Loader.dll (from the WebView2 SDK, shipped beside the executable)
// is loaded at run time: without it, or without a recent enough WebView2
// Runtime, the program says so in a message box and ends.
#pragma once

#include "platform/windows/webview2_com.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge_message.h"
#include "platform/shell_base.h"
#include "platform/window_state.h"
#include "platform/windows/webview2_environment.h"
#include "platform/windows/win32_window.h"

namespace vokar::platform {

inline constexpr wchar_t kOriginW[] = L"https://vokar.localhost";
inline constexpr const char* kOrigin = "https://vokar.localhost";

class WebView2Shell final : public ShellBase {
 public:
  explicit WebView2Shell(DesktopOptions options);
  ~WebView2Shell() override;

  // DesktopShell
  int run(bridge::Dispatcher& dispatcher, DesktopHooks hooks) override;
  void finish(const std::function<void()>& work) override;

 private:
  struct Window {
    std::string label;
    std::string page;
    HWND hwnd = nullptr;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    win::FullScreen full;
  };

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK call_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  // ShellBase
  void post_to_ui(std::function<void()> fn) override;
  bool on_ui_thread() const override { return GetCurrentThreadId() == ui_thread_; }
  void show_main_window_impl() override;
  void set_main_background_impl(Rgb colour) override;
  Expected<CustomerDisplayOpened> open_customer_display_impl() override;
  void close_customer_display_impl() override;
  Status open_external_impl(const std::string& uri) override;
  void notify_impl(const std::string& title, const std::string& body) override;
  void quit_impl(int code) override;
  bool message_dialog_impl(DialogKind kind, const std::string& title, const std::string& message,
                           bool confirm) override;
  Expected<std::vector<std::string>> file_dialog_impl(const FileDialog& dialog) override;
  void emit_impl(const std::string& event_json, const std::string& payload_json) override;
  void restore_main_geometry_impl(const std::filesystem::path& state_file) override;
  void focus_main_window_impl() override;

  // Runs `fn` on the UI thread after the current message (also from there:
  // out of an event handler of the web view).
  void post_later(std::function<void()> fn);
  // Runs `work` on another thread while this one answers window calls.
  void pump_while(const std::function<void()>& work);

  bool acquire_instance();
  Window* find_window(std::string_view label);
  Window* find_window(HWND hwnd);
  Window* create_window(const std::string& label, const std::string& title, const std::string& page,
                        int width, int height);
  // webview2_bridge.cpp
  void start_environment();
  void on_environment(HRESULT hr, ICoreWebView2Environment* environment);
  void recover(const std::string& why);
  void attach_web_view(const std::string& label);
  void configure_view(Window* w);
  std::wstring page_uri(const std::string& page) const;
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_message(Window* w, ICoreWebView2WebMessageReceivedEventArgs* args);
  void answer(const std::string& label, ReplyBinding::Generation asked, std::int64_t id, const std::string& page,
              const bridge::Reply& reply);
  void post_json(Window* w, const std::string& json);
  void on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);
  // webview2_shell.cpp
  void forward_focus(Window* w);
  void on_destroyed(HWND hwnd);
  void end_session();
  void save_main_state();
  void track_normal(Window* w);
  void paint_notice(Window* w, HDC dc);
  // webview2_dialogs.cpp
  void add_tray_icon(HWND owner);

  DesktopOptions options_;
  std::string csp_;
  bridge::Dispatcher* dispatcher_ = nullptr;
  DesktopHooks hooks_;
  DWORD ui_thread_ = 0;
  bool com_started_ = false;
  std::atomic<HWND> calls_hwnd_{nullptr};
  HANDLE instance_ = nullptr;
  win::UiCalls calls_;
  Loader loader_;
  std::filesystem::path user_data_;
  Com<ICoreWebView2Environment> environment_;
  bool environment_pending_ = false;
  // Windows whose web view waits for the environment, by label: a window
  // destroyed meanwhile is found gone, never read after it was freed.
  std::vector<std::string> waiting_for_environment_;
  // The web view is being made again after its browser process ended; the
  // windows show this sentence meanwhile (empty: nothing to tell).
  std::string notice_;
  int recoveries_ = 0;
  ReplyBinding replies_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::optional<std::filesystem::path> state_file_;
  std::optional<WindowState> saved_main_;
  RECT main_normal_{};
  bool main_shown_once_ = false;
  bool session_ended_ = false;
  Rgb background_ = kMainBackground;
  HBRUSH background_brush_ = nullptr;
  int exit_code_ = 0;
  bool tray_added_ = false;
  HICON icon_ = nullptr;
};

// The shell whose window procedures run (one per process).
extern WebView2Shell* g_shell;

}  // namespace vokar::platform
