// Stock as a ledger: sales and refunds from the synced orders, adjustments
// with a reason, transfers, counts booked per product, low-stock levels;
// products without stock tracking left out.
#include <gtest/gtest.h>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

// Drives the stock routes over HTTP against a real server and checks the levels, the ledger and
// the refusals. Each test starts its own database and server, makes a tenant and stores the
// catalogue before it touches stock, since adjustments are checked against the products. The owner
// books adjustments, transfers and counts, while sales and refunds arrive as entries pushed by the
// till, built by sale and refund. Those stay in the order and refund tables and are not rows of
// stock_movements, so a level is put together from both sides. Quantities are decimal text
// throughout and are compared as text.
Json sale(int n, const std::string& product, const std::string& quantity, const std::string& at) {
  Json e = order_entry(n);
  e["doc"]["createdAt"] = at;
  e["doc"]["lines"][0]["productId"] = product;
  e["doc"]["lines"][0]["quantity"] = quantity;
  return e;
}

Json refund(const std::string& uuid, const std::string& order_uuid, const std::string& quantity, const std::string& at) {
  return Json{{"id", "refund:" + uuid}, {"seq", 900}, {"kind", "refund.create"},
              {"doc", Json{{"clientUuid", uuid}, {"orderClientUuid", order_uuid}, {"createdAt", at}, {"reason", "cold"},
                           {"total", "6.25"},
                           {"lines", Json::array({Json{{"lineId", "l1"}, {"quantity", quantity}, {"amount", "6.25"}}})},
                           {"payments", Json::array({Json{{"method", "cash"}, {"amount", "6.25"}}})}}}};
}

// Coffee has no trackStock, which makes it the product that can be sold but keeps no level. A
// failed ASSERT leaves only this function, so the calling test would go on without a catalogue.
void put_catalogue(Api& owner) {
  Json products = Json::array({Json{{"id", "p-beans"}, {"name", "Beans 1 kg"}, {"trackStock", true}, {"price", "18.00"}},
                               Json{{"id", "p-milk"}, {"name", "Milk"}, {"trackStock", true}, {"price", "1.20"}},
                               Json{{"id", "p-coffee"}, {"name", "Coffee"}, {"price", "6.25"}}});
  ASSERT_EQ(owner.put("/api/v1/catalogue", Json{{"products", products}}).status, 200);
}

// Returns the levels by product, so a comparison with a whole map ignores the order of the rows
// but fails on a product too many or too few. The status is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::map<std::string, std::string> levels(const Api& owner, const std::string& branch, const std::string& query = "") {
  Answer a = owner.get("/api/v1/branches/" + branch + "/stock" + query);
  EXPECT_EQ(a.status, 200) << core::write_json(a.body);
  std::map<std::string, std::string> out;
  for (const auto& s : a.body["stock"]) out[s["productId"]] = s["level"].get<std::string>();
  return out;
}

TEST(Stock, TheLevelIsTheSumOfSalesRefundsAdjustmentsTransfersAndCounts) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Stock");
  put_catalogue(t.owner);
  // A second branch in the same shop, as a transfer needs somewhere else to go.
  std::string other = t.owner.post("/api/v1/shops/" + t.shop_id + "/branches", Json{{"name", "Harbour"}})
                          .body["id"]
                          .get<std::string>();
  std::string base = "/api/v1/branches/" + t.branch_id + "/stock";

  // Twenty beans come in as a correction; then sales, a refund, a transfer and waste.
  Answer in = t.owner.post(base + "/adjustments", Json{{"productId", "p-beans"}, {"quantity", "20"}, {"reason", "correction"}});
  ASSERT_EQ(in.status, 201) << core::write_json(in.body);
  EXPECT_EQ(in.body["level"], "20");
  // The coffee sale must be accepted like the others and still leave no trace in the levels.
  Json push{{"entries", Json::array({sale(1, "p-beans", "2", "2026-12-01T10:00:00.000Z"),
                                     sale(2, "p-beans", "1.5", "2026-12-01T10:05:00.000Z"),
                                     sale(3, "p-coffee", "4", "2026-12-01T10:06:00.000Z")})}};
  // Relies on order_entry giving the same clientUuid for the same number, so that this refund
  // meets sale 1 in the same batch. It stands after the sale it refers to.
  push["entries"].push_back(refund("r-1", order_entry(1)["doc"]["clientUuid"], "1", "2026-12-01T11:00:00.000Z"));
  Answer pushed = t.till.post("/api/v1/sync/push", push);
  ASSERT_EQ(pushed.status, 200);
  // The status of the push covers the request as a whole; each entry reports its own outcome, so
  // one could fail behind a 200.
  for (const auto& r : pushed.body["results"]) ASSERT_EQ(r["status"], "done") << r;
  Answer moved = t.owner.post(base + "/transfers",
                              Json{{"toBranchId", other}, {"lines", Json::array({Json{{"productId", "p-beans"}, {"quantity", "5"}}})}});
  ASSERT_EQ(moved.status, 201) << core::write_json(moved.body);
  // The sign belongs to the quantity and not to the reason: waste is sent as -0.5 to lower the
  // level.
  ASSERT_EQ(t.owner.post(base + "/adjustments",
                         Json{{"productId", "p-beans"}, {"quantity", "-0.5"}, {"reason", "waste"}, {"note", "torn bag"}})
                .status,
            201);
  // 20 - 2 - 1.5 + 1 - 5 - 0.5; coffee keeps no stock and is not listed.
  auto here = levels(t.owner, t.branch_id);
  // Milk has had no movement yet and is still listed, at 0, because it is tracked.
  EXPECT_EQ(here, (std::map<std::string, std::string>{{"p-beans", "12"}, {"p-milk", "0"}}));
  // If the beans were missing here, [] would give an empty string and the check would fail rather
  // than crash.
  EXPECT_EQ(levels(t.owner, other)["p-beans"], "5");

  // The same level from the raw tables, independently of the view.
  EXPECT_EQ(db.value("SELECT trim_scale((SELECT sum(quantity) FROM stock_movements WHERE branch_id = $1 AND product_id = 'p-beans')"
                     " - (SELECT sum(l.quantity) FROM order_lines l JOIN orders o ON o.id = l.order_id"
                     "     WHERE o.branch_id = $1 AND l.product_id = 'p-beans')"
                     " + (SELECT sum((x->>'quantity')::numeric) FROM refunds r, jsonb_array_elements(r.doc->'lines') x))::text",
                     {t.branch_id}),
            "12");

  // A count books the difference to the level, one movement per product, with who and when.
  Answer counted = t.owner.post(base + "/counts",
                                Json{{"lines", Json::array({Json{{"productId", "p-beans"}, {"counted", "11"}},
                                                            Json{{"productId", "p-milk"}, {"counted", "6"}}})}});
  ASSERT_EQ(counted.status, 201) << core::write_json(counted.body);
  // "expected" is the level just before the count, so the beans give 11 - 12 = -1 and the milk, at
  // 0 until now, 6 - 0 = 6.
  EXPECT_EQ(counted.body["lines"][0]["expected"], "12");
  EXPECT_EQ(counted.body["lines"][0]["difference"], "-1");
  EXPECT_EQ(counted.body["lines"][1]["difference"], "6");
  EXPECT_EQ(levels(t.owner, t.branch_id), (std::map<std::string, std::string>{{"p-beans", "11"}, {"p-milk", "6"}}));

  // The ledger: every movement in time order with its running balance.
  Answer ledger = t.owner.get(base + "/ledger?product=p-beans");
  ASSERT_EQ(ledger.status, 200) << core::write_json(ledger.body);
  EXPECT_EQ(ledger.body["name"], "Beans 1 kg");
  EXPECT_EQ(ledger.body["level"], "11");
  std::vector<std::string> kinds, balances;
  for (const auto& m : ledger.body["movements"]) {
    // Quantities are signed as this branch sees them: a sale and an outgoing transfer are
    // negative, a refund is positive.
    kinds.push_back(m["kind"].get<std::string>() + " " + m["quantity"].get<std::string>());
    balances.push_back(m["balance"]);
  }
  // The till's sales of December first, then what was booked here today.
  EXPECT_EQ(kinds, (std::vector<std::string>{"sale -2", "sale -1.5", "refund 1", "adjustment 20", "transfer -5",
                                             "adjustment -0.5", "count -1"}));
  // The balance starts from zero and may go below it: -2, then -2 - 1.5 = -3.5, + 1 = -2.5, + 20 =
  // 17.5, - 5 = 12.5, - 0.5 = 12 and - 1 = 11. The last one has to equal the level of the ledger.
  EXPECT_EQ(balances, (std::vector<std::string>{"-2", "-3.5", "-2.5", "17.5", "12.5", "12", "11"}));
  // The indexes from here on follow the list above: 6 is the count, 5 the waste and 0 the first
  // sale. A movement added to the scenario shifts them.
  const Json& count_line = ledger.body["movements"][6];
  EXPECT_EQ(count_line["by"], t.email);  // the owner has no name: the ledger shows the email
  // The count was sent without a time, so the server chose one; its answer and the ledger must
  // agree on it.
  EXPECT_EQ(count_line["at"], counted.body["countedAt"]);
  EXPECT_EQ(count_line["counted"], "11");
  EXPECT_EQ(count_line["expected"], "12");
  EXPECT_EQ(ledger.body["movements"][0]["cashier"], "Ana");
  EXPECT_EQ(ledger.body["movements"][5]["reason"], "waste");
  EXPECT_EQ(ledger.body["movements"][5]["note"], "torn bag");

  // Every pull brings the till its branch's levels as of the pull.
  Answer pulled = t.till.get("/api/v1/sync/pull?cursor=999999999");
  ASSERT_EQ(pulled.status, 200);
  // The cursor is far beyond the few changes made here, so the levels come along even when there
  // is nothing else to fetch. Arrays compare in order, so beans must come before milk; lowLevel is
  // null as none was set.
  EXPECT_EQ(pulled.body["stock"], Json::parse(R"([{"productId":"p-beans","level":"11","lowLevel":null},
                                                  {"productId":"p-milk","level":"6","lowLevel":null}])"));
  // The time differs on each run, so only its length is checked: 24 characters, as in
  // "2026-12-01T10:00:00.000Z".
  EXPECT_EQ(pulled.body["stockAt"].get<std::string>().size(), 24u);
}

TEST(Stock, LowLevelsListTheProductsUnderThem) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Low");
  put_catalogue(t.owner);
  std::string base = "/api/v1/branches/" + t.branch_id + "/stock";
  ASSERT_EQ(t.owner.post(base + "/adjustments", Json{{"productId", "p-milk"}, {"quantity", "3"}, {"reason", "correction"}}).status, 201);
  // The two products stand on either side of the limit. Milk at 3 is under 4 and gets listed;
  // beans at 0 with a low level of 0 are not, because reaching the level is not yet being below
  // it.
  Answer set = t.owner.put(base + "/low-levels", Json{{"levels", Json::array({Json{{"productId", "p-milk"}, {"level", "4"}},
                                                                              Json{{"productId", "p-beans"}, {"level", "0"}}})}});
  ASSERT_EQ(set.status, 200) << core::write_json(set.body);
  Answer below = t.owner.get(base + "?below=1");
  // Stops the test on a wrong size, since the checks after it read the first element.
  ASSERT_EQ(below.body["stock"].size(), 1u) << core::write_json(below.body);
  EXPECT_EQ(below.body["stock"][0]["productId"], "p-milk");
  EXPECT_EQ(below.body["stock"][0]["lowLevel"], "4");
  EXPECT_TRUE(below.body["stock"][0]["below"].get<bool>());
  // A level taken away, the product leaves the list.
  ASSERT_EQ(t.owner.put(base + "/low-levels", Json{{"levels", Json::array({Json{{"productId", "p-milk"}, {"level", nullptr}}})}}).status, 200);
  // The milk is still at 3, so it is the missing limit and not a new level that takes it off the
  // list.
  EXPECT_EQ(t.owner.get(base + "?below=1").body["stock"].size(), 0u);
}

TEST(Stock, BadInputIsRefusedWithASentenceAndWritesNothing) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Refuse");
  // A second organisation on the same server, used below both as the target of a transfer and as
  // the one asking for a branch that is not its own.
  Tenant stranger = make_tenant(db.url(), server.port(), "Stranger");
  put_catalogue(t.owner);
  std::string base = "/api/v1/branches/" + t.branch_id + "/stock";
  struct Case {
    std::string path;
    Json body;
    int status;
    std::string message;
  };
  std::vector<Case> cases{
      {"/adjustments", Json{{"productId", "p-coffee"}, {"quantity", "1"}, {"reason", "correction"}}, 400,
       "the product \"Coffee\" does not keep stock."},
      {"/adjustments", Json{{"productId", "p-nope"}, {"quantity", "1"}, {"reason", "correction"}}, 400,
       "there is no product \"p-nope\" in the catalogue."},
      {"/adjustments", Json{{"productId", "p-beans"}, {"quantity", "1"}, {"reason", "gift"}}, 400,
       "\"reason\" must be one of waste, breakage, theft, own_use, correction."},
      {"/adjustments", Json{{"productId", "p-beans"}, {"quantity", "0.00"}, {"reason", "waste"}}, 400,
       "\"quantity\" must not be zero."},
      {"/adjustments", Json{{"productId", "p-beans"}, {"quantity", 2.5}, {"reason", "waste"}}, 400,
       "quantity must be decimal text like \"12.50\", not 2.5."},
      {"/transfers", Json{{"toBranchId", t.branch_id}, {"lines", Json::array({Json{{"productId", "p-beans"}, {"quantity", "1"}}})}},
       400, "A transfer goes to another branch than the one it leaves."},
      {"/transfers", Json{{"toBranchId", stranger.branch_id}, {"lines", Json::array({Json{{"productId", "p-beans"}, {"quantity", "1"}}})}},
       400, "There is no branch with the id \"" + stranger.branch_id + "\"."},
      {"/counts", Json{{"lines", Json::array({Json{{"productId", "p-beans"}, {"counted", "1"}},
                                              Json{{"productId", "p-beans"}, {"counted", "2"}}})}},
       400, "Line 2: the product \"p-beans\" is given twice."},
      {"/counts", Json{{"lines", Json::array({Json{{"productId", "p-milk"}, {"counted", "-1"}}})}}, 400,
       "Line 1: counted must not be below zero."},
      {"/counts", Json{{"countedAt", "2190-01-01T00:00:00.000Z"}, {"lines", Json::array({Json{{"productId", "p-milk"}, {"counted", "1"}}})}},
       400, "\"countedAt\" lies in the future."},
      {"/counts", Json{{"lines", Json::array()}}, 400, "\"lines\" must not be empty."},
  };
  for (const auto& c : cases) {
    // The cases share one database and are checked with EXPECT, so a failing one does not hide the
    // rest.
    Answer a = t.owner.post(base + c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.path << " " << core::write_json(c.body);
    // A body without a message gives an empty text, which fails the search below instead of
    // throwing. Only a part of the message has to match.
    std::string message = a.body.value("message", "");
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // Counted once after all cases. In the repeated count the first line is good by itself, so this
  // also shows that a request with one bad line books none of its lines.
  EXPECT_EQ(db.value("SELECT count(*) FROM stock_movements"), "0");
  // Another organisation's branch is not found, and tills cannot reach stock routes.
  EXPECT_EQ(stranger.owner.get(base).status, 404);
  // The catalogue was stored for the other tenant only. A missing product answers 400, so the 404
  // shows that the branch is looked up first.
  EXPECT_EQ(stranger.owner.post(base + "/adjustments", Json{{"productId", "p-beans"}, {"quantity", "1"}, {"reason", "waste"}}).status, 404);
  // Here it is 401 and not 404: the branch is the till's own, but its login does not count on this
  // route.
  EXPECT_EQ(t.till.get(base).status, 401);
}

}  // namespace
}  // namespace vokar::server::testing
