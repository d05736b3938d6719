/*
 * Checks the JSON layer from text to typed fields: strict parsing, a parse that sets one member
 * apart, writing, and the JsonFields reader. The parsers return either a value or an error text,
 * so a test asserts success or failure before it looks at the value or the message. Written text
 * serves as the means of comparison in several tests, which works because Json writes its members
 * in sorted order.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace vokar::core {
namespace {

TEST(ParseJson, RefusesDuplicateMembersAndNamesThem) {
  auto top = parse_json(R"({"a":1,"a":2})");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error(), "duplicate field `a`");
  // The clash sits in an object inside an array, and the message names the member alone, without a
  // path to it.
  auto nested = parse_json(R"({"x":[{"cid":"1","qty":"2","cid":"3"}]})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), "duplicate field `cid`");
  // The same name in sibling objects is no duplicate.
  EXPECT_TRUE(parse_json(R"([{"a":1},{"a":2}])"));
}

TEST(ParseJson, KeepsNumberKinds) {
  // The three expectations vary independently. 2^63 is whole but fits just the unsigned type, -5
  // just the signed one, and 2^64 fits neither and no longer counts as whole. 9100.0 is not whole
  // either, because the spelling decides and not the value.
  struct Case {
    const char* text;
    bool whole;
    std::optional<int64_t> i64;
    std::optional<uint64_t> u64;
  };
  const Case cases[] = {
      {"9100", true, 9100, 9100},
      {"9100.0", false, std::nullopt, std::nullopt},
      {"9.1e3", false, std::nullopt, std::nullopt},
      {"-5", true, -5, std::nullopt},
      {"9223372036854775807", true, INT64_MAX, 9223372036854775807ull},
      {"9223372036854775808", true, std::nullopt, 9223372036854775808ull},  // 2^63
      {"-9223372036854775808", true, INT64_MIN, std::nullopt},
      {"18446744073709551615", true, std::nullopt, UINT64_MAX},
      {"18446744073709551616", false, std::nullopt, std::nullopt},  // 2^64
      {"\"12\"", false, std::nullopt, std::nullopt},
      {"true", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(is_whole_number(*v), c.whole) << c.text;
    EXPECT_EQ(as_int64(*v), c.i64) << c.text;
    EXPECT_EQ(as_uint64(*v), c.u64) << c.text;
  }
}

TEST(ParseJson, RefusesMalformedTextWithADescription) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1} x", "\"\xff\"", "nul", "01"}) {
    auto v = parse_json(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_FALSE(v.error().empty());
  }
  EXPECT_TRUE(parse_json(" \n{\"a\" : [1, 2]}\t "));
}

TEST(ParseJson, BoundsNesting) {
  // Exactly kMaxJsonDepth levels still parse, so the limit is inclusive.
  std::string deep(kMaxJsonDepth, '[');
  deep += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(deep));
  // These brackets are never closed, yet the error must speak of nesting: the parser has to stop
  // at the limit instead of going down 200000 levels and complaining about the missing end.
  std::string deeper(200000, '[');
  auto v = parse_json(deeper);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("nesting"), std::string::npos);
}

// One member read apart: its failures leave it out and are reported beside
// the rest; failures elsewhere and syntax errors fail the whole text.
TEST(ParseJsonApart, ReadsTheRestWhenTheMemberApartCannotBeRead) {
  // Well-formed brackets 130 deep, so the 128-level limit is the one reason left to refuse them.
  std::string deep_value;
  for (int i = 0; i < 130; ++i) deep_value += "[";
  for (int i = 0; i < 130; ++i) deep_value += "]";
  // There are three outcomes: the whole text fails (value is nullptr), the object is read without
  // the member and with an error beside it, or it is read in full with no error.
  struct Case {
    std::string text;
    const char* value;          // the object read, or nullptr when the text fails
    const char* member_error;   // or nullptr
  };
  // In the first case args holds `a` twice, so the result is {"cmd":"x","id":1} plus the message.
  // The same clash in `other` fails the text, and so does a syntax error after a bad args. In the
  // last case args lies inside an array element, not in a top-level object, so it gets no special
  // treatment.
  const Case cases[] = {
      {R"({"id":1,"args":{"a":1,"a":2},"cmd":"x"})", R"({"cmd":"x","id":1})", "duplicate field `a`"},
      {R"({"args":{"a":[{"b":1,"b":2},3],"c":{}},"id":1})", R"({"id":1})", "duplicate field `b`"},
      {R"({"id":1,"args":)" + deep_value + R"(,"cmd":"x"})", R"({"cmd":"x","id":1})",
       "nesting deeper than 128 levels"},
      {R"({"id":1,"args":{"a":[1,{"b":2}]},"cmd":"x"})", R"({"args":{"a":[1,{"b":2}]},"cmd":"x","id":1})",
       nullptr},
      {R"({"id":1,"args":5})", R"({"args":5,"id":1})", nullptr},
      {R"({"id":1,"id":2,"args":{}})", nullptr, nullptr},
      {R"({"id":1,"other":{"a":1,"a":2},"args":{}})", nullptr, nullptr},
      {R"({"id":1,"args":{"a":1,"a":2},"cmd":)", nullptr, nullptr},
      {R"({"id":1,"args":{"a":1,"a":2}})" + std::string(" [") , nullptr, nullptr},
      {R"([{"args":{"a":1,"a":2}}])", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Shortened because the deeply nested case would flood the failure output.
    SCOPED_TRACE(c.text.substr(0, 60));
    auto got = parse_json_apart(c.text, "args");
    if (!c.value) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(write_json(got->value), c.value);
    // The null pointer is turned into nullopt first, since a std::string must not be built from
    // it.
    EXPECT_EQ(got->member_error, c.member_error ? std::optional<std::string>(c.member_error) : std::nullopt);
  }
}

TEST(WriteJson, CompactSortedAndUnescapedBeyondStandardEscapes) {
  auto v = parse_json(R"({"b":1,"a":[true,null],"B":"x","é":"ü ☃ \u0001\n\"\\/"})");
  ASSERT_TRUE(v);
  // Members come out in byte order: B, a, b, then é, whose first byte is 0xC3. The control
  // character stays escaped, while the escaped slash of the input is written plain.
  EXPECT_EQ(write_json(*v), "{\"B\":\"x\",\"a\":[true,null],\"b\":1,\"é\":\"ü ☃ \\u0001\\n\\\"\\\\/\"}");
  // OrderedJson keeps the order of insertion, here deliberately not alphabetical.
  OrderedJson declared = OrderedJson::object();
  declared["running"] = false;
  declared["port"] = 0;
  declared["addresses"] = OrderedJson::array();
  EXPECT_EQ(write_json(declared), R"({"running":false,"port":0,"addresses":[]})");
  // Byte order: "A10" before "A9", upper case before lower case.
  Json tickets = {{"A9", 1}, {"A10", 2}, {"a", 3}};
  EXPECT_EQ(write_json(tickets), R"({"A10":2,"A9":1,"a":3})");
  EXPECT_EQ(write_json(to_ordered(tickets)), R"({"A10":2,"A9":1,"a":3})");
  // Invalid UTF-8 never makes writing fail.
  EXPECT_EQ(write_json(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonFields, ReportsMissingAndWrongTypedFields) {
  auto v = parse_json(R"({"id":"1","qty":2,"notes":null,"n":-1,"c":5})");
  ASSERT_TRUE(v);
  {
    // The first error sticks to a reader, so each block starts with a fresh one.
    JsonFields f(*v);
    EXPECT_EQ(f.text("id"), "1");
    EXPECT_FALSE(f.failed());
    f.text("qty");
    EXPECT_EQ(f.error(), "invalid type for field `qty`: expected a string, found an integer");
    f.text("missing");  // the first error stays
    EXPECT_EQ(f.error(), "invalid type for field `qty`: expected a string, found an integer");
  }
  {
    JsonFields f(*v);
    f.text("name");
    EXPECT_EQ(f.error(), "missing field `name`");
  }
  {
    JsonFields f(*v);
    // A null and an absent member both read as no value, without marking the reader as failed.
    EXPECT_EQ(f.optional_text("notes"), std::nullopt);
    EXPECT_EQ(f.optional_text("absent"), std::nullopt);
    EXPECT_EQ(f.text_or("absent", "dflt"), "dflt");
    EXPECT_EQ(f.integer("n"), -1);
    EXPECT_EQ(f.count("c"), 5u);
    EXPECT_FALSE(f.failed());
    // count refuses the -1 that integer accepted above.
    f.count("n");
    EXPECT_TRUE(f.failed());
  }
  {
    JsonFields f(*v);
    f.text_or("notes", "");  // null is not a missing default text
    EXPECT_TRUE(f.failed());
  }
  JsonFields not_object(Json::array());
  // The wrong kind of value is reported before any field has been asked for.
  EXPECT_EQ(not_object.error(), "expected an object, found an array");
}

}  // namespace
}  // namespace vokar::core
