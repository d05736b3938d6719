// The hub's HTTP service: the route table, the sealed-route pipeline, the
// pool of request threads the server hands each request to, and the state
// they share with the hub commands (SharedHub).
//
// Routes (one table in hub_service.cpp: method, path, sealing, handler):
//   GET     "/v1/ping"   open             ping
//   OPTIONS any path     open, 204        preflight
//   POST    "/v1/feed"   device key       feed
//   POST    "/v1/board"  board device key board
//   POST    "/v1/watch"  device key       watch
//   POST    "/v1/bump"   device key       bump
//   POST    "/v1/rpc"    device key       rpc
//   POST    "/v1/pair"   pairing key      pairing.h
// anything else 404 "not_found". A paired floor device's "device key" is
// its own key from the peer table (peer_keys.h); once the till has ended
// the overlap for older devices, "/v1/rpc" answers a call that did not
// come under the caller's own key "not_paired". A sealed request is opened (envelope.h),
// its device recorded as a client (not for the board key), its plaintext
// handed to the route, and the route's reply object sealed back with `re`
// and `hub_time`. Error replies ({"error":code}) are never sealed; a reply
// that cannot be sealed is answered 503 "busy".
//
// Feed, board and bump belong to the ticket engine, reached through the
// TicketRoutes interface; watch and rpc are served by the relay tables.
//
// Locks: see hub_state.h for the order across the hub. The replay lock is
// never held with another one; this file holds at most one lock at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/expected.h"
#include "bridge/runtime.h"
#include "core/json.h"
#include "hub/envelope.h"
#include "hub/http_server.h"
#include "hub/long_poll.h"
#include "hub/pairing.h"
#include "hub/peer_keys.h"
#include "hub/relay.h"

namespace vokar::hub {

inline constexpr uint16_t kDefaultHubPort = 47321;
inline constexpr uint64_t kMaxInFlight = 48;
inline constexpr int64_t kClientRecentMs = 119'999;

// What the ticket engine serves over the network. Each call may block until
// the query's deadline or stop(); each returns the route's reply object
// (members in byte order), without `re` and `hub_time`.
class TicketRoutes {
 public:
  virtual ~TicketRoutes() = default;
  // {epoch, reset, seq, tickets}
  virtual RenderedReply feed(const FeedQuery& query) = 0;
  // {epoch, seq, tickets}: the whole board.
  virtual core::Json board(const FeedQuery& query) = 0;
  // The bump result for a BumpRequest plaintext moved by `actor` (the
  // device id), or {"ok":false,"error":"bad bump"} when it is none.
  virtual core::Json bump(const core::Json& request, std::string_view actor) = 0;
  // Ends every feed and board wait at once; later ones do not wait.
  virtual void stop() = 0;
};

struct HubIdentity {
  std::string hub_id;
  std::string branch_hash;
  Key branch_key{};
};

// What one run of the hub carries over from the runs before it. A request
// sealed before `started_ms` is refused ("clock"): this run cannot know
// whether an earlier one accepted it. The replay table is kept by the hub
// state from one run to the next in the same process (a new one when none
// is given).
struct HubRun {
  int64_t started_ms = kNoStartMs;
  std::shared_ptr<ReplayCache> replay;
};

struct ClientSeen {
  std::string device;
  int64_t last_seen = 0;
};

// The state shared by the request threads and the hub commands for one run
// of the hub. Always held by shared_ptr: request threads keep it alive until
// they finish.
class SharedHub : public std::enable_shared_from_this<SharedHub> {
 public:
  // `clock` is the hub clock (tests pass a ManualClock; it must outlive the
  // hub); `rpc_wait` how long an RPC waits for the till's answer.
  static std::shared_ptr<SharedHub> create(HubIdentity identity,
                                           std::shared_ptr<TicketRoutes> tickets,
                                           const core::Clock& clock = core::system_clock(),
                                           std::chrono::milliseconds rpc_wait = kRelayAnswerWait,
                                           HubRun run = {});

  ~SharedHub();
  SharedHub(const SharedHub&) = delete;
  SharedHub& operator=(const SharedHub&) = delete;

  const HubIdentity& identity() const { return identity_; }
  const core::Clock& clock() const { return clock_; }
  RelayTables& relay() { return relay_; }
  ReplayCache& replay() { return *replay_; }
  PeerKeys& peer_keys() { return peer_keys_; }
  // Send times before this are refused (kNoStartMs: none).
  int64_t started_ms() const { return started_ms_; }
  // The pairing offers that "/v1/pair" answers (pairing.h).
  PairingTable& pairing() { return pairing_; }
  TicketRoutes& tickets() { return *tickets_; }

  // The server's step for one parsed request (on its connection thread):
  // at most 48 in flight, the 49th answered 503 "busy" at once, otherwise
  // one of the pool's "lan-hub-req" threads runs handle() and answers.
  void dispatch(std::shared_ptr<PendingRequest> pending);
  // Every step of one request on its request thread. An exception out of a
  // route is reported as a fault and answered 400 "bad_request".
  HttpReply handle(const HttpRequest& request);

  // Sets the stopping flag and ends every long poll (tickets and relay).
  void stop();
  // Lets the requests in flight finish and ends the request threads; later
  // requests are dropped. After stop() nothing waits any more.
  void finish_requests();
  bool stopping() const { return stopping_.load(); }

  uint64_t requests() const { return requests_.load(); }
  uint64_t refused() const { return refused_.load(); }
  uint64_t in_flight() const { return in_flight_.load(); }
  // Counts an error reply written outside handle() (the server's own 400s).
  void count_refused() { refused_.fetch_add(1); }
  // Waits until `pred(in flight)` holds or `timeout` passes.
  bool wait_for_in_flight(const std::function<bool(uint64_t)>& pred, std::chrono::milliseconds timeout);

  // Devices seen within the last 119,999 ms, by device id.
  std::vector<ClientSeen> recent_clients() const;

 private:
  SharedHub(HubIdentity identity, std::shared_ptr<TicketRoutes> tickets, const core::Clock& clock,
            std::chrono::milliseconds rpc_wait, HubRun run);

  HttpReply refuse(unsigned status, std::string_view code);
  void record_client(const std::string& device);
  void leave_flight();
  void tell_flight_waiters();

  const HubIdentity identity_;
  const core::Clock& clock_;
  std::shared_ptr<TicketRoutes> tickets_;
  const int64_t started_ms_;
  std::shared_ptr<ReplayCache> replay_;
  DeviceKeys device_keys_;
  PeerKeys peer_keys_;
  PairingTable pairing_;
  RelayTables relay_;

  mutable std::mutex clients_mu_;
  std::map<std::string, int64_t, std::less<>> clients_;

  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> in_flight_{0};
  // wait_for_in_flight() callers (tests, benchmarks); while there are none,
  // a request coming or going takes no lock to tell them.
  std::atomic<uint64_t> flight_waiters_{0};
  std::mutex flight_mu_;
  std::condition_variable flight_cv_;

  // At most 48 threads, as many requests are in flight; idle ones end after
  // a while. Joined when the hub stops, so that none outlives it with its
  // thread-local state (OpenSSL's among it). Declared last: destroyed first.
  bridge::WorkerPool workers_;
};

// The listener and the server of one run, handing requests to the hub.
class HubServer {
 public:
  // Binds `address`:`port` (port 0 picks a free one) and starts serving
  // `hub`. The error is the system's text for a failed bind.
  static Expected<std::unique_ptr<HubServer>> start(std::shared_ptr<SharedHub> hub,
                                                    std::string_view address, uint16_t port,
                                                    ServerLimits limits = {});
  ~HubServer();
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  uint16_t port() const { return server_->port(); }
  HttpServer& server() { return *server_; }

  // Stopping flag, long polls woken, server shut down, requests still
  // running finished. Idempotent.
  void stop();

 private:
  HubServer(std::shared_ptr<SharedHub> hub, std::unique_ptr<HttpServer> server);

  std::shared_ptr<SharedHub> hub_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace vokar::hub
