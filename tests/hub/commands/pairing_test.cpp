// Pairing a device through "/v1/pair" on a hub bound to 127.0.0.1, with
// the hub's clock in the test's hand: the answer sealed under the pairing
// key carries the device's configuration and its key; a used, expired or
// wrong code, a replayed request and a request under another key are
// refused; five wrong codes close pairing for a minute.
#include "hub/pairing_commands.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/data_dir.h"
#include "hub/hub_commands.h"
#include "hub/hub_services.h"
#include "hub/pairing.h"
#include "support/commands.h"
#include "support/http_client.h"
#include "support/hub_envelopes.h"
#include "support/subprocess.h"

namespace vokar::hub {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::Client;
using testing::Response;

// Start of the manual clock, in milliseconds. Timestamps in these cases are this value or an
// offset from it, so no result depends on the real time of day.
constexpr int64_t kPairNow = 1'765'700'000'000;

// A repeatable key for each seed. The cast keeps the low eight bits, so seed 1 starts 40, 45, 50
// and seed 10 starts at 117 (373 - 256). Since 37 is odd, two different seeds never share a first
// byte.
Key pair_key(uint8_t seed) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed * 37 + i * 5 + 3);
  return key;
}

// Drops each event; these cases judge the hub by its command replies and HTTP responses alone.
class QuietSink final : public bridge::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

// Every case gets a fresh hub, started through the real command handler and then reached over
// HTTP. Offers go in through the command harness, as a till would make them, while pairing
// requests go in through a socket, as a device would send them.
class Pairing : public ::testing::Test {
 protected:
  void SetUp() override {
    HubOptions options;
    options.bind_address = "127.0.0.1";
    // A fixed list, so the addresses in a device's configuration can be compared exactly on a
    // machine with other interfaces.
    options.addresses = [] { return std::vector<std::string>{"10.0.0.5"}; };
    // The hub gets a pointer to the fixture's clock, so clock_.advance() moves the hub's time
    // without sleeping.
    options.clock = &clock_;
    host_.services.hub = std::make_shared<HubState>(options);
    host_.services.data_dir = std::filesystem::path(dir_.path());
    host_.send_events_to(events_);
    auto reply = host_.call(lan_hub_start, "lan_hub_start",
                            {{"key_b64", testing::lan_vectors()["branch_key_b64"]},
                             {"shop", "Vokar Deli"},
                             {"branch", "Harbour"},
                             {"hub_id", "till-1"},
                             {"port", 0}});
    // A failure here ends SetUp and skips the test body, but TearDown still runs; the hub was
    // stored in host_ above, so its close() has an object to act on.
    ASSERT_TRUE(reply.ok) << reply.json;
    // The start command asked for port 0, so the port actually bound is known only from the reply.
    port_ = core::parse_json(reply.json).value()["port"].get<uint16_t>();
  }
  void TearDown() override { host_.services.hub->close(); }

  bridge::Reply offer(const Json& args) { return host_.call(lan_hub_pair_offer, "lan_hub_pair_offer", args); }
  // Arguments for an offer with a single credential. Cases add optional fields such as device_id,
  // user or life_ms to the returned object before offering it.
  Json offer_args(std::string kind, const std::string& id, const Key& key) {
    return Json{{"kind", std::move(kind)},
                {"name", "Grill screen"},
                {"station", "grill"},
                {"shop", "shop-1"},
                {"branch", "b-1"},
                {"tag", "T1"},
                {"credentials", Json::array({{{"id", id}, {"key_b64", core::base64_encode(key)}}})}};
  }

  // Seals a request as the device would. A ts of 0 stands for the hub's current time, read at the
  // call, so a request meant to look fresh must be sealed after the clock is advanced. Each call
  // takes a new nonce, so sealing the same plaintext twice does not make a replay. The path is
  // only what the seal covers: post() sends to kPairPath whatever was given here.
  std::string sealed(const Key& key, std::string_view id, const Json& plaintext, int64_t ts = 0,
                     std::string_view path = kPairPath) {
    Envelope e = seal_message(key, testing::fresh_nonce(), kRequestLabel, path, id, ts ? ts : clock_.now_ms(),
                              core::write_json(plaintext))
                     .value();
    return core::write_json(to_json(e));
  }
  Response post(const std::string& body) {
    Client c(port_);
    return c.exchange(testing::post(kPairPath, body));
  }
  // Returns null unless the body is an envelope that names this id and opens under this key with
  // the reply label. A refusal, which carries plain JSON with an "error" field, therefore cannot
  // pass for a configuration.
  Json open(const Key& key, std::string_view id, const Response& r) {
    auto e = parse_envelope(r.body);
    if (!e || e->d != id) return nullptr;
    auto plain = open_message(key, *e, kReplyLabel, kPairPath);
    return plain ? core::parse_json(*plain).value() : Json(nullptr);
  }

  vokar::testing::TempDir dir_;
  // Declared before host_ and so destroyed after it: the hub state that host_ owns holds a pointer
  // to this clock.
  core::ManualClock clock_{kPairNow};
  QuietSink events_;
  vokar::testing::CommandHarness<core::DataDirService, HubServices> host_;
  uint16_t port_ = 0;
};

TEST_F(Pairing, AKitchenScreenGetsItsConfigurationOnce) {
  const Key key = pair_key(1);
  ASSERT_TRUE(offer(offer_args("kitchen", "p-kitchen-1", key)).ok);
  // Kept as a string so that exactly the same bytes, nonce included, can be posted a second time
  // below.
  const std::string request = sealed(key, "p-kitchen-1", Json::object());
  Response r = post(request);
  ASSERT_EQ(r.status, 200) << r.body;
  Json answer = open(key, "p-kitchen-1", r);
  ASSERT_TRUE(answer.is_object()) << r.body;
  EXPECT_EQ(answer["kind"], "kitchen");
  EXPECT_EQ(answer["name"], "Grill screen");
  EXPECT_EQ(answer["station"], "grill");
  EXPECT_EQ(answer["shop"], "shop-1");
  EXPECT_EQ(answer["branch"], "b-1");
  // The offer named no device_id, and the answer says so with null.
  EXPECT_EQ(answer["device"], nullptr);
  const Json& config = answer["config"];
  EXPECT_EQ(config["key"], testing::lan_vectors()["branch_key_b64"]);
  EXPECT_EQ(config["hub_device_id"], "till-1");
  EXPECT_EQ(config["addresses"], Json::array({"10.0.0.5"}));
  EXPECT_EQ(config["port"], port_);
  EXPECT_EQ(config["tag"], "T1");
  EXPECT_EQ(config["branch_hash"].get<std::string>().size(), 16u);
  EXPECT_FALSE(config.contains("device_key"));

  // The same request again is a replay; a fresh one with the same code is
  // refused as used.
  EXPECT_EQ(post(request).status, 409);
  // The new nonce gets past the replay check, so 410 comes from the state of the offer, not from
  // the envelope.
  Response again = post(sealed(key, "p-kitchen-1", Json::object()));
  EXPECT_EQ(again.status, 410);
  EXPECT_EQ(core::parse_json(again.body).value()["error"], "pair_used");
}

TEST_F(Pairing, EachKindGetsItsOwnKey) {
  const Key own = pair_key(9);
  Json floor = offer_args("floor", "p-floor", pair_key(2));
  floor["device_id"] = "w-ann";
  floor["device_key_b64"] = core::base64_encode(own);
  ASSERT_TRUE(offer(floor).ok);
  ASSERT_TRUE(offer(offer_args("board", "p-board", pair_key(3))).ok);

  Json waiter = open(pair_key(2), "p-floor", post(sealed(pair_key(2), "p-floor", Json::object())));
  EXPECT_EQ(waiter["device"], "w-ann");
  EXPECT_EQ(waiter["config"]["device_id"], "w-ann");
  EXPECT_EQ(waiter["config"]["device_key"], core::base64_encode(own));
  // A device with its own key must not also receive the branch key.
  EXPECT_FALSE(waiter["config"].contains("key"));
  Json board = open(pair_key(3), "p-board", post(sealed(pair_key(3), "p-board", Json::object())));
  // The board's key is derived from the branch key, and the board receives only the derived one.
  EXPECT_EQ(board["config"]["board_key"], core::base64_encode(board_root_key(testing::test_branch_key())));
  EXPECT_FALSE(board["config"].contains("key"));

  EXPECT_EQ(board["user"], nullptr);

  // A second till given a key of its own gets it, with the staff member it
  // acts for; one without keeps the branch key.
  Json till = offer_args("till", "p-till", pair_key(5));
  till["device_id"] = "till-bar";
  till["device_key_b64"] = core::base64_encode(pair_key(6));
  till["user"] = 7;
  ASSERT_TRUE(offer(till).ok);
  Json second = open(pair_key(5), "p-till", post(sealed(pair_key(5), "p-till", Json::object())));
  EXPECT_EQ(second["kind"], "till");
  EXPECT_EQ(second["device"], "till-bar");
  EXPECT_EQ(second["user"], 7);
  EXPECT_EQ(second["config"]["device_id"], "till-bar");
  EXPECT_EQ(second["config"]["device_key"], core::base64_encode(pair_key(6)));
  EXPECT_FALSE(second["config"].contains("key"));
  ASSERT_TRUE(offer(offer_args("till", "p-till-2", pair_key(7))).ok);
  Json plain = open(pair_key(7), "p-till-2", post(sealed(pair_key(7), "p-till-2", Json::object())));
  EXPECT_EQ(plain["config"]["key"], testing::lan_vectors()["branch_key_b64"]);
  Json too_big = offer_args("till", "p-till-3", pair_key(8));
  // The operand is made 64 bits wide before the shift, because a shift by 60 would be undefined on
  // a 32-bit int.
  too_big["user"] = uint64_t{1} << 60;
  EXPECT_FALSE(offer(too_big).ok);

  // A waiter's device without its own key, or an unknown kind, is refused.
  Json keyless = offer_args("floor", "p-floor-2", pair_key(4));
  EXPECT_FALSE(offer(keyless).ok);
  EXPECT_FALSE(offer(offer_args("printer", "p-x", pair_key(4))).ok);
}

// The requests in the table are all sealed before the clock moves, so only the last one, 120,001
// ms old, fails on time. None of them uses up the offer: the later request for the same id is told
// that it expired, not that it was used.
TEST_F(Pairing, ExpiredWrongAndForgedRequestsAreRefused) {
  const Key key = pair_key(5);
  ASSERT_TRUE(offer(offer_args("kitchen", "p-late", key)).ok);
  struct Case {
    const char* what;
    std::string body;
    unsigned status;
    const char* code;
  };
  // Another key under the right id: the request does not open.
  const std::vector<Case> cases = {
      {"not an envelope", "{}", 400, "bad_request"},
      {"sealed under another key", sealed(pair_key(6), "p-late", Json::object()), 401, "auth"},
      {"sealed for another route", sealed(key, "p-late", Json::object(), 0, "/v1/feed"), 401, "auth"},
      {"sent too long ago", sealed(key, "p-late", Json::object(), kPairNow - 120'001), 401, "clock"},
  };
  for (const Case& c : cases) {
    Response r = post(c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(core::parse_json(r.body).value()["error"], c.code) << c.what;
  }
  // One millisecond past the offer's life. The next request is sealed after this step, so its own
  // timestamp is current and only the offer is too old.
  clock_.advance(kPairOfferLifeMs + 1);
  Response late = post(sealed(key, "p-late", Json::object()));
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(core::parse_json(late.body).value()["error"], "pair_expired");

  // A shorter life when the till asks for one, never below a second.
  Json brief = offer_args("kitchen", "p-brief", key);
  brief["life_ms"] = 10;
  auto given = offer(brief);
  ASSERT_TRUE(given.ok) << given.json;
  // The 10 ms asked for is raised to the minimum, and the reply reports the expiry that really
  // applies.
  EXPECT_EQ(core::parse_json(given.json).value()["expires_at"], clock_.now_ms() + kPairOfferMinLifeMs);
  clock_.advance(kPairOfferMinLifeMs + 1);
  EXPECT_EQ(post(sealed(key, "p-brief", Json::object())).status, 410);
}

// The wrong ids were never offered, which answers pair_wrong; a known id under a wrong key answers
// auth instead. The fifth wrong code still gets 401, and the closure first shows on the sixth
// request.
TEST_F(Pairing, FiveWrongCodesClosePairingForAMinute) {
  const Key key = pair_key(7);
  ASSERT_TRUE(offer(offer_args("kitchen", "p-right", key)).ok);
  for (int i = 0; i < 5; ++i) {
    Response r = post(sealed(pair_key(8), "p-wrong-" + std::to_string(i), Json::object()));
    EXPECT_EQ(core::parse_json(r.body).value()["error"], "pair_wrong") << i;
    EXPECT_EQ(r.status, 401);
  }
  // Closed now, even for the right code.
  Response closed = post(sealed(key, "p-right", Json::object()));
  EXPECT_EQ(closed.status, 429);
  EXPECT_EQ(core::parse_json(closed.body).value()["error"], "pair_closed");
  // The refusal while closed did not consume the offer: once the pause is over, a newly sealed
  // request with the same code succeeds.
  clock_.advance(kPairClosedMs + 1);
  EXPECT_EQ(post(sealed(key, "p-right", Json::object())).status, 200);
}

TEST_F(Pairing, AWithdrawnOfferPairsNothing) {
  const Key key = pair_key(10);
  ASSERT_TRUE(offer(offer_args("kitchen", "p-gone", key)).ok);
  auto withdrawn = host_.call(lan_hub_pair_withdraw, "lan_hub_pair_withdraw", {{"id", "p-gone"}});
  EXPECT_EQ(withdrawn.json, "true");
  // A withdrawn id gets the 401 of an unknown one, not the 410 given for used or expired offers.
  EXPECT_EQ(post(sealed(key, "p-gone", Json::object())).status, 401);
  // An id already in use is refused; so is a key of the wrong length.
  ASSERT_TRUE(offer(offer_args("kitchen", "p-twice", key)).ok);
  EXPECT_FALSE(offer(offer_args("kitchen", "p-twice", key)).ok);
  Json short_key = offer_args("kitchen", "p-short", key);
  // Valid base64 that decodes to three bytes, so it is the length that is refused and not the
  // encoding.
  short_key["credentials"][0]["key_b64"] = "AAAA";
  EXPECT_FALSE(offer(short_key).ok);
}

}  // namespace
}  // namespace vokar::hub
