// vokarstand: the desktop host of the VokarStand POS web application.
// The command line and its modes: app/command_line.h.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "app/command_line.h"
#include "app/deployment.h"
#include "app/headless_host.h"
#include "app/reveal_fallback.h"
#include "app/startup.h"
#include "app/updater.h"
#include "app/window_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/runtime.h"
#include "core/data_dir.h"
#include "core/log.h"
#include "core/thread_name.h"
#include "platform/allocator.h"
#include "platform/desktop_shell.h"
#include "platform/file_limit.h"
#include "platform/process.h"
#include "platform/self_update.h"
#include "platform/shell.h"
#include "platform/web_content.h"
#include "platform/window_state.h"

namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;

// The settings this executable was built with (app/deployment.h).
// `executable` is the program's own path, resolved at start.
void apply_deployment(vokar::app::AppServices& services, const std::filesystem::path& executable) {
  const auto& settings = vokar::app::deployment();
  services.version = std::string(settings.version);
  services.updater = vokar::app::Updater::create(settings.updater_pubkey, settings.updater_endpoints,
                                                 settings.version, executable);
}

int run_headless(const vokar::app::AppContext& context, const std::filesystem::path& executable) {
  using namespace vokar;
  platform::HeadlessShell shell;
  app::AppServices services;
  services.shell = &shell;
  services.web_files = platform::embedded_web_files();
  apply_deployment(services, executable);
  if (auto setup = app::setup_services(services); !setup) {
    core::log_error("setup failed: %s", setup.error().c_str());
    return 1;
  }
  app::LineWriter out(kStdout);
  app::LineEventSink events(out);
  bridge::Runtime runtime;
  bridge::Dispatcher dispatcher(context.commands, context.acl, runtime, events, &services);
  return app::run_headless_host(kStdin, dispatcher, runtime, out,
                                [&] { app::shutdown_services(services); });
}

// The desktop application: the shell's event loop on this thread, commands
// on the run time's workers, the reveal fallback beside them.
int run_desktop(const vokar::app::AppContext& context, vokar::platform::DesktopOptions options,
                const std::filesystem::path& executable, char** argv) {
  using namespace vokar;
  auto shell = platform::make_desktop_shell(std::move(options));
  app::AppServices services;
  services.shell = shell.get();
  services.web_files = platform::embedded_web_files();
  apply_deployment(services, executable);
  bridge::Runtime runtime;
  bridge::Dispatcher dispatcher(context.commands, context.acl, runtime, *shell, &services);
  app::RevealFallback fallback;

  platform::DesktopHooks hooks;
  hooks.setup = [&]() -> Status {
    if (auto setup = app::setup_services(services); !setup) return setup;
    shell->restore_main_geometry(*services.data_dir / platform::kWindowStateFile);
    fallback.start(services);
    return {};
  };
  hooks.second_launch = [&] {
    app::reveal_main_window(services);
    shell->focus_main_window();
  };
  // Once: at the end of the session (Windows ends the process right after)
  // or after the event loop.
  bool stopped = false;
  auto stop = [&] {
    if (stopped) return;
    stopped = true;
    fallback.stop();
    runtime.shutdown();
    app::shutdown_services(services);
  };
  hooks.session_ending = stop;
  int code = shell->run(dispatcher, std::move(hooks));
  shell->finish(stop);
  if (services.restart_requested) {
    // Everything is shut down and the single-instance name released: the
    // program starts again from the path it was started with — after an
    // update that is the new version, while /proc/self/exe would still name
    // the old one (on Linux in this very process).
    shell.reset();
    core::log_info("%s restarting", core::kProductName);
    auto started = platform::start_again(executable, argv);
    if (started) return code;
    core::log_error("restart failed: %s", started.error().c_str());
    return 1;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vokar;
  core::set_thread_name("main");
  // Resolved before an update can move the running file aside.
  auto self = platform::running_executable();
  const std::filesystem::path executable = self ? *self : std::filesystem::path("/proc/self/exe");
#ifdef _WIN32
  // The headless host's lines are bytes: no CR LF translation, no Ctrl-Z end.
  _setmode(kStdin, _O_BINARY);
  _setmode(kStdout, _O_BINARY);
#else
  std::signal(SIGPIPE, SIG_IGN);  // a closed socket or pipe is an error value, not a signal
#endif
  // Every kitchen-hub connection is a file; the hub keeps its connections
  // well below the limit (hub/http_server.h), and a higher limit leaves the
  // rest of the host more room.
  vokar::platform::raise_open_file_limit();
  // Before any thread: large replies (kitchen feeds) go back to the system
  // when freed rather than staying in a request thread's heap.
  vokar::platform::tune_allocator();

  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto line = app::parse_command_line(args);
  if (!line) {
    std::fprintf(stderr, "vokarstand: %s\nTry 'vokarstand --help' for the options.\n",
                 line.error().c_str());
    return app::kUsageExitCode;
  }
  if (line->mode == app::RunMode::kHelp) {
    std::fputs(app::help_text().c_str(), stdout);
    return 0;
  }
  if (line->mode == app::RunMode::kVersion) {
    std::fputs(app::version_text().c_str(), stdout);
    return 0;
  }

  core::configure_log_from_environment();
  auto data_dir = core::data_dir();
  // The desktop application is usually started from a menu, where standard
  // error goes nowhere: it keeps its log in the data folder too.
  if (line->mode == app::RunMode::kDesktop && data_dir) {
    if (auto file = core::log_to_file(*data_dir / app::kLogFolder); !file)
      core::log_warning("no log file: %s", file.error().c_str());
  }
  std::string where = data_dir ? data_dir->string() : "unknown: " + data_dir.error();
  core::log_info("%s %s starting (%s), data directory %s", core::kProductName, app::kAppVersion,
                 std::string(app::mode_name(*line)).c_str(), where.c_str());

  auto context = app::build_context();
  int code = line->mode == app::RunMode::kHeadless
                 ? run_headless(context, executable)
                 : run_desktop(context, std::move(line->desktop), executable, argv);
  core::log_info("%s stopped (exit code %d)", core::kProductName, code);
  return code;
}
