// The tills' fiscal journals on the back office: the shared vectors
// (tests/data/fiscal-chain.json, which the till's own test reads too)
// pushed by a till verify; an entry changed or missing afterwards is named
// by the check with its register and seq; a malformed list is refused.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

Json vectors() {
  std::ifstream in(std::string(VOKAR_SOURCE_DIR) + "/tests/data/fiscal-chain.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = core::parse_json(text.str());
  if (!parsed) throw std::runtime_error("tests/data/fiscal-chain.json is not JSON");
  return *parsed;
}

Json fiscal_of(const Json& v, std::size_t from, std::size_t to) {
  Json out = Json::array();
  for (std::size_t i = from; i < to; ++i) {
    const Json& e = v["entries"][i];
    out.push_back(Json{{"seq", e["fields"]["seq"]}, {"body", e["body"]}, {"hash", e["hash"]}});
  }
  return out;
}

Json check(Api& owner) {
  Answer a = owner.get("/api/v1/journal/check");
  EXPECT_EQ(a.status, 200) << core::write_json(a.body);
  return a.body["registers"];
}

TEST(FiscalJournal, APushedChainVerifiesAndAChangedOrMissingEntryIsNamed) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Fiscal");
  Json v = vectors();
  ASSERT_EQ(v["entries"].size(), 5u);
  EXPECT_EQ(check(t.owner), Json::array());

  // In two pushes, the second sent twice: each entry kept once.
  for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, 2}, {2, 5}, {2, 5}}) {
    Answer a = t.till.post("/api/v1/sync/push", Json{{"entries", Json::array()}, {"fiscal", fiscal_of(v, from, to)}});
    ASSERT_EQ(a.status, 200) << core::write_json(a.body);
    ASSERT_EQ(a.body["fiscal"].size(), to - from);
    EXPECT_EQ(a.body["fiscal"][0], (Json{{"seq", from + 1}, {"status", "done"}}));
  }
  EXPECT_EQ(db.value("SELECT count(*) FROM fiscal_entries"), "5");
  Json regs = check(t.owner);
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0]["registerId"], t.register_id);
  EXPECT_EQ(regs[0]["register"], "Till 1");
  EXPECT_EQ(regs[0]["ok"], true);
  EXPECT_EQ(regs[0]["entries"], 5);
  EXPECT_EQ(regs[0]["lastSeq"], 5);
  EXPECT_TRUE(regs[0]["brokenAt"].is_null());

  // What was changed or taken out afterwards, and where the chain breaks.
  struct Case {
    const char* what;
    const char* change;
    const char* undo;
    int broken_at;
    const char* problem;
  };
  const Case cases[] = {
      {"a changed total", "UPDATE fiscal_entries SET body = replace(body, '\"3.20\"', '\"0.20\"') WHERE seq = 2",
       "UPDATE fiscal_entries SET body = replace(body, '\"0.20\"', '\"3.20\"') WHERE seq = 2", 2, "changed"},
      {"a hash made to fit its changed body",
       "UPDATE fiscal_entries SET body = replace(body, '\"5.00\"', '\"50.00\"'), hash = encode(sha256(convert_to(replace(body, '\"5.00\"', '\"50.00\"'), 'UTF8')), 'hex') WHERE seq = 4",
       "UPDATE fiscal_entries SET body = replace(body, '\"50.00\"', '\"5.00\"'), hash = encode(sha256(convert_to(replace(body, '\"50.00\"', '\"5.00\"'), 'UTF8')), 'hex') WHERE seq = 4",
       5, "changed"},
      {"a missing entry", "UPDATE fiscal_entries SET seq = seq + 100 WHERE seq = 3", "UPDATE fiscal_entries SET seq = 3 WHERE seq = 103", 3,
       "missing"},
  };
  for (const auto& c : cases) {
    db.sql(c.change);
    regs = check(t.owner);
    EXPECT_EQ(regs[0]["ok"], false) << c.what;
    EXPECT_EQ(regs[0]["brokenAt"], c.broken_at) << c.what;
    EXPECT_EQ(regs[0]["problem"], c.problem) << c.what;
    EXPECT_EQ(regs[0]["entries"], c.broken_at - 1) << c.what;
    db.sql(c.undo);
    EXPECT_EQ(check(t.owner)[0]["ok"], true) << c.what;
  }

  // A till that sends an entry whose hash is not its body's: kept as sent,
  // and the check names it.
  Api second = enrol_till(t, "T2");
  Json forged = fiscal_of(v, 0, 2);
  forged[1]["hash"] = std::string(64, 'a');
  ASSERT_EQ(second.post("/api/v1/sync/push", Json{{"fiscal", forged}}).status, 200);
  regs = check(t.owner);
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[1]["tag"], "T2");
  EXPECT_EQ(regs[1]["brokenAt"], 2);
  EXPECT_EQ(regs[1]["problem"], "changed");

  // Staff may not read the check; a till's list that it did not build is refused whole.
  EXPECT_EQ(t.till.get("/api/v1/journal/check").status, 401);
  for (const Json& bad : {Json{{"fiscal", Json::object()}}, Json{{"fiscal", Json::array({Json{{"seq", 0}, {"body", "[]"}, {"hash", ""}}})}},
                          Json{{"fiscal", Json::array({Json{{"seq", 1}, {"hash", ""}}})}},
                          Json{{"fiscal", Json::array({Json{{"seq", 1}, {"body", std::string("a\0b", 3)}, {"hash", ""}}})}}}) {
    EXPECT_EQ(t.till.post("/api/v1/sync/push", bad).status, 400) << core::write_json(bad);
  }
}

}  // namespace
}  // namespace vokar::server::testing
