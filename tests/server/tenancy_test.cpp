// Tenant isolation across every route, and the table of bad input.
#include <gtest/gtest.h>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

// Sets up one database and server with two organisations. Alpha gets two sales, a product and a
// staff member, while Beta has just what make_tenant gives it, so whatever of Alpha's shows up in
// Beta's answers has crossed over.
class TwoTenants : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(db_.url());
    a_ = std::make_unique<Tenant>(make_tenant(db_.url(), server_->port(), "Alpha"));
    b_ = std::make_unique<Tenant>(make_tenant(db_.url(), server_->port(), "Beta"));
    Answer pushed = a_->till.post("/api/v1/sync/push", push_body(1, 2));
    // A fatal failure in SetUp keeps the test body from running, so the tests never work with an
    // empty a_order_ after a failed push.
    ASSERT_EQ(pushed.status, 200);
    a_order_ = pushed.body["results"][0]["serverId"];
    ASSERT_EQ(a_->owner.put("/api/v1/catalogue", Json{{"products", Json::array({Json{{"id", "alpha-secret"}, {"name", "A"}}})}}).status, 200);
    ASSERT_EQ(a_->owner.put("/api/v1/shops/" + a_->shop_id + "/staff",
                            Json{{"staff", Json::array({Json{{"id", "s"}, {"name", "Alpha cook"}, {"role", "cook"}, {"pinHash", "x"}}})}})
                  .status,
              200);
  }
  // Declared before the server and so destroyed after it: the process is gone before its database
  // is.
  TestDatabase db_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<Tenant> a_, b_;
  std::string a_order_;
};

TEST_F(TwoTenants, NoRouteLetsOneOrganisationReadOrWriteAnothers) {
  const Tenant& a = *a_;
  Tenant& b = *b_;
  // Every route that names a record, called by B's owner with A's ids: the
  // same 404 as a record that does not exist, and nothing written.
  struct Case {
    const char* method;
    std::string path;
    Json body;
  };
  // "Intruder" marks what B tries to write, so that the queries after the loop can find it
  // wherever it landed. An empty pair of braces leaves the body null, while Json::object() sends
  // an actual {}.
  const std::vector<Case> named = {
      {"GET", "/api/v1/shops/" + a.shop_id + "/branches", {}},
      {"POST", "/api/v1/shops/" + a.shop_id + "/branches", Json{{"name", "Intruder"}}},
      {"PUT", "/api/v1/shops/" + a.shop_id + "/prices", Json{{"prices", Json::array({Json{{"productId", "alpha-secret"}, {"price", "0.01"}}})}}},
      {"PUT", "/api/v1/shops/" + a.shop_id + "/settings", Json{{"settings", Json{{"receipt", Json{{"name", "Intruder"}}}}}}},
      {"PUT", "/api/v1/shops/" + a.shop_id + "/staff", Json{{"staff", Json::array({Json{{"id", "s"}, {"name", "Intruder"}, {"role", "x"}, {"pinHash", "y"}}})}}},
      {"GET", "/api/v1/branches/" + a.branch_id + "/registers", {}},
      {"POST", "/api/v1/branches/" + a.branch_id + "/registers", Json{{"name", "Intruder"}, {"tag", "X9"}}},
      {"POST", "/api/v1/registers/" + a.register_id + "/enrolment-codes", Json::object()},
      {"POST", "/api/v1/devices/" + a.device_id + "/revoke", Json::object()},
      {"GET", "/api/v1/orders/" + a_order_, {}},
  };
  for (const auto& c : named) {
    Answer answer = b.owner.call(c.method, c.path, c.body.is_null() ? std::string() : core::write_json(c.body));
    // 404 and not 403, since a 403 would tell B that the id exists.
    EXPECT_EQ(answer.status, 404) << c.method << " " << c.path << " " << core::write_json(answer.body);
  }
  // The status alone doesn't prove that nothing was written, so the tables are read directly,
  // across both organisations.
  EXPECT_EQ(db_.value("SELECT count(*) FROM branches WHERE name = 'Intruder'"), "0");
  EXPECT_EQ(db_.value("SELECT count(*) FROM registers WHERE name = 'Intruder'"), "0");
  // The set-up writes no prices and no settings, so a single row in either table could come only
  // from the calls above.
  EXPECT_EQ(db_.value("SELECT count(*) FROM prices"), "0");
  EXPECT_EQ(db_.value("SELECT count(*) FROM shop_settings"), "0");
  // One staff row exists, Alpha's. B's call used the same staff id "s", so an overwrite would show
  // as a changed name.
  EXPECT_EQ(db_.value("SELECT name FROM staff"), "Alpha cook");
  EXPECT_EQ(db_.value("SELECT count(*) FROM devices WHERE revoked_at IS NOT NULL"), "0");
  // One code is there from the set-up; a second one would mean that B's request had made a code
  // for A's register.
  EXPECT_EQ(db_.value("SELECT count(*) FROM enrolment_codes WHERE organisation_id = $1", {a.organisation_id}), "1");

  // Every list shows B only its own.
  const std::string a_ids[] = {a.organisation_id, a.shop_id, a.branch_id, a.register_id, a.device_id, a_order_,
                               "alpha-secret", "Alpha cook", a.email};
  // These run before B pushes anything. Naming A's shop or A's receipt in a filter is no error:
  // the answer is 200, just without A's data.
  const std::vector<std::pair<const Api*, std::string>> lists = {
      {&b.owner, "/api/v1/organisation"},
      {&b.owner, "/api/v1/session"},
      {&b.owner, "/api/v1/users"},
      {&b.owner, "/api/v1/shops"},
      {&b.owner, "/api/v1/shops/" + b.shop_id + "/branches"},
      {&b.owner, "/api/v1/branches/" + b.branch_id + "/registers"},
      {&b.owner, "/api/v1/devices"},
      {&b.owner, "/api/v1/orders"},
      {&b.owner, "/api/v1/orders?shop=" + a.shop_id},
      {&b.owner, "/api/v1/orders?receipt=T1-000001"},
      {&b.owner, "/api/v1/sales/day?date=2027-01-02"},
      {&b.till, "/api/v1/sync/pull"},
  };
  for (const auto& [api, path] : lists) {
    Answer answer = api->get(path);
    EXPECT_EQ(answer.status, 200) << path;
    std::string text = core::write_json(answer.body);
    // Searches the written text of the whole answer, so it needn't know in which field an id might
    // appear.
    for (const auto& id : a_ids) EXPECT_EQ(text.find(id), std::string::npos) << path << " shows " << id;
  }
  // B's till pushes into B's own register and shop, whatever its documents say.
  Json push = push_body(1, 1);
  // The document claims Alpha's shop; the shop stored must come from the till's own enrolment.
  push["entries"][0]["doc"]["shopId"] = a.shop_id;
  ASSERT_EQ(b.till.post("/api/v1/sync/push", push).status, 200);
  EXPECT_EQ(db_.value("SELECT count(*) FROM orders WHERE organisation_id = $1", {a.organisation_id}), "2");
  // Reads a single value, which works because this is B's first and only order.
  EXPECT_EQ(db_.value("SELECT shop_id::text FROM orders WHERE organisation_id = $1", {b.organisation_id}), b.shop_id);
  // The same clientUuid in two organisations is two sales.
  EXPECT_EQ(db_.value("SELECT count(*) FROM orders WHERE client_uuid = $1", {push["entries"][0]["doc"]["clientUuid"]}), "2");
  // A till credential opens no browser route, a session no till route.
  Api till_as_user(server_->port());
  // Both callers carry a valid credential of the wrong sort, so the 401 comes from its kind and
  // not from a missing one.
  till_as_user.bearer = b.till.bearer;
  EXPECT_EQ(till_as_user.get("/api/v1/orders").status, 401);
  EXPECT_EQ(b.owner.get("/api/v1/sync/pull").status, 401);
}

TEST(BadInput, IsRefusedWith400AndASentenceAndNothingIsWritten) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Input");
  const std::string shop = "/api/v1/shops/" + t.shop_id;
  // 101 entries, one more than a push may hold.
  std::string big_batch = core::write_json(push_body(1, 101));
  struct Case {
    const Api* api;
    const char* method;
    std::string path;
    // Kept as raw text because several cases, such as cut-off JSON or a name given twice, can't be
    // expressed by a Json value.
    std::string body;
    const char* says;  // part of the sentence
  };
  // The cases cover the JSON itself, then types, decimal text, dates, query parameters and the
  // push envelope. Note the dates: 2027-02-30 has the right shape but no such day exists and gets
  // the sentence about the years, while "tomorrow" gets the one about the form. "1e3" and "007"
  // are numbers to many parsers but not decimal text here.
  const std::vector<Case> cases = {
      {&t.owner, "POST", "/api/v1/shops", R"({"name": "Broken")", "not valid JSON"},
      {&t.owner, "POST", "/api/v1/shops", R"({"name": "One", "name": "Two"})", "duplicate"},
      {&t.owner, "POST", "/api/v1/shops", R"(["name"])", "must be a JSON object"},
      {&t.owner, "POST", "/api/v1/shops", R"({"name": 7})", "\"name\" must be text"},
      {&t.owner, "POST", "/api/v1/shops", R"({"name": "Z", "timezone": "Mars/Base"})", "time zone"},
      {&t.owner, "PUT", shop + "/prices", R"({"prices": [{"productId": "p", "price": 3.5}]})", "decimal text"},
      {&t.owner, "PUT", shop + "/prices", R"({"prices": [{"productId": "p", "price": "1e3"}]})", "decimal text"},
      {&t.owner, "PUT", shop + "/prices", R"({"prices": [{"productId": "p", "price": "007"}]})", "decimal text"},
      {&t.owner, "PUT", "/api/v1/catalogue", R"({"products": [{"id": "p", "name": "X", "weight": 0.25}]})", "decimal text"},
      {&t.owner, "PUT", "/api/v1/catalogue", R"({"products": [{"id": "p"}, {"id": "p"}]})", "given twice"},
      {&t.owner, "PUT", shop + "/settings", R"({"settings": {"rounding": 0.05}})", "decimal text"},
      {&t.owner, "GET", "/api/v1/orders?date=1999-12-31", "", "between the years 2000 and 2199"},
      {&t.owner, "GET", "/api/v1/orders?date=2027-02-30", "", "between the years 2000 and 2199"},
      {&t.owner, "GET", "/api/v1/sales/day?date=tomorrow", "", "date like"},
      {&t.owner, "GET", "/api/v1/orders?amount=12.5.0", "", "decimal text"},
      {&t.owner, "GET", "/api/v1/orders?limit=0", "", "limit"},
      {&t.owner, "GET", "/api/v1/orders?shop=1&shop=2", "", "given twice"},
      {&t.till, "POST", "/api/v1/sync/push", big_batch, "more than 100"},
      {&t.till, "POST", "/api/v1/sync/push", R"({"entries": {"id": "x"}})", "must be a list"},
      {&t.till, "POST", "/api/v1/sync/push", R"({"entries": [{"id": "a", "seq": 2}, {"id": "b", "seq": 1}]})", "seq order"},
      {&t.till, "POST", "/api/v1/sync/push", R"({"entries": [{"id": "a", "seq": 1.5}]})", "whole number"},
      {&t.till, "POST", "/api/v1/sync/push", R"({"entries": [], "entries": []})", "duplicate"},
      {&t.till, "GET", "/api/v1/sync/pull?cursor=-1", "", "cursor"},
  };
  // Joins six row counts into one text such as 1/0/0/0/0/0, so one comparison covers all six
  // tables. Rows changed in place would not show.
  auto written = [&] {
    return db.value("SELECT (SELECT count(*) FROM shops) || '/' || (SELECT count(*) FROM prices) || '/' || "
                    "(SELECT count(*) FROM catalogue_items) || '/' || (SELECT count(*) FROM shop_settings) || '/' || "
                    "(SELECT count(*) FROM orders) || '/' || (SELECT count(*) FROM sync_entries)");
  };
  // Taken after the tenant was made, so its own shop is part of the count.
  const std::string before = written();
  for (const auto& c : cases) {
    Answer a = c.api->call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, 400) << c.method << " " << c.path << " " << c.body.substr(0, 80);
    EXPECT_EQ(a.body["error"], "bad_request") << c.path;
    // A missing message reads as empty text, so the check below fails with its details instead of
    // throwing.
    std::string message = a.body.value("message", "");
    EXPECT_NE(message.find(c.says), std::string::npos) << c.path << " " << c.body.substr(0, 80) << ": " << message;
  }
  // Compared once after all the cases; a difference says that something was written, not by which
  // case.
  EXPECT_EQ(written(), before);
  // A body over the route's cap is not read.
  std::string huge = R"({"name": ")" + std::string(300'000, 'x') + "\"}";
  EXPECT_EQ(t.owner.call("POST", "/api/v1/shops", huge).status, 413);
  // A path nobody serves is 404 and a known path with the wrong method 405. An order id that is no
  // UUID is answered like an unknown order, not as bad input.
  EXPECT_EQ(t.owner.get("/api/v1/nowhere").status, 404);
  EXPECT_EQ(t.owner.call("DELETE", "/api/v1/shops").status, 405);
  EXPECT_EQ(t.owner.get("/api/v1/orders/not-a-uuid").status, 404);
}

}  // namespace
}  // namespace vokar::server::testing
