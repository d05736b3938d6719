// The hub's routes and request threads.
#include "hub/hub_service.h"

#include <algorithm>
#include <system_error>

#include "core/log.h"
#include "core/thread_name.h"

namespace vokar::hub {

namespace {

constexpr std::string_view kSealedRoutes[] = {"/v1/feed", "/v1/board", "/v1/watch", "/v1/bump",
                                              "/v1/rpc"};

bool is_sealed_route(std::string_view path) {
  return std::find(std::begin(kSealedRoutes), std::end(kSealedRoutes), path) !=
         std::end(kSealedRoutes);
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

}  // namespace

std::shared_ptr<SharedHub> SharedHub::create(HubIdentity identity,
                                             std::shared_ptr<TicketRoutes> tickets,
                                             const core::Clock& clock,
                                             std::chrono::milliseconds rpc_wait) {
  return std::shared_ptr<SharedHub>(
      new SharedHub(std::move(identity), std::move(tickets), clock, rpc_wait));
}

SharedHub::SharedHub(HubIdentity identity, std::shared_ptr<TicketRoutes> tickets,
                     const core::Clock& clock, std::chrono::milliseconds rpc_wait)
    : identity_(std::move(identity)),
      clock_(clock),
      tickets_(std::move(tickets)),
      relay_(clock, rpc_wait) {}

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
  { std::lock_guard lock(flight_mu_); }  // no waiter between its check and its wait
  flight_cv_.notify_all();
  join_request_threads(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread worker = core::named_thread("lan-hub-req", [self = shared_from_this(), pending, done] {
      pending->answer(self->handle(pending->request()));
      self->leave_flight();
      done->store(true);
    });
    std::lock_guard lock(threads_mu_);
    threads_.push_back(RequestThread{std::move(worker), std::move(done)});
  } catch (const std::system_error&) {
    // No thread to run it: the request is dropped and its connection closed.
    leave_flight();
  }
}

void SharedHub::join_request_threads(bool all) {
  std::list<RequestThread> joining;
  {
    std::lock_guard lock(threads_mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      if (all || it->done->load()) joining.splice(joining.end(), threads_, it);
      it = next;
    }
  }
  for (auto& t : joining) {
    if (!t.thread.joinable()) continue;
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();  // a thread cannot join itself
    } else {
      t.thread.join();
    }
  }
}

SharedHub::~SharedHub() {
  // Reached without a stop only when the last holder is a request thread
  // itself, which cannot join itself.
  for (auto& t : threads_) {
    if (t.thread.joinable()) t.thread.detach();
  }
}

void SharedHub::leave_flight() {
  in_flight_.fetch_sub(1);
  { std::lock_guard lock(flight_mu_); }
  flight_cv_.notify_all();
}

bool SharedHub::wait_for_in_flight(const std::function<bool(uint64_t)>& pred,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(flight_mu_);
  return flight_cv_.wait_for(lock, timeout, [&] { return pred(in_flight_.load()); });
}

HttpReply SharedHub::handle(const HttpRequest& request) {
  auto started = std::chrono::steady_clock::now();
  requests_.fetch_add(1);
  std::string_view target = request.target;
  std::string_view path = target.substr(0, target.find('?'));

  if (request.method == "GET" && path == "/v1/ping") {
    core::Json ping = {{"app", "zazarozu"},
                       {"branch", identity_.branch_hash},
                       {"hub", identity_.hub_id},
                       {"time", clock_.now_ms()},
                       {"v", 1}};
    return HttpReply{200, core::write_json(ping)};
  }
  if (request.method == "OPTIONS") return HttpReply{204, ""};
  if (request.method != "POST" || !is_sealed_route(path)) return refuse(404, "not_found");

  if (request.body_state == BodyState::kTooLarge || request.body.size() > kBodyLimit) {
    return refuse(413, "too_large");
  }
  if (request.body_state == BodyState::kReadError) return refuse(400, "bad_request");

  auto opened = open_envelope(request.body, path, identity_.branch_key, replay_, clock_);
  if (!opened) {
    HttpReply reply = refuse(status_of(opened.error()), failure_code(opened.error()));
    if (opened.error() == OpenFailure::kClock) {
      reply.body = core::write_json(core::Json{{"error", "clock"}, {"hub_time", clock_.now_ms()}});
    }
    return reply;
  }
  if (path != kBoardPath) record_client(opened->device);
  auto body = parse_plaintext(*opened);
  if (!body) return refuse(400, "bad_request");

  core::Json reply;
  try {
    reply = route(path, *opened, *body, started);
  } catch (const std::exception&) {
    // A route must not take the request thread down with it; the client
    // sees the same refusal as for a request it could not have sent.
    return refuse(400, "bad_request");
  }
  auto sealed = seal_reply(std::move(reply), *opened, path, clock_);
  if (!sealed) return refuse(503, "busy");
  return HttpReply{200, core::write_json(to_json(*sealed))};
}

core::Json SharedHub::route(std::string_view path, const OpenedRequest& opened,
                            const core::Json& body, std::chrono::steady_clock::time_point started) {
  if (path == "/v1/feed" || path == "/v1/board" || path == "/v1/watch") {
    FeedQuery query = feed_query(read_wait_request(body), started);
    if (path == "/v1/feed") return tickets_->feed(query);
    if (path == "/v1/board") return tickets_->board(query);
    return core::Json{{"rev", relay_.watch(query.since, query.deadline)}};
  }
  if (path == "/v1/bump") return tickets_->bump(body, opened.device);
  // "/v1/rpc"
  auto call = read_rpc_request(body);
  if (!call) return core::Json{{"error", call.error()}, {"ok", false}};
  return relay_.call(opened.device, *call);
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
  auto server = HttpServer::start(address, port, limits, [hub] {
    core::log_debug("kitchen hub refused a request: 400 malformed HTTP");
    hub->count_refused();
  });
  if (!server) return unexpected(server.error());
  std::unique_ptr<HubServer> out(new HubServer(hub, std::move(*server)));
  HttpServer* http = out->server_.get();
  try {
    out->dispatcher_ = core::named_thread("lan-hub", [hub, http] {
      // The 500 ms wait bounds how long a stop goes unnoticed.
      while (!hub->stopping()) {
        if (auto pending = http->next_request(std::chrono::milliseconds(500))) {
          hub->dispatch(std::move(pending));
        } else {
          hub->join_request_threads(false);
        }
      }
    });
  } catch (const std::system_error& e) {
    return unexpected(std::string(e.what()));  // ~HubServer stops the server
  }
  return out;
}

HubServer::~HubServer() { stop(); }

void HubServer::stop() {
  hub_->stop();
  server_->shutdown();
  if (dispatcher_.joinable()) dispatcher_.join();
  hub_->join_request_threads(true);
}

}  // namespace vokar::hub
