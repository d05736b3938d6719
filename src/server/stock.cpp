// Stock per branch and product: the levels (sums of the ledger), the
// ledger of one product, adjustments with a reason, transfers between
// branches, counts booked as one movement per product, and the low-stock
// levels. Only products whose catalogue document has "trackStock": true
// take part.
//
// Writes that compare with the present level (counts) or move stock out of
// a branch take the branch's advisory lock first, so two counts of one
// branch are booked one after the other.
#include <algorithm>
#include <set>

#include "server/office.h"

namespace vokar::server {

using core::Json;

namespace {

// Shared by the lists of transfers, counts and low levels. The refusals in lines_of and
// route_stock_low_levels spell out "2000" as text, so a new value has to be changed there too.
constexpr std::size_t kLinesCap = 2000;
constexpr int kLedgerRows = 500;

// Joined to its neighbours as string literals, so col must itself be a literal and never a runtime
// string. A time comes out like 2024-05-01T09:30:00.250Z, with nothing finer than milliseconds.
#define VOKAR_UTC(col) "to_char(" col " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

// route_stock_adjustment compares against this list and repeats the words in its refusal, so both
// have to change together.
constexpr const char* kReasons[] = {"waste", "breakage", "theft", "own_use", "correction"};

// A branch of another organisation gets the same answer as one that does not exist, so the caller
// learns nothing about foreign ids. The handlers call this first because later statements take
// ctx.path[0] as a branch of the caller.
void own_branch(Ctx& ctx, const std::string& id) {
  if (ctx.sql("SELECT 1 FROM branches WHERE id = $1 AND organisation_id = $2", {id, ctx.caller.organisation_id})
          .empty()) {
    not_found();
  }
}

// The lock belongs to the transaction: commit or rollback releases it, and there is no unlock
// call. It must therefore be taken in the same transaction as the writes it guards. Two branches
// whose hashes happen to be equal just wait for each other.
void lock_branch(Ctx& ctx, const std::string& branch) {
  ctx.sql("SELECT pg_advisory_xact_lock(hashtext('stock:' || $1))", {branch});
}

// The product's name when it keeps stock; a refusal naming it otherwise.
std::string tracked_product(Ctx& ctx, const std::string& product, std::string_view what) {
  // The ->> operator gives text, so both the JSON value true and the string "true" count as
  // tracked, and a missing member reads as 'false'. A product without a name goes by its id.
  auto r = ctx.sql(
      "SELECT coalesce(doc->>'name', item_id), coalesce(doc->>'trackStock', 'false') = 'true' FROM catalogue_items "
      "WHERE organisation_id = $1 AND kind = 'products' AND item_id = $2 AND NOT deleted",
      {ctx.caller.organisation_id, product});
  if (r.empty()) bad_request(std::string(what) + "there is no product \"" + product.substr(0, 64) + "\" in the catalogue.");
  if (!r.boolean(0, 1)) {
    bad_request(std::string(what) + "the product \"" + r.text(0, 0) + "\" does not keep stock.");
  }
  return r.text(0, 0);
}

// Sums the movements up to and including `at`; the word "infinity" as `at` takes them all,
// whatever their time. The aggregate gives one row even when there are no movements, so the result
// is then "0". trim_scale drops trailing zeros: 5.500 becomes "5.5".
std::string level_at(Ctx& ctx, const std::string& branch, const std::string& product, const std::string& at) {
  return ctx
      .sql("SELECT trim_scale(coalesce(sum(quantity), 0))::text FROM stock_ledger WHERE organisation_id = $1 "
           "AND branch_id = $2 AND product_id = $3 AND created_at <= $4::timestamptz",
           {ctx.caller.organisation_id, branch, product, at})
      .text(0, 0);
}

// Returns a reference into `body`, so the body must outlive its use. An empty list is refused
// here, unlike the list of low levels, which may be empty.
const Json& lines_of(const Json& body) {
  auto found = body.find("lines");
  if (found == body.end() || !found->is_array()) bad_request("\"lines\" must be a list.");
  if (found->empty()) bad_request("\"lines\" must not be empty.");
  if (found->size() > kLinesCap) bad_request("\"lines\" holds more than 2000 lines.");
  return *found;
}

std::string line_label(std::size_t i) { return "Line " + std::to_string(i + 1) + ": "; }

// now() stands still within a transaction, so this is the time the transaction began, not the time
// of the call.
std::string now_text(Ctx& ctx) { return ctx.sql("SELECT " VOKAR_UTC("now()")).text(0, 0); }

}  // namespace

// Starts from the catalogue and joins the rest to it, so a tracked product without movements is
// listed with level "0" and one without a low level with null. A product is below only when its
// level is strictly less: with a low level of 5, a level of 5 is not below and 4.9 is.
Reply route_stock(Ctx& ctx) {
  own_branch(ctx, ctx.path[0]);
  auto below = ctx.query.find("below");
  bool only_below = below != ctx.query.end() && below->second == "1";
  // The ledger is summed per product before the join, which keeps one row per product. When $3 is
  // false, the condition NOT $3 is true and lets every tracked product through; when it is true,
  // the comparison with the low level decides.
  auto rows = ctx.sql(
      "SELECT c.item_id, coalesce(c.doc->>'name', c.item_id), trim_scale(coalesce(s.level, 0))::text, "
      "trim_scale(w.level)::text, w.level IS NOT NULL AND coalesce(s.level, 0) < w.level, "
      "coalesce(c.doc->>'category', c.doc->>'categoryId'), coalesce(c.doc->>'unit', '') "
      "FROM catalogue_items c "
      "LEFT JOIN (SELECT product_id, sum(quantity) AS level FROM stock_ledger WHERE organisation_id = $1 "
      "  AND branch_id = $2 GROUP BY product_id) s ON s.product_id = c.item_id "
      "LEFT JOIN stock_low_levels w ON w.branch_id = $2 AND w.product_id = c.item_id "
      "WHERE c.organisation_id = $1 AND c.kind = 'products' AND NOT c.deleted AND c.doc->>'trackStock' = 'true' "
      "AND (NOT $3::boolean OR (w.level IS NOT NULL AND coalesce(s.level, 0) < w.level)) "
      "ORDER BY lower(coalesce(c.doc->>'name', c.item_id)), c.item_id",
      {ctx.caller.organisation_id, ctx.path[0], only_below ? "true" : "false"});
  Json list = Json::array();
  for (int i = 0; i < rows.size(); ++i) {
    // No low level and a low level of "0" are different things, so an absent one goes out as null
    // instead of a number.
    auto low = rows.maybe(i, 3);
    auto category = rows.maybe(i, 5);
    list.push_back(Json{{"productId", rows.text(i, 0)},
                        {"name", rows.text(i, 1)},
                        {"level", rows.text(i, 2)},
                        {"lowLevel", low ? Json(*low) : Json(nullptr)},
                        {"below", rows.boolean(i, 4)},
                        {"categoryId", category ? Json(*category) : Json(nullptr)},
                        {"unit", rows.text(i, 6)}});
  }
  return json_reply(200, Json{{"branchId", ctx.path[0]}, {"stock", list}});
}

Reply route_stock_ledger(Ctx& ctx) {
  own_branch(ctx, ctx.path[0]);
  auto product = ctx.query.find("product");
  if (product == ctx.query.end() || product->second.empty() || product->second.size() > 64) {
    bad_request("\"product\" must name a product's id.");
  }
  std::string name = tracked_product(ctx, product->second, "");
  // The running balance is computed in the inner query over the whole history, and only then is
  // the list cut to the newest rows. With 700 movements the oldest 200 are left out, yet the first
  // row returned already has them in its balance. Both windows break ties by source_id, so
  // balances and order agree, and `back DESC` puts the oldest first.
  auto rows = ctx.sql(
      "SELECT * FROM (SELECT l.kind, trim_scale(l.quantity)::text, l.reason, l.note, " VOKAR_UTC("l.created_at")
      ", coalesce(nullif(u.name, ''), u.email), l.cashier, trim_scale(l.counted)::text, trim_scale(l.expected)::text, "
      "trim_scale(sum(l.quantity) OVER (ORDER BY l.created_at, l.source_id))::text, l.reference::text, "
      "row_number() OVER (ORDER BY l.created_at DESC, l.source_id DESC) AS back "
      "FROM stock_ledger l LEFT JOIN users u ON u.id = l.user_id "
      "WHERE l.organisation_id = $1 AND l.branch_id = $2 AND l.product_id = $3) x WHERE back <= $4 "
      "ORDER BY back DESC",
      {ctx.caller.organisation_id, ctx.path[0], product->second, std::to_string(kLedgerRows)});
  Json movements = Json::array();
  for (int i = 0; i < rows.size(); ++i) {
    auto opt = [&](int col) {
      auto v = rows.maybe(i, col);
      return v ? Json(*v) : Json(nullptr);
    };
    movements.push_back(Json{{"kind", rows.text(i, 0)},  {"quantity", rows.text(i, 1)}, {"reason", rows.text(i, 2)},
                             {"note", rows.text(i, 3)},  {"at", rows.text(i, 4)},       {"by", opt(5)},
                             {"cashier", opt(6)},        {"counted", opt(7)},           {"expected", opt(8)},
                             {"balance", rows.text(i, 9)}, {"reference", opt(10)}});
  }
  // The rows run from oldest to newest, so the last balance is the sum of the whole ledger for
  // this product. That saves a second query; without movements the level is "0".
  std::string level = movements.empty() ? "0" : movements.back()["balance"].get<std::string>();
  return json_reply(200, Json{{"branchId", ctx.path[0]},
                              {"productId", product->second},
                              {"name", name},
                              {"level", level},
                              {"movements", movements}});
}

// Books one signed movement: a negative quantity takes stock out, a positive one puts it in. The
// sign is not tied to the reason, and the quantity is not compared with the present level.
Reply route_stock_adjustment(Ctx& ctx) {
  own_branch(ctx, ctx.path[0]);
  Json body = ctx.body();
  std::string product = need_text(body, "productId", 64);
  std::string quantity = need_decimal(body, "quantity", "");
  std::string reason = need_text(body, "reason", 20);
  std::string note = opt_text(body, "note", 500).value_or("");
  if (std::find(std::begin(kReasons), std::end(kReasons), reason) == std::end(kReasons)) {
    bad_request("\"reason\" must be one of waste, breakage, theft, own_use, correction.");
  }
  // The test works on the text, so no rounding is involved: "0", "-0.00" and "0.0" hold nothing
  // but the characters listed and are refused, while "0.05" holds a 5 and passes.
  if (quantity.find_first_not_of("-0.") == std::string::npos) bad_request("\"quantity\" must not be zero.");
  tracked_product(ctx, product, "");
  lock_branch(ctx, ctx.path[0]);
  auto r = ctx.sql(
      "INSERT INTO stock_movements (organisation_id, branch_id, product_id, kind, quantity, reason, note, user_id) "
      "VALUES ($1, $2, $3, 'adjustment', $4::numeric, $5, $6, $7) RETURNING id, " VOKAR_UTC("created_at"),
      {ctx.caller.organisation_id, ctx.path[0], product, quantity, reason, note, ctx.caller.user_id});
  // The level is summed after the insert in the same transaction, with "infinity" as its bound so
  // that no movement is left out because of its time.
  return json_reply(201, Json{{"id", r.text(0, 0)},
                              {"productId", product},
                              {"quantity", quantity},
                              {"reason", reason},
                              {"at", r.text(0, 1)},
                              {"level", level_at(ctx, ctx.path[0], product, "infinity")}});
}

// Checks the whole request first, then locks both branches, then writes both sides in one
// statement. No lock is held while a faulty line is being refused.
Reply route_stock_transfer(Ctx& ctx) {
  own_branch(ctx, ctx.path[0]);
  Json body = ctx.body();
  std::string to = need_text(body, "toBranchId", 40);
  if (!is_uuid(to)) bad_request("\"toBranchId\" must be a branch's id.");
  if (to == ctx.path[0]) bad_request("A transfer goes to another branch than the one it leaves.");
  // own_branch is not used here because the id comes from the body: a wrong one is a bad request
  // that names it, not a missing page.
  if (ctx.sql("SELECT 1 FROM branches WHERE id = $1 AND organisation_id = $2", {to, ctx.caller.organisation_id})
          .empty()) {
    bad_request("There is no branch with the id \"" + to + "\".");
  }
  std::string note = opt_text(body, "note", 500).value_or("");
  const Json& lines = lines_of(body);
  // A product may appear once per transfer. A second line for it is refused instead of being added
  // to the first.
  std::set<std::string> seen;
  Json checked = Json::array();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string what = line_label(i);
    if (!lines[i].is_object()) bad_request(what + "must be an object.");
    std::string product = need_text(lines[i], "productId", 64);
    std::string quantity = need_decimal(lines[i], "quantity", what);
    // With the sign already excluded, a text made only of zeros and a point is zero: "0.00" is
    // refused and "0.5" passes.
    if (quantity[0] == '-' || quantity.find_first_not_of("0.") == std::string::npos) {
      bad_request(what + "quantity must be above zero.");
    }
    if (!seen.insert(product).second) bad_request(what + "the product \"" + product + "\" is given twice.");
    tracked_product(ctx, product, what);
    // Only these two members go on to the insert and into the answer; anything else a line carried
    // is dropped.
    checked.push_back(Json{{"productId", product}, {"quantity", quantity}});
  }
  // Both branches' locks, in one order for every transfer.
  lock_branch(ctx, std::min(to, ctx.path[0]));
  // Transfers from A to B and from B to A both lock the smaller id first. If each locked its own
  // source first, they could hold one lock apiece and wait for the other forever.
  lock_branch(ctx, std::max(to, ctx.path[0]));
  auto id = ctx.sql("SELECT gen_random_uuid()::text, " VOKAR_UTC("now()"));
  // Each line is paired with both rows of the VALUES list: a quantity of 3 becomes -3 at the
  // branch it leaves and +3 at the one it reaches. Being one statement, it cannot leave half a
  // transfer behind, and the shared reference ties the rows together.
  ctx.sql(
      "INSERT INTO stock_movements (organisation_id, branch_id, product_id, kind, quantity, note, reference, user_id) "
      "SELECT $1, b.branch, x.\"productId\", 'transfer', b.sign * x.quantity::numeric, $5, $6::uuid, $7 "
      "FROM jsonb_to_recordset($4::jsonb) AS x(\"productId\" text, quantity text), "
      "(VALUES ($2::uuid, -1), ($3::uuid, 1)) AS b(branch, sign)",
      {ctx.caller.organisation_id, ctx.path[0], to, core::write_json(checked), note, id.text(0, 0),
       ctx.caller.user_id});
  return json_reply(201, Json{{"id", id.text(0, 0)},
                              {"fromBranchId", ctx.path[0]},
                              {"toBranchId", to},
                              {"at", id.text(0, 1)},
                              {"lines", checked}});
}

// A count sheet: what was counted of each product, booked as one movement
// per product (the difference to the level at the count's time), with who
// and when.
Reply route_stock_count(Ctx& ctx) {
  own_branch(ctx, ctx.path[0]);
  Json body = ctx.body();
  std::string note = opt_text(body, "note", 500).value_or("");
  return json_reply(201, book_count(ctx, ctx.path[0], body, note));
}

// Expects a branch already known to belong to the caller's organisation, as it does not check this
// itself. Each difference is taken against the level at the count's time, not the present one:
// with 12 expected and 10 counted it books -2, and a sale of 1 made after the count still stands,
// leaving 9.
Json book_count(Ctx& ctx, const std::string& branch, const Json& body, const std::string& note) {
  // A missing or null countedAt means the count was made now, that is, at the start of the
  // transaction.
  std::string at = body.contains("countedAt") && !body["countedAt"].is_null() ? need_time(body, "countedAt", "")
                                                                               : now_text(ctx);
  // Up to five minutes ahead is accepted, which leaves room for a sender's clock that runs fast.
  if (ctx.sql("SELECT $1::timestamptz > now() + interval '5 minutes'", {at}).boolean(0, 0)) {
    bad_request("\"countedAt\" lies in the future.");
  }
  const Json& lines = lines_of(body);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string what = line_label(i);
    if (!lines[i].is_object()) bad_request(what + "must be an object.");
    std::string product = need_text(lines[i], "productId", 64);
    std::string counted = need_decimal(lines[i], "counted", what);
    // Zero is a valid count, for an empty shelf; only a leading minus sign is refused.
    if (counted[0] == '-') bad_request(what + "counted must not be below zero.");
    if (!seen.insert(product).second) bad_request(what + "the product \"" + product + "\" is given twice.");
    tracked_product(ctx, product, what);
  }
  // Taken before the first level is read. Without it, two counts at once could both read 12 as
  // expected, both find 10 and both book -2, which would leave 8.
  lock_branch(ctx, branch);
  std::string id = ctx.sql("SELECT gen_random_uuid()::text").text(0, 0);
  Json booked = Json::array();
  for (const auto& line : lines) {
    std::string product = line["productId"].get<std::string>();
    std::string counted = line["counted"].get<std::string>();
    std::string expected = level_at(ctx, branch, product, at);
    // The movement carries the count's own time, so it takes its place in the ledger there and not
    // at the time of arrival. A difference of zero is booked as well, which keeps the record that
    // the product was counted.
    auto r = ctx.sql(
        "INSERT INTO stock_movements (organisation_id, branch_id, product_id, kind, quantity, note, reference, "
        "counted, expected, user_id, created_at) VALUES ($1, $2, $3, 'count', $4::numeric - $5::numeric, $6, $7, "
        "$4::numeric, $5::numeric, $8, $9::timestamptz) RETURNING trim_scale(quantity)::text",
        {ctx.caller.organisation_id, branch, product, counted, expected, note, id, caller_user(ctx.caller), at});
    booked.push_back(
        Json{{"productId", product}, {"counted", counted}, {"expected", expected}, {"difference", r.text(0, 0)}});
  }
  return Json{{"id", id}, {"branchId", branch}, {"countedAt", at}, {"lines", booked}};
}

// The same level query as route_stock, for the branch the caller is bound to; a caller without a
// branch gets an empty list. Ordering by id before the limit makes the cut fall at the same place
// each time.
Json till_stock(Ctx& ctx) {
  Json list = Json::array();
  if (ctx.caller.branch_id.empty()) return list;
  auto rows = ctx.sql(
      "SELECT c.item_id, trim_scale(coalesce(s.level, 0))::text, trim_scale(w.level)::text FROM catalogue_items c "
      "LEFT JOIN (SELECT product_id, sum(quantity) AS level FROM stock_ledger WHERE organisation_id = $1 "
      "  AND branch_id = $2 GROUP BY product_id) s ON s.product_id = c.item_id "
      "LEFT JOIN stock_low_levels w ON w.branch_id = $2 AND w.product_id = c.item_id "
      "WHERE c.organisation_id = $1 AND c.kind = 'products' AND NOT c.deleted AND c.doc->>'trackStock' = 'true' "
      "ORDER BY c.item_id LIMIT $3",
      {ctx.caller.organisation_id, ctx.caller.branch_id, std::to_string(kTillStockRows)});
  for (int i = 0; i < rows.size(); ++i) {
    auto low = rows.maybe(i, 2);
    list.push_back(Json{{"productId", rows.text(i, 0)}, {"level", rows.text(i, 1)}, {"lowLevel", low ? Json(*low) : Json(nullptr)}});
  }
  return list;
}

// Sets or removes low levels item by item and leaves products not named as they were. If a product
// appears twice, the later item wins.
Reply route_stock_low_levels(Ctx& ctx) {
  own_branch(ctx, ctx.path[0]);
  Json body = ctx.body();
  auto found = body.find("levels");
  if (found == body.end() || !found->is_array()) bad_request("\"levels\" must be a list.");
  if (found->size() > kLinesCap) bad_request("\"levels\" holds more than 2000 items.");
  long long written = 0;
  for (std::size_t i = 0; i < found->size(); ++i) {
    const Json& item = (*found)[i];
    std::string what = "Level " + std::to_string(i + 1) + ": ";
    if (!item.is_object()) bad_request(what + "must be an object.");
    std::string product = need_text(item, "productId", 64);
    auto level = opt_decimal(item, "level", what);
    if (level && (*level)[0] == '-') bad_request(what + "level must not be below zero.");
    tracked_product(ctx, product, what);
    // A level, "0" included, is stored or replaces the earlier one; an item with no level takes
    // the product's low level away.
    if (level) {
      written += ctx.sql(
                        "INSERT INTO stock_low_levels (organisation_id, branch_id, product_id, level) "
                        "VALUES ($1, $2, $3, $4::numeric) ON CONFLICT (branch_id, product_id) DO UPDATE "
                        "SET level = excluded.level",
                        {ctx.caller.organisation_id, ctx.path[0], product, *level})
                     .affected();
    } else {
      // Branch and product are the key the upsert above relies on, and own_branch has tied the
      // branch to the organisation. Removing a level that was never set adds 0 to `written`.
      written += ctx.sql("DELETE FROM stock_low_levels WHERE branch_id = $1 AND product_id = $2",
                         {ctx.path[0], product})
                     .affected();
    }
  }
  return json_reply(200, Json{{"written", written}});
}

}  // namespace vokar::server
