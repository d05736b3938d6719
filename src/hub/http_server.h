// The hub's embedded HTTP/1.1 server (Boost.Beast on Asio).
//
// It owns connections and parsing only: it accepts on one address and port,
// reads each request's header and body under time limits, and hands every
// parsed request to whoever calls next_request(); the answer comes back
// from any thread through PendingRequest::answer(). Route handling, counters
// and the request threads live above it (hub_service.h).
//
// Protection against slow or idle LAN clients:
//   - the header and body of one request must arrive within request_time;
//   - a keep-alive connection may wait idle_time for its next request;
//   - each write must finish within write_time;
//   - at most max_connections are open; at the cap a new connection takes
//     the place of the one that has waited longest for a request (idle, or
//     still sending one), and is closed at once only when every connection
//     is busy with a request being answered;
//   - bodies are capped: a declared Content-Length above body_limit is not
//     read at all, a body that grows past it (chunked) stops being read;
//     both reach the handler as BodyState::kTooLarge;
//   - malformed HTTP is answered 400 {"error":"bad_request"} here and the
//     connection is closed.
// Every reply, whatever its status, carries the six hub headers
// (Content-Type, Cache-Control and the CORS / Private Network Access ones).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  unsigned status = 200;
  std::string body;  // JSON text; empty for 204
};

// {"error":code} with the given status.
HttpReply error_reply(unsigned status, std::string_view code);

struct ServerLimits {
  std::size_t body_limit = kBodyLimit;
  std::chrono::milliseconds request_time{10'000};
  std::chrono::milliseconds idle_time{30'000};
  std::chrono::milliseconds write_time{10'000};
  // How long shutdown() lets replies already on their way reach clients.
  std::chrono::milliseconds shutdown_grace{1'000};
  std::size_t max_connections = 1024;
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

class HttpServer {
 public:
  // Binds the listener and starts the connection threads ("lan-hub-io").
  // The error is the system's text for the failed bind. `on_refused` runs
  // for every error reply the server writes itself (malformed HTTP).
  static Expected<std::unique_ptr<HttpServer>> start(std::string_view address, uint16_t port,
                                                     ServerLimits limits = {},
                                                     std::function<void()> on_refused = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;

  // The next parsed request, waiting at most `timeout`; null on time-out or
  // once the server shuts down.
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
