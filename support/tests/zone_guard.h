// Test helper: switches the process time zone (TZ + tzset) for one scope and restores it afterwards.
#pragma once
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <sys/stat.h>

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

  // glibc silently falls back to UTC for an unknown zone, so tests check the file first.
  static bool Installed(const std::string& zone) {
    struct stat st;
    return stat(("/usr/share/zoneinfo/" + zone).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

 private:
  std::optional<std::string> old_;
};

// Seconds since 1970 of a UTC calendar time.
inline int64_t UtcTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

// Seconds since 1970 of a local calendar time that exists exactly once (no daylight-saving edge).
inline int64_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

// "YYYY-MM-DD hh:mm:ss +hhmm" in local time, for failure messages.
inline std::string LocalText(int64_t t) {
  if (t == -1) return "-1";
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z %a", &tm);
  return std::to_string(t) + " (" + buf + ")";
}
