// Six-field cron expressions: parsing into bit sets and the next/previous fire time in local time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// Fields of an expression, in order: seconds, minutes, hours, day of month, month, day of week.
// Bit n of a set lies in byte n/8 at bit position n%8. Bits outside the used ranges stay clear,
// so two schedules are equal exactly when their 26 bytes are equal (cronCompare).
struct CronSchedule {
  uint8_t seconds[8];      // bits 0-59
  uint8_t minutes[8];      // bits 0-59
  uint8_t hours[3];        // bits 0-23
  uint8_t daysOfWeek[1];   // bits 0-6, 0 = Sunday (a written 7 lands in bit 0)
  uint8_t daysOfMonth[4];  // bits 1-31 (bit 0 never set)
  uint8_t months[2];       // bits 0-11, 0 = January
};
static_assert(sizeof(CronSchedule) == 26, "CronSchedule is a 26-byte record");

// Length of cronToText's output without its terminator; the buffer needs one byte more.
constexpr size_t kCronTextLength = 199;

// Parses `expression` into a new schedule owned by the caller (release with cronFree).
// On failure answers null and, when `error` is given, sets *error to a static message text
// (never freed); on success *error is set to null. Out of memory: null with no message.
CronSchedule* cronParse(const char* expression, const char** error);

// Same parse into a caller-owned record (cleared first). Answers 1 on success, else 0 with *error set
// as for cronParse; a null target gives "Invalid NULL target".
int cronParseInto(const char* expression, CronSchedule* target, const char** error);

// Releases a schedule from cronParse; null is allowed.
void cronFree(CronSchedule* schedule);

// The searches are thread-safe (localtime_r) and use the zone the process last loaded with tzset();
// a program that changes TZ calls tzset() itself.

// First fire time strictly after `time` (seconds since 1970), judged in the process's local time zone,
// no later than the end of the fourth calendar year after the local year of `time`.
// -1 for a null schedule, a time the system cannot convert, or no fire time in that window.
int64_t cronNext(const CronSchedule* schedule, int64_t time);

// Last fire time strictly before `time`, no earlier than the start of the fourth calendar year before
// the local year of `time`; -1 as for cronNext.
int64_t cronPrev(const CronSchedule* schedule, int64_t time);

// Seconds between the first two fire times after `time` (t1 = cronNext(time), t2 = cronNext(t1));
// 0 when either is missing. Callers wanting "from now" pass qstd::ClockNow().
int64_t cronPeriod(const CronSchedule* schedule, int64_t time);

// 1 when both schedules are non-null and byte-for-byte equal, else 0.
int cronCompare(const CronSchedule* a, const CronSchedule* b);

// Writes the six sets as runs of '1'/'0' separated by single spaces (seconds 0-59, minutes 0-59,
// hours 0-23, weekdays 0-6, days 1-31, months January first) into `buffer`, after clearing its
// `length` bytes. Null for a null schedule or buffer, or a buffer shorter than kCronTextLength + 1.
char* cronToText(const CronSchedule* schedule, char* buffer, size_t length);

// Owning handle for C++ callers.
struct CronScheduleDeleter {
  void operator()(CronSchedule* schedule) const { cronFree(schedule); }
};
using CronSchedulePtr = std::unique_ptr<CronSchedule, CronScheduleDeleter>;
