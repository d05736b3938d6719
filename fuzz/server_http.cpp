// The back office's HTTP server fed raw bytes: one loopback connection per
// input to the real server (short time limits, small caps), the input
// written whole and the sending side shut, then everything read until the
// server closes. Requests, chunked bodies and pipelining all come from the
// input. The handler answers each parsed request with what it saw (a target
// holding "big" may carry a larger body, one holding "empty" is answered
// 204).
//
// What must hold: the server never crashes, leaks or hangs (every connection
// ends within the time limits), and what comes back is a sequence of whole
// HTTP/1.1 responses, each with the server's headers and a body of the
// declared length; a body the handler saw is within its route's cap.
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
#include "server/http_server.h"

namespace server = vokar::server;
using namespace std::chrono_literals;

namespace {

using fuzz_http::check_responses;
using fuzz_http::exchange;

constexpr std::size_t kBodyLimit = 2048;
constexpr std::size_t kBigBodyLimit = 8192;

server::HttpLimits fuzz_limits() {
  server::HttpLimits limits;
  limits.body_limit = kBodyLimit;
  limits.max_body_limit = kBigBodyLimit;
  limits.body_limit_for = [](std::string_view target) -> std::size_t {
    return target.find("big") != std::string_view::npos ? kBigBodyLimit : 0;
  };
  limits.request_time = 300ms;
  limits.idle_time = 300ms;
  limits.write_time = 300ms;
  limits.max_connections = 16;
  limits.read_buffer = 2048;
  limits.max_queued = 8;
  limits.io_threads = 1;
  limits.workers = 2;
  return limits;
}

server::Reply answer(const server::Request& r) {
  FUZZ_CHECK(!r.method.empty());
  FUZZ_CHECK(r.body.size() <= (r.target.find("big") != std::string::npos ? kBigBodyLimit : kBodyLimit));
  if (r.target.find("empty") != std::string::npos) return server::Reply{204, {}, {}};
  vokar::core::Json reply = vokar::core::Json::object();
  reply["method"] = vokar::core::to_valid_utf8(r.method);
  reply["target"] = vokar::core::to_valid_utf8(r.target);
  reply["body"] = r.body.size();
  return server::Reply{200, vokar::core::write_json(reply), {{"Set-Cookie", "a=b"}}};
}

// The server lives as long as the process (never destroyed, so no thread
// outlives its object at exit).
server::HttpServer& the_server() {
  static server::HttpServer* s = [] {
    auto started = server::HttpServer::start("127.0.0.1", 0, std::nullopt, fuzz_limits(), answer);
    FUZZ_CHECK(started.has_value());
    return started->release();
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string received = exchange(the_server().port(), std::string_view(reinterpret_cast<const char*>(data), size));
  // Each with the server's headers.
  check_responses(received, {200, 204, 400, 413, 503},
                  {"\r\ncontent-type: application/json\r\n", "\r\ncache-control: no-store\r\n",
                   "\r\nx-content-type-options: nosniff\r\n"});
  return 0;
}
