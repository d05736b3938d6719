/*
 * Drives RecordStore against real SQLite files in temporary directories: batches write, queries
 * read back, and the answers are compared as JSON or as StoreError codes and messages. The
 * RecordStoreTest fixture supplies a store with default limits, while tests of small limits, added
 * functions or broken paths build their own. Where one connection is not enough, a test opens a
 * second one with plain sqlite3 calls. The durability tests start the host program instead and
 * exchange one line of JSON per request and answer with it.
 */
#include "store/record_store.h"

#include <sqlite3.h>

#include <filesystem>
#include <deque>
#include <fstream>

#include <gtest/gtest.h>

#include "support/subprocess.h"

namespace vokar::store {
namespace {

using core::Json;
using vokar::testing::TempDir;
namespace fs = std::filesystem;

Json parse(const std::string& text) { return core::parse_json(text).value(); }

// Statements are views into their JSON, which is kept here for the test.
std::vector<Statement> statements(const char* json) {
  // A deque, because push_back leaves references to its earlier elements valid; a vector could
  // move them and leave older statements pointing at freed JSON. Being static, it keeps the texts
  // until the process ends.
  static std::deque<Json> kept;
  kept.push_back(parse(json));
  return read_statements(kept.back()).value();
}

class RecordStoreTest : public ::testing::Test {
 protected:
  // A failed query is recorded as a non-fatal failure with its message, and null JSON is returned
  // so that the caller's comparison can still run.
  Json rows(const std::string& sql, const Json& params = Json::array()) {
    auto got = store_.query(sql, params);
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    return got ? parse(*got) : Json();
  }
  // The reverse of rows(): an unexpected success fails the test here, and a default StoreError
  // stands in so that error() is not read from a result that has none.
  StoreError query_error(const std::string& sql, const Json& params = Json::array()) {
    auto got = store_.query(sql, params);
    EXPECT_FALSE(got);
    return got ? StoreError{} : got.error();
  }
  // ASSERT_TRUE needs a void function and returns from this helper alone: after a failed batch the
  // calling test still goes on to its next line.
  void run(const char* json) {
    auto done = store_.batch(statements(json));
    ASSERT_TRUE(done) << done.error().message;
  }
  StoreError batch_error(const char* json) {
    auto done = store_.batch(statements(json));
    EXPECT_FALSE(done);
    return done ? StoreError{} : done.error();
  }

  // Declared before store_, because members are built in order and destroyed in reverse: the
  // directory exists when the store opens its file and outlives the store.
  TempDir dir_;
  RecordStore store_{record_store_path(dir_.path())};
};

TEST_F(RecordStoreTest, OpensInWalModeWithFullSynchronousAndReportsItsInfo) {
  ASSERT_TRUE(store_.is_open());
  // As the store builds it (the system's separators).
  const std::string path = (fs::path(dir_.path()) / "store" / "vokarpos-records.sqlite3").string();
  // Called again for each comparison, because the file sizes it adds up change once a batch has
  // been written.
  auto expected_info = [&] {
    std::error_code ec;
    // With the error_code form a missing -wal file does not throw; it sets ec and counts as 0
    // bytes below.
    auto wal = fs::file_size(path + "-wal", ec);
    // The path goes through write_json because a Windows path has backslashes that must be
    // escaped. In SQLite, synchronous 2 means FULL.
    return "{\"path\":" + core::write_json(Json(path)) + ",\"sizeBytes\":" +
           std::to_string(fs::file_size(path) + (ec ? 0 : wal)) + ",\"sqliteVersion\":\"" +
           sqlite3_libversion() + "\",\"journalMode\":\"wal\",\"synchronous\":2}";
  };
  auto fresh = store_.info();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(core::write_json(*fresh), expected_info());
  // The write-ahead log counts once it exists.
  run(R"J([["CREATE TABLE t (a TEXT)"], ["INSERT INTO t VALUES (?)", ["x"]]])J");
  // Without this check the second comparison could pass with the log still missing and so prove
  // nothing about its size being added.
  ASSERT_TRUE(fs::exists(path + "-wal"));
  auto later = store_.info();
  ASSERT_TRUE(later);
  EXPECT_EQ(core::write_json(*later), expected_info());
}

TEST_F(RecordStoreTest, QueryRowsAreObjectsInColumnNameOrderAndValuesConvert) {
  // The ids are the largest and smallest 64-bit integers, so a detour through a double would
  // change them. "1.50" is stored as text, which keeps its trailing zero.
  run(R"J([["CREATE TABLE t (id INTEGER, name TEXT, note TEXT)"],
          ["INSERT INTO t VALUES (?, ?, ?)", [9223372036854775807, "1.50", null]],
          ["INSERT INTO t VALUES (?, ?, ?)", [-9223372036854775808, "caf\u00e9 \"q\"\n", "x"]]])J");
  // Lower-case keywords and one closing semicolon are accepted; a second statement after the
  // semicolon is not, as the refusal test shows.
  EXPECT_EQ(rows("select 1 as a;"), parse(R"J([{"a":1}])J"));
  auto text = store_.query("SELECT note, name AS b, id AS a, id AS name, typeof(name) AS \"Z\" FROM t",
                           Json::array());
  ASSERT_TRUE(text);
  // Byte-exact: the shared writer's output for the same rows.
  EXPECT_EQ(*text, core::write_json(parse(*text)));
  // Names sort by byte value, so "Z" comes before "a". The key "name" holds the id because the
  // alias decides, while the real name column appears as "b".
  EXPECT_EQ(parse(*text), parse(R"J([
      {"Z":"text","a":9223372036854775807,"b":"1.50","name":9223372036854775807,"note":null},
      {"Z":"text","a":-9223372036854775808,"b":"caf\u00e9 \"q\"\n","name":-9223372036854775808,"note":"x"}])J"));
  // Of two columns with the same name the later one is kept.
  EXPECT_EQ(rows("SELECT 1 AS x, 2 AS x, 'a' AS y"), parse(R"J([{"x":2,"y":"a"}])J"));
  // No matching row gives an empty array, not an error.
  EXPECT_EQ(rows("SELECT * FROM t WHERE id = ?", Json::array({5})), Json::array());
  EXPECT_EQ(rows("SELECT ? AS v", parse(R"J(["1.50"])J")), parse(R"J([{"v":"1.50"}])J"));
  // A string parameter is bound as text even when it looks like a number.
  EXPECT_EQ(rows("SELECT typeof(?) AS v", parse(R"J(["1.50"])J")), parse(R"J([{"v":"text"}])J"));
}

TEST_F(RecordStoreTest, QueryRefusesFloatsBlobsWritesAndBadParameters) {
  // A column without an alias goes by its expression, hence "column 0.5". Values are checked in
  // the order selected, not in name order: z is reported before a. The INSERT names a table that
  // does not exist, yet the answer is about SELECT, so the kind of statement is judged first.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT 0.5", "column 0.5 holds a float; floats never cross the bridge"},
      {"SELECT 1 AS a, x'00ff' AS b", "column b holds a blob"},
      // A refused value is refused even in a column a later one replaces.
      {"SELECT 0.5 AS a, 1 AS a", "column a holds a float; floats never cross the bridge"},
      {"SELECT x'00' AS z, 0.5 AS a", "column z holds a blob"},
      {"INSERT INTO nowhere VALUES (1)", "query accepts SELECT only"},
      {"SELECT 1; SELECT 2", "one statement at a time: ';' is not allowed inside a statement"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(query_error(sql), StoreError::invalid(message));
  }
  // A fractional number is refused as a parameter just as a float is refused in a result, so
  // neither direction can round an amount.
  EXPECT_EQ(query_error("SELECT ?", parse("[1.5]")),
            StoreError::invalid(
                "number parameter 1.5 is not an integer: money and quantities are passed as text"));
  EXPECT_EQ(query_error("SELECT ?", parse("[true]")),
            StoreError::invalid("unsupported parameter type: true"));
  EXPECT_EQ(query_error("SELECT ?, ?", parse("[1]")),
            StoreError::invalid("Wrong number of parameters passed to query. Got 1, needed 2"));
  EXPECT_EQ(query_error("SELECT * FROM missing"), StoreError::invalid("no such table: missing"));
}

TEST_F(RecordStoreTest, BatchAppliesAllOrNothing) {
  // Statements come in two forms, an object with "sql" and "params" or an array of text and
  // parameters. The table carries two named CHECK constraints so that the cases below can tell
  // their error codes apart.
  run(R"J([{"sql":"CREATE TABLE stock (sku TEXT PRIMARY KEY, qty INTEGER NOT NULL, CONSTRAINT stock_guard CHECK (qty >= 0), CONSTRAINT qty_cap CHECK (qty < 1000))"},
          {"sql":"create unique index stock_sku on stock(sku)"},
          {"sql":"ALTER TABLE stock ADD COLUMN label TEXT"},
          {"sql":"INSERT INTO stock (sku, qty) VALUES ('a', 5)"}])J");
  struct Case {
    const char* batch;
    StoreError error;
  };
  // Each batch starts with a change that would succeed alone, setting qty to 4 or inserting 'b',
  // so a missing rollback would show in the rows read afterwards. Both CHECK failures come from
  // the same SQLite mechanism, but stock_guard is reported as "guard_failed" and qty_cap as
  // "constraint".
  const Case cases[] = {
      {R"J([["UPDATE stock SET qty = 4 WHERE sku = 'a'"], ["UPDATE stock SET qty = -1 WHERE sku = 'a'"]])J",
       {"guard_failed", "CHECK constraint failed: stock_guard"}},
      {R"J([["UPDATE stock SET qty = 4"], ["UPDATE stock SET qty = 1000"]])J",
       {"constraint", "CHECK constraint failed: qty_cap"}},
      {R"J([["INSERT INTO stock (sku, qty) VALUES ('b', 1)"], ["INSERT INTO stock (sku, qty) VALUES ('a', 1)"]])J",
       {"constraint", "UNIQUE constraint failed: stock.sku"}},
      {R"J([["UPDATE stock SET qty = 4"], ["INSERT INTO stock (sku, qty) VALUES ('c', 1) RETURNING sku"]])J",
       StoreError::invalid("Execute returned results - did you mean to call query?")},
      // Refused before the database is touched.
      {R"J([["UPDATE stock SET qty = 4"], ["DROP TABLE stock"]])J",
       StoreError::invalid("statement not allowed: DROP TABLE STOCK")},
      {R"J([["UPDATE stock SET qty = 4"], ["INSERT INTO stock VALUES (?, ?, ?)", ["c", 1.5, null]]])J",
       StoreError::invalid(
           "number parameter 1.5 is not an integer: money and quantities are passed as text")},
      {R"J([["UPDATE stock SET qty = 4"], ["UPDATE stock SET qty = ?"]])J",
       StoreError::invalid("Wrong number of parameters passed to query. Got 0, needed 1")},
      {R"J([["UPDATE stock SET qty = 4"], ["UPDATE nowhere SET qty = 1"]])J",
       StoreError::invalid("no such table: nowhere")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    EXPECT_EQ(batch_error(c.batch), c.error);
    // Nothing of the batch took effect, and the connection is still usable.
    EXPECT_EQ(rows("SELECT sku, qty FROM stock ORDER BY sku"), parse(R"J([{"qty":5,"sku":"a"}])J"));
  }
  // Read statements are allowed in a batch and their rows discarded; an
  // empty batch does nothing.
  run(R"J([["SELECT * FROM stock"], {"sql":"UPDATE stock SET qty = ?, label = ?", "params":[7, "1.50"]}])J");
  run("[]");
  // The label comes back as "1.50", unchanged, and qty 7 shows that the batch before the empty one
  // was committed.
  EXPECT_EQ(rows("SELECT * FROM stock"), parse(R"J([{"label":"1.50","qty":7,"sku":"a"}])J"));
}

// The guard's verdicts are kept by statement text: a text accepted before is
// run as the same statement again, a refused one is refused every time, and
// a long text (longer than the kept ones) is checked afresh each time.
TEST_F(RecordStoreTest, RepeatedStatementsAreGuardedAlikeEveryTime) {
  // Leading blanks and a closing semicolon followed by spaces must not matter to the guard, on the
  // first pass or on later ones.
  const std::string padded = "  \n SELECT 1 AS one ;  ";
  const std::string refused = "SELECT 1; SELECT 2";
  const std::string written = "INSERT INTO t VALUES (1)";
  const std::string long_text = "SELECT '" + std::string(5000, 'x') + "' AS long_text";
  run(R"J([["CREATE TABLE t (a INTEGER)"]])J");
  // The first pass meets the texts as new; the second and third meet them again, when a kept
  // verdict may be used.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(rows(padded), parse(R"([{"one":1}])"));
    const StoreError twice = query_error(refused);
    EXPECT_EQ(twice.code, "invalid");
    // Asked a second time within the same pass, so a refusal may not turn into an acceptance or
    // change its wording on repetition.
    EXPECT_EQ(twice.message, query_error(refused).message);
    EXPECT_EQ(query_error(written).message, "query accepts SELECT only");
    const Json got = rows(long_text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["long_text"], std::string(5000, 'x'));
  }
}

TEST_F(RecordStoreTest, CachedStatementsFollowSchemaChangesAndEviction) {
  run(R"J([["CREATE TABLE t (a INTEGER)"], ["INSERT INTO t VALUES (1)"]])J");
  EXPECT_EQ(rows("SELECT * FROM t"), parse(R"J([{"a":1}])J"));
  run(R"J([["ALTER TABLE t ADD COLUMN b TEXT"]])J");
  // The same text as before the ALTER. A cached statement that kept its old column list would
  // leave out b.
  EXPECT_EQ(rows("SELECT * FROM t"), parse(R"J([{"a":1,"b":null}])J"));
  // More distinct statements than the cache holds, then the first ones again.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(rows("SELECT a + " + std::to_string(i) + " AS v FROM t"),
                Json::array({Json{{"v", 1 + i}}}));
}

TEST_F(RecordStoreTest, AWriteLockHeldElsewhereEndsInBusyAfterTheTimeout) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() + "/store/vokarpos-records.sqlite3").c_str(), &other), SQLITE_OK);
  // CREATE TABLE commits by itself before BEGIN, so the store can see t and fails on the lock
  // rather than on a missing table. BEGIN IMMEDIATE takes the write lock at once, and the
  // transaction is left open to hold it.
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t (a); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(batch_error(R"J([["INSERT INTO t VALUES (2)"]])J").code, "busy");
  // WAL lets readers in while the other connection writes.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), parse(R"J([{"n":0}])J"));
  // Until this commit the other connection's row is invisible to the store, hence the count of 0
  // above; with the store's own row added it becomes 2.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  run(R"J([["INSERT INTO t VALUES (2)"]])J");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), parse(R"J([{"n":2}])J"));
}

// The limits at their edges, set small: up to the limit is answered, past it
// is refused with the limit named, and the connection goes on working. A
// batch stopped by the time limit is rolled back like any failed batch.
TEST(RecordStoreLimits, AnswersUpToEachLimitAndRefusesPastIt) {
  using namespace std::chrono_literals;
  TempDir dir;
  RecordStore store(record_store_path(dir.path()),
                    StoreLimits{.max_rows = 3, .max_bytes = 64, .statement_time = 300ms});
  // Builds a query answering the rows 1 to n. The WITH is placed in a subquery, so the text itself
  // starts with SELECT.
  auto count_to = [](int n) {
    return "SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
           std::to_string(n) + ") SELECT x FROM c)";
  };
  EXPECT_EQ(store.query(count_to(3), Json::array()).value(), R"([{"x":1},{"x":2},{"x":3}])");
  // Four such rows would take 33 bytes, well under the 64 allowed, so the row limit is the one
  // that must answer.
  EXPECT_EQ(store.query(count_to(4), Json::array()).error(),
            StoreError::invalid("query answer has more than 3 rows (the limit): narrow it down with WHERE or LIMIT"));

  // [{"s":"…"}] is 10 bytes around the text.
  const std::string wide = "SELECT printf('%.*c', ?, 'x') AS s";
  // 54 characters and the 10 around them make exactly 64 bytes; the 55 below make 65.
  EXPECT_EQ(store.query(wide, Json::array({54})).value().size(), 64u);
  EXPECT_EQ(store.query(wide, Json::array({55})).error(),
            StoreError::invalid("query answer is larger than 64 bytes (the limit): narrow it down with WHERE or LIMIT"));

  // count(*) gives no row until its input ends, which never happens here, so neither the row limit
  // nor the byte limit can step in before the time limit.
  const std::string endless =
      "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c)";
  const StoreError stopped = StoreError::invalid("statement stopped after running for 300 ms (the limit)");
  EXPECT_EQ(store.query(endless, Json::array()).error(), stopped);
  // The endless statement comes last, so the table and its row have already been made when the
  // time runs out.
  Json batch = Json::array({Json::array({"CREATE TABLE t (a INTEGER)"}),
                            Json::array({"INSERT INTO t VALUES (1)"}), Json::array({endless})});
  EXPECT_EQ(store.batch(read_statements(batch).value()).error(), stopped);
  // An empty schema shows that the CREATE TABLE was undone too, not just the INSERT.
  EXPECT_EQ(store.query("SELECT count(*) AS n FROM sqlite_schema", Json::array()).value(), R"([{"n":0}])");
}

TEST(RecordStoreFunctions, Sha256HandsTheStoredTextsBytesToTheFunctionGivenAndIsAbsentWithoutOne) {
  TempDir dir;
  std::vector<std::string> seen;
  StoreFunctions functions;
  // Captures seen by reference, so seen is declared before the store that keeps this function.
  functions.sha256_hex = [&seen](std::string_view text) {
    seen.emplace_back(text);
    return "digest of " + std::to_string(text.size()) + " bytes";
  };
  RecordStore store(record_store_path(dir.path()), StoreLimits{}, functions);
  // doc has no declared type, so the 7 stays an integer; a TEXT column would turn it into '7' and
  // it would be hashed as text.
  Json batch = Json::array({Json::array({"CREATE TABLE t (k TEXT, doc)"}),
                            Json::array({"INSERT INTO t VALUES (?, ?)", Json::array({"a", "{\"name\":\"caf\u00e9\"}"})}),
                            Json::array({"INSERT INTO t VALUES (?, ?)", Json::array({"b", Json()})}),
                            Json::array({"INSERT INTO t VALUES (?, ?)", Json::array({"c", 7})})});
  ASSERT_TRUE(store.batch(read_statements(batch).value()));
  // {"name":"café"} is 15 characters but 16 bytes, since é takes two in UTF-8. NULL and the
  // integer both give null.
  EXPECT_EQ(store.query("SELECT k, sha256(doc) AS d FROM t ORDER BY k", Json::array()).value(),
            R"([{"d":"digest of 16 bytes","k":"a"},{"d":null,"k":"b"},{"d":null,"k":"c"}])");
  // One entry: the function was not called for the NULL or the integer.
  EXPECT_EQ(seen, std::vector<std::string>{"{\"name\":\"caf\xc3\xa9\"}"});

  TempDir other;
  RecordStore without(record_store_path(other.path()));
  auto refused = without.query("SELECT sha256('x') AS d", Json::array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid");
}

TEST(RecordStoreOpening, AnUnusableDataDirectoryFailsEveryCallWithIoUntilItIsFixed) {
  TempDir dir;
  const std::string blocker = (fs::path(dir.path()) / "store").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the store tries to create a folder of the same name.
  std::ofstream(blocker) << "not a folder";  // where the store's folder belongs
  RecordStore store(record_store_path(dir.path()));
  EXPECT_FALSE(store.is_open());
  // The second round shows that the error stays the same on repeated calls while the cause
  // remains.
  for (int round = 0; round < 2; ++round) {
    auto q = store.query("SELECT 1", Json::array());
    auto b = store.batch(statements(R"J([["CREATE TABLE t (a)"]])J"));
    auto i = store.info();
    for (const StoreError* e : std::initializer_list<const StoreError*>{&q.error(), &b.error(), &i.error()}) {
      EXPECT_EQ(e->code, "io");
      // Compares the start of the message alone, because the reason after the colon comes from the
      // system and varies.
      EXPECT_EQ(e->message.rfind("cannot create " + blocker + ": ", 0), 0u) << e->message;
    }
  }
  fs::remove(blocker);
  // The same store object is used, so the call itself must open the database now that the folder
  // can be created.
  EXPECT_TRUE(store.batch(statements(R"J([["CREATE TABLE t (a)"], ["INSERT INTO t VALUES (1)"]])J")));
  EXPECT_TRUE(store.is_open());
  EXPECT_EQ(store.query("SELECT a FROM t", Json::array()).value(), R"J([{"a":1}])J");
}

TEST(RecordStoreOpening, AFileThatIsNotADatabaseIsAnIoError) {
  TempDir dir;
  fs::create_directories(dir.path() + "/store");
  // Written before the store is built, so the store finds an existing file without SQLite's
  // header.
  std::ofstream(dir.path() + "/store/vokarpos-records.sqlite3") << std::string(4096, 'x');
  RecordStore store(record_store_path(dir.path()));
  auto q = store.query("SELECT 1", Json::array());
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), (StoreError{"io", "file is not a database"}));
}

// The real host commits a batch and is killed the moment it has answered.
TEST(RecordStoreDurability, ABatchAnsweredBeforeSigkillIsOnDisk) {
  TempDir dir;
  {
    vokar::testing::Subprocess host(vokar::testing::host_command({"--headless"}),
                                    {{"VOKARSTAND_DATA_DIR", dir.path()}});
    // The pieces join into one line, and the newline ends the request.
    host.write(R"J({"id":1,"cmd":"local_store_batch","args":{"statements":[)J"
               R"J(["CREATE TABLE sale (id INTEGER PRIMARY KEY, total TEXT)"],)J"
               R"J(["INSERT INTO sale (total) VALUES (?)", ["12.50"]],)J"
               R"J(["INSERT INTO sale (total) VALUES (?)", ["3.10"]]]}})J"
               "\n");
    auto answer = host.read_line();
    ASSERT_TRUE(answer);
    // Killed before the answer is examined, to leave the host as little time as possible to write
    // anything more. It gets no chance to close the database.
    host.kill();
    EXPECT_EQ(parse(*answer), parse(R"J({"id":1,"ok":null})J"));
    // 128 plus 9, the number of SIGKILL.
    EXPECT_EQ(host.wait(), 137);  // killed
  }
  // Opened after the host is gone, so the rows can come from the files alone, including whatever
  // is still in the write-ahead log.
  RecordStore store(record_store_path(dir.path()));
  EXPECT_EQ(store.query("SELECT id, total FROM sale ORDER BY id", Json::array()).value(),
            R"J([{"id":1,"total":"12.50"},{"id":2,"total":"3.10"}])J");
}

}  // namespace
}  // namespace vokar::store

namespace vokar::store {
namespace {

// The real host starts with a data directory it cannot use, answers "io"
// from every store command, and recovers once the directory is usable.
TEST(RecordStoreDurability, TheHostStartsWithAnUnusableDataDirectoryAndRecovers) {
  TempDir dir;
  const std::string data = dir.path() + "/data";
  // Here the data directory itself is blocked, one level above the store folder, yet the message
  // below still names the store folder.
  std::ofstream(data) << "a file where the data directory belongs";
  vokar::testing::Subprocess host(vokar::testing::host_command({"--headless"}),
                                  {{"VOKARSTAND_DATA_DIR", data}});
  // If no line arrives the result is null JSON, which fails the comparisons that follow.
  auto call = [&](const std::string& request) {
    host.write(request + "\n");
    auto line = host.read_line();
    return line ? parse(*line) : Json();
  };
  // The batch is empty: on a working store it does nothing and succeeds, but here it must report
  // "io" as well.
  for (const char* request : {R"({"id":1,"cmd":"local_store_info"})",
                              R"({"id":1,"cmd":"local_store_query","args":{"sql":"SELECT 1 AS a","params":[]}})",
                              R"({"id":1,"cmd":"local_store_batch","args":{"statements":[]}})"}) {
    Json answer = call(request);
    EXPECT_EQ(answer["error"]["code"], "io") << answer;
    EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind("cannot create " + (fs::path(data) / "store").string() + ": ", 0), 0u)
        << answer;
  }
  // The host keeps running; the next request alone must make it create the directory and open the
  // database.
  fs::remove(data);
  EXPECT_EQ(call(R"({"id":2,"cmd":"local_store_query","args":{"sql":"SELECT 1 AS a","params":[]}})"),
            parse(R"({"id":2,"ok":[{"a":1}]})"));
  EXPECT_TRUE(fs::exists(data + "/store/vokarpos-records.sqlite3"));
  // The end of its input is the host's signal to finish, and it must exit with 0 despite the
  // earlier errors.
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace vokar::store
