// The kitchen hub's state in the host: the process-wide slot that holds the
// running hub (or nothing), the running hub it owns, and how a hub is
// started, kept, restarted and stopped. The commands that drive it are in
// hub_commands.h.
//
// Lock order, the one for the whole hub (every other hub file refers here):
//
//   hub-state lock  →  ticket lock  →  clients lock or last-error lock  →  relay lock
//
// A thread that holds more than one takes them in this order. The replay
// and device-key locks (envelope.h) and the own-key lock (peer_keys.h) are
// never held together with another one, nor is the pairing lock
// (pairing.h); lan_hub_set_peers takes the
// peer-replacement lock (peer_keys.h) before the relay lock. Start, stop
// and status hold the hub-state lock throughout; every other command holds
// it only to take its own references to the running hub
// (running()), then works under the ticket or the relay lock alone. A request thread holds at most
// one lock at a time, except that a bump takes the last-error lock while it
// holds the ticket lock. Waits (long polls) release their lock.
//
// The hub-state lock is a std::mutex, which a failing holder releases as it
// unwinds (the half-built hub is stopped by its destructors), so the slot
// is never left poisoned and no command fails with "Hub state is
// poisoned.".
//
// Events: "lan-hub:changed" (payload: the new change counter) after every
// ticket change, whoever made it, and "lan-hub:rpc" (payload null) whenever a
// relayed call is queued. Both are emitted from whatever thread made the
// change, through the EventSink the starting command was given; that sink
// must outlive the hub, which close() guarantees at shut-down.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/events.h"
#include "core/clock.h"
#include "core/expected.h"
#include "core/json.h"
#include "hub/device_pages.h"
#include "hub/envelope.h"
#include "hub/hub_service.h"
#include "hub/ticket_engine.h"
#include "platform/mdns.h"

namespace vokar::hub {

// Also what a command gets from a hub stopped or replaced while it worked.
inline constexpr std::string_view kHubNotRunning = kEngineStopped;
inline constexpr std::string_view kHubClosed = "The application is closing; the kitchen hub stays stopped.";

// lan_hub_start's arguments, checked and settled.
struct HubConfig {
  Key branch_key{};
  std::string branch_hash;
  std::string hub_id;
  // 0 binds a free port chosen by the system (reported by the status).
  uint16_t port = kDefaultHubPort;
  // The device pages' port (device_pages.h); 0 as for `port`.
  uint16_t pages_port = kDefaultPagesPort;

  friend bool operator==(const HubConfig&, const HubConfig&) = default;
};

// Checks key, shop and branch and settles hub id, port and branch hash; the
// error is the command's failure text.
Expected<HubConfig> settle_hub_config(std::string_view key_b64, std::string_view shop,
                                      std::string_view branch, const std::optional<std::string>& hub_id,
                                      std::optional<uint16_t> port,
                                      std::optional<uint16_t> pages_port = std::nullopt);

// One run of the hub, from a successful start to its stop.
struct RunningHub {
  HubConfig config;
  std::shared_ptr<TicketEngine> engine;
  std::shared_ptr<SharedHub> shared;
  std::unique_ptr<HubServer> server;
  uint16_t port = 0;  // as bound
  // None when the hub has no pages to serve or their port was taken.
  std::unique_ptr<DevicePages> pages;
  std::vector<std::string> addresses;
  std::unique_ptr<platform::mdns::Advertisement> advertisement;
  int64_t started_at = 0;

  // Stopping flag, every long poll answered, server shut down, dispatcher
  // joined, advertisement withdrawn.
  void stop();
};

// What a command on a running hub works with, taken under the hub-state lock.
struct HubRefs {
  std::shared_ptr<TicketEngine> engine;
  std::shared_ptr<SharedHub> shared;
};

// How hubs are started; the defaults are the product's.
struct HubOptions {
  std::string bind_address = "0.0.0.0";
  // The private addresses the hub is advertised on (an empty list: not
  // advertised). Tests outside an isolated network give none.
  std::function<std::vector<std::string>()> addresses;
  const core::Clock* clock = &core::system_clock();
  ServerLimits limits{};
  std::chrono::milliseconds rpc_wait = kRelayAnswerWait;
  // The embedded web interface the device pages come from; empty: the hub
  // serves no pages.
  std::span<const platform::EmbeddedFile> pages;
};

// The process-wide hub state slot.
class HubState {
 public:
  explicit HubState(HubOptions options = {});
  ~HubState();
  HubState(const HubState&) = delete;
  HubState& operator=(const HubState&) = delete;

  // lan_hub_start after its checks. The same configuration as the running
  // hub's keeps it; another stops it first. `data_dir` is only looked at
  // once the old hub is stopped. Events go to `events`.
  Expected<core::OrderedJson> start(const HubConfig& config,
                                    const Expected<std::filesystem::path>& data_dir,
                                    bridge::EventSink& events);
  void stop();
  core::OrderedJson status();
  // kHubNotRunning when nothing runs.
  Expected<HubRefs> running();

  // At shut-down: stops the hub and refuses later starts, so that no hub
  // outlives the event sink it reports to.
  void close();

 private:
  core::OrderedJson status_locked();

  const HubOptions options_;
  std::mutex mutex_;  // the hub-state lock
  std::unique_ptr<RunningHub> hub_;
  // The envelopes accepted lately, kept from one run to the next: a
  // request accepted just before a stop is refused after the next start.
  const std::shared_ptr<ReplayCache> replay_ = std::make_shared<ReplayCache>();
  bool closed_ = false;
};

// The HubStatus of a stopped hub.
core::OrderedJson stopped_hub_status();

}  // namespace vokar::hub
