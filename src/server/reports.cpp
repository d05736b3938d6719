// Reports over the synced orders, for any period of the shops' own days,
// with the period before it of the same length beside it: sales grouped
// by day, hour, product, category, shop, branch, register or cashier;
// tax per rate; payments per tender; refunds and voids per day; discounts
// by day, cashier or product; register sessions with their X or Z figures
// and cash differences. JSON, or CSV with format=csv. Every figure is
// summed from the order tables when asked: groupings of whole orders from
// the sums each order keeps of its own lines (written with them), the
// others from the lines.
//
// The SQL of each grouping is put together from fixed pieces of this file
// only; the caller's values are parameters.
#include <map>

#include "server/office.h"

namespace vokar::server {

using core::Json;

namespace {

constexpr int kMaxDays = 3700;

std::optional<std::string> query_value(Ctx& ctx, const char* key) {
  auto found = ctx.query.find(key);
  if (found == ctx.query.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// The shop's local time of an order.
#define VOKAR_LOCAL "(o.created_at AT TIME ZONE s.timezone)"

// The orders of the period: each shop's local days from $3 to $4.
constexpr const char* kPeriod =
    " WHERE o.organisation_id = $1 AND ($2::uuid IS NULL OR o.shop_id = $2::uuid) "
    "AND o.created_at >= ($3::date::timestamp AT TIME ZONE s.timezone) "
    "AND o.created_at < (($4::date + 1)::timestamp AT TIME ZONE s.timezone) "
    // The same days in UTC, widened by the farthest time zones: bounds an
    // index can take before each shop's own bounds apply.
    "AND o.created_at >= ($3::date - 1)::timestamp AT TIME ZONE 'UTC' "
    "AND o.created_at < ($4::date + 2)::timestamp AT TIME ZONE 'UTC' ";

struct Grouping {
  const char* name;
  const char* key;    // text
  const char* label;  // text, an aggregate or a grouped column
  const char* joins;
  bool margin;
  // The key is the order's own (not a line's): the order's line sums serve.
  bool whole_orders;
  // What is grouped, when not the key itself: a narrower value the key is
  // written from (a date sorts faster than its text).
  const char* group = nullptr;
};

// The shop's local day and hour of an order.
#define VOKAR_DAY "(" VOKAR_LOCAL ")::date"
#define VOKAR_HOUR "date_part('hour', " VOKAR_LOCAL ")::int"

// Cost of a line: its quantity at the product's cost at the order's time.
constexpr const char* kCostJoin =
    " LEFT JOIN LATERAL (SELECT pc.cost FROM product_costs pc WHERE pc.organisation_id = o.organisation_id "
    "AND pc.product_id = l.product_id AND pc.from_at <= o.created_at ORDER BY pc.from_at DESC, pc.seq DESC LIMIT 1) pc "
    "ON true ";

constexpr Grouping kGroupings[] = {
    {"day", "to_char(" VOKAR_DAY ", 'YYYY-MM-DD')", "to_char(" VOKAR_DAY ", 'YYYY-MM-DD')", "", false, true, VOKAR_DAY},
    {"hour", "lpad(" VOKAR_HOUR "::text, 2, '0')", "lpad(" VOKAR_HOUR "::text, 2, '0')", "", false, true, VOKAR_HOUR},
    {"product", "l.product_id", "max(l.name)", "", true, false},
    {"category", "coalesce(p.doc->>'categoryId', '')", "coalesce(max(c.doc->>'name'), '')",
     " LEFT JOIN catalogue_items p ON p.organisation_id = o.organisation_id AND p.kind = 'products' "
     "AND p.item_id = l.product_id LEFT JOIN catalogue_items c ON c.organisation_id = o.organisation_id "
     "AND c.kind = 'categories' AND c.item_id = p.doc->>'categoryId' ",
     true, false},
    {"shop", "o.shop_id::text", "max(s.name)", "", false, true},
    {"branch", "coalesce(o.branch_id::text, '')", "coalesce(max(b.name), '')",
     " LEFT JOIN branches b ON b.id = o.branch_id ", false, true},
    {"register", "o.register_id::text", "max(g.name)", " JOIN registers g ON g.id = o.register_id ", false, true},
    {"cashier", "coalesce(o.cashier, '')", "coalesce(o.cashier, '')", "", false, true},
};

// The line's amount without tax, to the cent.
#define VOKAR_LINE_NET \
  "round(CASE WHEN o.tax_inclusive THEN l.net * 100 / (100 + l.tax_rate) ELSE l.net END, 2)"

// Summed over every line of the period.
std::string line_sales_sql(const Grouping& g) {
  std::string key = g.key;
  std::string cost = g.margin ? std::string(", sum(round(l.quantity * coalesce(pc.cost, 0), 2))::text, "
                                            "(sum(" VOKAR_LINE_NET ") - sum(round(l.quantity * coalesce(pc.cost, 0), 2)))::text, "
                                            "bool_and(pc.cost IS NOT NULL)")
                                : std::string(", NULL, NULL, true");
  return "SELECT " + key + ", " + g.label +
         ", count(DISTINCT o.id), trim_scale(sum(l.quantity))::text, sum(l.net)::text, sum(" VOKAR_LINE_NET ")::text" +
         cost + ", grouping(" + key + ") FROM orders o JOIN shops s ON s.id = o.shop_id JOIN order_lines l ON l.order_id = o.id " +
         g.joins + (g.margin ? kCostJoin : "") + kPeriod + "GROUP BY GROUPING SETS ((" + key + "), ()) ORDER BY 10 DESC, 1";
}

// Summed over the orders' own line sums: the same figures (an order
// without lines is in no row), read from the orders alone.
std::string order_sales_sql(const Grouping& g) {
  std::string group = g.group ? g.group : g.key;
  return std::string("SELECT ") + g.key + ", " + g.label +
         ", count(*), trim_scale(sum(o.line_quantity))::text, sum(o.line_sales)::text, sum(o.line_net)::text, "
         "NULL, NULL, true, grouping(" + group + ") FROM orders o JOIN shops s ON s.id = o.shop_id " + g.joins + kPeriod +
         "AND o.line_count > 0 GROUP BY GROUPING SETS ((" + group + "), ()) ORDER BY 10 DESC, 1";
}

std::string sales_sql(const Grouping& g) { return g.whole_orders ? order_sales_sql(g) : line_sales_sql(g); }

// Sums that are zero when nothing was sold are written "0".
Json row_json(const Rows& r, int i, bool margin) {
  auto text0 = [&](int col) { return r.maybe(i, col).value_or("0"); };
  Json row{{"key", r.maybe(i, 0).value_or("")},
           {"label", r.maybe(i, 1).value_or("")},
           {"orders", r.integer(i, 2)},
           {"quantity", text0(3)},
           {"sales", text0(4)},
           {"net", text0(5)}};
  if (margin) {
    row["cost"] = text0(6);
    row["margin"] = text0(7);
    row["costKnown"] = r.null(i, 8) ? true : r.boolean(i, 8);
  }
  return row;
}

struct Period {
  std::string from, to;
};

Period period_of(Ctx& ctx) {
  auto from = query_value(ctx, "from");
  auto to = query_value(ctx, "to");
  if (!from || !is_date(*from)) bad_request("\"from\" must be a date like 2027-01-02 between the years 2000 and 2199.");
  if (!to || !is_date(*to)) bad_request("\"to\" must be a date like 2027-01-02 between the years 2000 and 2199.");
  auto days = ctx.sql("SELECT $2::date - $1::date", {*from, *to}).integer(0, 0);
  if (days < 0) bad_request("\"to\" must not come before \"from\".");
  if (days >= kMaxDays) bad_request("A report covers at most ten years.");
  return {*from, *to};
}

Period previous_of(Ctx& ctx, const Period& p) {
  auto r = ctx.sql("SELECT ($1::date - ($2::date - $1::date + 1))::text, ($1::date - 1)::text", {p.from, p.to});
  return {r.text(0, 0), r.text(0, 1)};
}

Param shop_of(Ctx& ctx) {
  auto shop = query_value(ctx, "shop");
  if (!shop) return std::nullopt;
  if (!is_uuid(*shop)) bad_request("\"shop\" must be a shop's id.");
  return *shop;
}

bool wants_csv(Ctx& ctx) {
  auto f = query_value(ctx, "format");
  if (f && *f != "csv" && *f != "json") bad_request("\"format\" must be csv or json.");
  return f && *f == "csv";
}

bool wants_compare(Ctx& ctx) {
  auto c = query_value(ctx, "compare");
  return !c || *c != "0";
}

Reply csv_reply(std::string body, const std::string& name) {
  return Reply{200, std::move(body),
               {{"Content-Type", "text/csv; charset=utf-8"},
                {"Content-Disposition", "attachment; filename=\"" + name + ".csv\""}}};
}

// A report's rows and totals for one period (the last row of `rows` the
// grand total when `total_last`).
struct Table {
  Json rows = Json::array();
  Json totals;
};

Table sales_table(Ctx& ctx, const Grouping& g, const Period& p, const Param& shop) {
  auto r = ctx.sql(sales_sql(g), {ctx.caller.organisation_id, shop, p.from, p.to});
  Table t;
  for (int i = 0; i < r.size(); ++i) {
    if (r.integer(i, 9) == 1) {
      t.totals = row_json(r, i, g.margin);
      t.totals.erase("key");
      t.totals.erase("label");
    } else {
      t.rows.push_back(row_json(r, i, g.margin));
    }
  }
  return t;
}

constexpr const char* kTaxSql =
    "SELECT trim_scale(t.rate)::text, count(DISTINCT o.id), "
    "sum(CASE WHEN o.tax_inclusive THEN t.base - t.tax ELSE t.base END)::text, sum(t.tax)::text, "
    "sum(CASE WHEN o.tax_inclusive THEN t.base ELSE t.base + t.tax END)::text, grouping(t.rate) "
    "FROM orders o JOIN shops s ON s.id = o.shop_id JOIN order_taxes t ON t.order_id = o.id";
constexpr const char* kTenderSql =
    "SELECT y.method, count(DISTINCT o.id), sum(y.amount)::text, grouping(y.method) "
    "FROM orders o JOIN shops s ON s.id = o.shop_id JOIN order_payments y ON y.order_id = o.id";
// A void (the whole last sale taken back at the till) is a refund of the
// kind "void": counted with the refunds and on its own.
constexpr const char* kRefundSql =
    "SELECT to_char(o.created_at AT TIME ZONE s.timezone, 'YYYY-MM-DD'), count(*), sum(o.total)::text, "
    "count(*) FILTER (WHERE o.doc->>'kind' = 'void'), sum(o.total) FILTER (WHERE o.doc->>'kind' = 'void')::text, "
    "grouping(to_char(o.created_at AT TIME ZONE s.timezone, 'YYYY-MM-DD')) "
    "FROM refunds o JOIN shops s ON s.id = o.shop_id";

// Discounted lines: the line's own discount and its share of a discount
// of the whole order, beside what the lines came to before them.
struct DiscountGrouping {
  const char* name;
  const char* key;
  const char* label;
};
constexpr DiscountGrouping kDiscountGroupings[] = {
    {"day", "to_char(" VOKAR_LOCAL ", 'YYYY-MM-DD')", "to_char(" VOKAR_LOCAL ", 'YYYY-MM-DD')"},
    {"cashier", "coalesce(o.cashier, '')", "coalesce(o.cashier, '')"},
    {"product", "l.product_id", "max(l.name)"},
};
std::string discount_sql(const DiscountGrouping& g) {
  return std::string("SELECT ") + g.key + ", " + g.label +
         ", count(DISTINCT o.id), count(*), sum(l.amount)::text, sum(l.discount)::text, sum(l.order_share)::text, "
         "sum(l.discount + l.order_share)::text, grouping(" + g.key + ") "
         "FROM orders o JOIN shops s ON s.id = o.shop_id JOIN order_lines l ON l.order_id = o.id";
}
constexpr const char* kDiscounted = "AND (l.discount <> 0 OR l.order_share <> 0) ";

bool is_count(const std::string& name) {
  return name == "orders" || name == "refunds" || name == "voids" || name == "lines";
}

Table simple_table(Ctx& ctx, const std::string& sql, const std::string& group, const Period& p, const Param& shop,
                   const std::vector<std::string>& names, const char* filter = "") {
  auto r = ctx.sql(sql + kPeriod + filter + "GROUP BY GROUPING SETS ((" + group + "), ()) ORDER BY " +
                       std::to_string(names.size() + 1) + " DESC, 1",
                   {ctx.caller.organisation_id, shop, p.from, p.to});
  Table t;
  int grouping_col = static_cast<int>(names.size());
  for (int i = 0; i < r.size(); ++i) {
    Json row = Json::object();
    for (std::size_t c = 0; c < names.size(); ++c) {
      int col = static_cast<int>(c);
      if (is_count(names[c])) {
        row[names[c]] = r.integer(i, col);
      } else {
        row[names[c]] = r.maybe(i, col).value_or(c == 0 ? "" : "0");
      }
    }
    if (r.integer(i, grouping_col) == 1) {
      row.erase(names[0]);
      row.erase("label");
      t.totals = row;
    } else {
      t.rows.push_back(row);
    }
  }
  if (t.totals.is_null()) {
    t.totals = Json::object();
    for (std::size_t c = 1; c < names.size(); ++c) {
      if (names[c] != "label") t.totals[names[c]] = is_count(names[c]) ? Json(0) : Json("0");
    }
  }
  return t;
}

// Register sessions opened on the period's days, each with what its Z
// report (closed) or X report (still open) holds: its receipts and sales
// from the orders, the cash taken, put in and taken out, and what the till
// expected, what was counted and the difference. The totals last. The
// sessions' orders and cash movements are summed once each (MATERIALIZED):
// inlined, the planner could sum them again for every session (a year of
// shifts took seconds).
constexpr const char* kShiftSql = R"SQL(
WITH x AS (
  SELECT x.id, x.register_id, x.session_key, x.status, x.z_no, x.opened_at, x.closed_at, x.opening_float,
         x.expected, x.counted, x.difference, s.name AS shop, g.name AS register
  FROM register_sessions x JOIN shops s ON s.id = x.shop_id JOIN registers g ON g.id = x.register_id
  WHERE x.organisation_id = $1 AND ($2::uuid IS NULL OR x.shop_id = $2::uuid)
  AND (x.opened_at AT TIME ZONE s.timezone)::date BETWEEN $3::date AND $4::date),
o AS MATERIALIZED (
  SELECT x.id, count(*) AS receipts, sum(o.total) AS sales,
         sum((SELECT sum(y.amount) FROM order_payments y WHERE y.order_id = o.id AND y.method = 'cash')) AS cash
  FROM x JOIN orders o ON o.register_id = x.register_id AND o.session_key = x.session_key GROUP BY x.id),
m AS MATERIALIZED (
  SELECT m.session_id AS id, sum(m.amount) FILTER (WHERE m.kind = 'in') AS cash_in,
         sum(m.amount) FILTER (WHERE m.kind = 'out') AS cash_out
  FROM x JOIN cash_movements m ON m.session_id = x.id GROUP BY m.session_id),
r AS (
  SELECT x.id::text AS key, x.shop, x.register, CASE WHEN x.status = 'closed' THEN 'Z' ELSE 'X' END AS report,
         x.z_no, to_char(x.opened_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"') AS opened_at,
         to_char(x.closed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"') AS closed_at, x.opening_float,
         coalesce(o.receipts, 0) AS receipts, coalesce(o.sales, 0) AS sales, coalesce(o.cash, 0) AS cash,
         coalesce(m.cash_in, 0) AS cash_in, coalesce(m.cash_out, 0) AS cash_out, x.expected, x.counted,
         x.difference, x.opened_at AS sort_at
  FROM x LEFT JOIN o ON o.id = x.id LEFT JOIN m ON m.id = x.id)
SELECT key, shop, register, report, z_no::text, opened_at, closed_at, opening_float::text, receipts,
       sales::text, cash::text, cash_in::text, cash_out::text, expected::text, counted::text, difference::text, 0,
       sort_at
FROM r
UNION ALL
SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, coalesce(sum(opening_float), 0)::text,
       coalesce(sum(receipts), 0)::bigint, coalesce(sum(sales), 0)::text, coalesce(sum(cash), 0)::text,
       coalesce(sum(cash_in), 0)::text, coalesce(sum(cash_out), 0)::text, coalesce(sum(expected), 0)::text,
       coalesce(sum(counted), 0)::text, coalesce(sum(difference), 0)::text, count(*), NULL
FROM r
ORDER BY 17, 18, 3)SQL";

std::vector<std::string> shift_columns() {
  return {"key",          "shop",     "register", "report",  "zNo",      "openedAt", "closedAt",
          "openingFloat", "receipts", "sales",    "cash",    "cashIn",   "cashOut",  "expected",
          "counted",      "difference"};
}

Table shift_table(Ctx& ctx, const Period& p, const Param& shop) {
  auto r = ctx.sql(kShiftSql, {ctx.caller.organisation_id, shop, p.from, p.to});
  auto columns = shift_columns();
  Table t;
  for (int i = 0; i < r.size(); ++i) {
    bool total = r.null(i, 0);
    Json row = Json::object();
    for (std::size_t c = total ? 7 : 0; c < columns.size(); ++c) {
      int col = static_cast<int>(c);
      if (columns[c] == "receipts") {
        row[columns[c]] = r.integer(i, col);
      } else {
        row[columns[c]] = r.null(i, col) ? Json(nullptr) : Json(r.text(i, col));
      }
    }
    if (total) {
      row["sessions"] = r.integer(i, 16);
      t.totals = row;
    } else {
      t.rows.push_back(row);
    }
  }
  return t;
}

Json period_json(const Period& p, const Table& t) {
  return Json{{"from", p.from}, {"to", p.to}, {"rows", t.rows}, {"totals", t.totals}};
}

// CSV: the period's rows, each with the previous period's figure of the
// same key (empty when it had none), then the totals.
std::string table_csv(const std::vector<std::string>& columns, const Table& now, const Table* before,
                      const std::string& key, const std::string& compared) {
  std::vector<std::string> head = columns;
  if (before) head.push_back("previous_" + compared);
  std::string out = csv_row(head);
  // A figure the row does not have (an open session's count) is empty.
  auto field = [](const Json& v) {
    return v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : core::write_json(v);
  };
  std::map<std::string, std::string> earlier;
  if (before) {
    for (const auto& r : before->rows) earlier[field(r[key])] = field(r[compared]);
  }
  for (const auto& r : now.rows) {
    std::vector<std::string> f;
    for (const auto& c : columns) f.push_back(r.contains(c) ? field(r[c]) : "");
    if (before) {
      auto e = earlier.find(field(r[key]));
      f.push_back(e == earlier.end() ? "" : e->second);
    }
    out += csv_row(f);
  }
  std::vector<std::string> f;
  for (const auto& c : columns) f.push_back(c == columns[0] ? "total" : now.totals.contains(c) ? field(now.totals[c]) : "");
  if (before) f.push_back(field(before->totals[compared]));
  out += csv_row(f);
  return out;
}

Reply report_reply(Ctx& ctx, const char* name, const Period& p, const Table& now, const std::optional<Period>& prev,
                   const std::optional<Table>& before, const std::vector<std::string>& columns,
                   const std::string& compared, Json extra = Json::object()) {
  if (wants_csv(ctx)) {
    return csv_reply(table_csv(columns, now, before ? &*before : nullptr, columns[0], compared),
                     std::string(name) + "-" + p.from + "-" + p.to);
  }
  Json out = extra;
  out["report"] = name;
  out["period"] = period_json(p, now);
  out["previous"] = prev ? period_json(*prev, *before) : Json(nullptr);
  return json_reply(200, out);
}

}  // namespace

std::optional<std::string> sales_report_sql(std::string_view by) {
  for (const auto& g : kGroupings) {
    if (by == g.name) return sales_sql(g);
  }
  return std::nullopt;
}

std::optional<std::string> sales_report_line_sql(std::string_view by) {
  for (const auto& g : kGroupings) {
    if (by == g.name) return line_sales_sql(g);
  }
  return std::nullopt;
}

Reply route_report_sales(Ctx& ctx) {
  auto by = query_value(ctx, "by").value_or("day");
  const Grouping* g = nullptr;
  for (const auto& candidate : kGroupings) {
    if (by == candidate.name) g = &candidate;
  }
  if (!g) bad_request("\"by\" must be one of day, hour, product, category, shop, branch, register, cashier.");
  Period p = period_of(ctx);
  Param shop = shop_of(ctx);
  (void)wants_csv(ctx);
  Table now = sales_table(ctx, *g, p, shop);
  std::optional<Period> prev;
  std::optional<Table> before;
  if (wants_compare(ctx)) {
    prev = previous_of(ctx, p);
    before = sales_table(ctx, *g, *prev, shop);
  }
  std::vector<std::string> columns{"key", "label", "orders", "quantity", "sales", "net"};
  if (g->margin) {
    columns.push_back("cost");
    columns.push_back("margin");
  }
  return report_reply(ctx, "sales", p, now, prev, before, columns, "sales", Json{{"by", by}});
}

Reply route_report_tax(Ctx& ctx) {
  Period p = period_of(ctx);
  Param shop = shop_of(ctx);
  std::vector<std::string> columns{"rate", "orders", "net", "tax", "gross"};
  Table now = simple_table(ctx, kTaxSql, "t.rate", p, shop, columns);
  std::optional<Period> prev;
  std::optional<Table> before;
  if (wants_compare(ctx)) {
    prev = previous_of(ctx, p);
    before = simple_table(ctx, kTaxSql, "t.rate", *prev, shop, columns);
  }
  return report_reply(ctx, "tax", p, now, prev, before, columns, "gross");
}

Reply route_report_tenders(Ctx& ctx) {
  Period p = period_of(ctx);
  Param shop = shop_of(ctx);
  std::vector<std::string> columns{"method", "orders", "amount"};
  Table now = simple_table(ctx, kTenderSql, "y.method", p, shop, columns);
  std::optional<Period> prev;
  std::optional<Table> before;
  if (wants_compare(ctx)) {
    prev = previous_of(ctx, p);
    before = simple_table(ctx, kTenderSql, "y.method", *prev, shop, columns);
  }
  return report_reply(ctx, "tenders", p, now, prev, before, columns, "amount");
}

Reply route_report_refunds(Ctx& ctx) {
  Period p = period_of(ctx);
  Param shop = shop_of(ctx);
  std::vector<std::string> columns{"day", "refunds", "total", "voids", "voidTotal"};
  const std::string group = "to_char(o.created_at AT TIME ZONE s.timezone, 'YYYY-MM-DD')";
  Table now = simple_table(ctx, kRefundSql, group, p, shop, columns);
  std::optional<Period> prev;
  std::optional<Table> before;
  if (wants_compare(ctx)) {
    prev = previous_of(ctx, p);
    before = simple_table(ctx, kRefundSql, group, *prev, shop, columns);
  }
  return report_reply(ctx, "refunds", p, now, prev, before, columns, "total");
}

Reply route_report_discounts(Ctx& ctx) {
  auto by = query_value(ctx, "by").value_or("day");
  const DiscountGrouping* g = nullptr;
  for (const auto& candidate : kDiscountGroupings) {
    if (by == candidate.name) g = &candidate;
  }
  if (!g) bad_request("\"by\" must be one of day, cashier, product.");
  Period p = period_of(ctx);
  Param shop = shop_of(ctx);
  std::vector<std::string> columns{"key", "label", "orders", "lines", "amount", "lineDiscount", "orderDiscount", "discount"};
  std::string sql = discount_sql(*g);
  Table now = simple_table(ctx, sql, g->key, p, shop, columns, kDiscounted);
  std::optional<Period> prev;
  std::optional<Table> before;
  if (wants_compare(ctx)) {
    prev = previous_of(ctx, p);
    before = simple_table(ctx, sql, g->key, *prev, shop, columns, kDiscounted);
  }
  return report_reply(ctx, "discounts", p, now, prev, before, columns, "discount", Json{{"by", by}});
}

Reply route_report_shifts(Ctx& ctx) {
  Period p = period_of(ctx);
  Param shop = shop_of(ctx);
  std::vector<std::string> columns = shift_columns();
  Table now = shift_table(ctx, p, shop);
  std::optional<Period> prev;
  std::optional<Table> before;
  if (wants_compare(ctx)) {
    prev = previous_of(ctx, p);
    before = shift_table(ctx, *prev, shop);
  }
  return report_reply(ctx, "shifts", p, now, prev, before, columns, "difference");
}

}  // namespace vokar::server
