// vokarstand: the desktop host of the VokarStand POS web application.
//
//   vokarstand              the desktop application (main window)
//   vokarstand --headless   the command table over standard input/output
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "app/headless_host.h"
#include "app/startup.h"
#include "bridge/dispatcher.h"
#include "bridge/runtime.h"
#include "core/thread_name.h"
#include "platform/shell.h"

namespace {

int run_headless(const vokar::app::AppContext& context) {
  using namespace vokar;
  platform::HeadlessShell shell;
  app::AppServices services;
  services.shell = &shell;
  if (auto setup = app::setup_services(services); !setup) {
    std::fprintf(stderr, "vokarstand: setup failed: %s\n", setup.error().c_str());
    return 1;
  }
  app::LineWriter out(STDOUT_FILENO);
  app::LineEventSink events(out);
  bridge::Runtime runtime;
  bridge::Dispatcher dispatcher(context.commands, context.acl, runtime, events, &services);
  return app::run_headless_host(STDIN_FILENO, dispatcher, runtime, out,
                                [&] { app::shutdown_services(services); });
}

void usage() {
  std::fputs("usage: vokarstand [--headless]\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  vokar::core::set_thread_name("main");
  std::signal(SIGPIPE, SIG_IGN);  // a closed socket or pipe is an error value, not a signal

  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }

  auto context = vokar::app::build_context();
  if (headless) return run_headless(context);
  std::fputs("vokarstand: the desktop shell is not part of this build yet; run with --headless\n",
             stderr);
  return 2;
}
