// Purchases: suppliers, purchase orders, receiving in part and whole (stock
// booked, the product's cost as a moving average), supplier returns, and a
// purchase order as CSV.
#include <gtest/gtest.h>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

// Drives a running server over HTTP and checks its purchase answers against the stock ledger, the
// catalogue and direct SQL on the same database. Every test builds its own fixture, so purchase
// order numbers and stock start from nothing. The members depend on their order: the server needs
// the database's URL and the tenant needs the server's port. One test follows a single purchase
// order through receipts, returns and CSV, each step resting on the quantities left by the one
// before; the other sends orders that must be refused.
struct Purchasing {
  TestDatabase db;
  ServerProcess server{db.url()};
  Tenant t = make_tenant(db.url(), server.port(), "Buy");
  std::string supplier;

  Purchasing() {
    // Beans carry a comma in their name so that the CSV check meets a quoted field. Coffee has no
    // trackStock, which the refusal test relies on.
    Json products = Json::array({Json{{"id", "p-beans"}, {"name", "Beans, 1 kg"}, {"trackStock", true}},
                                 Json{{"id", "p-milk"}, {"name", "Milk"}, {"trackStock", true}},
                                 Json{{"id", "p-coffee"}, {"name", "Coffee"}}});
    // Setup failures throw because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    if (t.owner.put("/api/v1/catalogue", Json{{"products", products}}).status != 200) throw std::runtime_error("catalogue");
    Answer s = t.owner.post("/api/v1/suppliers", Json{{"name", "Roastery Nord"}, {"email", "orders@roastery.test"}});
    if (s.status != 201) throw std::runtime_error("supplier: " + core::write_json(s.body));
    supplier = s.body["id"];
  }
  // Reads the level the ledger reports, as decimal text, so callers compare with "4" and not with
  // a number.
  std::string level(const std::string& product) {
    Answer a = t.owner.get("/api/v1/branches/" + t.branch_id + "/stock/ledger?product=" + product);
    return a.body["level"];
  }
};

// Builds one order, receipt or return line, with amounts as strings so that no binary rounding
// creeps in. Without a cost the key is left out altogether: a receipt then takes the order's cost,
// while a new order is refused.
Json line(const std::string& product, const std::string& quantity, std::optional<std::string> cost = std::nullopt) {
  Json l{{"productId", product}, {"quantity", quantity}};
  if (cost) l["cost"] = *cost;
  return l;
}

TEST(Purchases, ReceivingInPartsBooksStockAndMovesTheCostToTheWeightedAverage) {
  Purchasing p;
  Api& owner = p.t.owner;
  // The fixture already created this supplier; the same name alone is a conflict, even without the
  // email.
  EXPECT_EQ(owner.post("/api/v1/suppliers", Json{{"name", "Roastery Nord"}}).status, 409);
  Answer po = owner.post("/api/v1/purchase-orders",
                         Json{{"supplierId", p.supplier}, {"branchId", p.t.branch_id},
                              {"lines", Json::array({line("p-beans", "10", "8.00"), line("p-milk", "24", "0.80")})}});
  ASSERT_EQ(po.status, 201) << core::write_json(po.body);
  EXPECT_EQ(po.body["number"], 1);
  EXPECT_EQ(po.body["status"], "open");
  std::string id = po.body["id"];
  std::string receipts = "/api/v1/purchase-orders/" + id + "/receipts";

  // Four bags at the order's cost, then six at a dearer one.
  Answer first = owner.post(receipts, Json{{"lines", Json::array({line("p-beans", "4")})}});
  ASSERT_EQ(first.status, 201) << core::write_json(first.body);
  EXPECT_EQ(first.body["status"], "partial");
  // The receipt gave no cost, so the order's 8.00 applies. With no beans in stock before, the
  // average is that cost, written without trailing zeros.
  EXPECT_EQ(first.body["receipt"]["lines"][0]["productCost"], "8");
  EXPECT_EQ(p.level("p-beans"), "4");
  Answer second = owner.post(receipts, Json{{"lines", Json::array({line("p-beans", "6", "9.00")})}});
  ASSERT_EQ(second.status, 201) << core::write_json(second.body);
  EXPECT_EQ(second.body["receipt"]["lines"][0]["productCost"], "8.6");  // (4 x 8 + 6 x 9) / 10
  // Received adds up over the receipts, 4 + 6 = 10, which leaves 10 - 10 = 0 open.
  EXPECT_EQ(second.body["lines"][0]["received"], "10");
  EXPECT_EQ(second.body["lines"][0]["open"], "0");
  // The catalogue carries the new cost to the tills' next pull.
  EXPECT_EQ(p.db.value("SELECT doc->>'cost' FROM catalogue_items WHERE item_id = 'p-beans'"), "8.6");
  Answer pulled = p.t.till.get("/api/v1/sync/pull");
  for (const auto& item : pulled.body["products"]) {
    if (item["id"] == "p-beans") {
      EXPECT_EQ(item["cost"], "8.6");
    }
  }

  // More than ordered is refused; the milk comes whole.
  Answer over = owner.post(receipts, Json{{"lines", Json::array({line("p-beans", "1")})}});
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body["message"], "Line 1: only 0 of Beans, 1 kg are still to come on this purchase order.");
  Answer milk = owner.post(receipts, Json{{"lines", Json::array({line("p-milk", "24")})}});
  // The order is only "received" once no line has anything open: beans 10 of 10 and now milk 24 of
  // 24.
  EXPECT_EQ(milk.body["status"], "received");

  // Two bags go back to the supplier; more than received is refused.
  std::string returns = "/api/v1/purchase-orders/" + id + "/returns";
  Answer back = owner.post(returns, Json{{"lines", Json::array({line("p-beans", "2")})}, {"note", "torn"}});
  ASSERT_EQ(back.status, 201) << core::write_json(back.body);
  EXPECT_EQ(back.body["lines"][0]["returned"], "2");
  EXPECT_EQ(p.level("p-beans"), "8");
  Answer too_many = owner.post(returns, Json{{"lines", Json::array({line("p-beans", "9")})}});
  // The limit counts earlier returns: 10 received less 2 sent back leaves 8, so 9 is too many.
  EXPECT_EQ(too_many.body["message"], "Line 1: only 8 of Beans, 1 kg were received and not sent back.");

  // The ledger shows the receipts and the return; the levels equal the SQL over the movements.
  Answer ledger = owner.get("/api/v1/branches/" + p.t.branch_id + "/stock/ledger?product=p-beans");
  std::vector<std::string> kinds;
  // Each movement becomes one "kind quantity" text, so a single comparison checks kind, sign and
  // order. A return is booked as a negative quantity.
  for (const auto& m : ledger.body["movements"]) kinds.push_back(m["kind"].get<std::string>() + " " + m["quantity"].get<std::string>());
  EXPECT_EQ(kinds, (std::vector<std::string>{"receipt 4", "receipt 6", "supplier_return -2"}));
  // 4 + 6 - 2 = 8; trim_scale drops trailing zeros so that the text matches.
  EXPECT_EQ(p.db.value("SELECT trim_scale(sum(quantity))::text FROM stock_movements WHERE product_id = 'p-beans'"), "8");

  // The purchase order as CSV.
  Answer csv = owner.get("/api/v1/purchase-orders/" + id + "/csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.headers["content-type"], "text/csv; charset=utf-8");
  // The expected date comes from the database's clock in UTC, not from the time zone of the
  // machine running the test.
  std::string date = p.db.value("SELECT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD')");
  // The unit cost is the order's own 8, not the 9.00 of the second receipt or the 8.6 average, and
  // the line total is 10 x 8 = 80.00. Received stays at 10 although two bags went back.
  EXPECT_EQ(csv.body.get<std::string>(),
            "number,date,supplier,branch,product_id,product,quantity,unit_cost,line_total,received,open\r\n"
            "1," + date + ",Roastery Nord,Centre,p-beans,\"Beans, 1 kg\",10,8,80.00,10,0\r\n"
            "1," + date + ",Roastery Nord,Centre,p-milk,Milk,24,0.8,19.20,24,0\r\n");
  Answer list = owner.get("/api/v1/purchase-orders?branch=" + p.t.branch_id);
  ASSERT_EQ(list.body["purchaseOrders"].size(), 1u);
  EXPECT_EQ(list.body["purchaseOrders"][0]["supplierName"], "Roastery Nord");
}

TEST(Purchases, BadOrdersAreRefusedWithASentence) {
  Purchasing p;
  Tenant stranger = make_tenant(p.db.url(), p.server.port(), "Other");
  struct Case {
    Json lines;
    std::string message;
  };
  // Each case breaks one rule, so the message shows which check answered. Line numbers count from
  // one, and a duplicate is reported at its second appearance.
  std::vector<Case> cases{
      {Json::array({line("p-coffee", "1", "1.00")}), "Line 1: the product \"Coffee\" does not keep stock."},
      {Json::array({line("p-beans", "0", "1.00")}), "Line 1: quantity must be above zero."},
      {Json::array({line("p-beans", "1", "-1.00")}), "Line 1: cost must not be below zero."},
      {Json::array({line("p-beans", "1")}), "Line 1: cost is missing."},
      {Json::array({line("p-beans", "1", "1"), line("p-beans", "2", "1")}), "Line 2: the product \"p-beans\" is given twice."},
  };
  for (const auto& c : cases) {
    Answer a = p.t.owner.post("/api/v1/purchase-orders", Json{{"supplierId", p.supplier}, {"branchId", p.t.branch_id}, {"lines", c.lines}});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["message"], c.message);
  }
  // The branch is the stranger's own, but the supplier belongs to the first tenant. It is answered
  // like an unknown id.
  Answer foreign = stranger.owner.post("/api/v1/purchase-orders",
                                       Json{{"supplierId", p.supplier}, {"branchId", stranger.branch_id},
                                            {"lines", Json::array({line("p-beans", "1", "1")})}});
  EXPECT_EQ(foreign.body["message"], "There is no supplier with the id \"" + p.supplier + "\".");
  // This must run before the valid order below: it proves that no refused order left a row behind.
  EXPECT_EQ(p.db.value("SELECT count(*) FROM purchase_orders"), "0");
  Answer po = p.t.owner.post("/api/v1/purchase-orders", Json{{"supplierId", p.supplier}, {"branchId", p.t.branch_id},
                                                             {"lines", Json::array({line("p-beans", "1", "1")})}});
  EXPECT_EQ(stranger.owner.get("/api/v1/purchase-orders/" + po.body["id"].get<std::string>()).status, 404);
  // Milk is in the catalogue and keeps stock, so the refusal can only come from its absence on
  // this order.
  Answer not_on = p.t.owner.post("/api/v1/purchase-orders/" + po.body["id"].get<std::string>() + "/receipts",
                                 Json{{"lines", Json::array({line("p-milk", "1")})}});
  EXPECT_EQ(not_on.body["message"], "Line 1: the product \"p-milk\" is not on this purchase order.");
}

}  // namespace
}  // namespace vokar::server::testing
