// Starting helper programs on Linux with posix_spawnp. The child is reaped by
// a detached thread so that no zombie is left behind, without the caller
// waiting for it.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/thread_name.h"

extern char** environ;

namespace vokar::platform {

Status launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return unexpected(std::string("Nothing to start"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child must not read or write the host's own standard streams (the
  // headless host speaks JSON on them); its messages may go to the log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return unexpected(argv[0] + ": " + std::strerror(rc));
  core::named_thread("child-reaper", [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Status open_system_bluetooth_settings() {
  // The Bluetooth panel of whichever desktop is installed. A generic
  // launcher (xdg-open) has no standard address for it, so none is tried.
  const std::vector<std::vector<std::string>> candidates = {
      {"gnome-control-center", "bluetooth"},  // GNOME
      {"systemsettings", "kcm_bluetooth"},    // KDE Plasma 6
      {"systemsettings5", "kcm_bluetooth"},   // KDE Plasma 5
      {"blueman-manager"},                    // Xfce, MATE, LXQt and others
      {"blueberry"},                          // Cinnamon
  };
  std::string last;
  for (const auto& argv : candidates) {
    auto started = launch_detached(argv);
    if (started) return {};
    last = started.error();
  }
  return unexpected(last);
}

Status start_again(const std::filesystem::path& executable, char** argv) {
  execv(executable.c_str(), argv);
  return unexpected(std::string(std::strerror(errno)));
}

}  // namespace vokar::platform
