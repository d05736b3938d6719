// The kitchen hub through the real executable: commands over the headless
// host's pipes, kitchen devices over loopback HTTP, events read back from
// the host's output. The host gets a system bus address that leads nowhere,
// so it can never reach a multicast DNS responder of this machine: its hub
// runs unadvertised.
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"
#include "core/thread_name.h"
#include "hubnet/http_client.h"
#include "hubnet/support.h"
#include "support/subprocess.h"

namespace vokar::hub {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::Client;
using testing::Response;

// One headless host: numbered commands, answers matched by id, events kept.
class Host {
 public:
  explicit Host(const std::string& data_dir)
      : process_(vokar::testing::host_command({"--headless"}),
                 {{"VOKARSTAND_DATA_DIR", data_dir},
                  {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vokar-no-bus"}}) {}

  // {"ok": ...} or {"error": ...}
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    int id = ++next_id_;
    process_.write(core::write_json(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n");
    for (;;) {
      auto line = read();
      if (line.is_null()) return Json{{"error", "no answer to " + cmd}};
      if (line.contains("id") && line["id"] == id) return line;
    }
  }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    Json answer = call(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer;
    return answer.value("ok", Json());
  }
  // True once the host has emitted `event` with `payload`.
  bool saw(const std::string& event, const Json& payload) {
    for (;;) {
      for (const Json& e : events_)
        if (e["event"] == event && e["payload"] == payload) return true;
      if (read().is_null()) return false;
    }
  }
  int finish() {
    process_.close_stdin();
    while (!read().is_null()) {
    }
    return process_.wait();
  }

 private:
  // The next line; events are kept. Null at the end or after 20 s.
  Json read() {
    auto line = process_.read_line();
    if (!line) return nullptr;
    Json v = core::parse_json(*line).value();
    if (v.contains("event")) events_.push_back(v);
    return v;
  }

  vokar::testing::Subprocess process_;
  int next_id_ = 0;
  std::vector<Json> events_;
};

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
                                          {"port", 0}});
  ASSERT_EQ(status["running"], true) << status;
  EXPECT_EQ(status["mdns"], false);
  port_ = status["port"].get<uint16_t>();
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

}  // namespace
}  // namespace vokar::hub
