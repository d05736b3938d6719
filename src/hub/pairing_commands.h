// The pairing commands (app/command_table.cpp), on the running hub's
// pairing table (pairing.h):
//
//   lan_hub_pair_offer     hand the hub a pairing offer: the device's kind
//                          and name and the credentials the till derived
//                          from its QR secret and typed code; the hub adds
//                          the configuration it hands out, and the device
//                          id the till gave the device (`device_id`)
//   lan_hub_pair_withdraw  take an offer back before it is used
#pragma once

#include "bridge/command.h"

namespace vokar::hub {

bridge::Reply lan_hub_pair_offer(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply lan_hub_pair_withdraw(bridge::CommandContext& ctx, bridge::Args& args);

}  // namespace vokar::hub
