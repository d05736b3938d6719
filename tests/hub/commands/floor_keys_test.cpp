// Floor devices' own keys through the real executable: the till hands a
// floor device's key to the hub with its Peer record, and a kitchen screen
// that holds the branch key can then neither read that device's calls nor
// make one in its name. Devices paired before they had keys of their own
// keep working until the till ends the overlap.
#include <gtest/gtest.h>

#include <thread>

#include "core/base64.h"
#include "core/clock.h"
#include "core/json.h"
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

constexpr std::string_view kRpc = "/v1/rpc";

Key key_from(uint8_t seed) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
  return key;
}

class HeadlessFloorKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    branch_ = testing::test_branch_key();
    manager_key_ = key_from(3);
  }

  void start(Host& host) {
    Json status = host.ok("lan_hub_start", {{"key_b64", testing::lan_vectors()["branch_key_b64"]},
                                            {"shop", "Vokar Deli"},
                                            {"branch", "Harbour"},
                                            {"hub_id", "till-1"},
                                            {"port", 0}});
    ASSERT_EQ(status["running"], true) << status;
    port_ = status["port"].get<uint16_t>();
  }

  // The manager's tablet, paired with a key of its own, and a waiter's
  // phone paired before devices had keys; `derived` is the overlap setting
  // (null: not given).
  Json set_peers(Host& host, const Json& derived) {
    Json peers = Json::array({
        {{"device", "mgr-tab"},
         {"user", 7},
         {"name", "Mia"},
         {"tag", "M"},
         {"perms", Json::array({"*"})},
         {"key_b64", core::base64_encode(manager_key_)}},
        {{"device", "w-old"},
         {"user", 8},
         {"name", "Ole"},
         {"perms", Json::array({"restaurant.order_manage"})}},
        // A key that is not 32 bytes: the peer is left out, never served under a derived key.
        {{"device", "w-bad"}, {"user", 9}, {"key_b64", "AAAA"}},
    });
    Json args = {{"peers", peers}, {"floor", nullptr}};
    if (!derived.is_null()) args["derived_floor_keys"] = derived;
    return host.ok("lan_hub_set_peers", args);
  }

  // Posts `plaintext` on "/v1/rpc" as `device`, sealed under `key`.
  std::unique_ptr<Client> post_rpc(const Key& key, std::string_view device, const Json& plaintext,
                                   std::string* body_out = nullptr) {
    Envelope e = seal_message(key, testing::fresh_nonce(), kRequestLabel, kRpc, device,
                              core::hub_clock_ms(), core::write_json(plaintext))
                     .value();
    std::string body = core::write_json(to_json(e));
    if (body_out) *body_out = body;
    auto c = std::make_unique<Client>(port_, 20);
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->send(testing::post(kRpc, body)));
    return c;
  }

  // The calls the till takes, waiting until at least one is queued.
  static Json take_calls(Host& host) {
    for (int i = 0; i < 200; ++i) {
      Json taken = host.ok("lan_hub_rpc_take");
      if (!taken.empty()) return taken;
      std::this_thread::sleep_for(25ms);
    }
    return Json::array();
  }

  // A call the till takes and answers with {"ok":true,"value":id}; gives the
  // opened answer.
  Json relayed(Host& host, const Key& key, std::string_view device, int64_t actor,
               const std::string& id, Json* taken_out = nullptr) {
    auto c = post_rpc(
        key, device,
        {{"id", id}, {"fn", "voidTicket"}, {"args", Json::array({"t-1"})}, {"actor", actor}});
    Json taken = take_calls(host);
    if (taken_out) *taken_out = taken;
    EXPECT_EQ(taken.size(), 1u) << taken;
    EXPECT_EQ(host.ok("lan_hub_rpc_reply", {{"id", id}, {"result", {{"ok", true}, {"value", id}}}}),
              nullptr);
    Response r = c->read_response();
    EXPECT_EQ(r.status, 200) << r.body;
    return open_with(key, r.body);
  }

  static Json open_with(const Key& key, std::string_view body,
                        std::string_view label = kReplyLabel) {
    auto e = parse_envelope(body);
    if (!e) return nullptr;
    auto plain = open_message(key, *e, label, kRpc);
    if (!plain) return nullptr;
    auto v = core::parse_json(*plain);
    return v ? *v : Json(nullptr);
  }

  vokar::testing::TempDir data_;
  Key branch_{};
  Key manager_key_{};
  uint16_t port_ = 0;
};

TEST_F(HeadlessFloorKeys, AKitchenScreensBranchKeyCanNeitherReadNorForgeAFloorDevicesCall) {
  Host host(data_.path());
  start(host);
  EXPECT_EQ(set_peers(host, nullptr), 2);

  // The manager's tablet acts under its own key, end to end.
  const Json call = {
      {"id", "void-0001"}, {"fn", "voidTicket"}, {"args", Json::array({"t-1"})}, {"actor", 7}};
  std::string request_body;
  auto c = post_rpc(manager_key_, "mgr-tab", call, &request_body);
  Json taken = take_calls(host);
  ASSERT_EQ(taken.size(), 1u) << taken;
  EXPECT_EQ(taken[0]["device"], "mgr-tab");
  EXPECT_EQ(taken[0]["user"], 7);
  EXPECT_EQ(taken[0]["name"], "Mia");
  EXPECT_EQ(host.ok("lan_hub_rpc_reply",
                    {{"id", "void-0001"}, {"result", {{"ok", true}, {"value", "voided"}}}}),
            nullptr);
  Response r = c->read_response();
  ASSERT_EQ(r.status, 200) << r.body;
  Json answer = open_with(manager_key_, r.body);
  EXPECT_EQ(answer["ok"], true) << r.body;
  EXPECT_EQ(answer["value"], "voided");

  // A kitchen screen overheard both messages. What it can derive from the
  // branch key for that device opens neither of them ...
  const Key derived = device_key(branch_, "mgr-tab");
  EXPECT_TRUE(open_with(derived, request_body, kRequestLabel).is_null());
  EXPECT_TRUE(open_with(derived, r.body).is_null());
  EXPECT_TRUE(open_with(manager_key_, request_body, kRequestLabel).is_object());

  // ... and a call it seals as the tablet is refused before it reaches the till.
  auto forged = post_rpc(
      derived, "mgr-tab",
      {{"id", "void-0002"}, {"fn", "voidTicket"}, {"args", Json::array({"t-2"})}, {"actor", 7}});
  Response refused = forged->read_response();
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(core::parse_json(refused.body).value(), (Json{{"error", "auth"}}));
  EXPECT_EQ(host.ok("lan_hub_rpc_take"), Json::array());
  // Nor does the derived key let it in on another route.
  Envelope feed = seal_message(derived, testing::fresh_nonce(), kRequestLabel, "/v1/feed",
                               "mgr-tab", core::hub_clock_ms(), R"({"since":0})")
                      .value();
  Client feed_client(port_);
  EXPECT_EQ(feed_client.exchange(testing::post("/v1/feed", core::write_json(to_json(feed)))).status,
            401);

  // The peer with a broken key is not served under the derived one either.
  auto broken =
      post_rpc(device_key(branch_, "w-bad"), "w-bad",
               {{"id", "call-0009"}, {"fn", "getFloor"}, {"args", Json::array()}, {"actor", 9}});
  Response not_paired = broken->read_response();
  ASSERT_EQ(not_paired.status, 200) << not_paired.body;
  EXPECT_EQ(open_with(device_key(branch_, "w-bad"), not_paired.body)["error"], "not_paired")
      << not_paired.body;
  EXPECT_EQ(host.ok("lan_hub_rpc_take"), Json::array());
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(HeadlessFloorKeys, AnOlderDeviceWorksUnderTheDerivedKeyUntilTheOverlapEnds) {
  Host host(data_.path());
  start(host);

  // The overlap is on unless the till says otherwise.
  for (const Json& derived : {Json(nullptr), Json(true)}) {
    EXPECT_EQ(set_peers(host, derived), 2);
    const std::string id = derived.is_null() ? "old-call-01" : "old-call-02";
    Json taken;
    Json answer = relayed(host, device_key(branch_, "w-old"), "w-old", 8, id, &taken);
    EXPECT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["value"], id);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]["device"], "w-old");
    EXPECT_EQ(taken[0]["user"], 8);
  }

  // The setting is a boolean or nothing.
  Json refused =
      host.call("lan_hub_set_peers", {{"peers", Json::array()}, {"derived_floor_keys", "no"}});
  EXPECT_EQ(refused["error"],
            "invalid args `derived_floor_keys` for command `lan_hub_set_peers`: invalid type: a "
            "string, expected a boolean")
      << refused;
  EXPECT_EQ(host.ok("lan_hub_status")["peers"], 2);

  // Once the till ends it, the older device is told it is not paired (a
  // sealed answer it can read) and its call never reaches the till ...
  EXPECT_EQ(set_peers(host, false), 2);
  const Key old_key = device_key(branch_, "w-old");
  auto c = post_rpc(
      old_key, "w-old",
      {{"id", "old-call-03"}, {"fn", "voidTicket"}, {"args", Json::array()}, {"actor", 8}});
  Response r = c->read_response();
  ASSERT_EQ(r.status, 200) << r.body;
  Json refusal = open_with(old_key, r.body);
  EXPECT_EQ(refusal["ok"], false) << refusal;
  EXPECT_EQ(refusal["error"], "not_paired");
  EXPECT_EQ(host.ok("lan_hub_rpc_take"), Json::array());
  // ... and so is every other call that does not come under a key of the
  // caller's own, such as one from a kitchen screen.
  auto screen =
      post_rpc(device_key(branch_, "kds1"), "kds1",
               {{"id", "kds-call-01"}, {"fn", "getFloor"}, {"args", Json::array()}, {"actor", 7}});
  Response s = screen->read_response();
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(open_with(device_key(branch_, "kds1"), s.body)["error"], "not_paired");

  // The device with its own key goes on as before.
  Json answer = relayed(host, manager_key_, "mgr-tab", 7, "mgr-call-01");
  EXPECT_EQ(answer["ok"], true) << answer;

  // Kitchen screens keep their branch-derived keys for their own routes.
  std::string feed =
      testing::sealed_request(branch_, "/v1/feed", "kds1", core::hub_clock_ms(), R"({"since":0})");
  Client feed_client(port_);
  Response fed = feed_client.exchange(testing::post("/v1/feed", feed));
  ASSERT_EQ(fed.status, 200) << fed.body;
  EXPECT_EQ(testing::open_reply(branch_, "/v1/feed", "kds1", fed.body)["seq"], 0);
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace vokar::hub
