// The RPC relay and caller authorisation, driven with a hand-set clock.
#include "hub/relay.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "support/hub_envelopes.h"

namespace vokar::hub {
namespace {

using namespace std::chrono_literals;

using testing::kNow;

// Counts "lan-hub:rpc" notifications and lets a test wait for them.
struct CallSignal {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by `mu` while threads run; the tests read it without the lock only after the callers
  // are joined.
  int calls = 0;
  // Handed to the relay through std::ref: a struct holding a mutex cannot be copied, and the test
  // must see the same counter that the relay raises.
  void operator()() {
    { std::lock_guard l(mu); ++calls; }
    cv.notify_all();
  }
  // Counts from the object's creation, so a notification that came before this wait still
  // satisfies it. After 10 s it returns false instead of hanging the test.
  bool wait_for(int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 10s, [&] { return calls >= n; });
  }
};

// The default actor 7 is the user one_peer() binds to "w1", so a plain request(id) from that
// device is authorised. A device bound to another user needs its own actor, as w2 does with 8.
RpcRequest request(std::string id, std::optional<int64_t> actor = 7) {
  RpcRequest r;
  r.id = std::move(id);
  r.fn = "open_table";
  r.args = core::Json::array({1, "two"});
  r.actor = actor;
  return r;
}

// "nouser" is paired but bound to no user. That differs from a device missing from the table: the
// first is refused as "wrong_user", the second as "not_paired".
PeerTable one_peer() {
  PeerTable peers;
  peers["w1"] = PairedPeer{"w1", 7, {"sell"}, "W1", "Waiter one"};
  peers["nouser"] = PairedPeer{"nouser", std::nullopt, {}, "", ""};
  return peers;
}

TEST(RpcRequestReading, ChecksIdFnArgsAndActor) {
  auto read = [](core::Json body) { return read_rpc_request(body); };
  // This id has 8 characters and passes, while the next one has 7 and does not; at the other end
  // 65 is too long.
  EXPECT_TRUE(read({{"id", "abcd-123"}, {"fn", "a_b"}}));
  EXPECT_FALSE(read({{"id", "abcd123"}, {"fn", "f"}}));          // 7 characters
  EXPECT_FALSE(read({{"id", "abcd_1234"}, {"fn", "f"}}));        // "_" in id
  EXPECT_FALSE(read({{"id", std::string(65, 'a')}, {"fn", "f"}}));
  EXPECT_FALSE(read({{"id", "abcd-1234"}, {"fn", "a-b"}}));      // "-" in fn
  EXPECT_FALSE(read({{"id", "abcd-1234"}, {"fn", ""}}));
  EXPECT_FALSE(read({{"id", "abcd-1234"}, {"fn", "f"}, {"args", 5}}));
  EXPECT_FALSE(read(core::Json::array()));
  // Null args become an empty array, and an actor that is not an integer counts as no actor
  // instead of refusing the request. Args of another wrong type, such as 5 above, do refuse it.
  auto r = read({{"id", "abcd-1234"}, {"fn", "f"}, {"args", nullptr}, {"actor", "7"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->args, core::Json::array());
  EXPECT_FALSE(r->actor);
  EXPECT_FALSE(read({{"id", "abcd-1234"}, {"fn", "f"}, {"actor", 1.5}})->actor);
  EXPECT_EQ(read({{"id", "abcd-1234"}, {"fn", "f"}, {"actor", -3}})->actor, -3);
}

struct FloorCase {
  const char* name;
  // Works on copies made for one case, so it can spoil a single input and the next case starts
  // from the valid set again.
  std::function<void(FloorAuthorisation&, std::string& device, std::optional<int64_t>& actor,
                     core::Json& pass, int64_t& now)>
      change;
  bool accepted;
};

TEST(RpcAuthorisation, FloorPassFromTheVectors) {
  auto v = testing::lan_vectors()["floor_pass"];
  FloorAuthorisation base;
  auto key = core::base64_decode(v["pass_key_b64"].get<std::string>()).value();
  std::copy(key.begin(), key.end(), base.pass_key.begin());
  // A pass counts only if its `i` is greater than `at`. The vector's `i` is 101: with `at` 100 it
  // is accepted, and the case that sets 101 is refused. Raising `at` therefore ends the passes
  // issued up to that moment.
  base.at = 100;
  base.members[5] = FloorMember{5, "Floor five", {"seat", "fire"}};
  // The last millisecond at which the pass holds: `now` equal to x is accepted, x + 1 is not.
  const int64_t x = v["payload"]["x"];
  std::vector<FloorCase> cases = {
      {"as issued, x equals now", [](auto&, auto&, auto&, auto&, auto&) {}, true},
      {"x one ms in the past", [](auto&, auto&, auto&, auto&, int64_t& now) { now += 1; }, false},
      {"i equals at", [](FloorAuthorisation& f, auto&, auto&, auto&, auto&) { f.at = 101; }, false},
      {"other actor", [](auto&, auto&, std::optional<int64_t>& a, auto&, auto&) { a = 6; }, false},
      {"no actor", [](auto&, auto&, std::optional<int64_t>& a, auto&, auto&) { a.reset(); }, false},
      {"other device", [](auto&, std::string& d, auto&, auto&, auto&) { d = "w6"; }, false},
      {"not a member", [](FloorAuthorisation& f, auto&, auto&, auto&, auto&) { f.members.clear(); }, false},
      {"other key",
       [](FloorAuthorisation& f, auto&, auto&, auto&, auto&) { f.pass_key[0] ^= 1; }, false},
      {"upper-case signature",
       [](auto&, auto&, auto&, core::Json& p, auto&) {
         p["s"] = core::ascii_upper(p["s"].get<std::string>());
       },
       true},
      {"signature cut",
       [](auto&, auto&, auto&, core::Json& p, auto&) { p["s"] = p["s"].get<std::string>().substr(2); },
       false},
      {"payload altered",
       [](auto&, auto&, auto&, core::Json& p, auto&) { p["p"] = p["p"].get<std::string>() + "A"; },
       false},
      {"pass not an object", [](auto&, auto&, auto&, core::Json& p, auto&) { p = "x"; }, false},
  };
  for (const auto& c : cases) {
    FloorAuthorisation floor = base;
    std::string device = v["payload"]["d"];
    std::optional<int64_t> actor = 5;
    core::Json pass = {{"p", v["p"]}, {"s", v["s"]}};
    int64_t now = x;
    c.change(floor, device, actor, pass, now);
    // The peer table is empty, so an accepted caller can only come from the pass.
    auto caller = authorise_caller({}, floor, device, actor, pass, now);
    EXPECT_EQ(caller.has_value(), c.accepted) << c.name;
    if (!caller) {
      // A failed pass falls through to the peers, where this device is unknown.
      EXPECT_EQ(caller.error(), "not_paired") << c.name;
      continue;
    }
    EXPECT_EQ(caller->device, "w5");
    EXPECT_EQ(caller->user, 5);
    // Name and permissions come from the floor's member 5, so a change to the member list reaches
    // callers without a new pass.
    EXPECT_EQ(caller->name, "Floor five");
    EXPECT_EQ(caller->tag, "FLOOR");
    EXPECT_EQ(caller->perms, (std::vector<std::string>{"seat", "fire"}));
  }
}

TEST(RpcAuthorisation, PeersAndRevocation) {
  PeerTable peers = one_peer();
  // Folds both outcomes into one string. The pass is null, so only the peer table and the floor's
  // revoked list decide.
  auto who = [&](std::string_view d, std::optional<int64_t> actor,
                 const std::optional<FloorAuthorisation>& floor = std::nullopt) {
    auto c = authorise_caller(peers, floor, d, actor, nullptr, kNow);
    return c ? "ok:" + c->name : c.error();
  };
  EXPECT_EQ(who("w1", 7), "ok:Waiter one");
  EXPECT_EQ(who("w2", 7), "not_paired");
  EXPECT_EQ(who("w1", 8), "wrong_user");
  EXPECT_EQ(who("w1", std::nullopt), "wrong_user");
  EXPECT_EQ(who("nouser", 7), "wrong_user");
  FloorAuthorisation floor;
  // w1 is still in the peer table and its user matches, yet it is refused: revocation outranks
  // pairing, and it is reported like an unknown device.
  floor.revoked.insert("w1");
  EXPECT_EQ(who("w1", 7, floor), "not_paired");
}

TEST(RelayTables, SimultaneousCallsWithOneIdAreQueuedOnce) {
  core::ManualClock clock(kNow);
  RelayTables relay(clock, 10s);
  relay.replace_peers(one_peer(), std::nullopt);
  CallSignal signal;
  relay.set_call_listener(std::ref(signal));
  core::Json answers[2];
  std::thread callers[2];
  for (int i = 0; i < 2; ++i) {
    callers[i] = core::named_thread("test-caller", [&, i] { answers[i] = relay.call("w1", request("call-0001")); });
  }
  ASSERT_TRUE(signal.wait_for(1));
  // The second caller may arrive before take(), after it, or even after the reply. In each case it
  // must share the first call or read its stored answer, and never queue the id again, which is
  // why the test waits for one notification.
  auto taken = relay.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(core::write_json(rpc_call_json(taken[0])),
            R"({"id":"call-0001","device":"w1","tag":"W1","user":7,"name":"Waiter one",)"
            R"("perms":["sell"],"fn":"open_table","args":[1,"two"],"at":1765700000000})");
  ASSERT_TRUE(relay.reply("call-0001", core::Json{{"ok", true}, {"table", 4}}));
  for (auto& t : callers) t.join();
  EXPECT_EQ(answers[0], (core::Json{{"ok", true}, {"table", 4}}));
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(signal.calls, 1);
  EXPECT_TRUE(relay.take().empty());
}

TEST(RelayTables, TakenCallWithoutAnswerGetsTillNoAnswerAfterSixtySeconds) {
  core::ManualClock clock(kNow);
  RelayTables relay(clock, 10s);
  relay.replace_peers(one_peer(), std::nullopt);
  CallSignal signal;
  relay.set_call_listener(std::ref(signal));
  core::Json first;
  std::thread caller = core::named_thread("test-caller", [&] { first = relay.call("w1", request("call-0002")); });
  ASSERT_TRUE(signal.wait_for(1));
  ASSERT_EQ(relay.take().size(), 1u);
  clock.advance(60'000);
  EXPECT_TRUE(relay.take().empty());  // expiry at exactly 60,000 ms keeps the call taken
  EXPECT_EQ(relay.waiting_count(), 1u);
  clock.advance(1);
  EXPECT_TRUE(relay.take().empty());  // ...at 60,001 it answers it, waking the caller
  caller.join();
  const core::Json no_answer = {{"error", "till_no_answer"}, {"ok", false}};
  EXPECT_EQ(first, no_answer);
  // The hub's own answer is stored under the id like one from the till, so a repeat gets it back
  // without queueing a call or ringing the listener.
  EXPECT_EQ(relay.call("w1", request("call-0002")), no_answer);
  // A late answer replaces the hub's own.
  ASSERT_TRUE(relay.reply("call-0002", nullptr));
  // A null reply is stored as an empty object.
  EXPECT_EQ(relay.call("w1", request("call-0002")), core::Json::object());
  EXPECT_EQ(signal.calls, 1);
}

TEST(RelayTables, AnswersLiveOneHourAndQueueIsBounded) {
  core::ManualClock clock(kNow);
  RelayTables relay(clock, 0ms);  // no waiting: a call without an answer is pending at once
  relay.replace_peers(one_peer(), std::nullopt);
  const core::Json pending = {{"ok", false}, {"pending", true}};

  // reply() needs no earlier call: the answer is kept under its id and given to a call that asks
  // for it later.
  ASSERT_TRUE(relay.reply("never-asked", core::Json{{"v", 1}}));
  // One millisecond short of an hour. The answer is gone at exactly 3,600,000 ms, whereas a taken
  // call still holds at exactly 60,000.
  clock.advance(3'599'999);
  EXPECT_EQ(relay.call("w1", request("never-asked")), (core::Json{{"v", 1}}));
  clock.advance(1);
  EXPECT_EQ(relay.call("w1", request("never-asked")), pending);  // gone, so queued again
  EXPECT_EQ(relay.queued_count(), 1u);

  // "never-asked" already fills one place, so 199 more make 200 and the next new id is answered
  // "busy".
  for (int i = 1; i < 200; ++i) {
    ASSERT_EQ(relay.call("w1", request("queued-" + std::to_string(1000 + i))), pending);
  }
  EXPECT_EQ(relay.call("w1", request("queued-new-one")), (core::Json{{"error", "busy"}, {"ok", false}}));
  EXPECT_EQ(relay.call("w1", request("queued-1001")), pending);  // a repeat is no new call
  EXPECT_EQ(relay.take().size(), 200u);
  EXPECT_TRUE(relay.take().empty());
  // Refused callers never reach the queue.
  EXPECT_EQ(relay.call("w9", request("stranger1")), (core::Json{{"error", "not_paired"}, {"ok", false}}));
  EXPECT_EQ(relay.queued_count(), 0u);
}

TEST(RelayTables, KeepsTheNewestFiveThousandAnswers) {
  core::ManualClock clock(kNow);
  RelayTables relay(clock, 0ms);
  relay.replace_peers(one_peer(), std::nullopt);
  for (int i = 0; i < 5001; ++i) {
    // Ids run from answer-10000 to answer-15000, one more than is kept. The clock moves 1 ms per
    // answer, so the oldest is clear, and about 5 s in all stays far from the one-hour expiry.
    ASSERT_TRUE(relay.reply("answer-" + std::to_string(10000 + i), core::Json{{"i", i}}));
    clock.advance(1);
  }
  EXPECT_EQ(relay.call("w1", request("answer-15000")), (core::Json{{"i", 5000}}));
  EXPECT_EQ(relay.call("w1", request("answer-10001")), (core::Json{{"i", 1}}));
  EXPECT_EQ(relay.call("w1", request("answer-10000")), (core::Json{{"ok", false}, {"pending", true}}));
}

// Queues a call of `device` under `id`, has the till take it and answer it.
void answer_call(RelayTables& relay, const std::string& device, const std::string& id,
                 const core::Json& answer, int64_t actor = 7) {
  relay.call(device, request(id, actor));  // no waiting: pending at once
  // Taking the call is what ties the later answer to `device` in the byte counts. The queue must
  // be empty before this helper runs, or the size is not 1. A failed ASSERT here leaves only the
  // helper, not the test.
  auto taken = relay.take();
  ASSERT_EQ(taken.size(), 1u) << id;
  ASSERT_TRUE(relay.reply(id, answer));
}

// The written answer is a little longer than `bytes` because of its other text, so the tests allow
// a margin instead of comparing exact totals.
core::Json big_answer(std::size_t bytes) {
  return core::Json{{"ok", true}, {"value", std::string(bytes, 'x')}};
}

TEST(RelayTables, StoredAnswersAreBoundedBySizePerDeviceAndInAll) {
  core::ManualClock clock(kNow);
  RelayTables relay(clock, 0ms);
  PeerTable peers;
  for (int d = 0; d < 12; ++d) {
    std::string device = "w" + std::to_string(d);
    peers[device] = PairedPeer{device, 7, {}, "", ""};
  }
  relay.replace_peers(peers, std::nullopt);
  const core::Json pending = {{"ok", false}, {"pending", true}};
  const core::Json small = {{"ok", true}, {"value", 1}};

  // One device's flood pushes out its own oldest answers, not another's.
  answer_call(relay, "w0", "w0-small-1", small);
  // 100 answers of 100,000 characters make over 10,000,000 bytes, more than one device's share.
  for (int i = 0; i < 100; ++i) {
    answer_call(relay, "w1", "w1-call-" + std::to_string(1000 + i), big_answer(100'000));
    clock.advance(1);
  }
  EXPECT_LE(relay.device_answer_bytes("w1"), kRelayDeviceAnswerBytes);
  // The lower bound shows that trimming drops just enough old answers and does not clear the
  // device: the gap is less than two answers.
  EXPECT_GT(relay.device_answer_bytes("w1"), kRelayDeviceAnswerBytes - 200'000);
  EXPECT_EQ(relay.call("w1", request("w1-call-1099")), big_answer(100'000));
  EXPECT_EQ(relay.call("w0", request("w0-small-1")), small);
  EXPECT_EQ(relay.call("w1", request("w1-call-1000")), pending);  // gone, so queued again
  // Removes the call that was just queued again; left there, the next answer_call would take two
  // and fail.
  EXPECT_EQ(relay.take().size(), 1u);

  // Many devices together stay within the bound in all, the oldest first out.
  for (int d = 2; d < 12; ++d) {
    // Ten devices with 20 answers of 100,000 characters each make over 20,000,000 bytes, more than
    // the bound in all.
    for (int i = 0; i < 20; ++i) {
      answer_call(relay, "w" + std::to_string(d),
                  "all-" + std::to_string(d) + "-" + std::to_string(100 + i), big_answer(100'000));
      clock.advance(1);
    }
  }
  EXPECT_LE(relay.answer_bytes(), kRelayAnswerBytes);
  EXPECT_GT(relay.answer_bytes(), kRelayAnswerBytes - 200'000);
  // w0 is far below its own share, but its answer is the oldest of all, so the overall bound drops
  // it.
  EXPECT_EQ(relay.call("w0", request("w0-small-1")), pending);
  EXPECT_EQ(relay.call("w11", request("all-11-119")), big_answer(100'000));
  relay.take();

  // The newest answer stays even when it alone is over a device's share.
  answer_call(relay, "w3", "w3-huge-01", big_answer(kRelayDeviceAnswerBytes + 1));
  EXPECT_EQ(relay.call("w3", request("w3-huge-01")), big_answer(kRelayDeviceAnswerBytes + 1));
  EXPECT_GT(relay.device_answer_bytes("w3"), kRelayDeviceAnswerBytes);
  // Even the last of w3's earlier answers is gone, since nothing else of a device fits beside an
  // answer that is over its share.
  EXPECT_EQ(relay.call("w3", request("all-3-119")), pending);
  relay.take();
  // An answer to an id the till never took counts for nobody's device.
  ASSERT_TRUE(relay.reply("never-taken", small));
  EXPECT_GT(relay.device_answer_bytes(""), 0u);
  EXPECT_LE(relay.answer_bytes(), kRelayAnswerBytes + kRelayDeviceAnswerBytes);
}

TEST(RelayTables, TheQueueIsBoundedBySizePerDeviceAndInAll) {
  core::ManualClock clock(kNow);
  RelayTables relay(clock, 0ms);
  PeerTable peers;
  for (int d = 0; d < 6; ++d) {
    std::string device = "w" + std::to_string(d);
    peers[device] = PairedPeer{device, 7, {}, "", ""};
  }
  relay.replace_peers(peers, std::nullopt);
  const core::Json pending = {{"ok", false}, {"pending", true}};
  const core::Json busy = {{"error", "busy"}, {"ok", false}};
  // The 250,000 characters dominate the size: four such calls make about 1,000,000 bytes and fit
  // one device's share, a fifth would make 1,250,000 and does not.
  auto large = [](const std::string& id) {
    RpcRequest r = request(id);
    r.args = core::Json::array({std::string(250'000, 'a')});
    return r;
  };
  // Four calls of a quarter megabyte fill one device's share.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(relay.call("w1", large("w1-large-" + std::to_string(i))), pending);
  EXPECT_EQ(relay.call("w1", large("w1-large-4")), busy);
  EXPECT_EQ(relay.call("w1", request("w1-small-1")), pending);  // a small one still fits
  EXPECT_EQ(relay.call("w1", large("w1-large-0")), pending);    // a repeat is no new call
  // Four devices' shares fill the queue in all.
  for (int d = 2; d < 5; ++d) {
    for (int i = 0; i < 4; ++i) {
      std::string id = "w" + std::to_string(d) + "-large-" + std::to_string(i);
      EXPECT_EQ(relay.call("w" + std::to_string(d), large(id)), pending) << id;
    }
  }
  // w5 has nothing queued, so its own share is free and "busy" comes from the overall bound: w1 to
  // w4 hold sixteen large calls, about 4,000,000 bytes.
  EXPECT_EQ(relay.call("w5", large("w5-large-0")), busy);
  // Five calls from w1, four large and one small, and twelve from w2 to w4; the repeat added none.
  EXPECT_EQ(relay.take().size(), 17u);
  // "busy" is not stored as the id's answer, so the same id can be queued once take() has made
  // room.
  EXPECT_EQ(relay.call("w5", large("w5-large-0")), pending);
  EXPECT_EQ(relay.call("w1", large("w1-large-4")), pending);
}

TEST(RelayTables, ChangedPeersRefuseTheQueuedCallsOfDevicesNoLongerAuthorised) {
  core::ManualClock clock(kNow);
  RelayTables relay(clock, 10s);
  PeerTable peers = one_peer();
  peers["w2"] = PairedPeer{"w2", 8, {"sell"}, "W2", "Waiter two"};
  relay.replace_peers(peers, std::nullopt);
  CallSignal signal;
  relay.set_call_listener(std::ref(signal));
  core::Json answers[2];
  std::thread callers[2] = {
      core::named_thread("test-caller",
                         [&] { answers[0] = relay.call("w1", request("settle-0001")); }),
      core::named_thread("test-caller",
                         [&] { answers[1] = relay.call("w2", request("settle-0002", 8)); }),
  };
  // Both calls must be queued before the table changes; a w1 call arriving later would be refused
  // on entry, and the check of queued calls would go untested.
  ASSERT_TRUE(signal.wait_for(2));
  // w1 is removed and revoked, w2 keeps its place with other permissions.
  peers.erase("w1");
  peers["w2"].perms = {"sell", "restaurant.void"};
  FloorAuthorisation floor;
  floor.revoked.insert("w1");
  // Checks the queue against the new table at once. w1's call is answered and its caller woken
  // without the till, while w2's call stays queued and takes over the new permissions.
  relay.replace_peers(peers, floor);
  callers[0].join();
  EXPECT_EQ(answers[0], (core::Json{{"error", "not_paired"}, {"ok", false}}));
  auto taken = relay.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].id, "settle-0002");
  EXPECT_EQ(taken[0].caller.perms, (std::vector<std::string>{"sell", "restaurant.void"}));
  ASSERT_TRUE(relay.reply("settle-0002", core::Json{{"ok", true}}));
  callers[1].join();
  EXPECT_EQ(answers[1], (core::Json{{"ok", true}}));
  // The refusal stands for the id, and the device is refused anyway.
  EXPECT_EQ(relay.call("w1", request("settle-0001")), answers[0]);
}

TEST(RelayTables, TheCallerIsCheckedAgainWhenTheTillTakesTheCall) {
  auto v = testing::lan_vectors()["floor_pass"];
  // The clock starts at the pass's last valid millisecond, so one step of 1 ms runs it out.
  core::ManualClock clock(v["payload"]["x"].get<int64_t>());
  RelayTables relay(clock, 0ms);
  FloorAuthorisation floor;
  auto key = core::base64_decode(v["pass_key_b64"].get<std::string>()).value();
  std::copy(key.begin(), key.end(), floor.pass_key.begin());
  floor.at = 100;
  floor.members[5] = FloorMember{5, "Floor five", {"seat"}};
  relay.replace_peers({}, floor);
  RpcRequest r = request("pass-call-1", 5);
  r.pass = {{"p", v["p"]}, {"s", v["s"]}};
  const std::string device = v["payload"]["d"];
  EXPECT_EQ(relay.call(device, r), (core::Json{{"ok", false}, {"pending", true}}));
  EXPECT_EQ(relay.queued_count(), 1u);
  // The pass runs out before the till takes the call: it is refused, not run.
  clock.advance(1);
  EXPECT_TRUE(relay.take().empty());
  EXPECT_EQ(relay.answer_count(), 1u);
  EXPECT_EQ(relay.queued_count(), 0u);
  // While the pass holds, a call goes through.
  clock.advance(-1);
  // A new id is needed, because the refusal is now stored as the answer to "pass-call-1".
  r.id = "pass-call-2";
  relay.call(device, r);
  auto taken = relay.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].caller.name, "Floor five");
}

TEST(RelayTables, RefusesAnswersThatAreNotObjects) {
  core::ManualClock clock(kNow);
  RelayTables relay(clock, 0ms);
  for (core::Json bad : {core::Json(5), core::Json("ok"), core::Json::array()}) {
    auto s = relay.reply("some-call", bad);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "The answer to a relayed call must be a JSON object or null.");
  }
}

TEST(RelayTables, TouchWakesWatchersAndStopEndsEveryWait) {
  core::ManualClock clock(kNow);
  RelayTables relay(clock, 60s);
  relay.replace_peers(one_peer(), std::nullopt);
  auto far = std::chrono::steady_clock::now() + 60s;
  uint64_t seen = 99;
  std::thread watcher = core::named_thread("test-watch", [&] { seen = relay.watch(0, far); });
  // This may run before the watcher has started to wait. watch() compares with the 0 it was given,
  // so it returns 1 in either order.
  EXPECT_EQ(relay.touch(), 1u);
  watcher.join();
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(relay.watch(0, far), 1u);  // already different: no wait

  CallSignal signal;
  relay.set_call_listener(std::ref(signal));
  core::Json answer;
  std::thread caller = core::named_thread("test-caller", [&] { answer = relay.call("w1", request("stop-0001")); });
  std::thread watcher2 = core::named_thread("test-watch", [&] { seen = relay.watch(1, far); });
  ASSERT_TRUE(signal.wait_for(1));
  // The signal shows only that the call is queued; watcher2 may not be waiting yet. A stopped
  // relay must therefore also end a wait that begins afterwards.
  relay.stop();
  caller.join();
  watcher2.join();
  EXPECT_EQ(answer, (core::Json{{"ok", false}, {"pending", true}}));
  // stop() ends the wait without raising the number, so a watcher gets back the value it passed
  // in.
  EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace vokar::hub

namespace vokar::hub {
namespace {

// Shaped like the Peer, Member and FloorAuth records the command reads.
struct PeerRecord {
  // clean_peers accepts this test's own type, so it reads records by member name and the names
  // here must match. The tests fill the members by position, so their order matters too.
  std::string device;
  std::optional<int64_t> user;
  std::vector<std::string> perms;
  std::string tag;
  std::string name;
};
struct MemberRecord {
  int64_t user = 0;
  std::string name;
  std::vector<std::string> perms;
};
struct FloorRecord {
  std::string pass_key;
  std::vector<MemberRecord> members;
  int64_t at = 0;
  std::vector<std::string> revoked;
};

TEST(PeerTables, CleanPeersAndFloor) {
  // One entry over the limit of 400. Index 399 is the 400th, so "last" at the back shows that the
  // first 400 are kept.
  std::vector<std::string> many(401, "p");
  many[399] = "last";
  auto peers = clean_peers(std::vector<PeerRecord>{
      {"w1", 1, {}, "TAG-LONGER", std::string(81, 'n')},
      {"bad.device", 2, {}, "", ""},
      {"", 2, {}, "", ""},
      {"w2", std::nullopt, many, "", ""},
      {"w1", 3, {}, "t", "again"},
  });
  // The two unusable device names are dropped, and of the two "w1" entries the later one wins,
  // which leaves w1 and w2.
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers["w1"].user, 3);
  EXPECT_EQ(peers["w1"].name, "again");
  EXPECT_EQ(peers["w2"].perms.size(), 400u);
  EXPECT_EQ(peers["w2"].perms.back(), "last");
  // Clipping counts characters, not bytes: "Ä" takes two bytes in UTF-8, yet the tag keeps eight
  // letters, nine bytes in all.
  auto clipped = clean_peers(std::vector<PeerRecord>{{"w3", 1, {}, "ÄBCDEFGHIJ", std::string(81, 'n')}});
  EXPECT_EQ(clipped["w3"].tag, "ÄBCDEFGH");
  EXPECT_EQ(clipped["w3"].name.size(), 80u);

  std::string key32 = core::base64_encode(std::vector<uint8_t>(32, 7));
  std::string key31 = core::base64_encode(std::vector<uint8_t>(31, 7));
  EXPECT_FALSE(clean_floor(FloorRecord{key31, {}, 0, {}}));
  EXPECT_FALSE(clean_floor(FloorRecord{"", {}, 0, {}}));
  std::vector<MemberRecord> members;
  for (int64_t u = 0; u < 2001; ++u) {
    std::string name = "m";
    name += std::to_string(u);
    // The 2001st member gets user 0 again, under the name "m2000", so reading it would show in the
    // name of member 0.
    members.push_back({u % 2000, name, {}});
  }
  // The limit counts entries, not distinct ones: the first 5,000 hold just "x" and "kept", and the
  // 5,001st is still left out.
  std::vector<std::string> revoked(5001, "x");
  revoked[4999] = "kept";
  revoked[5000] = "dropped";
  // A line end after the base64 key does not spoil it.
  auto floor = clean_floor(FloorRecord{key32 + "\n", members, 42, revoked});
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->at, 42);
  EXPECT_EQ(floor->members.size(), 2000u);
  EXPECT_EQ(floor->members[0].name, "m0");  // the 2001st member was not taken
  EXPECT_TRUE(floor->revoked.contains("kept"));
  EXPECT_FALSE(floor->revoked.contains("dropped"));
}

}  // namespace
}  // namespace vokar::hub
