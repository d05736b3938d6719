// The catalogue as a file: an import (the documents the office page read
// from a CSV or JSON file, written all at once or not at all, with a
// sentence naming the line of every refused row), an export as JSON or CSV
// that the import reads back, and a change of a category's prices by a
// percentage, previewed and then applied in one transaction.
//
// Every write takes the organisation's catalogue lock first, as the other
// writes of what the tills pull do, so the change reaches them at their next
// pull.
#include <map>
#include <set>

#include "server/office.h"

namespace vokar::server {

using core::Json;

namespace {

// The cap is on the three lists counted together, and the sentence in route_catalogue_import
// spells the figure out, so the two have to change together.
constexpr std::size_t kImportCap = 10'000;
// Limits the sentences sent back, not the rows checked; the count in the refusal's message still
// covers them all.
constexpr std::size_t kProblemsShown = 100;
// Both limits are compared with std::string::size(), which counts bytes, so an accented letter in
// UTF-8 uses up two of them.
constexpr std::size_t kIdBytes = 64;
constexpr std::size_t kNameBytes = 200;

// --- Checking an import (pure: documents in, sentences out) ----------------

// What the catalogue already holds that an import's rows may name.
struct Known {
  // Both sets hold ids of entries that are not deleted. check_import copies them and adds the ids
  // the upload itself brings.
  std::set<std::string> categories;
  std::set<std::string> tax_rates;
  // barcode -> (product id, product name)
  std::map<std::string, std::pair<std::string, std::string>> barcodes;
};

// A member of any other JSON type gives nullopt just as a missing one does; where the difference
// matters, the caller asks absent_or_null as well.
std::optional<std::string> text_of(const Json& obj, std::string_view key) {
  auto found = obj.find(key);
  if (found == obj.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Lets an optional reference be left out or sent as null, while one of a wrong type still goes on
// to be refused.
bool absent_or_null(const Json& obj, std::string_view key) {
  auto found = obj.find(key);
  return found == obj.end() || found->is_null();
}

// Looks through nested objects and lists too, and goes by the JSON type rather than the value, so
// an amount deep inside a document is found as well. Whole numbers pass.
bool has_fraction(const Json& value) {
  if (value.is_number_float()) return true;
  if (value.is_object() || value.is_array()) {
    for (const auto& v : value) {
      if (has_fraction(v)) return true;
    }
  }
  return false;
}

bool good_id(const std::optional<std::string>& id) {
  return id && !id->empty() && id->size() <= kIdBytes;
}

// Goes by the sign alone, so "-0" counts as below zero. The callers pass text already known to be
// a decimal, or have it tested by within() as well.
bool below_zero(const std::string& decimal) {
  return decimal[0] == '-';
}

// A percentage from 0 to 100 as decimal text.
bool is_rate(const std::optional<std::string>& rate) {
  // The order matters: the text has to be present and a decimal before its sign and digits are
  // read. Holding the whole part to three digits keeps std::stoi in range. At 100 only zeros may
  // follow the point, which sits at index 3, so the search starts at 4: "100" and "100.00" pass,
  // "100.5" does not.
  if (!rate || !is_decimal_text(*rate) || below_zero(*rate)) return false;
  std::string whole = rate->substr(0, rate->find('.'));
  if (whole.size() > 3) return false;
  int n = std::stoi(whole);
  return n < 100 || (n == 100 && rate->find_first_not_of("0", 4) == std::string::npos);
}

// Where a product came from, for its sentences: the line the page read it
// from ("Line 4"), else its place in the upload.
std::string where_of(const Json& product, std::size_t index) {
  // The line text comes from the upload and is repeated in every sentence about the row, so an
  // empty or long one is passed over. The fallback counts from one: index 0 gives "Product 1".
  if (product.is_object()) {
    auto line = text_of(product, "line");
    if (line && !line->empty() && line->size() <= 40) return *line;
  }
  return "Product " + std::to_string(index + 1);
}

// Categories and tax rates come first because products may name ones that arrive in the same
// upload. Each entry adds at most one sentence, through the else-if chains and the continue
// statements, which is why the caller can report the number of sentences as the number of refused
// rows. Nothing is written here, and an empty result means the upload may be stored.
std::vector<std::string> check_import(const Json& body, const Known& known) {
  std::vector<std::string> problems;
  std::set<std::string> categories = known.categories;
  std::set<std::string> tax_rates = known.tax_rates;
  // Kept apart from the known ids: an id the catalogue already has is an update and is allowed,
  // while the same id twice in one upload is refused.
  std::set<std::string> seen_categories, seen_rates;
  const Json& cats = body["categories"];
  for (std::size_t i = 0; i < cats.size(); ++i) {
    const Json& c = cats[i];
    std::string where = "Category " + std::to_string(i + 1);
    auto id = c.is_object() ? text_of(c, "id") : std::nullopt;
    auto name = c.is_object() ? text_of(c, "name") : std::nullopt;
    if (!good_id(id)) {
      problems.push_back(where + ": a category's id must be text of 1 to 64 characters.");
    } else if (!name || name->empty() || name->size() > kNameBytes) {
      problems.push_back(where + ": a category needs a name of at most 200 characters.");
    } else if (!seen_categories.insert(*id).second) {
      problems.push_back(where + ": the category id \"" + *id + "\" is given twice.");
    } else if (has_fraction(c)) {
      problems.push_back(where + ": a number in " + *name +
                         " has a fraction; write amounts as text.");
    } else {
      // Only an accepted category becomes one that products can name. If a new category is
      // refused, the products that point to it are refused too.
      categories.insert(*id);
    }
  }
  const Json& rates = body["taxRates"];
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const Json& t = rates[i];
    std::string where = "Tax rate " + std::to_string(i + 1);
    auto id = t.is_object() ? text_of(t, "id") : std::nullopt;
    if (!good_id(id)) {
      problems.push_back(where + ": a tax rate's id must be text of 1 to 64 characters.");
    } else if (!is_rate(text_of(t, "rate"))) {
      problems.push_back(
          where + ": the rate must be a percentage written as text, like \"20\" or \"7.5\".");
    } else if (!seen_rates.insert(*id).second) {
      problems.push_back(where + ": the tax rate id \"" + *id + "\" is given twice.");
    } else {
      tax_rates.insert(*id);
    }
  }
  std::map<std::string, std::string> ids;       // id -> where
  std::map<std::string, std::string> barcodes;  // barcode -> name (where)
  const Json& products = body["products"];
  for (std::size_t i = 0; i < products.size(); ++i) {
    const Json& p = products[i];
    std::string where = where_of(p, i);
    if (!p.is_object()) {
      problems.push_back(where + ": a product must be an object.");
      continue;
    }
    // The name is checked before the rest because the later sentences use it to say which product
    // they mean.
    auto name = text_of(p, "name");
    if (!name || name->empty()) {
      problems.push_back(where + ": a product needs a name.");
      continue;
    }
    if (name->size() > kNameBytes) {
      problems.push_back(where + ": the name of " + name->substr(0, 40) +
                         "… is longer than 200 characters.");
      continue;
    }
    auto id = text_of(p, "id");
    if (!good_id(id)) {
      problems.push_back(where + ": the id of " + *name + " must be text of 1 to 64 characters.");
      continue;
    }
    // The id is taken here, before the remaining checks, so a later row with the same id is
    // reported even if this one is refused for its price.
    if (auto [at, fresh] = ids.emplace(*id, *name + " (" + where + ")"); !fresh) {
      problems.push_back(where + ": " + *name + " has the same id as " + at->second + " (" + *id +
                         ").");
      continue;
    }
    auto price = text_of(p, "price");
    if (!price || !is_decimal_text(*price) || below_zero(*price)) {
      // Tells the reader what arrived instead of an amount: text is quoted and cut to 40 bytes,
      // and a missing or null price reads as "nothing". A price sent as the JSON number 12.5 reads
      // as "a number", although its value looks right.
      std::string shown = price                        ? "\"" + price->substr(0, 40) + "\""
                          : absent_or_null(p, "price") ? "nothing"
                                                       : "a number";
      problems.push_back(where + ": the price of " + *name +
                         " must be an amount written as text like \"12.50\" (it reads " + shown +
                         ").");
      continue;
    }
    // Runs after the price check, so a fractional number as the price gets the price's own
    // sentence and this one is left for the other members.
    if (has_fraction(p)) {
      problems.push_back(where + ": a number in " + *name +
                         " has a fraction; write amounts as text.");
      continue;
    }
    // Null or no category is allowed. The id is looked up among the catalogue's categories and
    // those accepted from this upload.
    if (!absent_or_null(p, "categoryId")) {
      auto category = text_of(p, "categoryId");
      if (!category || !categories.contains(*category)) {
        problems.push_back(where + ": " + *name + " names the category \"" +
                           category.value_or("?") +
                           "\", which neither the file nor the catalogue has.");
        continue;
      }
    }
    if (!absent_or_null(p, "taxRateId")) {
      auto rate = text_of(p, "taxRateId");
      if (!rate || !tax_rates.contains(*rate)) {
        problems.push_back(where + ": " + *name + " names the tax rate \"" + rate.value_or("?") +
                           "\", which neither the file nor the catalogue has.");
        continue;
      }
    }
    if (!absent_or_null(p, "barcode")) {
      auto barcode = text_of(p, "barcode");
      if (!barcode || barcode->empty() || barcode->size() > 48) {
        problems.push_back(where + ": the barcode of " + *name +
                           " must be text of 1 to 48 characters.");
        continue;
      }
      // Two lookups, since a barcode can clash with an earlier row or with a stored product. The
      // stored product's own id is let through, otherwise an exported catalogue could not be
      // imported again over itself.
      if (auto at = barcodes.find(*barcode); at != barcodes.end()) {
        problems.push_back(where + ": the barcode " + *barcode + " of " + *name +
                           " is already used by " + at->second + ".");
        continue;
      }
      if (auto at = known.barcodes.find(*barcode);
          at != known.barcodes.end() && at->second.first != *id) {
        problems.push_back(where + ": the barcode " + *barcode + " of " + *name +
                           " is already used by " + at->second.second + " in the catalogue.");
        continue;
      }
      barcodes.emplace(*barcode, *name + " (" + where + ")");
    }
  }
  return problems;
}

// Puts an empty list into the body when the key is missing. check_import and the writes index the
// body by these keys without testing for them, so this has to run for all three first. A key that
// is present but null is refused, not treated as empty.
const Json& list_or_empty(Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end()) {
    body[key] = Json::array();
    return body[key];
  }
  if (!found->is_array()) bad_request("\"" + std::string(key) + "\" must be a list.");
  return *found;
}

// The shop id comes from the request, so it is matched against the caller's organisation before
// any price is read or written. is_uuid goes first and spares the query from malformed text. A
// shop of another organisation gets the same answer as one that does not exist. Callers test no
// result and count on not_found() to end the request.
void own_shop(Ctx& ctx, const std::string& shop) {
  if (!is_uuid(shop) || ctx.sql("SELECT 1 FROM shops WHERE id = $1 AND organisation_id = $2",
                                {shop, ctx.caller.organisation_id})
                            .empty()) {
    not_found();
  }
}

Known known_of(Ctx& ctx) {
  Known known;
  // Deleted items are left out, so an archived category cannot be named unless the upload brings
  // it back, and the barcode of an archived product is free to use again.
  auto rows = ctx.sql(
      "SELECT kind, item_id, doc->>'barcode', doc->>'name' FROM catalogue_items WHERE "
      "organisation_id = $1 "
      "AND NOT deleted AND kind IN ('categories', 'taxRates', 'products')",
      {ctx.caller.organisation_id});
  for (int i = 0; i < rows.size(); ++i) {
    std::string kind = rows.text(i, 0);
    if (kind == "categories") known.categories.insert(rows.text(i, 1));
    if (kind == "taxRates") known.tax_rates.insert(rows.text(i, 1));
    if (kind == "products" && !rows.null(i, 2)) {
      known.barcodes.emplace(rows.text(i, 2), std::pair{rows.text(i, 1), rows.text(i, 3)});
    }
  }
  return known;
}

// Writes one kind's documents, each merged into the one stored under its
// id (members the file does not carry, such as a product's stock keeping
// or cost, stay as they were).
long long upsert(Ctx& ctx, const char* kind, const Json& items) {
  // The merge with || works on top-level members only, and the file's value wins: a stored
  // {"name":"Tea","cost":"1.00"} and an uploaded {"name":"Green tea"} give the new name with the
  // old cost. A deleted item takes the file's document alone, so nothing from before its removal
  // returns. PostgreSQL refuses to update one row twice in a single statement of this kind, so ids
  // must be unique in `items`, as check_import makes sure. The result counts new and updated rows
  // alike.
  if (items.empty()) return 0;
  return ctx
      .sql(
          "INSERT INTO catalogue_items (organisation_id, kind, item_id, doc) "
          "SELECT $1, $2, x->>'id', x FROM jsonb_array_elements($3::jsonb) x "
          "ON CONFLICT (organisation_id, kind, item_id) DO UPDATE SET "
          "doc = CASE WHEN catalogue_items.deleted THEN excluded.doc ELSE catalogue_items.doc || "
          "excluded.doc END, "
          "deleted = false, change_seq = nextval('change_seq')",
          {ctx.caller.organisation_id, kind, core::write_json(items)})
      .affected();
}

// --- Bulk price change --------------------------------------------------------

// Decimal text with at most `decimals` decimals whose size is at most
// `limit` (whole number), or below it when `open` is set.
bool within(const std::string& text, std::size_t decimals, int limit, bool open) {
  if (!is_decimal_text(text)) return false;
  std::string_view t = text;
  if (t[0] == '-') t.remove_prefix(1);
  auto dot = t.find('.');
  std::string_view whole = t.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : t.substr(dot + 1);
  // Five digits at most keep std::stoi in range and still leave room for every limit used here.
  if (fraction.size() > decimals || whole.size() > 5) return false;
  int n = std::stoi(std::string(whole));
  // Decides the case where the whole part equals the limit. With a limit of 100, "100.00" is exact
  // and passes unless `open` is set, "100.01" fails either way, and "99.99" has already passed on
  // its whole part.
  bool exact = fraction.find_first_not_of('0') == std::string_view::npos;
  return n < limit || (n == limit && exact && !open);
}

// A price step: from "0.01" (to the cent) to "100", at most two decimals.
bool is_step(const std::string& step) {
  // Text made only of zeros and a point is refused because kNewPrice divides by the step, and
  // "0.00" would be a division by zero.
  return !below_zero(step) && step.find_first_not_of("0.") != std::string::npos &&
         within(step, 2, 100, false);
}

// The percentage: above -100, at most 1000, at most four decimals.
bool is_percent(const std::string& percent) {
  // within() ignores the sign, so the sign picks the limit here. "-99.5" passes and "-100" does
  // not, as it would bring every price to zero; "1000" is still allowed.
  return below_zero(percent) ? within(percent, 4, 100, true) : within(percent, 4, 1000, false);
}

}  // namespace

Reply route_catalogue_import(Ctx& ctx) {
  Json body = ctx.body();
  std::string shop = need_text(body, "shopId", 64);
  own_shop(ctx, shop);
  std::size_t total = list_or_empty(body, "categories").size() +
                      list_or_empty(body, "taxRates").size() +
                      list_or_empty(body, "products").size();
  if (total > kImportCap)
    bad_request("An import holds at most 10000 products, categories and tax rates together.");
  // This also guards `replace`: with no products, the archiving statement below would have an
  // empty list of ids to keep and would archive every product.
  if (body["products"].empty()) bad_request("The file holds no product to import.");
  bool replace = false;
  if (auto r = body.find("replace"); r != body.end()) {
    if (!r->is_boolean()) bad_request("\"replace\" must be true or false.");
    replace = r->get<bool>();
  }
  // Taken before known_of reads the catalogue, so that the categories, tax rates and barcodes the
  // check relies on are not changed by another holder of the lock before the writes are done.
  lock_catalogue_changes(ctx);
  std::vector<std::string> problems = check_import(body, known_of(ctx));
  if (!problems.empty()) {
    // Counted before the list is cut: with 250 refused rows the message says 250 and the reply
    // carries the first 100 sentences. No statement has written anything by this point.
    std::size_t n = problems.size();
    if (n > kProblemsShown) problems.resize(kProblemsShown);
    std::string message = n == 1 ? "1 row was refused; nothing was imported."
                                 : std::to_string(n) + " rows were refused; nothing was imported.";
    return json_reply(400,
                      Json{{"error", "bad_request"}, {"message", message}, {"problems", problems}});
  }
  Json products = Json::array();
  Json prices = Json::array();
  for (const auto& p : body["products"]) {
    Json doc = p;
    // Where the row came from, its price (kept per shop) and the station's
    // name as the export spells it are not the product's own members.
    doc.erase("line");
    doc.erase("price");
    doc.erase("station");
    products.push_back(std::move(doc));
    // Taken from the uploaded row `p`, since the price has just been erased from the copy.
    prices.push_back(Json{{"productId", p["id"]}, {"price", p["price"]}});
  }
  long long categories = upsert(ctx, "categories", body["categories"]);
  long long rates = upsert(ctx, "taxRates", body["taxRates"]);
  long long written = upsert(ctx, "products", products);
  // The cast to numeric relies on check_import having accepted each price as decimal text. Only
  // the chosen shop's prices are written; the same products keep their prices in the other shops.
  ctx.sql(
      "INSERT INTO prices (organisation_id, shop_id, product_id, price) "
      "SELECT $1, $2, x->>'productId', (x->>'price')::numeric FROM jsonb_array_elements($3::jsonb) "
      "x "
      "ON CONFLICT (shop_id, product_id) DO UPDATE SET price = excluded.price, change_seq = "
      "nextval('change_seq')",
      {ctx.caller.organisation_id, shop, core::write_json(prices)});
  // With `replace`, the products the file does not hold are archived (they
  // stay on old receipts and reports, and leave the tills at their next pull).
  long long removed = 0;
  if (replace) {
    Json ids = Json::array();
    // The check has made sure that every id is text. A null in this list would make NOT IN true
    // for no row at all, and nothing would be archived.
    for (const auto& p : products) ids.push_back(p["id"]);
    // Categories and tax rates missing from the file stay; only products are archived. The
    // change_seq moves here as well, since a removal is a change like any other.
    removed =
        ctx.sql(
               "UPDATE catalogue_items SET deleted = true, change_seq = nextval('change_seq') "
               "WHERE organisation_id = $1 AND kind = 'products' AND NOT deleted "
               "AND item_id NOT IN (SELECT jsonb_array_elements_text($2::jsonb))",
               {ctx.caller.organisation_id, core::write_json(ids)})
            .affected();
  }
  return json_reply(200, Json{{"products", written},
                              {"categories", categories},
                              {"taxRates", rates},
                              {"removed", removed}});
}

Reply route_catalogue_export(Ctx& ctx) {
  auto shop = ctx.query.find("shop");
  if (shop == ctx.query.end())
    bad_request("\"shop\" must name the shop whose prices the export carries.");
  own_shop(ctx, shop->second);
  std::string format = ctx.query.contains("format") ? ctx.query.at("format") : "json";
  if (format != "json" && format != "csv") bad_request("\"format\" must be json or csv.");
  if (format == "json") {
    // The price comes from the shop's row in `prices`, in place of any `price` member in the
    // document, and is cast to text so that it never passes through a JSON number. The left join
    // keeps products that have no price in this shop; theirs is null.
    auto rows = ctx.sql(
        "SELECT c.kind, (CASE WHEN c.kind = 'products' THEN (c.doc - 'price') || "
        "jsonb_build_object('price', p.price::text)"
        "  || CASE WHEN c.doc ? 'stationName' THEN jsonb_build_object('station', "
        "c.doc->'stationName') ELSE '{}' END"
        "  ELSE c.doc END)::text "
        "FROM catalogue_items c LEFT JOIN prices p ON c.kind = 'products' AND p.shop_id = $2 AND "
        "p.product_id = c.item_id "
        "WHERE c.organisation_id = $1 AND NOT c.deleted AND c.kind IN ('categories', 'taxRates', "
        "'products') "
        "ORDER BY c.kind, CASE WHEN c.kind = 'categories' THEN coalesce(c.doc->>'sort', '') END, "
        "c.item_id",
        {ctx.caller.organisation_id, shop->second});
    // The keys are the same words as the stored kinds, so each row is filed under its own kind
    // below. Starting with empty lists keeps all three in the file even when a kind has no items.
    Json out{
        {"categories", Json::array()}, {"taxRates", Json::array()}, {"products", Json::array()}};
    for (int i = 0; i < rows.size(); ++i) {
      if (auto doc = core::parse_json(rows.text(i, 1)))
        out[rows.text(i, 0)].push_back(std::move(*doc));
    }
    Reply reply = json_reply(200, out);
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"catalogue.json\"");
    return reply;
  }
  // The CSV carries the category's name and the tax rate's percentage where the JSON has their
  // ids. Both are left joins that skip deleted entries, so a product whose category was archived
  // is still exported, with an empty cell.
  auto rows = ctx.sql(
      "SELECT c.item_id, c.doc->>'name', coalesce(p.price::text, ''), coalesce(k.doc->>'name', "
      "''), "
      "coalesce(c.doc->>'barcode', ''), coalesce(t.doc->>'rate', ''), coalesce(c.doc->>'unit', "
      "''), "
      "coalesce(c.doc->>'stationName', ''), coalesce(c.doc->>'sku', '') "
      "FROM catalogue_items c LEFT JOIN prices p ON p.shop_id = $2 AND p.product_id = c.item_id "
      "LEFT JOIN catalogue_items k ON k.organisation_id = c.organisation_id AND k.kind = "
      "'categories' "
      "  AND k.item_id = c.doc->>'categoryId' AND NOT k.deleted "
      "LEFT JOIN catalogue_items t ON t.organisation_id = c.organisation_id AND t.kind = "
      "'taxRates' "
      "  AND t.item_id = c.doc->>'taxRateId' AND NOT t.deleted "
      "WHERE c.organisation_id = $1 AND c.kind = 'products' AND NOT c.deleted ORDER BY c.item_id",
      {ctx.caller.organisation_id, shop->second});
  // A byte order mark, so that a spreadsheet reads the accents as UTF-8.
  std::string csv = "\xEF\xBB\xBF" + csv_row({"id", "name", "price", "category", "barcode", "tax",
                                              "unit", "station", "sku"});
  for (int i = 0; i < rows.size(); ++i) {
    std::vector<std::string> fields;
    // The nine columns of the query are copied by position, so their order and number have to
    // match the heading row above.
    for (int c = 0; c < 9; ++c) fields.push_back(rows.text(i, c));
    csv += csv_row(fields);
  }
  return Reply{200,
               std::move(csv),
               {{"Content-Type", "text/csv; charset=utf-8"},
                {"Content-Disposition", "attachment; filename=\"catalogue.csv\""}}};
}

namespace {

// A price of the category moved by the percentage ($4) and rounded to the
// step ($5); and the category's ($3) priced products in the shop ($2) of
// the organisation ($1).
constexpr const char* kNewPrice =
    "round(round(p.price * (100 + $4::numeric) / 100 / $5::numeric) * $5::numeric, 2)";
// An inner join, unlike the one in the export: a product without a price in this shop has nothing
// to move and is left out of the preview.
constexpr const char* kCategoryPrices =
    "FROM catalogue_items c JOIN prices p ON p.shop_id = $2 AND p.product_id = c.item_id AND "
    "p.organisation_id = $1 "
    "WHERE c.organisation_id = $1 AND c.kind = 'products' AND NOT c.deleted AND "
    "c.doc->>'categoryId' = $3 "
    "AND p.price IS NOT NULL";

}  // namespace

// Preview and change run through the same code: the lines are computed in both cases, and `apply`
// adds the lock before and the update after. Percentage and step stay decimal text all the way to
// the database, which does the arithmetic in numeric, so no binary rounding comes in.
Reply route_bulk_prices(Ctx& ctx) {
  own_shop(ctx, ctx.path[0]);
  Json body = ctx.body();
  std::string category = need_text(body, "categoryId", 64);
  std::string percent = need_decimal(body, "percent", "The ");
  if (!is_percent(percent)) {
    bad_request(
        "The percentage must be above -100 and at most 1000, with at most four decimals (it "
        "reads " +
        percent + ").");
  }
  std::string step = opt_decimal(body, "step", "The ").value_or("0.01");
  if (!is_step(step))
    bad_request(
        "The rounding step must be an amount from 0.01 to 100 with at most two decimals, like "
        "0.05.");
  bool apply = false;
  if (auto a = body.find("apply"); a != body.end()) {
    if (!a->is_boolean()) bad_request("\"apply\" must be true or false.");
    apply = a->get<bool>();
  }
  // Taken before the category and the prices are read, so that the lines in the reply match what
  // is then written. A preview writes nothing and does without the lock.
  if (apply) lock_catalogue_changes(ctx);
  if (ctx.sql("SELECT 1 FROM catalogue_items WHERE organisation_id = $1 AND kind = 'categories' "
              "AND item_id = $2 "
              "AND NOT deleted",
              {ctx.caller.organisation_id, category})
          .empty()) {
    bad_request("The catalogue has no category \"" + category + "\".");
  }
  // Each new price rounded half away from zero to the step, kept to the cent.
  const Params params{ctx.caller.organisation_id, ctx.path[0], category, percent, step};
  // Has to run before the update, which would overwrite the old prices it reports. For example,
  // 12.50 raised by 3 with a step of 0.05 is 12.875, or 257.5 steps; that rounds to 258 steps, so
  // the new price is 12.90.
  auto rows = ctx.sql(std::string("SELECT c.item_id, c.doc->>'name', p.price::text, ") + kNewPrice +
                          "::text " + kCategoryPrices + " ORDER BY c.doc->>'name', c.item_id",
                      params);
  Json lines = Json::array();
  for (int i = 0; i < rows.size(); ++i) {
    lines.push_back(Json{{"productId", rows.text(i, 0)},
                         {"name", rows.text(i, 1)},
                         {"old", rows.text(i, 2)},
                         {"new", rows.text(i, 3)}});
  }
  long long written = 0;
  if (apply) {
    // The same prices as the lines (the catalogue lock is held since),
    // written by one join of the shop's prices with the category's products.
    written = ctx.sql(std::string("UPDATE prices p SET price = ") + kNewPrice +
                          ", change_seq = nextval('change_seq') FROM catalogue_items c "
                          "WHERE p.organisation_id = $1 AND p.shop_id = $2 AND p.price IS NOT NULL "
                          "AND c.organisation_id = $1 AND c.kind = 'products' AND c.item_id = "
                          "p.product_id "
                          "AND NOT c.deleted AND c.doc->>'categoryId' = $3 AND " +
                          kNewPrice + " <> p.price",
                      params)
                  .affected();
  }
  return json_reply(200, Json{{"categoryId", category},
                              {"percent", percent},
                              {"step", step},
                              {"applied", apply},
                              {"written", written},
                              {"lines", lines}});
}

}  // namespace vokar::server
