// The catalogue, prices, shop settings and staff: written by managers,
// pulled by the tills as the changes after a cursor.
//
// Every write of these tables takes the organisation's advisory lock
// before it draws its change numbers, so writes commit in the order of
// their numbers and a till that saw number n has seen every change below.
#include <set>

#include "server/office.h"

namespace vokar::server {

using core::Json;

namespace {

// The number of changes one pull answer carries at most. A till that is further behind asks again
// with the new cursor.
constexpr std::size_t kPullRows = 2000;
constexpr std::size_t kItemCap = 10'000;
// These names serve as the list keys of an upload, as the kind column, and as the keys of the pull
// answer, so an entry added here takes effect in all three. Staff and settings have tables of
// their own and are not listed.
constexpr const char* kKinds[] = {"products", "categories", "taxRates", "modifierGroups", "stations"};

// Run first by each route with a shop in its path. A shop of another organisation gets the same
// "not found" as one that does not exist, so the answer does not reveal it.
void own_shop(Ctx& ctx) {
  if (ctx.sql("SELECT 1 FROM shops WHERE id = $1 AND organisation_id = $2", {ctx.path[0], ctx.caller.organisation_id})
          .empty()) {
    not_found();
  }
}

// Returns a reference into `body`, which must outlive the result. The cap here is per list;
// route_catalogue also limits the sum.
const Json& list_member(const Json& body, std::string_view key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_array()) bad_request("\"" + std::string(key) + "\" must be a list.");
  if (found->size() > kItemCap) {
    bad_request("\"" + std::string(key) + "\" holds more than " + std::to_string(kItemCap) + " items.");
  }
  return *found;
}

std::string item_id(const Json& item, std::string_view what) {
  if (!item.is_object()) bad_request(std::string(what) + ": every item must be an object.");
  std::string id = need_text(item, "id", 64);
  if (id.empty()) bad_request(std::string(what) + ": an item's id must not be empty.");
  return id;
}

}  // namespace

// The lock is held until the transaction ends, so a second writer waits for the first one's commit
// before it draws numbers. Otherwise a till could see number 8, move its cursor there and miss
// number 7 when that commits later. Two organisations whose ids hash alike just wait for each
// other.
void lock_catalogue_changes(Ctx& ctx) {
  ctx.sql("SELECT pg_advisory_xact_lock(hashtext($1))", {ctx.caller.organisation_id});
}

Reply route_catalogue(Ctx& ctx) {
  Json body = ctx.body();
  refuse_floats(body, "The catalogue");
  std::size_t total = 0;
  for (const char* kind : kKinds) {
    if (body.contains(kind)) total += list_member(body, kind).size();
  }
  // 6000 products and 5000 categories each pass the cap of their list but are refused together.
  // The "deleted" list is not part of this sum.
  if (total > kItemCap) bad_request("A catalogue upload holds at most 10000 items.");
  // Taken after the cheap size checks and before the first nextval, an order the numbering depends
  // on.
  lock_catalogue_changes(ctx);
  long long written = 0;
  for (const char* kind : kKinds) {
    if (!body.contains(kind)) continue;
    const Json& items = body[kind];
    std::set<std::string> seen;
    for (const auto& item : items) {
      // A repeated id must be caught here, because PostgreSQL rejects an INSERT ... ON CONFLICT DO
      // UPDATE that would touch the same row twice, and the whole upload would fail with a
      // database error.
      if (!seen.insert(item_id(item, kind)).second) {
        bad_request(std::string(kind) + ": the id \"" + item["id"].get<std::string>() + "\" is given twice.");
      }
      if (std::string_view(kind) == "products") {
        if (item.contains("price") && !item["price"].is_null()) (void)need_decimal(item, "price", "A product's ");
      }
    }
    // The whole list goes over as one JSON parameter and is stored by one statement. An existing
    // item has its document replaced, not merged, and uploading a deleted item brings it back.
    // Items not in the list stay as they are.
    auto rows = ctx.sql(
        "INSERT INTO catalogue_items (organisation_id, kind, item_id, doc) "
        "SELECT $1, $2, x->>'id', x FROM jsonb_array_elements($3::jsonb) x "
        "ON CONFLICT (organisation_id, kind, item_id) DO UPDATE SET doc = excluded.doc, deleted = false, "
        "change_seq = nextval('change_seq')",
        {ctx.caller.organisation_id, kind, core::write_json(items)});
    written += rows.affected();
  }
  // Runs after the uploads, so an item that is both uploaded and listed as deleted in one request
  // ends up deleted.
  if (body.contains("deleted")) {
    const Json& gone = list_member(body, "deleted");
    for (const auto& d : gone) {
      if (!d.is_object()) bad_request("deleted: every item must be an object.");
      std::string kind = need_text(d, "kind", 20);
      std::string id = need_text(d, "id", 64);
      bool known = false;
      for (const char* k : kKinds) known |= kind == k;
      if (!known) bad_request("deleted: \"" + kind + "\" is not a catalogue kind.");
      // Deleting only marks the row and gives it a new number, because a till learns of the
      // removal by pulling that row. NOT deleted keeps a repeated request from drawing numbers and
      // sending the same removal again.
      written += ctx.sql(
                        "UPDATE catalogue_items SET deleted = true, change_seq = nextval('change_seq') "
                        "WHERE organisation_id = $1 AND kind = $2 AND item_id = $3 AND NOT deleted",
                        {ctx.caller.organisation_id, kind, id})
                     .affected();
    }
  }
  return json_reply(200, Json{{"written", written}});
}

Reply route_prices(Ctx& ctx) {
  own_shop(ctx);
  Json body = ctx.body();
  const Json& prices = list_member(body, "prices");
  // The list is rebuilt from the checked fields, so other keys in the upload do not reach the SQL.
  Json checked = Json::array();
  std::set<std::string> seen;
  for (const auto& p : prices) {
    if (!p.is_object()) bad_request("prices: every item must be an object.");
    std::string product = need_text(p, "productId", 64);
    if (!seen.insert(product).second) bad_request("prices: the product \"" + product + "\" is given twice.");
    auto price = opt_decimal(p, "price", "A ");
    // A null or absent price is stored as NULL and still counts as a change; this is how a shop's
    // price is taken away.
    checked.push_back(Json{{"productId", product}, {"price", price ? Json(*price) : Json(nullptr)}});
  }
  // Locking after the checks means that a bad upload is refused without waiting for other writers.
  lock_catalogue_changes(ctx);
  auto rows = ctx.sql(
      "INSERT INTO prices (organisation_id, shop_id, product_id, price) "
      "SELECT $1, $2, x->>'productId', (x->>'price')::numeric FROM jsonb_array_elements($3::jsonb) x "
      "ON CONFLICT (shop_id, product_id) DO UPDATE SET price = excluded.price, change_seq = nextval('change_seq')",
      {ctx.caller.organisation_id, ctx.path[0], core::write_json(checked)});
  return json_reply(200, Json{{"written", rows.affected()}});
}

Reply route_settings(Ctx& ctx) {
  own_shop(ctx);
  Json body = ctx.body();
  auto found = body.find("settings");
  if (found == body.end() || !found->is_object()) bad_request("\"settings\" must be an object.");
  refuse_floats(*found, "The settings");
  lock_catalogue_changes(ctx);
  // There is one settings document per shop and it is replaced whole, so a key left out of the
  // upload is gone afterwards.
  ctx.sql(
      "INSERT INTO shop_settings (shop_id, organisation_id, doc) VALUES ($1, $2, $3::jsonb) "
      "ON CONFLICT (shop_id) DO UPDATE SET doc = excluded.doc, change_seq = nextval('change_seq')",
      {ctx.path[0], ctx.caller.organisation_id, core::write_json(*found)});
  return json_reply(200, Json{{"settings", *found}});
}

// Adds or updates the people listed and leaves the shop's others untouched. Removal is the
// "deleted" flag on an entry and not an absence from the list, so the tills receive it as a change
// like any other.
Reply route_staff(Ctx& ctx) {
  own_shop(ctx);
  Json body = ctx.body();
  const Json& staff = list_member(body, "staff");
  Json checked = Json::array();
  std::set<std::string> seen;
  for (const auto& s : staff) {
    std::string id = item_id(s, "staff");
    if (!seen.insert(id).second) bad_request("staff: the id \"" + id + "\" is given twice.");
    auto deleted = s.find("deleted");
    // The type is checked here because get<bool>() below throws on anything but a boolean. An
    // absent flag means false, so sending a removed person without it restores them.
    if (deleted != s.end() && !deleted->is_boolean()) bad_request("staff: \"deleted\" must be true or false.");
    checked.push_back(Json{{"id", id},
                           {"name", need_text(s, "name", 120)},
                           {"role", need_text(s, "role", 40)},
                           {"pinHash", need_text(s, "pinHash", 512)},
                           {"deleted", deleted != s.end() && deleted->get<bool>()}});
  }
  lock_catalogue_changes(ctx);
  auto rows = ctx.sql(
      "INSERT INTO staff (organisation_id, shop_id, id, name, role, pin_hash, deleted) "
      "SELECT $1, $2, x->>'id', x->>'name', x->>'role', x->>'pinHash', (x->>'deleted')::boolean "
      "FROM jsonb_array_elements($3::jsonb) x ON CONFLICT (shop_id, id) DO UPDATE SET name = excluded.name, "
      "role = excluded.role, pin_hash = excluded.pin_hash, deleted = excluded.deleted, "
      "change_seq = nextval('change_seq')",
      {ctx.caller.organisation_id, ctx.path[0], core::write_json(checked)});
  return json_reply(200, Json{{"written", rows.affected()}});
}

// Gathers catalogue, prices, staff and settings into one stream ordered by change number and
// returns what lies above the cursor. The first pull starts at 0, and each later one passes the
// cursor of the last answer. The shop comes from the calling till, not from the query.
Reply route_pull(Ctx& ctx) {
  std::string cursor = "0";
  if (auto c = ctx.query.find("cursor"); c != ctx.query.end()) {
    cursor = c->second;
    // 18 digits always fit a bigint, whose largest value has 19, so the cast in the query cannot
    // overflow.
    if (cursor.empty() || cursor.size() > 18 || cursor.find_first_not_of("0123456789") != std::string::npos) {
      bad_request("\"cursor\" must be the text of a whole number, as the last pull gave it.");
    }
  }
  // A product counts as changed when either its document or its price in this shop is new, and
  // takes the higher number. With the document at 5, the price at 9 and the cursor at 7, it is
  // sent as change 9. In the jsonb concatenation the right side wins, so the deleted mark and the
  // shop's price replace keys of the same name in the document.
  auto rows = ctx.sql(
      "SELECT s, kind, doc FROM ("
      " SELECT greatest(c.change_seq, coalesce(p.change_seq, 0)) AS s, c.kind,"
      "  (c.doc || CASE WHEN c.deleted THEN '{\"deleted\":true}'::jsonb ELSE '{}'::jsonb END"
      "   || CASE WHEN c.kind = 'products' THEN jsonb_build_object('price', p.price::text) ELSE '{}'::jsonb END)::text"
      "   AS doc"
      " FROM catalogue_items c LEFT JOIN prices p ON c.kind = 'products' AND p.shop_id = $2 AND p.product_id = c.item_id"
      " WHERE c.organisation_id = $1 AND (c.change_seq > $3::bigint OR p.change_seq > $3::bigint)"
      " UNION ALL"
      " SELECT change_seq, 'staff', jsonb_build_object('id', id, 'name', name, 'role', role, 'pinHash', pin_hash,"
      "  'deleted', deleted)::text FROM staff WHERE shop_id = $2 AND organisation_id = $1 AND change_seq > $3::bigint"
      " UNION ALL"
      " SELECT change_seq, 'settings', doc::text FROM shop_settings WHERE shop_id = $2 AND organisation_id = $1"
      "  AND change_seq > $3::bigint"
      ") changes ORDER BY s LIMIT $4",
      {ctx.caller.organisation_id, ctx.caller.shop_id, cursor, std::to_string(kPullRows + 1)});
  // The cursor starts as the one received, so a pull without changes hands it back and the till
  // keeps its place.
  Json answer{{"cursor", cursor}, {"more", false}, {"settings", nullptr}, {"staff", Json::array()}};
  for (const char* kind : kKinds) answer[kind] = Json::array();
  int n = rows.size();
  // The query asks for one row more than is sent. With 2001 rows found, 2000 go out, "more" is
  // true and the cursor names the 2000th, so the extra row leads the next pull.
  if (static_cast<std::size_t>(n) > kPullRows) {
    answer["more"] = true;
    n = static_cast<int>(kPullRows);
  }
  for (int i = 0; i < n; ++i) {
    auto doc = core::parse_json(rows.text(i, 2));
    if (!doc) continue;
    std::string kind = rows.text(i, 1);
    // Settings are a single document, not a list; null in the answer means that they have not
    // changed since the cursor.
    if (kind == "settings") {
      answer["settings"] = std::move(*doc);
    } else {
      answer[kind].push_back(std::move(*doc));
    }
    answer["cursor"] = rows.text(i, 0);
  }
  // Stock and purchase orders are fetched without the cursor, so they come with each answer, even
  // one that holds no changes.
  answer["stock"] = till_stock(ctx);
  answer["purchaseOrders"] = till_purchase_orders(ctx);
  // Uses the database's clock, not this server's. In PostgreSQL now() is the start of the
  // transaction, so the time is not later than the stock figures read above.
  answer["stockAt"] = ctx.sql("SELECT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')").text(0, 0);
  return json_reply(200, answer);
}

}  // namespace vokar::server
