// Cron expressions: parse results and error texts, text form, comparison, and fixed search cases.
#include "support/cron.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "support/clock.h"
#include "support/tests/zone_guard.h"

namespace {

// Checks the cron parser and the searches built on it through their public functions alone. Tables
// pair an expression with the bits, message or times it must give, and a shared loop runs each row
// under a trace naming it. Parse rows turn one bit set of the schedule into a list of numbers,
// picked by the enumerator below. Search tests run inside a fixture that sets the Berlin time zone
// first, since local times and clock changes decide their expected values.
enum Field { kSec, kMin, kHour, kDom, kMonth, kDow, kNoField };

// Numbers of the set bits of one field, comma-separated ("0,15,30,45").
std::string SetBits(const CronSchedule& s, Field field) {
  // Bit n sits in byte n / 8 at position n % 8, lowest bit first, so hour 20 is bit 4 of byte 2.
  // The switch chooses the set and the range of numbers to walk.
  const uint8_t* set = nullptr;
  int first = 0, count = 0;
  switch (field) {
    case kSec: set = s.seconds, count = 60; break;
    case kMin: set = s.minutes, count = 60; break;
    case kHour: set = s.hours, count = 24; break;
    // Days of the month are stored under their own number, so the walk starts at 1 and bit 0 is
    // not looked at.
    case kDom: set = s.daysOfMonth, first = 1, count = 31; break;
    // Months are stored from zero although expressions count them from 1: JAN or 1 shows up as "0"
    // and DEC as "11".
    case kMonth: set = s.months, count = 12; break;
    case kDow: set = s.daysOfWeek, count = 7; break;
    // Leaves before the loop, which would otherwise read through the null set pointer.
    case kNoField: return "";
  }
  std::string out;
  for (int n = first; n < first + count; ++n) {
    if ((set[n / 8] >> (n % 8)) & 1) out += (out.empty() ? "" : ",") + std::to_string(n);
  }
  return out;
}

// One row checks a single field. The other five must parse, but their bits are not compared.
struct ParseCase {
  const char* expression;
  Field field;
  const char* bits;
};

TEST(CronParse, FieldsSetTheExpectedBits) {
  const ParseCase cases[] = {
      {"*/15 * * * * *", kSec, "0,15,30,45"},
      {"0 5/15 * * * *", kMin, "5,20,35,50"},
      {"0 0 8/12 * * *", kHour, "8,20"},
      {"0 0 0 * * 7", kDow, "0"},
      {"0 0 0 * * SUN", kDow, "0"},
      {"0 0 0 * * sun", kDow, "0"},
      {"0 0 0 * * 0", kDow, "0"},
      {"0 0 0 * * MON-FRI", kDow, "1,2,3,4,5"},
      {"0 0 0 * * FRI-7", kDow, "0,5,6"},
      {"0 0 0 * * ?", kDow, "0,1,2,3,4,5,6"},
      {"0 0 0 * JAN-MAR *", kMonth, "0,1,2"},
      {"0 0 0 * jan-mar *", kMonth, "0,1,2"},
      {"0 0 0 * 1-3 *", kMonth, "0,1,2"},
      {"0 0 0 * DEC *", kMonth, "11"},
      {"0 0 0 * jan/2 *", kMonth, "0,2,4,6,8,10"},
      {"0 0 0 ? * *", kDom, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31"},
      {"0 0 0 31 * *", kDom, "31"},
      {"010 * * * * *", kSec, "8"},
      {"0x0A * * * * *", kSec, "10"},
      {"0X1f * * * * *", kSec, "31"},
      {"1,,2 * * * * *", kSec, "1,2"},
      {"1--2 * * * * *", kSec, "1,2"},  // repeated delimiters count as one
      {"  0   0  8  *  *   *  ", kHour, "8"},
      {"10-20/5,3 * * * * *", kSec, "3,10,15,20"},
      {"58-59/1 * * * * *", kSec, "58,59"},
      // A step far beyond the range sets only the start (and must not run past the set).
      {"5-50/2147483647 * * * * *", kSec, "5"},
      {"0-59/59 * * * * *", kSec, "0,59"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.expression);
    // Starts out non-null so that the null check further down proves a successful parse resets the
    // error pointer, not merely leaves it alone.
    const char* error = "not touched";
    CronSchedulePtr s(cronParse(c.expression, &error));
    // Must be an ASSERT: the schedule is dereferenced two lines on. On failure the message printed
    // is the parser's own.
    ASSERT_NE(s, nullptr) << error;
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(SetBits(*s, c.field), c.bits);
  }
}

TEST(CronParse, EquivalentSpellingsGiveEqualSchedules) {
  // Compares whole schedules, so a stray bit in a field that the table of single fields does not
  // look at would show here. In 0-7 the 7 folds onto Sunday's bit 0, which makes it the same full
  // week as "?".
  const std::pair<const char*, const char*> pairs[] = {
      {"0 0 0 * * 7", "0 0 0 * * SUN"},
      {"0 0 0 * * sun", "0 0 0 * * 0"},
      {"0 0 0 * JAN-MAR *", "0 0 0 * 1-3 *"},
      {"0 0 0 ? * *", "0 0 0 * * *"},
      {"0 0 0 * * ?", "0 0 0 * * 0-7"},
      {"* * * * * *", "0-59 0-59 0-23 1-31 1-12 0-6"},
      {"*/15 * * * * *", "0,15,30,45 * * * * *"},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    CronSchedulePtr sa(cronParse(a, nullptr)), sb(cronParse(b, nullptr));
    ASSERT_TRUE(sa && sb);
    // The result is a yes or no, not an ordering as with strcmp: 1 means equal and 0 means
    // different.
    EXPECT_EQ(cronCompare(sa.get(), sb.get()), 1);
  }
  CronSchedulePtr x(cronParse("0 0 0 * * MON", nullptr)), y(cronParse("0 0 0 * * TUE", nullptr));
  EXPECT_EQ(cronCompare(x.get(), x.get()), 1);
  EXPECT_EQ(cronCompare(x.get(), y.get()), 0);
  // A null on either side counts as not equal, and so do two nulls, so callers cannot use the
  // result to find out that both are missing.
  EXPECT_EQ(cronCompare(x.get(), nullptr), 0);
  EXPECT_EQ(cronCompare(nullptr, nullptr), 0);
}

struct ErrorCase {
  // Held as a string, not a pointer as in ParseCase, because one row is put together at run time:
  // 11 characters of expression and 245 spaces make 256.
  std::string expression;
  const char* message;
};

TEST(CronParse, BadExpressionsGiveTheirExactMessages) {
  const char* const kFields = "Invalid number of fields, expression must consist of 6 fields";
  const char* const kMax = "Specified range exceeds maximum";
  // Only day of month and month start at 1, so a 0 there is too small while it is valid in the
  // other fields. A month name that is not known, such as FOO, is reported with this text too.
  const char* const kMin = "Specified range is less than minimum";
  // The number in a parse error tells where the bad number stood: 1 a lone value, 2 the start of a
  // range, 3 its end, 4 the step. MON-SUN fails because SUN is 0, which makes the range 1-0,
  // whereas FRI-7 is accepted in the table of good expressions.
  const ErrorCase cases[] = {
      {"0 0 0 * *", kFields},
      {"0 0 0 * * * 2026", kFields},
      {"", kFields},
      {"   ", kFields},
      // White space is dropped, not a separator: the tab joins two fields.
      {"0\t0 0 * * *", kFields},
      {"0 0 0 * * *" + std::string(245, ' '), kFields},  // 256 characters
      {"60 * * * * *", kMax},
      {"0 60 * * * *", kMax},
      {"0 0 24 * * *", kMax},
      {"0 0 0 32 * *", kMax},
      {"0 0 0 * 13 *", kMax},
      {"0 0 0 * * 8", kMax},
      {"50-70 * * * * *", kMax},
      {"70/5 * * * * *", kMax},
      {"0 0 0 0 * *", kMin},
      {"0 0 0 * FOO *", kMin},
      {"0 0 0 * 0-3 *", kMin},
      {"0 0 0 * * MON-SUN", "Specified range start exceeds range end"},
      {"20-10 * * * * *", "Specified range start exceeds range end"},
      {"5- * * * * *", "Specified range requires two fields"},
      {"1-2-3 * * * * *", "Specified range requires two fields"},
      {"*/0 * * * * *", "Incrementer may not be zero"},
      {"/5 * * * * *", "Incrementer must have two fields"},
      {"1/2/3 * * * * *", "Incrementer must have two fields"},
      {"x * * * * *", "Unsigned integer parse error 1"},
      {"08 * * * * *", "Unsigned integer parse error 1"},  // octal
      {"-1 * * * * *", "Specified range requires two fields"},  // a sign reads as a range
      {"0x * * * * *", "Unsigned integer parse error 1"},
      {"2147483648 * * * * *", "Unsigned integer parse error 1"},  // beyond 32 bits
      {"a-5 * * * * *", "Unsigned integer parse error 2"},
      {"*-5 * * * * *", "Unsigned integer parse error 2"},
      {"1-b * * * * *", "Unsigned integer parse error 3"},
      {"*/x * * * * *", "Unsigned integer parse error 4"},
      {"5-50/9223372036854775807 * * * * *", "Unsigned integer parse error 4"},
      {", * * * * *", "Comma split error"},
      {"0 0 0 ,,, * *", "Comma split error"},
      // Fields are checked in order; the first error wins.
      {"x 60 * * * *", "Unsigned integer parse error 1"},
      {"0 0 0 * FOO MON-SUN", kMin},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE("\"" + c.expression + "\"");
    // Null at the start of each row, so the message checked must come from this call and not from
    // the row before.
    const char* error = nullptr;
    EXPECT_EQ(cronParse(c.expression.c_str(), &error), nullptr);
    // Stops before the text comparison, so that a missing message is reported as such.
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.message);
  }
}

TEST(CronParse, LengthLimitAndNullArguments) {
  // 255 characters still parse; 256 do not (above).
  const std::string longest = "0 0 0 * * *" + std::string(244, ' ');
  // Guards the test's own arithmetic: 11 characters and 244 spaces must land exactly on the limit,
  // or the parse below would prove nothing about it.
  ASSERT_EQ(longest.size(), 255u);
  CronSchedulePtr ok(cronParse(longest.c_str(), nullptr));
  EXPECT_NE(ok, nullptr);
  // An expression with no terminator in reach is refused without being read to its end.
  const std::string huge(100000, '1');
  const char* error = nullptr;
  EXPECT_EQ(cronParse(huge.c_str(), &error), nullptr);
  EXPECT_STREQ(error, "Invalid number of fields, expression must consist of 6 fields");

  // From here the one error variable is passed from call to call, and each expected text differs
  // from the one before, so a call that failed to set it would be noticed.
  EXPECT_EQ(cronParse(nullptr, &error), nullptr);
  EXPECT_STREQ(error, "Invalid NULL expression");
  // Callers may pass no error pointer, on failure as well as on success.
  EXPECT_EQ(cronParse(nullptr, nullptr), nullptr);
  // Unlike cronParse, which hands back a schedule or null, this form fills the caller's record and
  // returns 1 for success and 0 for failure.
  EXPECT_EQ(cronParseInto("0 0 0 * * *", nullptr, &error), 0);
  EXPECT_STREQ(error, "Invalid NULL target");
  cronFree(nullptr);

  // Parsing into a record clears what it held before.
  CronSchedule target;
  // Turns every bit on beforehand. A bit the parser did not clear would make the record differ
  // from the fresh parse it is compared with.
  std::memset(&target, 0xFF, sizeof target);
  EXPECT_EQ(cronParseInto("0 0 0 1 1 0", &target, &error), 1);
  // The variable still held the NULL target message, so this shows that success clears an old
  // error.
  EXPECT_EQ(error, nullptr);
  CronSchedulePtr fresh(cronParse("0 0 0 1 1 0", nullptr));
  EXPECT_EQ(cronCompare(&target, fresh.get()), 1);
}

TEST(CronToText, WritesSixRunsOfBits) {
  // Each field has few bits set, at places that differ, so a swapped field or a reversed bit order
  // changes the text. Day of week is written before day of month and month, unlike the order in an
  // expression.
  CronSchedulePtr s(cronParse("0 0 8/12 1 JAN SUN", nullptr));
  ASSERT_TRUE(s);
  char buffer[210];
  // Filler that the text never contains, so bytes the function did not write can be told apart.
  std::memset(buffer, 'X', sizeof buffer);
  ASSERT_EQ(cronToText(s.get(), buffer, sizeof buffer), buffer);
  const std::string expected = "1" + std::string(59, '0') + " " +          // seconds
                               "1" + std::string(59, '0') + " " +          // minutes
                               "00000000100000000000100" "0" + " " +       // hours 8 and 20
                               "1000000" + " " +                           // Sunday
                               "1" + std::string(30, '0') + " " +          // day 1
                               "100000000000";                             // January
  EXPECT_EQ(std::string(buffer), expected);
  // 60 + 60 + 24 + 7 + 31 + 12 bits and five spaces make 199 characters, without the terminator.
  EXPECT_EQ(expected.size(), kCronTextLength);
  EXPECT_EQ(buffer[sizeof buffer - 1], '\0');  // the whole given length is cleared

  // Room for the text but not for its terminator: one byte short, the tightest size that must be
  // refused.
  char small[kCronTextLength];
  std::memset(small, 'X', sizeof small);
  EXPECT_EQ(cronToText(s.get(), small, sizeof small), nullptr);
  EXPECT_EQ(small[0], 'X');  // a buffer too short is left alone
  EXPECT_EQ(cronToText(nullptr, buffer, sizeof buffer), nullptr);
  // 200 bytes would be enough, so the null buffer is the sole reason for refusal.
  EXPECT_EQ(cronToText(s.get(), nullptr, 200), nullptr);
}

class CronSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here returns before the zone is set, and gtest then skips the test body, so
    // no search runs in a wrong zone.
    ASSERT_TRUE(ZoneGuard::Installed("Europe/Berlin")) << "tzdata is needed";
    zone_.emplace("Europe/Berlin");
  }
  // Optional because the guard may be built only after the check in SetUp. It lives as long as the
  // fixture object, which gtest makes anew for each test.
  std::optional<ZoneGuard> zone_;
};

TEST_F(CronSearch, TwiceADayAskedAtAFireTime) {
  CronSchedulePtr s(cronParse("0 0 8/12 * * *", nullptr));
  // 8/12 fires at 8:00 and 20:00. Asked at exactly 8:00, both searches leave that moment out: next
  // gives 20:00 the same day, prev 20:00 the day before. One second to either side, 8:00 itself is
  // found.
  const int64_t at8 = LocalTime(2026, 6, 10, 8, 0, 0);
  EXPECT_EQ(cronNext(s.get(), at8), LocalTime(2026, 6, 10, 20));
  EXPECT_EQ(cronPrev(s.get(), at8), LocalTime(2026, 6, 9, 20));
  EXPECT_EQ(cronNext(s.get(), at8 - 1), at8);
  EXPECT_EQ(cronPrev(s.get(), at8 + 1), at8);
  EXPECT_EQ(cronNext(nullptr, at8), -1);
  EXPECT_EQ(cronPrev(nullptr, at8), -1);
  // Times the system cannot break down end the search instead of wrapping.
  EXPECT_EQ(cronNext(s.get(), INT64_MAX), -1);
  EXPECT_EQ(cronPrev(s.get(), INT64_MIN), -1);
}

TEST_F(CronSearch, CalendarCasesAndTheFourYearWindow) {
  struct Case {
    const char* expression;
    int64_t from;
    // In both result columns -1 stands for no fire time within reach.
    int64_t next;
    int64_t prev;
  };
  const Case cases[] = {
      // Day of month and day of week must both match.
      {"0 0 0 13 * FRI", LocalTime(2026, 1, 1), LocalTime(2026, 2, 13), LocalTime(2025, 6, 13)},
      // The 31st skips short months in both directions.
      {"0 0 0 31 * *", LocalTime(2026, 4, 15), LocalTime(2026, 5, 31), LocalTime(2026, 3, 31)},
      {"0 0 12 29 2 *", LocalTime(2026, 6, 1), LocalTime(2028, 2, 29, 12), LocalTime(2024, 2, 29, 12)},
      // Never fires.
      {"0 0 0 30 2 *", LocalTime(2026, 6, 1), -1, -1},
      {"0 0 0 31 4,6,9,11 *", LocalTime(2026, 6, 1), -1, -1},
      // 29 February on a Monday: 2044 lies within four years of 2040, not of 2039.
      {"0 0 0 29 2 MON", LocalTime(2040, 3, 1), LocalTime(2044, 2, 29), -1},
      {"0 0 0 29 2 MON", LocalTime(2039, 12, 31), -1, -1},
      {"0 0 0 29 2 MON", LocalTime(2048, 1, 1), -1, LocalTime(2044, 2, 29)},
      {"0 0 0 29 2 MON", LocalTime(2049, 1, 1), -1, -1},
      // 2100 is no leap year: from 2097 the next 29 February (2104) is out of reach.
      {"0 0 0 29 2 *", LocalTime(2097, 3, 1), -1, LocalTime(2096, 2, 29)},
      // Year ends.
      {"59 59 23 31 12 *", LocalTime(2026, 12, 31, 23, 59, 59), LocalTime(2027, 12, 31, 23, 59, 59),
       LocalTime(2025, 12, 31, 23, 59, 59)},
      {"0 0 0 1 1 *", LocalTime(2027, 1, 1), LocalTime(2028, 1, 1), LocalTime(2026, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " from " + LocalText(c.from));
    CronSchedulePtr s(cronParse(c.expression, nullptr));
    ASSERT_TRUE(s);
    // Compares the times as text so that a failure shows dates instead of second counts. A -1
    // passes through LocalText on both sides and still matches.
    EXPECT_EQ(LocalText(cronNext(s.get(), c.from)), LocalText(c.next));
    EXPECT_EQ(LocalText(cronPrev(s.get(), c.from)), LocalText(c.prev));
  }
}

TEST_F(CronSearch, DaylightSavingChanges) {
  // Berlin 2026: 29 March 02:00 CET becomes 03:00 CEST; 25 October 03:00 CEST becomes 02:00 CET.
  CronSchedulePtr at0230(cronParse("0 30 2 * * *", nullptr));
  // The skipped hour never fires.
  EXPECT_EQ(cronNext(at0230.get(), UtcTime(2026, 3, 28, 12)), UtcTime(2026, 3, 30, 0, 30));
  // Midnight UTC is 02:00 summer time on the 30th, before that day's run. The 29th had no 02:30,
  // so the answer is the 28th at 02:30 winter time, 01:30 UTC.
  EXPECT_EQ(cronPrev(at0230.get(), UtcTime(2026, 3, 30, 0)), UtcTime(2026, 3, 28, 1, 30));
  // The repeated hour fires in both of its passes, in order.
  EXPECT_EQ(cronNext(at0230.get(), UtcTime(2026, 10, 24, 12)), UtcTime(2026, 10, 25, 0, 30));
  // Both passes read 02:30 on the wall clock, first at 00:30 UTC and then at 01:30 UTC. Expected
  // times are given in UTC because a local time could not say which pass is meant.
  EXPECT_EQ(cronNext(at0230.get(), UtcTime(2026, 10, 25, 0, 30)), UtcTime(2026, 10, 25, 1, 30));
  EXPECT_EQ(cronNext(at0230.get(), UtcTime(2026, 10, 25, 1, 30)), UtcTime(2026, 10, 26, 1, 30));
  EXPECT_EQ(cronPrev(at0230.get(), UtcTime(2026, 10, 25, 1, 30)), UtcTime(2026, 10, 25, 0, 30));
  EXPECT_EQ(cronPrev(at0230.get(), UtcTime(2026, 10, 26, 0)), UtcTime(2026, 10, 25, 1, 30));

  // Stepping t = cronNext(t) through the autumn night moves strictly forward, 15 minutes each step.
  CronSchedulePtr quarter(cronParse("0 */15 * * * *", nullptr));
  // 22:00 UTC is local midnight. The 24 steps of 15 minutes cover six hours, up to 04:00 UTC, with
  // the change at 01:00 UTC in between.
  int64_t t = UtcTime(2026, 10, 24, 22, 0);
  for (int i = 0; i < 24; ++i) {
    const int64_t next = cronNext(quarter.get(), t);
    ASSERT_EQ(next - t, 900) << LocalText(t);
    t = next;
  }
  // Walks back over the same night from where the forward loop ended, so both directions must
  // agree on the repeated hour.
  for (int i = 0; i < 24; ++i) {
    const int64_t prev = cronPrev(quarter.get(), t);
    ASSERT_EQ(t - prev, 900) << LocalText(t);
    t = prev;
  }
}

TEST_F(CronSearch, PeriodBetweenTheNextTwoRuns) {
  struct Case {
    const char* expression;
    int64_t from;
    int64_t period;
  };
  // The period is the distance from the first run after the given time to the second. Asked at
  // 8:05, the runs are 8:10 and 8:00 the next day: 86400 - 600 seconds. A schedule that never
  // fires gives 0.
  const Case cases[] = {
      {"0 0 8/12 * * *", LocalTime(2026, 6, 10, 9), 12 * 3600},
      {"0 */5 * * * *", LocalTime(2026, 6, 10, 9), 300},
      {"*/10 * * * * *", LocalTime(2026, 6, 10, 9), 10},
      // An irregular schedule: the answer depends on the time it is asked.
      {"0 0,10 8 * * *", LocalTime(2026, 6, 10, 7, 55), 600},
      {"0 0,10 8 * * *", LocalTime(2026, 6, 10, 8, 5), 86400 - 600},
      // The night the clocks go back has 25 hours.
      {"0 0 12 * * *", LocalTime(2026, 10, 24, 11), 25 * 3600},
      {"0 0 0 30 2 *", LocalTime(2026, 6, 10), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    CronSchedulePtr s(cronParse(c.expression, nullptr));
    EXPECT_EQ(cronPeriod(s.get(), c.from), c.period);
  }
  // No schedule gives 0 here, where cronNext and cronPrev answer -1.
  EXPECT_EQ(cronPeriod(nullptr, 0), 0);

  // "From now" goes through the settable clock.
  CronSchedulePtr s(cronParse("0 0,10 8 * * *", nullptr));
  qstd::ClockSetFixed(LocalTime(2026, 6, 10, 7, 55));
  // EXPECT and not ASSERT, so that a failure still reaches the call that releases the clock. A
  // time left fixed would carry over into later tests of the same process.
  EXPECT_EQ(cronPeriod(s.get(), qstd::ClockNow()), 600);
  qstd::ClockClearFixed();
}

}  // namespace
