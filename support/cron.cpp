// Cron expressions: parser into bit sets, and the fire-time search over local calendar time.
#include "support/cron.h"

#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Bit sets

bool BitTest(const uint8_t* set, int n) { return (set[n / 8] >> (n % 8)) & 1; }
void BitSet(uint8_t* set, int n) { set[n / 8] = static_cast<uint8_t>(set[n / 8] | (1u << (n % 8))); }
void BitClear(uint8_t* set, int n) { set[n / 8] = static_cast<uint8_t>(set[n / 8] & ~(1u << (n % 8))); }

// ---------------------------------------------------------------------------------------------
// Parsing

constexpr const char* kErrNullExpression = "Invalid NULL expression";
constexpr const char* kErrNullTarget = "Invalid NULL target";
constexpr const char* kErrFieldCount = "Invalid number of fields, expression must consist of 6 fields";
constexpr const char* kErrMonthFormat = "Invalid month format";
constexpr const char* kErrDayFormat = "Invalid day format";
constexpr const char* kErrCommaSplit = "Comma split error";
constexpr const char* kErrRangeTwoFields = "Specified range requires two fields";
constexpr const char* kErrStepTwoFields = "Incrementer must have two fields";
constexpr const char* kErrStepZero = "Incrementer may not be zero";
constexpr const char* kErrNumber1 = "Unsigned integer parse error 1";
constexpr const char* kErrNumber2 = "Unsigned integer parse error 2";
constexpr const char* kErrNumber3 = "Unsigned integer parse error 3";
constexpr const char* kErrNumber4 = "Unsigned integer parse error 4";
constexpr const char* kErrAboveMax = "Specified range exceeds maximum";
constexpr const char* kErrBelowMin = "Specified range is less than minimum";
constexpr const char* kErrStartAfterEnd = "Specified range start exceeds range end";

// Texts this long or longer are not split at all (so a huge expression reads as "no fields").
constexpr size_t kMaxSplitLength = 256;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits at `delimiter`; white space is dropped from the tokens and empty tokens are skipped.
std::vector<std::string> Split(const std::string& text, char delimiter) {
  std::vector<std::string> tokens;
  if (text.size() >= kMaxSplitLength) return tokens;
  std::string current;
  for (char c : text) {
    if (c == delimiter) {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else if (!IsSpace(c)) {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

// Reads a number the way C's strtol with base 0 does (decimal, 0x hex, leading-0 octal, optional sign),
// limited to 32 bits; the whole text must be the number and it must not be negative.
bool ParseNumber(const std::string& text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  auto hexDigit = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      hexDigit(text[i + 2])) {
    base = 16;
    i += 2;
  } else if (i < text.size() && text[i] == '0') {
    base = 8;
  }
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t result = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (d >= base) return false;
    result = result * base + d;
    if (result > limit) return false;
  }
  if (digits == 0) return false;
  if (negative && result != 0) return false;
  value = result;
  return true;
}

struct FieldLimits {
  int min;
  int max;
};

// Reads "*", "a" or "a-b" into [start, end] and checks it against the field's limits.
// `singleIsOpen` makes a lone number run to the maximum (the range part of "a/step").
const char* ParseRange(const std::string& text, const FieldLimits& limits, bool singleIsOpen, int64_t& start,
                       int64_t& end) {
  if (text == "*") {
    start = limits.min;
    end = limits.max;
  } else if (text.find('-') != std::string::npos) {
    std::vector<std::string> parts = Split(text, '-');
    if (parts.size() != 2) return kErrRangeTwoFields;
    if (!ParseNumber(parts[0], start)) return kErrNumber2;
    if (!ParseNumber(parts[1], end)) return kErrNumber3;
  } else {
    if (!ParseNumber(text, start)) return kErrNumber1;
    end = singleIsOpen ? limits.max : start;
  }
  if (start > limits.max || end > limits.max) return kErrAboveMax;
  if (start < limits.min || end < limits.min) return kErrBelowMin;
  if (start > end) return kErrStartAfterEnd;
  return nullptr;
}

// Sets the bits of one comma-separated field into `set` (before any month/weekday folding).
const char* ParseField(const std::string& field, const FieldLimits& limits, uint8_t* set) {
  std::vector<std::string> items = Split(field, ',');
  if (items.empty()) return kErrCommaSplit;
  for (const std::string& item : items) {
    int64_t start = 0, end = 0, step = 1;
    if (item.find('/') != std::string::npos) {
      std::vector<std::string> parts = Split(item, '/');
      if (parts.size() != 2) return kErrStepTwoFields;
      if (const char* err = ParseRange(parts[0], limits, true, start, end)) return err;
      if (!ParseNumber(parts[1], step)) return kErrNumber4;
      if (step == 0) return kErrStepZero;
    } else if (const char* err = ParseRange(item, limits, false, start, end)) {
      return err;
    }
    // Compare before adding so that a huge step cannot run past the set.
    for (int64_t n = start;; n += step) {
      BitSet(set, static_cast<int>(n));
      if (end - n < step) break;
    }
  }
  return nullptr;
}

// Upper-cases the field and replaces each name by its table index, in table order.
std::string ReplaceNames(std::string field, const char* const* names, int count) {
  for (char& c : field)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (int i = 0; i < count; ++i) {
    const std::string name = names[i];
    const std::string number = std::to_string(i);
    for (size_t at = field.find(name); at != std::string::npos; at = field.find(name, at + number.size()))
      field.replace(at, name.size(), number);
  }
  return field;
}

const char* const kMonthNames[] = {"FOO", "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kDayNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

const char* ParseExpression(const char* expression, CronSchedule* target) {
  if (!expression) return kErrNullExpression;
  if (!target) return kErrNullTarget;
  std::memset(target, 0, sizeof *target);
  // Measure at most kMaxSplitLength bytes: anything longer is refused as a whole.
  const size_t length = strnlen(expression, kMaxSplitLength);
  std::vector<std::string> fields = Split(std::string(expression, length), ' ');
  if (fields.size() != 6) return kErrFieldCount;

  if (const char* err = ParseField(fields[0], {0, 59}, target->seconds)) return err;
  if (const char* err = ParseField(fields[1], {0, 59}, target->minutes)) return err;
  if (const char* err = ParseField(fields[2], {0, 23}, target->hours)) return err;
  const std::string& dom = fields[3] == "?" ? std::string("*") : fields[3];
  if (const char* err = ParseField(dom, {1, 31}, target->daysOfMonth)) return err;

  // Months are written 1-12 but stored one lower; the scratch set holds bits 0-12.
  std::string month;
  try {
    month = ReplaceNames(fields[4], kMonthNames, 13);
  } catch (const std::bad_alloc&) {
    return kErrMonthFormat;
  }
  uint8_t months[2] = {0, 0};
  if (const char* err = ParseField(month, {1, 12}, months)) return err;
  for (int m = 1; m <= 12; ++m)
    if (BitTest(months, m)) BitSet(target->months, m - 1);

  std::string dow = "*";
  try {
    if (fields[5] != "?") dow = ReplaceNames(fields[5], kDayNames, 7);
  } catch (const std::bad_alloc&) {
    return kErrDayFormat;
  }
  if (const char* err = ParseField(dow, {0, 7}, target->daysOfWeek)) return err;
  if (BitTest(target->daysOfWeek, 7)) {
    BitClear(target->daysOfWeek, 7);
    BitSet(target->daysOfWeek, 0);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Calendar arithmetic on local wall-clock time, independent of any time zone

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

int WeekDay(int64_t y, int m, int d) {
  const int64_t days = DaysFromCivil(y, m, d);
  return static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

// A wall-clock reading: year, month 1-12, day 1-31, hour, minute, second.
struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

int64_t CivilSeconds(const Civil& c) {
  return DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

// Local reading of an instant, as wall-clock seconds since 1970-01-01 00:00 of the local calendar.
bool LocalSeconds(int64_t instant, int64_t& local, int64_t* year = nullptr) {
  const time_t t = static_cast<time_t>(instant);
  if (static_cast<int64_t>(t) != instant) return false;
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return false;
  Civil c{static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  local = CivilSeconds(c);
  if (year) *year = c.year;
  return true;
}

Civil CivilFromSeconds(int64_t s) {
  const int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);  // floor division
  const int64_t rest = s - days * 86400;
  // Inverse of DaysFromCivil.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  return Civil{y, m, d, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
               static_cast<int>(rest % 60)};
}

// Lowest set value in [from, count) (FindUp), or highest in [0, from] (FindDown); -1 when none.
int FindUp(const uint8_t* set, int from, int count) {
  for (int n = from; n < count; ++n)
    if (BitTest(set, n)) return n;
  return -1;
}
int FindDown(const uint8_t* set, int from) {
  for (int n = from; n >= 0; --n)
    if (BitTest(set, n)) return n;
  return -1;
}

// First wall-clock reading at or after `c` that the schedule matches, with a year no later than
// `lastYear`. Every lower field restarts from its first allowed value when a higher one moves, and the
// day is set explicitly with the month so that no day can roll into a following month.
std::optional<Civil> CalendarNext(const CronSchedule& s, Civil c, int64_t lastYear) {
  for (;;) {
    // Carry overflowing fields upward.
    if (c.second > 59) c.second = 0, ++c.minute;
    if (c.minute > 59) c.minute = 0, ++c.hour;
    if (c.hour > 23) c.hour = 0, ++c.day;
    if (c.day > DaysInMonth(c.year, c.month)) c.day = 1, ++c.month;
    if (c.month > 12) c.month = 1, ++c.year;
    if (c.year > lastYear) return std::nullopt;

    const int month = FindUp(s.months, c.month - 1, 12);
    if (month < 0) {
      c = Civil{c.year + 1, 1, 1, 0, 0, 0};
      continue;
    }
    if (month + 1 != c.month) {
      c = Civil{c.year, month + 1, 1, 0, 0, 0};
      continue;
    }
    if (!BitTest(s.daysOfMonth, c.day) || !BitTest(s.daysOfWeek, WeekDay(c.year, c.month, c.day))) {
      c = Civil{c.year, c.month, c.day + 1, 0, 0, 0};
      continue;
    }
    const int hour = FindUp(s.hours, c.hour, 24);
    if (hour < 0) {
      c = Civil{c.year, c.month, c.day + 1, 0, 0, 0};
      continue;
    }
    if (hour != c.hour) c.hour = hour, c.minute = 0, c.second = 0;
    const int minute = FindUp(s.minutes, c.minute, 60);
    if (minute < 0) {
      c = Civil{c.year, c.month, c.day, c.hour + 1, 0, 0};
      continue;
    }
    if (minute != c.minute) c.minute = minute, c.second = 0;
    const int second = FindUp(s.seconds, c.second, 60);
    if (second < 0) {
      c = Civil{c.year, c.month, c.day, c.hour, c.minute + 1, 0};
      continue;
    }
    c.second = second;
    return c;
  }
}

// Mirror of CalendarNext: last reading at or before `c` with a year no earlier than `firstYear`.
std::optional<Civil> CalendarPrev(const CronSchedule& s, Civil c, int64_t firstYear) {
  for (;;) {
    if (c.second < 0) c.second = 59, --c.minute;
    if (c.minute < 0) c.minute = 59, --c.hour;
    if (c.hour < 0) c.hour = 23, --c.day;
    if (c.day < 1) {
      if (--c.month < 1) c.month = 12, --c.year;
      c.day = DaysInMonth(c.year, c.month);
    }
    if (c.year < firstYear) return std::nullopt;

    const int month = FindDown(s.months, c.month - 1);
    if (month < 0) {
      c = Civil{c.year - 1, 12, 31, 23, 59, 59};
      continue;
    }
    if (month + 1 != c.month) {
      c = Civil{c.year, month + 1, DaysInMonth(c.year, month + 1), 23, 59, 59};
      continue;
    }
    if (!BitTest(s.daysOfMonth, c.day) || !BitTest(s.daysOfWeek, WeekDay(c.year, c.month, c.day))) {
      c = Civil{c.year, c.month, c.day - 1, 23, 59, 59};
      continue;
    }
    const int hour = FindDown(s.hours, c.hour);
    if (hour < 0) {
      c = Civil{c.year, c.month, c.day - 1, 23, 59, 59};
      continue;
    }
    if (hour != c.hour) c.hour = hour, c.minute = 59, c.second = 59;
    const int minute = FindDown(s.minutes, c.minute);
    if (minute < 0) {
      c = Civil{c.year, c.month, c.day, c.hour - 1, 59, 59};
      continue;
    }
    if (minute != c.minute) c.minute = minute, c.second = 59;
    const int second = FindDown(s.seconds, c.second);
    if (second < 0) {
      c = Civil{c.year, c.month, c.day, c.hour, c.minute - 1, 59};
      continue;
    }
    c.second = second;
    return c;
  }
}

// ---------------------------------------------------------------------------------------------
// Search over instants
//
// The instants are cut into stretches of constant UTC offset. Within one stretch the local reading
// grows with the instant, so the calendar search gives the answer directly; when the stretch ends
// before that answer (a daylight-saving change), the search continues from the change. This finds the
// repeated hour of an autumn change twice and the skipped hour of a spring change never, exactly as a
// second-by-second scan of the local readings would.

// Offset changes are found by probing once a day; no zone changes its offset twice within a day.
constexpr int64_t kProbeStep = 86400;
// Bounds the number of stretches one search may visit (a four-year window holds far fewer changes).
constexpr int kMaxStretches = 1000;

bool Offset(int64_t instant, int64_t& offset) {
  int64_t local;
  if (!LocalSeconds(instant, local)) return false;
  offset = local - instant;
  return true;
}

// Sets `change` to the first instant in (from, to] whose offset is not `offset`, or to + 1 when there is
// none. False when the system cannot convert an instant. Requires from < to.
bool NextChange(int64_t from, int64_t to, int64_t offset, int64_t& change) {
  int64_t good = from;
  for (;;) {
    const int64_t probe = to - good > kProbeStep ? good + kProbeStep : to;
    int64_t o;
    if (!Offset(probe, o)) return false;
    if (o != offset) {
      int64_t bad = probe;
      while (bad - good > 1) {
        const int64_t mid = good + (bad - good) / 2;
        if (!Offset(mid, o)) return false;
        (o == offset ? good : bad) = mid;
      }
      change = bad;
      return true;
    }
    if (probe == to) {
      change = to + 1;
      return true;
    }
    good = probe;
  }
}

// Mirror of NextChange: the last instant in [to, from) whose offset is not `offset`, or to - 1.
bool PrevChange(int64_t from, int64_t to, int64_t offset, int64_t& change) {
  int64_t good = from;
  for (;;) {
    const int64_t probe = good - to > kProbeStep ? good - kProbeStep : to;
    int64_t o;
    if (!Offset(probe, o)) return false;
    if (o != offset) {
      int64_t bad = probe;
      while (good - bad > 1) {
        const int64_t mid = bad + (good - bad) / 2;
        if (!Offset(mid, o)) return false;
        (o == offset ? good : bad) = mid;
      }
      change = bad;
      return true;
    }
    if (probe == to) {
      change = to - 1;
      return true;
    }
    good = probe;
  }
}

int64_t Search(const CronSchedule* schedule, int64_t time, bool forward) {
  if (!schedule) return -1;
  int64_t local, year;
  if (!LocalSeconds(time, local, &year)) return -1;
  if (forward ? time == INT64_MAX : time == INT64_MIN) return -1;
  // Four calendar years either way: an impossible schedule such as 30 February ends here with -1.
  const int64_t windowYear = forward ? year + 4 : year - 4;

  int64_t at = forward ? time + 1 : time - 1;  // first instant of the stretch still to search
  for (int stretch = 0; stretch < kMaxStretches; ++stretch) {
    int64_t offset;
    if (!Offset(at, offset)) return -1;
    const Civil start = CivilFromSeconds(at + offset);
    const std::optional<Civil> found =
        forward ? CalendarNext(*schedule, start, windowYear) : CalendarPrev(*schedule, start, windowYear);
    if (!found) return -1;
    const int64_t candidate = CivilSeconds(*found) - offset;
    if (candidate == at) return candidate;
    int64_t change;
    if (!(forward ? NextChange(at, candidate, offset, change) : PrevChange(at, candidate, offset, change)))
      return -1;
    if (forward ? change > candidate : change < candidate) return candidate;
    at = change;
  }
  return -1;
}

}  // namespace

int cronParseInto(const char* expression, CronSchedule* target, const char** error) {
  const char* err;
  try {
    err = ParseExpression(expression, target);
  } catch (const std::bad_alloc&) {
    // Out of memory while splitting: a failure without a message, like a failed allocation of the record.
    if (target) std::memset(target, 0, sizeof *target);
    if (error) *error = nullptr;
    return 0;
  }
  if (error) *error = err;
  return err ? 0 : 1;
}

CronSchedule* cronParse(const char* expression, const char** error) {
  if (error) *error = nullptr;
  if (!expression) {
    if (error) *error = kErrNullExpression;
    return nullptr;
  }
  CronSchedule* schedule = new (std::nothrow) CronSchedule{};
  if (!schedule) return nullptr;
  if (!cronParseInto(expression, schedule, error)) {
    cronFree(schedule);
    return nullptr;
  }
  return schedule;
}

void cronFree(CronSchedule* schedule) { delete schedule; }

int64_t cronNext(const CronSchedule* schedule, int64_t time) { return Search(schedule, time, true); }

int64_t cronPrev(const CronSchedule* schedule, int64_t time) { return Search(schedule, time, false); }

int64_t cronPeriod(const CronSchedule* schedule, int64_t time) {
  const int64_t first = cronNext(schedule, time);
  if (first == -1) return 0;
  const int64_t second = cronNext(schedule, first);
  if (second == -1) return 0;
  return second - first;
}

int cronCompare(const CronSchedule* a, const CronSchedule* b) {
  return a && b && std::memcmp(a, b, sizeof *a) == 0 ? 1 : 0;
}

char* cronToText(const CronSchedule* schedule, char* buffer, size_t length) {
  if (!schedule || !buffer || length < kCronTextLength + 1) return nullptr;
  std::memset(buffer, 0, length);
  char* out = buffer;
  auto runs = [&out](const uint8_t* set, int first, int count, bool last) {
    for (int n = first; n < first + count; ++n) *out++ = BitTest(set, n) ? '1' : '0';
    if (!last) *out++ = ' ';
  };
  runs(schedule->seconds, 0, 60, false);
  runs(schedule->minutes, 0, 60, false);
  runs(schedule->hours, 0, 24, false);
  runs(schedule->daysOfWeek, 0, 7, false);
  runs(schedule->daysOfMonth, 1, 31, false);
  runs(schedule->months, 0, 12, true);
  *out = '\0';
  return buffer;
}
