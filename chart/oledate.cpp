// OLE dates: days since 30 December 1899 and their calendar fields.
#include "chart/oledate.h"

#include <cmath>
#include <cstdint>

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end of the year: January and
  // February belong to the year before. For 1970-01-01 that gives y = 1969, day 306 of that year,
  // and a result of 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // a 400-year era: doe = 146096 gives 145999 / 365 = 399, where 400 would be out of range.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kOleEpochDays =
    DaysFromCivil(1899, 12, 30);  // relative to 1970; constant, so usable during static initialisation

}  // namespace

double OleDateToContinuous(double date) {
  if (date > -0.5 / 86400.0) return date;
  const double c = std::ceil(date);
  // Mirrors the fraction around the whole day: -1.25 has c = -1 and becomes -0.75, a quarter day
  // after -1.
  return c - (date - c);
}

double OleDateFromContinuous(double value) {
  if (value >= 0) return value;
  const double d = std::floor(value);
  const double frac = value - d;
  if (frac == 0) return value;
  return d - frac;  // whole part d, the time of day as a positive fraction
}

bool OleDateToFields(double date, OleDateFields& f) {
  if (!std::isfinite(date)) return false;
  const double v = OleDateToContinuous(date);
  // 1 January 100 .. 31 December 9999, as the platform's variant dates allow
  if (v < -657434.0 || v >= 2958466.0) return false;
  const int64_t total = std::llround(v * 86400.0);
  int64_t days = total / 86400;
  int64_t secs = total % 86400;
  // Division truncates towards zero, so times before the epoch leave a negative remainder. For
  // -0.75 the total is -64800, which becomes day -1 and 21600 seconds, 06:00.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const int64_t unixDays = days + kOleEpochDays;
  CivilFromDays(unixDays, f.year, f.month, f.day);
  // Rounding to the second can carry the last half second of 9999 into the year 10000. The fields
  // have been overwritten by then, although the result is false.
  if (f.year < 100 || f.year > 9999) return false;
  f.hour = static_cast<int>(secs / 3600);
  f.minute = static_cast<int>(secs / 60 % 60);
  f.second = static_cast<int>(secs % 60);
  f.dayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  f.dayOfYear = static_cast<int>(unixDays - DaysFromCivil(f.year, 1, 1));
  return true;
}

double OleDateFromFields(int year, int month, int day, int hour, int minute, int second) {
  int64_t y = year;
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Floor division, so that months below 1 go backwards: month 0 has m0 = -1 and becomes December
  // of the year before.
  y += m0 >= 0 ? m0 / 12 : (m0 - 11) / 12;
  m0 = ((m0 % 12) + 12) % 12;
  // The day is added as a plain count from the first of the month, so 31 February 2025 comes out
  // as 3 March.
  const int64_t days = DaysFromCivil(y, m0 + 1, 1) - kOleEpochDays + (day - 1);
  const double v = static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  return OleDateFromContinuous(v);
}

double OleDateAddMonths(double date, int months) {
  OleDateFields f;
  if (!OleDateToFields(date, f)) return date;
  return OleDateFromFields(f.year, f.month + months, f.day, f.hour, f.minute, f.second);
}

double OleDateAddYears(double date, int years) {
  OleDateFields f;
  if (!OleDateToFields(date, f)) return date;
  return OleDateFromFields(f.year + years, f.month, f.day, f.hour, f.minute, f.second);
}

std::tm OleDateFieldsToTm(const OleDateFields& f) {
  std::tm t{};
  t.tm_year = f.year - 1900;
  t.tm_mon = f.month - 1;
  t.tm_mday = f.day;
  t.tm_hour = f.hour;
  t.tm_min = f.minute;
  t.tm_sec = f.second;
  t.tm_wday = f.dayOfWeek;
  t.tm_yday = f.dayOfYear;
  t.tm_isdst = 0;
  return t;
}

std::string OleDateFormat(double date, const char* format) {
  OleDateFields f;
  if (!OleDateToFields(date, f)) return "Invalid DateTime";
  const std::tm t = OleDateFieldsToTm(f);
  char buf[256];
  // strftime returns 0 when the text does not fit the buffer, and the result is then empty, as it
  // is for a null format.
  const size_t n = std::strftime(buf, sizeof buf, format ? format : "", &t);
  return std::string(buf, n);
}

double OleDateFromUnixFields(long long seconds) {
  // The epoch constant is negative, so subtracting it adds 25569 days: 43200 seconds give 25569.5.
  return static_cast<double>(seconds) / 86400.0 - static_cast<double>(kOleEpochDays);
}
