// The tills' push and pull: exactly once, one bad entry among good ones,
// a server killed in the middle of pushes, two servers on one database.
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

// Pushes orders first..first+count-1 in batches of 100 until every one is
// done; gives the number of pushes that failed (server gone) on the way.
int push_all(Api& till, int count, const std::function<uint16_t()>& port = {}, int first = 1) {
  // The run gives up after more than 1000 failed pushes in total, not in a row; with 20 ms of
  // sleep after each that is at least 20 seconds of trying.
  int failures = 0;
  // from moves on only after a 200, so a batch that got no good answer goes out again with the
  // same entries. That leans on the server knowing repeats, since a push may have been stored
  // before its answer was lost.
  for (int from = first; from < first + count;) {
    // Asked before each attempt, so that a retry follows a server that came back on another port.
    // An empty function tests false, and the till then keeps the port it has.
    if (port) till.set_port(port());
    // The last batch is cut to what is left: with first 1001 and count 50 the only batch is
    // min(100, 1051 - 1001) = 50.
    Answer a = till.post("/api/v1/sync/push", push_body(from, std::min(100, first + count - from)));
    if (a.status != 200) {
      ++failures;
      if (failures > 1000) throw std::runtime_error("the pushes never got through");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // A refused entry ends the run with an exception instead of a retry, because the same entry
    // would be built again. Callers on a thread of their own must catch it.
    for (const auto& r : a.body["results"]) {
      if (r["status"] != "done") throw std::runtime_error("refused: " + core::write_json(r));
    }
    // Steps by the number of results, which relies on the server giving one result for each entry
    // sent.
    from += static_cast<int>(a.body["results"].size());
  }
  return failures;
}

TEST(Push, EachEntryIsAppliedOnceAndARepeatedPushAnswersTheSame) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Once");
  // Entries 1 to 3 are the only sales of this test; the pushes further down repeat them, so the
  // counts must stay at three.
  Answer first = t.till.post("/api/v1/sync/push", push_body(1, 3));
  ASSERT_EQ(first.status, 200) << core::write_json(first.body);
  ASSERT_EQ(first.body["results"].size(), 3u);
  for (const auto& r : first.body["results"]) EXPECT_EQ(r["status"], "done") << core::write_json(r);
  EXPECT_EQ(first.body["idMap"][0]["key"], "order:c0ffee00-0000-4000-8000-000000000001");
  EXPECT_EQ(first.body["acks"][0]["key"], "order:c0ffee00-0000-4000-8000-000000000001");
  EXPECT_EQ(first.body["acks"][0]["shopId"], t.shop_id);

  Answer again = t.till.post("/api/v1/sync/push", push_body(1, 3));
  ASSERT_EQ(again.status, 200);
  // The whole answer is compared as text, so results, idMap and acks must all come back as they
  // were the first time, not just the status.
  EXPECT_EQ(core::write_json(again.body), core::write_json(first.body));
  // The same sale under another queue entry id: recorded once, same id.
  Json other = push_body(1, 1);
  // Only the entry id changes; the document keeps its clientUuid. The server can't take this for a
  // repeat by the entry id and has to find the sale itself, then answer with the id it already
  // gave.
  other["entries"][0]["id"] = "order:resent";
  Answer resent = t.till.post("/api/v1/sync/push", other);
  EXPECT_EQ(resent.body["results"][0]["serverId"], first.body["results"][0]["serverId"]);
  // Five entries with three pushes have gone in by now beyond the first two sales' repeats; what
  // must stay is one order, one line and one payment for each of the three sales.
  EXPECT_EQ(db.value("SELECT count(*) FROM orders"), "3");
  EXPECT_EQ(db.value("SELECT count(*) FROM order_lines"), "3");
  EXPECT_EQ(db.value("SELECT count(*) FROM order_payments"), "3");

  // The till's decimal texts come back as they went in.
  std::string id = first.body["results"][0]["serverId"];
  Answer order = t.owner.get("/api/v1/orders/" + id);
  ASSERT_EQ(order.status, 200);
  // Built afresh, so the comparison needs order_entry to give the same document for the same
  // number each time.
  Json sent = order_entry(1)["doc"];
  // Compared as JSON values, so a sum that came back as a number, or with other decimals than it
  // was sent with, would fail here.
  for (const char* k : {"total", "subtotal", "taxTotal", "discountTotal", "paidTotal", "tip", "change", "offlineRef",
                        "createdAt", "clientUuid"}) {
    EXPECT_EQ(order.body[k], sent[k]) << k;
  }
  EXPECT_EQ(order.body["lines"][0]["unitPrice"], "6.25");
  EXPECT_EQ(order.body["lines"][0]["taxRate"], "0.19");
  EXPECT_EQ(order.body["payments"][0]["tendered"], "20.00");
  EXPECT_EQ(order.body["taxes"][0]["base"], "10.50");
  EXPECT_EQ(order.body["shopId"], t.shop_id);
  EXPECT_EQ(order.body["registerId"], t.register_id);
}

TEST(Push, ABadEntryIsRefusedWithASentenceAndTheOthersGoOn) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Bad");
  // Entries 1 and 5 stay good, one on each side of the bad ones, so the test sees both that work
  // before a refusal is kept and that work after it still happens.
  Json body = push_body(1, 5);
  body["entries"][1]["doc"]["total"] = 12.5;                                  // a float
  body["entries"][2]["doc"]["lines"][0]["quantity"] = "2,5";                  // not decimal text
  body["entries"][3]["kind"] = "order.teleport";                              // unknown kind
  Answer a = t.till.post("/api/v1/sync/push", body);
  // The push as a whole answers 200 even with refused entries in it; the outcome of each stands in
  // its own result, at the same index as the entry.
  ASSERT_EQ(a.status, 200) << core::write_json(a.body);
  const auto& r = a.body["results"];
  EXPECT_EQ(r[0]["status"], "done");
  EXPECT_EQ(r[1]["status"], "failed");
  EXPECT_NE(r[1]["message"].get<std::string>().find("must be decimal text"), std::string::npos) << r[1];
  EXPECT_EQ(r[2]["status"], "failed");
  EXPECT_EQ(r[2]["message"], "Line 1: quantity must be decimal text like \"12.50\", not 2,5.");
  EXPECT_EQ(r[3]["message"], "This server does not know entries of the kind \"order.teleport\".");
  EXPECT_EQ(r[4]["status"], "done");
  // Acks cover the two stored entries and leave out the three refused, so a till doesn't drop what
  // the server has not taken.
  EXPECT_EQ(a.body["acks"].size(), 2u);
  // The receipt number follows the number the order was built with, so "1,5" names which sales
  // were stored, not just how many.
  EXPECT_EQ(db.value("SELECT string_agg(receipt_no::text, ',' ORDER BY receipt_no) FROM orders"), "1,5");
  EXPECT_EQ(db.value("SELECT count(*) FROM order_lines"), "2");
  // A refused entry leaves no row here. If it did, the corrected push below could be answered as a
  // repeat instead of being applied.
  EXPECT_EQ(db.value("SELECT count(*) FROM sync_entries"), "2");
  // Sent again after the till's fix, the refused one goes in.
  Answer fixed = t.till.post("/api/v1/sync/push", push_body(2, 1));
  EXPECT_EQ(fixed.body["results"][0]["status"], "done");
}

TEST(Push, AnEntryTheDatabaseRefusesIsRolledBackAloneAndTheOthersGoOn) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Db");
  // The explicit length 3 in "extra" keeps the NUL inside the string; without it the text would
  // end at "a" and the database would have nothing to object to.
  Json refund{{"clientUuid", "r-nul"}, {"orderClientUuid", "o"}, {"createdAt", "2027-01-02T11:00:00.000Z"},
              {"total", "1.00"}, {"lines", Json::array()}, {"payments", Json::array()},
              {"extra", std::string("a\0b", 3)}};  // PostgreSQL's jsonb takes no U+0000
  Json body = push_body(1, 3);
  // Takes the place of order 2 and keeps seq 2, so the push still rises 1, 2, 3 and is not turned
  // down for its order.
  body["entries"][1] = Json{{"id", "refund:r-nul"}, {"seq", 2}, {"kind", "refund.create"}, {"doc", refund}};
  Answer a = t.till.post("/api/v1/sync/push", body);
  ASSERT_EQ(a.status, 200) << core::write_json(a.body);
  EXPECT_EQ(a.body["results"][0]["status"], "done");
  EXPECT_EQ(a.body["results"][1]["status"], "failed");
  // rfind with position 0 tests for a prefix. What follows it is left open, so the test doesn't
  // hang on the wording of the database's own error.
  EXPECT_EQ(a.body["results"][1]["message"].get<std::string>().rfind("The server could not store this entry: ", 0), 0u);
  EXPECT_EQ(a.body["results"][2]["status"], "done");
  // PostgreSQL refuses further statements in a transaction after an error until it is rolled back,
  // at least to a savepoint. Two orders and two entries therefore show that the refund was undone
  // without taking its neighbours along.
  EXPECT_EQ(db.value("SELECT count(*) FROM orders") + " " + db.value("SELECT count(*) FROM refunds") + " " +
                db.value("SELECT count(*) FROM sync_entries"),
            "2 0 2");
}

TEST(Push, RefundsSessionsAndTheJournal) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Kinds");
  // The shopId "x" is no real shop, yet the entry must be taken.
  Json session{{"key", "session:T1:2027-01-02T08:00:00.000Z"}, {"shopId", "x"}, {"status", "open"}, {"tag", "T1"},
               {"openedAt", "2027-01-02T08:00:00.000Z"}, {"openingFloat", "100.00"},
               {"movements", Json::array({Json{{"kind", "in"}, {"amount", "20.00"}, {"reason", "change"}, {"at", "2027-01-02T09:00:00.000Z"}}})},
               {"closedAt", nullptr}, {"counted", nullptr}, {"expected", nullptr}, {"difference", nullptr}, {"zNo", nullptr}};
  // The copy keeps the same key and the same single movement, so the second session.put has to
  // update the first row and must not add the cash movement again.
  Json closed = session;
  closed["status"] = "closed";
  closed["closedAt"] = "2027-01-02T18:00:00.000Z";
  closed["counted"] = "132.50";
  closed["zNo"] = 7;
  // The refund names its sale by the till's clientUuid, as a till can do before it has learned the
  // server's id. The sale is placed ahead of it in the same push.
  Json refund{{"clientUuid", "r-1"}, {"orderClientUuid", order_entry(1)["doc"]["clientUuid"]}, {"createdAt", "2027-01-02T11:00:00.000Z"},
              {"reason", "cold"}, {"total", "6.25"}, {"lines", Json::array({Json{{"lineId", "l1"}, {"quantity", "1"}, {"amount", "6.25"}}})},
              {"payments", Json::array({Json{{"method", "cash"}, {"amount", "6.25"}}})}};
  // Sale, open session, refund and closed session go in one push with rising seq, so each entry
  // builds on what the ones before it wrote.
  Json body{{"entries", Json::array({order_entry(1),
                                     Json{{"id", "session:a"}, {"seq", 2}, {"kind", "session.put"}, {"doc", session}},
                                     Json{{"id", "refund:r-1"}, {"seq", 3}, {"kind", "refund.create"}, {"doc", refund}},
                                     Json{{"id", "session:b"}, {"seq", 4}, {"kind", "session.put"}, {"doc", closed}}})},
            {"journal", Json::array({Json{{"op_id", "op-1"}, {"type", "ticket.open"}, {"status", "pending"}, {"ticket_cid", "tk-1"},
                                          {"createdAt", "2027-01-02T09:30:00.000Z"}, {"device_seq", 1}, {"label", "12"}},
                                     Json{{"op_id", "op-2"}, {"type", "ticket.close"}, {"createdAt", "yesterday"}}})}};
  Answer a = t.till.post("/api/v1/sync/push", body);
  ASSERT_EQ(a.status, 200) << core::write_json(a.body);
  for (const auto& r : a.body["results"]) EXPECT_EQ(r["status"], "done") << r;
  EXPECT_EQ(a.body["journal"][0]["status"], "done");
  // op-2 has no readable time and lacks most of what op-1 carries. It fails by itself: op-1 and
  // the four entries are still done.
  EXPECT_EQ(a.body["journal"][1]["status"], "failed");
  // There is no WHERE: the query counts on both session writes having ended in one row.
  EXPECT_EQ(db.value("SELECT status || ' ' || counted::text || ' ' || z_no FROM register_sessions"), "closed 132.50 7");
  EXPECT_EQ(db.value("SELECT count(*) FROM cash_movements"), "1");
  // A filled order_id shows that the clientUuid in the refund was resolved to the stored sale.
  EXPECT_EQ(db.value("SELECT total::text FROM refunds WHERE order_id IS NOT NULL"), "6.25");
  EXPECT_EQ(db.value("SELECT doc->>'label' FROM journal WHERE op_id = 'op-1'"), "12");
  // The older session write arriving again changes nothing.
  Answer old = t.till.post("/api/v1/sync/push",
                           Json{{"entries", Json::array({Json{{"id", "session:a2"}, {"seq", 2}, {"kind", "session.put"}, {"doc", session}}})}});
  EXPECT_EQ(old.body["results"][0]["status"], "done");
  EXPECT_EQ(db.value("SELECT status FROM register_sessions"), "closed");
  Answer sales = t.owner.get("/api/v1/sales/day?date=2027-01-02");
  ASSERT_EQ(sales.status, 200);
  EXPECT_EQ(sales.body["shops"][0]["orders"], 1);
  // The day's total stays at the full 12.50 although 6.25 was refunded; refunds are reported
  // beside the total and not taken off it.
  EXPECT_EQ(sales.body["shops"][0]["total"], "12.50");
  EXPECT_EQ(sales.body["shops"][0]["refunds"], "6.25");
}

TEST(Push, FiveHundredOrdersArriveOnce) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Five");
  // Five batches of 100. The 0 means that no push failed, so the counts below owe nothing to
  // retries.
  EXPECT_EQ(push_all(t.till, 500), 0);
  EXPECT_EQ(push_all(t.till, 500), 0);  // all again: nothing new
  // A doubled sale would raise the first count above the second, and a lost one would lower both.
  // The sum checks the money as well: 500 times 12.50 is 6250.00.
  EXPECT_EQ(db.value("SELECT count(*) || ' ' || count(DISTINCT client_uuid) || ' ' || sum(total)::text FROM orders"),
            "500 500 6250.00");
  EXPECT_EQ(db.value("SELECT count(*) FROM order_lines"), "500");
  // The receipt is given in its printed form, T1-000321, and must find the sale whose receiptNo is
  // the plain number 321, with the other filters applied along with it.
  Answer search = t.owner.get("/api/v1/orders?shop=" + t.shop_id + "&date=2027-01-02&receipt=T1-000321&amount=12.50");
  ASSERT_EQ(search.status, 200);
  ASSERT_EQ(search.body["orders"].size(), 1u);
  EXPECT_EQ(search.body["orders"][0]["receiptNo"], 321);
  EXPECT_EQ(t.owner.get("/api/v1/orders?date=2027-01-03").body["orders"].size(), 0u);
}

TEST(Push, AServerKilledMidPushLosesNothingAcknowledgedAndDoublesNothing) {
  TestDatabase db;
  // Held by pointer because the loop below replaces the process twenty times. The pusher never
  // touches this pointer; it learns of a new server through the atomic port.
  auto server = std::make_unique<ServerProcess>(db.url());
  Tenant t = make_tenant(db.url(), server->port(), "Kill");
  std::atomic<uint16_t> port{server->port()};
  std::atomic<int> refused{0};
  std::atomic<bool> give_up{false};
  // A plain set without a lock: the pusher alone writes it, and the test reads it only after join.
  std::set<std::string> acknowledged;
  std::thread pusher([&] {
    // Pushes everything in small batches, resending from the first entry
    // not acknowledged, as the till's sender does.
    Api till = t.till;
    for (int from = 1; from <= 500 && !give_up;) {
      till.set_port(port);
      // 501 - from is what is left, so the last batch, from 491, holds 10 and the run ends exactly
      // at 500.
      Answer a = till.post("/api/v1/sync/push", push_body(from, std::min(10, 501 - from)));
      if (a.status != 200) {
        // A failed answer doesn't tell whether the server stored the batch before it died. from
        // stays where it is, and the same ten entries go out again, which is what puts the exactly
        // once rule to the test.
        ++refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      for (const auto& ack : a.body["acks"]) acknowledged.insert(ack["key"].get<std::string>());
      from += static_cast<int>(a.body["results"].size());
    }
  });
  // Twenty kills while the pushes go on (the first ones certainly among
  // them: 500 orders in batches of 10 take longer than the first kills).
  try {
    for (int kill = 0; kill < 20; ++kill) {
      // The pause grows from 20 ms to 153 ms, so the kills land at differing moments of a push;
      // the twenty pauses add up to about 1.7 seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * kill));
      server->kill();
      server = std::make_unique<ServerProcess>(db.url());
      // Published only once the new server object stands. Until then the pusher keeps trying the
      // old port and counts refusals.
      port = server->port();
    }
  } catch (const std::exception& e) {
    // With no server left the pusher would retry forever, so it is told to stop first. The join
    // must come before FAIL returns from the test, as destroying a thread that is still joinable
    // ends the whole program.
    give_up = true;
    pusher.join();
    FAIL() << e.what();
  }
  pusher.join();
  // Guards the test itself: without one refused push no kill would have touched the sending, and
  // the counts below would prove little.
  EXPECT_GT(refused, 0);
  EXPECT_EQ(acknowledged.size(), 500u);
  // Everything acknowledged is there, once; pushing all again adds nothing.
  EXPECT_EQ(push_all(t.till, 500, [&] { return server->port(); }), 0);
  EXPECT_EQ(db.value("SELECT count(*) || ' ' || count(DISTINCT client_uuid) || ' ' || sum(total)::text FROM orders"),
            "500 500 6250.00");
  EXPECT_EQ(db.value("SELECT count(*) FROM sync_entries"), "500");
  EXPECT_EQ(db.value("SELECT count(*) FROM order_lines"), "500");
}

TEST(Push, TwoServersOnOneDatabaseServeTwentyTillsPushingAtOnce) {
  TestDatabase db;
  ServerProcess one(db.url());
  ServerProcess two(db.url());
  Tenant t = make_tenant(db.url(), one.port(), "Pair");
  std::vector<Api> tills;
  // Twenty registers of one organisation. The tenant's own till pushes nothing, so the sales below
  // belong to exactly these 20.
  for (int i = 0; i < 20; ++i) tills.push_back(enrol_till(t, "R" + std::to_string(i)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (std::size_t i = 0; i < tills.size(); ++i) {
    // Each till pushes everything through both servers at the same time:
    // the same entries race each other across the two processes.
    for (uint16_t port : {one.port(), two.port()}) {
      // i and port are copied because the loops change them while the threads run. The rest is
      // taken by reference, which holds because the threads are joined before the test ends.
      threads.emplace_back([&, i, port] {
        // Each thread works on its own copy; two threads setting the port on one shared Api would
        // overwrite each other.
        Api till = tills[i];
        till.set_port(port);
        try {
          // Starting at 1000 * i + 1 keeps the tills apart: till 0 sends 1 to 50, till 19 sends
          // 19001 to 19050. The same 50 go through both servers, so 2000 entries are sent and 1000
          // must remain.
          push_all(till, 50, {}, 1000 * static_cast<int>(i) + 1);
        } catch (const std::exception&) {
          // An exception that left the thread function would end the program, so it is counted
          // here and checked after the joins.
          ++failures;
        }
      });
    }
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(db.value("SELECT count(*) FROM sync_entries"), "1000");
  EXPECT_EQ(db.value("SELECT count(DISTINCT register_id) FROM orders"), "20");
  EXPECT_EQ(db.value("SELECT count(*) || ' ' || count(DISTINCT client_uuid) || ' ' || sum(total)::text FROM orders"),
            "1000 1000 12500.00");
  EXPECT_EQ(db.value("SELECT count(*) FROM order_lines"), "1000");
}

TEST(Push, TwoServersOnOneDatabaseEachSaleOnce) {
  TestDatabase db;
  ServerProcess one(db.url());
  ServerProcess two(db.url());
  std::vector<Tenant> tills;
  // Four separate organisations, where the test above has one with many registers.
  for (int i = 0; i < 4; ++i) tills.push_back(make_tenant(db.url(), one.port(), "Pair" + std::to_string(i)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (std::size_t i = 0; i < tills.size(); ++i) {
    for (uint16_t port : {one.port(), two.port()}) {
      threads.emplace_back([&, i, port] {
        Api till = tills[i].till;
        till.set_port(port);
        try {
          // All four tills send orders 1 to 200, so the same client ids turn up in each
          // organisation and must not be taken for repeats of one another.
          push_all(till, 200);
        } catch (const std::exception&) {
          ++failures;
        }
      });
    }
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(db.value("SELECT count(*) FROM orders"), "800");
  // Grouped by organisation and client id together. Client ids alone would give 200; with the
  // organisation it is 4 times 200, though 1600 entries were sent.
  EXPECT_EQ(db.value("SELECT count(*) FROM (SELECT organisation_id, client_uuid FROM orders GROUP BY 1, 2) x"), "800");
  EXPECT_EQ(db.value("SELECT count(*) FROM sync_entries"), "800");
  EXPECT_EQ(db.value("SELECT count(*) FROM order_lines"), "800");
}

TEST(Pull, CatalogueSettingsAndStaffChangedSinceTheCursor) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Pull");
  ASSERT_EQ(t.owner.put("/api/v1/catalogue",
                        Json{{"products", Json::array({Json{{"id", "p1"}, {"name", "Coffee"}, {"taxRateId", "std"}},
                                                       Json{{"id", "p2"}, {"name", "Tea"}}})},
                             {"taxRates", Json::array({Json{{"id", "std"}, {"rate", "0.19"}}})}})
                .status,
            200);
  ASSERT_EQ(t.owner.put("/api/v1/shops/" + t.shop_id + "/prices", Json{{"prices", Json::array({Json{{"productId", "p1"}, {"price", "3.50"}}})}}).status, 200);
  ASSERT_EQ(t.owner.put("/api/v1/shops/" + t.shop_id + "/settings",
                        Json{{"settings", Json{{"receipt", Json{{"name", "Pull Café"}, {"taxId", "DE1"}}}}}})
                .status,
            200);
  ASSERT_EQ(t.owner.put("/api/v1/shops/" + t.shop_id + "/staff",
                        Json{{"staff", Json::array({Json{{"id", "s1"}, {"name", "Ana"}, {"role", "cashier"}, {"pinHash", "h"}}})}})
                .status,
            200);
  // No cursor asks for everything from the start. more being false below means that it all fitted
  // in one answer.
  Answer all = t.till.get("/api/v1/sync/pull");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.body["products"].size(), 2u);
  EXPECT_EQ(all.body["taxRates"][0]["rate"], "0.19");
  EXPECT_EQ(all.body["settings"]["receipt"]["name"], "Pull Café");
  EXPECT_EQ(all.body["staff"][0]["pinHash"], "h");
  EXPECT_EQ(all.body["more"], false);
  // Looks the products up by id, so the order within a full pull doesn't matter. p2 has no price
  // for this shop yet and must carry null instead of leaving the price out.
  for (const auto& p : all.body["products"]) {
    if (p["id"] == "p1") {
      EXPECT_EQ(p["price"], "3.50");
    } else {
      EXPECT_TRUE(p["price"].is_null());
    }
  }
  std::string cursor = all.body["cursor"];
  // With nothing changed the lists are empty, settings are null and the cursor stays the same, so
  // a till can ask again and again without moving.
  Answer none = t.till.get("/api/v1/sync/pull?cursor=" + cursor);
  EXPECT_EQ(none.body["products"].size(), 0u);
  EXPECT_TRUE(none.body["settings"].is_null());
  EXPECT_EQ(none.body["cursor"], cursor);
  // A price change brings its product again; a deletion is marked.
  t.owner.put("/api/v1/shops/" + t.shop_id + "/prices", Json{{"prices", Json::array({Json{{"productId", "p2"}, {"price", "2.80"}}})}});
  t.owner.put("/api/v1/catalogue", Json{{"deleted", Json::array({Json{{"kind", "products"}, {"id", "p1"}}})}});
  // Asks from the old cursor, so both changes come in one answer: p2 with its new price, though
  // only the price was written, and p1 as a mark that it is gone.
  Answer changed = t.till.get("/api/v1/sync/pull?cursor=" + cursor);
  ASSERT_EQ(changed.body["products"].size(), 2u);
  EXPECT_EQ(changed.body["products"][0]["id"], "p2");
  EXPECT_EQ(changed.body["products"][0]["price"], "2.80");
  EXPECT_EQ(changed.body["products"][1]["deleted"], true);
}

}  // namespace
}  // namespace vokar::server::testing
