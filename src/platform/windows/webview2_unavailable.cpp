// The desktop shell of a Windows build made without the WebView2 SDK
// (VOKAR_WEBVIEW2 off, see src/platform/CMakeLists.txt): the desktop
// application says so and the headless host (--headless) carries the
// command table.
#include "core/log.h"
#include "platform/desktop_shell.h"

namespace vokar::platform {
namespace {

class UnavailableShell final : public DesktopShell {
 public:
  void show_main_window() override {}
  void set_main_background(Rgb) override {}
  Expected<CustomerDisplayOpened> open_customer_display() override {
    return unexpected(std::string("No display is available."));
  }
  void close_customer_display() override {}
  Status open_external(const std::string&) override { return unexpected(std::string("Not available.")); }
  Status notify(const std::string&, const std::string&) override { return unexpected(std::string("Not available.")); }
  Status quit(int) override { return {}; }
  void emit(std::string_view, std::string) override {}
  void restore_main_geometry(const std::filesystem::path&) override {}
  void focus_main_window() override {}
  int run(bridge::Dispatcher&, DesktopHooks) override {
    core::log_error("this build has no WebView2 shell (built without the WebView2 SDK); run with --headless");
    return 2;
  }
  void finish(const std::function<void()>& work) override { work(); }
};

}  // namespace

std::unique_ptr<DesktopShell> make_desktop_shell(DesktopOptions) { return std::make_unique<UnavailableShell>(); }

}  // namespace vokar::platform
