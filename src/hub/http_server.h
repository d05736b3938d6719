// The hub's embedded HTTP/1.1 server (Boost.Beast on Asio).
//
// It owns connections and parsing only: it accepts on one address and port,
// reads each request's header and body under time limits, and hands every
// parsed request on: to the request sink given at the start, on the
// connection thread that parsed it, or without one to whoever calls
// next_request(). The answer comes back from any thread through
// PendingRequest::answer(). Route handling, counters
// and the request threads live above it (hub_service.h).
//
// Protection against slow, idle or hostile LAN clients:
//   - the header and body of one request must arrive within request_time;
//   - a keep-alive connection may wait idle_time for its next request;
//   - a reply must make progress: each write of part of it must finish
//     within write_time (a long reply to a slow tablet goes on as long as
//     bytes keep moving). Each connection's send buffer is held at
//     send_buffer bytes, and one write hands over at most that much, so
//     that the system takes more of a reply, and the write shows progress,
//     whenever part of that much has left;
//   - a connection's read buffer holds at most read_buffer bytes, which
//     bounds a header, a chunk-size line with its extensions and a trailer;
//     beyond that it is answered 400 {"error":"bad_request"} and closed;
//   - at most connection_cap() connections are open: max_connections, but
//     never more than half the process's open-file limit, so that the rest
//     of the host keeps files to work with. At the cap, and whenever accept
//     finds no file descriptor left, the connection that has waited
//     longest for a request (idle, or still sending one) makes way; a new
//     connection is closed at once only when every connection is busy with
//     a request being answered;
//   - one peer address holds at most max_connections_per_address of them;
//     over that, its own longest-waiting connection makes way;
//   - bodies are capped: a declared Content-Length above body_limit is not
//     read at all, a body that grows past it (chunked) stops being read;
//     both reach the handler as BodyState::kTooLarge. A body that ends
//     early (the client shut its side) reaches it as kReadError;
//   - bodies above small_body bytes draw on one budget of body_budget
//     bytes held until their request is answered; over it the request is
//     answered 503 {"error":"busy"} without reading the body;
//   - without a request sink, at most max_queued parsed requests wait for
//     next_request(); more are answered 503 {"error":"busy"} (a sink bounds
//     its own work: the hub's takes 48 requests in flight);
//   - malformed HTTP is answered 400 {"error":"bad_request"} here and the
//     connection is closed.
// A HEAD request is answered with the headers alone. Every reply, whatever
// its status, carries the six hub headers (Content-Type, Cache-Control and
// the CORS / Private Network Access ones); a reply may name its own
// Content-Type and add headers (the device pages, device_pages.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"

namespace vokar::hub {

inline constexpr std::size_t kBodyLimit = 262'144;

enum class BodyState { kComplete, kTooLarge, kReadError };

struct HttpRequest {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // query string included
  std::optional<uint64_t> content_length;
  std::string body;  // empty unless body_state is kComplete
  BodyState body_state = BodyState::kComplete;
};

struct HttpReply {
  HttpReply() = default;
  HttpReply(unsigned status_code, std::string text) : status(status_code), body(std::move(text)) {}

  unsigned status = 200;
  std::string body;  // JSON text; empty for 204
  // Set by the device pages (device_pages.h): a Content-Type in place of
  // "application/json", and headers written after the six hub headers (one
  // of the same name replaces it).
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// {"error":code} with the given status.
HttpReply error_reply(unsigned status, std::string_view code);

struct ServerLimits {
  std::size_t body_limit = kBodyLimit;
  std::chrono::milliseconds request_time{10'000};
  std::chrono::milliseconds idle_time{30'000};
  // Without progress: restarted whenever bytes of a reply are written.
  std::chrono::milliseconds write_time{10'000};
  // How long shutdown() lets replies already on their way reach clients.
  std::chrono::milliseconds shutdown_grace{1'000};
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_address = 64;
  int send_buffer = 256 * 1024;
  std::size_t read_buffer = 16'384;
  std::size_t small_body = 16'384;
  std::size_t body_budget = 32u << 20;
  std::size_t max_queued = 96;
  int io_threads = 2;
};

// One parsed request. answer() may be called once, from any thread; a
// request dropped without an answer closes its connection.
class PendingRequest {
 public:
  virtual ~PendingRequest() = default;
  virtual const HttpRequest& request() const = 0;
  virtual void answer(HttpReply reply) = 0;
};

// Takes each parsed request on the connection thread that parsed it; it
// must not block (it hands the request to a worker, or answers at once).
using RequestSink = std::function<void(std::shared_ptr<PendingRequest>)>;

class HttpServer {
 public:
  // Binds the listener and starts the connection threads ("lan-hub-io").
  // The error is the system's text for the failed bind. `on_refused` runs
  // for every error reply the server writes itself (malformed HTTP, busy).
  // An exception escaping a connection handler is reported as a fault
  // (core/fault.h) and the threads go on. With `sink`, every parsed
  // request goes to it and next_request() finds none.
  static Expected<std::unique_ptr<HttpServer>> start(std::string_view address, uint16_t port,
                                                     ServerLimits limits = {},
                                                     std::function<void()> on_refused = {},
                                                     RequestSink sink = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;
  // The most connections kept open (see above).
  std::size_t connection_cap() const;

  // The next parsed request (a server without a sink), waiting at most
  // `timeout`; null on time-out or once the server shuts down.
  std::shared_ptr<PendingRequest> next_request(std::chrono::milliseconds timeout);

  // Stops accepting, drops requests not yet taken, closes idle connections,
  // lets replies already answered go out for at most shutdown_grace, then
  // closes the rest and joins the connection threads. Idempotent.
  void shutdown();

  std::size_t open_connections() const;
  // Waits until `pred(open connections)` holds or `timeout` passes.
  bool wait_for_connections(const std::function<bool(std::size_t)>& pred,
                            std::chrono::milliseconds timeout) const;

  struct Core;

 private:
  explicit HttpServer(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace vokar::hub
