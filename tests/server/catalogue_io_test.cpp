// The catalogue as a file: an import written all at once or not at all
// (a sentence per refused row, naming its line), the export as JSON and CSV
// read back to the same catalogue, and a category's prices changed by a
// percentage, previewed, applied, and pulled by the till.
#include <gtest/gtest.h>

#include <functional>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

// Builds one row as the import expects it. The price is a Json rather than a string so that a test
// can also send a bare number, which the import refuses. The "line" text is only a label that
// refusals quote back. The default category and the tax rate are ones upload() declares, so a row
// is valid unless a test spoils it.
Json product(const std::string& line, const std::string& id, const std::string& name,
             const Json& price, const std::string& category = "cat-boissons") {
  return Json{{"line", line},           {"id", id},
              {"name", name},           {"price", price},
              {"categoryId", category}, {"taxRateId", "tax-10"},
              {"barcode", nullptr},     {"unit", "piece"},
              {"stationId", nullptr},   {"stationName", nullptr},
              {"sku", nullptr}};
}

// Wraps rows in a complete import body. It brings the categories and the tax rate that product()
// refers to, so rows resolve even against an empty catalogue. The two categories count in the
// import's answer and appear in the export in their "sort" order.
Json upload(const std::string& shop, Json products) {
  return Json{
      {"shopId", shop},
      {"categories",
       Json::array({Json{{"id", "cat-boissons"}, {"name", "Boissons"}, {"sort", 0}},
                    Json{{"id", "cat-patisseries"}, {"name", "Pâtisseries"}, {"sort", 1}}})},
      {"taxRates", Json::array({Json{{"id", "tax-10"}, {"name", "10%"}, {"rate", "10"}}})},
      {"products", std::move(products)}};
}

// Three valid rows, at fixed places that the tests rely on: 0 is the coffee, 1 the tea, 2 the
// éclair, which alone is in the second category. The bulk price test needs that split to show that
// one category changes and the other does not.
Json good_products() {
  Json p =
      Json::array({product("Line 2", "p-cafe-creme", "Café crème", "3.20"),
                   product("Line 3", "p-the-vert", "Thé vert", "2.90"),
                   product("Line 4", "p-eclair", "Éclair au café", "4.15", "cat-patisseries")});
  // Only the tea has a barcode, so the CSV shows both a filled and an empty barcode column.
  p[1]["barcode"] = "4006381333931";
  // The id and the name of the station are sent together; the export gives back the name alone,
  // under "station".
  p[2]["stationId"] = "st-vitrine";
  p[2]["stationName"] = "Vitrine";
  return p;
}

TEST(CatalogueFiles, AnImportIsExportedAsJsonAndCsvAndReadBackToTheSameCatalogue) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Files");
  // A product the shop keeps stock of, with a cost: members no file carries.
  ASSERT_EQ(t.owner
                .put("/api/v1/catalogue", Json{{"products", Json::array({Json{{"id", "p-eclair"},
                                                                              {"name", "Eclair"},
                                                                              {"trackStock", true},
                                                                              {"cost", "1.2"}}})}})
                .status,
            200);
  // p-eclair already exists from the put above, so this import creates two products and updates
  // one.
  Answer in = t.owner.post("/api/v1/catalogue/import", upload(t.shop_id, good_products()));
  ASSERT_EQ(in.status, 200) << core::write_json(in.body);
  // Compares the whole object, so an extra or missing count fails too. The updated product counts
  // among the 3, and nothing is removed because "replace" was not sent.
  EXPECT_EQ(in.body, (Json{{"products", 3}, {"categories", 2}, {"taxRates", 1}, {"removed", 0}}));
  // The file's name wins over the old "Eclair", while the stock flag and the cost survive: an
  // import merges into the stored document. Were one of the members lost, the whole SQL
  // concatenation would be NULL and the comparison would fail.
  EXPECT_EQ(db.value("SELECT doc->>'trackStock' || ' ' || (doc->>'cost') || ' ' || (doc->>'name') "
                     "FROM catalogue_items "
                     "WHERE item_id = 'p-eclair'"),
            "true 1.2 Éclair au café");
  // The line label serves only messages and the price lives in the prices table, so neither may
  // end up in the stored document. The ? operator tests for a top-level key.
  EXPECT_EQ(db.value("SELECT count(*) FROM catalogue_items WHERE doc ? 'line' OR doc ? 'price'"),
            "0");

  // The query string is already begun here, so the format is added with & further down; without a
  // format the export is JSON.
  std::string base = "/api/v1/catalogue/export?shop=" + t.shop_id;
  Answer json = t.owner.get(base);
  ASSERT_EQ(json.status, 200) << core::write_json(json.body);
  EXPECT_EQ(json.headers["content-disposition"], "attachment; filename=\"catalogue.json\"");
  ASSERT_EQ(json.body["products"].size(), 3u);
  EXPECT_EQ(json.body["products"][0]["id"], "p-cafe-creme");
  EXPECT_EQ(json.body["products"][0]["price"], "3.20");
  // The éclair was uploaded third but is exported second, so the export has an order of its own,
  // the same in JSON and CSV.
  EXPECT_EQ(json.body["products"][1]["station"], "Vitrine");
  EXPECT_EQ(json.body["categories"][1]["name"], "Pâtisseries");

  Answer csv = t.owner.get(base + "&format=csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.headers["content-type"], "text/csv; charset=utf-8");
  // The expected bytes start with a UTF-8 byte order mark and end each row with CRLF. Category and
  // station are written by name, the tax by its rate, and null members as empty fields. The \xBF
  // escape ends before "id" only because i is no hexadecimal digit.
  EXPECT_EQ(csv.body.get<std::string>(),
            "\xEF\xBB\xBFid,name,price,category,barcode,tax,unit,station,sku\r\n"
            "p-cafe-creme,Café crème,3.20,Boissons,,10,piece,,\r\n"
            "p-eclair,Éclair au café,4.15,Pâtisseries,,10,piece,Vitrine,\r\n"
            "p-the-vert,Thé vert,2.90,Boissons,4006381333931,10,piece,,\r\n");

  // The exported documents imported again change nothing: the same export.
  Json again = json.body;
  // The import refuses a body without a shopId, so it is set here before the export is sent back.
  again["shopId"] = t.shop_id;
  Answer back = t.owner.post("/api/v1/catalogue/import", again);
  ASSERT_EQ(back.status, 200) << core::write_json(back.body);
  Json after = t.owner.get(base).body;
  EXPECT_EQ(after, json.body);
  EXPECT_EQ(t.owner.get(base + "&format=csv").body, csv.body);

  // A file that replaces the catalogue archives the products it does not hold.
  Json only = upload(t.shop_id, Json::array({good_products()[0]}));
  // The file holds only the coffee, so of the three products the éclair and the tea go: 3 - 1 = 2
  // removed.
  only["replace"] = true;
  Answer replaced = t.owner.post("/api/v1/catalogue/import", only);
  ASSERT_EQ(replaced.status, 200) << core::write_json(replaced.body);
  EXPECT_EQ(replaced.body["removed"], 2);
  EXPECT_EQ(t.owner.get(base).body["products"].size(), 1u);
  // A pull without a cursor starts from the beginning. Archived products still come, marked as
  // deleted, so that a till learns to drop them.
  Answer pulled = t.till.get("/api/v1/sync/pull");
  int gone = 0;
  // Live products may lack the "deleted" member, hence the default of false.
  for (const auto& p : pulled.body["products"]) gone += p.value("deleted", false) ? 1 : 0;
  EXPECT_EQ(gone, 2);

  // Another organisation exports nothing of it; a shop of another is not found.
  Tenant other = make_tenant(db.url(), server.port(), "Other");
  // The address still names the first tenant's shop, so a foreign shop answers like one that does
  // not exist.
  EXPECT_EQ(other.owner.get(base).status, 404);
  EXPECT_EQ(other.owner.get("/api/v1/catalogue/export?shop=" + other.shop_id).body["products"],
            Json::array());
}

TEST(CatalogueFiles, AnImportWithRefusedRowsNamesEachLineAndWritesNothing) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Refused");
  ASSERT_EQ(t.owner
                .put("/api/v1/catalogue",
                     Json{{"products",
                           Json::array({Json{
                               {"id", "p-old"}, {"name", "Vieux pain"}, {"barcode", "111"}}})}})
                .status,
            200);
  // The count alone would miss an update in place; the highest change_seq is there to catch that
  // as well.
  std::string before = db.value("SELECT count(*) || ':' || max(change_seq) FROM catalogue_items");

  // A row with one fault and the exact sentence the import must give for it.
  struct Case {
    Json row;
    std::string sentence;
  };
  // The faults cover three kinds of bad price (a comma, a JSON number, a negative amount), an
  // empty name, an unknown category, an id used twice within the file, and a barcode already taken
  // in the catalogue. For the doubled id it is the later row that is refused, and its sentence
  // points to the earlier one.
  std::vector<Case> cases = {
      {product("Line 5", "p-x", "Croissant", "2,5"),
       "Line 5: the price of Croissant must be an amount written as text like \"12.50\" (it reads "
       "\"2,5\")."},
      {product("Line 6", "p-y", "Brioche", 2.5),
       "Line 6: the price of Brioche must be an amount written as text like \"12.50\" (it reads a "
       "number)."},
      {product("Line 7", "p-z", "Chausson", "-1.00"),
       "Line 7: the price of Chausson must be an amount written as text like \"12.50\" (it reads "
       "\"-1.00\")."},
      {product("Line 8", "p-w", "", "1.00"), "Line 8: a product needs a name."},
      {product("Line 9", "p-v", "Macaron", "1.80", "cat-nowhere"),
       "Line 9: Macaron names the category \"cat-nowhere\", which neither the file nor the "
       "catalogue has."},
      {product("Line 10", "p-cafe-creme", "Café double", "3.80"),
       "Line 10: Café double has the same id as Café crème (Line 2) (p-cafe-creme)."},
      {[] {
         // product() always sets a null barcode, so a lambda called on the spot changes it inside
         // the list.
         Json p = product("Line 11", "p-u", "Baguette", "1.10");
         p["barcode"] = "111";
         return p;
       }(),
       "Line 11: the barcode 111 of Baguette is already used by Vieux pain in the catalogue."},
  };
  Json products = good_products();
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    products.push_back(c.row);
    expected.push_back(c.sentence);
  }
  Answer a = t.owner.post("/api/v1/catalogue/import", upload(t.shop_id, products));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "bad_request");
  EXPECT_EQ(a.body["message"], "7 rows were refused; nothing was imported.");
  // All sentences must come in one answer and in the order of the rows, not just the first one
  // found.
  EXPECT_EQ(a.body["problems"], Json(expected));
  EXPECT_EQ(db.value("SELECT count(*) || ':' || max(change_seq) FROM catalogue_items"), before);
  EXPECT_EQ(db.value("SELECT count(*) FROM prices"), "0");
  // Nothing reaches the till either.
  Answer pulled = t.till.get("/api/v1/sync/pull");
  // The one product is p-old from the start of the test.
  EXPECT_EQ(pulled.body["products"].size(), 1u);

  // Uploads of the wrong shape are refused whole with their sentence.
  struct Shape {
    // Changes a valid upload in place, so each case differs from a good one only by what its
    // function does.
    std::function<void(Json&)> spoil;
    unsigned status;
    std::string message;
  };
  for (const Shape& c : std::vector<Shape>{
           {[](Json& b) { b.erase("shopId"); }, 400, "\"shopId\" is missing."},
           {[](Json& b) { b["shopId"] = "8f1c1f0e-0000-4000-8000-000000000000"; }, 404,
            "There is no such record."},
           {[](Json& b) { b["products"] = "all of them"; }, 400, "\"products\" must be a list."},
           {[](Json& b) { b["products"] = Json::array(); }, 400,
            "The file holds no product to import."},
           {[](Json& b) { b["replace"] = "yes"; }, 400, "\"replace\" must be true or false."},
           // A category without a name, and so the product that names it.
           {[](Json& b) {
              // The row leaves out barcode, unit, tax and station, and the refusal count stays at
              // 2: one for the nameless category and one for the product in it.
              b["products"] = Json::array({Json{{"line", "Line 2"},
                                                {"id", "p-a"},
                                                {"name", "A"},
                                                {"price", "1"},
                                                {"categoryId", "c-x"}}});
              b["categories"] = Json::array({Json{{"id", "c-x"}, {"name", ""}}});
            },
            400, "2 rows were refused; nothing was imported."},
       }) {
    // A fresh body for each case, so that one case's damage does not carry over to the next.
    Json body = upload(t.shop_id, good_products());
    c.spoil(body);
    Answer spoilt = t.owner.post("/api/v1/catalogue/import", body);
    EXPECT_EQ(spoilt.status, c.status) << core::write_json(body).substr(0, 200);
    EXPECT_EQ(spoilt.body["message"], c.message);
  }
  // Covers the refused rows and all the misshapen uploads at once, since "before" was read ahead
  // of them.
  EXPECT_EQ(db.value("SELECT count(*) || ':' || max(change_seq) FROM catalogue_items"), before);

  // Staff may read the catalogue as a file, not import one nor change prices.
  ASSERT_EQ(t.owner
                .post("/api/v1/users", Json{{"email", "staff@" + t.email},
                                            {"password", "staff pass 1"},
                                            {"role", "staff"}})
                .status,
            201);
  // A separate caller with its own cookie and token, so the owner's session stays as it is.
  Api staff(server.port());
  ASSERT_TRUE(staff.login("staff@" + t.email, "staff pass 1"));
  EXPECT_EQ(staff.get("/api/v1/catalogue/export?shop=" + t.shop_id + "&format=csv").status, 200);
  EXPECT_EQ(staff.post("/api/v1/catalogue/import", upload(t.shop_id, good_products())).status, 403);
  // Category "x" does not exist, which an owner would be told with a 400; the 403 shows that the
  // role is checked before the body's content.
  EXPECT_EQ(staff
                .post("/api/v1/shops/" + t.shop_id + "/prices/bulk",
                      Json{{"categoryId", "x"}, {"percent", "5"}})
                .status,
            403);
}

TEST(CatalogueFiles, ABulkPriceChangeIsPreviewedThenAppliedAndPulledByTheTill) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Bulk");
  ASSERT_EQ(t.owner.post("/api/v1/catalogue/import", upload(t.shop_id, good_products())).status,
            200);
  // Taken after the import, so pulls from this cursor bring only what the price change itself
  // touches.
  std::string cursor = t.till.get("/api/v1/sync/pull").body["cursor"];
  std::string bulk = "/api/v1/shops/" + t.shop_id + "/prices/bulk";

  // 3.20 + 7.5 % = 3.44, 2.90 + 7.5 % = 3.1175: to the nearest 0.05, halves up.
  Json ask{{"categoryId", "cat-boissons"}, {"percent", "7.5"}, {"step", "0.05"}};
  Answer preview = t.owner.post(bulk, ask);
  ASSERT_EQ(preview.status, 200) << core::write_json(preview.body);
  // Without "apply" the call only computes; the empty pull below confirms that no product was
  // marked as changed.
  EXPECT_EQ(preview.body["applied"], false);
  EXPECT_EQ(
      preview.body["lines"],
      Json::parse(R"([{"productId":"p-cafe-creme","name":"Café crème","old":"3.20","new":"3.45"},
                            {"productId":"p-the-vert","name":"Thé vert","old":"2.90","new":"3.10"}])"));
  EXPECT_EQ(t.till.get("/api/v1/sync/pull?cursor=" + cursor).body["products"], Json::array());

  // The same request again with one member added, so the lines can be compared with the preview.
  ask["apply"] = true;
  Answer applied = t.owner.post(bulk, ask);
  ASSERT_EQ(applied.status, 200);
  EXPECT_EQ(applied.body["written"], 2);
  // The "old" prices must still be 3.20 and 2.90 here; had the preview written anything, they
  // would differ.
  EXPECT_EQ(applied.body["lines"], preview.body["lines"]);
  // p-eclair keeps 4.15 because it belongs to the other category. The ORDER BY inside string_agg
  // fixes the order of the text.
  EXPECT_EQ(
      db.value(
          "SELECT string_agg(product_id || '=' || price, ',' ORDER BY product_id) FROM prices"),
      "p-cafe-creme=3.45,p-eclair=4.15,p-the-vert=3.10");
  // The till's next pull brings the two products of the category, newly priced.
  Answer pulled = t.till.get("/api/v1/sync/pull?cursor=" + cursor);
  std::vector<std::string> seen;
  for (const auto& p : pulled.body["products"])
    seen.push_back(p["id"].get<std::string>() + "=" + p["price"].get<std::string>());
  // The test does not rely on the order in which a pull lists products, so it sorts before
  // comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"p-cafe-creme=3.45", "p-the-vert=3.10"}));

  // To the cent by default; a lowering works the same way.
  Answer down = t.owner.post(bulk, Json{{"categoryId", "cat-patisseries"}, {"percent", "-10"}});
  // The half cent goes up, 3.735 to 3.74. The request has no "apply", so the éclair is still at
  // 4.15 in the last check.
  EXPECT_EQ(down.body["lines"][0]["new"], "3.74");  // 4.15 - 0.415 = 3.735

  struct Bad {
    Json body;
    std::string message;
  };
  // The cases are a percentage at the excluded bound, a percentage sent as a number instead of
  // text, a step finer than a cent, and an unknown category.
  for (const Bad& b : std::vector<Bad>{
           {Json{{"categoryId", "cat-boissons"}, {"percent", "-100"}},
            "The percentage must be above -100 and at most 1000, with at most four decimals (it "
            "reads -100)."},
           {Json{{"categoryId", "cat-boissons"}, {"percent", 5}},
            "The percent must be decimal text like \"12.50\", not 5."},
           {Json{{"categoryId", "cat-boissons"}, {"percent", "5"}, {"step", "0.001"}},
            "The rounding step must be an amount from 0.01 to 100 with at most two decimals, like "
            "0.05."},
           {Json{{"categoryId", "cat-nowhere"}, {"percent", "5"}},
            "The catalogue has no category \"cat-nowhere\"."},
       }) {
    Answer a = t.owner.post(bulk, b.body);
    EXPECT_EQ(a.status, 400) << core::write_json(b.body);
    EXPECT_EQ(a.body["message"], b.message);
  }
  // The same table as after the applied change: neither the preview of the lowering nor the
  // refused requests wrote a price.
  EXPECT_EQ(
      db.value(
          "SELECT string_agg(product_id || '=' || price, ',' ORDER BY product_id) FROM prices"),
      "p-cafe-creme=3.45,p-eclair=4.15,p-the-vert=3.10");
}

}  // namespace
}  // namespace vokar::server::testing
