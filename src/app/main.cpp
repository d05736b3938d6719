// vokarstand: the desktop host of the VokarStand POS web application.
//
//   vokarstand              the desktop application (main window)
//   vokarstand --headless   the command table over standard input/output
//   vokarstand --test-hook [--main-page=PAGE] [--test-pages=DIR]
//                           the desktop application driven by a test or
//                           benchmark over standard input/output
//                           (platform/linux/gtk_test_hook.h)
#include <csignal>
#include <cstdio>
#include <string_view>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "app/headless_host.h"
#include "app/reveal_fallback.h"
#include "app/startup.h"
#include "app/window_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/runtime.h"
#include "core/thread_name.h"
#include "platform/desktop_shell.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/window_state.h"

namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;

int run_headless(const vokar::app::AppContext& context) {
  using namespace vokar;
  platform::HeadlessShell shell;
  app::AppServices services;
  services.shell = &shell;
  if (auto setup = app::setup_services(services); !setup) {
    std::fprintf(stderr, "vokarstand: setup failed: %s\n", setup.error().c_str());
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
                char** argv) {
  using namespace vokar;
  auto shell = platform::make_desktop_shell(std::move(options));
  app::AppServices services;
  services.shell = shell.get();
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
  int code = shell->run(dispatcher, std::move(hooks));
  fallback.stop();
  shell->finish([&] {
    runtime.shutdown();
    app::shutdown_services(services);
  });
  if (services.restart_requested) {
    // Everything is shut down and the single-instance name released: the
    // same program starts again (on Linux in this very process).
    shell.reset();
    auto started = platform::start_again(argv);
    if (started) return code;
    std::fprintf(stderr, "vokarstand: restart failed: %s\n", started.error().c_str());
    return 1;
  }
  return code;
}

void usage() {
  std::fputs("usage: vokarstand [--headless | --test-hook [--main-page=PAGE] [--test-pages=DIR]]\n",
             stderr);
}

}  // namespace

int main(int argc, char** argv) {
  vokar::core::set_thread_name("main");
#ifdef _WIN32
  // The headless host's lines are bytes: no CR LF translation, no Ctrl-Z end.
  _setmode(kStdin, _O_BINARY);
  _setmode(kStdout, _O_BINARY);
#else
  std::signal(SIGPIPE, SIG_IGN);  // a closed socket or pipe is an error value, not a signal
#endif

  bool headless = false;
  vokar::platform::DesktopOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--test-hook") {
      options.test_hook = true;
    } else if (arg.starts_with("--main-page=")) {
      options.main_page = arg.substr(12);
    } else if (arg.starts_with("--test-pages=")) {
      options.test_pages = std::filesystem::path(arg.substr(13));
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }

  if (!options.test_hook && (options.main_page != "index.html" || options.test_pages)) {
    usage();
    return 2;
  }

  auto context = vokar::app::build_context();
  if (headless) return run_headless(context);
  return run_desktop(context, std::move(options), argv);
}
