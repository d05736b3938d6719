// The ticket engine: fire / void / cancel, bumps, board, feed and long
// polls, on a real state file and an injected clock.
#include "hub/ticket_engine.h"

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/text.h"
#include "hub/state_file.h"
#include "support/subprocess.h"

namespace vokar::hub {
namespace {

using core::Json;
using namespace std::chrono_literals;

constexpr int64_t kT0 = 1'765'700'000'000;
constexpr char kEngineBranch[] = "1cfdcab5979029fa";

Json item(std::string id, std::string qty = "1", Json extra = Json::object()) {
  Json j = {{"id", id}, {"name", "Dish " + id}, {"qty", qty}};
  j.update(extra);
  return j;
}

Json fire(std::string cid, std::vector<Json> items, Json extra = Json::object()) {
  Json j = {{"type", "fire"}, {"cid", cid}, {"ticket_no", "#" + cid}, {"items", items}};
  j.update(extra);
  return j;
}

Json void_event(std::string cid, std::vector<Json> lines, Json extra = Json::object()) {
  Json j = {{"type", "void"}, {"cid", cid}, {"items", lines}};
  j.update(extra);
  return j;
}

class TicketEngineTest : public ::testing::Test {
 protected:
  TicketEngineTest() : path_(state_file_path(dir_.path())), clock_(kT0) { make(fresh_state(kEngineBranch)); }

  void make(HubData state) {
    engine_ = std::make_unique<TicketEngine>(std::move(state), path_, clock_);
    engine_->set_change_listener([this](uint64_t seq) {
      // Called with the lock released: reading the engine must not block.
      EXPECT_EQ(engine_->status().seq >= seq, true);
      heard_.push_back(seq);
    });
  }

  // The state file holds, byte for byte, the state in memory.
  void expect_file_current() {
    if (engine_->last_error() || !std::filesystem::exists(path_)) return;
    EXPECT_EQ(file_text(), write_hub_data(engine_->snapshot()));
  }
  void TearDown() override { expect_file_current(); }

  Json publish(const Json& event) {
    auto r = engine_->publish(event);
    EXPECT_TRUE(r) << r.error();
    expect_file_current();
    return r ? *r : Json();
  }
  std::string publish_error(const Json& event) {
    auto r = engine_->publish(event);
    EXPECT_FALSE(r);
    return r ? "" : r.error();
  }
  Json bump(std::string cid, std::string action, std::vector<std::string> items = {},
            std::string actor = "till") {
    Json r = engine_->bump(BumpRequest{cid, std::move(items), action}, actor);
    expect_file_current();
    return r;
  }
  const HubTicket& ticket(const std::string& cid) {
    snap_ = engine_->snapshot();
    return snap_.tickets.at(cid);
  }
  const HubItem& line(const std::string& cid, const std::string& id) {
    for (const HubItem& i : ticket(cid).items)
      if (i.id == id) return i;
    throw std::runtime_error("no line " + id);
  }
  std::string file_text() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testing::TempDir dir_;
  std::filesystem::path path_;
  core::ManualClock clock_;
  std::unique_ptr<TicketEngine> engine_;
  std::vector<uint64_t> heard_;
  HubData snap_;
};

TEST_F(TicketEngineTest, RepeatedFireAddsNoLineButRewritesHeaderAndCounts) {
  auto first = fire("c1", {item("a", "2"), item("b")}, {{"table", "T1"}, {"order_type", "dine_in"}, {"round", 1}});
  EXPECT_EQ(publish(first), (Json{{"changed", true}, {"seq", 1}}));
  EXPECT_EQ(bump("c1", "start", {"a"})["moved"], 1);
  clock_.advance(1000);
  auto again = fire("c1", {item("a", "3", {{"notes", "no onion"}}), item("b")}, {{"ticket_no", "#9"}});
  EXPECT_EQ(publish(again), (Json{{"changed", true}, {"seq", 3}}));

  const HubTicket& t = ticket("c1");
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(t.ticket_no, "#9");
  EXPECT_FALSE(t.table);          // absent optional clears the earlier value
  EXPECT_EQ(t.order_type, "");    // likewise
  EXPECT_EQ(t.created_ms, kT0);
  EXPECT_EQ(t.updated_ms, kT0 + 1000);
  EXPECT_EQ(t.seq, 3u);
  EXPECT_EQ(t.items[0].qty, "3");
  EXPECT_EQ(t.items[0].notes, "no onion");
  EXPECT_EQ(t.items[0].status, ItemStatus::kCooking);  // nothing else of a known line changes
  EXPECT_EQ(t.items[0].round, 1);
  EXPECT_EQ(heard_, (std::vector<uint64_t>{1, 2, 3}));
  // Every change is on disk, byte for byte the state held.
  EXPECT_EQ(file_text(), write_hub_data(engine_->snapshot()));
}

// GCC 12 at -O3 warns falsely (-Wrestrict, GCC bug 105329) about the
// short strings built in this test, however they are written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST_F(TicketEngineTest, FireRefusesBadIdsAndANewTicketOverTheCap) {
  EXPECT_EQ(publish_error(fire("", {item("a")})), "ticket id");
  EXPECT_EQ(publish_error(fire(std::string(65, 'x'), {item("a")})), "ticket id");
  EXPECT_EQ(publish(fire(std::string(64, 'x'), {item("a")}))["seq"], 1);
  EXPECT_EQ(publish_error(Json{{"type", "fire"}, {"cid", "c"}}),
            "Not a kitchen event: missing field `ticket_no`");
  EXPECT_EQ(publish_error(Json::array()), "Not a kitchen event: expected an object, found an array");

  HubData full = fresh_state(kEngineBranch);
  for (int i = 0; i < 3000; ++i) {
    HubTicket t;
    t.cid = "t" + std::to_string(i);
    t.ticket_no = "1";
    t.created_ms = t.updated_ms = kT0;
    t.seq = 1;
    full.tickets.emplace(t.cid, t);
  }
  full.seq = 1;
  make(std::move(full));
  EXPECT_EQ(publish_error(fire("new", {item("a")})), "too many tickets on the hub today");
  EXPECT_EQ(engine_->status().seq, 1u);
  EXPECT_EQ(publish(fire("t7", {item("a")}))["seq"], 2);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(TicketEngineTest, FireStopsAtTheLineCap) {
  std::vector<Json> lines;
  for (int i = 0; i < 299; ++i) {
    std::string id = "l";
    id += std::to_string(i);
    lines.push_back(item(id));
  }
  publish(fire("c", lines));
  // The 300th line is added; the next new one stops the walk, so the later
  // update of a known line is ignored as well.
  publish(fire("c", {item("l0", "5"), item("n1"), item("n2"), item("l1", "7")}));
  const HubTicket& t = ticket("c");
  ASSERT_EQ(t.items.size(), 300u);
  EXPECT_EQ(t.items[0].qty, "5");
  EXPECT_EQ(t.items[299].id, "n1");
  EXPECT_EQ(line("c", "l1").qty, "1");
  // Full ticket, first item new: nothing of the event applies, yet it counts.
  auto r = publish(fire("c", {item("n3"), item("l2", "9")}));
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(line("c", "l2").qty, "1");
  EXPECT_EQ(ticket("c").items.size(), 300u);
}

TEST_F(TicketEngineTest, FireClipsTextsByCharactersAndIdsByBytes) {
  std::string accented;
  for (int i = 0; i < 50; ++i) accented += "\xC3\xA9";  // é
  Json mods = Json::array();
  for (int i = 0; i < 35; ++i) mods.push_back(std::string(90, 'm'));
  std::string id33;
  for (int i = 0; i < 33; ++i) id33 += "\xC3\xA4";  // 33 characters, 66 bytes
  publish(fire("c",
               {item("a", "1234567890123456789012345",
                      {{"station_id", "  grill  "}, {"course", " \t "}, {"modifiers", mods}}),
                item(id33), item("")},
               {{"ticket_no", accented}, {"table", "   "}, {"server", " Ann "}, {"fired_at", " 12:00 "}}));
  const HubTicket& t = ticket("c");
  EXPECT_EQ(core::code_point_count(t.ticket_no), 40u);
  EXPECT_EQ(t.ticket_no.size(), 80u);
  EXPECT_FALSE(t.table);
  EXPECT_EQ(t.server, "Ann");
  ASSERT_EQ(t.items.size(), 1u);  // the 66-byte id and the empty id are skipped
  const HubItem& a = t.items[0];
  EXPECT_EQ(a.qty, "12345678901234567890");
  EXPECT_EQ(a.station_id, "grill");
  EXPECT_FALSE(a.course);
  EXPECT_EQ(a.fired_at, "12:00");
  ASSERT_EQ(a.modifiers.size(), 30u);
  EXPECT_EQ(a.modifiers[0].size(), 80u);
  EXPECT_EQ(a.status, ItemStatus::kQueued);
  EXPECT_FALSE(a.by);
}

TEST_F(TicketEngineTest, FireKeepsACancelledTicketCancelled) {
  publish(fire("c", {item("a")}));
  publish(Json{{"type", "cancel"}, {"cid", "c"}, {"reason", "left"}});
  publish(fire("c", {item("b")}));
  EXPECT_EQ(ticket("c").status, TicketStatus::kCancelled);
  EXPECT_EQ(line("c", "b").status, ItemStatus::kQueued);
}

TEST_F(TicketEngineTest, VoidsArePartialOrWholeWithExactDecimals) {
  publish(fire("c", {item("a", "2"), item("b", "1.5"), item("d", "0.3"), item("e", "2"), item("f", "2"),
                     item("g", "2")}));
  clock_.advance(5);
  auto r = publish(void_event("c",
                              {{{"id", "a"}, {"qty", "0.5"}},
                               {{"id", "b"}, {"qty", "0.25"}},
                               {{"id", "d"}, {"qty", "0.1"}},
                               {{"id", "e"}, {"qty", "2"}},
                               {{"id", "f"}, {"qty", "lots"}},
                               {{"id", "g"}},
                               {{"id", "missing"}}},
                              {{"reason", " wrong table "}}));
  EXPECT_EQ(r, (Json{{"changed", true}, {"seq", 2}}));  // one step however many lines
  EXPECT_EQ(line("c", "a").qty, "1.5");
  EXPECT_EQ(line("c", "b").qty, "1.25");
  EXPECT_EQ(line("c", "d").qty, "0.2");
  for (const char* whole : {"e", "f", "g"}) {
    EXPECT_EQ(line("c", whole).status, ItemStatus::kCancelled) << whole;
    EXPECT_EQ(line("c", whole).cancelled_at, kT0 + 5) << whole;
    EXPECT_EQ(line("c", whole).qty, "2") << whole;
  }
  EXPECT_EQ(line("c", "a").status, ItemStatus::kQueued);
  EXPECT_EQ(ticket("c").cancel_reason, "wrong table");

  // A repeated partial void takes the quantity off again.
  publish(void_event("c", {{{"id", "a"}, {"qty", "0.5"}}}));
  EXPECT_EQ(line("c", "a").qty, "1");
  EXPECT_EQ(ticket("c").cancel_reason, "wrong table");  // no reason: kept

  // A void that changes nothing keeps counter and reason.
  auto none = publish(void_event("c", {{{"id", "e"}}}, {{"reason", "other"}}));
  EXPECT_EQ(none, (Json{{"changed", false}, {"seq", 3}}));
  EXPECT_EQ(ticket("c").cancel_reason, "wrong table");
  EXPECT_EQ(publish(void_event("nope", {{{"id", "a"}}})), (Json{{"changed", false}, {"seq", 3}}));
  EXPECT_EQ(heard_.size(), 3u);
}

TEST_F(TicketEngineTest, CancelCancelsEveryLiveLineAndClearsTheReason) {
  publish(fire("c", {item("a"), item("b"), item("d")}));
  publish(void_event("c", {{{"id", "a"}}}, {{"reason", "mistake"}}));
  bump("c", "served", {"b"});
  clock_.advance(10);
  EXPECT_EQ(publish(Json{{"type", "cancel"}, {"cid", "c"}}), (Json{{"changed", true}, {"seq", 4}}));
  const HubTicket& t = ticket("c");
  EXPECT_EQ(t.status, TicketStatus::kCancelled);
  EXPECT_FALSE(t.cancel_reason);  // a cancel without reason clears the earlier one
  EXPECT_EQ(t.items[0].cancelled_at, kT0);  // cancelled before: keeps its time
  EXPECT_EQ(t.items[1].status, ItemStatus::kCancelled);  // served lines too
  EXPECT_EQ(t.items[1].cancelled_at, kT0 + 10);
  EXPECT_EQ(t.items[2].cancelled_at, kT0 + 10);
  EXPECT_EQ(publish(Json{{"type", "cancel"}, {"cid", "c"}, {"reason", "x"}}),
            (Json{{"changed", false}, {"seq", 4}}));
  // A cancelled ticket has no line that can move.
  EXPECT_EQ(bump("c", "ready")["moved"], 0);
}

TEST_F(TicketEngineTest, BumpsMoveLinesByTheTable) {
  publish(fire("c", {item("q1"), item("q2"), item("q3"), item("q4")}));
  clock_.set(kT0 + 100);
  auto r = bump("c", "ready", {"q1"}, "kds1");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["moved"], 1);
  EXPECT_EQ(r["seq"], 2);
  EXPECT_EQ(r["ticket"]["items"][0]["status"], "ready");
  EXPECT_EQ(line("c", "q1").started_at, kT0 + 100);  // ready on a queued line: both times
  EXPECT_EQ(line("c", "q1").ready_at, kT0 + 100);
  EXPECT_EQ(line("c", "q1").by, "kds1");

  clock_.set(kT0 + 200);
  bump("c", "start", {"q2"});
  EXPECT_EQ(line("c", "q2").status, ItemStatus::kCooking);
  EXPECT_EQ(line("c", "q2").started_at, kT0 + 200);

  // "recall" on a cooking line moves nothing: moved 0, ticket unchanged, no step.
  auto still = bump("c", "recall", {"q2"});
  EXPECT_EQ(still["moved"], 0);
  EXPECT_EQ(still["seq"], 3);
  EXPECT_EQ(still["ticket"], to_json(ticket("c")));

  clock_.set(kT0 + 300);
  bump("c", "served", {"q3"}, std::string(70, 'd'));
  EXPECT_EQ(line("c", "q3").status, ItemStatus::kServed);
  EXPECT_EQ(line("c", "q3").ready_at, kT0 + 300);
  EXPECT_FALSE(line("c", "q3").started_at);
  EXPECT_EQ(line("c", "q3").by, std::string(64, 'd'));

  bump("c", "recall", {"q3"});  // served -> ready
  EXPECT_EQ(line("c", "q3").status, ItemStatus::kReady);
  EXPECT_FALSE(line("c", "q3").served_at);
  bump("c", "recall", {"q3"});  // ready -> cooking
  EXPECT_EQ(line("c", "q3").status, ItemStatus::kCooking);
  EXPECT_FALSE(line("c", "q3").ready_at);

  // No item list: every line takes part; "start" moves only queued ones.
  EXPECT_EQ(bump("c", "start")["moved"], 1);
  EXPECT_EQ(line("c", "q4").status, ItemStatus::kCooking);

  EXPECT_EQ(bump("nope", "dance"), (Json{{"ok", false}, {"error", "unknown action"}}));
  EXPECT_EQ(bump("nope", "ready"), (Json{{"ok", false}, {"error", "unknown ticket"}}));
}

TEST_F(TicketEngineTest, BoardShowsOpenTicketsWithLiveUnservedLines) {
  publish(fire("a-take", {item("x"), item("y")}, {{"order_type", "takeaway"}}));
  publish(fire("b-dine", {item("x", "2"), item("y"), item("z"), item("w")},
               {{"order_type", "dine_in"}, {"table", "T4"}}));
  publish(fire("c-served", {item("x")}));
  publish(fire("d-cancelled", {item("x")}));
  publish(fire("e-voided", {item("x")}));
  clock_.set(kT0 + 10);
  bump("a-take", "ready", {"x"});
  clock_.set(kT0 + 20);
  bump("a-take", "served", {"y"});
  bump("b-dine", "start", {"y"});
  bump("b-dine", "ready", {"z"});
  bump("c-served", "served");
  publish(Json{{"type", "cancel"}, {"cid", "d-cancelled"}});
  publish(void_event("e-voided", {{{"id", "x"}}}));
  publish(void_event("b-dine", {{{"id", "w"}}}));

  Json board = engine_->board(0, std::nullopt, 0ms);
  EXPECT_EQ(board["seq"], engine_->status().seq);
  EXPECT_EQ(board["epoch"], engine_->status().epoch);
  ASSERT_EQ(board["tickets"].size(), 2u);
  const Json& take = board["tickets"][0];
  EXPECT_EQ(take, (Json{{"id", "a-take"}, {"ticket_no", "#a-take"}, {"order_type", "takeaway"},
                        {"table_code", nullptr}, {"created_ms", kT0}, {"updated_ms", kT0 + 20},
                        {"item_count", 2}, {"ready_count", 2}, {"all_ready", true},
                        {"ready_ms", kT0 + 20}, {"items", Json::array()}}));
  const Json& dine = board["tickets"][1];
  EXPECT_EQ(dine["table_code"], "T4");
  EXPECT_EQ(dine["item_count"], 3);
  EXPECT_EQ(dine["ready_count"], 1);
  EXPECT_EQ(dine["all_ready"], false);
  EXPECT_TRUE(dine["ready_ms"].is_null());
  EXPECT_EQ(dine["items"],
            (Json{{{"id", "x"}, {"name", "Dish x"}, {"quantity", "2"}, {"status", "queued"}, {"state", "queued"}},
                  {{"id", "y"}, {"name", "Dish y"}, {"quantity", "1"}, {"status", "cooking"}, {"state", "cooking"}},
                  {{"id", "z"}, {"name", "Dish z"}, {"quantity", "1"}, {"status", "ready"}, {"state", "ready"}}}));

  // A fire without order_type on the dine-in ticket empties its board lines.
  publish(fire("b-dine", {}));
  EXPECT_EQ(engine_->board(0, std::nullopt, 0ms)["tickets"][1]["items"], Json::array());
  // The served ticket left the board but is still held and fed.
  EXPECT_EQ(engine_->ticket_list(std::nullopt)["tickets"].size(), 5u);
}

TEST_F(TicketEngineTest, TicketsExpireAfterADayAtTheNextChange) {
  publish(fire("old", {item("a")}));
  clock_.set(kT0 + 1);
  publish(fire("newer", {item("a")}));
  heard_.clear();

  clock_.set(kT0 + 86'399'999);
  EXPECT_EQ(publish(void_event("none", {})), (Json{{"changed", false}, {"seq", 2}}));
  EXPECT_EQ(engine_->status().tickets, 2u);
  EXPECT_TRUE(heard_.empty());

  // Exactly 86,400,000 ms: dropped. Nothing else changed, yet the file is
  // written, waiters wake and the listener hears the unchanged counter.
  std::filesystem::remove(path_);
  clock_.set(kT0 + 86'400'000);
  EXPECT_EQ(publish(void_event("none", {})), (Json{{"changed", false}, {"seq", 2}}));
  EXPECT_EQ(engine_->status().tickets, 1u);
  EXPECT_EQ(heard_, (std::vector<uint64_t>{2}));
  EXPECT_EQ(load_state(path_, kEngineBranch, clock_.now_ms()).tickets.count("old"), 0u);
  EXPECT_EQ(load_state(path_, kEngineBranch, clock_.now_ms()).tickets.count("newer"), 1u);

  // A failed bump runs the expiry too.
  clock_.set(kT0 + 1 + 86'400'000);
  EXPECT_EQ(bump("newer", "dance")["error"], "unknown action");
  EXPECT_EQ(engine_->status().tickets, 0u);
}

TEST_F(TicketEngineTest, FeedListsChangesInOrderAndResets) {
  publish(fire("b", {item("a")}));
  publish(fire("a", {item("a")}));
  publish(fire("c", {item("a")}));
  publish(fire("b", {item("a")}));  // b now newest
  auto cids = [](const Json& feed) {
    std::vector<std::string> out;
    for (const Json& t : feed["tickets"]) out.push_back(t["cid"]);
    return out;
  };
  const std::string epoch = engine_->status().epoch;
  Json f = reply_json(engine_->feed(1, epoch, 0ms));
  EXPECT_EQ(f["reset"], false);
  EXPECT_EQ(f["seq"], 4);
  EXPECT_EQ(f["epoch"], epoch);
  EXPECT_EQ(cids(f), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(f["tickets"][0], to_json(ticket("a")));

  // Nothing newer and no wait: an empty answer without reset.
  f = reply_json(engine_->feed(4, epoch, 0ms));
  EXPECT_EQ(f["reset"], false);
  EXPECT_TRUE(f["tickets"].empty());

  // A `since` above the counter or a foreign epoch: reset, every ticket.
  f = reply_json(engine_->feed(99, epoch, 20s));
  EXPECT_EQ(f["reset"], true);
  EXPECT_EQ(cids(f), (std::vector<std::string>{"a", "c", "b"}));
  f = reply_json(engine_->feed(4, std::string("ffffffffffffffff"), 20s));
  EXPECT_EQ(f["reset"], true);
  EXPECT_EQ(f["tickets"].size(), 3u);

  Json list = engine_->ticket_list(2);
  EXPECT_EQ(list["reset"], false);
  EXPECT_EQ(cids(list), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(engine_->ticket_list(std::nullopt)["tickets"].size(), 3u);

  // A ticket sent before and changed since goes out as it is now, not as
  // it was first written; the text keeps its members in byte order.
  publish(void_event("a", {Json{{"id", "a"}}}));
  RenderedReply changed = engine_->feed(4, epoch, 0ms);
  f = reply_json(changed);
  EXPECT_EQ(cids(f), (std::vector<std::string>{"a"}));
  EXPECT_EQ(f["tickets"][0], to_json(ticket("a")));
  EXPECT_EQ(f["tickets"][0]["items"][0]["status"], "cancelled");
  EXPECT_EQ(write_reply(changed), core::write_json(f));
  EXPECT_EQ(reply_json(engine_->feed(1, epoch, 0ms))["tickets"][2], to_json(ticket("a")));
}

TEST_F(TicketEngineTest, LongPollsWakeOnChangeAndEndOnStop) {
  publish(fire("a", {item("x")}));
  const std::string epoch = engine_->status().epoch;
  auto feeder = std::async(std::launch::async, [&] { return reply_json(engine_->feed(1, epoch, 20s)); });
  auto boarder = std::async(std::launch::async, [&] { return engine_->board(1, epoch, 20s); });
  publish(fire("b", {item("y")}));
  // Woken, they answer long before their 20 s are up; a waiter that slept
  // through the change would still be waiting here.
  ASSERT_EQ(feeder.wait_for(15s), std::future_status::ready);
  ASSERT_EQ(boarder.wait_for(15s), std::future_status::ready);
  Json f = feeder.get();
  EXPECT_EQ(f["tickets"].size(), 1u);
  EXPECT_EQ(f["tickets"][0]["cid"], "b");
  EXPECT_EQ(boarder.get()["seq"], 2);

  auto stopped_feed = std::async(std::launch::async, [&] { return reply_json(engine_->feed(2, epoch, 20s)); });
  auto stopped_board = std::async(std::launch::async, [&] { return engine_->board(2, epoch, 20s); });
  engine_->stop();
  EXPECT_TRUE(engine_->stopping());
  ASSERT_EQ(stopped_feed.wait_for(15s), std::future_status::ready);
  ASSERT_EQ(stopped_board.wait_for(15s), std::future_status::ready);
  f = stopped_feed.get();
  EXPECT_EQ(f["reset"], false);
  EXPECT_TRUE(f["tickets"].empty());
  EXPECT_EQ(stopped_board.get()["seq"], 2);
  // Later waits end at once.
  EXPECT_TRUE(reply_json(engine_->feed(2, epoch, 20s))["tickets"].empty());
}

TEST(WaitRequest, ReadsOnlyWellTypedParameters) {
  auto r = read_wait_request(core::parse_json(R"({"since":7,"epoch":"ab","wait":300})").value());
  EXPECT_EQ(r.since, 7u);
  EXPECT_EQ(r.epoch, "ab");
  EXPECT_EQ(r.wait, 20s);
  r = read_wait_request(core::parse_json(R"({"since":-1,"epoch":5,"wait":2.5})").value());
  EXPECT_EQ(r.since, 0u);
  EXPECT_FALSE(r.epoch);
  EXPECT_EQ(r.wait, 0s);
  r = read_wait_request(core::parse_json(R"({"since":"3","wait":-4})").value());
  EXPECT_EQ(r.since, 0u);
  EXPECT_EQ(r.wait, 0s);
}

TEST_F(TicketEngineTest, AFailedSaveIsReportedButTheChangeStays) {
  // A regular file where the folder should be: the folder cannot be made.
  std::filesystem::path blocker = std::filesystem::path(dir_.path()) / "blocked";
  std::ofstream(blocker) << "x";
  engine_ = std::make_unique<TicketEngine>(fresh_state(kEngineBranch), blocker / "lan-hub" / "state.json", clock_);
  EXPECT_FALSE(engine_->last_error());
  EXPECT_EQ(publish(fire("a", {item("x")})), (Json{{"changed", true}, {"seq", 1}}));
  ASSERT_TRUE(engine_->last_error());
  EXPECT_EQ(engine_->last_error()->rfind("Could not save: ", 0), 0u) << *engine_->last_error();
  EXPECT_EQ(engine_->status().tickets, 1u);

  // A later successful save leaves the last error untouched.
  std::filesystem::remove(blocker);
  publish(fire("b", {item("x")}));
  EXPECT_TRUE(engine_->last_error());
  EXPECT_EQ(load_state(blocker / "lan-hub" / "state.json", kEngineBranch, clock_.now_ms()).tickets.size(), 2u);
}

}  // namespace
}  // namespace vokar::hub
