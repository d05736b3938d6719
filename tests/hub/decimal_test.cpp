// Exact quantity arithmetic of partial voids.
#include "hub/decimal.h"

#include <gtest/gtest.h>

namespace vokar::hub {
namespace {

TEST(Decimal, ParsesPlainNumberTextOnly) {
  for (const char* good : {"2", "-0.5", "+2", ".5", "5.", "1e3", "1E-3", "0.000", "007"})
    EXPECT_TRUE(Decimal::parse(good)) << good;
  // Exponents are limited to 400 in both directions. Spaces, a decimal comma, hexadecimal and
  // digits outside ASCII are refused as well.
  for (const char* bad : {"", " 1", "1 ", "inf", "nan", "NaN", "1e", "e5", "--1", ".", "1.2.3", "0x10",
                          "1,5", "1e401", "1e-401", "١"})
    EXPECT_FALSE(Decimal::parse(bad)) << bad;
  EXPECT_TRUE(Decimal::parse("1e400"));
  // Equality goes by value, whatever the scale or the sign of a zero.
  EXPECT_EQ(*Decimal::parse("0.30"), *Decimal::parse("3e-1"));
  EXPECT_EQ(*Decimal::parse("-0"), *Decimal::parse("0"));
}

TEST(Decimal, ArithmeticIsExact) {
  // Dereferences without a check, so use it only with text that parses.
  auto d = [](const char* t) { return *Decimal::parse(t); };
  // In binary floating point this would give 0.19999999999999998.
  EXPECT_EQ((d("0.3") - d("0.1")).to_quantity_text(), "0.2");
  EXPECT_EQ(d("0.1") + d("0.2"), d("0.3"));
  EXPECT_EQ((d("1") - d("3")).to_quantity_text(), "-2");
  EXPECT_LT(d("0.999999999"), d("1"));
  EXPECT_LT(d("-2"), d("-1.5"));
  // Far apart scales still compare exactly.
  EXPECT_LT(d("1e-400"), d("2e-400"));
  // The sum needs 801 digits, 401 before the point and 400 after, so a shortened result would
  // compare equal.
  EXPECT_LT(d("1e400"), d("1e400") + d("1e-400"));
}

TEST(Decimal, FormatsFourDecimalsStripped) {
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {
      {"2", "2"},           {"1.5", "1.5"},         {"1.25", "1.25"},   {"0.0001", "0.0001"},
      {"0.00004", "0"},     {"0.00006", "0.0001"},  {"9.99999", "10"},  {"100", "100"},
      {"0.00005", "0"},     {"0.00015", "0.0002"},  // exact ties go to the even digit
      {"0.000050001", "0.0001"},                  {"12.3400", "12.34"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decimal::parse(c.value)->to_quantity_text(), c.text) << c.value;
}

// A remainder of at most 1e-9 voids the whole line: 1 - 0.999999999 is exactly 1e-9, while 1 -
// 0.9999999989 leaves 1.1e-9 and stays partial. A taken amount that is missing, unreadable, zero
// or negative also voids the whole line. 1e999 is over the exponent limit and so counts as
// unreadable.
TEST(Decimal, PartialVoidFollowsTheToleranceRule) {
  struct Case {
    const char* line;
    std::optional<std::string> taken;
    std::optional<std::string> left;  // nullopt: the whole line is voided
  } cases[] = {
      {"2", "0.5", "1.5"},
      {"1.5", "0.25", "1.25"},
      {"0.3", "0.1", "0.2"},
      {"3", "1", "2"},
      {"2", "2", std::nullopt},
      {"2", "3", std::nullopt},
      {"2", "abc", std::nullopt},
      {"2", std::nullopt, std::nullopt},
      {"2", "0", std::nullopt},
      {"2", "-1", std::nullopt},
      {"abc", "1", std::nullopt},  // a line quantity that is no number counts as 0
      {"1", "0.999999999", std::nullopt},  // exactly at the tolerance: whole
      {"1", "0.9999999989", "0"},          // just inside it: partial, left rounds to 0
      {"2", "1e-400", "2"},
      {"2", "1e999", std::nullopt},
      {"1e1", "2.5", "7.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(partial_void_remainder(c.line, c.taken), c.left)
        << c.line << " - " << c.taken.value_or("null");
  }
}

}  // namespace
}  // namespace vokar::hub
