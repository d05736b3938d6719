/*
 * Checks the steps between a page's JSON and SQLite, with no database involved: which SQL text is
 * let through and as what kind, how JSON parameters become SQL values, how a batch is read into
 * statements, and how text is written back as JSON. The tests are mostly tables of input and exact
 * result, because the messages reach the caller and are part of the contract. Parsed statements
 * and text parameters refer to the JSON they came from, so the tests keep that JSON in named
 * variables while they use the results.
 */
#include "store/statement_guard.h"

#include <gtest/gtest.h>

#include "store/values.h"

namespace vokar::store {
namespace {

using core::Json;

struct GuardCase {
  // A std::string and not a C string, because two cases carry a NUL and need their full length.
  std::string sql;
  // Accepted: the kind and the text handed to SQLite. Refused: the message.
  std::optional<StatementKind> kind;
  // Its meaning depends on kind, so a case without a kind is read as a refusal.
  std::string expected;
};

TEST(StatementGuard, AcceptsTheAllowedKindsAndRefusesEverythingElseWithItsText) {
  const auto read = StatementKind::kRead;
  const auto write = StatementKind::kWrite;
  // Outer white space, Unicode spaces included, and one final ';' are removed; the inside stays
  // byte for byte. A second ';' is refused, and so are ';' and '--' within quotes, as the check
  // does not look at quoting. Refusals name at most the first three words in capitals: "ALTER
  // TABLE t RENAME TO u" gives "ALTER TABLE T". In the NUL case, 14 characters, the NUL and 12
  // more make the 27 passed as length.
  const GuardCase cases[] = {
      {"select 1 as a;", read, "select 1 as a"},
      {"  SELECT 1  ;  ", read, "SELECT 1"},
      {"\u00a0SELECT 1\u2003", read, "SELECT 1"},
      {"SELECT\u3000x FROM t", read, "SELECT\u3000x FROM t"},
      {"insert into t values (1)", write, "insert into t values (1)"},
      {"UPDATE t SET a = 1", write, "UPDATE t SET a = 1"},
      {"Delete FROM t", write, "Delete FROM t"},
      {"CREATE TABLE t (a)", write, "CREATE TABLE t (a)"},
      {"create index i on t(a)", write, "create index i on t(a)"},
      {"create unique index i on t(x)", write, "create unique index i on t(x)"},
      {"ALTER TABLE t ADD COLUMN c TEXT", write, "ALTER TABLE t ADD COLUMN c TEXT"},
      {"alter\ttable\nt\r\nadd c", write, "alter\ttable\nt\r\nadd c"},
      {"", std::nullopt, "empty statement"},
      {" ; ", std::nullopt, "empty statement"},
      {"SELECT 1;;", std::nullopt, "one statement at a time: ';' is not allowed inside a statement"},
      {"SELECT 1; SELECT 2", std::nullopt,
       "one statement at a time: ';' is not allowed inside a statement"},
      {"SELECT ';'", std::nullopt, "one statement at a time: ';' is not allowed inside a statement"},
      {"SELECT 1 -- note", std::nullopt, "comments are not allowed in a statement"},
      {"SELECT /* x */ 1", std::nullopt, "comments are not allowed in a statement"},
      {"SELECT '--'", std::nullopt, "comments are not allowed in a statement"},
      {"DROP TABLE t", std::nullopt, "statement not allowed: DROP TABLE T"},
      {"PRAGMA table_info(t)", std::nullopt, "statement not allowed: PRAGMA TABLE_INFO(T)"},
      {"ALTER TABLE t RENAME TO u", std::nullopt, "statement not allowed: ALTER TABLE T"},
      {"ALTER TABLE t", std::nullopt, "statement not allowed: ALTER TABLE T"},
      {"CREATE VIEW v AS SELECT 1", std::nullopt, "statement not allowed: CREATE VIEW V"},
      {"CREATE TEMP TABLE t(a)", std::nullopt, "statement not allowed: CREATE TEMP TABLE"},
      {"CREATE UNIQUE x", std::nullopt, "statement not allowed: CREATE UNIQUE X"},
      {"WITH x AS (SELECT 1) SELECT * FROM x", std::nullopt, "statement not allowed: WITH X AS"},
      {"SELECTED", std::nullopt, "statement not allowed: SELECTED"},
      {"(SELECT 1)", std::nullopt, "statement not allowed: (SELECT 1)"},
      {"vacuum", std::nullopt, "statement not allowed: VACUUM"},
      // SQLite would read only up to the NUL and delete every row.
      {std::string("DELETE FROM t \0 WHERE a = 1", 27), std::nullopt,
       "a statement must not contain a NUL character"},
      {std::string("SELECT 1\0", 9), std::nullopt, "a statement must not contain a NUL character"},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.sql);
    auto got = guard_statement(c.sql);
    if (c.kind) {
      // Stops the whole test at the first wrong refusal, as there would be no value to read below.
      // The trace above names the statement.
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->kind, *c.kind);
      EXPECT_EQ(got->sql, c.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), StoreError::invalid(c.expected));
    }
  }
}

TEST(StoreValues, ParametersConvertToIntegersTextAndNullAndRefuseTheRest) {
  // Holds both ends of the 64-bit range and an empty string. It must outlive the result, whose
  // text values are views into it.
  const Json params =
      core::parse_json(R"([null, 0, -9223372036854775808, 9223372036854775807, "1.50", ""])").value();
  auto ok = convert_params(params);
  ASSERT_TRUE(ok);
  // The types count as well as the values: the empty string has to stay empty text and must not
  // turn into null.
  EXPECT_EQ(*ok, (std::vector<SqlValue>{nullptr, int64_t{0}, INT64_MIN, INT64_MAX,
                                         std::string_view("1.50"), std::string_view()}));

  // 2.0 is refused although it is whole, since the way the number is written decides.
  // 9223372036854775808 is one past the largest 64-bit integer, and it fails the list even after a
  // valid 1. Objects are quoted with their keys sorted, so b, a comes back as a, b.
  const std::pair<const char*, const char*> refused[] = {
      {"[1.5]", "number parameter 1.5 is not an integer: money and quantities are passed as text"},
      {"[1, 9223372036854775808]",
       "number parameter 9223372036854775808 is not an integer: money and quantities are passed as text"},
      {"[2.0]", "number parameter 2.0 is not an integer: money and quantities are passed as text"},
      {"[true]", "unsupported parameter type: true"},
      {"[false]", "unsupported parameter type: false"},
      {"[[1,\"a\"]]", "unsupported parameter type: [1,\"a\"]"},
      {"[{\"b\":1,\"a\":2}]", "unsupported parameter type: {\"a\":2,\"b\":1}"},
  };
  for (auto [text, message] : refused) {
    SCOPED_TRACE(text);
    auto got = convert_params(core::parse_json(text).value());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), StoreError::invalid(message));
  }
}

TEST(StoreValues, StatementsAreReadFromObjectsAndArrays) {
  // Covers both accepted forms, each with and without parameters. The extra key "note" must be
  // ignored, not refused.
  const Json batch = core::parse_json(
      R"([{"sql":"SELECT 1"}, {"sql":"SELECT ?","params":[1],"note":"x"}, ["SELECT 2"], ["SELECT ?", [2]]])")
                         .value();
  auto ok = read_statements(batch);
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 4u);
  // Absent parameters still give a pointer to an empty array, so code using a statement can follow
  // params without a null check.
  EXPECT_EQ(*(*ok)[0].params, Json::array());
  EXPECT_EQ(*(*ok)[1].params, Json::array({1}));
  EXPECT_EQ((*ok)[2].sql, "SELECT 2");
  EXPECT_EQ(*(*ok)[2].params, Json::array());
  EXPECT_EQ(*(*ok)[3].params, Json::array({2}));

  // A null message means that only the refusal is checked and the wording is left open. An
  // explicit null for params is refused, unlike leaving the key out.
  const std::pair<const char*, const char*> refused[] = {
      {R"([{"params":[]}])", "missing field `sql`"},
      {R"([{"sql":1}])", "invalid type for field `sql`: expected a string, found an integer"},
      {R"([{"sql":"S","params":null}])", nullptr},
      {R"([[]])", "invalid length 0, expected [sql] or [sql, params]"},
      {R"([["S", [], 3]])", "invalid length 3, expected [sql] or [sql, params]"},
      {R"([["S", {}]])", "invalid type: an object, expected an array"},
      {R"(["S"])", nullptr},
      {R"({})", "invalid type: an object, expected an array"},
  };
  for (auto [bad, message] : refused) {
    SCOPED_TRACE(bad);
    // Named so that it lives as long as the result read from it.
    const Json value = core::parse_json(bad).value();
    auto got = read_statements(value);
    ASSERT_FALSE(got);
    if (message) {
      EXPECT_EQ(got.error(), message);
    }
  }
}

TEST(StoreValues, JsonStringsAreWrittenLikeTheSharedWriter) {
  // Covers the short escapes, other control characters, a slash, valid multi-byte text, bytes that
  // are never valid UTF-8, and a three-byte character cut after two bytes, both mid-text and at
  // the end. The explicit length 6 keeps the NUL inside its string.
  for (std::string text : {std::string("plain"), std::string("q\"b\\s/"), std::string("\b\f\n\r\t\x01\x1f"),
                           std::string("caf\xc3\xa9 \xe2\x82\xac"), std::string("bad \xff\xfe end"),
                           std::string("nul\0in", 6), std::string("cut \xe2\x82 short \xe2\x82")}) {
    std::string out;
    append_json_string(out, text);
    // Compared with the shared writer, not with fixed text, so the two must change together,
    // including what they do with broken UTF-8.
    EXPECT_EQ(out, core::write_json(Json(text)));
  }
}

}  // namespace
}  // namespace vokar::store
