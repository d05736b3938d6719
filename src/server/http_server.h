// The back office's HTTP/1.1 server (Boost.Beast), plain or with TLS.
//
// It owns connections and parsing: every parsed request goes to one
// handler, run on a pool of worker threads (the handler may block on the
// database); the answer is written back on the connection's strand. The
// protections are those of the kitchen hub's server, with the same values:
//   - a request's header must arrive within request_time of the
//     connection's opening (TLS handshake included), or within idle_time
//     of the previous answer on a kept-alive connection; its body within
//     request_time of its header;
//   - an answer must make progress: each part of it written within
//     write_time;
//   - a header may not exceed read_buffer bytes: answered 400 and closed,
//     as any malformed request;
//   - a body above its route's cap (body_limit, or body_limit_for) is not
//     read: 413;
//   - at most max_connections connections, at most
//     max_connections_per_address from one address; at a cap the
//     connection of that scope that has waited longest for a request (idle,
//     or still sending one) makes way, and a new connection is closed at
//     once only when every one of them is being answered;
//   - at most max_queued requests wait for a worker; more are answered 503.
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

namespace vokar::server {

struct Request {
  std::string method;
  std::string target;  // path and query
  std::string cookie;
  std::string authorization;
  std::string csrf;  // X-CSRF-Token
  std::string content_type;
  std::string peer;  // the client's address
  bool tls = false;
  std::string body;
};

struct Reply {
  unsigned status = 200;
  std::string body;  // JSON; empty for 204
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpLimits {
  std::size_t body_limit = 262'144;
  // A route's own cap when it takes more than body_limit (0: body_limit).
  std::function<std::size_t(std::string_view target)> body_limit_for;
  // The most any route takes.
  std::size_t max_body_limit = 8u << 20;
  std::chrono::milliseconds request_time{10'000};
  std::chrono::milliseconds idle_time{30'000};
  std::chrono::milliseconds write_time{10'000};
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_address = 64;
  std::size_t read_buffer = 16'384;
  std::size_t max_queued = 96;
  int io_threads = 2;
  int workers = 8;
};

struct TlsFiles {
  std::string cert;
  std::string key;
};

using Handler = std::function<Reply(const Request&)>;

class HttpServer {
 public:
  // Binds and starts; the error is a sentence (bad address, port taken,
  // unreadable certificate).
  static Expected<std::unique_ptr<HttpServer>> start(std::string_view address, uint16_t port,
                                                     std::optional<TlsFiles> tls, HttpLimits limits,
                                                     Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;
  // Stops accepting and closes every connection; joins the threads.
  void stop();

  struct Core;

 private:
  explicit HttpServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace vokar::server
