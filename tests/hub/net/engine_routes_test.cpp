// The ticket engine behind the hub's HTTP service, over real loopback
// connections: long polls woken by a publish and by a kitchen bump, a stop
// that answers every waiting poll, and the reset of a feed client that holds
// another ticket history, and sealed traffic heavier than a branch's kept up
// past where a replay table that keeps pairs longer would have filled.
#include "hub/engine_routes.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hub/state_file.h"
#include "support/http_client.h"
#include "support/hub_envelopes.h"
#include "support/subprocess.h"

namespace vokar::hub {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::Client;
using testing::Response;

using testing::kNow;
constexpr char kBranchHash[] = "0123456789abcdef";

// Builds a ticket with a single line. The ticket number is the same in every call, so tests tell
// tickets apart by cid and line id.
Json fire(const std::string& cid, const std::string& line) {
  return Json{{"type", "fire"},
              {"cid", cid},
              {"ticket_no", "7"},
              {"order_type", "dine_in"},
              {"items", Json::array({Json{{"id", line}, {"name", "Soup"}, {"qty", "1"}}})}};
}

// The engine is shared between the routes and the test, so a test can publish directly while HTTP
// clients wait on the same state. Engine, hub and request sealing all use clock_, which keeps
// request timestamps inside the hub's clock window. Members are destroyed in reverse order:
// server, hub and engine go before the clock and the directory they were given.
class EngineRoutesHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    branch_ = testing::test_branch_key();
    engine_ = std::make_shared<TicketEngine>(fresh_state(kBranchHash),
                                             std::filesystem::path(dir_.path()) / "lan-hub" / "state.json",
                                             clock_);
    hub_ = SharedHub::create(HubIdentity{"hub-1", kBranchHash, branch_},
                             std::make_shared<EngineRoutes>(engine_), clock_);
    // Port 0 lets the system pick a free port; clients ask the server for it.
    auto server = HubServer::start(hub_, "127.0.0.1", 0);
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks its
    // pointers.
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  void TearDown() override {
    // Stopping comes first because it answers the polls still waiting; after that the in-flight
    // count can fall to zero before the members go away.
    if (server_) server_->stop();
    if (hub_) {
      EXPECT_TRUE(hub_->wait_for_in_flight([](uint64_t n) { return n == 0; }, 15s));
    }
  }

  // Sends a sealed request on a fresh connection; the reply is read later.
  // The client gives up after 15 s, before any 20-second wait could end.
  std::unique_ptr<Client> send(std::string_view path, std::string_view device, const Json& plaintext) {
    auto c = std::make_unique<Client>(server_->port(), 15);
    // The path is used twice, for the post and inside the seal, and the two must agree or the hub
    // refuses the request.
    EXPECT_TRUE(c->send(testing::post(
        path, testing::sealed_request(branch_, path, device, clock_.now_ms(), core::write_json(plaintext)))));
    return c;
  }
  // Path and device must be those given to send(), since they select the key that opens the reply.
  Json receive(Client& c, std::string_view path, std::string_view device) {
    Response r = c.read_response();
    EXPECT_EQ(r.status, 200) << r.body;
    return testing::open_reply(branch_, path, device, r.body);
  }
  Json exchange(std::string_view path, std::string_view device, const Json& plaintext) {
    auto c = send(path, device, plaintext);
    return receive(*c, path, device);
  }
  // Call this between sending a poll and changing the engine. Otherwise the change could come
  // first, and the poll would be answered as merely behind, without a wake-up being tested. The
  // ASSERT leaves this helper only, not the calling test.
  void wait_in_flight(uint64_t n) {
    ASSERT_TRUE(hub_->wait_for_in_flight([n](uint64_t now) { return now == n; }, 15s));
  }

  vokar::testing::TempDir dir_;
  core::ManualClock clock_{kNow};
  Key branch_{};
  std::shared_ptr<TicketEngine> engine_;
  std::shared_ptr<SharedHub> hub_;
  std::unique_ptr<HubServer> server_;
};

TEST_F(EngineRoutesHttp, FeedLongPollsWakeOnPublishAndOnAKitchenBump) {
  const std::string epoch = engine_->status().epoch;
  // Nothing has been published, so since 0 is up to date and both polls wait.
  auto poll = send("/v1/feed", "kds1", Json{{"since", 0}, {"epoch", epoch}, {"wait", 20}});
  auto board = send("/v1/board", "board1", Json{{"since", 0}, {"epoch", epoch}, {"wait", 20}});
  wait_in_flight(2);
  ASSERT_TRUE(engine_->publish(fire("order-1", "l1")));

  Json fed = receive(*poll, "/v1/feed", "kds1");
  EXPECT_EQ(fed["reset"], false);
  EXPECT_EQ(fed["seq"], 1);
  ASSERT_EQ(fed["tickets"].size(), 1u);
  EXPECT_EQ(fed["tickets"][0]["cid"], "order-1");
  Json boarded = receive(*board, "/v1/board", "board1");
  EXPECT_EQ(boarded["seq"], 1);
  ASSERT_EQ(boarded["tickets"].size(), 1u);
  EXPECT_EQ(boarded["tickets"][0]["items"][0]["state"], "queued");

  // Another screen moves the line on; the waiting feed sees who did it.
  poll = send("/v1/feed", "kds1", Json{{"since", 1}, {"epoch", epoch}, {"wait", 20}});
  wait_in_flight(1);
  // With an empty items list the start applies to the ticket's one line: moved is 1 and the
  // counter goes from 1 to 2, which wakes the feed waiting at 1.
  Json bumped = exchange("/v1/bump", "kds2", Json{{"ticket", "order-1"}, {"action", "start"}, {"items", Json::array()}});
  EXPECT_EQ(bumped["ok"], true);
  EXPECT_EQ(bumped["moved"], 1);
  EXPECT_EQ(bumped["seq"], 2);
  fed = receive(*poll, "/v1/feed", "kds1");
  EXPECT_EQ(fed["seq"], 2);
  ASSERT_EQ(fed["tickets"].size(), 1u);
  EXPECT_EQ(fed["tickets"][0]["items"][0]["status"], "cooking");
  EXPECT_EQ(fed["tickets"][0]["items"][0]["by"], "kds2");

  // A plaintext that is no BumpRequest changes nothing.
  for (const Json& bad : {Json::object(), Json{{"ticket", "order-1"}, {"action", 5}}, Json::array()}) {
    Json refused = exchange("/v1/bump", "kds2", bad);
    // The re value differs from request to request, so it is copied from the reply and the
    // comparison covers the other fields. The refusal still travels as a sealed reply with status
    // 200, as receive() requires.
    EXPECT_EQ(refused, (Json{{"error", "bad bump"},
                             {"hub_time", kNow},
                             {"ok", false},
                             {"re", refused["re"]}}))
        << bad;
  }
  EXPECT_EQ(engine_->status().seq, 2u);
}

TEST_F(EngineRoutesHttp, StoppingAnswersWaitingFeedAndBoardPollsAtOnce) {
  ASSERT_TRUE(engine_->publish(fire("order-1", "l1")));
  const std::string epoch = engine_->status().epoch;
  // Since 1 equals the counter after one publish, so neither poll has news and both wait.
  auto poll = send("/v1/feed", "kds1", Json{{"since", 1}, {"epoch", epoch}, {"wait", 20}});
  auto board = send("/v1/board", "board1", Json{{"since", 1}, {"wait", 20}});
  wait_in_flight(2);
  server_->stop();
  // The clients give up after 15 s, so a poll that sat out its 20 s would fail here. A stopped
  // poll reads like a wait that ended without news: same counter, no reset, no tickets.
  Json fed = receive(*poll, "/v1/feed", "kds1");
  EXPECT_EQ(fed["seq"], 1);
  EXPECT_EQ(fed["reset"], false);
  EXPECT_EQ(fed["tickets"], Json::array());
  EXPECT_EQ(receive(*board, "/v1/board", "board1")["seq"], 1);
  EXPECT_TRUE(engine_->stopping());
}

TEST_F(EngineRoutesHttp, AFeedOfAnotherHistoryIsResetAtOnce) {
  ASSERT_TRUE(engine_->publish(fire("order-1", "l1")));
  ASSERT_TRUE(engine_->publish(fire("order-2", "l2")));
  const std::string epoch = engine_->status().epoch;
  struct Case {
    std::string name;
    Json request;
    bool reset;
    std::size_t tickets;
  };
  // The counter is 2. The foreign epoch comes with since 2, so the epoch alone must cause that
  // reset, and a reset sends both tickets again. Without an epoch, since 1 gets just order-2. The
  // first three rows ask for a 20 s wait but must be answered at once.
  const std::vector<Case> cases = {
      {"foreign epoch", {{"since", 2}, {"epoch", "ffffffffffffffff"}, {"wait", 20}}, true, 2},
      {"since above the counter", {{"since", 99}, {"epoch", epoch}, {"wait", 20}}, true, 2},
      {"no epoch, behind", {{"since", 1}, {"wait", 20}}, false, 1},
      {"current, no wait", {{"since", 2}, {"epoch", epoch}, {"wait", 0}}, false, 0},
  };
  for (const auto& c : cases) {
    Json fed = exchange("/v1/feed", "kds1", c.request);
    EXPECT_EQ(fed["reset"], c.reset) << c.name;
    EXPECT_EQ(fed["epoch"], epoch) << c.name;
    EXPECT_EQ(fed["seq"], 2) << c.name;
    EXPECT_EQ(fed["tickets"].size(), c.tickets) << c.name;
  }
}

// Four kitchen screens re-polling at once, 3 ms apart by the hub clock
// (about 333 sealed requests a second, the soak's rate), for 165 s: a replay table that
// kept 50,000 pairs for 241 s each was full after 150 s and answered "busy"
// from then on. Pairs now leave once their send time has left the window,
// so every request is served and the table holds only the last 120 s.
TEST_F(EngineRoutesHttp, SustainedSealedTrafficIsNotRefusedByTheReplayTable) {
  ASSERT_TRUE(engine_->publish(fire("order-1", "l1")));
  const std::string epoch = engine_->status().epoch;
  constexpr int kScreens = 4;
  constexpr int kEach = 13'750;  // 55,000 in all
  constexpr int64_t kApartMs = 3;
  std::atomic<int> served{0};
  std::mutex mu;
  std::map<int, int> refused;  // status: count
  std::vector<std::thread> screens;
  for (int k = 0; k < kScreens; ++k) {
    screens.emplace_back([&, k] {
      const std::string device = "kds" + std::to_string(k);
      auto c = std::make_unique<Client>(server_->port(), 15);
      for (int n = 0; n < kEach; ++n) {
        Response r = c->exchange(testing::post(
            "/v1/feed", testing::sealed_request(branch_, "/v1/feed", device, clock_.now_ms(),
                                                core::write_json(Json{{"since", 1}, {"epoch", epoch}, {"wait", 0}}))));
        if (r.status == 200 && testing::open_reply(branch_, "/v1/feed", device, r.body)["seq"] == 1) {
          served.fetch_add(1);
        } else {
          std::lock_guard lock(mu);
          ++refused[r.status];
        }
        if (!c->connected()) c = std::make_unique<Client>(server_->port(), 15);
        clock_.advance(kApartMs);
      }
    });
  }
  for (auto& t : screens) t.join();
  EXPECT_EQ(served.load(), kScreens * kEach);
  EXPECT_TRUE(refused.empty()) << "refused with status " << refused.begin()->first << " x" << refused.begin()->second;
  EXPECT_EQ(hub_->refused(), 0u);
  // What is left is the last 120 s of traffic.
  EXPECT_LE(hub_->replay().size(), static_cast<std::size_t>(120'000 / kApartMs + 1));
}

}  // namespace
}  // namespace vokar::hub
