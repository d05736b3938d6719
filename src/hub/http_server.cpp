// The embedded HTTP/1.1 server: one session object per connection whose
// steps read as a chain (wait → header → body → hand over → write → wait),
// with a fresh parser per message and a time limit on every read and write.
#include "hub/http_server.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/json.h"
#include "core/thread_name.h"

namespace vokar::hub {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

HttpReply error_reply(unsigned status, std::string_view code) {
  return HttpReply{status, core::write_json(core::Json{{"error", code}})};
}

namespace {

class Session;

constexpr std::size_t kEvictionSlack = 16;

// Errors after which nobody is left to answer: the peer went away, the time
// limit closed the socket, or the server closed it.
bool is_disconnect(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == beast::error::timeout || ec == net::error::operation_aborted ||
         ec == net::error::connection_reset || ec == net::error::connection_aborted ||
         ec == net::error::broken_pipe || ec == net::error::eof || ec == net::error::bad_descriptor;
}

}  // namespace

struct HttpServer::Core : std::enable_shared_from_this<Core> {
  Core(ServerLimits l, std::function<void()> refused)
      : limits(l),
        on_refused(std::move(refused)),
        acceptor(net::make_strand(ioc)),
        retry(acceptor.get_executor()),
        guard(net::make_work_guard(ioc)) {}

  // Posts to the connection threads unless they are being wound up; a
  // handler posted after they ended would never run.
  template <class Executor, class Fn>
  bool try_post(const Executor& ex, Fn&& fn) {
    std::lock_guard lock(post_mu);
    if (closed) return false;
    net::post(ex, std::forward<Fn>(fn));
    return true;
  }

  void do_accept();
  void on_accept(beast::error_code ec, tcp::socket socket);
  void enqueue(std::shared_ptr<PendingRequest> pending);
  void shutdown();
  std::vector<std::shared_ptr<Session>> live_sessions();
  std::shared_ptr<Session> oldest_waiting_locked();
  void forget(Session* s) {
    {
      std::lock_guard lock(sessions_mu);
      sessions.erase(s);
    }
    sessions_cv.notify_all();
  }

  const ServerLimits limits;
  const std::function<void()> on_refused;
  net::io_context ioc;  // declared first: outlives the sockets below
  tcp::acceptor acceptor;
  net::steady_timer retry;
  net::executor_work_guard<net::io_context::executor_type> guard;
  std::vector<std::thread> threads;
  uint16_t port = 0;

  std::atomic<bool> stopping{false};
  std::mutex shutdown_mu;
  std::mutex post_mu;
  bool closed = false;

  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<std::shared_ptr<PendingRequest>> queue;

  mutable std::mutex sessions_mu;
  mutable std::condition_variable sessions_cv;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<HttpServer::Core> core, tcp::socket socket)
      : core_(std::move(core)), stream_(std::move(socket)) {
    mark_waiting(true);  // a fresh connection waits for its first request
  }
  ~Session() { core_->forget(this); }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
  }

  // From any thread: the answer to the request handed over.
  void deliver(HttpReply reply) {
    core_->try_post(stream_.get_executor(), [self = shared_from_this(), r = std::move(reply)]() mutable {
      self->write(std::move(r));
    });
  }

  // From any thread: the request was dropped unanswered.
  void abandon() {
    core_->try_post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  // On the session's strand, when the server shuts down: a connection
  // that waits for a request is closed now, one whose answer is pending
  // or being written closes after that write.
  void on_shutdown() {
    close_after_write_ = true;
    if (phase_ == Phase::kReading || phase_ == Phase::kDraining) close();
  }

  void close() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    mark_waiting(false);
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  net::any_io_executor executor() { return stream_.get_executor(); }

  // Since when (steady clock, ns) the connection has been waiting for a
  // request to arrive in full; nullopt while a request is being answered.
  // Read from other threads to pick a connection to give up at the cap.
  std::optional<int64_t> waiting_since() const {
    int64_t v = waiting_since_.load();
    if (v < 0) return std::nullopt;
    return v;
  }
  // Claims the connection for eviction; false if already claimed.
  bool claim_for_eviction() { return !evicted_.exchange(true); }
  bool evicted() const { return evicted_.load(); }
  void evict() {
    core_->try_post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ == Phase::kReading || self->phase_ == Phase::kDraining) self->close();
    });
  }

 private:
  enum class Phase { kReading, kAwaiting, kWriting, kDraining, kClosed };

  const ServerLimits& limits() const { return core_->limits; }

  void wait_for_request() {
    if (phase_ == Phase::kClosed) return;
    if (phase_ != Phase::kReading) mark_waiting(true);
    phase_ = Phase::kReading;
    parser_.emplace();
    // The declared length is judged after the header, so the header read
    // itself takes any length.
    parser_->body_limit(boost::none);
    if (first_ || buffer_.size() > 0) {
      first_ = false;
      read_header();
      return;
    }
    // Keep-alive: the idle limit runs until the next request's first byte.
    stream_.expires_after(limits().idle_time);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->read_header();
                            });
  }

  void read_header() {
    // One limit for header and body together.
    stream_.expires_after(limits().request_time);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec) {
      if (is_disconnect(ec)) return close();
      return refuse_malformed();
    }
    auto declared = parser_->content_length();
    if (declared && *declared > limits().body_limit) return hand_over(BodyState::kTooLarge);
    parser_->body_limit(limits().body_limit);
    if (parser_->is_done()) return hand_over(BodyState::kComplete);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) return hand_over(BodyState::kTooLarge);
    if (ec) {
      if (is_disconnect(ec)) return close();
      return hand_over(BodyState::kReadError);
    }
    hand_over(BodyState::kComplete);
  }

  void hand_over(BodyState state);

  void refuse_malformed() {
    keep_alive_ = false;
    drain_ = true;
    if (core_->on_refused) core_->on_refused();
    write(error_reply(400, "bad_request"));
  }

  void write(HttpReply reply) {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kWriting;
    mark_waiting(false);
    response_ = {};
    response_.version(11);
    response_.result(reply.status);
    response_.set(http::field::content_type, "application/json");
    response_.set(http::field::cache_control, "no-store");
    response_.set(http::field::access_control_allow_origin, "*");
    response_.set(http::field::access_control_allow_headers, "content-type");
    response_.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    response_.set("Access-Control-Allow-Private-Network", "true");
    response_.body() = std::move(reply.body);
    response_.keep_alive(keep_alive_ && !close_after_write_ && !core_->stopping.load());
    response_.prepare_payload();
    stream_.expires_after(limits().write_time);
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&Session::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec || phase_ == Phase::kClosed) return close();
    if (response_.keep_alive()) return wait_for_request();
    if (!drain_) return close();
    // The client may still be sending a body we did not read; closing now
    // would reset the connection and could destroy the reply in flight.
    // Half-close, then discard what arrives until the peer closes.
    phase_ = Phase::kDraining;
    mark_waiting(true);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::min(limits().request_time, std::chrono::milliseconds(2000)));
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || self->phase_ != Phase::kDraining) return self->close();
                              self->drain();
                            });
  }

  void mark_waiting(bool waiting) {
    waiting_since_.store(waiting ? std::chrono::steady_clock::now().time_since_epoch().count() : -1);
  }

  std::shared_ptr<HttpServer::Core> core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::array<char, 4096> discard_{};
  Phase phase_ = Phase::kReading;
  bool first_ = true;
  bool keep_alive_ = false;
  bool drain_ = false;
  bool close_after_write_ = false;
  std::atomic<int64_t> waiting_since_{-1};
  std::atomic<bool> evicted_{false};
};

class Pending final : public PendingRequest {
 public:
  Pending(std::shared_ptr<Session> session, HttpRequest request)
      : session_(std::move(session)), request_(std::move(request)) {}
  ~Pending() override {
    if (!answered_.exchange(true)) session_->abandon();
  }
  const HttpRequest& request() const override { return request_; }
  void answer(HttpReply reply) override {
    if (answered_.exchange(true)) return;
    session_->deliver(std::move(reply));
  }

 private:
  std::shared_ptr<Session> session_;
  HttpRequest request_;
  std::atomic<bool> answered_{false};
};

void Session::hand_over(BodyState state) {
  phase_ = Phase::kAwaiting;
  mark_waiting(false);
  auto& message = parser_->get();
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  if (auto declared = parser_->content_length()) request.content_length = *declared;
  request.body_state = state;
  if (state == BodyState::kComplete) request.body = std::move(message.body());
  keep_alive_ = state == BodyState::kComplete && message.keep_alive();
  drain_ = state != BodyState::kComplete;
  core_->enqueue(std::make_shared<Pending>(shared_from_this(), std::move(request)));
}

}  // namespace

void HttpServer::Core::do_accept() {
  acceptor.async_accept(net::make_strand(ioc),
                        [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                          self->on_accept(ec, std::move(socket));
                        });
}

void HttpServer::Core::on_accept(beast::error_code ec, tcp::socket socket) {
  if (stopping.load()) return;
  if (ec) {
    if (ec == net::error::operation_aborted) return;
    // Out of descriptors and the like: pause instead of spinning.
    retry.expires_after(std::chrono::milliseconds(100));
    retry.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec && !self->stopping.load()) self->do_accept();
    });
    return;
  }
  std::shared_ptr<Session> session;
  std::shared_ptr<Session> victim;
  {
    std::lock_guard lock(sessions_mu);
    bool room = sessions.size() < limits.max_connections;
    // At the cap, the connection that has waited longest for a request
    // makes way, so that clients which connect and send nothing (or send
    // slowly) cannot lock out the ones that talk. Evicted connections
    // count until they are gone; the slack bounds that overlap.
    if (!room && sessions.size() < limits.max_connections + kEvictionSlack) {
      victim = oldest_waiting_locked();
      room = victim != nullptr;
    }
    if (room) {
      session = std::make_shared<Session>(shared_from_this(), std::move(socket));
      sessions.emplace(session.get(), session);
    }
  }
  if (victim) victim->evict();
  if (session) {
    sessions_cv.notify_all();
    session->start();
  } else {
    beast::error_code ignored;
    socket.close(ignored);  // every connection is busy with a request
  }
  do_accept();
}

void HttpServer::Core::enqueue(std::shared_ptr<PendingRequest> pending) {
  {
    std::lock_guard lock(queue_mu);
    if (stopping.load()) return;  // dropped: its connection closes
    queue.push_back(std::move(pending));
  }
  queue_cv.notify_one();
}

std::shared_ptr<Session> HttpServer::Core::oldest_waiting_locked() {
  std::shared_ptr<Session> oldest;
  int64_t oldest_since = 0;
  for (auto& [ptr, weak] : sessions) {
    auto s = weak.lock();
    if (!s) continue;
    auto since = s->waiting_since();
    if (since && !s->evicted() && (!oldest || *since < oldest_since)) {
      oldest = std::move(s);
      oldest_since = *since;
    }
  }
  if (oldest && !oldest->claim_for_eviction()) return nullptr;
  return oldest;
}

std::vector<std::shared_ptr<Session>> HttpServer::Core::live_sessions() {
  std::vector<std::shared_ptr<Session>> out;
  std::lock_guard lock(sessions_mu);
  for (auto& [ptr, weak] : sessions) {
    if (auto s = weak.lock()) out.push_back(std::move(s));
  }
  return out;
}

void HttpServer::Core::shutdown() {
  std::lock_guard once(shutdown_mu);
  if (stopping.exchange(true) && threads.empty()) return;

  net::post(acceptor.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->acceptor.close(ec);
    self->retry.cancel();
  });
  std::deque<std::shared_ptr<PendingRequest>> dropped;
  {
    std::lock_guard lock(queue_mu);
    dropped.swap(queue);
  }
  queue_cv.notify_all();
  dropped.clear();

  for (auto& s : live_sessions()) net::post(s->executor(), [s] { s->on_shutdown(); });
  {
    std::unique_lock lock(sessions_mu);
    sessions_cv.wait_for(lock, limits.shutdown_grace, [&] { return sessions.empty(); });
  }
  {
    std::lock_guard lock(post_mu);
    closed = true;
  }
  for (auto& s : live_sessions()) net::post(s->executor(), [s] { s->close(); });
  guard.reset();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  threads.clear();
}

// ---- HttpServer ----------------------------------------------------------------

HttpServer::HttpServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

HttpServer::~HttpServer() { shutdown(); }

Expected<std::unique_ptr<HttpServer>> HttpServer::start(std::string_view address, uint16_t port,
                                                        ServerLimits limits,
                                                        std::function<void()> on_refused) {
  auto core = std::make_shared<Core>(limits, std::move(on_refused));
  beast::error_code ec;
  auto ip = net::ip::make_address(std::string(address), ec);
  if (ec) return unexpected(ec.message());
  tcp::endpoint endpoint(ip, port);
  core->acceptor.open(endpoint.protocol(), ec);
  if (ec) return unexpected(ec.message());
#ifdef _WIN32
  // Keeps other programs from binding the same port beside the hub.
  using exclusive_address = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  core->acceptor.set_option(exclusive_address(true), ec);
#else
  // Lets a restarted hub bind while old connections sit in TIME_WAIT. On
  // Windows the same option would let another program share a live port.
  core->acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
  core->acceptor.bind(endpoint, ec);
  if (ec) return unexpected(ec.message());
  core->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return unexpected(ec.message());
  core->port = core->acceptor.local_endpoint(ec).port();
  core->do_accept();
  std::unique_ptr<HttpServer> server(new HttpServer(core));
  try {
    for (int i = 0; i < std::max(1, limits.io_threads); ++i) {
      core->threads.push_back(core::named_thread("lan-hub-io", [c = core.get()] {
        // A handler that throws must not take the process down.
        for (;;) {
          try {
            c->ioc.run();
            return;
          } catch (const std::exception&) {
          }
        }
      }));
    }
  } catch (const std::system_error& e) {
    // ~HttpServer shuts down whatever threads did start.
    return unexpected(std::string(e.what()));
  }
  return server;
}

uint16_t HttpServer::port() const { return core_->port; }

std::shared_ptr<PendingRequest> HttpServer::next_request(std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->queue_mu);
  core_->queue_cv.wait_for(lock, timeout,
                           [&] { return !core_->queue.empty() || core_->stopping.load(); });
  if (core_->queue.empty() || core_->stopping.load()) return nullptr;
  auto pending = std::move(core_->queue.front());
  core_->queue.pop_front();
  return pending;
}

void HttpServer::shutdown() { core_->shutdown(); }

std::size_t HttpServer::open_connections() const {
  std::lock_guard lock(core_->sessions_mu);
  return core_->sessions.size();
}

bool HttpServer::wait_for_connections(const std::function<bool(std::size_t)>& pred,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->sessions_mu);
  return core_->sessions_cv.wait_for(lock, timeout, [&] { return pred(core_->sessions.size()); });
}

}  // namespace vokar::hub
