#include "store/store_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/record_store.h"
#include "store/store_services.h"
#include "support/commands.h"
#include "support/subprocess.h"

namespace vokar::store {
namespace {

using core::Json;

class StoreCommandsTest : public ::testing::Test {
 protected:
  StoreCommandsTest() {
    // Set before any call, because the handlers find the store through these services. Both
    // members already exist when the constructor body runs.
    host_.services.record_store = std::make_shared<RecordStore>(record_store_path(dir_.path()));
  }
  bridge::Reply call(bridge::Handler handler, std::string_view name, const char* args_json) {
    // The parsed arguments are a temporary that lives until the handler has returned, which is
    // long enough for statements that refer to them.
    return host_.call(handler, name, core::parse_json(args_json).value());
  }

  // Comes before host_, so the services holding the store are destroyed first and the directory
  // object last.
  vokar::testing::TempDir dir_;
  vokar::testing::CommandHarness<StoreServices> host_;
};

TEST_F(StoreCommandsTest, AnswersWithRowsNullInfoOrAStoreErrorObject) {
  // Mixes the array form and the object form in one batch. Success carries no data, hence the null
  // reply.
  EXPECT_EQ(call(local_store_batch, "local_store_batch",
                 R"J({"statements":[["CREATE TABLE t (a INTEGER, b TEXT)"],
                                   {"sql":"INSERT INTO t VALUES (?, ?)","params":[1,"x"]}]})J"),
            bridge::ok_null());
  EXPECT_EQ(call(local_store_query, "local_store_query", R"({"sql":"SELECT * FROM t","params":[]})"),
            bridge::ok_raw(R"([{"a":1,"b":"x"}])"));
  // A failure inside the store keeps its code and message as separate fields, so the page can tell
  // the kinds of error apart.
  EXPECT_EQ(call(local_store_query, "local_store_query", R"({"sql":"SELECT 0.5","params":[]})"),
            (bridge::Reply{false,
                           R"({"code":"invalid","message":"column 0.5 holds a float; floats never cross the bridge"})"}));
  auto info = call(local_store_info, "local_store_info", "{}");
  ASSERT_TRUE(info.ok);
  auto fields = core::parse_json(info.json).value();
  EXPECT_EQ(fields["journalMode"], "wal");
  // Looks at the raw text because parsing would lose the key order: path has to come first.
  EXPECT_EQ(info.json.rfind(R"({"path":")", 0), 0u);
}

TEST_F(StoreCommandsTest, MalformedArgumentsAreRefusedByTheBridge) {
  // Handler, command name, arguments and expected text. The name is given separately because the
  // messages repeat it. The last case shows an error from reading the statements being wrapped
  // with the argument and command it belongs to.
  const std::tuple<bridge::Handler, const char*, const char*, const char*> cases[] = {
      {local_store_query, "local_store_query", R"({"sql":"SELECT 1"})",
       "command local_store_query missing required key params"},
      {local_store_query, "local_store_query", R"({"sql":"SELECT 1","params":"x"})",
       "invalid args `params` for command `local_store_query`: invalid type: a string, expected an array"},
      {local_store_batch, "local_store_batch", R"({})",
       "command local_store_batch missing required key statements"},
      {local_store_batch, "local_store_batch", R"({"statements":[{"params":[]}]})",
       "invalid args `statements` for command `local_store_batch`: missing field `sql`"},
  };
  for (const auto& [handler, name, args, text] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call(handler, name, args), bridge::fail_text(text));
  }
}

}  // namespace
}  // namespace vokar::store

namespace vokar::store {
namespace {

// Statements that never end, as a page could send them: rows without end,
// rows of a megabyte each without end, and a count over rows without end.
const std::string kEndless = "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c)";

// The real host bounds what one store command may cost: each of these comes
// back as an "invalid" error naming its limit instead of growing one reply
// (or running) without end while it holds the store lock, and the store
// answers the next command.
TEST(StoreLimitsThroughTheHost, EndlessStatementsEndWithAnErrorNamingTheLimit) {
  vokar::testing::TempDir data;
  vokar::testing::Subprocess host({std::string(VOKAR_BINARY_DIR) + "/vokarstand", "--headless"},
                                  {{"VOKARSTAND_DATA_DIR", data.path()}});
  auto call = [&](const Json& request) {
    host.write(core::write_json(request) + "\n");
    // Well above the 10 s a statement may run, so the host's own limit ends the wait and not this
    // one.
    auto line = host.read_line(std::chrono::seconds(60));
    return line ? core::parse_json(*line).value() : Json();
  };
  auto query = [](int id, const std::string& sql) {
    return Json{{"id", id}, {"cmd", "local_store_query"}, {"args", {{"sql", sql}, {"params", Json::array()}}}};
  };
  auto failure = [](int id, const std::string& message) {
    return Json{{"id", id}, {"error", {{"code", "invalid"}, {"message", message}}}};
  };

  // The count never yields a row, so only the time limit can end it. ASSERT, because after a
  // missing answer the later calls could read a reply meant for an earlier one.
  ASSERT_EQ(call(query(1, "SELECT count(*) AS n FROM " + kEndless)),
            failure(1, "statement stopped after running for 10 s (the limit)"));
  // These rows are tiny, so the row limit is expected to come before both the size limit and the
  // 10 s.
  ASSERT_EQ(call(query(2, "SELECT x FROM " + kEndless)),
            failure(2, "query answer has more than 500000 rows (the limit): narrow it down with WHERE or LIMIT"));
  // Each row adds a little over 1,000,000 bytes and 64 MiB is 67,108,864, so the 68th row passes
  // the limit, far below 500000 rows.
  ASSERT_EQ(call(query(3, "SELECT printf('%.*c', 1000000, 'x') AS s FROM " + kEndless)),
            failure(3, "query answer is larger than 64 MiB (the limit): narrow it down with WHERE or LIMIT"));
  // Shows that the three stopped statements left the store unlocked and usable in the same
  // process.
  EXPECT_EQ(call(query(4, "SELECT 1 AS a")), (Json{{"id", 4}, {"ok", {{{"a", 1}}}}}));
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
}

// Whether the SQLite this test is built with (the host's too) can prepare
// `sql` at all: not when it lacks a function that `sql` calls.
bool sqlite_has(const std::string& sql) {
  sqlite3* db = nullptr;
  bool has = false;
  if (sqlite3_open(":memory:", &db) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    has = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK ||
          std::string(sqlite3_errmsg(db)).rfind("no such function", 0) != 0;
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return has;
}

// The page's SQL reaches only the functions the store needs: fts3_tokenizer
// (which hands out an address inside libsqlite3 and, with two arguments,
// replaces one) is refused as the statement guard refuses, in either
// command, and the ordinary queries go on working.
TEST(StoreFunctionsThroughTheHost, OnlyTheFunctionsTheStoreNeedsAreAdmitted) {
  vokar::testing::TempDir data;
  vokar::testing::Subprocess host({std::string(VOKAR_BINARY_DIR) + "/vokarstand", "--headless"},
                                  {{"VOKARSTAND_DATA_DIR", data.path()}});
  int id = 0;
  auto call = [&](const std::string& cmd, const Json& args) {
    host.write(core::write_json(Json{{"id", ++id}, {"cmd", cmd}, {"args", args}}) + "\n");
    auto line = host.read_line(std::chrono::seconds(60));
    Json answer = line ? core::parse_json(*line).value() : Json();
    answer.erase("id");
    return answer;
  };
  auto query = [&](const std::string& sql) { return call("local_store_query", {{"sql", sql}, {"params", Json::array()}}); };
  auto batch = [&](const std::string& sql) {
    return call("local_store_batch", {{"statements", Json::array({Json::array({sql})})}});
  };
  auto invalid = [](const std::string& message) {
    return Json{{"error", {{"code", "invalid"}, {"message", message}}}};
  };

  const struct {
    const char* sql;
    const char* function;
    const char* written;
  } cases[] = {
      {"SELECT hex(fts3_tokenizer('simple')) AS p", "fts3_tokenizer", "fts3_tokenizer"},
      {"SELECT hex(fts3_tokenizer('simple', x'0000000000000000')) AS p", "fts3_tokenizer", "fts3_tokenizer"},
      {"SELECT hex(FTS3_Tokenizer('porter')) AS p", "fts3_tokenizer", "FTS3_Tokenizer"},
      {"SELECT load_extension('/tmp/none') AS p", "load_extension", "load_extension"},
      {"SELECT sqlite_compileoption_get(0) AS p", "sqlite_compileoption_get", "sqlite_compileoption_get"},
  };
  for (const auto& c : cases) {
    // Debian's library has them all; the Windows build's own SQLite has
    // neither FTS3 nor extension loading, and says so.
    const Json expected = sqlite_has(c.sql) ? invalid(std::string("function not allowed: ") + c.function)
                                            : invalid(std::string("no such function: ") + c.written);
    EXPECT_EQ(query(c.sql), expected) << c.sql;
    EXPECT_EQ(batch(c.sql), expected) << c.sql;
  }

  ASSERT_EQ(batch("CREATE TABLE sale (k TEXT PRIMARY KEY NOT NULL, x_day TEXT, doc TEXT NOT NULL, rev INTEGER NOT NULL DEFAULT 1)"),
            (Json{{"ok", nullptr}}));
  ASSERT_EQ(call("local_store_batch",
                 {{"statements", Json::array({Json::array({"INSERT INTO sale (k, x_day, doc) VALUES (?, ?, ?)",
                                                           Json::array({"s1", "2027-01-02", R"({"total":"9.90"})"})}),
                                              Json::array({"INSERT INTO sale (k, x_day, doc) VALUES (?, ?, ?)",
                                                           Json::array({"s2", "2027-01-03", R"({"total":"4.50"})"})})})}}),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(query("SELECT COUNT(*) AS n FROM \"sale\" WHERE x_day >= '2027-01-01' AND x_day IS NOT NULL"),
            (Json{{"ok", {{{"n", 2}}}}}));
  EXPECT_EQ(query("SELECT coalesce(max(rev), 0) AS r, group_concat(k) AS ks, typeof(doc) AS t, "
                  "upper(substr(k, 1, 1)) AS u, json_extract(doc, '$.total') AS total, "
                  "strftime('%Y', x_day) AS y FROM sale WHERE k = 's1'"),
            (Json{{"ok", {{{"ks", "s1"}, {"r", 1}, {"t", "text"}, {"total", "9.90"}, {"u", "S"}, {"y", "2027"}}}}}));
  EXPECT_TRUE(call("local_store_info", Json::object()).contains("ok"));
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace vokar::store
