// AppServices: the state created once during start-up that the command
// handlers of every subsystem share, alive until the process ends. It is
// composed of the slices each subsystem declares in its own folder
// (bridge/services.h); a handler sees only its own slice. The members
// declared here are the application's own.
#pragma once

#include <atomic>
#include <span>

#include "bridge/command.h"
#include "bridge/services.h"
#include "core/data_dir.h"
#include "hub/hub_services.h"
#include "platform/web_content.h"
#include "printing/printing_services.h"
#include "store/store_services.h"

#include "app/file_scope.h"

namespace vokar::platform {
class Shell;
}

namespace vokar::app {

class Updater;

struct AppServices : bridge::Services,
                     core::DataDirService,
                     store::StoreServices,
                     printing::PrintingServices,
                     hub::HubServices {
  platform::Shell* shell = nullptr;
  // Set once by the main-window reveal; never cleared.
  std::atomic<bool> revealed{false};
  // Set by app_restart: the process starts itself again after the event
  // loop has ended.
  std::atomic<bool> restart_requested{false};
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
  // The embedded web interface, set by the executable before start-up: the
  // kitchen hub serves the device pages from it (hub/device_pages.h).
  std::span<const platform::EmbeddedFile> web_files;
};

// The services as the application's own commands see them; null for a
// handler run without any.
inline AppServices* app_services(bridge::CommandContext& ctx) { return ctx.services<AppServices>(); }

}  // namespace vokar::app
