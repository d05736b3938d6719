// Shell: the windows of the host, as the commands of the main window and the
// customer display see them.
//
// The desktop shell (GTK + WebKitGTK on Linux, WebView2 on Windows) owns the
// windows and carries out these operations on its event-loop thread; the
// headless host has no window system and answers as a shell without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"

namespace vokar::platform {

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// The open result of open_customer_display, written in this order.
struct CustomerDisplayOpened {
  bool on_second_screen = false;
  bool already_open = false;
};

enum class DialogKind { kInfo, kWarning, kError };

struct FileFilter {
  std::string name;                     // "Images"
  std::vector<std::string> extensions;  // "png", "jpg"
};

struct FileDialog {
  std::string title;
  bool save = false;       // a save dialog (one path), else an open dialog
  bool multiple = false;   // open: more than one file
  bool directory = false;  // open: folders instead of files
  std::string default_name;  // save: the proposed file name
  std::vector<FileFilter> filters;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Steps 3 to 5 of the main-window reveal: restore the saved maximised and
  // full-screen state, show, focus. Failures are ignored. The caller makes
  // sure this happens at most once.
  virtual void show_main_window() = 0;
  // Sets the main window's background colour, then its web view's.
  virtual void set_main_background(Rgb colour) = 0;
  // Opens (or brings back) the customer display; the failure is the window
  // system's error text.
  virtual Expected<CustomerDisplayOpened> open_customer_display() = 0;
  // Destroys the customer display if it exists.
  virtual void close_customer_display() = 0;

  // Facilities a shell without a desktop does not have; each fails with a
  // sentence by default.
  // A message box; with `confirm`, OK and Cancel, and true when OK was
  // chosen. Waits for the user.
  virtual Expected<bool> message_dialog(DialogKind kind, const std::string& title,
                                        const std::string& message, bool confirm);
  // The chosen paths; an empty list when the user cancelled.
  virtual Expected<std::vector<std::string>> file_dialog(const FileDialog& dialog);
  // Opens a link with the system's default handler.
  virtual Status open_external(const std::string& uri);
  // Shows a desktop notification.
  virtual Status notify(const std::string& title, const std::string& body);
  // Ends the event loop as closing the main window does, with `code` as the
  // process's exit code.
  virtual Status quit(int code);
};

inline Expected<bool> Shell::message_dialog(DialogKind, const std::string&, const std::string&, bool) {
  return unexpected(std::string("No desktop is available to show dialogs."));
}
inline Expected<std::vector<std::string>> Shell::file_dialog(const FileDialog&) {
  return unexpected(std::string("No desktop is available to show dialogs."));
}
inline Status Shell::open_external(const std::string&) {
  return unexpected(std::string("No desktop is available to open links."));
}
inline Status Shell::notify(const std::string&, const std::string&) {
  return unexpected(std::string("No desktop is available to show notifications."));
}
inline Status Shell::quit(int) { return unexpected(std::string("The host has no window to close.")); }

// The shell of a host without a window system.
class HeadlessShell final : public Shell {
 public:
  void show_main_window() override {}
  void set_main_background(Rgb) override {}
  Expected<CustomerDisplayOpened> open_customer_display() override {
    return unexpected(std::string("No display is available."));
  }
  void close_customer_display() override {}
};

}  // namespace vokar::platform
