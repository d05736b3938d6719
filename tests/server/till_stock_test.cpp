// Deliveries received and counts entered at a till, pushed with its sales:
// booked as the back office's own receiving and counts, once whatever the
// till sends again, and a malformed one refused alone with its sentence.
#include <gtest/gtest.h>

#include <thread>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

struct TillStock {
  TestDatabase db;
  ServerProcess server{db.url()};
  Tenant t = make_tenant(db.url(), server.port(), "TillStock");
  std::string order;

  TillStock() {
    // p-coffee has no trackStock and is not on the order, so it serves for the refusals.
    Json products = Json::array({Json{{"id", "p-beans"}, {"name", "Beans, 1 kg"}, {"trackStock", true}},
                                 Json{{"id", "p-milk"}, {"name", "Milk"}, {"trackStock", true}},
                                 Json{{"id", "p-coffee"}, {"name", "Coffee"}}});
    // Throws because GoogleTest's ASSERT macros can't be used in a constructor; the exception
    // fails the test that was making the struct.
    if (t.owner.put("/api/v1/catalogue", Json{{"products", products}}).status != 200) throw std::runtime_error("catalogue");
    std::string supplier = t.owner.post("/api/v1/suppliers", Json{{"name", "Roastery Nord"}}).body["id"];
    Answer po = t.owner.post(
        "/api/v1/purchase-orders",
        Json{{"supplierId", supplier},
             {"branchId", t.branch_id},
             {"lines", Json::array({Json{{"productId", "p-beans"}, {"quantity", "10"}, {"cost", "8.00"}},
                                    Json{{"productId", "p-milk"}, {"quantity", "24"}, {"cost", "0.80"}}})}});
    if (po.status != 201) throw std::runtime_error("purchase order: " + core::write_json(po.body));
    order = po.body["id"];
  }

  Answer push(const Json& entries) { return t.till.post("/api/v1/sync/push", Json{{"entries", entries}}); }
  // Read through the back office, so the tests see the stock a till's push left behind as the
  // owner would. The level is decimal text, and "0" for a product with no movements.
  std::string level(const std::string& product) {
    return t.owner.get("/api/v1/branches/" + t.branch_id + "/stock/ledger?product=" + product).body["level"];
  }
};

// id names the queue entry, while the write inside has a clientUuid of its own. Keeping them apart
// lets the tests send one write under several entry ids.
Json entry(const std::string& id, int seq, const std::string& kind, const Json& doc) {
  return Json{{"id", id}, {"seq", seq}, {"kind", kind}, {"createdAt", "2027-01-02T09:00:00.000Z"}, {"doc", doc}};
}

// receivedAt, 08:30, differs from the 09:00 of the entry around it, so a test can tell which of
// the two times was booked.
Json delivery(const std::string& uuid, const std::string& order, const Json& lines) {
  return Json{{"clientUuid", uuid}, {"purchaseOrderId", order}, {"receivedAt", "2027-01-02T08:30:00.000Z"},
              {"lines", lines}, {"by", "Léa"}};
}

Json count(const std::string& uuid, const Json& lines) {
  return Json{{"clientUuid", uuid}, {"countedAt", "2027-01-02T09:15:00.000Z"}, {"lines", lines}, {"by", "Marc"},
              {"note", "shelf 2"}};
}

TEST(TillStock, ADeliveryAndACountFromTheTillAreBookedOnceAsTheBackOfficeBooksThem) {
  TillStock s;
  // The cost of 9.00 differs on purpose from the 8.00 on the order, so that the checks below can
  // tell which was booked.
  Json beans4 = Json::array({Json{{"productId", "p-beans"}, {"quantity", "4"}, {"cost", "9.00"}}});
  // The delivery comes first by seq and brings the beans to 4. The count then finds 3, so it books
  // a difference of -1 and leaves the level at 3.
  Json entries = Json::array({entry("delivery:d-1", 1, "delivery.receive", delivery("d-1", s.order, beans4)),
                              entry("count:c-1", 2, "stock.count",
                                    count("c-1", Json::array({Json{{"productId", "p-beans"}, {"counted", "3"}}})))});
  // The till's pull names the purchase order it can receive.
  Answer pulled = s.t.till.get("/api/v1/sync/pull");
  ASSERT_EQ(pulled.body["purchaseOrders"].size(), 1u);
  EXPECT_EQ(pulled.body["purchaseOrders"][0]["id"], s.order);
  // lines[1] is the milk, of which all 24 are still to come.
  EXPECT_EQ(pulled.body["purchaseOrders"][0]["lines"][1]["open"], "24");
  Answer first = s.push(entries);
  ASSERT_EQ(first.status, 200) << core::write_json(first.body);
  for (const auto& r : first.body["results"]) ASSERT_EQ(r["status"], "done") << r;
  EXPECT_EQ(first.body["idMap"][0]["key"], "delivery:d-1");
  EXPECT_EQ(first.body["idMap"][1]["key"], "count:c-1");
  EXPECT_EQ(s.level("p-beans"), "3");

  // Pushed again, also under other entry ids (a till that lost its acks):
  // nothing more is booked, and the same bookings are answered.
  Answer again = s.push(entries);
  // New entry ids and higher seq, but the same clientUuids d-1 and c-1. Only those can tell the
  // server that it has booked these already.
  Json renamed = Json::array({entry("delivery:d-1b", 3, "delivery.receive", delivery("d-1", s.order, beans4)),
                              entry("count:c-1b", 4, "stock.count",
                                    count("c-1", Json::array({Json{{"productId", "p-beans"}, {"counted", "3"}}})))});
  Answer other = s.push(renamed);
  for (const Answer* a : {&again, &other}) {
    ASSERT_EQ(a->status, 200);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(a->body["results"][i]["status"], "done") << a->body;
      // The repeat must name the first booking, so a till that lost its acks ends up with the same
      // ids.
      EXPECT_EQ(a->body["results"][i]["serverId"], first.body["results"][i]["serverId"]);
    }
  }
  EXPECT_EQ(s.level("p-beans"), "3");
  // Three pushes of two entries each, and still one receipt and one count.
  EXPECT_EQ(s.db.value("SELECT count(*) FROM stock_movements"), "2");

  // The same movements as the back office's own: a receipt of the purchase
  // order at the delivery's time and cost (the cost moved), and a count of
  // the difference with what was counted and expected, with who and when.
  EXPECT_EQ(s.db.value("SELECT kind || ' ' || trim_scale(quantity) || ' ' || trim_scale(unit_cost) || ' ' || "
                       "(reference = '" + s.order + "') || ' ' || to_char(created_at AT TIME ZONE 'UTC', 'HH24:MI') "
                       "FROM stock_movements WHERE kind = 'receipt'"),
            "receipt 4 9 true 08:30");
  EXPECT_EQ(s.db.value("SELECT doc->>'cost' FROM catalogue_items WHERE item_id = 'p-beans'"), "9");
  Answer ledger = s.t.owner.get("/api/v1/branches/" + s.t.branch_id + "/stock/ledger?product=p-beans");
  ASSERT_EQ(ledger.body["movements"].size(), 2u);
  // Movement 1 is the count, as it follows the receipt. Its quantity is counted less expected, 3 -
  // 4 = -1.
  const Json& c = ledger.body["movements"][1];
  EXPECT_EQ(c["kind"], "count");
  EXPECT_EQ(c["quantity"], "-1");
  EXPECT_EQ(c["counted"], "3");
  EXPECT_EQ(c["expected"], "4");
  EXPECT_EQ(c["at"], "2027-01-02T09:15:00.000Z");
  EXPECT_EQ(c["note"], "Counted at the till by Marc: shelf 2");
  Answer po = s.t.owner.get("/api/v1/purchase-orders/" + s.order);
  // 4 of 10 beans and none of the milk have come, so the order is neither untouched nor complete.
  EXPECT_EQ(po.body["status"], "partial");
  EXPECT_EQ(po.body["lines"][0]["received"], "4");
  // Received whole, the order is no longer offered to the till.
  Answer rest = s.push(Json::array({entry("delivery:d-2", 5, "delivery.receive",
                                          delivery("d-2", s.order,
                                                   Json::array({Json{{"productId", "p-beans"}, {"quantity", "6"}},
                                                                Json{{"productId", "p-milk"}, {"quantity", "24"}}})))}));
  ASSERT_EQ(rest.body["results"][0]["status"], "done") << rest.body;
  EXPECT_EQ(s.t.owner.get("/api/v1/purchase-orders/" + s.order).body["status"], "received");
  EXPECT_EQ(s.t.till.get("/api/v1/sync/pull").body["purchaseOrders"], Json::array());
}

TEST(TillStock, AMalformedDeliveryOrCountIsRefusedAloneWithItsSentence) {
  TillStock s;
  Json beans = Json::array({Json{{"productId", "p-beans"}, {"quantity", "2"}}});
  struct Case {
    std::string kind;
    Json doc;
    std::string message;
  };
  // Each case breaks one step of the checks. "PO-1" is not an id at all, while the id of zeros and
  // a 4 and an 8 is well formed but unknown. 11 beans are one more than ordered. The last case has
  // lines without "counted" as well, yet the sentence is about the missing countedAt, so the time
  // is looked at before the lines.
  std::vector<Case> cases{
      {"delivery.receive", delivery("", s.order, beans), "clientUuid must not be empty."},
      {"delivery.receive", delivery("d-2", "PO-1", beans), "purchaseOrderId must be a purchase order's id."},
      {"delivery.receive", delivery("d-3", "00000000-0000-4000-8000-000000000000", beans),
       "There is no purchase order with the id \"00000000-0000-4000-8000-000000000000\"."},
      {"delivery.receive", delivery("d-4", s.order, Json::array()), "\"lines\" must not be empty."},
      {"delivery.receive", delivery("d-5", s.order, Json::array({Json{{"productId", "p-beans"}, {"quantity", "11"}}})),
       "Line 1: only 10 of Beans, 1 kg are still to come on this purchase order."},
      {"delivery.receive", delivery("d-6", s.order, Json::array({Json{{"productId", "p-coffee"}, {"quantity", "1"}}})),
       "Line 1: the product \"p-coffee\" is not on this purchase order."},
      {"delivery.receive", delivery("d-7", s.order, Json::array({Json{{"productId", "p-beans"}, {"quantity", 2}}})),
       "Line 1: quantity must be decimal text like \"12.50\", not 2."},
      {"stock.count", count("c-2", Json::array({Json{{"productId", "p-coffee"}, {"counted", "1"}}})),
       "Line 1: the product \"Coffee\" does not keep stock."},
      {"stock.count", count("c-3", Json::array({Json{{"productId", "p-beans"}, {"counted", "-1"}}})),
       "Line 1: counted must not be below zero."},
      {"stock.count", Json{{"clientUuid", "c-4"}, {"lines", beans}}, "countedAt must be a UTC time like \"2027-01-02T11:30:00.000Z\" between the years 2000 and 2199."},
  };
  Json entries = Json::array();
  int seq = 1;
  // The comma keeps both steps in the loop's single statement: seq goes into the id and the entry
  // first and is raised after. The ten cases become e-1 to e-10, and the good count below takes
  // seq 11.
  for (const Case& c : cases) entries.push_back(entry("e-" + std::to_string(seq), seq, c.kind, c.doc)), ++seq;
  // A good count among them stands.
  entries.push_back(entry("count:ok", seq, "stock.count",
                          count("c-ok", Json::array({Json{{"productId", "p-milk"}, {"counted", "6"}}}))));
  Answer a = s.push(entries);
  ASSERT_EQ(a.status, 200) << core::write_json(a.body);
  // Results stand in the order of the entries, so index i belongs to case i and the good count
  // sits right behind the last case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(a.body["results"][i]["status"], "failed") << i;
    EXPECT_EQ(a.body["results"][i]["message"], cases[i].message) << i;
  }
  EXPECT_EQ(a.body["results"][cases.size()]["status"], "done");
  // No milk was received, so the count alone lifts the level from 0 to 6.
  EXPECT_EQ(s.level("p-milk"), "6");
  EXPECT_EQ(s.level("p-beans"), "0");
  // Just the good count left a row; this table is what the next step depends on.
  EXPECT_EQ(s.db.value("SELECT count(*) FROM till_stock_writes"), "1");
  // A refused write is not remembered: corrected and sent again, it is booked.
  Answer fixed = s.push(Json::array({entry("e-5", 100, "delivery.receive",
                                           delivery("d-5", s.order, Json::array({Json{{"productId", "p-beans"}, {"quantity", "10"}}})))}));
  EXPECT_EQ(fixed.body["results"][0]["status"], "done") << fixed.body;
  EXPECT_EQ(s.level("p-beans"), "10");
}

TEST(TillStock, TheSameDeliveryPushedTwiceAtOnceIsBookedOnce) {
  TillStock s;
  // Two threads may happen to run one after the other, so five rounds give the race more chances.
  // They take 5 of the 24 milk ordered, so no round runs into the open quantity.
  for (int round = 0; round < 5; ++round) {
    std::string uuid = "d-at-once-" + std::to_string(round);
    Json lines = Json::array({Json{{"productId", "p-milk"}, {"quantity", "1"}}});
    // The same write under two entry ids, as two windows of a till could send it.
    Answer answers[2];
    std::thread pushers[2];
    for (int i = 0; i < 2; ++i) {
      pushers[i] = std::thread([&, i] {
        Api till = s.t.till;
        // The entry ids end in -0 and -1 and the seq differs too, for example 20 and 21 in round
        // 2. What the two pushes share is the clientUuid, so that is what must hold them to one
        // booking.
        Json body{{"entries", Json::array({entry(uuid + "-" + std::to_string(i), 10 * round + i, "delivery.receive",
                                                 delivery(uuid, s.order, lines))})}};
        answers[i] = till.post("/api/v1/sync/push", body);
      });
    }
    for (auto& p : pushers) p.join();
    for (const Answer& a : answers) {
      ASSERT_EQ(a.status, 200) << core::write_json(a.body);
      EXPECT_EQ(a.body["results"][0]["status"], "done") << a.body;
    }
    // The push that came second must answer done with the first one's booking, not with an error
    // about a duplicate.
    EXPECT_EQ(answers[0].body["results"][0]["serverId"], answers[1].body["results"][0]["serverId"]);
    // One more milk for each round; a double booking would show at once as a level one too high.
    EXPECT_EQ(s.level("p-milk"), std::to_string(round + 1));
  }
}

}  // namespace
}  // namespace vokar::server::testing
