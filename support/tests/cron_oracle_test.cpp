// Cron next/previous fire times against a brute-force scan of local time over more than a year.
#include "support/cron.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "support/tests/zone_guard.h"

namespace {

bool Has(const uint8_t* set, int n) { return (set[n / 8] >> (n % 8)) & 1; }

// Local reading of every minute of the scanned window, taken once with localtime_r.
struct MinuteReading {
  uint8_t minute, hour, mday, month0, wday;
};

class Oracle {
 public:
  // [begin, end) must be whole UTC minutes. Checks that each minute's 60 seconds share one UTC offset
  // and start at local second 0, so that second k of the minute reads as local second k.
  Oracle(int64_t begin, int64_t end) : begin_(begin), end_(end) {
    for (int64_t u = begin; u < end; u += 60) {
      struct tm first = Local(u), last = Local(u + 59);
      EXPECT_TRUE(first.tm_sec == 0 && first.tm_gmtoff == last.tm_gmtoff) << LocalText(u);
      if (!offsets_.empty() && offsets_.back().second != first.tm_gmtoff) changes_.push_back(u);
      if (offsets_.empty() || offsets_.back().second != first.tm_gmtoff) offsets_.push_back({u, first.tm_gmtoff});
      minutes_.push_back({static_cast<uint8_t>(first.tm_min), static_cast<uint8_t>(first.tm_hour),
                          static_cast<uint8_t>(first.tm_mday), static_cast<uint8_t>(first.tm_mon),
                          static_cast<uint8_t>(first.tm_wday)});
    }
  }

  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }
  // Instants at which the UTC offset changes inside the window.
  const std::vector<int64_t>& changes() const { return changes_; }

  // Indexes of the minutes whose local minute, hour, day, month and weekday all match.
  std::vector<int32_t> MatchingMinutes(const CronSchedule& s) const {
    std::vector<int32_t> out;
    for (size_t i = 0; i < minutes_.size(); ++i) {
      const MinuteReading& m = minutes_[i];
      if (Has(s.minutes, m.minute) && Has(s.hours, m.hour) && Has(s.daysOfMonth, m.mday) &&
          Has(s.months, m.month0) && Has(s.daysOfWeek, m.wday))
        out.push_back(static_cast<int32_t>(i));
    }
    return out;
  }

  // First fire time in (t, end), or -2 when the window holds none.
  int64_t Next(const CronSchedule& s, const std::vector<int32_t>& matching, int64_t t) const {
    const int64_t x = t + 1;
    const int32_t minute = static_cast<int32_t>((x - begin_) / 60);
    for (auto it = std::lower_bound(matching.begin(), matching.end(), minute); it != matching.end(); ++it) {
      for (int k = *it == minute ? static_cast<int>((x - begin_) % 60) : 0; k < 60; ++k)
        if (Has(s.seconds, k)) return begin_ + int64_t{*it} * 60 + k;
    }
    return -2;
  }

  // Last fire time in [begin, t), or -2 when the window holds none.
  int64_t Prev(const CronSchedule& s, const std::vector<int32_t>& matching, int64_t t) const {
    const int64_t x = t - 1;
    const int32_t minute = static_cast<int32_t>((x - begin_) / 60);
    auto it = std::upper_bound(matching.begin(), matching.end(), minute);
    while (it != matching.begin()) {
      --it;
      for (int k = *it == minute ? static_cast<int>((x - begin_) % 60) : 59; k >= 0; --k)
        if (Has(s.seconds, k)) return begin_ + int64_t{*it} * 60 + k;
    }
    return -2;
  }

 private:
  static struct tm Local(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    return tm;
  }

  int64_t begin_, end_;
  std::vector<MinuteReading> minutes_;
  std::vector<std::pair<int64_t, long>> offsets_;
  std::vector<int64_t> changes_;
};

// Expressions that exercise steps, ranges, lists, names, short months, 29 February, weekdays and the
// hours around the daylight-saving changes.
const char* const kExpressions[] = {
    "0 * * * * *",
    "*/15 * * * * *",
    "5/20 */7 * * * *",
    "0 0 8/12 * * *",
    "0 30 2 * * *",
    "0 0,30 1-3 * * *",
    "*/10 59 1,2 * * *",
    "0 0 2 * * SUN",
    "0 15 3 * * sun",
    "0 0 0 31 * *",
    "59 59 23 31 * *",
    "0 0 12 29 2 *",
    "0 0 0 29 2 TUE",
    "0 0 0 13 * FRI",
    "0 0 9-17/2 * * MON-FRI",
    "0 0 0 1 JAN,APR,JUL,OCT *",
    "30 45 2 ? OCT-DEC,jan-mar 0",
    "0 0 * 1-7 * MON",
    "0 0 0 30 2 *",
    "1-3,58 59 23 28-31 2 *",
    "0 */20 0-3 25-31 3,10 7",
    // Only the nights of the changes: the next run after an autumn repeated hour can be a year away.
    "0 30 2 25-31 10 SUN",
};

// Random expression of steps, ranges, lists and names, with a fixed seed.
std::string RandomField(std::mt19937& rng, int min, int max, const char* const* names, int nameBase) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto number = [&](int v) -> std::string {
    if (names && pick(0, 2) == 0 && v - nameBase >= 0 && names[v - nameBase]) return names[v - nameBase];
    return std::to_string(v);
  };
  std::string field;
  const int items = pick(1, 3);
  for (int i = 0; i < items; ++i) {
    if (i) field += ",";
    const int a = pick(min, max), b = pick(a, max), step = pick(1, (max - min) / 2 + 1);
    switch (pick(0, 5)) {
      case 0: field += "*"; break;
      case 1: field += number(a); break;
      case 2: field += number(a) + "-" + number(b); break;
      case 3: field += "*/" + std::to_string(step); break;
      case 4: field += number(a) + "/" + std::to_string(step); break;
      default: field += number(a) + "-" + number(b) + "/" + std::to_string(step); break;
    }
  }
  return field;
}

std::vector<std::string> RandomExpressions(int count) {
  static const char* const kMonths[] = {"JAN", "feb", "Mar", "APR", "may", "JUN",
                                        "jul", "AUG", "sep", "OCT", "nov", "DEC"};
  static const char* const kDays[] = {"SUN", "mon", "TUE", "wed", "THU", "fri", "SAT", nullptr};
  std::mt19937 rng(20261212);
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < count) {
    std::string e = RandomField(rng, 0, 59, nullptr, 0) + " " + RandomField(rng, 0, 59, nullptr, 0) + " " +
                    RandomField(rng, 0, 23, nullptr, 0) + " " + RandomField(rng, 1, 31, nullptr, 0) + " " +
                    RandomField(rng, 1, 12, kMonths, 1) + " " + RandomField(rng, 0, 7, kDays, 0);
    CronSchedulePtr s(cronParse(e.c_str(), nullptr));
    if (s) out.push_back(e);
  }
  return out;
}

// Compares cronNext and cronPrev with the scan for each start time; a time the scan cannot answer
// (no fire time left in the window) only requires an answer outside the window.
void CheckExpression(const Oracle& oracle, const std::string& expression, const std::vector<int64_t>& starts) {
  SCOPED_TRACE(expression);
  CronSchedulePtr s(cronParse(expression.c_str(), nullptr));
  ASSERT_TRUE(s);
  const std::vector<int32_t> matching = oracle.MatchingMinutes(*s);
  std::vector<int64_t> times = starts;
  // Fire times themselves and their neighbours are the interesting starts.
  std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>()(expression)));
  for (int i = 0; i < 6 && !matching.empty(); ++i) {
    const int32_t minute = matching[std::uniform_int_distribution<size_t>(0, matching.size() - 1)(rng)];
    const int64_t fire = oracle.Next(*s, matching, oracle.begin() + int64_t{minute} * 60 - 1);
    for (int64_t d : {-1, 0, 1}) times.push_back(fire + d);
  }
  int failures = 0;
  for (int64_t t : times) {
    if (t <= oracle.begin() || t >= oracle.end() - 1) continue;
    const int64_t wantNext = oracle.Next(*s, matching, t), gotNext = cronNext(s.get(), t);
    if (wantNext == -2 ? gotNext != -1 && gotNext < oracle.end() : gotNext != wantNext) {
      ADD_FAILURE() << "cronNext from " << LocalText(t) << ": got " << LocalText(gotNext) << ", want "
                    << (wantNext == -2 ? "none in window" : LocalText(wantNext));
      ++failures;
    }
    const int64_t wantPrev = oracle.Prev(*s, matching, t), gotPrev = cronPrev(s.get(), t);
    if (wantPrev == -2 ? gotPrev != -1 && gotPrev >= oracle.begin() : gotPrev != wantPrev) {
      ADD_FAILURE() << "cronPrev from " << LocalText(t) << ": got " << LocalText(gotPrev) << ", want "
                    << (wantPrev == -2 ? "none in window" : LocalText(wantPrev));
      ++failures;
    }
    if (failures >= 5) return;
  }
}

// Start times: random ones over the window and a spread around each offset change.
std::vector<int64_t> StartTimes(const Oracle& oracle, int randomCount) {
  std::vector<int64_t> out;
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int64_t> any(oracle.begin() + 1, oracle.end() - 2);
  for (int i = 0; i < randomCount; ++i) out.push_back(any(rng));
  for (int64_t change : oracle.changes()) {
    for (int64_t d : {-7201, -3601, -3600, -3599, -1801, -1800, -61, -60, -1, 0, 1, 59, 60, 1799, 1800, 1801,
                      3599, 3600, 3601, 5400, 7200})
      out.push_back(change + d);
  }
  return out;
}

void RunZone(const char* zone, int64_t begin, int64_t end, size_t expectedChanges, int randomExpressions) {
  ASSERT_TRUE(ZoneGuard::Installed(zone)) << zone << " missing: tzdata is needed";
  ZoneGuard guard(zone);
  const Oracle oracle(begin, end);
  // The zone really applies: the window holds its daylight-saving changes.
  ASSERT_EQ(oracle.changes().size(), expectedChanges);
  const std::vector<int64_t> starts = StartTimes(oracle, 40);
  for (const char* e : kExpressions) CheckExpression(oracle, e, starts);
  for (const std::string& e : RandomExpressions(randomExpressions)) CheckExpression(oracle, e, starts);
}

// October 2027 to November 2028: autumn 2027, spring 2028 and autumn 2028 changes, and 29 February 2028.
TEST(CronOracle, BerlinOverAYearAcrossBothChanges) {
  RunZone("Europe/Berlin", UtcTime(2027, 10, 1), UtcTime(2028, 12, 1), 3, 60);
}

// A southern zone whose clocks move by half an hour: the search must not assume one-hour changes.
TEST(CronOracle, LordHoweHalfHourChanges) {
  if (!ZoneGuard::Installed("Australia/Lord_Howe")) GTEST_SKIP() << "zone not installed";
  RunZone("Australia/Lord_Howe", UtcTime(2027, 10, 1), UtcTime(2028, 12, 1), 3, 20);
}

}  // namespace
