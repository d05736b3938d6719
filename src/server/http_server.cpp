/*
 * Accepts TCP connections and runs each as a session that goes through an optional TLS handshake,
 * header, body, handler and reply, then either back to the next header or to its close. Each step
 * is started by the completion of the one before, and the pending callback holds the session
 * alive; when the last reference goes, the destructor takes it off the registry. I/O callbacks run
 * on the connection's strand, the handler on a worker pool, and its reply is posted back to the
 * strand. Core holds what sessions share: limits, handler, counters and the registry under
 * per_address_mutex.
 */
#include "server/http_server.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core/thread_name.h"

namespace vokar::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Puts both texts into the JSON as they are, without escaping, so they must hold no quote,
// backslash or control character. The callers here pass fixed literals.
std::string error_body(std::string_view code, std::string_view message) {
  return std::string(R"({"error":")") + std::string(code) + R"(","message":")" + std::string(message) + "\"}";
}

// What the connection registry knows of a session: whether it waits for
// (or is still receiving) a request, since when, and how to close it.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Steady-clock nanoseconds since it began to wait; 0 while a request of
  // it is being answered.
  std::atomic<std::int64_t> waiting_since{0};
  // Called by admit() with per_address_mutex held and from a thread that may be working for
  // another connection, so an implementation may only hand the close over, not carry it out or
  // take that mutex.
  virtual void evict() = 0;
};

// The steady clock does not jump when the system time is set, so these values can be compared to
// find who has waited longest.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
  HttpLimits limits;
  Handler handler;
  asio::io_context io;
  std::optional<asio::ssl::context> ssl;
  tcp::acceptor acceptor{io};
  asio::thread_pool workers;
  std::vector<std::thread> threads;
  // Changed only under per_address_mutex, by admit() and leave().
  std::atomic<std::size_t> connections{0};
  // Counts a request from its hand-over to the pool until its handler has returned, so running
  // ones count too: with max_queued 96 and 8 workers, 8 run and at most 88 wait.
  std::atomic<std::size_t> queued{0};
  std::mutex per_address_mutex;
  std::map<std::string, std::size_t> per_address;
  // Every open session, for the one that must make way at a cap.
  struct Registered {
    // Weak, so that the registry does not keep a closed session alive; its destructor is what
    // calls leave(). Empty between admit() and enlist().
    std::weak_ptr<SessionBase> session;
    std::string peer;
  };
  std::map<std::uint64_t, Registered> sessions;
  // Raised before use and not reused, so the late leave() of an evicted session cannot take off
  // another session's entry.
  std::uint64_t next_id = 0;
  std::atomic<bool> stopped{false};

  // The pool's size is read from the member `limits`, which is filled first because it is declared
  // before `workers`; the parameter has been moved from by then.
  Core(HttpLimits l, Handler h)
      : limits(std::move(l)), handler(std::move(h)), workers(static_cast<std::size_t>(limits.workers)) {}

  // Admits a new connection from `peer`. At a cap (all connections, or
  // those of one address), the connection of that scope that has waited
  // longest for a request, idle or still sending one, is closed to make
  // way; when every one of them is being answered the new one is refused.
  // Gives the new session's registry id, or nullopt.
  std::optional<std::uint64_t> admit(const std::string& peer) {
    // The sessions looked at are let go only after the lock is released: a
    // session whose last reference is one of these leaves the registry in
    // its destructor, which takes the same lock.
    std::vector<std::shared_ptr<SessionBase>> looked_at;
    // Locals are destroyed in reverse order, so the lock must stay declared after looked_at to be
    // released before those references go.
    std::lock_guard lock(per_address_mutex);
    auto& mine = per_address[peer];
    bool over_all = connections.load() >= limits.max_connections;
    bool over_peer = mine >= limits.max_connections_per_address;
    if (over_all || over_peer) {
      SessionBase* victim = nullptr;
      std::uint64_t victim_id = 0;
      std::int64_t oldest = 0;
      for (auto& [id, r] : sessions) {
        // Once the address has reached its own cap, only its own connections are candidates, even
        // when the total cap is reached as well.
        if (over_peer && r.peer != peer) continue;
        auto live = r.session.lock();
        if (!live) continue;
        std::int64_t since = live->waiting_since.load();
        // A session being answered reads 0 and is passed over. Of three sessions with 500, 0 and
        // 300, the one with 300 is chosen.
        if (since != 0 && (!victim || since < oldest)) {
          victim = live.get();
          victim_id = id;
          oldest = since;
        }
        looked_at.push_back(std::move(live));
      }
      if (!victim) {
        // The lookup above made a zero entry if the address was new; it is removed so that refused
        // addresses leave nothing in the map.
        if (mine == 0) per_address.erase(peer);
        return std::nullopt;
      }
      // The victim's count goes with it now; its close follows on its strand.
      sessions.erase(victim_id);
      victim->evict();
    } else {
      ++mine;
      connections.fetch_add(1);
    }
    std::uint64_t id = ++next_id;
    // The entry is made before the session exists, because the session's constructor needs the id;
    // enlist() fills in the pointer.
    sessions[id] = Registered{{}, peer};
    return id;
  }
  // Until this has run, admit() finds an empty pointer and passes the entry over. Between here and
  // start() the session's waiting_since is still 0, which keeps it from being chosen too.
  void enlist(std::uint64_t id, const std::shared_ptr<SessionBase>& session) {
    std::lock_guard lock(per_address_mutex);
    auto found = sessions.find(id);
    if (found != sessions.end()) found->second.session = session;
  }
  void leave(std::uint64_t id, const std::string& peer) {
    std::lock_guard lock(per_address_mutex);
    // An evicted session was already taken off; its place went to the
    // connection it made way for.
    if (sessions.erase(id) == 0) return;
    connections.fetch_sub(1);
    auto found = per_address.find(peer);
    if (found != per_address.end() && --found->second == 0) per_address.erase(found);
  }

  void accept();
};

namespace {

// One session for both kinds of connection: Stream is a plain tcp_stream or an ssl_stream around
// one. Only start() tells them apart; the other steps reach the TCP layer through lowest().
template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  Session(std::shared_ptr<HttpServer::Core> core, std::uint64_t id, std::string peer, bool tls, Args&&... args)
      : core_(std::move(core)), id_(id), peer_(std::move(peer)), tls_(tls), stream_(std::forward<Args>(args)...) {}
  ~Session() override { core_->leave(id_, peer_); }

  // The socket may be in use on its strand, so the close is posted there. Closing makes the
  // pending operation complete with an error, which ends the chain of callbacks.
  void evict() override {
    asio::post(lowest().get_executor(), [self = this->shared_from_this()] { self->close(); });
  }

  void start() {
    waiting_since = now_ns();
    // This one deadline covers both the handshake and the first header, as read_header(false) does
    // not set a new one.
    lowest().expires_after(core_->limits.request_time);
    // Must be decided at compile time: a plain tcp_stream has no async_handshake, so that branch
    // would not compile for it.
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->close();
                                self->read_header(false);
                              });
    } else {
      read_header(false);
    }
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void read_header(bool kept_alive) {
    // A Beast parser takes a single message, so each request gets a new one. buffer_ is kept,
    // since it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->limits.read_buffer));
    // The route's cap is unknown until the target has been read, so the limit starts at the most
    // any route takes and on_header() lowers it. With Beast's default of 1 MiB, a larger announced
    // body would be refused while still reading the header.
    parser_->body_limit(core_->limits.max_body_limit);
    if (kept_alive) {
      lowest().expires_after(core_->limits.idle_time);
      waiting_since = now_ns();
    }
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    // These errors mean that the client has gone or the time has run out, so there is nobody to
    // answer.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      return close();
    }
    if (ec) return fail(400, "bad_request", "The request is not valid HTTP.", false);
    const auto& head = parser_->get();
    std::string target(head.target());
    // A route without a cap of its own gives 0 and falls back to body_limit. With the function set
    // in main, /api/v1/sync/push gets 1 MiB, while a target it gives 0 for gets 262,144 bytes by
    // default.
    std::size_t cap = core_->limits.body_limit_for ? core_->limits.body_limit_for(target) : 0;
    if (cap == 0) cap = core_->limits.body_limit;
    auto length = parser_->content_length();
    // An announced length is refused before any more is read. A chunked body announces none, so
    // the parser's limit set below stops it and on_body() answers. Both close the connection, as
    // the unread rest would be taken for the next request.
    if (length && *length > cap) {
      return fail(413, "too_large", "The request body is larger than this route accepts.", false);
    }
    parser_->body_limit(cap);
    lowest().expires_after(core_->limits.request_time);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code e, std::size_t) { self->on_body(e); });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      return fail(413, "too_large", "The request body is larger than this route accepts.", false);
    }
    if (ec) return close();
    lowest().expires_never();
    // From here until read_header(true) the session counts as being answered and cannot be chosen
    // to make way.
    waiting_since = 0;
    auto& msg = parser_->get();
    keep_alive_ = msg.keep_alive();
    // fetch_add gives the count before this request: with max_queued 96, the 96th sees 95 and goes
    // on, the 97th sees 96, gives its place back and gets 503.
    if (core_->queued.fetch_add(1) >= core_->limits.max_queued) {
      core_->queued.fetch_sub(1);
      // The request was read to its end, so the connection can carry another one and the client's
      // keep-alive wish is kept.
      return fail(503, "unavailable", "The server is busy. Try again in a moment.", keep_alive_);
    }
    // The handler gets its own copies, so the worker thread does not touch the parser, which
    // belongs to the strand.
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.cookie = std::string(msg[http::field::cookie]);
    req.authorization = std::string(msg[http::field::authorization]);
    req.csrf = std::string(msg["X-CSRF-Token"]);
    req.content_type = std::string(msg[http::field::content_type]);
    req.peer = peer_;
    req.tls = tls_;
    req.body = std::move(msg.body());
    asio::post(core_->workers, [self = this->shared_from_this(), req = std::move(req)]() mutable {
      Reply reply;
      // An exception let out of a pool thread would end the whole process.
      try {
        reply = self->core_->handler(req);
      } catch (const std::exception&) {
        reply = Reply{500, error_body("internal", "The server failed to answer this request."), {}};
      }
      self->core_->queued.fetch_sub(1);
      asio::post(self->lowest().get_executor(),
                 [self, reply = std::move(reply)]() mutable { self->write(std::move(reply), self->keep_alive_); });
    });
  }

  void fail(unsigned status, std::string_view code, std::string_view message, bool keep) {
    write(Reply{status, error_body(code, message), {}}, keep);
  }

  void write(Reply reply, bool keep) {
    auto res = std::make_unique<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
    res->set(http::field::content_type, "application/json");
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("X-Frame-Options", "DENY");
    if (tls_) res->set("Strict-Transport-Security", "max-age=31536000");
    // A reply's own type and caching replace the API's defaults above.
    for (auto& [name, value] : reply.headers) {
      // set() replaces the field, while insert() adds another of the same name, so a reply can
      // carry several Set-Cookie headers.
      if (beast::iequals(name, "Content-Type") || beast::iequals(name, "Cache-Control")) res->set(name, value);
      else res->insert(name, value);
    }
    // Once stop() has begun, a reply is the last on its connection.
    res->keep_alive(keep && !core_->stopped);
    res->body() = std::move(reply.body);
    // Must follow the body's assignment, because Content-Length is taken from its size.
    res->prepare_payload();
    // The reply and its serializer are members because the asynchronous writes need them after
    // this method returns. The serializer refers to *reply_, so it is made after the reply and
    // dropped before it.
    reply_ = std::move(res);
    serializer_.emplace(*reply_);
    write_some();
  }

  // The reply goes out a part at a time, each part within write_time: a
  // long answer to a slow till goes on as long as bytes keep moving.
  void write_some() {
    lowest().expires_after(core_->limits.write_time);
    http::async_write_some(stream_, *serializer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (!self->serializer_->is_done()) return self->write_some();
      bool again = self->reply_->keep_alive();
      self->serializer_.reset();
      self->reply_.reset();
      if (!again) return self->close();
      self->read_header(true);
    });
  }

  // May run twice for one session: an eviction's close makes the pending operation fail, and its
  // callback closes again. Errors are therefore ignored.
  void close() {
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
  }

  std::shared_ptr<HttpServer::Core> core_;
  std::uint64_t id_;
  std::string peer_;
  bool tls_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::unique_ptr<http::response<http::string_body>> reply_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  bool keep_alive_ = false;
};

}  // namespace

void HttpServer::Core::accept() {
  // Each accepted socket gets a strand of its own, so one connection's callbacks do not overlap
  // even with several I/O threads.
  acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (self->stopped) return;
    if (!ec) {
      beast::error_code peer_ec;
      // Fails when the client has already gone; such connections are all counted under the address
      // "?".
      auto endpoint = socket.remote_endpoint(peer_ec);
      std::string peer = peer_ec ? std::string("?") : endpoint.address().to_string();
      // When the connection is refused, the socket is closed as it goes out of scope at the end of
      // this callback.
      if (auto id = self->admit(peer)) {
        std::shared_ptr<SessionBase> session;
        if (self->ssl) {
          auto made = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(self, *id, peer, true,
                                                                                      std::move(socket), *self->ssl);
          self->enlist(*id, made);
          made->start();
        } else {
          auto made = std::make_shared<Session<beast::tcp_stream>>(self, *id, peer, false, std::move(socket));
          self->enlist(*id, made);
          made->start();
        }
      }
    } else if (ec == asio::error::no_descriptors) {
      // Wait a little for descriptors to come back.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    self->accept();
  });
}

Expected<std::unique_ptr<HttpServer>> HttpServer::start(std::string_view address, uint16_t port,
                                                        std::optional<TlsFiles> tls, HttpLimits limits,
                                                        Handler handler) {
  auto core = std::make_shared<Core>(std::move(limits), std::move(handler));
  beast::error_code ec;
  auto ip = asio::ip::make_address(std::string(address), ec);
  if (ec) return unexpected("The listening address " + std::string(address) + " is not an IP address.");
  if (tls) {
    core->ssl.emplace(asio::ssl::context::tls_server);
    core->ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1);
    core->ssl->use_certificate_chain_file(tls->cert, ec);
    if (ec) return unexpected("The certificate " + tls->cert + " cannot be used: " + ec.message() + ".");
    core->ssl->use_private_key_file(tls->key, asio::ssl::context::pem, ec);
    if (ec) return unexpected("The private key " + tls->key + " cannot be used: " + ec.message() + ".");
  }
  tcp::endpoint endpoint(ip, port);
  core->acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if those before it succeeded, so ec still holds the first failure when the
  // sentence is made.
  if (!ec) core->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) core->acceptor.bind(endpoint, ec);
  if (!ec) core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return unexpected("Cannot listen on " + std::string(address) + ":" + std::to_string(port) + ": " + ec.message() +
                      ".");
  }
  // Must come before the threads: run() returns at once when the context has no work, and the
  // pending accept is that work.
  core->accept();
  for (int i = 0; i < core->limits.io_threads; ++i) {
    // The threads hold a plain pointer; stop() joins them while the server still owns the core.
    core->threads.emplace_back([c = core.get()] {
      core::set_thread_name("office-io");
      c->io.run();
    });
  }
  return std::unique_ptr<HttpServer>(new HttpServer(core));
}

// Asked of the socket itself, so a server started with port 0 gives the port the system chose.
uint16_t HttpServer::port() const { return core_->acceptor.local_endpoint().port(); }

// Only the first call does the work. The workers are joined before the I/O context is stopped, so
// no handler runs after this returns, and what a handler uses must live until then. It must not be
// called from a worker or I/O thread, which would wait for itself.
void HttpServer::stop() {
  if (core_->stopped.exchange(true)) return;
  asio::post(core_->io, [c = core_.get()] {
    beast::error_code ignored;
    c->acceptor.close(ignored);
  });
  core_->workers.join();
  core_->io.stop();
  for (auto& t : core_->threads) t.join();
}

HttpServer::~HttpServer() { stop(); }

}  // namespace vokar::server
