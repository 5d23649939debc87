// The chart view's model: series values, data ranges, discharge end, bar colours and layout, computed without widgets.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <QRect>

#include "chart/chartserie.h"
#include "lib/dolvapi/src/dolvapi.h"
#include "logdata/dolvData.h"
#include "logdata/dolvSelection.h"
#include "logdata/temperatureUnit.h"

namespace dolv {

// Chart indexes of the view; also the series flag indexes of the view description.
enum ChartKind : int {
  kChartVoltage = 0,
  kChartTemperature = 1,
  kChartCurrent = 2,
  kChartResistance = 3,
  kChartEqualising = 4,
  kChartBars = 5,
  kChartACCurrent = 6,
  kChartCount = 7,
};

// Value kinds of a module sample.
enum SampleKind : int { kKindVoltage = 1, kKindTemperature = 2, kKindEqualising = 3, kKindResistance = 4 };

// The value kind of the description that turns the voltage chart into string sums.
inline constexpr int32_t kValueTypeVoltageSum = 10;

// y of a point without a value.
inline constexpr double kNoValue = -9999.0;
// Voltages from here up are not real readings.
inline constexpr double kVoltageLimit = 65.5;
// Temperatures from here up are not real readings: raw byte 255 of the logger, in the unit the data were read in.
inline constexpr double kTemperatureLimitC = 88.5;
inline constexpr double kTemperatureLimitF = 88.5 * 9.0 / 5.0 + 32.0;  // 191.3

// The settings of "dolvview.ini" the charts use.
struct ChartViewSettings {
  bool fastDraw = false;    // "fastdraw"
  bool gapEnabled = false;  // "gap" first value
  int gapMinutes = 60;      // "gap" second value
  int temperatureUnit = 0;  // "temp": 0 the device's, 1 Celsius, 2 Fahrenheit
  bool scaleEqualising = true;  // "scaleeq"
  bool moduleTooltips = true;   // "modultooltips"
  bool colsRows = false;        // "colsrows"
};

// What the charts need of the device's "dolv.ini".
struct ChartDeviceConfig {
  userCONFIG user{};
  moduleCONFIG module{};
  uint8_t view = 0;         // non-zero: module numbers count from 1 within each string
  bool metric = true;       // the locale configuration's metric value
  bool metricKnown = true;  // false when the locale configuration could not be read
};

// Data range of one chart, filled while points are added.
struct ChartDataRange {
  uint32_t timeMin = 0xFFFFFFFFu;
  uint32_t timeMax = 0;
  double valueMin = 1e9;
  double valueMax = -1e9;
  void Add(int64_t time, double value);
  bool HasTime() const { return timeMin <= timeMax; }
};

// Modules of the chosen string (or all): [first, end). perString is M / S. Not valid when the set's string count
// is 0 or does not divide its module count: such a header cannot be charted.
struct ModuleRange {
  int first = 0;
  int end = 0;
  int perString = 0;
  bool valid = false;
  int size() const { return end - first; }
};
ModuleRange GetModuleRange(const CDolvHeader& header, int stringIndex);

// Local time of a log time as an OLE date; false when the time has no local calendar date.
bool RowOleDate(int64_t time, double& date);
// The log time of an OLE date of local time (0 for an invalid date). In the hour the clocks run twice in autumn,
// the earlier of the two times, or the later one with latest (the end of a period).
int64_t OleDateToRowTime(double date, bool latest = false);

// The unit the charts show temperatures in: Fahrenheit when the unit setting is 2, or 0 with a device whose
// locale is not metric. Readings in the other unit (format-1 files are always Celsius) are converted.
bool TemperaturesInFahrenheit(int temperatureUnit, const ChartDeviceConfig& config);

// Value of one module sample by kind, -9999 for no value. Resistance holding is the series builder's.
struct SampleValueRules {
  bool fahrenheit = false;          // temperatures shown in Fahrenheit
  bool readingsFahrenheit = false;  // the set's temperature readings are in Fahrenheit
  bool scaleEqualising = true;
  uint32_t moduleType = 0;
  uint32_t capacity = 0;
};
double SampleValue(const CDolvSample& sample, int kind, const SampleValueRules& rules);
// An impedance whose integer part, cut to 32 bits, is -1 (so -1 and 4294967295 alike) is missing.
bool IsMissingResistance(double impedance);

struct RowWindow;
struct FastDrawFrame;

// Points of one serie in time order; time is the row's log time. A serie with a value in every row of a window
// shares that window's dates and times instead of holding copies (shared is then set and x, time are empty).
struct SeriesPoints {
  std::vector<double> x, y;
  std::vector<int64_t> time;
  const RowWindow* shared = nullptr;  // not owned; lives as long as the window
  size_t size() const { return y.size(); }
  const double* XData() const;
  double X(size_t i) const { return XData()[i]; }
  int64_t Time(size_t i) const;
  // Takes copies of the shared dates and times (for points that outlive their window).
  void Materialize();
};

// The sample rows inside the description's window with their OLE dates: made once for a build and shared by
// every serie (the local-time conversion is the costly part of a point). Rows whose time has no local date are
// left out.
struct RowWindow {
  std::vector<const CDolvRecord*> rows;
  std::vector<double> x;
  std::vector<int64_t> time;
  size_t minModules = 0;  // the fewest module values any row holds
  bool ascending = true;  // no date before the one of the row before (local time can step back an hour)
  static RowWindow Make(const CDolvData& set, const CDolvSelection& sel);
};

// One module's points: one per sample row in the description's window, value by kind. Resistance: a missing
// value holds the last valid one; missing values before the first valid one take the first valid value, and stay
// without value when the module never has one. The data range is updated after that fill.
SeriesPoints ModuleSeriesPoints(const CDolvData& set, const CDolvSelection& sel, int kind, int module,
                                const SampleValueRules& rules, ChartDataRange* range);
SeriesPoints ModuleSeriesPoints(const RowWindow& window, int modules, int kind, int module,
                                const SampleValueRules& rules, ChartDataRange* range);
// The points of several modules in one pass over the rows: a row's module values lie together in memory, so
// this is much faster than one pass per module. Same rules as above; one entry per module of the list.
std::vector<SeriesPoints> ModuleSeriesPointsMany(const RowWindow& window, int modules, int kind,
                                                 const std::vector<int>& list, const SampleValueRules& rules);
// The same straight as chart points (the window's dates and the values), for modules that every row of the window
// holds and a kind other than resistance (whose missing values depend on the whole serie); each entry's data
// range is filled as AddToRange does. The sets come prepared for ordering by x (extent measured) when the
// window's dates ascend, else unprepared.
void ModuleChartPointsMany(const RowWindow& window, int kind, const std::vector<int>& list,
                           const SampleValueRules& rules, ChartPointSet* const* out, ChartDataRange* ranges);
// Only the data ranges of those modules, as ModuleChartPointsMany fills them.
void ModuleRangesMany(const RowWindow& window, int kind, const std::vector<int>& list,
                      const SampleValueRules& rules, ChartDataRange* ranges);
// Only the points fast drawing keeps of those modules (KeepFastDrawPoints with the module's frame), made without
// holding the others; prepared as above. xpx, when given, holds the window's x pixels by the frame xpxFrame.
void ModuleFastDrawPointsMany(const RowWindow& window, int kind, const std::vector<int>& list,
                              const SampleValueRules& rules, const FastDrawFrame* frames, const int* xpx,
                              const FastDrawFrame* xpxFrame, ChartPointSet* const* out);
// Adds every point of a serie to a data range.
void AddToRange(const SeriesPoints& points, ChartDataRange& range);

// Per row in the window: the sum of the valid voltages of the voltage-selected modules of [first, end); a row
// without any valid one has no value (not 0 V).
SeriesPoints SumSeriesPoints(const CDolvData& set, const CDolvSelection& sel, int first, int end,
                             ChartDataRange* range);

// The string's DC (or AC) current of every current row in the window, no value filter; the absolute values are
// added to total when given.
SeriesPoints CurrentSeriesPoints(const CDolvData& set, const CDolvSelection& sel, int string, bool ac,
                                 ChartDataRange* range, double* total);

// Indices of the points a fast draw keeps, given their pixels. The first and last point of every run on one
// pixel are kept (so the picture stays the same), and inside a run every point needed so that no two kept
// neighbours lie further apart than the gap (gapMinutes <= 0: no gap detection) unless the rows themselves do.
using PixelOf = std::function<std::pair<int, int>(double x, double y)>;
std::vector<size_t> FastDrawKeep(const SeriesPoints& points, const PixelOf& pixel, int gapMinutes);
// The same with the points' pixels given (one per point).
std::vector<size_t> FastDrawKeepPixels(const SeriesPoints& points, const std::vector<std::pair<int, int>>& px,
                                       int gapMinutes);

// Where fast drawing sees a point: on a chart over the whole client area (height h), x pixel (date - tmin) * fx
// and y pixel (vmax - value) * fy, rounded and kept within reach of the area.
struct FastDrawFrame {
  double tmin = 0, vmax = 0, fx = 0, fy = 0;
  int h = 1;
  int gapMinutes = 0;  // <= 0: no gap detection
  bool operator==(const FastDrawFrame&) const = default;
  std::pair<int, int> Pixel(double x, double y) const;
};
// The points FastDrawKeepPixels keeps of n points, with their pixels by the frame, appended to out. xpx, when
// given, holds the x pixels of the points (the same for every serie of a window).
void AppendFastDrawPoints(const double* x, const double* y, size_t n, const FastDrawFrame& frame, const int* xpx,
                          ChartPoints& out);
// The same done in place on chart points: those not kept are taken out.
void KeepFastDrawPoints(ChartPoints& points, const FastDrawFrame& frame, const int* xpx);
// The x pixels of dates by a frame.
void FastDrawXPixels(const double* x, size_t n, const FastDrawFrame& frame, std::vector<int>& out);

// Minutes between two OLE dates as the chart's gap test counts them (rounded to the second, whole minutes).
int64_t GapMinutesBetween(double x1, double x2);

// Time of the row in the window with the smallest sum of valid voltages of the voltage-selected modules of
// [first, end), the earliest on ties; rows without a valid voltage are no candidates. 0 when none qualifies.
int64_t FindDischargeEnd(const CDolvData& set, const CDolvSelection& sel, int first, int end);

// Bar colours by the limits: 0 green, 1 yellow, 2 red.
enum BarColour : int { kBarGreen = 0, kBarYellow = 1, kBarRed = 2 };
BarColour BarColourFor(double minimum, double maximum, const double errorLimits[2], const double warnLimits[2]);

// One module's voltage at the end time (rows stamped exactly then), no-value readings left out.
std::vector<double> BarModuleValues(const CDolvData& set, const CDolvSelection& sel, int module, int64_t endTime);
// One bar per row at the end time: the sum of the valid voltages of the selected modules of [first, end); rows
// without any valid voltage give no bar.
std::vector<double> BarSumValues(const CDolvData& set, const CDolvSelection& sel, int first, int end,
                                 int64_t endTime);

// Mean absolute DC current of the current-selected strings over the window (0 without rows) and the
// description's period in seconds.
struct DischargeResult {
  double meanCurrent = 0;
  int64_t duration = 0;
};
DischargeResult ComputeDischargeFigures(const CDolvData& set, const CDolvSelection& sel);

// Cells of n charts in a client area: stacked, or in columns and rows.
std::vector<QRect> LayoutCells(int n, int width, int height, bool colsRows);
// The columns (width) and rows (height) those cells stand in.
QSize LayoutGrid(int n, bool colsRows);

// Titles and labels.
// printf into a string with a format from the string table (the table's formats are trusted).
template <class... A>
std::string Printf(const std::string& format, A... args) {
  char buf[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  const int n = std::snprintf(buf, sizeof buf, format.c_str(), args...);
#pragma GCC diagnostic pop
  if (n < 0) return {};
  return std::string(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

std::string FormatTime(int64_t time);  // local time with the string table's time format
std::string FormatLocalTime(int64_t time, const std::string& format);  // strftime format
std::string FormatChartTitle(unsigned titleId, int titleKind, int64_t from, int64_t to, int64_t rangeEnd);
struct ModuleLabelContext {
  bool moduleTooltips = true;
  bool hasSet = true;
  int perString = 1;
  uint8_t viewConfig = 0;
  int jars = 0;
  int stringIndex = -1;
};
std::string FormatModuleLabel(const ModuleLabelContext& ctx, int module, unsigned withoutStringId,
                              unsigned withStringId);
std::string TemperatureUnitText(int temperatureUnit, const ChartDeviceConfig& config);
// The unit of a chart's values (kChartVoltage ...), as its value axis and the CSV export's columns name it.
std::string ChartUnitText(int chart, int temperatureUnit, const ChartDeviceConfig& config);
// "%3.1lf%%" of the change from first to last in percent of first; "n/a" when first is 0 or not finite.
std::string FormatPercentChange(double first, double last);

// Texts of the chart view by string id, from the program's string table.
std::string ChartText(unsigned id);
std::string ChartFormat(unsigned id, double value);

// String ids of the chart view's texts.
enum ChartTextId : unsigned {
  IDS_LIMIT_MIN_VOLT = 162,
  IDS_LIMIT_MAX_VOLT = 163,
  IDS_LIMIT_MIN_TEMP = 164,
  IDS_LIMIT_MAX_TEMP = 165,
  IDS_LIMIT_MIN_MOHM = 177,
  IDS_LIMIT_MAX_MOHM = 178,
  IDS_LIMIT_WARN_MIN_VOLT = 189,
  IDS_LIMIT_WARN_MAX_VOLT = 190,
  IDS_LIMIT_WARN_MIN_TEMP = 191,
  IDS_LIMIT_WARN_MAX_TEMP = 192,
  IDS_LIMIT_WARN_MIN_MOHM = 193,
  IDS_LIMIT_WARN_MAX_MOHM = 194,
  IDS_SERIE_BAR_MODULE = 1113,
  IDS_SERIE_BAR_STRING_MODULE = 1122,
  IDS_SERIE_BAR_SUM_STRING = 1138,
  IDS_NO_COMMUNICATION = 2064,
  IDS_HINT_ALT = 122,
  IDS_HINT_CTRL = 123,
  IDS_HINT_SHIFT = 124,
  IDS_HINT_LBUTTON = 125,
  IDS_HINT_ALT_CTRL = 126,
  IDS_HINT_RBUTTON = 127,
  IDS_HINT_DEFAULT = 57346,
};

}  // namespace dolv
