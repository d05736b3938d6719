/*
 * Checks how command arguments are read from a JSON object and how a bad one is refused. Reads
 * don't report failure by themselves: the Args object remembers it, and ok(), refusal_text() and
 * refusal() tell of it afterwards. A command can therefore read all its arguments first and check
 * once.
 */
#include "bridge/args.h"

#include <gtest/gtest.h>

namespace vokar::bridge {
namespace {

core::Json parse(const char* text) { return core::parse_json(text).value(); }

TEST(Args, ReadsEachKindByExactKey) {
  auto obj = parse(R"({"port":"COM3","baudRate":9600,"data":[27,112,0],"items":["a"],
                      "n":null,"p":47321,"target":null})");
  Args a("serial_write", obj);
  EXPECT_EQ(a.string("port"), "COM3");
  EXPECT_EQ(a.u32("baudRate"), 9600u);
  EXPECT_EQ(a.bytes("data"), (std::vector<uint8_t>{27, 112, 0}));
  EXPECT_EQ(a.strings("items"), std::vector<std::string>{"a"});
  EXPECT_EQ(a.optional_string("n"), std::nullopt);
  // An absent key and an explicit null read alike as no value.
  EXPECT_EQ(a.optional_string("absent"), std::nullopt);
  // 47321 fits 16 bits only when unsigned, as the signed maximum is 32767.
  EXPECT_EQ(a.optional_u16("p"), 47321);
  EXPECT_TRUE(a.value("target").is_null());
  EXPECT_TRUE(a.ok());
}

TEST(Args, RefusesWithTheBridgeTexts) {
  struct Case {
    const char* args;
    const char* expected;
  };
  // Each case has one fault. 9600.0 is refused although it is whole, and 4294967296 is one above
  // the largest 32-bit value.
  const Case cases[] = {
      {R"({"baudRate":9600})", "command open_cash_drawer missing required key port"},
      {R"({"port":1,"baudRate":9600})",
       "invalid args `port` for command `open_cash_drawer`: invalid type: an integer, expected a string"},
      {R"({"port":"COM1","baudRate":9600.0})",
       "invalid args `baudRate` for command `open_cash_drawer`: invalid type: a fractional number, "
       "expected an unsigned 32-bit integer"},
      {R"({"port":"COM1","baudRate":4294967296})",
       "invalid args `baudRate` for command `open_cash_drawer`: invalid type: an integer, expected an "
       "unsigned 32-bit integer"},
      {R"({"port":"COM1","baudRate":-1})",
       "invalid args `baudRate` for command `open_cash_drawer`: invalid type: an integer, expected an "
       "unsigned 32-bit integer"},
      {R"({"port":null,"baudRate":1})",
       "invalid args `port` for command `open_cash_drawer`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    auto obj = parse(c.args);
    Args a("open_cash_drawer", obj);
    // The results are dropped on purpose, as the refusal is kept in a.
    a.string("port");
    a.u32("baudRate");
    ASSERT_FALSE(a.ok()) << c.args;
    EXPECT_EQ(a.refusal_text(), c.expected);
    EXPECT_EQ(a.refusal(), fail_text(c.expected));
  }
}

TEST(Args, RefusesBytesOutOfRangeAndRecordsWithTheirReason) {
  // 256 is one above the largest byte.
  auto obj = parse(R"({"data":[1,256],"event":{"type":"refund"}})");
  Args bytes("serial_write", obj);
  bytes.bytes("data");
  EXPECT_FALSE(bytes.ok());
  // A second Args starts without the first one's refusal.
  Args rec("lan_hub_publish", obj);
  // The reader's own error text ends up after the standard prefix.
  std::function<Expected<int>(const core::Json&)> read = [](const core::Json&) -> Expected<int> {
    return unexpected(std::string("unknown variant `refund`"));
  };
  rec.record<int>("event", read);
  EXPECT_EQ(rec.refusal_text(),
            "invalid args `event` for command `lan_hub_publish`: unknown variant `refund`");
}

}  // namespace
}  // namespace vokar::bridge
