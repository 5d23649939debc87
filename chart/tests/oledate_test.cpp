// Tests of the OLE date helpers: calendar fields, negative dates, month and year arithmetic, formatting.
#include "chart/oledate.h"

#include <gtest/gtest.h>

#include <cmath>

// Checks the OLE date helpers against fixed dates whose fields are known, converting both from day
// numbers to fields and back. Day 0 is 30 December 1899, the whole part counts days and the
// fraction is the time of day; most cases hang on 45658, which is 1 January 2025. The tests share
// no state, so each can run alone.
TEST(OleDate, KnownDatesToFields) {
  struct Case {
    double date;
    int y, mo, d, h, mi, s;
  } cases[] = {
      {0.0, 1899, 12, 30, 0, 0, 0},
      {2.0, 1900, 1, 1, 0, 0, 0},
      {45658.5, 2025, 1, 1, 12, 0, 0},
      {45658.0 + 59.0 / 1440 + 59.4 / 86400, 2025, 1, 1, 0, 59, 59},  // rounds to the nearest second
      {45658.0 - 0.2 / 86400, 2025, 1, 1, 0, 0, 0},
      {-1.25, 1899, 12, 29, 6, 0, 0},  // whole part the day, fraction the time of day
  };
  for (const Case& c : cases) {
    OleDateFields f;
    ASSERT_TRUE(OleDateToFields(c.date, f)) << c.date;
    EXPECT_EQ(f.year, c.y) << c.date;
    EXPECT_EQ(f.month, c.mo) << c.date;
    EXPECT_EQ(f.day, c.d) << c.date;
    EXPECT_EQ(f.hour, c.h) << c.date;
    EXPECT_EQ(f.minute, c.mi) << c.date;
    EXPECT_EQ(f.second, c.s) << c.date;
    // The way back starts from whole seconds, so rows that were rounded return up to half a second
    // off: 59.4 s comes back as 59 s. Hence the tolerance of one second.
    EXPECT_NEAR(OleDateFromFields(c.y, c.mo, c.d, c.h, c.mi, c.s), c.date, 1.0 / 86400) << c.date;
  }
  OleDateFields f;
  ASSERT_TRUE(OleDateToFields(45658.0, f));
  // Weekdays count from Sunday as 0, and the day of the year below counts from 0 too.
  EXPECT_EQ(f.dayOfWeek, 3);  // 1 January 2025 was a Wednesday
  EXPECT_EQ(f.dayOfYear, 0);
}

TEST(OleDate, InvalidDatesHaveNoFields) {
  OleDateFields f;
  EXPECT_FALSE(OleDateToFields(NAN, f));
  EXPECT_FALSE(OleDateToFields(INFINITY, f));
  EXPECT_FALSE(OleDateToFields(1e12, f));
  EXPECT_FALSE(OleDateToFields(-1e7, f));
  EXPECT_EQ(OleDateFormat(1e12, "%Y"), "Invalid DateTime");
}

TEST(OleDate, ContinuousScaleRoundTrip) {
  for (double d : {-1.25, -2.75, 0.0, 0.25, 45000.125}) {
    EXPECT_DOUBLE_EQ(OleDateFromContinuous(OleDateToContinuous(d)), d) << d;
  }
  // The continuous scale lets time run forward below zero: day -1 plus a quarter day is -1 + 0.25
  // = -0.75.
  EXPECT_DOUBLE_EQ(OleDateToContinuous(-1.25), -0.75);
  // -0.5 and 0.5 both name noon of day 0; the helpers answer the positive form
  OleDateFields a, b;
  ASSERT_TRUE(OleDateToFields(-0.5, a));
  ASSERT_TRUE(OleDateToFields(0.5, b));
  EXPECT_EQ(a.day, b.day);
  EXPECT_EQ(a.hour, 12);
  EXPECT_DOUBLE_EQ(OleDateFromFields(1899, 12, 30, 12), 0.5);
}

TEST(OleDate, MonthAndYearArithmeticCarries) {
  const double nov = OleDateFromFields(2024, 11, 15, 8, 30, 0);
  OleDateFields f;
  // Month 11 + 3 = 14 carries into February of the next year, while the day and time stay.
  ASSERT_TRUE(OleDateToFields(OleDateAddMonths(nov, 3), f));
  EXPECT_EQ(f.year, 2025);
  EXPECT_EQ(f.month, 2);
  EXPECT_EQ(f.day, 15);
  EXPECT_EQ(f.hour, 8);
  EXPECT_EQ(f.minute, 30);
  ASSERT_TRUE(OleDateToFields(OleDateAddYears(nov, 2), f));
  EXPECT_EQ(f.year, 2026);
  EXPECT_EQ(f.month, 11);
  // Months outside 1 to 12 carry as well: 13 is the next January, 0 the December before.
  EXPECT_DOUBLE_EQ(OleDateFromFields(2024, 13, 1), OleDateFromFields(2025, 1, 1));
  EXPECT_DOUBLE_EQ(OleDateFromFields(2024, 0, 1), OleDateFromFields(2023, 12, 1));
}

TEST(OleDate, FormatsWithStrftime) {
  const double d = OleDateFromFields(2025, 3, 7, 14, 5, 9);
  EXPECT_EQ(OleDateFormat(d, "%H:%M:%S"), "14:05:09");
  EXPECT_EQ(OleDateFormat(d, "%Y-%m-%d"), "2025-03-07");
  EXPECT_EQ(OleDateFormat(d, ""), "");
}

// 1735689600 / 86400 is 20089 days, and 1 January 1970 is day 25569, which gives 45658.
TEST(OleDate, FromUnixSecondsKeepsTheFields) {
  // 2025-01-01 00:00:00 as seconds since 1970 read as wall-clock fields
  EXPECT_DOUBLE_EQ(OleDateFromUnixFields(1735689600LL), 45658.0);
}
