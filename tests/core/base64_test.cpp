/*
 * Checks the base64, base64url and hex codecs with fixed texts and round trips. The decoders
 * return an optional, so a refused text is told apart from one that decodes to no bytes.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace vokar::core {
namespace {

TEST(Base64, DecodesOnlyCanonicalStandardText) {
  struct Case {
    const char* text;
    std::optional<Bytes> expected;
  };
  // In "AB==" B stands for 000001, whose last four bits belong to no byte. Ignoring them would
  // give the same Bytes{0} as "AA==", so two texts would mean one value; it is refused instead.
  const Case cases[] = {
      {"AA==", Bytes{0}},
      {"AAA=", Bytes{0, 0}},
      {"AAAA", Bytes{0, 0, 0}},
      {"", Bytes{}},
      {"/+8=", Bytes{0xFF, 0xEF}},
      {"====", std::nullopt},
      {"AA", std::nullopt},      // padding missing
      {"AA=", std::nullopt},     // length not a multiple of 4
      {"AB==", std::nullopt},    // unused trailing bits set
      {"AAB=", std::nullopt},    // unused trailing bits set
      {"A===", std::nullopt},
      {"AA==AA==", std::nullopt},  // padding inside
      {"AA AA=", std::nullopt},
      {"AA\nA", std::nullopt},
      {"-_8=", std::nullopt},    // URL-safe alphabet is not standard
      {" AA==", std::nullopt},   // white space only with trimming
  };
  for (const Case& c : cases) EXPECT_EQ(base64_decode(c.text), c.expected) << c.text;
  EXPECT_EQ(base64_decode(" \tAA==\n", Base64Trim::kWhiteSpace), Bytes{0});
  // A no-break space in UTF-8. The literal is split because the hex escape would otherwise swallow
  // the following A's.
  EXPECT_EQ(base64_decode("\xC2\xA0" "AA==", Base64Trim::kWhiteSpace), Bytes{0});
}

TEST(Base64, RoundTripsEveryLengthInBothForms) {
  Bytes data;
  for (int n = 0; n < 70; ++n) {
    auto std_text = base64_encode(data);
    EXPECT_EQ(std_text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(std_text), data);
    auto url_text = base64url_encode(data);
    EXPECT_EQ(url_text.find('='), std::string::npos);
    EXPECT_EQ(base64url_decode(url_text), data);
    // Grows the data after the checks, so lengths 0 to 69 cover each remainder modulo 3. The cast
    // wraps: 250, then 287 becomes 31.
    data.push_back(static_cast<uint8_t>(n * 37 + 250));
  }
  // The bits 111110 111111 111100 are 62, 63 and 60, which reach both symbols that differ between
  // the alphabets.
  EXPECT_EQ(base64_encode(std::string_view("\xfb\xff")), "+/8=");
  EXPECT_EQ(base64url_encode(Bytes{0xfb, 0xff}), "-_8");
}

TEST(Base64, UrlSafeRefusesPaddingAndStandardSymbols) {
  EXPECT_EQ(base64url_decode("AA"), Bytes{0});
  EXPECT_FALSE(base64url_decode("AA=="));
  EXPECT_FALSE(base64url_decode("+/8"));
  EXPECT_FALSE(base64url_decode("AB"));  // non-canonical
  // One character carries six bits, too few for a byte.
  EXPECT_FALSE(base64url_decode("A"));
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  EXPECT_EQ(hex_encode(Bytes{0x00, 0xAB, 0x7f}), "00ab7f");
  EXPECT_EQ(hex_decode("00aB7F"), (Bytes{0x00, 0xAB, 0x7f}));
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
}

}  // namespace
}  // namespace vokar::core
