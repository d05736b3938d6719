// The orders the tills pushed, for the back office: search, one order with
// its lines and payments, and the day's sales per shop.
#include "server/office.h"

namespace vokar::server {

using core::Json;

namespace {

// Takes a string literal, as the pieces are joined at compile time, and gives SQL that prints a
// timestamp in UTC with milliseconds and a closing Z, such as 2027-01-02T09:05:07.250Z.
#define VOKAR_UTC(col) "to_char(" col " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

// Readers pick these columns by position: summary_json takes 0 to 10 and route_order 11 to 19, so
// a column added in the middle shifts every later one. Amounts are cast to text to keep their
// exact decimal digits. The join gives the WHERE clause the shop's time zone as s.timezone, and
// the trailing space lets that clause be appended directly.
constexpr const char* kSummary =
    "SELECT o.id, o.client_uuid, o.shop_id, o.branch_id, o.register_id, o.offline_ref, o.receipt_no, "
    VOKAR_UTC("o.created_at") ", o.total::text, o.tax_total::text, o.status, o.subtotal::text, "
    "o.discount_total::text, o.tip::text, o.paid_total::text, o.change::text, o.cashier, o.note, "
    "o.balance_due::text, o.tax_inclusive FROM orders o JOIN shops s ON s.id = o.shop_id ";

// Keeps SQL null apart from empty text, which r.text alone would both return as "".
Json optional(const Rows& r, int i, int col) {
  auto v = r.maybe(i, col);
  return v ? Json(*v) : Json(nullptr);
}

// Shared by the search and the single order, so both show the same first eleven fields. The
// receipt number goes out as a JSON number, the amounts as strings.
Json summary_json(const Rows& r, int i) {
  return Json{{"id", r.text(i, 0)},         {"clientUuid", r.text(i, 1)}, {"shopId", r.text(i, 2)},
              {"branchId", optional(r, i, 3)}, {"registerId", r.text(i, 4)}, {"offlineRef", r.text(i, 5)},
              {"receiptNo", r.integer(i, 6)}, {"createdAt", r.text(i, 7)}, {"total", r.text(i, 8)},
              {"taxTotal", r.text(i, 9)},   {"status", r.text(i, 10)}};
}

// An empty value counts as absent: "?shop=" searches as if no shop had been given, and callers can
// rely on at least one character.
std::optional<std::string> query_value(Ctx& ctx, const char* key) {
  auto found = ctx.query.find(key);
  if (found == ctx.query.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// An absent value becomes SQL NULL, which is what switches a filter off in the queries below.
Param param(const std::optional<std::string>& v) { return v ? Param(*v) : Param(std::nullopt); }

}  // namespace

// Checks each query value first, then runs one fixed statement in which unused filters are NULL.
// The checks rely on bad_request leaving the function: the code after them uses the values as
// valid.
Reply route_orders(Ctx& ctx) {
  auto shop = query_value(ctx, "shop");
  auto date = query_value(ctx, "date");
  auto receipt = query_value(ctx, "receipt");
  auto amount = query_value(ctx, "amount");
  // The statement casts these texts to uuid, date and numeric, so a malformed one has to be turned
  // down here or it would come back as a database error.
  if (shop && !is_uuid(*shop)) bad_request("\"shop\" must be a shop's id.");
  if (date && !is_date(*date)) bad_request("\"date\" must be a date like 2027-01-02 between the years 2000 and 2199.");
  if (receipt && receipt->size() > 40) bad_request("\"receipt\" is longer than 40 characters.");
  if (amount && !is_decimal_text(*amount)) bad_request("\"amount\" must be decimal text like 12.50.");
  long long limit = 50, offset = 0;
  if (auto l = query_value(ctx, "limit")) {
    // The length test comes first, so stoll only sees up to three digits and cannot overflow; the
    // digit test also refuses signs and spaces. "0" and "201" fail the range, while "007" passes
    // as 7.
    if (l->size() > 3 || l->find_first_not_of("0123456789") != std::string::npos || std::stoll(*l) < 1 ||
        std::stoll(*l) > 200) {
      bad_request("\"limit\" must be a whole number from 1 to 200.");
    }
    limit = std::stoll(*l);
  }
  if (auto o = query_value(ctx, "offset")) {
    // Seven digits at most make 9999999 the highest offset, and with no minus sign accepted there
    // is no lower bound to test.
    if (o->size() > 7 || o->find_first_not_of("0123456789") != std::string::npos) {
      bad_request("\"offset\" must be a whole number below 10000000.");
    }
    offset = std::stoll(*o);
  }
  // A day runs from local midnight up to, but not including, the next local midnight in the
  // order's own shop: 2027-01-02 in Berlin is 23:00 UTC on the 1st to 23:00 UTC on the 2nd. Taking
  // the next date's midnight, not 24 hours more, keeps days with a clock change right. Amounts
  // compare as numbers, so 12.5 finds 12.50; receipts compare as text, so "012" does not find
  // receipt number 12. The id settles equal times, so that pages do not overlap by chance
  // ordering.
  auto rows = ctx.sql(
      std::string(kSummary) +
          "WHERE o.organisation_id = $1 AND ($2::uuid IS NULL OR o.shop_id = $2::uuid) "
          "AND ($3::date IS NULL OR (o.created_at >= ($3::date::timestamp AT TIME ZONE s.timezone) "
          "AND o.created_at < (($3::date + 1)::timestamp AT TIME ZONE s.timezone))) "
          "AND ($4::text IS NULL OR o.offline_ref = $4 OR o.receipt_no::text = $4) "
          "AND ($5::numeric IS NULL OR o.total = $5::numeric) "
          "ORDER BY o.created_at DESC, o.id LIMIT $6 OFFSET $7",
      {ctx.caller.organisation_id, param(shop), param(date), param(receipt), param(amount), std::to_string(limit),
       std::to_string(offset)});
  Json list = Json::array();
  for (int i = 0; i < rows.size(); ++i) list.push_back(summary_json(rows, i));
  return json_reply(200, Json{{"orders", list}});
}

// The first query ties the order to the caller's organisation. The lines, payments and taxes are
// then read by order id alone, so they must stay behind that check.
Reply route_order(Ctx& ctx) {
  auto rows = ctx.sql(std::string(kSummary) + "WHERE o.id = $1 AND o.organisation_id = $2",
                      {ctx.path[0], ctx.caller.organisation_id});
  // An unknown id and another organisation's order both give no row, and so the same answer.
  if (rows.empty()) not_found();
  Json order = summary_json(rows, 0);
  order["subtotal"] = rows.text(0, 11);
  order["discountTotal"] = rows.text(0, 12);
  order["tip"] = rows.text(0, 13);
  order["paidTotal"] = rows.text(0, 14);
  order["change"] = rows.text(0, 15);
  order["cashier"] = optional(rows, 0, 16);
  order["note"] = rows.text(0, 17);
  order["balanceDue"] = rows.text(0, 18);
  order["taxInclusive"] = rows.boolean(0, 19);
  auto lines = ctx.sql(
      "SELECT line_id, product_id, name, quantity::text, unit, unit_price::text, amount::text, discount::text, "
      "order_share::text, net::text, tax_rate::text, note FROM order_lines WHERE order_id = $1 ORDER BY position",
      {ctx.path[0]});
  // Set to an array before the loop, so an order without lines gives [] and not a missing field;
  // payments, taxes and refunds do the same.
  order["lines"] = Json::array();
  for (int i = 0; i < lines.size(); ++i) {
    order["lines"].push_back(Json{{"id", lines.text(i, 0)},         {"productId", lines.text(i, 1)},
                                  {"name", lines.text(i, 2)},       {"quantity", lines.text(i, 3)},
                                  {"unit", lines.text(i, 4)},       {"unitPrice", lines.text(i, 5)},
                                  {"amount", lines.text(i, 6)},     {"discount", lines.text(i, 7)},
                                  {"orderShare", lines.text(i, 8)}, {"net", lines.text(i, 9)},
                                  {"taxRate", lines.text(i, 10)},   {"note", lines.text(i, 11)}});
  }
  auto payments = ctx.sql(
      "SELECT method, amount::text, tendered::text, change::text, label FROM order_payments WHERE order_id = $1 "
      "ORDER BY position",
      {ctx.path[0]});
  order["payments"] = Json::array();
  for (int i = 0; i < payments.size(); ++i) {
    order["payments"].push_back(Json{{"method", payments.text(i, 0)},
                                     {"amount", payments.text(i, 1)},
                                     {"tendered", payments.text(i, 2)},
                                     {"change", payments.text(i, 3)},
                                     {"label", payments.text(i, 4)}});
  }
  auto taxes = ctx.sql("SELECT rate::text, base::text, tax::text FROM order_taxes WHERE order_id = $1 ORDER BY position",
                       {ctx.path[0]});
  order["taxes"] = Json::array();
  for (int i = 0; i < taxes.size(); ++i) {
    order["taxes"].push_back(Json{{"rate", taxes.text(i, 0)}, {"base", taxes.text(i, 1)}, {"tax", taxes.text(i, 2)}});
  }
  auto refunds = ctx.sql("SELECT id, client_uuid, " VOKAR_UTC("created_at") ", total::text, reason FROM refunds "
                         "WHERE order_id = $1 AND organisation_id = $2 ORDER BY created_at",
                         {ctx.path[0], ctx.caller.organisation_id});
  order["refunds"] = Json::array();
  for (int i = 0; i < refunds.size(); ++i) {
    order["refunds"].push_back(Json{{"id", refunds.text(i, 0)},
                                    {"clientUuid", refunds.text(i, 1)},
                                    {"createdAt", refunds.text(i, 2)},
                                    {"total", refunds.text(i, 3)},
                                    {"reason", refunds.text(i, 4)}});
  }
  return json_reply(200, order);
}

// Gives one entry per shop of the organisation, with zeros for a shop that sold nothing that day.
Reply route_day_sales(Ctx& ctx) {
  auto date = query_value(ctx, "date");
  if (date && !is_date(*date)) bad_request("\"date\" must be a date like 2027-01-02 between the years 2000 and 2199.");
  // Without a date each shop gets its own today: at 23:30 UTC on 1 January, Berlin is on the 2nd
  // and London still on the 1st. Orders and refunds are summed in separate subqueries, because
  // joining them would multiply rows: 2 orders and 3 refunds would count as 6. A refund belongs to
  // the day it was made, whatever the day of its order, and is not taken off the total. The sums
  // are null over no rows, hence the coalesce.
  auto rows = ctx.sql(
      "SELECT s.id, s.name, d.day::text, coalesce(o.n, 0), coalesce(o.total, 0)::text, coalesce(o.tax, 0)::text, "
      "coalesce(r.total, 0)::text FROM shops s "
      "CROSS JOIN LATERAL (SELECT coalesce($2::date, (now() AT TIME ZONE s.timezone)::date) AS day) d "
      "CROSS JOIN LATERAL (SELECT (d.day::timestamp AT TIME ZONE s.timezone) AS from_t, "
      "  ((d.day + 1)::timestamp AT TIME ZONE s.timezone) AS to_t) t "
      "LEFT JOIN LATERAL (SELECT count(*) AS n, sum(total) AS total, sum(tax_total) AS tax FROM orders "
      "  WHERE organisation_id = $1 AND shop_id = s.id AND created_at >= t.from_t AND created_at < t.to_t) o ON true "
      "LEFT JOIN LATERAL (SELECT sum(total) AS total FROM refunds "
      "  WHERE organisation_id = $1 AND shop_id = s.id AND created_at >= t.from_t AND created_at < t.to_t) r ON true "
      "WHERE s.organisation_id = $1 ORDER BY s.name",
      {ctx.caller.organisation_id, param(date)});
  Json shops = Json::array();
  for (int i = 0; i < rows.size(); ++i) {
    shops.push_back(Json{{"shopId", rows.text(i, 0)},
                         {"name", rows.text(i, 1)},
                         {"date", rows.text(i, 2)},
                         {"orders", rows.integer(i, 3)},
                         {"total", rows.text(i, 4)},
                         {"tax", rows.text(i, 5)},
                         {"refunds", rows.text(i, 6)}});
  }
  // The outer date only repeats what was asked for. It is null otherwise, since the shops may then
  // be on different days; each shop's entry carries the day used.
  return json_reply(200, Json{{"date", date ? Json(*date) : Json(nullptr)}, {"shops", shops}});
}

}  // namespace vokar::server
