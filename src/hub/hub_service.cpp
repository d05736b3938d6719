// The hub's route table, the sealed-route pipeline and the request threads.
#include "hub/hub_service.h"

#include <algorithm>

#include "core/fault.h"
#include "core/log.h"
#include "core/thread_name.h"

namespace vokar::hub {

namespace {

// How a route's request and reply travel.
enum class Sealing {
  kOpen,    // no envelope either way
  kDevice,  // sealed under the sending device's key; the device is a client
  kBoard,   // sealed under the board device key; board devices are no clients
  kPairing, // sealed under the pairing code's key, which the pairing table opens and seals itself
};

// What a route handler works with: for a sealed route, the opened request
// and its plaintext as JSON.
struct RouteCall {
  const OpenedRequest* opened = nullptr;
  const core::Json& body;
  std::chrono::steady_clock::time_point started;
};

// A route's reply object. An open route answering null has no body (204).
using Handler = RenderedReply (*)(SharedHub& hub, const RouteCall& call);
// A route that reads and answers the request itself (kPairing).
using Exchange = HttpReply (*)(SharedHub& hub, const HttpRequest& request);

struct Route {
  std::string_view method;
  std::string_view path;  // kAnyPath: every path
  Sealing sealing;
  Handler handler = nullptr;
  Exchange exchange = nullptr;
};

constexpr std::string_view kAnyPath = "*";

RenderedReply ping(SharedHub& hub, const RouteCall&) {
  return core::Json{{"app", "zazarozu"},
          {"branch", hub.identity().branch_hash},
          {"hub", hub.identity().hub_id},
          {"time", hub.clock().now_ms()},
          {"v", 1}};
}

RenderedReply preflight(SharedHub&, const RouteCall&) { return core::Json(nullptr); }

RenderedReply feed(SharedHub& hub, const RouteCall& call) {
  return hub.tickets().feed(feed_query(read_wait_request(call.body), call.started));
}

RenderedReply board(SharedHub& hub, const RouteCall& call) {
  return hub.tickets().board(feed_query(read_wait_request(call.body), call.started));
}

RenderedReply watch(SharedHub& hub, const RouteCall& call) {
  FeedQuery query = feed_query(read_wait_request(call.body), call.started);
  return core::Json{{"rev", hub.relay().watch(query.since, query.deadline)}};
}

RenderedReply bump(SharedHub& hub, const RouteCall& call) {
  return hub.tickets().bump(call.body, call.opened->device);
}

RenderedReply rpc(SharedHub& hub, const RouteCall& call) {
  auto request = read_rpc_request(call.body);
  if (!request) return core::Json{{"error", request.error()}, {"ok", false}};
  // A key derived from the branch key is one every kitchen screen can
  // derive: once older devices have had their time to be paired again,
  // only a device's own key lets it act in anyone's name.
  if (!call.opened->own_key && !hub.peer_keys().derived_allowed()) {
    return core::Json{{"error", "not_paired"}, {"ok", false}};
  }
  return hub.relay().call(call.opened->device, *request);
}

HttpReply pair(SharedHub& hub, const HttpRequest& request) {
  return hub.pairing().handle(request, hub.replay());
}

constexpr Route kRoutes[] = {
    {"GET", "/v1/ping", Sealing::kOpen, ping},
    {"OPTIONS", kAnyPath, Sealing::kOpen, preflight},
    {"POST", "/v1/feed", Sealing::kDevice, feed},
    {"POST", kBoardPath, Sealing::kBoard, board},
    {"POST", "/v1/watch", Sealing::kDevice, watch},
    {"POST", "/v1/bump", Sealing::kDevice, bump},
    {"POST", "/v1/rpc", Sealing::kDevice, rpc},
    {"POST", kPairPath, Sealing::kPairing, nullptr, pair},
};

// The path is compared exactly and case-sensitively.
const Route* find_route(std::string_view method, std::string_view path) {
  for (const Route& route : kRoutes) {
    if (route.method == method && (route.path == kAnyPath || route.path == path)) return &route;
  }
  return nullptr;
}

unsigned status_of(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kBadRequest: return 400;
    case OpenFailure::kClock: return 401;
    case OpenFailure::kAuth: return 401;
    case OpenFailure::kReplay: return 409;
    case OpenFailure::kBusy: return 503;
  }
  return 400;
}

// Threads kept by an idle pool, and how long an extra one stays idle.
constexpr std::size_t kIdleRequestThreads = 1;
constexpr std::chrono::seconds kRequestThreadIdle{10};

}  // namespace

std::shared_ptr<SharedHub> SharedHub::create(HubIdentity identity,
                                             std::shared_ptr<TicketRoutes> tickets,
                                             const core::Clock& clock,
                                             std::chrono::milliseconds rpc_wait, HubRun run) {
  return std::shared_ptr<SharedHub>(
      new SharedHub(std::move(identity), std::move(tickets), clock, rpc_wait, std::move(run)));
}

SharedHub::SharedHub(HubIdentity identity, std::shared_ptr<TicketRoutes> tickets,
                     const core::Clock& clock, std::chrono::milliseconds rpc_wait, HubRun run)
    : identity_(std::move(identity)),
      clock_(clock),
      tickets_(std::move(tickets)),
      started_ms_(run.started_ms),
      replay_(run.replay ? std::move(run.replay) : std::make_shared<ReplayCache>()),
      pairing_(clock),
      relay_(clock, rpc_wait),
      workers_("lan-hub-req", kIdleRequestThreads, kMaxInFlight, kRequestThreadIdle) {}

SharedHub::~SharedHub() = default;

HttpReply SharedHub::refuse(unsigned status, std::string_view code) {
  refused_.fetch_add(1);
  core::log_debug("kitchen hub refused a request: %u %.*s", status, static_cast<int>(code.size()),
                  code.data());
  return error_reply(status, code);
}

void SharedHub::dispatch(std::shared_ptr<PendingRequest> pending) {
  uint64_t before = in_flight_.fetch_add(1);
  if (before >= kMaxInFlight) {
    leave_flight();
    pending->answer(refuse(503, "busy"));
    return;
  }
  tell_flight_waiters();
  // The job holds no reference to the hub: the pool is joined before the
  // hub goes away, and a job must never be the one to destroy its pool.
  bool queued = workers_.submit([this, pending] {
    struct Leave {
      SharedHub* hub;
      ~Leave() { hub->leave_flight(); }
    } leave{this};  // also when the request ends in an exception (reported by the pool)
    pending->answer(handle(pending->request()));
  });
  // No thread to run it (the hub is stopping, or none could be started):
  // the request is dropped and its connection closed.
  if (!queued) leave_flight();
}

void SharedHub::finish_requests() { workers_.shutdown(); }

void SharedHub::leave_flight() {
  in_flight_.fetch_sub(1);
  tell_flight_waiters();
}

void SharedHub::tell_flight_waiters() {
  // Both counters are sequentially consistent: either a waiter registered
  // before this change is seen here, or its check under the lock sees the
  // change. Passing through the lock keeps a waiter from missing the
  // notice between its check and its wait.
  if (flight_waiters_.load() == 0) return;
  { std::lock_guard lock(flight_mu_); }
  flight_cv_.notify_all();
}

bool SharedHub::wait_for_in_flight(const std::function<bool(uint64_t)>& pred,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(flight_mu_);
  flight_waiters_.fetch_add(1);
  bool met = flight_cv_.wait_for(lock, timeout, [&] { return pred(in_flight_.load()); });
  flight_waiters_.fetch_sub(1);
  return met;
}

HttpReply SharedHub::handle(const HttpRequest& request) {
  auto started = std::chrono::steady_clock::now();
  requests_.fetch_add(1);
  std::string_view target = request.target;
  std::string_view path = target.substr(0, target.find('?'));

  const Route* route = find_route(request.method, path);
  if (!route) return refuse(404, "not_found");
  if (route->sealing == Sealing::kPairing) {
    HttpReply reply = route->exchange(*this, request);
    if (reply.status >= 400) refused_.fetch_add(1);
    return reply;
  }
  static const core::Json kNoBody;
  if (route->sealing == Sealing::kOpen) {
    RenderedReply reply = route->handler(*this, RouteCall{nullptr, kNoBody, started});
    if (reply.members.is_null()) return HttpReply{204, ""};
    return HttpReply{200, write_reply(reply)};
  }

  if (request.body_state == BodyState::kTooLarge || request.body.size() > kBodyLimit) {
    return refuse(413, "too_large");
  }
  if (request.body_state == BodyState::kReadError) return refuse(400, "bad_request");

  auto opened = open_envelope(request.body, path, identity_.branch_key, *replay_, clock_, &device_keys_,
                              &peer_keys_, started_ms_);
  if (!opened) {
    HttpReply reply = refuse(status_of(opened.error()), failure_code(opened.error()));
    if (opened.error() == OpenFailure::kClock) {
      reply.body = core::write_json(core::Json{{"error", "clock"}, {"hub_time", clock_.now_ms()}});
    }
    return reply;
  }
  if (route->sealing == Sealing::kDevice) record_client(opened->device);
  auto body = parse_plaintext(*opened);
  if (!body) return refuse(400, "bad_request");

  RenderedReply reply;
  try {
    reply = route->handler(*this, RouteCall{&*opened, *body, started});
  } catch (...) {
    // A route must not take the request thread down with it: the fault is
    // reported, and the client sees the same refusal as for a request it
    // could not have sent.
    core::report_escaped_exception(std::current_exception());
    return refuse(400, "bad_request");
  }
  // Sealing fails only when the system's random generator or cipher does;
  // the client may try again.
  auto sealed = seal_reply(std::move(reply), *opened, path, clock_);
  if (!sealed) return refuse(503, "busy");
  return HttpReply{200, write_envelope(*sealed)};
}

void SharedHub::record_client(const std::string& device) {
  int64_t now = clock_.now_ms();
  std::lock_guard lock(clients_mu_);
  clients_[device] = now;
}

std::vector<ClientSeen> SharedHub::recent_clients() const {
  int64_t now = clock_.now_ms();
  std::vector<ClientSeen> out;
  std::lock_guard lock(clients_mu_);
  for (const auto& [device, seen] : clients_) {
    if (now - seen <= kClientRecentMs) out.push_back(ClientSeen{device, seen});
  }
  return out;
}

void SharedHub::stop() {
  stopping_.store(true);
  tickets_->stop();
  relay_.stop();
}

// ---- HubServer -------------------------------------------------------------------

HubServer::HubServer(std::shared_ptr<SharedHub> hub, std::unique_ptr<HttpServer> server)
    : hub_(std::move(hub)), server_(std::move(server)) {}

Expected<std::unique_ptr<HubServer>> HubServer::start(std::shared_ptr<SharedHub> hub,
                                                      std::string_view address, uint16_t port,
                                                      ServerLimits limits) {
  auto refused = [hub] {
    core::log_debug("kitchen hub refused a request: 400 malformed HTTP");
    hub->count_refused();
  };
  // Each parsed request goes from its connection thread straight to the
  // request threads (or is refused "busy" there); once the hub stops, new
  // ones are dropped.
  auto sink = [hub](std::shared_ptr<PendingRequest> pending) {
    if (!hub->stopping()) hub->dispatch(std::move(pending));
  };
  auto server = HttpServer::start(address, port, limits, std::move(refused), std::move(sink));
  if (!server) return unexpected(server.error());
  return std::unique_ptr<HubServer>(new HubServer(hub, std::move(*server)));
}

HubServer::~HubServer() { stop(); }

void HubServer::stop() {
  hub_->stop();
  server_->shutdown();
  hub_->finish_requests();
}

}  // namespace vokar::hub
