// What the hub commands need from the host's start-up state
// (bridge/services.h), beside the data directory (core/data_dir.h's
// DataDirService), under which the hub keeps its state file.
#pragma once

#include <memory>

namespace vokar::hub {

class HubState;

struct HubServices {
  // The kitchen hub's state slot (hub/hub_commands.h), empty until
  // lan_hub_start; closed at shut-down.
  std::shared_ptr<HubState> hub;
};

}  // namespace vokar::hub
