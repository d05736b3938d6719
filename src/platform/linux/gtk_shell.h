// The GTK 3 + WebKitGTK form of the desktop shell (see platform/desktop_shell.h).
//
// One GtkApplication (the single instance: a second launch is redirected to
// the running one over the session bus, or refused by a lock file when there
// is no bus), one WebKitWebContext with the private scheme "vokar" serving
// the embedded interface at vokar://app/, and one window per label, each
// with its own web view and user-content manager so that a bridge message
// carries the label of the window that sent it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell_base.h"
#include "platform/window_state.h"

namespace vokar::platform {

class TestHook;

inline constexpr const char* kScheme = "vokar";
inline constexpr const char* kOrigin = "vokar://app";

class GtkShell final : public ShellBase {
 public:
  explicit GtkShell(DesktopOptions options);
  ~GtkShell() override;

  // Runs a modal dialog; the test hook can see and answer it meanwhile.
  int run_dialog(GtkDialog* dialog);
  GtkDialog* open_dialog() const { return open_dialog_; }
  // DesktopShell
  int run(bridge::Dispatcher& dispatcher, DesktopHooks hooks) override;
  void finish(const std::function<void()>& work) override;

  // Event-loop thread only, for the shell itself and its test hook.
  struct Window {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GdkWindowState state{};
    // Last size and position while neither maximised nor full screen.
    WindowState normal;
  };
  Window* find_window(std::string_view label);
  const std::map<std::string, std::unique_ptr<Window>, std::less<>>& windows() const { return windows_; }
  // Builds a hidden window with a web view on `page` of the private origin.
  Window* create_window(const std::string& label, const std::string& title, const std::string& page,
                        int width, int height);
  std::string page_uri(const std::string& page) const;
  // True for pages of the interface itself (private origin or dev server).
  bool trusted_origin(std::string_view uri) const;
  TestHook* test_hook() { return test_hook_.get(); }
  // Called by the window callbacks.
  void on_window_destroyed(Window* w);
  void on_window_changed(Window* w);

 private:
  static void on_startup(GApplication* app, gpointer self);
  static void on_activate(GApplication* app, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer endpoint);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create_view(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);

  // ShellBase
  void post_to_ui(std::function<void()> fn) override;
  bool on_ui_thread() const override;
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

  void startup();
  void serve(WebKitURISchemeRequest* request);
  void save_main_state();
  bool acquire_instance_lock();

  DesktopOptions options_;
  std::string csp_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bridge::Dispatcher* dispatcher_ = nullptr;
  DesktopHooks hooks_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::optional<std::filesystem::path> state_file_;
  std::optional<WindowState> saved_main_;
  GtkCssProvider* main_css_ = nullptr;
  bool activated_ = false;
  bool setup_failed_ = false;
  int exit_code_ = 0;
  bool quit_requested_ = false;
  GtkDialog* open_dialog_ = nullptr;
  bool main_shown_once_ = false;
  int lock_fd_ = -1;
  std::unique_ptr<TestHook> test_hook_;
};

}  // namespace vokar::platform
