// The accounting export of a period and the closing of periods.
//
// An export is made of parts, each one statement over the synced tables:
// the sales journal (one line per receipt), the tax summary per rate, the
// payments per tender, the refunds, the cash movements and the Z reports.
// Orders and refunds are booked on their shop's local day, unless they
// arrived after the day was closed: then on the first open day after the
// closing (later corrections go to the open period, never into a closed
// one), so a closed period's export never changes.
#include "server/office.h"

namespace vokar::server {

using core::Json;

namespace {

// Pastes SQL text at compile time, so `col` must be a string literal. The timestamp is shifted to
// UTC before formatting, which is what makes the literal Z true: 10:05 at +02:00 comes out as
// "2027-01-02T08:05:00.000Z" whatever the session's time zone is.
#define VOKAR_UTC(col) "to_char(" col " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

// The booking day `b.booked` of a row `x` with created_at and received_at.
#define VOKAR_BOOKED                                                                                         \
  " CROSS JOIN LATERAL (SELECT (x.created_at AT TIME ZONE s.timezone)::date AS day) d "                     \
  "CROSS JOIN LATERAL (SELECT CASE WHEN d.day <= k.t THEN k.t + 1 ELSE d.day END AS booked FROM "           \
  "(SELECT max(c.through) AS t FROM accounting_closings c WHERE c.organisation_id = $1 "                    \
  "AND c.closed_at < x.received_at) k) b "

// Needs the aliases `x` and `b`, so it can only follow VOKAR_BOOKED in a statement. It filters on
// the booking day, both ends included; the spaces at its ends keep it apart from the neighbouring
// keywords.
#define VOKAR_IN_PERIOD " x.organisation_id = $1 AND b.booked BETWEEN $2::date AND $3::date "

// The export binds the same three parameters to each statement: $1 the organisation, $2 the first
// day, $3 the last day. Result columns are read by position, so `columns` and the SELECT list must
// agree in number and order.
struct Part {
  // Serves as the `part` query value, as part of the CSV file name and, in camelCase, as the JSON
  // member.
  const char* name;
  // No space after a comma: the pieces are not trimmed.
  const char* columns;  // comma separated, as in the CSV header
  const char* sql;
};

// The booking rule by example: with a closing through 2027-01-31, an order of 2027-01-30 received
// after that closing is booked on 2027-02-01. Without an earlier closing `k.t` is null, the
// comparison is not true and the order keeps its own day. The cash and z_reports parts select on
// the local day of the movement or of the session's closing instead. In the tax part a base of 119
// with tax included and tax 19 gives net 100, gross 119; a base of 100 without it gives the same.
constexpr Part kParts[] = {
    {"journal",
     "booked_day,day,shop,register,receipt_no,offline_ref,order_id,created_at,net,tax,total,tip,payments,cashier",
     "SELECT b.booked::text, d.day::text, s.name, g.tag, x.receipt_no::text, x.offline_ref, x.id::text, "
     VOKAR_UTC("x.created_at") ", (x.total - x.tax_total)::text, x.tax_total::text, x.total::text, x.tip::text, "
     "coalesce((SELECT string_agg(p.method || ':' || p.amount::text, ';' ORDER BY p.position) FROM order_payments p "
     "WHERE p.order_id = x.id), ''), coalesce(x.cashier, '') "
     "FROM orders x JOIN shops s ON s.id = x.shop_id JOIN registers g ON g.id = x.register_id" VOKAR_BOOKED
     "WHERE" VOKAR_IN_PERIOD "ORDER BY b.booked, x.created_at, x.id"},
    {"tax", "rate,receipts,net,tax,gross",
     "SELECT trim_scale(t.rate)::text, count(DISTINCT x.id)::text, "
     "sum(CASE WHEN x.tax_inclusive THEN t.base - t.tax ELSE t.base END)::text, sum(t.tax)::text, "
     "sum(CASE WHEN x.tax_inclusive THEN t.base ELSE t.base + t.tax END)::text "
     "FROM orders x JOIN shops s ON s.id = x.shop_id JOIN order_taxes t ON t.order_id = x.id" VOKAR_BOOKED
     "WHERE" VOKAR_IN_PERIOD "GROUP BY t.rate ORDER BY t.rate"},
    {"tenders", "method,receipts,amount",
     "SELECT p.method, count(DISTINCT x.id)::text, sum(p.amount)::text "
     "FROM orders x JOIN shops s ON s.id = x.shop_id JOIN order_payments p ON p.order_id = x.id" VOKAR_BOOKED
     "WHERE" VOKAR_IN_PERIOD "GROUP BY p.method ORDER BY p.method"},
    {"refunds", "booked_day,day,shop,register,refund_id,order_ref,created_at,total,reason",
     "SELECT b.booked::text, d.day::text, s.name, g.tag, x.id::text, coalesce(o.offline_ref, x.order_client_uuid), "
     VOKAR_UTC("x.created_at") ", x.total::text, x.reason "
     "FROM refunds x JOIN shops s ON s.id = x.shop_id JOIN registers g ON g.id = x.register_id "
     "LEFT JOIN orders o ON o.id = x.order_id" VOKAR_BOOKED "WHERE" VOKAR_IN_PERIOD
     "ORDER BY b.booked, x.created_at, x.id"},
    {"cash", "day,shop,register,session,at,kind,amount,reason",
     "SELECT (m.at AT TIME ZONE s.timezone)::date::text, s.name, g.tag, x.session_key, " VOKAR_UTC("m.at")
     ", m.kind, m.amount::text, m.reason FROM cash_movements m JOIN register_sessions x ON x.id = m.session_id "
     "JOIN shops s ON s.id = x.shop_id JOIN registers g ON g.id = x.register_id WHERE x.organisation_id = $1 "
     "AND (m.at AT TIME ZONE s.timezone)::date BETWEEN $2::date AND $3::date ORDER BY m.at, g.tag, m.position"},
    {"z_reports", "day,shop,register,z_no,opened_at,closed_at,opening_float,expected,counted,difference,receipts,sales",
     "SELECT (x.closed_at AT TIME ZONE s.timezone)::date::text, s.name, g.tag, x.z_no::text, " VOKAR_UTC("x.opened_at")
     ", " VOKAR_UTC("x.closed_at") ", x.opening_float::text, coalesce(x.expected::text, ''), "
     "coalesce(x.counted::text, ''), coalesce(x.difference::text, ''), count(o.id)::text, coalesce(sum(o.total), 0)::text "
     "FROM register_sessions x JOIN shops s ON s.id = x.shop_id JOIN registers g ON g.id = x.register_id "
     "LEFT JOIN orders o ON o.register_id = x.register_id AND o.session_key = x.session_key "
     "WHERE x.organisation_id = $1 AND x.status = 'closed' AND x.closed_at IS NOT NULL "
     "AND (x.closed_at AT TIME ZONE s.timezone)::date BETWEEN $2::date AND $3::date "
     "GROUP BY x.id, s.name, s.timezone, g.tag ORDER BY x.closed_at, g.tag"},
};

std::vector<std::string> split_columns(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    // Without a comma the rest was the last piece, and the empty view ends the loop.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return out;
}

// camelCase of a CSV column for the JSON members ("booked_day" -> "bookedDay").
std::string member_name(const std::string& column) {
  std::string out;
  bool up = false;
  for (char c : column) {
    if (c == '_') {
      up = true;
    } else {
      // The arithmetic holds only for a lower-case ASCII letter after an underscore, so column and
      // part names must keep to that: "z_no" becomes "zNo".
      out += up ? static_cast<char>(c - 'a' + 'A') : c;
      up = false;
    }
  }
  return out;
}

// The last closed day of the caller's organisation. max() gives one row even when nothing was
// closed, with a null value; callers take the empty optional as "nothing closed yet".
std::optional<std::string> closed_through(Ctx& ctx) {
  return ctx.sql("SELECT max(through)::text FROM accounting_closings WHERE organisation_id = $1",
                 {ctx.caller.organisation_id})
      .maybe(0, 0);
}

// Relies on bad_request not returning: the iterators are dereferenced right after the checks.
std::pair<std::string, std::string> period_of(Ctx& ctx) {
  auto from = ctx.query.find("from");
  auto to = ctx.query.find("to");
  if (from == ctx.query.end() || !is_date(from->second)) {
    bad_request("\"from\" must be a date like 2027-01-02 between the years 2000 and 2199.");
  }
  if (to == ctx.query.end() || !is_date(to->second)) {
    bad_request("\"to\" must be a date like 2027-01-02 between the years 2000 and 2199.");
  }
  // Comparing text is enough because year, month and day have fixed widths and stand in that
  // order. Equal dates are allowed and mean a single day.
  if (from->second > to->second) bad_request("\"to\" must not come before \"from\".");
  return {from->second, to->second};
}

}  // namespace

Reply route_accounting_export(Ctx& ctx) {
  auto [from, to] = period_of(ctx);
  auto format = ctx.query.find("format");
  bool csv = format != ctx.query.end() && format->second == "csv";
  if (format != ctx.query.end() && !csv && format->second != "json") bad_request("\"format\" must be csv or json.");
  auto part = ctx.query.find("part");
  // Stays null when no part was asked for, which means all of them; otherwise it points into
  // kParts, so the loop below can compare addresses.
  const Part* only = nullptr;
  if (part != ctx.query.end()) {
    for (const auto& p : kParts) {
      if (part->second == p.name) only = &p;
    }
    if (!only) bad_request("\"part\" must be one of journal, tax, tenders, refunds, cash, z_reports.");
  }
  // The parts have different columns and cannot share one table. From here on `csv` implies that
  // `only` is set, which the file name below depends on.
  if (csv && !only) bad_request("A CSV export is of one part: add part=journal, tax, tenders, refunds, cash or z_reports.");
  Json out{{"from", from}, {"to", to}};
  auto closed = closed_through(ctx);
  out["closedThrough"] = closed ? Json(*closed) : Json(nullptr);
  std::string text;
  for (const auto& p : kParts) {
    if (only && only != &p) continue;
    auto columns = split_columns(p.columns);
    auto rows = ctx.sql(p.sql, {ctx.caller.organisation_id, from, to});
    if (csv) {
      // Assigning rather than appending is fine, as a CSV request gets past the filter for one
      // part only.
      text = csv_row(columns);
      for (int i = 0; i < rows.size(); ++i) {
        std::vector<std::string> fields;
        for (std::size_t c = 0; c < columns.size(); ++c) fields.push_back(rows.text(i, static_cast<int>(c)));
        text += csv_row(fields);
      }
      continue;
    }
    Json list = Json::array();
    for (int i = 0; i < rows.size(); ++i) {
      Json row = Json::object();
      // Amounts and counts stay strings in the JSON too, so decimals arrive exactly as the
      // database wrote them.
      for (std::size_t c = 0; c < columns.size(); ++c) row[member_name(columns[c])] = rows.text(i, static_cast<int>(c));
      list.push_back(std::move(row));
    }
    out[member_name(p.name)] = std::move(list);
  }
  if (csv) {
    // Both dates have passed is_date before they go into the header.
    return Reply{200, std::move(text),
                 {{"Content-Type", "text/csv; charset=utf-8"},
                  {"Content-Disposition",
                   "attachment; filename=\"accounting-" + std::string(only->name) + "-" + from + "-" + to + ".csv\""}}};
  }
  return json_reply(200, out);
}

Reply route_accounting_periods(Ctx& ctx) {
  // The left join keeps a closing whose user is not found; its closedBy is then empty text.
  auto rows = ctx.sql("SELECT through::text, " VOKAR_UTC("closed_at") ", coalesce(u.email, '') FROM accounting_closings c "
                      "LEFT JOIN users u ON u.id = c.closed_by WHERE c.organisation_id = $1 ORDER BY through",
                      {ctx.caller.organisation_id});
  Json list = Json::array();
  for (int i = 0; i < rows.size(); ++i) {
    list.push_back(Json{{"through", rows.text(i, 0)}, {"closedAt", rows.text(i, 1)}, {"closedBy", rows.text(i, 2)}});
  }
  auto closed = closed_through(ctx);
  return json_reply(200, Json{{"closedThrough", closed ? Json(*closed) : Json(nullptr)}, {"closings", list}});
}

// Closes every day up to `through` (a day already over in every shop).
Reply route_accounting_close(Ctx& ctx) {
  Json body = ctx.body();
  std::string through = need_text(body, "through", 10);
  if (!is_date(through)) bad_request("\"through\" must be a date like 2027-01-02 between the years 2000 and 2199.");
  // Lets one closing per organisation run at a time, until the transaction ends. It must come
  // before the last closed day is read, or two requests could both pass the check below. Two
  // organisations with the same hash merely wait for each other.
  ctx.sql("SELECT pg_advisory_xact_lock(hashtext('closing:' || $1))", {ctx.caller.organisation_id});
  auto closed = closed_through(ctx);
  // Closings only move forward: after 2027-01-31 the earliest day accepted is 2027-02-01.
  if (closed && through <= *closed) bad_request("The days up to " + *closed + " are already closed.");
  auto open = ctx.sql(
      "SELECT bool_or($2::date >= (now() AT TIME ZONE timezone)::date) FROM shops WHERE organisation_id = $1",
      {ctx.caller.organisation_id, through});
  // One shop where the day is not over is enough to refuse: 2027-01-31 may have ended in Auckland
  // while it still runs in Berlin. bool_or is null for an organisation without shops, and the
  // closing then goes ahead.
  if (!open.null(0, 0) && open.boolean(0, 0)) bad_request("A period can be closed once its last day is over in every shop.");
  // This row is what the booking rule looks up: orders and refunds received after its closed_at
  // can no longer be booked on a day up to `through`.
  ctx.sql("INSERT INTO accounting_closings (organisation_id, through, closed_by) VALUES ($1, $2::date, $3)",
          {ctx.caller.organisation_id, through, ctx.caller.user_id});
  return json_reply(201, Json{{"closedThrough", through}});
}

}  // namespace vokar::server
