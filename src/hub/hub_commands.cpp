// The hub commands; the state they work on is in hub_state.cpp.
#include "hub/hub_commands.h"

#include <utility>

#include "core/data_dir.h"
#include "core/log.h"
#include "core/text.h"
#include "hub/addresses.h"
#include "hub/advertise.h"
#include "hub/engine_routes.h"
#include "hub/hub_services.h"
#include "hub/peer_keys.h"
#include "hub/protocol.h"
#include "hub/records.h"
#include "hub/relay.h"

namespace vokar::hub {

using core::Json;
using core::OrderedJson;

namespace {

// setup_services always creates the slot; a host without one has no hub.
HubState* hub_state(bridge::CommandContext& ctx) {
  auto* services = ctx.services<HubServices>();
  return services ? services->hub.get() : nullptr;
}

// Two cases give an error: a host without the slot, answered here with kHubNotRunning, and
// whatever running() refuses. Commands call this after their argument checks, so a malformed call
// is refused for its arguments even while the hub is stopped.
Expected<HubRefs> running_hub(bridge::CommandContext& ctx) {
  HubState* state = hub_state(ctx);
  if (!state) return unexpected(std::string(kHubNotRunning));
  return state->running();
}

// All or nothing: the first item read_peer refuses ends the read with its error, so a list with
// one bad entry out of three yields no peers at all. An empty array is valid and gives an empty
// list.
Expected<std::vector<Peer>> read_peer_list(const Json& value) {
  if (!value.is_array()) {
    return unexpected("invalid type: " + core::describe_type(value) + ", expected a sequence");
  }
  std::vector<Peer> peers;
  peers.reserve(value.size());
  for (const Json& item : value) {
    auto peer = read_peer(item);
    if (!peer) return unexpected(peer.error());
    peers.push_back(std::move(*peer));
  }
  return peers;
}

Expected<bool> read_flag(const Json& value) {
  if (!value.is_boolean()) {
    return unexpected("invalid type: " + core::describe_type(value) + ", expected a boolean");
  }
  return value.get<bool>();
}

}  // namespace

bridge::Reply lan_hub_start(bridge::CommandContext& ctx, bridge::Args& args) {
  auto key_b64 = args.string("key_b64");
  auto shop = args.string("shop");
  auto branch = args.string("branch");
  auto hub_id = args.optional_string("hub_id");
  auto port = args.optional_u16("port");
  auto pages_port = args.optional_u16("pages_port");
  if (!args.ok()) return args.refusal();
  auto config = settle_hub_config(key_b64, shop, branch, hub_id, port, pages_port);
  if (!config) return bridge::fail_text(config.error());
  HubState* state = hub_state(ctx);
  if (!state) return bridge::fail_text(kHubClosed);
  const auto* known = ctx.services<core::DataDirService>();
  Expected<std::filesystem::path> data_dir =
      known && known->data_dir ? Expected<std::filesystem::path>(*known->data_dir) : core::data_dir();
  auto status = state->start(*config, data_dir, ctx.events());
  if (!status) return bridge::fail_text(status.error());
  return bridge::ok_json(*status);
}

bridge::Reply lan_hub_stop(bridge::CommandContext& ctx, bridge::Args&) {
  if (HubState* state = hub_state(ctx)) state->stop();
  return bridge::ok_null();
}

bridge::Reply lan_hub_status(bridge::CommandContext& ctx, bridge::Args&) {
  HubState* state = hub_state(ctx);
  return bridge::ok_json(state ? state->status() : stopped_hub_status());
}

bridge::Reply lan_hub_state(bridge::CommandContext& ctx, bridge::Args& args) {
  // An absent counter reaches ticket_list as an empty optional, not as 0.
  auto since = args.optional_u64("since");
  if (!args.ok()) return args.refusal();
  auto hub = running_hub(ctx);
  if (!hub) return bridge::fail_text(hub.error());
  return bridge::ok_json(hub->engine->ticket_list(since));
}

bridge::Reply lan_hub_publish(bridge::CommandContext& ctx, bridge::Args& args) {
  auto event = args.value("event");
  if (!args.ok()) return args.refusal();
  // Parsed before the hub is looked up, so a bad event gets the "Not a kitchen event" text whether
  // or not the hub runs.
  auto parsed = read_till_event(event);
  if (!parsed) return bridge::fail_text("Not a kitchen event: " + parsed.error());
  auto hub = running_hub(ctx);
  if (!hub) return bridge::fail_text(hub.error());
  auto result = hub->engine->publish(*parsed);
  if (!result) return bridge::fail_text(result.error());
  return bridge::ok_json(*result);
}

bridge::Reply lan_hub_bump(bridge::CommandContext& ctx, bridge::Args& args) {
  BumpRequest request;
  request.ticket = args.string("ticket");
  request.items = args.strings("items");
  request.action = args.string("action");
  if (!args.ok()) return args.refusal();
  auto hub = running_hub(ctx);
  if (!hub) return bridge::fail_text(hub.error());
  Json result = hub->engine->bump(request, "till");
  // The hub can stop between running_hub() and the bump; that one result becomes the same command
  // failure running_hub() gives. Any other result with ok false still goes back as a successful
  // command, and the caller must read its ok and error members.
  if (result["ok"] == false && result["error"] == kBumpStopped) return bridge::fail_text(kHubNotRunning);
  return bridge::ok_json(result);
}

bridge::Reply lan_hub_touch(bridge::CommandContext& ctx, bridge::Args&) {
  auto hub = running_hub(ctx);
  if (!hub) return bridge::fail_text(hub.error());
  return bridge::ok_json(Json(hub->shared->relay().touch()));
}

bridge::Reply lan_hub_set_peers(bridge::CommandContext& ctx, bridge::Args& args) {
  auto peers = args.record<std::vector<Peer>>("peers", read_peer_list);
  auto floor = args.optional_record<FloorAuth>("floor", read_floor_auth);
  // The overlap for floor devices paired before they had keys of their
  // own: true (or absent) lets their relayed calls in under the derived key.
  auto derived = args.optional_record<bool>("derived_floor_keys", read_flag);
  if (!args.ok()) return args.refusal();
  auto hub = running_hub(ctx);
  if (!hub) return bridge::fail_text(hub.error());
  // Every table is built before a lock is taken.
  peers = peers_with_usable_keys(std::move(peers));
  PeerTable table = clean_peers(peers);
  OwnKeyTable keys = own_keys(peers);
  std::optional<FloorAuthorisation> floor_table;
  if (floor) floor_table = clean_floor(*floor);
  RelayTables& relay = hub->shared->relay();
  std::size_t count = hub->shared->peer_keys().replace(std::move(keys), derived.value_or(true), [&] {
    return relay.replace_peers(std::move(table), std::move(floor_table));
  });
  return bridge::ok_json(Json(count));
}

bridge::Reply lan_hub_rpc_take(bridge::CommandContext& ctx, bridge::Args&) {
  auto hub = running_hub(ctx);
  if (!hub) return bridge::fail_text(hub.error());
  // Starts as an array so that no waiting calls gives [] and not null; the calls keep the order
  // take() returns them in.
  OrderedJson out = OrderedJson::array();
  for (const RpcCall& call : hub->shared->relay().take()) out.push_back(rpc_call_json(call));
  return bridge::ok_json(out);
}

bridge::Reply lan_hub_rpc_reply(bridge::CommandContext& ctx, bridge::Args& args) {
  auto id = args.string("id");
  auto result = args.value("result");
  if (!args.ok()) return args.refusal();
  auto hub = running_hub(ctx);
  if (!hub) return bridge::fail_text(hub.error());
  // The result may be any JSON value and is moved away here, so it must not be read afterwards. An
  // error from reply() goes back to the till as the command's failure text.
  auto stored = hub->shared->relay().reply(id, std::move(result));
  if (!stored) return bridge::fail_text(stored.error());
  return bridge::ok_null();
}

}  // namespace vokar::hub
