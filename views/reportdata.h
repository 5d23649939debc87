// The statistics report's document: statistics over the chosen period and strings of one log set, built as the
// members of the object "report" of "report.json". Plain C++ over the log set and jsoncpp, so it is tested
// without widgets.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "logdata/dolvData.h"
#include "logdata/dolvSelection.h"

namespace dolv {

// Statistics of one kind of value. Module index and time are those of the last value taken.
struct ValueStats {
  double min = 100000.0;
  double sum = 0.0;
  double max = -100000.0;
  int32_t count = 0;   // the number of modules the statistics cover
  int32_t module = -1;
  int64_t time = 0;
  int32_t taken = 0;   // values taken
  void Take(double v, int32_t moduleIndex, int64_t t);
  // Adds the minimum, maximum, sum and number of values of another record (a row's values).
  void Merge(const ValueStats& row);
  double Average() const { return taken ? sum / taken : 0.0; }
};

// The module voltage limits a discharge report marks levels against.
struct ReportThresholds {
  double warnBottom = 0, warnTop = 0, errBottom = 0, errTop = 0;
};

// Texts of the device and of the report header, as read (legacy files may hold Windows-1252 bytes).
struct ReportTexts {
  std::string name, fw, manu, typ, instdate;
  std::string custname, custroom, tech;
};

// Everything the builders look at. The selection gives the period (rangeStart .. rangeEnd), the string (-1 all),
// the flag for data before 2004, the mode (2: discharge report) and the value and current flags.
struct ReportInput {
  const CDolvData* set = nullptr;
  CDolvSelection sel;
  int64_t now = 0;
  bool fahrenheit = false;          // temperatures are reported in Fahrenheit (the chosen unit)
  bool readingsFahrenheit = false;  // the set's temperatures were read in Fahrenheit
  bool perString = false;           // module numbers count within each string
  ReportThresholds limits;
  ReportTexts texts;
  // Set: the builders stop early (what they built is then not used).
  const std::atomic<bool>* cancel = nullptr;
  // Rows walked so far, over all builders (see ReportRowPasses).
  std::atomic<int64_t>* rowsDone = nullptr;
};

// The rows BuildReport walks in all: what rowsDone counts up to.
int64_t ReportRowPasses(const ReportInput& in);

// The modules of the chosen string (or all) and the modules per string; not valid when the set's counts make no
// strings (none, or a string count that does not divide the module count) or the string does not exist.
struct ReportRange {
  int first = 0, end = 0, perString = 0;
  bool valid = false;
};
ReportRange GetReportRange(const CDolvData* set, int stringIndex);

// Valid readings: voltages under 65.5; temperatures under 88.5 °C (191.3 °F when read in Fahrenheit), which also
// rejects the no-value mark; resistances other than the no-value mark.
inline bool IsValidVoltage(double v) { return v < 65.5; }
inline bool IsValidTemperature(double t, bool fahrenheit) { return t < (fahrenheit ? 88.5 * 9.0 / 5.0 + 32.0 : 88.5); }
inline bool IsValidResistance(double r) {
  // The mark is 4294967295.0; as in the charts, any value whose integer part cut to 32 bits is all ones is it.
  if (!std::isfinite(r) || std::fabs(r) > 9.2e18) return false;
  return uint32_t(int64_t(r)) != 0xFFFFFFFFu;
}

// Three decimals, as the document stores its rounded figures (locale-free).
double Round3(double v);
// "%H:%M:%S" of the part of a duration within one day, computed from the seconds (no time zone involved).
std::string FormatDuration(int64_t seconds);
// A local time as "%d.%m.%Y %H:%M:%S" (the report's time text).
std::string ReportTimeText(int64_t t);
// Text as UTF-8: valid UTF-8 stays, other bytes are read as Windows-1252. At most maxBytes bytes are looked at
// and a NUL ends the text (fixed-size record fields).
std::string LegacyToUtf8(const char* text, size_t maxBytes);
std::string LegacyToUtf8(const std::string& text);

// The builders; each answers null when it has nothing (no log set, no usable range).
void BuildStateTimes(Json::Value& report, int64_t now, int64_t start, int64_t end);
Json::Value BuildDeviceSection(const ReportInput& in);
Json::Value BuildBatterySummary(const ReportInput& in);
Json::Value BuildData(const ReportInput& in);
Json::Value BuildStates(const ReportInput& in);
Json::Value BuildModules(const ReportInput& in, int* warnModules, int* alarmModules);
Json::Value BuildStrings(const ReportInput& in, bool ac);

// The whole object "report" in the form the selection's mode asks for; "charts" is an empty list for the chart
// images to be added to.
Json::Value BuildReport(const ReportInput& in);
// Writes {"report": report} as indented UTF-8 JSON; false when the file could not be written whole.
bool WriteReportDocument(const Json::Value& report, const std::string& path);

}  // namespace dolv
