// The kitchen hub through the real executable: commands over the headless
// host's pipes, kitchen devices over loopback HTTP, events read back from
// the host's output (tests/support/headless_host.h): its hub runs
// unadvertised.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "core/base64.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/thread_name.h"
#include "hub/device_pages.h"
#include "support/headless_host.h"
#include "support/http_client.h"
#include "support/hub_envelopes.h"
#include "support/subprocess.h"

namespace vokar::hub {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::Client;
using testing::Response;

using vokar::testing::Host;

class HeadlessHub : public ::testing::Test {
 protected:
  void SetUp() override { branch_ = testing::test_branch_key(); }

  std::unique_ptr<Client> send(std::string_view path, std::string_view device, const Json& plaintext) {
    auto c = std::make_unique<Client>(port_, 15);
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->send(testing::post(path, testing::sealed_request(branch_, path, device, core::hub_clock_ms(),
                                                                    core::write_json(plaintext)))));
    return c;
  }
  Json receive(Client& c, std::string_view path, std::string_view device) {
    Response r = c.read_response();
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return testing::open_reply(branch_, path, device, r.body);
  }

  vokar::testing::TempDir data_;
  Key branch_{};
  uint16_t port_ = 0;
};

TEST_F(HeadlessHub, TicketsBumpsAndRelayedCallsEndToEnd) {
  Host host(data_.path());
  Json status = host.ok("lan_hub_start", {{"key_b64", testing::lan_vectors()["branch_key_b64"]},
                                          {"shop", "Vokar Deli"},
                                          {"branch", "Harbour"},
                                          {"hub_id", "kitchen-1"},
                                          {"port", 0},
                                          {"pages_port", 0}});
  ASSERT_EQ(status["running"], true) << status;
  EXPECT_EQ(status["mdns"], false);
  port_ = status["port"].get<uint16_t>();

  // The device pages come from the interface built into the executable, on
  // their own port.
  const auto pages_port = status["pages_port"].get<uint16_t>();
  ASSERT_NE(pages_port, 0) << status;
  ASSERT_NE(pages_port, port_);
  Response kitchen = Client(pages_port).exchange(testing::request("GET", "/kitchen/?shop=s1&branch=b1"));
  EXPECT_EQ(kitchen.status, 200);
  EXPECT_NE(kitchen.body.find("id=\"kitchen\""), std::string::npos) << kitchen.body;
  EXPECT_EQ(kitchen.headers["content-security-policy"], device_pages_policy(port_));
  EXPECT_EQ(Client(pages_port).exchange(testing::request("GET", "/")).status, 404);
  EXPECT_EQ(Client(port_).exchange(testing::request("GET", "/kitchen/")).status, 404);
  const std::string epoch = status["epoch"];

  // A kitchen screen waits; the till fires an order.
  auto feed = send("/v1/feed", "kds1", {{"since", 0}, {"epoch", epoch}, {"wait", 20}});
  Json fire = {{"type", "fire"},
               {"cid", "order-1"},
               {"ticket_no", "12"},
               {"order_type", "dine_in"},
               {"items", Json::array({{{"id", "l1"}, {"name", "Soup"}, {"qty", "2"}}})}};
  EXPECT_EQ(host.ok("lan_hub_publish", {{"event", fire}}), (Json{{"changed", true}, {"seq", 1}}));
  EXPECT_TRUE(host.saw("lan-hub:changed", 1));
  Json fed = receive(*feed, "/v1/feed", "kds1");
  EXPECT_EQ(fed["seq"], 1);
  ASSERT_EQ(fed["tickets"].size(), 1u);
  EXPECT_EQ(fed["tickets"][0]["cid"], "order-1");
  EXPECT_EQ(fed["tickets"][0]["items"][0]["status"], "queued");

  // Another screen marks it ready; the till sees it.
  auto bump = send("/v1/bump", "kds2", {{"ticket", "order-1"}, {"items", Json::array()}, {"action", "ready"}});
  EXPECT_EQ(receive(*bump, "/v1/bump", "kds2")["moved"], 1);
  EXPECT_TRUE(host.saw("lan-hub:changed", 2));
  Json state = host.ok("lan_hub_state", {{"since", 1}});
  ASSERT_EQ(state["tickets"].size(), 1u);
  EXPECT_EQ(state["tickets"][0]["items"][0]["status"], "ready");
  EXPECT_EQ(state["tickets"][0]["items"][0]["by"], "kds2");

  // A waiter's device asks the till to act.
  EXPECT_EQ(host.ok("lan_hub_set_peers",
                    {{"peers", Json::array({{{"device", "w1"}, {"user", 7}, {"name", "Ann"}, {"tag", "A"},
                                             {"perms", Json::array({"pay"})}}})},
                     {"floor", nullptr}}),
            1);
  auto rpc = send("/v1/rpc", "w1", {{"id", "call-0001"}, {"fn", "pay"}, {"args", Json::array({5})}, {"actor", 7}});
  ASSERT_TRUE(host.saw("lan-hub:rpc", nullptr));
  Json taken = host.call("lan_hub_rpc_take");
  ASSERT_TRUE(taken.contains("ok")) << taken;
  ASSERT_EQ(taken["ok"].size(), 1u);
  Json call = taken["ok"][0];
  EXPECT_EQ(call["id"], "call-0001");
  EXPECT_EQ(call["device"], "w1");
  EXPECT_EQ(call["user"], 7);
  EXPECT_EQ(call["name"], "Ann");
  EXPECT_EQ(call["perms"], Json::array({"pay"}));
  EXPECT_EQ(call["args"], Json::array({5}));
  EXPECT_EQ(host.ok("lan_hub_rpc_reply", {{"id", "call-0001"}, {"result", {{"paid", true}}}}), nullptr);
  Json answer = receive(*rpc, "/v1/rpc", "w1");
  EXPECT_EQ(answer["paid"], true);
  EXPECT_EQ(answer["re"].is_string(), true);

  status = host.ok("lan_hub_status");
  EXPECT_EQ(status["seq"], 2);
  std::vector<std::string> devices;
  for (const Json& c : status["clients"]) devices.push_back(c["device"]);
  EXPECT_EQ(devices, (std::vector<std::string>{"kds1", "kds2", "w1"}));

  // End of input stops the hub before the host exits.
  EXPECT_EQ(host.finish(), 0);
  Client late(port_);
  EXPECT_FALSE(late.connected() && late.exchange(testing::request("GET", "/v1/ping")).status != 0);
}

// ---- Under load from another process -------------------------------------------
//
// hub_load (tests/tools) attacks the host's hub from a process of its own
// while the test checks what a kitchen screen and the till would notice.

std::string hub_load() { return std::string(VOKAR_BINARY_DIR) + "/tests/tools/hub_load"; }

// A line of /proc/<pid>/<file> that starts with `key`, or "".
std::string proc_line(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line;
  return "";
}

// Resident memory of a process in MiB (VmRSS), -1 when unreadable.
double resident_mib(pid_t pid) {
  std::istringstream in(proc_line(pid, "status", "VmRSS:").substr(6));
  double kib = -1;
  in >> kib;
  return kib < 0 ? -1 : kib / 1024;
}

std::size_t open_fds(pid_t pid) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n > 2 ? n - 2 : 0;  // "." and ".."
}

// A fresh connection's GET /v1/ping: its status (0 without an answer within
// `limit`) and how long it took.
std::pair<int, std::chrono::milliseconds> timed_ping(uint16_t port, int limit_s = 3) {
  auto started = std::chrono::steady_clock::now();
  Client c(port, limit_s);
  int status = c.connected() ? c.exchange(testing::request("GET", "/v1/ping")).status : 0;
  return {status, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)};
}

// The host's ASan keeps freed memory in quarantine (256 MiB by default),
// which would hide what the hub itself holds; a small one keeps the resident
// size close to the release build's.
std::map<std::string, std::string> small_quarantine(int mb = 16) {
  const char* given = std::getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS", std::string(given ? given : "") +
                               ":quarantine_size_mb=" + std::to_string(mb) +
                               (mb < 16 ? ":thread_local_quarantine_size_kb=64" : "")}};
}

Json start_hub(Host& host) {
  return host.ok("lan_hub_start", {{"key_b64", testing::lan_vectors()["branch_key_b64"]},
                                   {"shop", "Vokar Deli"},
                                   {"branch", "Harbour"},
                                   {"hub_id", "kitchen-1"},
                                   {"port", 0},
                                   {"pages_port", 0}});
}

// Connection churn at the cap (more connections than the hub keeps, some
// silent, some stalled in their header, opened and reset all the time) and
// two clients sending a chunk extension that never ends, both for 30 s from
// another process. Meanwhile a fresh ping answers within 2 s every second
// and the host stays within 64 MiB of its idle memory; afterwards
// lan_hub_stop returns within 3 s.
TEST_F(HeadlessHub, ChurnAtTheCapAndEndlessChunkExtensions) {
  if (std::getenv("VOKAR_TEST_WINE_PREFIX"))
    GTEST_SKIP() << "a Windows host under Wine: every socket call goes through the Wine server, which does not "
                    "keep a fresh ping within 2 s through 1,300 churning connections on this machine";
  Host host(data_.path(), small_quarantine());
  Json status = start_hub(host);
  ASSERT_EQ(status["running"], true) << status;
  port_ = status["port"].get<uint16_t>();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(timed_ping(port_).first, 200);
  const double idle = resident_mib(host.pid());
  ASSERT_GT(idle, 0);

  constexpr int kSeconds = 30;
  vokar::testing::Subprocess churn(
      {hub_load(), "churn", std::to_string(port_), "1300", "40", std::to_string(kSeconds), "400"});
  vokar::testing::Subprocess chunked({hub_load(), "chunked", std::to_string(port_), "2", std::to_string(kSeconds),
                                      std::to_string(4 << 20)});
  ASSERT_EQ(churn.read_line(), "ready");
  ASSERT_EQ(chunked.read_line(), "ready");

  double peak = idle;
  int answered = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
  while (std::chrono::steady_clock::now() < end) {
    auto tick = std::chrono::steady_clock::now();
    auto [code, took] = timed_ping(port_);
    EXPECT_EQ(code, 200) << "ping " << answered << " after " << took.count() << " ms";
    EXPECT_LT(took, 2s) << "ping " << answered;
    peak = std::max(peak, resident_mib(host.pid()));
    EXPECT_LT(peak - idle, 64) << "idle " << idle << " MiB";
    // A hub that fails once is not driven further.
    if (HasFailure()) break;
    ++answered;
    std::this_thread::sleep_until(tick + 1s);
  }
  churn.close_stdin();
  chunked.close_stdin();
  std::cout << "[ info ] " << churn.read_line(std::chrono::seconds(kSeconds + 10)).value_or("churn: no figures")
            << "; " << chunked.read_line(std::chrono::seconds(kSeconds + 10)).value_or("chunked: no figures")
            << "; resident " << idle << " MiB idle, " << peak << " MiB at most; " << answered << " pings\n";

  auto stopping = std::chrono::steady_clock::now();
  Json stopped = host.call("lan_hub_stop");
  EXPECT_TRUE(stopped.contains("ok")) << stopped;
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);
  EXPECT_EQ(host.finish(), 0);
}

// Silent connections cannot use up the host's files: the soft limit is
// raised to the hard one at start-up, and the hub keeps its connections well
// below the limit, so that a fresh ping gets through and the till's next
// publish still writes its state file.
TEST_F(HeadlessHub, SilentConnectionsLeaveFilesForTheRestOfTheHost) {
  if (std::getenv("VOKAR_TEST_HOST"))
    GTEST_SKIP() << "another build of the host (VOKAR_TEST_HOST): the open-file limit is a Linux one, and "
                    "Windows counts sockets against no such limit";
  struct Case {
    std::string name, ulimit;
    bool soft_raised;
  };
  const std::vector<Case> cases = {
      {"soft limit 256, hard as given", "ulimit -S -n 256", true},
      {"hard limit 256", "ulimit -n 256", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vokar::testing::TempDir data;
    Host host(data.path(), {},
              {"/bin/sh", "-c", c.ulimit + " && exec \"$0\" --headless", std::string(VOKAR_BINARY_DIR) + "/vokarstand"});
    Json status = start_hub(host);
    ASSERT_EQ(status["running"], true) << status;
    port_ = status["port"].get<uint16_t>();
    std::string limits = proc_line(host.pid(), "limits", "Max open files");
    std::istringstream fields(limits.substr(std::string("Max open files").size()));
    std::size_t soft = 0, hard = 0;
    fields >> soft >> hard;
    if (c.soft_raised) {
      EXPECT_EQ(soft, hard) << limits;
    } else {
      EXPECT_EQ(soft, 256u) << limits;
    }

    // More silent connections than the host may open files, from 8 peers.
    vokar::testing::Subprocess hold({hub_load(), "hold", std::to_string(port_), "300", "8"});
    auto held = hold.read_line();
    ASSERT_TRUE(held && held->starts_with("held ")) << held.value_or("no answer");
    auto [code, took] = timed_ping(port_);
    EXPECT_EQ(code, 200);
    EXPECT_LT(took, 2s);
    EXPECT_LT(open_fds(host.pid()), soft);

    Json fire = {{"type", "fire"},
                 {"cid", "order-1"},
                 {"ticket_no", "1"},
                 {"order_type", "dine_in"},
                 {"items", Json::array({{{"id", "l1"}, {"name", "Soup"}, {"qty", "1"}}})}};
    EXPECT_EQ(host.ok("lan_hub_publish", {{"event", fire}}), (Json{{"changed", true}, {"seq", 1}}));
    EXPECT_EQ(host.ok("lan_hub_status")["error"], nullptr);
    hold.close_stdin();
    EXPECT_EQ(host.finish(), 0);
  }
}

// ---- Calls captured on the Wi-Fi, unpaired devices -----------------------------

Json waiter_peers(const Json& devices) {
  Json peers = Json::array();
  for (const auto& d : devices) {
    peers.push_back({{"device", d},
                     {"user", 7},
                     {"name", "Ann"},
                     {"tag", "A"},
                     {"perms", Json::array({"restaurant.settle"})}});
  }
  return peers;
}

// Takes calls until `n` have come (or 15 s pass).
Json take_calls(Host& host, std::size_t n) {
  Json calls = Json::array();
  auto end = std::chrono::steady_clock::now() + 15s;
  while (calls.size() < n && std::chrono::steady_clock::now() < end) {
    Json taken = host.ok("lan_hub_rpc_take");
    for (const Json& c : taken) calls.push_back(c);
    if (taken.empty()) std::this_thread::sleep_for(5ms);
  }
  return calls;
}

// Someone without the key records a waiter's sealed calls on the Wi-Fi and
// posts them again once the till's hub has restarted: after lan_hub_stop and
// lan_hub_start in the same host, and after the whole host restarted on the
// same data folder. None reaches the till again.
TEST_F(HeadlessHub, ACapturedCallPostedAgainAfterARestartNeverReachesTheTill) {
  auto host = std::make_unique<Host>(data_.path());
  auto start = [&] {
    Json status = start_hub(*host);
    ASSERT_EQ(status["running"], true) << status;
    port_ = status["port"].get<uint16_t>();
    EXPECT_EQ(host->ok("lan_hub_set_peers",
                       {{"peers", waiter_peers(Json::array({"w1"}))}, {"floor", nullptr}}),
              1);
  };
  start();
  // One call sealed now, one dated five seconds ahead (within what the hub takes).
  auto capture = [&](const std::string& id, int64_t ahead_ms) {
    Json call = {{"id", id},
                 {"fn", "settleTicket"},
                 {"args", Json::array({"t-1", {{"method", "cash"}}})},
                 {"actor", 7}};
    return testing::post("/v1/rpc", testing::sealed_request(branch_, "/v1/rpc", "w1",
                                                            core::hub_clock_ms() + ahead_ms,
                                                            core::write_json(call)));
  };
  const std::vector<std::pair<std::string, std::string>> captured = {
      {"settle-0001", capture("settle-0001", 0)}, {"settle-0002", capture("settle-0002", 5'000)}};
  for (const auto& [id, bytes] : captured) {
    Client c(port_, 15);
    ASSERT_TRUE(c.send(bytes));
    Json calls = take_calls(*host, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["id"], id);
    EXPECT_EQ(host->ok("lan_hub_rpc_reply", {{"id", id}, {"result", {{"ok", true}}}}), nullptr);
    EXPECT_EQ(receive(c, "/v1/rpc", "w1")["ok"], true);
  }
  auto posted_again = [&](const std::string& bytes) {
    Client c(port_, 15);
    Response r = c.exchange(bytes);
    return std::pair(r.status, core::parse_json(r.body).value_or(Json()).value("error", ""));
  };

  EXPECT_EQ(host->ok("lan_hub_stop"), nullptr);
  start();
  // Sealed before this start: refused on its time. Dated ahead past the
  // start: this host still knows it accepted it.
  EXPECT_EQ(posted_again(captured[0].second), std::pair(401, std::string("clock")));
  EXPECT_EQ(posted_again(captured[1].second), std::pair(409, std::string("replay")));
  EXPECT_EQ(host->ok("lan_hub_rpc_take"), Json::array());

  EXPECT_EQ(host->finish(), 0);
  host = std::make_unique<Host>(data_.path());
  start();
  EXPECT_EQ(posted_again(captured[0].second), std::pair(401, std::string("clock")));
  EXPECT_EQ(host->ok("lan_hub_rpc_take"), Json::array());
  EXPECT_EQ(host->ok("lan_hub_status")["rpc_waiting"], 0);
  EXPECT_EQ(host->finish(), 0);
}

// A waiter's device is unpaired (removed and revoked) while its call waits
// in the queue: the call is refused, never handed to the till.
TEST_F(HeadlessHub, AQueuedCallOfADeviceUnpairedMeanwhileIsRefused) {
  Host host(data_.path());
  Json status = start_hub(host);
  ASSERT_EQ(status["running"], true) << status;
  port_ = status["port"].get<uint16_t>();
  EXPECT_EQ(host.ok("lan_hub_set_peers",
                    {{"peers", waiter_peers(Json::array({"w1", "w2"}))}, {"floor", nullptr}}),
            2);
  auto rpc = send("/v1/rpc", "w1",
                  {{"id", "settle-0001"},
                   {"fn", "settleTicket"},
                   {"args", Json::array({"t-1"})},
                   {"actor", 7}});
  ASSERT_TRUE(host.saw("lan-hub:rpc", nullptr));
  ASSERT_EQ(host.ok("lan_hub_status")["rpc_waiting"], 1);

  const Json floor = {{"pass_key", core::base64_encode(std::vector<uint8_t>(32, 9))},
                      {"members", Json::array()},
                      {"at", 0},
                      {"revoked", Json::array({"w1"})}};
  EXPECT_EQ(host.ok("lan_hub_set_peers",
                    {{"peers", waiter_peers(Json::array({"w2"}))}, {"floor", floor}}),
            1);
  EXPECT_EQ(receive(*rpc, "/v1/rpc", "w1")["error"], "not_paired");
  EXPECT_EQ(host.ok("lan_hub_rpc_take"), Json::array());
  // Posted again, it is refused at the door.
  auto again = send("/v1/rpc", "w1", {{"id", "settle-0001"}, {"fn", "settleTicket"}, {"actor", 7}});
  Json refused = receive(*again, "/v1/rpc", "w1");
  EXPECT_EQ(refused["error"], "not_paired");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(host.ok("lan_hub_rpc_take"), Json::array());
  EXPECT_EQ(host.finish(), 0);
}

// One paired device without permissions asks for a large ticket under 5,000
// call ids; the till answers each (88 KB). The answers the hub keeps for
// repeats are bounded by their size, so the host stays within 64 MiB of its
// idle memory.
TEST_F(HeadlessHub, ManyLargeAnswersStayWithinTheirBound) {
  if (std::getenv("VOKAR_TEST_HOST"))
    GTEST_SKIP()
        << "another build of the host (VOKAR_TEST_HOST): its memory is read from Linux's /proc";
  // Every large answer passes through freed memory: the quarantine is
  // kept smaller still, so that what is measured is what the hub holds.
  Host host(data_.path(), small_quarantine(4));
  Json status = start_hub(host);
  ASSERT_EQ(status["running"], true) << status;
  port_ = status["port"].get<uint16_t>();
  ASSERT_EQ(
      host.ok("lan_hub_set_peers",
              {{"peers", Json::array({{{"device", "w1"}, {"user", 7}, {"perms", Json::array()}}})},
               {"floor", nullptr}}),
      1);
  Json lines = Json::array();
  for (int i = 0; i < 40; ++i) {
    lines.push_back({{"id", "line-" + std::to_string(i)},
                     {"name", "Soup"},
                     {"notes", std::string(2100, 'n')},
                     {"qty", "1"},
                     {"unitPrice", "9.50"}});
  }
  const Json ticket = {{"ok", true}, {"value", {{"cid", "t-1"}, {"items", lines}}}};
  const std::string ticket_text = core::write_json(ticket);
  ASSERT_GT(ticket_text.size(), 85'000u);

  constexpr int kCalls = 5000;
  constexpr int kBatch = 10;
  // One batch to warm the host up before its idle memory is read.
  auto run_batch = [&](int first) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = first; i < first + kBatch; ++i) {
      clients.push_back(send("/v1/rpc", "w1",
                             {{"id", "ticket-" + std::to_string(100000 + i)},
                              {"fn", "getTicket"},
                              {"args", Json::array({"t-1"})},
                              {"actor", 7}}));
    }
    Json calls = take_calls(host, kBatch);
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kBatch));
    for (const Json& c : calls) {
      Json replied = host.call_text("lan_hub_rpc_reply", R"({"id":)" + core::write_json(c["id"]) +
                                                             R"(,"result":)" + ticket_text + "}");
      ASSERT_EQ(replied, (Json{{"id", replied["id"]}, {"ok", nullptr}}));
    }
    // Every answer comes back sealed; one of each batch is opened.
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Response r = clients[i]->read_response();
      ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
      ASSERT_GT(r.body.size(), ticket_text.size());
      if (i == 0) {
        ASSERT_EQ(testing::open_reply(branch_, "/v1/rpc", "w1", r.body)["value"]["cid"], "t-1");
      }
    }
  };
  run_batch(0);
  const double idle = resident_mib(host.pid());
  ASSERT_GT(idle, 0);
  double peak = idle;
  for (int first = kBatch; first < kCalls; first += kBatch) {
    run_batch(first);
    peak = std::max(peak, resident_mib(host.pid()));
    EXPECT_LT(peak - idle, 64) << "after " << first + kBatch << " calls; idle " << idle << " MiB";
    // A host that fails once is not driven further.
    if (HasFailure()) break;
  }
  std::cout << "[ info ] resident " << idle << " MiB idle, " << peak << " MiB at most through "
            << kCalls << " answers of " << ticket_text.size() << " bytes\n";
  // The newest answers are still there for a repeat.
  auto again = send(
      "/v1/rpc", "w1",
      {{"id", "ticket-" + std::to_string(100000 + kCalls - 1)}, {"fn", "getTicket"}, {"actor", 7}});
  EXPECT_EQ(receive(*again, "/v1/rpc", "w1")["value"]["cid"], "t-1");
  EXPECT_EQ(host.ok("lan_hub_rpc_take"), Json::array());
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace vokar::hub
