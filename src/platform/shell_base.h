// What both desktop shells share above their window system: every public
// method of DesktopShell (bar run and finish) is carried onto the UI thread
// here, once, and calls the back end's *_impl there; the calls that answer
// wait for it with a time limit. A back end (linux/gtk_shell.h,
// windows/webview2_shell.h) provides the UI thread (post_to_ui,
// on_ui_thread) and the *_impl functions, which run on that thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_shell.h"
#include "platform/posted_call.h"

namespace vokar::platform {

// How long a caller waits for the UI thread: window operations, a link
// handed to the system, and dialogs that a person answers.
inline constexpr auto kWindowCallLimit = std::chrono::seconds(10);
inline constexpr auto kDialogLimit = std::chrono::hours(8);
inline constexpr const char* kWindowSystemLate = "The window system did not answer in time.";
inline constexpr const char* kDialogNotAnswered = "The dialog was not answered.";

class ShellBase : public DesktopShell {
 public:
  // Shell
  void show_main_window() final;
  void set_main_background(Rgb colour) final;
  Expected<CustomerDisplayOpened> open_customer_display() final;
  void close_customer_display() final;
  Status open_external(const std::string& uri) final;
  Status notify(const std::string& title, const std::string& body) final;
  Status quit(int code) final;
  Expected<bool> message_dialog(DialogKind kind, const std::string& title,
                                const std::string& message, bool confirm) final;
  Expected<std::vector<std::string>> file_dialog(const FileDialog& dialog) final;
  // EventSink
  void emit(std::string_view event, std::string payload_json) final;
  // DesktopShell
  void restore_main_geometry(const std::filesystem::path& state_file) final;
  void focus_main_window() final;

 protected:
  // Runs `fn` on the UI thread: at once when called there, otherwise queued.
  virtual void post_to_ui(std::function<void()> fn) = 0;
  virtual bool on_ui_thread() const = 0;

  // Runs `fn` there and waits up to `limit` for its result; nullopt when
  // the UI thread did not get to it in time (it is ending).
  template <class T>
  std::optional<T> call_on_ui(std::function<T()> fn, std::chrono::milliseconds limit);

  // The back end, on the UI thread.
  virtual void show_main_window_impl() = 0;
  virtual void set_main_background_impl(Rgb colour) = 0;
  virtual Expected<CustomerDisplayOpened> open_customer_display_impl() = 0;
  virtual void close_customer_display_impl() = 0;
  virtual Status open_external_impl(const std::string& uri) = 0;
  virtual void notify_impl(const std::string& title, const std::string& body) = 0;
  virtual void quit_impl(int code) = 0;
  virtual bool message_dialog_impl(DialogKind kind, const std::string& title,
                                   const std::string& message, bool confirm) = 0;
  virtual Expected<std::vector<std::string>> file_dialog_impl(const FileDialog& dialog) = 0;
  // `event` as a JSON string, `payload_json` as the event's JSON value.
  virtual void emit_impl(const std::string& event_json, const std::string& payload_json) = 0;
  virtual void restore_main_geometry_impl(const std::filesystem::path& state_file) = 0;
  virtual void focus_main_window_impl() = 0;
};

template <class T>
std::optional<T> ShellBase::call_on_ui(std::function<T()> fn, std::chrono::milliseconds limit) {
  if (on_ui_thread()) return fn();
  return call_posted<T>([this](std::function<void()> job) { post_to_ui(std::move(job)); }, std::move(fn), limit);
}

}  // namespace vokar::platform
