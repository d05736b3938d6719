// The hub commands the till's web interface drives the kitchen hub with,
// each a handler named after its command (app/command_table.cpp):
//
//   lan_hub_start       start (or keep, or restart) the hub; its HubStatus
//   lan_hub_stop        stop it; null, also when nothing runs
//   lan_hub_status      HubStatus, running or not
//   lan_hub_state       the tickets changed since a counter, without waiting
//   lan_hub_publish     a till event (fire, void, cancel)
//   lan_hub_bump        the till moves lines itself (actor "till")
//   lan_hub_touch       raise the relay revision, answering every "/v1/watch"
//   lan_hub_set_peers   replace the paired devices and the floor authorisation
//   lan_hub_rpc_take    the relayed calls waiting for the till
//   lan_hub_rpc_reply   the till's answer to one of them
//
// They work on the hub state slot (hub_state.h: lifecycle, events, lock
// order).
#pragma once

#include "bridge/command.h"
#include "hub/hub_state.h"

namespace vokar::hub {

bridge::Reply lan_hub_start(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_hub_stop(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_hub_status(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_hub_state(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_hub_publish(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_hub_bump(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_hub_touch(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_hub_set_peers(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_hub_rpc_take(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_hub_rpc_reply(bridge::CommandContext& ctx, bridge::Args& args);

}  // namespace vokar::hub
