// OLE dates (days since 30 December 1899 as a double, fraction = time of day) and their calendar fields.
#pragma once
#include <ctime>
#include <string>

// Calendar fields of an OLE date, to the nearest second.
struct OleDateFields {
  int year = 1899;
  int month = 12;   // 1..12
  int day = 30;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int dayOfWeek = 0;  // 0 Sunday
  int dayOfYear = 0;  // 0 = 1 January
};

// Dates below zero store the day as a negative whole part and the time of day as a positive fraction
// (-1.25 is 29 December 1899, 06:00). These two map such values onto a continuous scale and back.
double OleDateToContinuous(double date);
double OleDateFromContinuous(double value);

// False for NaN, infinities and dates outside the years 100 to 9999.
bool OleDateToFields(double date, OleDateFields& fields);
// Month and day outside their ranges carry into the neighbouring units (month 13 is January of the next year).
double OleDateFromFields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Adds n calendar months, keeping the day of month and the time (a day beyond the new month's end carries on).
double OleDateAddMonths(double date, int months);
// Adds n calendar years the same way.
double OleDateAddYears(double date, int years);

// strftime of the date's fields; "Invalid DateTime" when the date has no calendar fields.
std::string OleDateFormat(double date, const char* format);

// Conversions to and from seconds since 1970 read as local wall-clock fields (no time zone applied).
double OleDateFromUnixFields(long long seconds);

// The struct tm of the fields (tm_isdst 0).
std::tm OleDateFieldsToTm(const OleDateFields& fields);
