// The desktop shell: the host's windows with their web views, the command
// bridge inside the pages, the application-private origin that serves the
// embedded web interface, and the event loop.
//
// One implementation per OS (linux/gtk_shell.cpp: GTK 3 + WebKitGTK;
// windows/webview2_shell.h: Win32 + WebView2). Windows and web views
// belong to the event-loop thread; every method below may be called from any
// thread and is carried out there. Events emitted through the EventSink side
// reach every web view.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "core/expected.h"
#include "platform/shell.h"

namespace vokar::platform {

inline constexpr const char* kMainWindowTitle = "VokarStand POS";
inline constexpr const char* kCustomerDisplayTitle = "Customer display";
inline constexpr const char* kCustomerDisplayPage = "pos/customer-display";
inline constexpr int kMainWidth = 1280;
inline constexpr int kMainHeight = 800;
inline constexpr int kMainMinWidth = 1024;
inline constexpr int kMainMinHeight = 680;
inline constexpr Rgb kMainBackground{245, 245, 247};

struct DesktopOptions {
  // Pages come from this development server ("http://127.0.0.1:5173")
  // instead of the embedded interface when set.
  std::string dev_server;
  // Test builds and benchmarks: read driver requests on standard input and
  // report window events on standard output (linux/gtk_test_hook.h).
  bool test_hook = false;
  // With the test hook only: the main window's page, and a folder whose
  // files are served under "test/" on the private origin.
  std::string main_page = "index.html";
  std::optional<std::filesystem::path> test_pages;
};

struct DesktopHooks {
  // Runs once on the event-loop thread after the main window was created and
  // before any command is answered; a failure stops the program.
  std::function<Status()> setup;
  // A second launch of the program was redirected here (event-loop thread).
  std::function<void()> second_launch;
  // The session ends (Windows shuts down or the user signs out) and the
  // process is ended as soon as the shell returns: stop the workers and the
  // store now. Run while the shell keeps answering window calls; may run
  // again later, after run() returned, and must then do nothing.
  std::function<void()> session_ending;
};

class DesktopShell : public Shell, public bridge::EventSink {
 public:
  // Applies the saved size, position and decorations of the main window
  // while it is hidden, and remembers `state_file` for the reveal (saved
  // maximised and full-screen state) and for saving at the end.
  virtual void restore_main_geometry(const std::filesystem::path& state_file) = 0;
  // Un-minimises the main window and gives it the keyboard focus.
  virtual void focus_main_window() = 0;

  // Registers the single instance, creates the hidden main window, runs the
  // setup hook and then the event loop until the main window is destroyed.
  // Returns the process exit code; a second launch returns 0 at once.
  virtual int run(bridge::Dispatcher& dispatcher, DesktopHooks hooks) = 0;

  // After run(): runs `work` (stopping the worker threads) on another thread
  // while this thread keeps answering the window calls those workers make.
  virtual void finish(const std::function<void()>& work) = 0;
};

std::unique_ptr<DesktopShell> make_desktop_shell(DesktopOptions options);

}  // namespace vokar::platform
