// AppServices: the state created once during start-up that the command
// handlers of every subsystem share, alive until the process ends.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/file_scope.h"

namespace vokar::platform {
class Shell;
class UsbPrinterDevices;
}
namespace vokar::store {
class RecordStore;
}
namespace vokar::hub {
class HubState;
}

namespace vokar::app {

class Updater;

struct AppServices {
  platform::Shell* shell = nullptr;
  // Set once by the main-window reveal; never cleared.
  std::atomic<bool> revealed{false};
  // The per-user data directory, when it could be resolved at start-up.
  std::optional<std::filesystem::path> data_dir;
  // The USB printer devices printing talks to; the system's when null.
  platform::UsbPrinterDevices* usb_printers = nullptr;
  // The local record database (its connection may still be closed).
  std::shared_ptr<store::RecordStore> record_store;
  // Set by app_restart: the process starts itself again after the event
  // loop has ended.
  std::atomic<bool> restart_requested{false};
  // The kitchen hub's state slot (hub/hub_commands.h), empty until
  // lan_hub_start.
  std::shared_ptr<hub::HubState> hub;
  // The version this host reports (host_info, crash records, the updater):
  // the executable's (app/deployment.h), else the build's (set up by
  // setup_services when empty).
  std::string version;
  // The updater, when this build has an update key and servers
  // (app/updater.h); null otherwise.
  std::shared_ptr<Updater> updater;
  // The files the user chose in file dialogs during this run: the fs_*
  // commands may use them (app/file_scope.h).
  PickedFiles picked_files;
};

}  // namespace vokar::app
