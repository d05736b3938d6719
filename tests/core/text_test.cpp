/*
 * Checks the text helpers on UTF-8 input: trimming, clipping, the device id rule, validation and
 * ASCII case folding. The cases centre on multi-byte characters and broken bytes, where counting
 * bytes and counting characters give different results.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace vokar::core {
namespace {

TEST(Text, TrimsByUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  // Some literals are split after a hex escape because a following letter from a to f would be
  // read as part of it.
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\x0B", "x"},
      {"\xC2\xA0" "kitchen" "\xE3\x80\x80", "kitchen"},  // no-break space, ideographic space
      {"\xE2\x80\x83" "a" "\xE2\x80\xA8", "a"},        // em space, line separator
      {"\xC2\x85x\xE1\x9A\x80", "x"},                  // NEL, ogham space mark
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},        // zero-width space is not White_Space
      {"   ", ""},
      {"\xff a \xff", "\xff a \xff"},                  // invalid bytes are kept
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_TRUE(contains_white_space("a\xC2\xA0" "b"));
  EXPECT_FALSE(contains_white_space("a-b"));
}

TEST(Text, ClipsByCodePoints) {
  // é takes two bytes but counts once, so clipping by bytes would give "h" and half a character.
  EXPECT_EQ(clip("héllo", 2), "hé");
  EXPECT_EQ(clip("☃☃☃", 2), "☃☃");
  EXPECT_EQ(clip("😀x", 1), "😀");
  EXPECT_EQ(clip("ab", 10), "ab");
  EXPECT_EQ(code_point_count("a☃😀"), 3u);
  // Trimming comes first: "Table 4" is then cut to five characters. Text that is nothing but white
  // space gives no value.
  EXPECT_EQ(clip_optional("  Table 4  ", 5), "Table");
  EXPECT_EQ(clip_optional(" \xC2\xA0 ", 5), std::nullopt);
  EXPECT_EQ(clip_optional_text(std::optional<std::string>(), 5), std::nullopt);
}

TEST(Text, DeviceIdRule) {
  EXPECT_TRUE(is_device_id("kds1"));
  EXPECT_TRUE(is_device_id("Kitchen_Main-2"));
  // 64 is the longest id accepted, 65 is refused.
  EXPECT_TRUE(is_device_id(std::string(64, 'a')));
  EXPECT_FALSE(is_device_id(std::string(65, 'a')));
  EXPECT_FALSE(is_device_id(""));
  EXPECT_FALSE(is_device_id("a.b"));
  EXPECT_FALSE(is_device_id("a b"));
  EXPECT_FALSE(is_device_id("é"));
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("a☃😀"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  // One bad byte becomes one U+FFFD and its neighbours stay.
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  // Ü is outside ASCII and keeps its case.
  EXPECT_EQ(ascii_lower("TCP Ü"), "tcp Ü");
  EXPECT_TRUE(ascii_iequals("Busy", "bUSY"));
}

}  // namespace
}  // namespace vokar::core
