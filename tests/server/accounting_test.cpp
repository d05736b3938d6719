// The accounting export of a period (journal, tax, tenders, refunds, cash
// movements, Z reports) as JSON and CSV, and closing a period: what
// arrives later for a closed day is booked in the open period, and the
// closed period's export stays as it was.
#include <gtest/gtest.h>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

// Only createdAt and, when one is given, sessionKey are replaced; the rest of the document stays
// as order_entry(n) made it. An empty session_key leaves the fixture's field alone instead of
// writing an empty string. The number tells the sales apart: n = 1 is exported as T1-000001.
Json dated(int n, const std::string& at, const std::string& session_key = "") {
  Json e = order_entry(n);
  e["doc"]["createdAt"] = at;
  if (!session_key.empty()) e["doc"]["sessionKey"] = session_key;
  return e;
}

TEST(Accounting, APeriodExportsAndClosingItSendsLaterArrivalsToTheOpenPeriod) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Books");
  // The session document and sales 1 and 2 must carry exactly this string, as it is what links
  // those sales to the session.
  const std::string key = "session:T1:2026-12-01T08:00:00.000Z";
  // The difference is counted minus expected: 130.00 - 130.50 = -0.50. The Z report must carry it
  // with its sign.
  Json session{{"key", key}, {"status", "closed"}, {"tag", "T1"}, {"openedAt", "2026-12-01T08:00:00.000Z"},
               {"openingFloat", "100.00"},
               {"movements", Json::array({Json{{"kind", "out"}, {"amount", "20.00"}, {"reason", "bank"}, {"at", "2026-12-01T12:00:00.000Z"}}})},
               {"closedAt", "2026-12-01T19:00:00.000Z"}, {"counted", "130.00"}, {"expected", "130.50"}, {"difference", "-0.50"}, {"zNo", 4}};
  // order_entry(2) is called again just to read its clientUuid, so the fixture must give the same
  // uuid for the same number. The refund is of half the 12.50 sale, a day after it.
  Json refund{{"clientUuid", "r-1"}, {"orderClientUuid", order_entry(2)["doc"]["clientUuid"]}, {"createdAt", "2026-12-02T10:00:00.000Z"},
              {"reason", "spilt"}, {"total", "6.25"}, {"lines", Json::array({Json{{"lineId", "l1"}, {"quantity", "1"}, {"amount", "6.25"}}})},
              {"payments", Json::array({Json{{"method", "cash"}, {"amount", "6.25"}}})}};
  Json body{{"entries", Json::array({dated(1, "2026-12-01T09:00:00.000Z", key), dated(2, "2026-12-01T10:00:00.000Z", key),
                                     dated(3, "2026-12-02T09:30:00.000Z"),
                                     Json{{"id", "session:a"}, {"seq", 4}, {"kind", "session.put"}, {"doc", session}},
                                     Json{{"id", "refund:r-1"}, {"seq", 5}, {"kind", "refund.create"}, {"doc", refund}}})}};
  Answer pushed = t.till.post("/api/v1/sync/push", body);
  ASSERT_EQ(pushed.status, 200);
  // A 200 covers the request as a whole; each entry has a result of its own, and one entry not
  // taken would spoil the sums below.
  for (const auto& r : pushed.body["results"]) ASSERT_EQ(r["status"], "done") << r;

  const std::string december = "/api/v1/accounting/export?from=2026-12-01&to=2026-12-31";
  Answer a = t.owner.get(december);
  ASSERT_EQ(a.status, 200) << core::write_json(a.body);
  ASSERT_EQ(a.body["journal"].size(), 3u);
  EXPECT_EQ(a.body["journal"][0]["bookedDay"], "2026-12-01");
  EXPECT_EQ(a.body["journal"][0]["offlineRef"], "T1-000001");
  // Each sale is 12.50 with 2.00 of tax, so net is 10.50. Over three sales the tax comes to 6.00.
  EXPECT_EQ(a.body["journal"][0]["net"], "10.50");
  EXPECT_EQ(a.body["journal"][0]["payments"], "cash:12.50");
  // The till's tax lines of prices with tax hold the gross as their base
  // (this fixture's 10.50 of 12.50), so net is base - tax.
  EXPECT_EQ(a.body["tax"], Json::parse(R"([{"rate":"0.19","receipts":"3","net":"25.50","tax":"6.00","gross":"31.50"}])"));
  // 3 x 12.50 = 37.50: the cash refund of 6.25 is not taken off here but listed under refunds.
  EXPECT_EQ(a.body["tenders"], Json::parse(R"([{"method":"cash","receipts":"3","amount":"37.50"}])"));
  ASSERT_EQ(a.body["refunds"].size(), 1u);
  EXPECT_EQ(a.body["refunds"][0]["orderRef"], "T1-000002");
  EXPECT_EQ(a.body["cash"][0]["amount"], "20.00");
  ASSERT_EQ(a.body["zReports"].size(), 1u);
  EXPECT_EQ(a.body["zReports"][0]["zNo"], "4");
  EXPECT_EQ(a.body["zReports"][0]["difference"], "-0.50");
  // Sales 1 and 2 were pushed with the session's key, sale 3 was not given it: 2 x 12.50 = 25.00.
  EXPECT_EQ(a.body["zReports"][0]["receipts"], "2");
  EXPECT_EQ(a.body["zReports"][0]["sales"], "25.00");
  EXPECT_TRUE(a.body["closedThrough"].is_null());

  Answer csv = t.owner.get(december + "&part=journal&format=csv");
  ASSERT_EQ(csv.status, 200);
  std::string text = csv.body.get<std::string>();
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "booked_day,day,shop,register,receipt_no,offline_ref,order_id,created_at,net,tax,total,tip,payments,cashier");
  // The header and three sales make four line ends, so the last row is ended too.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  // CSV needs a part to be named; without one the request is refused.
  EXPECT_EQ(t.owner.get(december + "&format=csv").status, 400);

  // Closing: not twice, not a day still going on.
  EXPECT_EQ(t.owner.post("/api/v1/accounting/periods", Json{{"through", "2199-01-01"}}).body["message"],
            "A period can be closed once its last day is over in every shop.");
  ASSERT_EQ(t.owner.post("/api/v1/accounting/periods", Json{{"through", "2026-12-31"}}).status, 201);
  EXPECT_EQ(t.owner.post("/api/v1/accounting/periods", Json{{"through", "2026-12-15"}}).body["message"],
            "The days up to 2026-12-31 are already closed.");

  // A sale of December 15th synced only now goes to the open period.
  ASSERT_EQ(t.till.post("/api/v1/sync/push", Json{{"entries", Json::array({dated(9, "2026-12-15T11:00:00.000Z")})}}).status, 200);
  Answer again = t.owner.get(december);
  // closedThrough was null before the closing and is set now, so it is removed from both answers.
  // Everything else must match as text.
  again.body.erase("closedThrough");
  a.body.erase("closedThrough");
  EXPECT_EQ(core::write_json(again.body), core::write_json(a.body));
  Answer january = t.owner.get("/api/v1/accounting/export?from=2027-01-01&to=2027-01-31");
  ASSERT_EQ(january.body["journal"].size(), 1u);
  // The late sale is booked on the first open day, while day keeps the date it was made.
  EXPECT_EQ(january.body["journal"][0]["bookedDay"], "2027-01-01");
  EXPECT_EQ(january.body["journal"][0]["day"], "2026-12-15");
  EXPECT_EQ(january.body["closedThrough"], "2026-12-31");
  Answer periods = t.owner.get("/api/v1/accounting/periods");
  EXPECT_EQ(periods.body["closings"][0]["closedBy"], t.email);
}

}  // namespace
}  // namespace vokar::server::testing
