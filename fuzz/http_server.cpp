// The hub's HTTP server fed raw bytes: one loopback connection per input to
// the real server (short time limits, small buffers), the input written
// whole and the sending side shut, then everything read until the server
// closes. Requests, chunked bodies and pipelining all come from the input.
// A handler thread answers each parsed request with what it saw (a request
// whose target holds "drop" is dropped unanswered).
//
// What must hold: the server never crashes, leaks or hangs (every connection
// ends within the time limits), and what comes back is a sequence of whole
// HTTP/1.1 responses, each with the hub headers and a body of the declared
// length; a request the handler saw has a complete body within the limit or
// says why not.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "http_exchange.h"
#include "hub/http_server.h"

namespace hub = vokar::hub;
using namespace std::chrono_literals;

namespace {

using fuzz_http::check_responses;
using fuzz_http::exchange;

constexpr std::size_t kBodyLimit = 2048;

hub::ServerLimits fuzz_limits() {
  hub::ServerLimits limits;
  limits.body_limit = kBodyLimit;
  limits.request_time = 300ms;
  limits.idle_time = 300ms;
  limits.write_time = 300ms;
  limits.shutdown_grace = 100ms;
  limits.max_connections = 16;
  limits.read_buffer = 2048;
  limits.small_body = 512;
  limits.body_budget = 8192;
  limits.max_queued = 8;
  limits.io_threads = 1;
  return limits;
}

// The server and its handler thread live as long as the process (never
// destroyed, so no thread outlives its object at exit).
struct Harness {
  std::unique_ptr<hub::HttpServer> server;
  std::thread handler;

  Harness() {
    auto started = hub::HttpServer::start("127.0.0.1", 0, fuzz_limits());
    FUZZ_CHECK(started.has_value());
    server = std::move(*started);
    handler = std::thread([this] { answer_requests(); });
  }

  void answer_requests() {
    for (;;) {
      auto pending = server->next_request(1s);
      if (!pending) continue;
      const hub::HttpRequest& r = pending->request();
      FUZZ_CHECK(!r.method.empty());
      if (r.body_state == hub::BodyState::kComplete) {
        FUZZ_CHECK(r.body.size() <= kBodyLimit);
        if (r.content_length) FUZZ_CHECK(*r.content_length == r.body.size());
      } else {
        FUZZ_CHECK(r.body.empty());
      }
      if (r.target.find("drop") != std::string::npos) continue;
      vokar::core::Json reply = vokar::core::Json::object();
      reply["method"] = vokar::core::to_valid_utf8(r.method);
      reply["target"] = vokar::core::to_valid_utf8(r.target);
      reply["body"] = r.body.size();
      reply["state"] = static_cast<int>(r.body_state);
      pending->answer(hub::HttpReply{r.target.find("empty") != std::string::npos ? 204u : 200u,
                                     r.target.find("empty") != std::string::npos
                                         ? std::string()
                                         : vokar::core::write_json(reply)});
    }
  }
};

Harness& harness() {
  static Harness* h = new Harness();
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Harness& h = harness();
  std::string received = exchange(h.server->port(), std::string_view(reinterpret_cast<const char*>(data), size));
  // Each with the hub's headers.
  check_responses(received, {200, 204, 400, 404, 405, 413, 503},
                  {"\r\ncontent-type: application/json\r\n", "\r\ncache-control: no-store\r\n",
                   "\r\naccess-control-allow-origin: *\r\n", "\r\naccess-control-allow-headers:",
                   "\r\naccess-control-allow-methods:", "\r\naccess-control-allow-private-network: true\r\n"});
  return 0;
}
