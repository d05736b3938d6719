// The hub state slot and the running hub; see hub_state.h for the lock
// order and the events.
#include "hub/hub_state.h"

#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "hub/addresses.h"
#include "hub/advertise.h"
#include "hub/engine_routes.h"
#include "hub/protocol.h"
#include "hub/state_file.h"

namespace vokar::hub {

using core::OrderedJson;

namespace {

// Counted in bytes, not characters, for shop and branch separately: 64 bytes pass, while 33
// two-byte letters make 66 and are refused.
constexpr std::size_t kMaxShopBranchBytes = 64;

}  // namespace

// The key is decoded first, so a bad key is reported even when shop or branch is wrong too. An
// unusable hub id is not an error.
Expected<HubConfig> settle_hub_config(std::string_view key_b64, std::string_view shop,
                                      std::string_view branch, const std::optional<std::string>& hub_id,
                                      std::optional<uint16_t> port, std::optional<uint16_t> pages_port) {
  auto key = decode_branch_key(key_b64);
  if (!key) return unexpected(key.error());
  // Measured before trimming: a shop of spaces passes and hashes as empty.
  if (shop.empty() || shop.size() > kMaxShopBranchBytes || branch.empty() ||
      branch.size() > kMaxShopBranchBytes) {
    return unexpected(std::string("Shop and branch are required."));
  }
  HubConfig config;
  config.branch_key = *key;
  config.branch_hash = branch_hash(shop, branch);
  // A missing id and one that is_device_id() rejects both settle to "hub".
  config.hub_id = hub_id && core::is_device_id(*hub_id) ? *hub_id : "hub";
  // Only an absent port takes the default. An explicit 0 is kept, and the system then picks a free
  // port at bind time.
  config.port = port.value_or(kDefaultHubPort);
  config.pages_port = pages_port.value_or(kDefaultPagesPort);
  return config;
}

// Either pointer can be null: pages when none are served, server in a run whose start did not get
// that far. The engine and shared state are not released here, since commands may still hold
// references to them.
void RunningHub::stop() {
  if (pages) pages->stop();
  if (server) server->stop();
  advertisement.reset();
  core::log_info("kitchen hub on port %u stopped", static_cast<unsigned>(port));
}

HubState::HubState(HubOptions options) : options_(std::move(options)) {}

HubState::~HubState() {
  std::lock_guard lock(mutex_);
  if (hub_) hub_->stop();
}

// Has the same keys in the same order as status_locked(), so a field added to one belongs in the
// other as well.
OrderedJson stopped_hub_status() {
  OrderedJson out = OrderedJson::object();
  out["running"] = false;
  out["port"] = 0;
  out["addresses"] = OrderedJson::array();
  out["hub_id"] = "";
  out["branch_hash"] = "";
  out["started_at"] = nullptr;
  out["epoch"] = "";
  out["seq"] = 0;
  out["tickets"] = 0;
  out["mdns"] = false;
  out["requests"] = 0;
  out["refused"] = 0;
  out["clients"] = OrderedJson::array();
  out["error"] = nullptr;
  out["peers"] = 0;
  out["rpc_waiting"] = 0;
  out["pages_port"] = 0;
  return out;
}

// The caller must hold mutex_. It is not recursive, which is why start() calls this instead of
// status(). Each value is read by its own call, so a change arriving between two reads can show in
// one and not in the other.
OrderedJson HubState::status_locked() {
  if (!hub_) return stopped_hub_status();
  const RunningHub& hub = *hub_;
  // Read in lock order: ticket, clients, last-error, relay.
  TicketEngine::Status tickets = hub.engine->status();
  std::vector<ClientSeen> clients = hub.shared->recent_clients();
  std::optional<std::string> error = hub.engine->last_error();
  std::size_t peers = hub.shared->relay().peer_count();
  std::size_t waiting = hub.shared->relay().queued_count();

  OrderedJson out = OrderedJson::object();
  out["running"] = true;
  out["port"] = hub.port;
  out["addresses"] = hub.addresses;
  out["hub_id"] = hub.config.hub_id;
  out["branch_hash"] = hub.config.branch_hash;
  out["started_at"] = hub.started_at;
  out["epoch"] = tickets.epoch;
  out["seq"] = tickets.seq;
  out["tickets"] = tickets.tickets;
  out["mdns"] = hub.advertisement != nullptr;
  out["requests"] = hub.shared->requests();
  out["refused"] = hub.shared->refused();
  OrderedJson seen = OrderedJson::array();
  for (const ClientSeen& c : clients) {
    OrderedJson entry = OrderedJson::object();
    entry["device"] = c.device;
    entry["last_seen"] = c.last_seen;
    seen.push_back(std::move(entry));
  }
  out["clients"] = std::move(seen);
  out["error"] = error ? OrderedJson(*error) : OrderedJson(nullptr);
  out["peers"] = peers;
  out["rpc_waiting"] = waiting;
  out["pages_port"] = hub.pages ? hub.pages->port() : 0;
  return out;
}

Expected<OrderedJson> HubState::start(const HubConfig& config,
                                      const Expected<std::filesystem::path>& data_dir,
                                      bridge::EventSink& events) {
  std::lock_guard lock(mutex_);
  if (closed_) return unexpected(std::string(kHubClosed));
  // Compares the requested settings, not the bound ones, so repeating a start with port 0 keeps
  // the hub on the port it already has. The running hub also keeps its first event sink; the one
  // passed here is ignored.
  if (hub_ && hub_->config == config) return status_locked();
  // The old hub must be gone before the new one binds, as both may want the same port. From here
  // on a failure leaves no hub running, not the previous one.
  if (hub_) {
    hub_->stop();
    hub_.reset();
  }
  if (!data_dir) return unexpected(data_dir.error());

  const core::Clock& clock = *options_.clock;
  const std::filesystem::path path = state_file_path(*data_dir);
  auto run = std::make_unique<RunningHub>();
  run->config = config;
  run->engine = std::make_shared<TicketEngine>(load_state(path, config.branch_hash, clock.now_ms()),
                                               path, clock);
  // Both listeners run on whichever thread made the change (a command's
  // worker or a request thread), with no hub lock held.
  run->engine->set_change_listener(
      [&events](uint64_t seq) { events.emit("lan-hub:changed", std::to_string(seq)); });
  // Nothing sealed before this run starts is taken: an envelope captured
  // from an earlier run cannot be played again after a restart.
  run->shared = SharedHub::create(HubIdentity{config.hub_id, config.branch_hash, config.branch_key},
                                  std::make_shared<EngineRoutes>(run->engine), clock,
                                  options_.rpc_wait, HubRun{clock.now_ms(), replay_});
  // Set before the server starts, like the change listener, so that no network request can queue a
  // call unannounced.
  run->shared->relay().set_call_listener([&events] { events.emit("lan-hub:rpc", "null"); });

  auto server = HubServer::start(run->shared, options_.bind_address, config.port, options_.limits);
  if (!server) {
    core::log_warning("kitchen hub could not listen on %s port %u: %s",
                      options_.bind_address.c_str(), static_cast<unsigned>(config.port),
                      server.error().c_str());
    return unexpected("Could not listen on port " + std::to_string(config.port) + ": " + server.error());
  }
  run->server = std::move(*server);
  // With config.port 0 this is the port the system chose, so the pages and the advertisement below
  // use run->port.
  run->port = run->server->port();
  if (!options_.pages.empty()) {
    // The kitchen goes on without the pages: they are needed to open a
    // device page, not by the screens already open.
    auto pages = DevicePages::start(options_.pages, options_.bind_address, config.pages_port, run->port,
                                    options_.limits);
    if (pages) {
      run->pages = std::move(*pages);
    } else {
      core::log_warning("the device pages could not listen on %s port %u: %s", options_.bind_address.c_str(),
                        static_cast<unsigned>(config.pages_port), pages.error().c_str());
    }
  }
  // An unset function means the machine's private addresses; a function that returns an empty list
  // leaves the hub unadvertised.
  run->addresses = options_.addresses ? options_.addresses() : private_address_list();
  run->advertisement = advertise(config.hub_id, config.branch_hash, run->port, run->addresses);
  run->started_at = clock.now_ms();
  core::log_info("kitchen hub %s started on %s port %u%s", config.hub_id.c_str(),
                 options_.bind_address.c_str(), static_cast<unsigned>(run->port),
                 run->advertisement ? ", advertised" : ", not advertised");
  // The slot is filled only once everything is built, so an early return above leaves it empty and
  // drops the partial run.
  hub_ = std::move(run);
  return status_locked();
}

void HubState::stop() {
  // Declared before the lock, so it is destroyed after the mutex is released; only the stop itself
  // runs under the lock.
  std::unique_ptr<RunningHub> hub;
  std::lock_guard lock(mutex_);
  hub = std::move(hub_);
  if (hub) hub->stop();
}

OrderedJson HubState::status() {
  std::lock_guard lock(mutex_);
  return status_locked();
}

// Hands out shared_ptr copies, so the engine and shared state stay alive for the caller even if
// the hub is stopped meanwhile.
Expected<HubRefs> HubState::running() {
  std::lock_guard lock(mutex_);
  if (!hub_) return unexpected(std::string(kHubNotRunning));
  return HubRefs{hub_->engine, hub_->shared};
}

void HubState::close() {
  std::lock_guard lock(mutex_);
  // Set under the lock that start() takes, so a start waiting for it is refused as soon as it gets
  // in.
  closed_ = true;
  if (hub_) {
    hub_->stop();
    hub_.reset();
  }
}

}  // namespace vokar::hub
