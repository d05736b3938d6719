// Reports: every figure of every report, through the API, equals an
// independent SQL query over a generated year of sales in three shops
// (two time zones, one with prices without tax), for a year, a month and
// a day, with the previous period beside it; and each exports as CSV.
#include <gtest/gtest.h>

#include "office_harness.h"
#include "sales_generator.h"

namespace vokar::server::testing {
namespace {

// Fills three shops with generated sales and compares each report's answer with SQL that computes
// the same figures from the stored rows. Both sides are flattened to "a|b|c" texts, by api_rows
// for the JSON and by the SQL itself for sql_rows, so row order and number format must match as
// well as the values. The sales queries are put together from shared fragments that expect the
// alias o for orders and s for shops. Further tests check the line sums kept on orders, through a
// push and a repeated migration, and the CSV form of the reports.
struct Shops {
  TestDatabase db;
  ServerProcess server{db.url()};
  Tenant t = make_tenant(db.url(), server.port(), "Reports");

  Shops() {
    std::vector<GeneratedTill> tills;
    // Creates a shop with one branch and two registers. Names and tags repeat in every shop, so
    // reports by branch or register can only tell them apart by id, which is why those ids are the
    // keys.
    auto add_shop = [&](const std::string& name, const std::string& zone) {
      std::string shop = t.owner.post("/api/v1/shops", Json{{"name", name}, {"timezone", zone}}).body["id"];
      std::string branch = t.owner.post("/api/v1/shops/" + shop + "/branches", Json{{"name", "Main"}}).body["id"];
      for (const char* tag : {"A", "B"}) {
        std::string reg = t.owner.post("/api/v1/branches/" + branch + "/registers", Json{{"name", std::string("Till ") + tag}, {"tag", tag}})
                              .body["id"];
        tills.push_back({shop, branch, reg});
      }
    };
    // The zones make the local day matter: an order at 02:00 UTC on 1 March falls on 1 March in
    // Paris but on 28 February in New York.
    add_shop("Paris", "Europe/Paris");
    add_shop("Lisbon", "Europe/Lisbon");
    add_shop("Boston net prices", "America/New_York");
    generate_sales(db, t.organisation_id, tills, 6000);
  }
};

// The rows of a report as "key|figure|figure..." lines, the totals last.
std::vector<std::string> api_rows(const Json& period, const std::vector<std::string>& cols) {
  std::vector<std::string> out;
  // Strings are taken without quotes and everything else as JSON text. A JSON null therefore
  // becomes "null", the word the shifts query writes for its missing values.
  auto field = [](const Json& v) { return v.is_string() ? v.get<std::string>() : core::write_json(v); };
  for (const auto& r : period["rows"]) {
    std::string line;
    for (const auto& c : cols) line += (line.empty() ? "" : "|") + field(r[c]);
    out.push_back(line);
  }
  std::string total = "total";
  // The word "total" stands in for the key column, so this starts at the second one. Columns the
  // totals do not have, such as label, are skipped, and the SQL total lines leave them out too.
  for (std::size_t i = 1; i < cols.size(); ++i) {
    if (period["totals"].contains(cols[i])) total += "|" + field(period["totals"][cols[i]]);
  }
  out.push_back(total);
  return out;
}

// Reads only the first column, so every query passed in must join its row into one text. In SQL a
// null in such a join makes the whole text null, hence the coalesce around sums that may be empty.
std::vector<std::string> sql_rows(TestDatabase& db, const std::string& sql, const Params& params) {
  Rows r = db.sql(sql, params);
  std::vector<std::string> out;
  for (int i = 0; i < r.size(); ++i) out.push_back(r.text(i, 0));
  return out;
}

// The independent queries: each order's local day found by converting its
// time, not by bounds; totals by a second query of their own.
#define LOCAL_DAY "(o.created_at AT TIME ZONE s.timezone)::date"
// The parameters are the organisation and the first and last day, both included. The trailing
// space lets callers append AND or GROUP BY directly; any joins must come before this fragment
// because it opens the WHERE clause.
const std::string kIn = " WHERE o.organisation_id = $1 AND " LOCAL_DAY " BETWEEN $2::date AND $3::date ";
// Takes the tax out of lines priced with tax and leaves the others as they are. Rounding is done
// per line, before summing: 3.33 at 5.5 % gives 333 / 105.5 = 3.156, so 3.16. Rounding the sum
// instead could differ by cents.
const std::string kLineNet = "round(CASE WHEN o.tax_inclusive THEN l.net * 100 / (100 + l.tax_rate) ELSE l.net END, 2)";
const std::string kLines = " FROM orders o JOIN shops s ON s.id = o.shop_id JOIN order_lines l ON l.order_id = o.id ";
// The join yields one row per order line, so orders are counted with DISTINCT. This constant uses
// kLineNet and must stay below it, as constants in one source file are initialised in the order
// they are written.
const std::string kFigures = "count(DISTINCT o.id) || '|' || coalesce(trim_scale(sum(l.quantity)), 0) || '|' || coalesce(sum(l.net), 0) || '|' || coalesce(sum(" + kLineNet + "), 0)";

// Finds the newest cost that was already in force when the order was made, so a later cost change
// does not alter past margins. A product without such a cost counts as 0. The result is rounded
// per line, like the net.
std::string cost_of() {
  return "round(l.quantity * coalesce((SELECT c.cost FROM product_costs c WHERE c.organisation_id = o.organisation_id AND "
         "c.product_id = l.product_id AND c.from_at <= o.created_at ORDER BY c.from_at DESC LIMIT 1), 0), 2)";
}

// Builds the expected rows for one grouping as key, label and figures, then the total. Where the
// label is not the key itself it goes through max(), since SQL allows only grouped or aggregated
// columns in a grouped query.
std::vector<std::string> expected_sales(TestDatabase& db, const std::string& by, const std::string& org,
                                        const std::string& from, const std::string& to) {
  std::string key, label, joins, extra;
  if (by == "day") key = label = "to_char(" LOCAL_DAY ", 'YYYY-MM-DD')";
  // Hours are padded to two digits because keys are sorted as text: "07" comes before "10", while
  // "7" would come after it.
  if (by == "hour") key = label = "lpad(extract(hour FROM o.created_at AT TIME ZONE s.timezone)::text, 2, '0')";
  if (by == "product") key = "l.product_id", label = "max(l.name)";
  if (by == "category") {
    key = "coalesce(p.doc->>'categoryId', '')", label = "coalesce(max(c.doc->>'name'), '')";
    // Left joins keep the lines whose product is not in the catalogue or has no category; they are
    // gathered under an empty key. Inner joins would drop their sales from both the rows and the
    // total.
    joins = " LEFT JOIN catalogue_items p ON p.organisation_id = o.organisation_id AND p.kind = 'products' AND p.item_id = l.product_id"
            " LEFT JOIN catalogue_items c ON c.organisation_id = o.organisation_id AND c.kind = 'categories' AND c.item_id = p.doc->>'categoryId' ";
  }
  if (by == "shop") key = "o.shop_id::text", label = "max(s.name)";
  if (by == "branch") key = "o.branch_id::text", label = "max(b.name)", joins = " JOIN branches b ON b.id = o.branch_id ";
  if (by == "register") key = "o.register_id::text", label = "max(g.name)", joins = " JOIN registers g ON g.id = o.register_id ";
  if (by == "cashier") key = label = "o.cashier";
  if (by == "product" || by == "category") {
    // Adds cost and margin, the margin being net less cost. The test asks for these two columns
    // under the same condition, so both places must change together.
    extra = " || '|' || coalesce(sum(" + cost_of() + "), 0) || '|' || coalesce(sum(" + kLineNet + ") - sum(" + cost_of() + "), 0)";
  }
  auto rows = sql_rows(db, "SELECT " + key + " || '|' || " + label + " || '|' || " + kFigures + extra + kLines + joins + kIn +
                               "GROUP BY " + key + " ORDER BY " + key,
                       {org, from, to});
  // The total is not the sum of the rows: an order with two products counts once in each product's
  // row but only once here.
  auto total = sql_rows(db, "SELECT 'total|' || " + kFigures + extra + kLines + joins + kIn, {org, from, to});
  rows.push_back(total.empty() ? "" : total[0]);
  return rows;
}

// Discounts by day, cashier and product: the discounted lines, found by
// their discounts; the whole discount also equals the orders' own totals.
std::size_t expect_discounts(TestDatabase& db, Api& api, const std::string& org, const std::string& from, const std::string& to) {
  std::size_t rows = 0;
  // count(*) counts discounted lines and the DISTINCT count their orders. The last figure adds the
  // line's own discount and its share of the order's discount.
  const std::string figures = "count(DISTINCT o.id) || '|' || count(*) || '|' || coalesce(sum(l.amount), 0) || '|' || coalesce(sum(l.discount), 0) || '|' || coalesce(sum(l.order_share), 0) || '|' || coalesce(sum(l.discount) + sum(l.order_share), 0)";
  // Either kind of discount brings a line in, so a line reduced only by its share of an order
  // discount is found too.
  const std::string discounted = kLines + kIn + "AND (l.discount > 0 OR l.order_share > 0) ";
  for (std::string by : {"day", "cashier", "product"}) {
    Answer a = api.get("/api/v1/reports/discounts?by=" + by + "&from=" + from + "&to=" + to);
    EXPECT_EQ(a.status, 200) << core::write_json(a.body);
    std::string key = by == "day" ? "to_char(" LOCAL_DAY ", 'YYYY-MM-DD')" : by == "cashier" ? "o.cashier" : "l.product_id";
    std::string label = by == "product" ? "max(l.name)" : key;
    // Takes the dates from the answer itself, so the same query serves the chosen period and the
    // previous one.
    auto want = [&](const Json& period) {
      Params params{org, period["from"].get<std::string>(), period["to"].get<std::string>()};
      auto out = sql_rows(db, "SELECT " + key + " || '|' || " + label + " || '|' || " + figures + discounted + "GROUP BY " + key + " ORDER BY " + key, params);
      out.push_back(sql_rows(db, "SELECT 'total|' || " + figures + discounted, params)[0]);
      return out;
    };
    for (const char* which : {"period", "previous"}) {
      auto expected = want(a.body[which]);
      EXPECT_EQ(api_rows(a.body[which], {"key", "label", "orders", "lines", "amount", "lineDiscount", "orderDiscount", "discount"}), expected) << by << " " << which << " " << from;
      // Includes the total line, so each comparison adds at least one to the count.
      rows += expected.size();
    }
    // A second source for the same figure: the discount stored on each order, without touching its
    // lines. It must come out the same whichever way the report is grouped.
    EXPECT_EQ(a.body["period"]["totals"]["discount"],
              db.value("SELECT coalesce(sum(o.discount_total), 0)::text FROM orders o JOIN shops s ON s.id = o.shop_id" + kIn, {org, from, to}));
  }
  return rows;
}

// Register sessions opened on the period's days with their X or Z
// figures, each from the orders of the session and its cash movements.
std::size_t expect_shifts(TestDatabase& db, Api& api, const std::string& org, const std::string& from, const std::string& to) {
  Answer a = api.get("/api/v1/reports/shifts?from=" + from + "&to=" + to);
  EXPECT_EQ(a.status, 200) << core::write_json(a.body);
  // A session belongs to the day it was opened, in its shop's time zone, whatever day its orders
  // were made on.
  const std::string in = " FROM register_sessions x JOIN shops s ON s.id = x.shop_id JOIN registers g ON g.id = x.register_id "
                         "WHERE x.organisation_id = $1 AND (x.opened_at AT TIME ZONE s.timezone)::date BETWEEN $2::date AND $3::date ";
  // Every figure is a subquery of its own, tied to the session by register and session key.
  // Joining orders and cash movements in one query would multiply them: three orders and two
  // movements would make six rows.
  const std::string of_session = " FROM orders o WHERE o.register_id = x.register_id AND o.session_key = x.session_key";
  const std::string receipts = "(SELECT count(*)" + of_session + ")";
  const std::string sales = "(SELECT coalesce(sum(o.total), 0)" + of_session + ")";
  const std::string cash = "(SELECT coalesce(sum(y.amount), 0) FROM orders o JOIN order_payments y ON y.order_id = o.id AND y.method = 'cash' "
                           "WHERE o.register_id = x.register_id AND o.session_key = x.session_key)";
  // The kind is pasted into the SQL text, so this is only for fixed words such as "in" and "out".
  auto moved = [](const char* kind) {
    return std::string("(SELECT coalesce(sum(m.amount), 0) FROM cash_movements m WHERE m.session_id = x.id AND m.kind = '") + kind + "')";
  };
  // A session not yet closed gives an X report and a closed one a Z report. Missing values are
  // written as the word null, which keeps the joined text from becoming null and matches what
  // api_rows writes.
  auto rows = sql_rows(db,
                       "SELECT x.id || '|' || g.name || '|' || CASE WHEN x.closed_at IS NULL THEN 'X' ELSE 'Z' END || '|' || "
                       "coalesce(x.z_no::text, 'null') || '|' || " + receipts + " || '|' || " + sales + " || '|' || " + cash +
                           " || '|' || " + moved("in") + " || '|' || " + moved("out") +
                           " || '|' || coalesce(x.expected::text, 'null') || '|' || coalesce(x.counted::text, 'null') || '|' || "
                           "coalesce(x.difference::text, 'null')" + in + "ORDER BY x.opened_at, g.name",
                       {org, from, to});
  // With no GROUP BY an aggregate query returns exactly one row, even for a period without
  // sessions, so taking element 0 is valid. sum() skips sessions whose value is null.
  rows.push_back(sql_rows(db,
                          "SELECT 'total|' || coalesce(sum(" + receipts + "), 0) || '|' || coalesce(sum(" + sales + "), 0) || '|' || coalesce(sum(" + cash +
                              "), 0) || '|' || coalesce(sum(" + moved("in") + "), 0) || '|' || coalesce(sum(" + moved("out") +
                              "), 0) || '|' || coalesce(sum(x.expected), 0) || '|' || coalesce(sum(x.counted), 0) || '|' || coalesce(sum(x.difference), 0)" + in,
                          {org, from, to})[0]);
  EXPECT_EQ(api_rows(a.body["period"], {"key", "register", "report", "zNo", "receipts", "sales", "cash", "cashIn", "cashOut", "expected", "counted", "difference"}), rows) << from;
  // The expected rows hold one line per session plus the total line, hence the one added.
  EXPECT_EQ(a.body["period"]["totals"]["sessions"].get<int64_t>() + 1, static_cast<int64_t>(rows.size()));
  // Every order of the period is in one of its sessions.
  EXPECT_EQ(db.value("SELECT count(*) FROM orders o JOIN shops s ON s.id = o.shop_id" + kIn + "AND o.session_key IS NULL", {org, from, to}), "0");
  return rows.size();
}

TEST(Reports, EveryFigureEqualsTheIndependentSqlForAYearAMonthAndADay) {
  Shops shops;
  Api& api = shops.t.owner;
  const std::string org = shops.t.organisation_id;
  struct Span {
    std::string from, to, prev_from, prev_to;
  };
  // The previous period has the same number of days and ends the day before the chosen one; it is
  // not the previous calendar month. March has 31 days, so it is compared with 29 January to 28
  // February, 3 + 28 = 31 days. March also has the change to summer time in all three zones, which
  // tests the local days.
  std::vector<Span> spans{{"2026-01-01", "2026-12-31", "2025-01-01", "2025-12-31"},
                          {"2026-03-01", "2026-03-31", "2026-01-29", "2026-02-28"},
                          {"2026-07-14", "2026-07-14", "2026-07-13", "2026-07-13"}};
  // Counts the compared lines so that the test cannot pass on empty reports alone.
  std::size_t compared = 0;
  for (const auto& span : spans) {
    for (std::string by : {"day", "hour", "product", "category", "shop", "branch", "register", "cashier"}) {
      Answer a = api.get("/api/v1/reports/sales?by=" + by + "&from=" + span.from + "&to=" + span.to);
      ASSERT_EQ(a.status, 200) << core::write_json(a.body);
      std::vector<std::string> cols{"key", "label", "orders", "quantity", "sales", "net"};
      // Must match the groupings for which expected_sales adds cost and margin.
      if (by == "product" || by == "category") cols.insert(cols.end(), {"cost", "margin"});
      auto got = api_rows(a.body["period"], cols);
      EXPECT_EQ(got, expected_sales(shops.db, by, org, span.from, span.to)) << by << " " << span.from;
      // Stops here if either part is missing, because the checks below read into both.
      ASSERT_TRUE(a.body["previous"].is_object() && a.body["period"].contains("totals")) << core::write_json(a.body).substr(0, 300);
      EXPECT_EQ(a.body["previous"]["from"], span.prev_from);
      EXPECT_EQ(a.body["previous"]["to"], span.prev_to);
      EXPECT_EQ(api_rows(a.body["previous"], cols), expected_sales(shops.db, by, org, span.prev_from, span.prev_to)) << by;
      compared += got.size();
    }
    Answer tax = api.get("/api/v1/reports/tax?from=" + span.from + "&to=" + span.to);
    ASSERT_EQ(tax.status, 200);
    std::string taxes = " FROM orders o JOIN shops s ON s.id = o.shop_id JOIN order_taxes t ON t.order_id = o.id" + kIn;
    // In an order priced with tax the base includes it: base 110 and tax 10 give net 100 and gross
    // 110. Without, base 100 and tax 10 give net 100 and gross 110. These sums have no coalesce,
    // so every span needs at least one taxed order.
    std::string tax_figures = "count(DISTINCT o.id) || '|' || sum(CASE WHEN o.tax_inclusive THEN t.base - t.tax ELSE t.base END) || '|' || "
                              "sum(t.tax) || '|' || sum(CASE WHEN o.tax_inclusive THEN t.base ELSE t.base + t.tax END)";
    // Rates are sorted as text, so "10" comes before "5.5".
    auto want = sql_rows(shops.db, "SELECT trim_scale(t.rate) || '|' || " + tax_figures + taxes + "GROUP BY t.rate ORDER BY trim_scale(t.rate)::text", {org, span.from, span.to});
    want.push_back(sql_rows(shops.db, "SELECT 'total|' || " + tax_figures + taxes, {org, span.from, span.to})[0]);
    EXPECT_EQ(api_rows(tax.body["period"], {"rate", "orders", "net", "tax", "gross"}), want);
    // Net and tax add up to the orders' totals.
    EXPECT_EQ(tax.body["period"]["totals"]["gross"],
              shops.db.value("SELECT sum(o.total)::text FROM orders o JOIN shops s ON s.id = o.shop_id" + kIn, {org, span.from, span.to}));

    Answer tenders = api.get("/api/v1/reports/tenders?from=" + span.from + "&to=" + span.to);
    ASSERT_EQ(tenders.status, 200) << core::write_json(tenders.body);
    std::string pays = " FROM orders o JOIN shops s ON s.id = o.shop_id JOIN order_payments y ON y.order_id = o.id" + kIn;
    // An order paid in two ways counts in both methods' rows, but once in the total below.
    want = sql_rows(shops.db, "SELECT y.method || '|' || count(DISTINCT o.id) || '|' || sum(y.amount)" + pays + "GROUP BY y.method ORDER BY y.method", {org, span.from, span.to});
    want.push_back(sql_rows(shops.db, "SELECT 'total|' || count(DISTINCT o.id) || '|' || sum(y.amount)" + pays, {org, span.from, span.to})[0]);
    EXPECT_EQ(api_rows(tenders.body["period"], {"method", "orders", "amount"}), want);

    Answer refunds = api.get("/api/v1/reports/refunds?from=" + span.from + "&to=" + span.to);
    ASSERT_EQ(refunds.status, 200) << core::write_json(refunds.body);
    // Refunds take the alias o here so that the shared day and period fragments work on them; the
    // day is that of the refund, not of the sale.
    std::string refs = " FROM refunds o JOIN shops s ON s.id = o.shop_id" + kIn;
    // Voids are a kind of refund: they are counted again in columns of their own but stay in the
    // refund count and total. A filtered sum over nothing is null, hence the coalesce.
    const std::string voids = " || '|' || count(*) FILTER (WHERE o.doc->>'kind' = 'void') || '|' || coalesce(sum(o.total) FILTER (WHERE o.doc->>'kind' = 'void'), 0)";
    want = sql_rows(shops.db, "SELECT to_char(" LOCAL_DAY ", 'YYYY-MM-DD') || '|' || count(*) || '|' || sum(o.total)" + voids + refs + "GROUP BY " LOCAL_DAY " ORDER BY " LOCAL_DAY, {org, span.from, span.to});
    auto refund_total = sql_rows(shops.db, "SELECT 'total|' || count(*) || '|' || coalesce(sum(o.total), 0)" + voids + refs, {org, span.from, span.to});
    want.push_back(refund_total[0]);
    EXPECT_EQ(api_rows(refunds.body["period"], {"day", "refunds", "total", "voids", "voidTotal"}), want);
    compared += expect_discounts(shops.db, api, org, span.from, span.to);
    compared += expect_shifts(shops.db, api, org, span.from, span.to);
  }
  EXPECT_GT(compared, 500u);
  // The generated year has what the reports should find.
  EXPECT_EQ(shops.db.value("SELECT count(*) FROM orders"), "6000");
  // Both ways of pricing must occur, otherwise one branch of the net and tax formulas would go
  // unchecked. The lines below ask the same of voids, order discounts, open sessions and cash
  // differences.
  EXPECT_EQ(shops.db.value("SELECT count(DISTINCT tax_inclusive) FROM orders"), "2");
  EXPECT_NE(shops.db.value("SELECT count(*) FROM refunds WHERE doc->>'kind' = 'void'"), "0");
  EXPECT_NE(shops.db.value("SELECT count(*) FROM order_lines WHERE order_share > 0"), "0");
  EXPECT_NE(shops.db.value("SELECT count(*) FROM register_sessions WHERE status = 'open'"), "0");
  EXPECT_NE(shops.db.value("SELECT count(*) FROM register_sessions WHERE difference <> 0"), "0");
}

// The line sums an order keeps, as pushed and as the schema update
// writes them for orders recorded before it, against the lines themselves.
TEST(Reports, AnOrdersLineSumsAreItsLinesAsPushedAndForOrdersFromBeforeThem) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Sums");
  Json body = push_body(1, 4);
  // A reference into the body, so the changes reach what is pushed; the line taken from it next is
  // a copy, and editing that leaves the first line alone.
  Json& two = body["entries"][2]["doc"];
  Json second = two["lines"][0];
  second["id"] = "l2";
  second["quantity"] = "0.250";
  second["net"] = "3.33";
  second["taxRate"] = "5.5";
  two["lines"].push_back(second);
  // An order without lines, whose sums must be stored as 0 and not as null.
  body["entries"][3]["doc"]["lines"] = Json::array();
  Answer a = t.till.post("/api/v1/sync/push", body);
  ASSERT_EQ(a.status, 200) << core::write_json(a.body);
  // The push can answer 200 as a whole while reporting a status for each entry, so every entry is
  // checked.
  for (const auto& r : a.body["results"]) ASSERT_EQ(r["status"], "done") << core::write_json(r);
  // Gives "matching/all" orders, so "4/4" means that every order's stored sums equal those of its
  // lines. The left join keeps the order without lines, and coalesce turns its missing sums into 0
  // for the comparison.
  const std::string same =
      "SELECT count(*) FILTER (WHERE o.line_count = coalesce(x.n, 0) AND o.line_quantity = coalesce(x.q, 0) AND "
      "o.line_sales = coalesce(x.s, 0) AND o.line_net = coalesce(x.e, 0)) || '/' || count(*) FROM orders o LEFT JOIN "
      "(SELECT l.order_id, count(*) AS n, sum(l.quantity) AS q, sum(l.net) AS s, sum(round(CASE WHEN oo.tax_inclusive "
      "THEN l.net * 100 / (100 + l.tax_rate) ELSE l.net END, 2)) AS e FROM order_lines l JOIN orders oo ON oo.id = "
      "l.order_id GROUP BY l.order_id) x ON x.order_id = o.id";
  EXPECT_EQ(db.value(same), "4/4");
  // The third order has 2 + 0.250 = 2.250 pieces. Its net is 12.48 plus the added line's 3.33 less
  // 5.5 % tax, 3.16, together 15.64.
  EXPECT_EQ(db.value("SELECT string_agg(line_count || ':' || line_quantity || ':' || line_net, ',' ORDER BY receipt_no) FROM orders"),
            "1:2:12.48,1:2:12.48,2:2.250:15.64,0:0:0");
  auto day = t.owner.get("/api/v1/reports/sales?by=day&from=2027-01-02&to=2027-01-02&compare=0");
  ASSERT_EQ(day.status, 200);
  EXPECT_EQ(day.body["period"]["totals"]["orders"], 3);  // the order without lines is in no row
  // The added line's 3.33 and 37.50 from the three unchanged ones.
  EXPECT_EQ(day.body["period"]["totals"]["sales"], "40.83");

  // As a database from before the sums: the update writes them from the lines.
  db.sql("ALTER TABLE orders DROP COLUMN line_count, DROP COLUMN line_quantity, DROP COLUMN line_sales, DROP COLUMN line_net");
  db.sql("DROP INDEX orders_session");
  db.sql("CREATE INDEX orders_shop_time ON orders (organisation_id, shop_id, created_at)");
  // Forgetting that version makes the migrate command below run it again. The columns and indexes
  // must be put back to their earlier state first, or the update would meet its own results.
  db.sql("DELETE FROM schema_migrations WHERE version = 16");
  auto again = run_command(db.url(), {"migrate"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(db.value(same), "4/4");
  // Two of the three names must remain: the update has to create what it needs and also drop an
  // index.
  EXPECT_EQ(db.value("SELECT count(*) FROM pg_indexes WHERE indexname IN ('orders_report', 'orders_session', 'orders_shop_time')"), "2");
}

TEST(Reports, EachExportsAsCsvWithThePreviousPeriodBeside) {
  Shops shops;
  Api& api = shops.t.owner;
  // Each path ends in "?" or "&" so that the dates can be appended in the same way.
  for (std::string path : {"sales?by=category&", "sales?by=day&", "tax?", "tenders?", "refunds?", "discounts?by=cashier&", "shifts?"}) {
    Answer json = api.get("/api/v1/reports/" + path + "from=2026-03-01&to=2026-03-31");
    Answer csv = api.get("/api/v1/reports/" + path + "from=2026-03-01&to=2026-03-31&format=csv");
    ASSERT_EQ(csv.status, 200) << path;
    EXPECT_EQ(csv.headers["content-type"], "text/csv; charset=utf-8");
    std::string text = csv.body.get<std::string>();
    std::size_t lines = 0;
    // The comparison adds 1 for each line feed; the CSV ends every line with one, the last
    // included.
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, json.body["period"]["rows"].size() + 2) << path;  // the header and the totals
    // The totals line must start a line of its own, not merely appear inside one.
    EXPECT_NE(text.find("\r\ntotal,"), std::string::npos) << text.substr(0, 200);
  }
  Answer csv = api.get("/api/v1/reports/sales?by=category&from=2026-03-01&to=2026-03-31&format=csv");
  std::string text = csv.body.get<std::string>();
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "key,label,orders,quantity,sales,net,cost,margin,previous_sales");
  // Thirteen characters are exactly the length of "c0,Category 0": the first data line opens with
  // key and label.
  EXPECT_EQ(text.substr(text.find("\r\n") + 2, 13), "c0,Category 0");
  // Bad periods are refused with a sentence.
  EXPECT_EQ(api.get("/api/v1/reports/sales?from=2026-03-02&to=2026-03-01").body["message"], "\"to\" must not come before \"from\".");
  // An unknown grouping is refused, not replaced by a default.
  EXPECT_EQ(api.get("/api/v1/reports/sales?by=weather&from=2026-03-01&to=2026-03-01").status, 400);
  EXPECT_EQ(api.get("/api/v1/reports/discounts?by=weather&from=2026-03-01&to=2026-03-01").body["message"], "\"by\" must be one of day, cashier, product.");
  // The end of the period is missing; it is not taken to be the start or today.
  EXPECT_EQ(api.get("/api/v1/reports/shifts?from=2026-03-01").status, 400);
  csv = api.get("/api/v1/reports/shifts?from=2026-03-01&to=2026-03-31&format=csv");
  text = csv.body.get<std::string>();
  // The CSV has columns the row comparison above does not ask for, such as shop, openedAt and
  // openingFloat, and ends with the previous period's difference.
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "key,shop,register,report,zNo,openedAt,closedAt,openingFloat,receipts,sales,cash,cashIn,cashOut,expected,counted,difference,previous_difference");
  // 30 February has the form of a date but does not exist, so checking the pattern alone would not
  // be enough.
  EXPECT_EQ(api.get("/api/v1/reports/tax?from=2026-02-30&to=2026-03-01").status, 400);
  EXPECT_EQ(api.get("/api/v1/reports/sales?from=2000-01-01&to=2199-01-01").body["message"], "A report covers at most ten years.");
}

}  // namespace
}  // namespace vokar::server::testing
