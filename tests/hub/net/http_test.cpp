// The hub's HTTP service over real loopback connections (127.0.0.1 and an
// ephemeral port only): routes, headers, the sealed pipeline, body caps,
// the in-flight cap, stopping, and slow or idle clients.
#include "hub/hub_service.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/resource.h>
#endif

#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <sstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "core/fault.h"
#include "core/thread_name.h"
#include "support/http_client.h"
#include "support/hub_envelopes.h"
#include "support/subprocess.h"

namespace vokar::hub {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::ClientOptions;
using testing::Response;

using testing::kNow;

// Feed requests with these `since` values get a reply of about 1.4 MB once
// sealed, or make the route throw.
constexpr uint64_t kLongFeed = 8888;
constexpr uint64_t kBrokenFeed = 13;
constexpr std::size_t kLongFeedLines = 1024;

// Stands in for the ticket engine: fixed answers, no waiting.
class FakeTickets final : public TicketRoutes {
 public:
  RenderedReply feed(const FeedQuery& q) override {
    if (q.since == kBrokenFeed) throw std::runtime_error("the feed broke");
    core::Json tickets = core::Json::array();
    if (q.since == kLongFeed) {
      for (std::size_t i = 0; i < kLongFeedLines; ++i) tickets.push_back(std::string(1024, 'a'));
    }
    return core::Json{{"epoch", "e0"}, {"reset", false}, {"seq", q.since}, {"tickets", tickets}};
  }
  core::Json board(const FeedQuery&) override {
    return {{"epoch", "e0"}, {"seq", 0}, {"tickets", core::Json::array()}};
  }
  core::Json bump(const core::Json& request, std::string_view actor) override {
    if (!request.is_object() || !request.contains("ticket")) return {{"error", "bad bump"}, {"ok", false}};
    return {{"actor", actor}, {"ok", true}};
  }
  void stop() override {}
};

void expect_hub_headers(const Response& r, const std::string& what) {
  const std::map<std::string, std::string> want = {
      {"content-type", "application/json"},
      {"cache-control", "no-store"},
      {"access-control-allow-origin", "*"},
      {"access-control-allow-headers", "content-type"},
      {"access-control-allow-methods", "GET, POST, OPTIONS"},
      {"access-control-allow-private-network", "true"},
  };
  for (const auto& [name, value] : want) {
    auto it = r.headers.find(name);
    ASSERT_NE(it, r.headers.end()) << what << ": " << name;
    EXPECT_EQ(it->second, value) << what << ": " << name;
  }
}

class HubHttp : public ::testing::Test {
 protected:
  void start(ServerLimits limits = {}, std::chrono::milliseconds rpc_wait = 20s) {
    branch_ = testing::test_branch_key();
    hub_ = SharedHub::create(HubIdentity{"hub-1", "0123456789abcdef", branch_},
                             std::make_shared<FakeTickets>(), clock_, rpc_wait);
    auto server = HubServer::start(hub_, "127.0.0.1", 0, limits);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    port_ = server_->port();
  }
  void TearDown() override {
    if (server_) server_->stop();
    // Request threads borrow the clock; let them finish first.
    if (hub_) {
      EXPECT_TRUE(hub_->wait_for_in_flight([](uint64_t n) { return n == 0; }, 15s));
    }
  }

  std::string sealed(std::string_view path, std::string_view device, std::string_view plaintext,
                     int64_t ts_offset = 0) {
    return testing::sealed_request(branch_, path, device, clock_.now_ms() + ts_offset, plaintext);
  }
  core::Json opened(std::string_view path, std::string_view device, const Response& r) {
    return testing::open_reply(branch_, path, device, r.body);
  }
  Response exchange(const std::string& bytes) {
    Client c(port_);
    return c.exchange(bytes);
  }

  core::ManualClock clock_{kNow};
  Key branch_{};
  std::shared_ptr<SharedHub> hub_;
  std::unique_ptr<HubServer> server_;
  uint16_t port_ = 0;
};

TEST_F(HubHttp, RouteTableAndHeadersOnEveryReply) {
  start();
  struct Case {
    std::string name, bytes;
    int status;
    std::string body;  // exact, unless empty and status 200
  };
  std::vector<Case> cases = {
      {"ping with query", testing::request("GET", "/v1/ping?x=1"), 200, ""},
      {"ping in capitals", testing::request("GET", "/V1/PING"), 404, R"({"error":"not_found"})"},
      {"post to ping", testing::post("/v1/ping", ""), 404, R"({"error":"not_found"})"},
      {"get on feed", testing::request("GET", "/v1/feed"), 404, R"({"error":"not_found"})"},
      {"options anywhere", testing::request("OPTIONS", "/some/where"), 204, ""},
      {"unknown route", testing::post("/v1/other", "{}"), 404, R"({"error":"not_found"})"},
      {"not an envelope", testing::post("/v1/feed", "{}"), 400, R"({"error":"bad_request"})"},
  };
  for (const auto& c : cases) {
    Response r = exchange(c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name;
    expect_hub_headers(r, c.name);
    if (!c.body.empty() || c.status == 204) {
      EXPECT_EQ(r.body, c.body) << c.name;
    }
  }
  Response ping = exchange(testing::request("GET", "/v1/ping"));
  EXPECT_EQ(ping.body, core::write_json(core::Json{
                           {"app", "zazarozu"}, {"branch", "0123456789abcdef"}, {"hub", "hub-1"},
                           {"time", kNow}, {"v", 1}}));
  EXPECT_EQ(hub_->requests(), cases.size() + 1);
  EXPECT_EQ(hub_->refused(), 5u);
}

TEST_F(HubHttp, SealedRoutesOpenAndSealBothWays) {
  start();
  auto v = testing::lan_vectors();
  // The independent vector envelope, posted as it is, at its own time.
  clock_.set(v["sealed_request"]["envelope"]["ts"].get<int64_t>());
  Response r = exchange(testing::post("/v1/feed", core::write_json(v["sealed_request"]["envelope"])));
  ASSERT_EQ(r.status, 200) << r.body;
  expect_hub_headers(r, "feed");
  core::Json reply = opened("/v1/feed", "kds1", r);
  EXPECT_EQ(reply["re"], v["sealed_request"]["envelope"]["n"]);
  EXPECT_EQ(reply["hub_time"], clock_.now_ms());
  EXPECT_EQ(reply["epoch"], "e0");

  r = exchange(testing::post("/v1/board", core::write_json(v["sealed_board_request"]["envelope"])));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(opened("/v1/board", "board7", r)["seq"], 0);

  std::string bump = sealed("/v1/bump", "kds2", R"({"ticket":"A1","action":"start"})");
  r = exchange(testing::post("/v1/bump", bump));
  EXPECT_EQ(opened("/v1/bump", "kds2", r),
            (core::Json{{"actor", "kds2"}, {"hub_time", clock_.now_ms()}, {"ok", true},
                        {"re", core::parse_json(bump).value()["n"]}}));
  r = exchange(testing::post("/v1/bump", sealed("/v1/bump", "kds2", "{}")));
  EXPECT_EQ(opened("/v1/bump", "kds2", r)["error"], "bad bump");

  // The board device is no client; the others are.
  auto clients = hub_->recent_clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].device, "kds1");
  EXPECT_EQ(clients[1].device, "kds2");
  clock_.advance(120'000);
  EXPECT_EQ(hub_->recent_clients().size(), 0u);
}

TEST_F(HubHttp, EachFailureCodeHasItsStatus) {
  start();
  std::string once = sealed("/v1/feed", "kds1", "{}");
  struct Case {
    std::string name, body, path;
    int status;
    std::string code;
  };
  std::vector<Case> cases = {
      {"clock at 120000", sealed("/v1/feed", "kds1", "{}", -120'000), "/v1/feed", 200, ""},
      {"clock at 120001", sealed("/v1/feed", "kds1", "{}", 120'001), "/v1/feed", 401, "clock"},
      {"clock 10000 ahead", sealed("/v1/feed", "kds1", "{}", 10'000), "/v1/feed", 200, ""},
      {"clock 10001 ahead", sealed("/v1/feed", "kds1", "{}", 10'001), "/v1/feed", 401, "clock"},
      {"wrong route", sealed("/v1/feed", "kds1", "{}"), "/v1/watch", 401, "auth"},
      {"board under device key",
       core::write_json(to_json(seal_message(device_key(branch_, "b1"), testing::fresh_nonce(),
                                             "req", "/v1/board", "b1", kNow, "{}")
                                    .value())),
       "/v1/board", 401, "auth"},
      {"first time", once, "/v1/feed", 200, ""},
      {"second time", once, "/v1/feed", 409, "replay"},
      {"plaintext not json", sealed("/v1/feed", "kds1", "nope"), "/v1/feed", 400, "bad_request"},
  };
  for (const auto& c : cases) {
    Response r = exchange(testing::post(c.path, c.body));
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
    expect_hub_headers(r, c.name);
    if (c.code.empty()) continue;
    auto body = core::parse_json(r.body).value();
    EXPECT_EQ(body["error"], c.code) << c.name;
    EXPECT_EQ(body.contains("hub_time"), c.code == "clock") << c.name;
  }
  // A full replay table answers "busy" until its oldest entries expire.
  Nonce n{};
  for (auto i = static_cast<uint32_t>(hub_->replay().size()); i < ReplayCache::kCapacity; ++i) {
    std::memcpy(n.data(), &i, sizeof i);
    ASSERT_EQ(hub_->replay().check("filler", n, kNow), ReplayCheck::kFresh);
  }
  Response busy = exchange(testing::post("/v1/feed", sealed("/v1/feed", "kds1", "{}")));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, R"({"error":"busy"})");
  clock_.advance(ReplayCache::kLifeMs + 1);
  EXPECT_EQ(exchange(testing::post("/v1/feed", sealed("/v1/feed", "kds1", "{}"))).status, 200);
}

TEST_F(HubHttp, BodyCapsWithAndWithoutContentLength) {
  start();
  const std::string at_cap(kBodyLimit, 'x'), over_cap(kBodyLimit + 1, 'x');
  struct Case {
    std::string name, bytes;
    int status;
  };
  std::vector<Case> cases = {
      // Read in full, then refused as no envelope: the size itself passed.
      {"262144 declared", testing::post("/v1/feed", at_cap), 400},
      {"262145 declared", testing::post("/v1/feed", over_cap), 413},
      {"262144 chunked", testing::chunked_post("/v1/feed", at_cap), 400},
      {"262145 chunked", testing::chunked_post("/v1/feed", over_cap), 413},
      // Extensions and a trailer do not count as body.
      {"262144 chunked, extensions and a trailer",
       testing::chunked_post("/v1/feed", at_cap, 1000, ";name=value;q=\"a b\"", "X-Sum: 1\r\nX-More: two\r\n"), 400},
      {"262145 chunked, extensions and a trailer",
       testing::chunked_post("/v1/feed", over_cap, 1000, ";name=value;q=\"a b\"", "X-Sum: 1\r\nX-More: two\r\n"), 413},
      {"huge declared, never sent",
       "POST /v1/feed HTTP/1.1\r\nHost: hub\r\nContent-Length: 1000000000\r\n\r\n", 413},
      // The route is judged before the size.
      {"huge to an unknown route",
       "POST /v1/none HTTP/1.1\r\nHost: hub\r\nContent-Length: 1000000000\r\n\r\n", 404},
  };
  for (const auto& c : cases) {
    Client client(port_);
    Response r = client.exchange(c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name;
    expect_hub_headers(r, c.name);
    if (c.status == 413) {
      EXPECT_EQ(r.body, R"({"error":"too_large"})");
    }
  }
}

// One connection must not grow the hub's memory without end: a chunk-size
// line, its extensions or a trailer that never ends fills the read buffer
// and is answered 400, and the connection closes.
TEST_F(HubHttp, EndlessChunkLinesAndTrailersAreRefused) {
  start();
  const std::string endless(512 * 1024, 'a');
  const std::string chunked = "POST /v1/feed HTTP/1.1\r\nHost: hub\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name, bytes;
  };
  std::vector<Case> cases = {
      {"chunk extension", chunked + "1;x=" + endless},
      {"chunk size", chunked + std::string(512 * 1024, '0')},
      {"trailer", chunked + "1\r\na\r\n0\r\nX-Trailer: " + endless},
      {"many trailer lines", chunked + "0\r\n" + [] {
         std::string lines;
         while (lines.size() < 512 * 1024) lines += "X-T: 1\r\n";
         return lines;
       }()},
  };
  for (const auto& c : cases) {
    uint64_t refused = hub_->refused();
    Client client(port_, 5);
    ASSERT_TRUE(client.send(c.bytes)) << c.name;
    Response r = client.read_response();
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, R"({"error":"bad_request"})") << c.name;
    expect_hub_headers(r, c.name);
    client.shutdown_write();
    EXPECT_TRUE(client.closed_by_peer()) << c.name;
    EXPECT_EQ(hub_->refused(), refused + 1) << c.name;
  }
  EXPECT_EQ(exchange(testing::request("GET", "/v1/ping")).status, 200);
}

// A client that shuts its side before the declared body is complete still
// gets an answer: 400 on a sealed route (counted as refused), 404 elsewhere.
TEST_F(HubHttp, ABodyCutShortIsAnswered) {
  start();
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  std::vector<Case> cases = {
      {"/v1/feed", 400, R"({"error":"bad_request"})"},
      {"/v1/none", 404, R"({"error":"not_found"})"},
  };
  for (const auto& c : cases) {
    uint64_t refused = hub_->refused();
    Client client(port_, 5);
    ASSERT_TRUE(client.send("POST " + c.path + " HTTP/1.1\r\nHost: hub\r\nContent-Length: 100\r\n\r\n{\"d\":\"kds1\""));
    client.shutdown_write();
    Response r = client.read_response();
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(hub_->refused(), refused + 1) << c.path;
    EXPECT_TRUE(client.closed_by_peer()) << c.path;
  }
  // The same for a header cut short.
  Client client(port_, 5);
  ASSERT_TRUE(client.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nContent-Le"));
  client.shutdown_write();
  EXPECT_EQ(client.read_response().status, 400);
}

// The write limit is one of progress: a long reply to a client that reads
// slowly but steadily goes out in full, one to a client that stops reading
// is given up once nothing has moved for the limit.
TEST_F(HubHttp, ALongReplyGoesOutWhileBytesMove) {
  ServerLimits limits;
  limits.write_time = 1s;
  // Progress shows in steps of at most half the send buffer, here 32 KiB,
  // that is every 40 ms at the reader's pace below.
  limits.send_buffer = 32 * 1024;
  start(limits);
  auto long_feed = [&](Client& c) {
    return c.send(testing::post("/v1/feed", sealed("/v1/feed", "kds1", R"({"since":8888})")));
  };
  {
    Client slow(port_, ClientOptions{15, 0, 64 * 1024});
    slow.pace(16 * 1024, 20ms);  // at most 0.8 MB/s: the reply takes seconds
    ASSERT_TRUE(long_feed(slow));
    auto started = std::chrono::steady_clock::now();
    Response r = slow.read_response();
    ASSERT_EQ(r.status, 200);
    EXPECT_GT(std::chrono::steady_clock::now() - started, limits.write_time);
    EXPECT_EQ(opened("/v1/feed", "kds1", r)["tickets"].size(), kLongFeedLines);
    // Kept alive: the next request on the same connection is answered.
    slow.pace(0, 0ms);
    EXPECT_EQ(slow.exchange(testing::request("GET", "/v1/ping")).status, 200);
  }
  auto open_now = [&](std::size_t n) {
    return server_->server().wait_for_connections([n](std::size_t open) { return open == n; }, 60s);
  };
  ASSERT_TRUE(open_now(0));
#ifdef _WIN32
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "under Wine a send left pending on a stalled connection is not ended when its time "
                    "runs out, so the connection stays open";
#endif
  {
    Client stalled(port_, ClientOptions{15, 0, 64 * 1024});
    ASSERT_TRUE(long_feed(stalled));
    ASSERT_TRUE(open_now(1));
    // It reads nothing: once the reply stops moving the hub gives the
    // connection up, with most of the reply never sent.
    EXPECT_TRUE(open_now(0));
    EXPECT_EQ(stalled.read_response().status, 0);
  }
}

// HEAD is answered with the headers alone, so a keep-alive connection stays
// in step: the next request's answer is read as such.
TEST_F(HubHttp, HeadGetsTheHeadersAlone) {
  start();
  Client c(port_, 5);
  for (const char* target : {"/v1/ping", "/v1/feed"}) {
    Response head = c.exchange(testing::request("HEAD", target), true);
    EXPECT_EQ(head.status, 404) << target;
    expect_hub_headers(head, target);
    EXPECT_EQ(head.headers["content-length"], "21") << target;  // {"error":"not_found"}
    Response ping = c.exchange(testing::request("GET", "/v1/ping"));
    EXPECT_EQ(ping.status, 200) << target;
    EXPECT_EQ(core::parse_json(ping.body).value()["app"], "zazarozu") << target;
  }
}

// Connections from one address are capped: over the cap its own connection
// that waited longest makes way; the other addresses' ones stay.
TEST_F(HubHttp, ConnectionsAreCappedPerPeerAddress) {
  ServerLimits limits;
  limits.max_connections_per_address = 3;
  start(limits);
  auto wait_open = [&](std::size_t n) {
    return server_->server().wait_for_connections([n](std::size_t open) { return open == n; }, 10s);
  };
  std::vector<std::unique_ptr<Client>> first, second;
  for (int i = 0; i < 3; ++i) {
    first.push_back(std::make_unique<Client>(port_, ClientOptions{3, 2}));
    ASSERT_TRUE(wait_open(first.size()));
  }
  for (int i = 0; i < 3; ++i) {
    second.push_back(std::make_unique<Client>(port_, ClientOptions{3, 3}));
    ASSERT_TRUE(wait_open(3 + second.size()));
  }
  Client another(port_, ClientOptions{5, 2});
  EXPECT_EQ(another.exchange(testing::request("GET", "/v1/ping")).status, 200);
  EXPECT_TRUE(first[0]->closed_by_peer());
  EXPECT_TRUE(first[1]->open_now());
  EXPECT_TRUE(first[2]->open_now());
  for (auto& c : second) EXPECT_TRUE(c->open_now());
}

// Windows counts sockets against no open-file limit (platform/file_limit.h):
// this case is Linux's alone.
#ifndef _WIN32
// Out of file descriptors, the connection that has waited longest makes way
// as at the cap, so a fresh ping still gets in. The silent connections come
// from another process; this one is left only a few files to accept with.
TEST_F(HubHttp, OutOfFilesTheLongestWaitingConnectionMakesWay) {
  start();
  auto count_fds = [] {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (::readdir(d)) ++n;
      ::closedir(d);
    }
    return n;
  };
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Room for the helper's pipes and about 20 connections.
  rlimit tight = saved;
  tight.rlim_cur = count_fds() + 24;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::optional<std::string> held, ping;
  {
    vokar::testing::Subprocess load(
        {std::string(VOKAR_BINARY_DIR) + "/tests/tools/hub_load", "hold", std::to_string(port_), "60", "4"});
    held = load.read_line();
    load.write("ping\n");
    ping = load.read_line();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    load.close_stdin();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(held) << "the helper did not start";
  EXPECT_EQ(*held, "held 60");
  ASSERT_TRUE(ping);
  std::istringstream fields(*ping);
  std::string word;
  int status = 0;
  long ms = 0;
  fields >> word >> status >> ms;
  EXPECT_EQ(status, 200) << *ping;
  EXPECT_LT(ms, 2000) << *ping;
}
#endif  // _WIN32

// Faults at the thread edges reach the fault hook (and so the crash log):
// an exception out of a route, answered 400 as before, and one out of a
// connection handler, after which the connection threads go on serving.
std::mutex g_faults_mu;
std::vector<std::string> g_faults;
void record_fault(const core::Fault& fault) {
  std::lock_guard lock(g_faults_mu);
  g_faults.emplace_back(fault.message);
}
std::vector<std::string> faults() {
  std::lock_guard lock(g_faults_mu);
  return g_faults;
}

struct RecordingFaultHook {
  RecordingFaultHook() : previous(core::set_fault_hook(record_fault)) {}
  ~RecordingFaultHook() { core::set_fault_hook(previous); }
  core::FaultHook previous;
};

TEST_F(HubHttp, FaultsAtTheThreadEdgesAreReported) {
  RecordingFaultHook hook;
  start();
  Response r = exchange(testing::post("/v1/feed", sealed("/v1/feed", "kds1", R"({"since":13})")));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"bad_request"})");
  EXPECT_EQ(faults(), std::vector<std::string>{"the feed broke"});

  auto server = HttpServer::start("127.0.0.1", 0, {}, [] { throw std::runtime_error("refusal broke"); });
  ASSERT_TRUE(server) << server.error();
  Client garbage((*server)->port(), 5);
  ASSERT_TRUE(garbage.send("GARBAGE\r\n\r\n"));
  EXPECT_TRUE(garbage.closed_by_peer());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (faults().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(faults(), (std::vector<std::string>{"the feed broke", "refusal broke"}));
  // Still serving: the next request reaches the queue.
  Client next((*server)->port(), 5);
  ASSERT_TRUE(next.send(testing::request("GET", "/v1/ping")));
  auto pending = (*server)->next_request(5s);
  ASSERT_TRUE(pending);
  pending->answer(HttpReply{200, "{}"});
  EXPECT_EQ(next.read_response().status, 200);
  (*server)->shutdown();
}

TEST_F(HubHttp, RefusesThe49thRequestWhile48AreInFlight) {
  start();
  std::vector<std::unique_ptr<Client>> polls;
  for (int i = 0; i < 48; ++i) {
    polls.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(polls.back()->send(
        testing::post("/v1/watch", sealed("/v1/watch", "kds" + std::to_string(i), R"({"since":0,"wait":20})"))));
  }
  ASSERT_TRUE(hub_->wait_for_in_flight([](uint64_t n) { return n == 48; }, 15s));
  uint64_t refused_before = hub_->refused();
  Response busy = exchange(testing::request("GET", "/v1/ping"));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, R"({"error":"busy"})");
  expect_hub_headers(busy, "busy");
  EXPECT_EQ(hub_->refused(), refused_before + 1);
  // One touch answers every watcher.
  hub_->relay().touch();
  for (int i = 0; i < 48; ++i) {
    Response r = polls[static_cast<std::size_t>(i)]->read_response();
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(opened("/v1/watch", "kds" + std::to_string(i), r)["rev"], 1);
  }
  ASSERT_TRUE(hub_->wait_for_in_flight([](uint64_t n) { return n == 0; }, 15s));
  EXPECT_EQ(exchange(testing::request("GET", "/v1/ping")).status, 200);
}

TEST_F(HubHttp, RpcRefusalsAreSealed) {
  start();
  std::mutex queued_mu;
  std::condition_variable queued_cv;
  bool queued = false;
  hub_->relay().set_call_listener([&] {
    { std::lock_guard lock(queued_mu); queued = true; }
    queued_cv.notify_all();
  });
  PeerTable peers;
  peers["w1"] = PairedPeer{"w1", 7, {}, "", "Waiter"};
  hub_->relay().replace_peers(peers, std::nullopt);
  struct Case {
    std::string device, plaintext, error;
  };
  std::vector<Case> cases = {
      {"w2", R"({"id":"call-0001","fn":"f","actor":7})", "not_paired"},
      {"w1", R"({"id":"call-0001","fn":"f","actor":8})", "wrong_user"},
      {"w1", R"({"id":"call-01","fn":"f","actor":7})", "bad_request"},
      {"w1", R"({"id":"call-0001","fn":"f-g","actor":7})", "bad_request"},
  };
  for (const auto& c : cases) {
    Response r = exchange(testing::post("/v1/rpc", sealed("/v1/rpc", c.device, c.plaintext)));
    ASSERT_EQ(r.status, 200) << c.plaintext;
    core::Json reply = opened("/v1/rpc", c.device, r);
    EXPECT_EQ(reply["error"], c.error) << c.plaintext;
    EXPECT_EQ(reply["ok"], false);
  }
  // An accepted call is answered by the till through take and reply.
  std::thread till = core::named_thread("test-till", [&] {
    std::unique_lock lock(queued_mu);
    if (!queued_cv.wait_for(lock, 15s, [&] { return queued; })) return;
    for (auto& call : hub_->relay().take()) (void)hub_->relay().reply(call.id, core::Json{{"done", call.fn}});
  });
  Response r = exchange(testing::post("/v1/rpc", sealed("/v1/rpc", "w1", R"({"id":"call-0002","fn":"f","actor":7})")));
  till.join();
  core::Json reply = opened("/v1/rpc", "w1", r);
  EXPECT_EQ(reply["done"], "f");
}

TEST_F(HubHttp, StopAnswersEveryWaitingLongPollAtOnce) {
  start({}, 60s);
  PeerTable peers;
  peers["w1"] = PairedPeer{"w1", 7, {}, "", "Waiter"};
  hub_->relay().replace_peers(peers, std::nullopt);
  std::vector<std::unique_ptr<Client>> polls;
  for (int i = 0; i < 3; ++i) {
    polls.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(polls.back()->send(testing::post("/v1/watch", sealed("/v1/watch", "kds1", R"({"wait":20})"))));
  }
  auto rpc = std::make_unique<Client>(port_);
  ASSERT_TRUE(rpc->send(testing::post("/v1/rpc", sealed("/v1/rpc", "w1", R"({"id":"call-0003","fn":"f","actor":7})"))));
  ASSERT_TRUE(hub_->wait_for_in_flight([](uint64_t n) { return n == 4; }, 15s));
  server_->stop();
  for (auto& p : polls) {
    Response r = p->read_response();
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(opened("/v1/watch", "kds1", r)["rev"], 0);
    EXPECT_TRUE(p->closed_by_peer());
  }
  Response r = rpc->read_response();
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(opened("/v1/rpc", "w1", r)["pending"], true);
  // Nothing listens any more.
  Client late(port_);
  EXPECT_FALSE(late.connected() && late.exchange(testing::request("GET", "/v1/ping")).status != 0);
}

TEST_F(HubHttp, MalformedRequestsGet400AndTheConnectionCloses) {
  start();
  std::vector<std::string> bad = {
      "GARBAGE\r\n\r\n",
      "GET /v1/ping HTTP/9.9\r\n\r\n",
      "POST /v1/feed HTTP/1.1\r\nHost: hub\r\nContent-Length: abc\r\n\r\n",
      "GET /v1/ping HTTP/1.1\r\nX-Big: " + std::string(20'000, 'a') + "\r\n\r\n",
      "POST /v1/feed HTTP/1.1\r\nHost: hub\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const auto& bytes : bad) {
    Client c(port_);
    Response r = c.exchange(bytes);
    EXPECT_EQ(r.status, 400) << bytes.substr(0, 40);
    EXPECT_EQ(r.body, R"({"error":"bad_request"})");
    expect_hub_headers(r, bytes.substr(0, 20));
    EXPECT_TRUE(c.closed_by_peer());
  }
  EXPECT_EQ(exchange(testing::request("GET", "/v1/ping")).status, 200);
}

TEST_F(HubHttp, SlowAndIdleConnectionsAreClosed) {
  ServerLimits limits;
  limits.request_time = 300ms;
  limits.idle_time = 300ms;
  start(limits);
  Client silent(port_);
  Client slow(port_);
  ASSERT_TRUE(slow.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nContent-Le"));
  Client slow_body(port_);
  ASSERT_TRUE(slow_body.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nContent-Length: 100\r\n\r\n{\"d\":"));
  Client kept(port_);
  EXPECT_EQ(kept.exchange(testing::request("GET", "/v1/ping")).status, 200);
  EXPECT_TRUE(silent.closed_by_peer());
  EXPECT_TRUE(slow.closed_by_peer());
  EXPECT_TRUE(slow_body.closed_by_peer());
  EXPECT_TRUE(kept.closed_by_peer());
  EXPECT_TRUE(server_->server().wait_for_connections([](std::size_t n) { return n == 0; }, 10s));
}

TEST_F(HubHttp, OpenConnectionsAreCapped) {
  ServerLimits limits;
  limits.max_connections = 3;
  start(limits);
  auto wait_open = [&](std::size_t n) {
    return server_->server().wait_for_connections([n](std::size_t open) { return open == n; }, 10s);
  };
  // Silent connections make way for new ones, the longest-waiting first.
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(wait_open(silent.size()));
  }
  EXPECT_EQ(exchange(testing::request("GET", "/v1/ping")).status, 200);
  EXPECT_TRUE(silent[0]->closed_by_peer());
  silent.clear();
  ASSERT_TRUE(wait_open(0));

  // Connections busy with a request are never given up: the next is refused.
  std::vector<std::unique_ptr<Client>> polls;
  for (int i = 0; i < 3; ++i) {
    polls.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(polls.back()->send(testing::post("/v1/watch", sealed("/v1/watch", "kds1", R"({"wait":20})"))));
  }
  ASSERT_TRUE(hub_->wait_for_in_flight([](uint64_t n) { return n == 3; }, 15s));
  Client over(port_);
  EXPECT_TRUE(over.closed_by_peer());
  hub_->relay().touch();
  for (auto& p : polls) EXPECT_EQ(p->read_response().status, 200);
}

// Parsed requests wait for the dispatcher in a bounded queue: over the bound
// they are answered 503 "busy" at once.
TEST(HttpServerQueue, RequestsOverTheQueueBoundAreBusy) {
  ServerLimits limits;
  limits.max_queued = 4;
  std::atomic<int> refused{0};
  auto server = HttpServer::start("127.0.0.1", 0, limits, [&] { refused.fetch_add(1); });
  ASSERT_TRUE(server) << server.error();
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<std::future<Response>> replies;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<Client>((*server)->port(), 10));
    ASSERT_TRUE(clients.back()->send(testing::post("/v1/feed", std::string(1000, 'x'))));
    replies.push_back(std::async(std::launch::async, [c = clients.back().get()] { return c->read_response(); }));
  }
  // Nobody has taken a request yet: four wait, the others were refused.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (refused.load() < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(refused.load(), 8);
  for (int i = 0; i < 4; ++i) {
    auto pending = (*server)->next_request(1s);
    ASSERT_TRUE(pending);
    pending->answer(HttpReply{200, "{}"});
  }
  EXPECT_FALSE((*server)->next_request(100ms));
  std::map<int, int> statuses;
  for (auto& reply : replies) {
    Response r = reply.get();
    ++statuses[r.status];
    if (r.status == 503) {
      EXPECT_EQ(r.body, R"({"error":"busy"})");
    }
  }
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 4}, {503, 8}}));
  (*server)->shutdown();
}

TEST_F(HubHttp, APortInUseIsReportedWithTheSystemText) {
  start();
  auto second = HttpServer::start("127.0.0.1", port_);
  ASSERT_FALSE(second);
#ifdef _WIN32
  EXPECT_EQ(second.error(), boost::system::error_code(WSAEADDRINUSE, boost::system::system_category()).message());
#else
  EXPECT_EQ(second.error(), std::system_category().message(EADDRINUSE));
#endif
  EXPECT_FALSE(HttpServer::start("not an address", 0));
}

}  // namespace
}  // namespace vokar::hub
