// AppServices: the state created once during start-up that the command
// handlers of every subsystem share, alive until the process ends.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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
};

}  // namespace vokar::app
