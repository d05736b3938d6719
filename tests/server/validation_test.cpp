// The back office's readers of decimal text, times, dates and ids.
#include <gtest/gtest.h>

#include "server/office.h"

namespace vokar::server {
namespace {

TEST(DecimalText, TakesWhatTheTillsWriteAndNothingThatWouldComeBackChanged) {
  for (const char* ok : {"0", "12.50", "-3", "0.125", "-0.5", "100", "0.00", "123456789012345678901234567.12"}) {
    EXPECT_TRUE(is_decimal_text(ok)) << ok;
  }
  // Zero passes unsigned, even as "0.00", but "-0" and "-0.00" are refused, so zero has no
  // negative spelling. The last entry has 28 digits before the point and two after, one digit more
  // than the longest text accepted above.
  for (const char* bad : {"", "-", ".5", "5.", "1e3", "+1", "007", "00.5", "-0", "-0.00", " 1", "1 ", "1,5", "0x10",
                          "NaN", "Infinity", "1.2.3", "1234567890123456789012345678.12"}) {
    EXPECT_FALSE(is_decimal_text(bad)) << bad;
  }
}

TEST(IsoTime, UtcTimesOfTheYears2000To2199) {
  for (const char* ok : {"2027-01-02T11:30:00.000Z", "2027-01-02T11:30:00Z", "2000-02-29T00:00:00.5Z",
                         "2199-12-31T23:59:59.999999Z"}) {
    EXPECT_TRUE(is_iso_time(ok)) << ok;
  }
  // "Z" is the one zone accepted, a point needs a digit after it, and the day is checked against
  // the calendar: 2027 is no leap year, so its 29 February fails.
  for (const char* bad : {"2027-01-02", "2027-01-02T11:30:00", "2027-01-02T11:30:00+01:00", "1999-12-31T23:59:59Z",
                          "2200-01-01T00:00:00Z", "2027-02-29T10:00:00Z", "2027-13-01T10:00:00Z",
                          "2027-01-02T24:00:00Z", "2027-01-02T11:60:00Z", "2027-01-02T11:30:00.Z",
                          "2027-01-02 11:30:00Z", "yesterday"}) {
    EXPECT_FALSE(is_iso_time(bad)) << bad;
  }
}

TEST(Dates, CalendarDaysOnly) {
  EXPECT_TRUE(is_date("2028-02-29"));
  // 2100 divides by 100 but not by 400, so it has no 29 February; 2000 divides by 400 and has one.
  EXPECT_FALSE(is_date("2100-02-29"));
  EXPECT_TRUE(is_date("2000-02-29"));
  EXPECT_FALSE(is_date("2027-04-31"));
  EXPECT_FALSE(is_date("2027-1-02"));
}

TEST(Ids, LowerCaseUuidsOnly) {
  EXPECT_TRUE(is_uuid("7b99a968-2c24-4b63-85a7-84db779b232d"));
  EXPECT_FALSE(is_uuid("7B99A968-2C24-4B63-85A7-84DB779B232D"));
  // The hyphens are required.
  EXPECT_FALSE(is_uuid("7b99a9682c244b6385a784db779b232d"));
  EXPECT_FALSE(is_uuid("../../etc/passwd"));
}

}  // namespace
}  // namespace vokar::server
