// The embedded HTTP/1.1 server: one session object per connection whose
// steps read as a chain (wait → header → body → hand over → write → wait),
// with a fresh parser per message, a bounded read buffer and a time limit
// on every read and on every part of a write.
#include "hub/http_server.h"

#include <algorithm>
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

#include "core/fault.h"
#include "core/json.h"
#include "core/thread_name.h"
#include "platform/file_limit.h"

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

// Connections being evicted still count until they are gone; the slack
// bounds that overlap.
constexpr std::size_t kEvictionSlack = 16;
// What a connection that was answered with an error and is closing may
// still send us, read and thrown away, before it is cut off.
constexpr std::size_t kDrainLimit = 1u << 20;

// Errors after which nobody is left to answer: the peer went away, the time
// limit closed the socket, or the server closed it.
bool is_disconnect(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == beast::error::timeout || ec == net::error::operation_aborted ||
         ec == net::error::connection_reset || ec == net::error::connection_aborted ||
         ec == net::error::broken_pipe || ec == net::error::eof || ec == net::error::bad_descriptor;
}

// accept() failures that mean the process (or the system) has no file
// descriptor or buffer left for another connection.
bool is_out_of_files(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory;
}

int64_t steady_now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

struct HttpServer::Core : std::enable_shared_from_this<Core> {
  // One open connection as the acceptor sees it. Entries are created and
  // erased under sessions_mu; the session updates the atomics from its own
  // strand, and the acceptor reads them to pick a connection to give up.
  // The entry lives exactly as long as its session (erased by ~Session).
  struct Entry {
    std::weak_ptr<Session> session;
    std::string address;
    // Since when (steady clock ticks) the connection has been waiting for
    // a request to arrive in full; -1 while one is being answered.
    std::atomic<int64_t> waiting_since{-1};
    std::atomic<bool> evicted{false};
  };

  Core(ServerLimits l, std::size_t connection_cap, std::function<void()> refused, RequestSink to)
      : limits(l),
        cap(connection_cap),
        on_refused(std::move(refused)),
        sink(std::move(to)),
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
  void on_accept_error(const beast::error_code& ec);
  void enqueue(std::shared_ptr<PendingRequest> pending);
  void shutdown();
  std::vector<std::shared_ptr<Session>> live_sessions();
  bool pick_victim_locked(const std::string* address, std::shared_ptr<Session>& victim);
  void forget(Session* s);

  // The budget for bodies above limits.small_body.
  bool reserve_body(std::size_t n) {
    if (body_bytes.fetch_add(n) + n <= limits.body_budget) return true;
    body_bytes.fetch_sub(n);
    return false;
  }
  void release_body(std::size_t n) {
    if (n > 0) body_bytes.fetch_sub(n);
  }
  void refused() {
    if (on_refused) on_refused();
  }

  const ServerLimits limits;
  const std::size_t cap;
  const std::function<void()> on_refused;
  const RequestSink sink;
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

  std::atomic<std::size_t> body_bytes{0};

  // No session reference may be dropped while sessions_mu is held: the
  // last one runs ~Session, which takes it (forget()).
  mutable std::mutex sessions_mu;
  mutable std::condition_variable sessions_cv;
  std::unordered_map<Session*, Entry> sessions;
  std::unordered_map<std::string, std::size_t> per_address;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Core = HttpServer::Core;

  Session(std::shared_ptr<Core> core, tcp::socket socket)
      : core_(std::move(core)), stream_(std::move(socket)), buffer_(core_->limits.read_buffer) {}
  ~Session() {
    core_->release_body(reserved_);
    core_->forget(this);
  }

  // Once, under sessions_mu, right after the entry is made.
  void attach(Core::Entry* entry) { entry_ = entry; }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
  }

  Core& core() { return *core_; }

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

  // From the acceptor, once this connection was picked to make way: closed
  // if it still waits for a request; one that got its request meanwhile
  // stays and may be picked again later.
  void evict() {
    core_->try_post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ == Phase::kReading || self->phase_ == Phase::kDraining) return self->close();
      self->entry_->evicted.store(false);
    });
  }

 private:
  enum class Phase { kReading, kAwaiting, kWriting, kDraining, kClosed };

  const ServerLimits& limits() const { return core_->limits; }

  void wait_for_request() {
    if (phase_ == Phase::kClosed) return;
    if (phase_ != Phase::kReading) mark_waiting(true);
    phase_ = Phase::kReading;
    head_ = false;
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
    stream_.async_read_some(buffer_.prepare(std::min<std::size_t>(4096, limits().read_buffer)),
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
      // A header cut short by the client's end of stream still gets its 400.
      if (is_disconnect(ec) && ec != http::error::partial_message) return close();
      return refuse(400, "bad_request");
    }
    head_ = parser_->get().method() == http::verb::head;
    auto declared = parser_->content_length();
    if (declared && *declared > limits().body_limit) return hand_over(BodyState::kTooLarge);
    if (!parser_->is_done()) {
      // A chunked body may grow to the cap, so the cap is what it draws.
      std::size_t draws = declared ? static_cast<std::size_t>(*declared) : limits().body_limit;
      if (draws > limits().small_body) {
        if (!core_->reserve_body(draws)) return refuse(503, "busy");
        reserved_ = draws;
      }
    }
    parser_->body_limit(limits().body_limit);
    if (parser_->is_done()) return hand_over(BodyState::kComplete);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) return hand_over(BodyState::kTooLarge);
    // A chunk-size line or a trailer that does not fit the read buffer.
    if (ec == http::error::buffer_overflow) return refuse(400, "bad_request");
    // The client shut its side before the body was complete.
    if (ec == http::error::partial_message) return hand_over(BodyState::kReadError);
    if (ec) {
      if (is_disconnect(ec)) return close();
      return hand_over(BodyState::kReadError);
    }
    hand_over(BodyState::kComplete);
  }

  void hand_over(BodyState state);

  // An error reply written here, not by the handler; the connection closes
  // after it.
  void refuse(unsigned status, std::string_view code) {
    keep_alive_ = false;
    drain_ = true;
    core_->refused();
    write(error_reply(status, code));
  }

  void write(HttpReply reply) {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kWriting;
    mark_waiting(false);
    serializer_.reset();
    response_ = {};
    response_.version(11);
    response_.result(reply.status);
    response_.set(http::field::content_type,
                  reply.content_type.empty() ? std::string("application/json") : reply.content_type);
    response_.set(http::field::cache_control, "no-store");
    response_.set(http::field::access_control_allow_origin, "*");
    response_.set(http::field::access_control_allow_headers, "content-type");
    response_.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    response_.set("Access-Control-Allow-Private-Network", "true");
    for (const auto& [name, value] : reply.headers) response_.set(name, value);
    response_.body() = std::move(reply.body);
    response_.keep_alive(keep_alive_ && !close_after_write_ && !core_->stopping.load());
    response_.prepare_payload();
    serializer_.emplace(response_);
    // One write hands the system at most a send buffer's worth: Windows
    // completes a send only once all of it is taken, so a whole reply in one
    // write would show no progress until its end.
    serializer_->limit(static_cast<std::size_t>(std::max(limits().send_buffer, 4096)));
    // HEAD: the header alone, its Content-Length that of the body not sent.
    serializer_->split(head_);
    write_some();
  }

  // The write limit is one of progress: it starts again for every part.
  void write_some() {
    stream_.expires_after(limits().write_time);
    http::async_write_some(stream_, *serializer_,
                           beast::bind_front_handler(&Session::on_write_some, shared_from_this()));
  }

  void on_write_some(beast::error_code ec, std::size_t) {
    if (ec || phase_ == Phase::kClosed) return close();
    if (!(head_ ? serializer_->is_header_done() : serializer_->is_done())) return write_some();
    serializer_.reset();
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
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->phase_ != Phase::kDraining || self->drained_ > kDrainLimit) {
                                return self->close();
                              }
                              self->drain();
                            });
  }

  void mark_waiting(bool waiting) {
    if (entry_) entry_->waiting_since.store(waiting ? steady_now() : -1);
  }

  std::shared_ptr<Core> core_;
  Core::Entry* entry_ = nullptr;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::array<char, 4096> discard_{};
  std::size_t drained_ = 0;
  std::size_t reserved_ = 0;  // drawn from the body budget, until handed over
  Phase phase_ = Phase::kReading;
  bool first_ = true;
  bool head_ = false;
  bool keep_alive_ = false;
  bool drain_ = false;
  bool close_after_write_ = false;
};

class Pending final : public PendingRequest {
 public:
  Pending(std::shared_ptr<Session> session, HttpRequest request, std::size_t reserved)
      : session_(std::move(session)), request_(std::move(request)), reserved_(reserved) {}
  ~Pending() override {
    if (!answered_.exchange(true)) session_->abandon();
    session_->core().release_body(reserved_);
  }
  const HttpRequest& request() const override { return request_; }
  void answer(HttpReply reply) override {
    if (answered_.exchange(true)) return;
    session_->deliver(std::move(reply));
  }

 private:
  std::shared_ptr<Session> session_;
  HttpRequest request_;
  std::size_t reserved_;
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
  core_->enqueue(std::make_shared<Pending>(shared_from_this(), std::move(request), std::exchange(reserved_, 0)));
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
  if (ec) return on_accept_error(ec);
  beast::error_code peer_ec;
  std::string address = socket.remote_endpoint(peer_ec).address().to_string();
  if (peer_ec) {
    socket.close(peer_ec);  // gone already
    return do_accept();
  }
  socket.set_option(net::socket_base::send_buffer_size(limits.send_buffer), peer_ec);
  // Both are dropped after the lock is released.
  std::shared_ptr<Session> session;
  std::shared_ptr<Session> victim;
  {
    std::lock_guard lock(sessions_mu);
    std::size_t& from_address = per_address[address];
    // At a cap, the connection that has waited longest for a request makes
    // way, so that clients which connect and send nothing (or send slowly)
    // cannot lock out the ones that talk: one peer's own connections first.
    bool room = sessions.size() < cap + kEvictionSlack;
    if (room && from_address >= limits.max_connections_per_address) {
      room = pick_victim_locked(&address, victim);
    } else if (room && sessions.size() >= cap) {
      room = pick_victim_locked(nullptr, victim);
    }
    if (room) {
      session = std::make_shared<Session>(shared_from_this(), std::move(socket));
      auto [it, added] = sessions.try_emplace(session.get());
      it->second.session = session;
      it->second.address = address;
      it->second.waiting_since.store(steady_now());  // waits for its first request
      session->attach(&it->second);
      ++from_address;
    } else if (from_address == 0) {
      per_address.erase(address);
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

void HttpServer::Core::on_accept_error(const beast::error_code& ec) {
  if (ec == net::error::operation_aborted) return;
  // Out of descriptors: a connection gives up its place as at the cap, and
  // the accept is tried again once it is closed. Other failures pause the
  // acceptor instead of spinning.
  std::shared_ptr<Session> victim;
  bool made_room = false;
  if (is_out_of_files(ec)) {
    std::lock_guard lock(sessions_mu);
    made_room = pick_victim_locked(nullptr, victim);
  }
  if (victim) victim->evict();
  retry.expires_after(made_room ? std::chrono::milliseconds(5) : std::chrono::milliseconds(100));
  retry.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
    if (!wait_ec && !self->stopping.load()) self->do_accept();
  });
}

// The connection that has waited longest for a request, among those from
// `address` when one is given, claimed for eviction; false when there is
// none. `victim` gets its reference (null when it is going away anyway),
// for the caller to evict and drop after sessions_mu is released.
bool HttpServer::Core::pick_victim_locked(const std::string* address, std::shared_ptr<Session>& victim) {
  Entry* oldest = nullptr;
  int64_t oldest_since = 0;
  for (auto& [ptr, entry] : sessions) {
    if (address && entry.address != *address) continue;
    int64_t since = entry.waiting_since.load();
    if (since < 0 || entry.evicted.load()) continue;
    if (!oldest || since < oldest_since) {
      oldest = &entry;
      oldest_since = since;
    }
  }
  if (!oldest) return false;
  oldest->evicted.store(true);
  victim = oldest->session.lock();
  return true;
}

void HttpServer::Core::forget(Session* s) {
  {
    std::lock_guard lock(sessions_mu);
    auto it = sessions.find(s);
    if (it != sessions.end()) {
      auto from = per_address.find(it->second.address);
      if (from != per_address.end() && --from->second == 0) per_address.erase(from);
      sessions.erase(it);
    }
  }
  sessions_cv.notify_all();
}

void HttpServer::Core::enqueue(std::shared_ptr<PendingRequest> pending) {
  if (sink) {
    if (!stopping.load()) sink(std::move(pending));  // else dropped: its connection closes
    return;
  }
  {
    std::lock_guard lock(queue_mu);
    if (stopping.load()) return;  // dropped: its connection closes
    if (queue.size() < limits.max_queued) {
      queue.push_back(std::move(pending));
      pending = nullptr;
    }
  }
  if (pending) {
    refused();
    pending->answer(error_reply(503, "busy"));
    return;
  }
  queue_cv.notify_one();
}

std::vector<std::shared_ptr<Session>> HttpServer::Core::live_sessions() {
  std::vector<std::shared_ptr<Session>> out;  // outlives the lock
  std::lock_guard lock(sessions_mu);
  for (auto& [ptr, entry] : sessions) {
    if (auto s = entry.session.lock()) out.push_back(std::move(s));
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
                                                        std::function<void()> on_refused,
                                                        RequestSink sink) {
  // Half the open-file limit at most: the other half stays with the rest of
  // the process (database, state files, printers, the web view).
  std::size_t cap = std::max<std::size_t>(limits.max_connections, 1);
  if (auto files = platform::open_file_limit()) cap = std::min(cap, std::max<std::size_t>(*files / 2, 1));
  auto core = std::make_shared<Core>(limits, cap, std::move(on_refused), std::move(sink));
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
        // A handler that throws must not take the process down: the fault
        // is reported and the thread goes on serving.
        for (;;) {
          try {
            c->ioc.run();
            return;
          } catch (...) {
            core::report_escaped_exception(std::current_exception());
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

std::size_t HttpServer::connection_cap() const { return core_->cap; }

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
