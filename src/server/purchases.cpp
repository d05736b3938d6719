// Purchases: suppliers, purchase orders, receiving a delivery in part or
// whole (stock booked in, the product's cost moved to the weighted average
// of what was in stock and what came), returns to the supplier, and a
// purchase order as CSV.
//
// A receipt or a return takes the branch's stock lock (as the stock writes
// do), then the organisation's catalogue lock before it writes the cost,
// so the catalogue's change numbers keep their order.
#include <map>
#include <set>

#include "server/office.h"

namespace vokar::server {

using core::Json;

namespace {

// The refusal text in lines_of spells this number out, so the two have to change together.
constexpr std::size_t kLinesCap = 500;

// The pieces are joined as adjacent string literals, so col must itself be a literal, not a
// variable. The result always starts with the ten characters of the date, which the CSV route cuts
// out.
#define VOKAR_UTC(col) "to_char(" col " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

// The second check refuses a name made of spaces and tabs alone. A name that passes is returned as
// it came, with outer spaces kept.
std::string need_name(const Json& body) {
  std::string name = need_text(body, "name", 120);
  if (name.find_first_not_of(" \t") == std::string::npos) bad_request("\"name\" must not be empty.");
  return name;
}

// Columns are read by position, so a query feeding this must select id, name, email, phone and
// note in that order, as the list query and the RETURNING clause below do.
Json supplier_json(const Rows& r, int i) {
  return Json{{"id", r.text(i, 0)}, {"name", r.text(i, 1)}, {"email", r.text(i, 2)}, {"phone", r.text(i, 3)},
              {"note", r.text(i, 4)}};
}

// The result refers into body, so the caller must keep body alive while it reads the lines. One to
// 500 entries pass; what each entry holds is checked by the caller.
const Json& lines_of(const Json& body) {
  auto found = body.find("lines");
  if (found == body.end() || !found->is_array()) bad_request("\"lines\" must be a list.");
  if (found->empty()) bad_request("\"lines\" must not be empty.");
  if (found->size() > kLinesCap) bad_request("\"lines\" holds more than 500 lines.");
  return *found;
}

// Works on the text, so no precision is lost to floating point. "0.50" passes because of the 5,
// "0.00" holds nothing but zeros and a point and fails, and "-2" fails on its sign. The text must
// be a decimal already checked and not empty, since the first character is read unconditionally.
bool positive(const std::string& decimal) {
  return decimal[0] != '-' && decimal.find_first_not_of("0.") != std::string::npos;
}

// The order's branch, when it belongs to the caller's organisation.
std::string order_branch(Ctx& ctx, const std::string& order_id) {
  auto r = ctx.sql("SELECT branch_id FROM purchase_orders WHERE id = $1 AND organisation_id = $2",
                   {order_id, ctx.caller.organisation_id});
  // An order of another organisation is answered just like one that does not exist. kOrderLines
  // filters by order id alone, so this check has to come before it is run.
  if (r.empty()) not_found();
  return r.text(0, 0);
}

// Per line of the order: ordered, received and returned so far.
constexpr const char* kOrderLines =
    "SELECT l.product_id, l.name, trim_scale(l.quantity)::text, trim_scale(l.cost)::text, "
    "trim_scale(coalesce(sum(m.quantity) FILTER (WHERE m.kind = 'receipt'), 0))::text, "
    "trim_scale(coalesce(-sum(m.quantity) FILTER (WHERE m.kind = 'supplier_return'), 0))::text, "
    "trim_scale(greatest(l.quantity - coalesce(sum(m.quantity) FILTER (WHERE m.kind = 'receipt'), 0), 0))::text "
    "FROM purchase_order_lines l JOIN purchase_orders o ON o.id = l.order_id "
    "LEFT JOIN stock_movements m ON m.reference = l.order_id AND m.product_id = l.product_id "
    "  AND m.organisation_id = o.organisation_id AND m.kind IN ('receipt', 'supplier_return') "
    "WHERE l.order_id = $1 GROUP BY l.order_id, l.position, l.product_id, l.name, l.quantity, l.cost "
    "ORDER BY l.position";

Json order_json(Ctx& ctx, const std::string& id) {
  auto o = ctx.sql(
      "SELECT o.id, o.number, o.supplier_id, s.name, o.branch_id, b.name, o.note, " VOKAR_UTC("o.created_at")
      " FROM purchase_orders o JOIN suppliers s ON s.id = o.supplier_id JOIN branches b ON b.id = o.branch_id "
      "WHERE o.id = $1 AND o.organisation_id = $2",
      {id, ctx.caller.organisation_id});
  if (o.empty()) not_found();
  // Columns 2 to 6 are ordered, cost, received, returned and open. With 10 ordered, 4 received and
  // 1 of those sent back, open is 6: a return does not reopen the line. Receiving more than was
  // ordered would leave open at 0, not below.
  auto l = ctx.sql(kOrderLines, {id});
  Json lines = Json::array();
  // Both start true and each line can only clear them. With lines of 5 and 3 and receipts of 5 and
  // 0, the second line clears all and the first clears none, which gives "partial". An order
  // without lines would read as "received"; lines_of keeps one from being created here.
  bool all = true, none = true;
  for (int i = 0; i < l.size(); ++i) {
    // Comparing with "0" as text works because trim_scale strips trailing zeros, so 0.000 arrives
    // as "0".
    all = all && l.text(i, 6) == "0";
    none = none && l.text(i, 4) == "0";
    lines.push_back(Json{{"productId", l.text(i, 0)}, {"name", l.text(i, 1)},     {"quantity", l.text(i, 2)},
                         {"cost", l.text(i, 3)},      {"received", l.text(i, 4)}, {"returned", l.text(i, 5)},
                         {"open", l.text(i, 6)}});
  }
  return Json{{"id", o.text(0, 0)},         {"number", o.integer(0, 1)},  {"supplierId", o.text(0, 2)},
              {"supplierName", o.text(0, 3)}, {"branchId", o.text(0, 4)}, {"branchName", o.text(0, 5)},
              {"note", o.text(0, 6)},       {"createdAt", o.text(0, 7)},
              {"status", all ? "received" : none ? "open" : "partial"}, {"lines", lines}};
}

// The lock lasts until the transaction ends and there is no unlock, so the reads and writes it
// protects must run in that same transaction. Two branches whose hashes collide merely wait for
// each other.
void lock_branch(Ctx& ctx, const std::string& branch) {
  ctx.sql("SELECT pg_advisory_xact_lock(hashtext('stock:' || $1))", {branch});
}

// A CSV field: quoted when it holds a separator, a quote or a line break,
// and a leading = + - @ kept from being read as a formula.
std::string csv_field(std::string_view text) {
  std::string out(text);
  // A negative number such as "-5.00" stays as it is so that it still reads as a number, while
  // "-abc" gets an apostrophe in front.
  if (!out.empty() && (out[0] == '=' || out[0] == '+' || out[0] == '@' || (out[0] == '-' && !is_decimal_text(out)))) {
    out.insert(out.begin(), '\'');
  }
  // This runs after the apostrophe is added, so the apostrophe ends up inside the quotes. A quote
  // within the text is doubled: 5" pipe becomes "5"" pipe".
  if (out.find_first_of(",\"\r\n") == std::string::npos) return out;
  std::string quoted = "\"";
  for (char c : out) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Shared with the reports, so a change to quoting or line ends here changes their CSV too. Each
// row carries its own CRLF, and callers simply append rows to one another.
std::string csv_row(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += csv_field(fields[i]);
  }
  return line + "\r\n";
}

Reply route_suppliers(Ctx& ctx) {
  auto r = ctx.sql("SELECT id, name, email, phone, note FROM suppliers WHERE organisation_id = $1 ORDER BY lower(name)",
                   {ctx.caller.organisation_id});
  Json list = Json::array();
  for (int i = 0; i < r.size(); ++i) list.push_back(supplier_json(r, i));
  return json_reply(200, Json{{"suppliers", list}});
}

Reply route_supplier_create(Ctx& ctx) {
  Json body = ctx.body();
  // Optional texts left out of the request are stored as empty strings, not as NULL. RETURNING
  // gives the stored row in the column order supplier_json expects.
  auto r = ctx.sql(
      "INSERT INTO suppliers (organisation_id, name, email, phone, note) VALUES ($1, $2, $3, $4, $5) "
      "RETURNING id, name, email, phone, note",
      {ctx.caller.organisation_id, need_name(body), opt_text(body, "email", 200).value_or(""),
       opt_text(body, "phone", 60).value_or(""), opt_text(body, "note", 1000).value_or("")});
  return json_reply(201, supplier_json(r, 0));
}

Reply route_purchase_orders(Ctx& ctx) {
  auto branch = ctx.query.find("branch");
  // Left unset, this becomes a NULL parameter that switches the branch condition off, so one
  // statement serves both the filtered and the full list.
  std::optional<std::string> only;
  if (branch != ctx.query.end() && !branch->second.empty()) {
    // Checked before the query because the statement casts the value to uuid, and a malformed one
    // would fail there as a database error.
    if (!is_uuid(branch->second)) bad_request("\"branch\" must be a branch's id.");
    only = branch->second;
  }
  auto r = ctx.sql(
      "SELECT o.id FROM purchase_orders o WHERE o.organisation_id = $1 AND ($2::uuid IS NULL OR o.branch_id = $2::uuid) "
      "ORDER BY o.number DESC LIMIT 200",
      {ctx.caller.organisation_id, only ? Param(*only) : Param(std::nullopt)});
  Json list = Json::array();
  // order_json runs two queries for each order, so the limit of 200 above also bounds the work of
  // this loop.
  for (int i = 0; i < r.size(); ++i) list.push_back(order_json(ctx, r.text(i, 0)));
  return json_reply(200, Json{{"purchaseOrders", list}});
}

Reply route_purchase_order_create(Ctx& ctx) {
  Json body = ctx.body();
  std::string supplier = need_text(body, "supplierId", 40);
  std::string branch = need_text(body, "branchId", 40);
  // The format test comes first and short-circuits, so a malformed id never reaches the database.
  // Malformed, unknown and foreign ids all get the same answer.
  if (!is_uuid(supplier) || ctx.sql("SELECT 1 FROM suppliers WHERE id = $1 AND organisation_id = $2",
                                    {supplier, ctx.caller.organisation_id})
                                .empty()) {
    bad_request("There is no supplier with the id \"" + supplier + "\".");
  }
  if (!is_uuid(branch) || ctx.sql("SELECT 1 FROM branches WHERE id = $1 AND organisation_id = $2",
                                  {branch, ctx.caller.organisation_id})
                              .empty()) {
    bad_request("There is no branch with the id \"" + branch + "\".");
  }
  const Json& lines = lines_of(body);
  // Collects the lines with the product's name from the catalogue added, and nothing is written
  // until every line has passed.
  Json checked = Json::array();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string what = "Line " + std::to_string(i + 1) + ": ";
    if (!lines[i].is_object()) bad_request(what + "must be an object.");
    std::string product = need_text(lines[i], "productId", 64);
    std::string quantity = need_decimal(lines[i], "quantity", what);
    std::string cost = need_decimal(lines[i], "cost", what);
    if (!positive(quantity)) bad_request(what + "quantity must be above zero.");
    // Zero is allowed, unlike for the quantity, so goods that come free can be ordered.
    if (cost[0] == '-') bad_request(what + "cost must not be below zero.");
    // A product may stand on an order just once because stock movements are matched to lines by
    // order and product, not by line. If it stood on two lines, a receipt of 4 would count as 4
    // received on both.
    if (!seen.insert(product).second) bad_request(what + "the product \"" + product + "\" is given twice.");
    auto p = ctx.sql(
        "SELECT coalesce(doc->>'name', item_id), doc->>'trackStock' = 'true' FROM catalogue_items "
        "WHERE organisation_id = $1 AND kind = 'products' AND item_id = $2 AND NOT deleted",
        {ctx.caller.organisation_id, product});
    if (p.empty()) bad_request(what + "there is no product \"" + product + "\" in the catalogue.");
    // The flag is NULL when the product's document has no trackStock, so that case is tested
    // before the boolean is read. The name in the message falls back to the item id when the
    // product has none.
    if (p.null(0, 1) || !p.boolean(0, 1)) bad_request(what + "the product \"" + p.text(0, 0) + "\" does not keep stock.");
    checked.push_back(Json{{"productId", product}, {"name", p.text(0, 0)}, {"quantity", quantity}, {"cost", cost}});
  }
  // The next number is the highest so far plus one, so two orders created at once would read the
  // same highest number without this lock. It is held per organisation until the transaction ends.
  // The first order gets 1, and after 17 comes 18.
  ctx.sql("SELECT pg_advisory_xact_lock(hashtext('purchase:' || $1))", {ctx.caller.organisation_id});
  auto o = ctx.sql(
      "INSERT INTO purchase_orders (organisation_id, number, supplier_id, branch_id, note, created_by) "
      "SELECT $1, coalesce(max(number), 0) + 1, $2, $3, $4, $5 FROM purchase_orders WHERE organisation_id = $1 "
      "RETURNING id",
      {ctx.caller.organisation_id, supplier, branch, opt_text(body, "note", 1000).value_or(""), ctx.caller.user_id});
  // All lines go in with one statement. ORDINALITY counts from 1, so subtracting 1 makes positions
  // start at 0 in the order of the request. Quantities and costs travel as text and are cast to
  // numeric by the database, which keeps their exact decimals.
  ctx.sql(
      "INSERT INTO purchase_order_lines (order_id, position, product_id, name, quantity, cost) "
      "SELECT $1, x.ord - 1, x.\"productId\", x.name, x.quantity::numeric, x.cost::numeric "
      "FROM ROWS FROM (jsonb_to_recordset($2::jsonb) AS (\"productId\" text, name text, quantity text, cost text)) "
      "WITH ORDINALITY AS x(\"productId\", name, quantity, cost, ord)",
      {o.text(0, 0), core::write_json(checked)});
  return json_reply(201, order_json(ctx, o.text(0, 0)));
}

Reply route_purchase_order(Ctx& ctx) { return json_reply(200, order_json(ctx, ctx.path[0])); }

namespace {

// The lines of a delivery or a return, read one by one against the purchase
// order's lines (`order`, as kOrderLines reads them): an object naming a
// product of the order once, with a quantity above zero. Refusals name the
// line.
struct LineOfOrder {
  std::string what;  // "Line N: "
  std::string product;
  std::string quantity;
  int row;  // the product's row in `order`
};

// Remembers which products it has read, so a reader serves one request and reads each line once;
// reading the same line again would be refused as a duplicate. It copies the product ids and keeps
// no reference to the rows, but the row numbers it hands out are valid only for the rows it was
// built from.
class OrderLineReader {
 public:
  explicit OrderLineReader(const Rows& order) {
    for (int i = 0; i < order.size(); ++i) row_of_[order.text(i, 0)] = i;
  }

  LineOfOrder read(const Json& lines, std::size_t i) {
    std::string what = "Line " + std::to_string(i + 1) + ": ";
    if (!lines[i].is_object()) bad_request(what + "must be an object.");
    std::string product = need_text(lines[i], "productId", 64);
    std::string quantity = need_decimal(lines[i], "quantity", what);
    auto row = row_of_.find(product);
    if (row == row_of_.end()) bad_request(what + "the product \"" + product + "\" is not on this purchase order.");
    if (!seen_.insert(product).second) bad_request(what + "the product \"" + product + "\" is given twice.");
    if (!positive(quantity)) bad_request(what + "quantity must be above zero.");
    // The row lets the caller look up the line's open quantity, cost or name in the order's rows
    // without searching again.
    return {what, product, quantity, row->second};
  }

 private:
  std::map<std::string, int> row_of_;
  std::set<std::string> seen_;
};

}  // namespace

// A delivery: what came of each line (at most what is still open), at the
// order's cost or the one the delivery note says.
Reply route_purchase_receipt(Ctx& ctx) {
  Json body = ctx.body();
  Json receipt = book_delivery(ctx, ctx.path[0], lines_of(body), std::nullopt);
  // Read after the booking, so the received quantities and the status already include this
  // delivery.
  Json out = order_json(ctx, ctx.path[0]);
  out["receipt"] = std::move(receipt);
  return json_reply(201, out);
}

// Works in two passes: the first checks every line against what is still open, the second writes.
// The catalogue lock is thus taken only once the whole delivery is acceptable. The optional time
// dates the stock movements; without it they get the present time.
Json book_delivery(Ctx& ctx, const std::string& order_id, const Json& lines, const std::optional<std::string>& at) {
  std::string branch = order_branch(ctx, order_id);
  // A caller with a device id may receive only for its own branch. A caller without one may
  // receive for any branch of the organisation.
  if (!ctx.caller.device_id.empty() && branch != ctx.caller.branch_id) {
    bad_request("This purchase order is for another branch than this till's.");
  }
  // Must come before the open quantities are read. Otherwise two deliveries arriving together
  // could both see 6 open and both book 6.
  lock_branch(ctx, branch);
  auto open = ctx.sql(kOrderLines, {order_id});
  Json checked = Json::array();
  OrderLineReader reader(open);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineOfOrder l = reader.read(lines, i);
    std::string cost = opt_decimal(lines[i], "cost", l.what).value_or(open.text(l.row, 3));
    if (cost[0] == '-') bad_request(l.what + "cost must not be below zero.");
    // The database compares the values as numerics; as strings, "10" would sort before "9".
    // Delivering exactly what is open passes.
    if (ctx.sql("SELECT $1::numeric > $2::numeric", {l.quantity, open.text(l.row, 6)}).boolean(0, 0)) {
      bad_request(l.what + "only " + open.text(l.row, 6) + " of " + open.text(l.row, 1) +
                  " are still to come on this purchase order.");
    }
    checked.push_back(Json{{"productId", l.product}, {"quantity", l.quantity}, {"cost", cost}});
  }
  ctx.sql("SELECT pg_advisory_xact_lock(hashtext($1))", {ctx.caller.organisation_id});
  // The id is stored only within the note of each movement of this delivery, which ties the
  // movements together. Their reference column holds the order's id instead.
  std::string receipt = ctx.sql("SELECT gen_random_uuid()::text").text(0, 0);
  Json booked = Json::array();
  for (const auto& line : checked) {
    std::string product = line["productId"], quantity = line["quantity"], cost = line["cost"];
    // The weighted average of the stock on hand (every branch) at its
    // present cost and the delivery at its own; the delivery's cost when
    // nothing was in stock or no cost was known.
    auto avg = ctx.sql(
        "WITH on_hand AS (SELECT coalesce(sum(quantity), 0) AS q FROM stock_ledger WHERE organisation_id = $1 "
        "  AND product_id = $2), "
        "now_cost AS (SELECT cost FROM product_costs WHERE organisation_id = $1 AND product_id = $2 "
        "  ORDER BY from_at DESC, seq DESC LIMIT 1) "
        "SELECT trim_scale(CASE WHEN h.q <= 0 OR c.cost IS NULL THEN $4::numeric "
        "  ELSE round((h.q * c.cost + $3::numeric * $4::numeric) / (h.q + $3::numeric), 4) END)::text "
        "FROM on_hand h LEFT JOIN now_cost c ON true",
        {ctx.caller.organisation_id, product, quantity, cost});
    // With 10 in stock at 2.00 and 5 delivered at 3.50, the average is (20 + 17.50) / 15 = 2.5.
    // The query adds the delivery itself, so it runs before this line's movement is inserted.
    std::string new_cost = avg.text(0, 0);
    // unit_cost records what this delivery cost, not the new average. The order's id as reference
    // and the kind 'receipt' are what kOrderLines sums to find the received quantity.
    auto m = ctx.sql(
        "INSERT INTO stock_movements (organisation_id, branch_id, product_id, kind, quantity, reference, unit_cost, "
        "user_id, note, created_at) VALUES ($1, $2, $3, 'receipt', $4::numeric, $5::uuid, $6::numeric, $7, $8, "
        "coalesce($9::timestamptz, now())) RETURNING id",
        {ctx.caller.organisation_id, branch, product, quantity, order_id, cost, caller_user(ctx.caller),
         "receipt " + receipt, at});
    // A new cost row is added and the earlier ones stay, because the reports look up the cost that
    // applied at the time of each order.
    ctx.sql("INSERT INTO product_costs (organisation_id, product_id, cost, movement_id) VALUES ($1, $2, $3::numeric, $4)",
            {ctx.caller.organisation_id, product, new_cost, m.text(0, 0)});
    // The catalogue document carries the cost as a JSON string, and the item takes a fresh change
    // number. That number is drawn while the catalogue lock is held, so a later number cannot be
    // committed before an earlier one by another holder of the lock.
    ctx.sql(
        "UPDATE catalogue_items SET doc = jsonb_set(doc, '{cost}', to_jsonb($3::text)), change_seq = nextval('change_seq') "
        "WHERE organisation_id = $1 AND kind = 'products' AND item_id = $2",
        {ctx.caller.organisation_id, product, new_cost});
    booked.push_back(Json{{"productId", product}, {"quantity", quantity}, {"cost", cost}, {"productCost", new_cost}});
  }
  return Json{{"id", receipt}, {"lines", booked}};
}

// The limit applies to the branch's newest orders before the completed ones are dropped, so fewer
// than kTillPurchaseOrders may come back, and an open order older than that range is not listed. A
// caller without a branch gets an empty list.
Json till_purchase_orders(Ctx& ctx) {
  Json list = Json::array();
  if (ctx.caller.branch_id.empty()) return list;
  // Only the orders with a line still to come are read whole.
  auto r = ctx.sql(
      "SELECT o.id FROM (SELECT id, organisation_id, number FROM purchase_orders WHERE organisation_id = $1 "
      "AND branch_id = $2 ORDER BY number DESC LIMIT $3) o WHERE EXISTS (SELECT 1 FROM purchase_order_lines l "
      "WHERE l.order_id = o.id AND l.quantity > (SELECT coalesce(sum(m.quantity), 0) FROM stock_movements m "
      "WHERE m.organisation_id = o.organisation_id AND m.reference = o.id AND m.product_id = l.product_id "
      "AND m.kind = 'receipt')) ORDER BY o.number DESC",
      {ctx.caller.organisation_id, ctx.caller.branch_id, std::to_string(kTillPurchaseOrders)});
  for (int i = 0; i < r.size(); ++i) list.push_back(order_json(ctx, r.text(i, 0)));
  return list;
}

// Goods sent back to the supplier: at most what was received and not yet
// returned of each line.
Reply route_purchase_return(Ctx& ctx) {
  std::string branch = order_branch(ctx, ctx.path[0]);
  Json body = ctx.body();
  const Json& lines = lines_of(body);
  std::string note = opt_text(body, "note", 500).value_or("");
  // Taken before the received and returned quantities are read, so two returns at once cannot both
  // claim the same goods.
  lock_branch(ctx, branch);
  auto have = ctx.sql(kOrderLines, {ctx.path[0]});
  OrderLineReader reader(have);
  // Each line is checked and written in turn, against quantities read once before the loop. They
  // stay right because the reader refuses a product given twice, so no line depends on an earlier
  // one.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineOfOrder l = reader.read(lines, i);
    // With 8 received and 3 already sent back there is room for 5: a return of 5 passes and one of
    // 6 is refused.
    auto room = ctx.sql("SELECT trim_scale($1::numeric - $2::numeric)::text, $3::numeric > $1::numeric - $2::numeric",
                        {have.text(l.row, 4), have.text(l.row, 5), l.quantity});
    if (room.boolean(0, 1)) {
      bad_request(l.what + "only " + room.text(0, 0) + " of " + have.text(l.row, 1) +
                  " were received and not sent back.");
    }
    // The quantity is stored negative, and kOrderLines flips the sign back when it sums the
    // returns. The unit cost is the one on the order, even if a delivery came at another, and the
    // product's average cost is left as it is.
    ctx.sql(
        "INSERT INTO stock_movements (organisation_id, branch_id, product_id, kind, quantity, reference, unit_cost, "
        "user_id, note) VALUES ($1, $2, $3, 'supplier_return', -$4::numeric, $5::uuid, $6::numeric, $7, $8)",
        {ctx.caller.organisation_id, branch, l.product, l.quantity, ctx.path[0], have.text(l.row, 3),
         ctx.caller.user_id, note});
  }
  return json_reply(201, order_json(ctx, ctx.path[0]));
}

// Columns: number, date, supplier, branch, product_id, product, quantity,
// unit_cost, line_total, received, open.
Reply route_purchase_order_csv(Ctx& ctx) {
  Json o = order_json(ctx, ctx.path[0]);
  std::string csv = csv_row({"number", "date", "supplier", "branch", "product_id", "product", "quantity", "unit_cost",
                             "line_total", "received", "open"});
  for (const auto& l : o["lines"]) {
    // The database multiplies and rounds exact decimals, with halves going away from zero: 3 at
    // 1.335 is 4.005 and is written as 4.01.
    std::string total = ctx.sql("SELECT round($1::numeric * $2::numeric, 2)::text",
                                {l["quantity"].get<std::string>(), l["cost"].get<std::string>()})
                            .text(0, 0);
    // The first ten characters of createdAt are the date in UTC, which near midnight can differ
    // from the shop's local day.
    csv += csv_row({std::to_string(o["number"].get<long long>()), o["createdAt"].get<std::string>().substr(0, 10),
                    o["supplierName"], o["branchName"], l["productId"], l["name"], l["quantity"], l["cost"], total,
                    l["received"], l["open"]});
  }
  return Reply{200, std::move(csv),
               {{"Content-Type", "text/csv; charset=utf-8"},
                {"Content-Disposition",
                 "attachment; filename=\"purchase-order-" + std::to_string(o["number"].get<long long>()) + ".csv\""}}};
}

}  // namespace vokar::server
