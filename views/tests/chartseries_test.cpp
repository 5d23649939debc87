// Tests of the chart view's model: module ranges, value rules, resistance fill, sums, fast drawing, discharge end.
#include "views/chartseries.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/string_table.h"
#include "views/tests/chartview_test_util.h"

using namespace dolv;

namespace {

const SampleValueRules kCelsius{};

// The texts compared here are the English ones, whatever the desktop's language.
const bool kEnglish = (SetLanguage(Language::English), true);

}  // namespace

TEST(ChartSeriesTest, ModuleRangeRefusesBadStringCountsAndClampsTheIndex) {
  struct Case {
    int modules, strings, index;
    bool valid;
    int first, end;
  } cases[] = {
      {96, 4, -1, true, 0, 96}, {96, 4, 2, true, 48, 72}, {96, 4, 9, true, 72, 96},  // past the last string
      {96, 4, -5, true, 0, 96}, {6, 0, -1, false, 0, 0},                              // no strings: never divided
      {10, 3, 0, false, 0, 0},                                                       // strings do not divide
      {2, 4, 0, false, 0, 0},                                                        // more strings than modules
  };
  for (const Case& c : cases) {
    CDolvHeader h;
    h.modules = uint16_t(c.modules);
    h.strings = uint16_t(c.strings);
    const ModuleRange r = GetModuleRange(h, c.index);
    EXPECT_EQ(r.valid, c.valid) << c.modules << "/" << c.strings << "/" << c.index;
    if (c.valid) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.end, c.end);
    }
  }
}

TEST(ChartSeriesTest, SampleValuesByKind) {
  SampleValueRules f;
  f.fahrenheit = true;
  f.readingsFahrenheit = true;
  SampleValueRules celsiusShownF;  // format-1 readings in a Fahrenheit chart
  celsiusShownF.fahrenheit = true;
  SampleValueRules raw;
  raw.scaleEqualising = false;
  struct Case {
    int kind;
    double volt, temp, impc;
    uint8_t byps;
    const SampleValueRules& rules;
    double want;
  } cases[] = {
      {kKindVoltage, 2.25, 0, 0, 0, kCelsius, 2.25},
      {kKindVoltage, 65.5, 0, 0, 0, kCelsius, kNoValue},
      {kKindVoltage, DOLV_MISSING, 0, 0, 0, kCelsius, kNoValue},
      {kKindTemperature, 0, 25, 0, 0, kCelsius, 25},
      {kKindTemperature, 0, 88.5, 0, 0, kCelsius, kNoValue},  // raw byte 255
      {kKindTemperature, 0, DOLV_MISSING, 0, 0, kCelsius, kNoValue},
      // Read in Fahrenheit: a real 100 °F reading stays, raw 255 (191.3 °F) and missing values do not.
      {kKindTemperature, 0, 100, 0, 0, f, 100},
      {kKindTemperature, 0, 77, 0, 0, f, 77},
      {kKindTemperature, 0, 88.5 * 1.8 + 32, 0, 0, f, kNoValue},
      {kKindTemperature, 0, DOLV_MISSING * 1.8 + 32, 0, 0, f, kNoValue},
      {kKindTemperature, 0, 25, 0, 0, celsiusShownF, 77},
      {kKindTemperature, 0, 88.5, 0, 0, celsiusShownF, kNoValue},
      {kKindEqualising, 0, 0, 0, 255, raw, kNoValue},
      {kKindEqualising, 0, 0, 0, 0, raw, 0},
      {kKindEqualising, 0, 0, 0, 17, raw, 17},
      {kKindResistance, 0, 0, 2.5, 0, kCelsius, 2.5},
      {kKindResistance, 0, 0, -1, 0, kCelsius, kNoValue},
      {kKindResistance, 0, 0, DOLV_MISSING, 0, kCelsius, kNoValue},
  };
  for (const Case& c : cases) {
    const CDolvSample s = HandSet::Sample(c.volt, c.temp, c.impc, c.byps);
    EXPECT_DOUBLE_EQ(SampleValue(s, c.kind, c.rules), c.want) << "kind " << c.kind << " temp " << c.temp;
  }
}

TEST(ChartSeriesTest, TemperatureUnitFollowsTheSettingAndTheDevice) {
  ChartDeviceConfig metric, imperial, unknown;
  imperial.metric = false;
  unknown.metricKnown = false;
  struct Case {
    int unit;
    const ChartDeviceConfig& config;
    bool fahrenheit;
  } cases[] = {{0, metric, false}, {0, imperial, true}, {0, unknown, true},
               {1, imperial, false}, {2, metric, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(TemperaturesInFahrenheit(c.unit, c.config), c.fahrenheit) << c.unit;
    EXPECT_EQ(TemperatureUnitText(c.unit, c.config), c.fahrenheit ? "°F" : "°C");
  }
}

TEST(ChartSeriesTest, ResistanceHoldsAndBackFillsAfterTheDataRange) {
  HandSet h(1, 2);
  ASSERT_TRUE(h.ok());
  const double impc[] = {DOLV_MISSING, -1, DOLV_MISSING, 2.5, DOLV_MISSING, 3.0, -1};
  for (int i = 0; i < 7; ++i)
    h.AddRow(kT0 + 60 * i, {HandSet::Sample(2.2, 20, impc[i], 0), HandSet::Sample(2.2, 20, DOLV_MISSING, 0)});
  CDolvSelection sel = SelectEverything(h.set, kT0, kT0 + 3600);
  ChartDataRange range;
  SeriesPoints p = ModuleSeriesPoints(h.set, sel, kKindResistance, 0, kCelsius, &range);
  ASSERT_EQ(p.size(), 7u);
  const double want[] = {2.5, 2.5, 2.5, 2.5, 2.5, 3.0, 3.0};
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(p.y[size_t(i)], want[i]) << i;
  EXPECT_DOUBLE_EQ(range.valueMin, 2.5);  // the -1 placeholders never reach the range
  EXPECT_DOUBLE_EQ(range.valueMax, 3.0);

  // A module that never has a value draws nothing (no flat -1 line).
  ChartDataRange none;
  SeriesPoints q = ModuleSeriesPoints(h.set, sel, kKindResistance, 1, kCelsius, &none);
  ASSERT_EQ(q.size(), 7u);
  for (double y : q.y) EXPECT_DOUBLE_EQ(y, kNoValue);
  EXPECT_DOUBLE_EQ(none.valueMin, 1e9);  // no value entered the range
}

TEST(ChartSeriesTest, MoreThan32767LeadingMissingResistancesAreAllFilled) {
  HandSet h(1, 1);
  ASSERT_TRUE(h.ok());
  const int leading = 40000;
  for (int i = 0; i < leading; ++i) h.AddRow(kT0 + 60 * i, {HandSet::Sample(2.2, 20, DOLV_MISSING, 0)});
  h.AddRow(kT0 + 60 * leading, {HandSet::Sample(2.2, 20, 1.5, 0)});
  CDolvSelection sel = SelectEverything(h.set, kT0, kT0 + 60LL * (leading + 1));
  SeriesPoints p = ModuleSeriesPoints(h.set, sel, kKindResistance, 0, kCelsius, nullptr);
  ASSERT_EQ(p.size(), size_t(leading + 1));
  for (size_t i = 0; i < p.size(); ++i)
    if (p.y[i] != 1.5) FAIL() << "point " << i << " is " << p.y[i];
}

TEST(ChartSeriesTest, SumsLeaveOutMissingModulesAndRowsWithoutValues) {
  HandSet h(1, 3);
  ASSERT_TRUE(h.ok());
  h.AddRow(kT0, {HandSet::Sample(2.0, 20, 1, 0), HandSet::Sample(2.1, 20, 1, 0), HandSet::Sample(2.2, 20, 1, 0)});
  h.AddRow(kT0 + 60, {HandSet::Sample(2.0, 20, 1, 0), HandSet::Sample(DOLV_MISSING, 20, 1, 0),
                      HandSet::Sample(2.2, 20, 1, 0)});
  h.AddUniformRow(kT0 + 120, HandSet::Sample(DOLV_MISSING, 20, 1, 0));
  CDolvSelection sel = SelectEverything(h.set, kT0, kT0 + 3600);
  sel.SelectModule(2, false);
  ChartDataRange range;
  SeriesPoints p = SumSeriesPoints(h.set, sel, 0, 3, &range);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_NEAR(p.y[0], 4.1, 1e-12);
  EXPECT_NEAR(p.y[1], 2.0, 1e-12);
  EXPECT_DOUBLE_EQ(p.y[2], kNoValue);  // not a collapsed string at 0 V
  EXPECT_NEAR(range.valueMin, 2.0, 1e-12);

  // The bar sums at one time do the same.
  sel.SelectModule(2, true);
  EXPECT_EQ(BarSumValues(h.set, sel, 0, 3, kT0 + 60), std::vector<double>{4.2});
  EXPECT_TRUE(BarSumValues(h.set, sel, 0, 3, kT0 + 120).empty());
  EXPECT_TRUE(BarModuleValues(h.set, sel, 1, kT0 + 60).empty());
  EXPECT_EQ(BarModuleValues(h.set, sel, 1, kT0), std::vector<double>{2.1});
}

TEST(ChartSeriesTest, DischargeEndIsTheLowestValidSumEarliestOnTies) {
  struct Case {
    const char* name;
    std::vector<double> volts;  // module 0 per row; module 1 is 2.0 unless the row's value is missing
    int64_t from, to;
    int want;  // row index, -1 none
  } cases[] = {
      {"distinct minimum", {2.3, 2.1, 1.9, 2.0}, kT0, kT0 + 3600, 2},
      {"tie takes the earlier row", {2.3, 1.9, 2.2, 1.9}, kT0, kT0 + 3600, 1},
      {"row without any voltage is no candidate", {2.3, DOLV_MISSING, 2.0, 2.2}, kT0, kT0 + 3600, 2},
      {"no row in the window", {2.3, 2.0}, kT0 + 7200, kT0 + 9000, -1},
  };
  for (const Case& c : cases) {
    HandSet h(1, 2);
    ASSERT_TRUE(h.ok());
    for (size_t i = 0; i < c.volts.size(); ++i) {
      const double other = c.volts[i] == DOLV_MISSING ? DOLV_MISSING : 2.0;
      h.AddRow(kT0 + 60 * int64_t(i), {HandSet::Sample(c.volts[i], 20, 1, 0), HandSet::Sample(other, 20, 1, 0)});
    }
    CDolvSelection sel = SelectEverything(h.set, c.from, c.to);
    EXPECT_EQ(FindDischargeEnd(h.set, sel, 0, 2), c.want < 0 ? 0 : kT0 + 60 * c.want) << c.name;
  }
}

TEST(ChartSeriesTest, BarColoursByLimits) {
  const double err[2] = {1.8, 2.4}, warn[2] = {1.9, 2.3};
  struct Case {
    double v;
    BarColour want;
  } cases[] = {{1.7, kBarRed}, {1.85, kBarYellow}, {1.9, kBarGreen}, {2.1, kBarGreen},
               {2.35, kBarYellow}, {2.4, kBarYellow}, {2.5, kBarRed}};
  for (const Case& c : cases) EXPECT_EQ(BarColourFor(c.v, c.v, err, warn), c.want) << c.v;
}

TEST(ChartSeriesTest, DischargeFiguresAreTheMeanAbsoluteCurrent) {
  HandSet h(2, 2);
  ASSERT_TRUE(h.ok());
  CDolvSelection sel = SelectEverything(h.set, kT0, kT0 + 7200);
  DischargeResult none = ComputeDischargeFigures(h.set, sel);
  EXPECT_EQ(none.meanCurrent, 0);
  EXPECT_EQ(none.duration, 7200);
  h.AddCurrent(kT0, {{-60, 1}, {-40, 1}});
  h.AddCurrent(kT0 + 60, {{-50, 1}, {-30, 1}});
  h.AddCurrent(kT0 + 9000, {{-500, 1}, {-500, 1}});  // outside the period
  sel.SelectString(1, false);
  EXPECT_DOUBLE_EQ(ComputeDischargeFigures(h.set, sel).meanCurrent, 55.0);
  // Rows in which the sensor gave no value (integer part -1) are no current of 1 A: they leave the mean alone,
  // as on the time-range page.
  h.AddCurrent(kT0 + 120, {{-1.0, 1}, {-35, 1}});
  h.AddCurrent(kT0 + 180, {{-1.5, 1}, {-35, 1}});
  EXPECT_DOUBLE_EQ(ComputeDischargeFigures(h.set, sel).meanCurrent, 55.0);
  sel.SelectString(1);
  EXPECT_DOUBLE_EQ(ComputeDischargeFigures(h.set, sel).meanCurrent, (60 + 40 + 50 + 30 + 35 + 35) / 6.0);
  // A period in which every reading is missing has no mean current.
  sel.SetRange(kT0 + 100, kT0 + 200);
  sel.SelectString(1, false);
  EXPECT_EQ(ComputeDischargeFigures(h.set, sel).meanCurrent, 0);
}

// Local dates back to log times in Berlin: a plain time has one answer, a time of the hour run twice in autumn
// two (the earlier unless the later is asked for), whatever was converted before.
TEST(ChartSeriesTest, LocalDatesBackToLogTimesAroundTheClockChanges) {
  ViewsTestApp();  // Berlin time
  struct Case {
    int64_t time;             // converted to a local date first
    int64_t earliest, latest;  // what that date gives back
  } cases[] = {
      {kMayT0, kMayT0, kMayT0},
      {1729987200 + 1800, 1729987200 + 1800, 1729990800 + 1800},  // 27.10.2024 02:30 CEST
      {1729990800 + 1800, 1729987200 + 1800, 1729990800 + 1800},  // 27.10.2024 02:30 CET
      {1729990800, 1729987200, 1729990800},                       // 02:00 CET, the second 02:00
      {1729994400, 1729994400, 1729994400},                       // 03:00 CET
      {1711846800, 1711846800, 1711846800},                       // 31.03.2024 03:00 CEST, after the skipped hour
  };
  for (const Case& c : cases) {
    double x = 0;
    ASSERT_TRUE(RowOleDate(c.time, x));
    EXPECT_EQ(OleDateToRowTime(x), c.earliest) << c.time;
    EXPECT_EQ(OleDateToRowTime(x, true), c.latest) << c.time;
    EXPECT_EQ(OleDateToRowTime(x), c.earliest) << c.time;  // the order of calls does not matter
  }
}

TEST(ChartSeriesTest, FastDrawKeepsRunEndsAndNeverOpensFalseGaps) {
  // 30 days at one row a minute, constant value, on a 400-pixel-wide chart: a pixel spans 108 minutes.
  SeriesPoints p;
  const int n = 30 * 1440;
  for (int i = 0; i < n; ++i) {
    double x;
    ASSERT_TRUE(RowOleDate(kMayT0 + 60LL * i, x));
    p.x.push_back(x);
    p.y.push_back(2.25);
    p.time.push_back(kMayT0 + 60LL * i);
  }
  const double x0 = p.x.front(), x1 = p.x.back();
  PixelOf pixel = [&](double x, double) {
    return std::pair<int, int>(int(std::lround((x - x0) * 400 / (x1 - x0))), 50);
  };
  const std::vector<size_t> keep = FastDrawKeep(p, pixel, 60);
  ASSERT_FALSE(keep.empty());
  EXPECT_EQ(keep.front(), 0u);
  EXPECT_EQ(keep.back(), size_t(n - 1));
  EXPECT_LT(keep.size(), size_t(n) / 20);  // still a fast path
  for (size_t k = 1; k < keep.size(); ++k)
    ASSERT_LE(GapMinutesBetween(p.x[keep[k - 1]], p.x[keep[k]]), 60) << "false gap after point " << keep[k - 1];
  // Every run on one pixel keeps its first and last point.
  for (size_t i = 1; i + 1 < size_t(n); ++i) {
    if (pixel(p.x[i], 0) != pixel(p.x[i + 1], 0)) {
      EXPECT_TRUE(std::binary_search(keep.begin(), keep.end(), i)) << i;
      EXPECT_TRUE(std::binary_search(keep.begin(), keep.end(), i + 1)) << i + 1;
    }
  }
  // A real gap in the rows stays a gap.
  SeriesPoints g = p;
  for (size_t i = 5000; i < g.size(); ++i) g.x[i] += 3.0 / 24;  // three hours missing after row 5000
  const std::vector<size_t> gk = FastDrawKeep(g, pixel, 60);
  int gaps = 0;
  for (size_t k = 1; k < gk.size(); ++k) gaps += GapMinutesBetween(g.x[gk[k - 1]], g.x[gk[k]]) > 60;
  EXPECT_EQ(gaps, 1);
}

TEST(ChartSeriesTest, FastDrawPointsInOnePassKeepWhatFastDrawKeepKeeps) {
  // 30 days at one row a minute with a three-hour hole, values in steps and a few without value: runs on
  // one pixel in x and in y, real and would-be gaps.
  SeriesPoints p;
  for (int i = 0; i < 30 * 1440; ++i) {
    const int64_t t = kMayT0 + 60LL * i + (i >= 5000 ? 3 * 3600 : 0);
    double x;
    ASSERT_TRUE(RowOleDate(t, x));
    p.x.push_back(x);
    p.y.push_back(i % 997 == 0 ? kNoValue : 2.0 + 0.01 * ((i / 37) % 11));
    p.time.push_back(t);
  }
  FastDrawFrame frame;
  frame.tmin = p.x.front();
  frame.fx = 400 / (p.x.back() - p.x.front());
  frame.vmax = 2.3;
  frame.fy = 300 / 0.4;
  frame.h = 300;
  for (int gap : {0, 60}) {
    frame.gapMinutes = gap;
    const std::vector<size_t> keep =
        FastDrawKeep(p, [&](double x, double y) { return frame.Pixel(x, y); }, gap);
    std::vector<int> xpx;
    FastDrawXPixels(p.x.data(), p.size(), frame, xpx);
    for (const int* shared : {static_cast<const int*>(nullptr), static_cast<const int*>(xpx.data())}) {
      ChartPoints appended, inPlace;
      AppendFastDrawPoints(p.x.data(), p.y.data(), p.size(), frame, shared, appended);
      for (size_t i = 0; i < p.size(); ++i) inPlace.push_back({p.x[i], p.y[i]});
      KeepFastDrawPoints(inPlace, frame, shared);
      for (const auto& points : {appended, inPlace}) {
        ASSERT_EQ(points.size(), keep.size()) << "gap " << gap;
        for (size_t k = 0; k < keep.size(); ++k) {
          ASSERT_EQ(points[k].x, p.x[keep[k]]) << "gap " << gap << " point " << k;
          ASSERT_EQ(points[k].y, p.y[keep[k]]) << "gap " << gap << " point " << k;
        }
      }
    }
    EXPECT_LT(keep.size(), p.size() / 4) << "gap " << gap;
  }
}

TEST(ChartSeriesTest, LayoutCellsStackedAndInColumns) {
  struct Case {
    int n;
    bool colsRows;
    std::vector<QRect> want;
  } cases[] = {
      {3, false, {QRect(0, 0, 600, 133), QRect(0, 133, 600, 133), QRect(0, 266, 600, 133)}},
      {3, true, {QRect(0, 0, 600, 133), QRect(0, 133, 600, 133), QRect(0, 266, 600, 133)}},
      {4, true, {QRect(0, 0, 300, 200), QRect(0, 200, 300, 200), QRect(300, 0, 300, 200), QRect(300, 200, 300, 200)}},
      {5, true,
       {QRect(0, 0, 300, 133), QRect(0, 133, 300, 133), QRect(0, 266, 300, 133), QRect(300, 0, 300, 200),
        QRect(300, 200, 300, 200)}},
  };
  for (const Case& c : cases) EXPECT_EQ(LayoutCells(c.n, 600, 400, c.colsRows), c.want) << c.n << c.colsRows;
  EXPECT_TRUE(LayoutCells(0, 600, 400, true).empty());
}

TEST(ChartSeriesTest, ModuleLabelsAndPercentChange) {
  ModuleLabelContext lc;
  lc.perString = 3;
  lc.stringIndex = -1;
  const unsigned a = IDS_SERIE_VOLT_MODULE, b = IDS_SERIE_VOLT_STRING_MODULE;
  EXPECT_EQ(FormatModuleLabel(lc, 4, a, b), "Voltage string 2, module 5");
  lc.viewConfig = 1;
  EXPECT_EQ(FormatModuleLabel(lc, 4, a, b), "Voltage string 2, module 2");
  lc.jars = 2;
  EXPECT_EQ(FormatModuleLabel(lc, 4, a, b), "Voltage string 2, module 3 | 4");
  lc.moduleTooltips = false;
  EXPECT_EQ(FormatModuleLabel(lc, 4, a, b), "Voltage module 5");
  EXPECT_EQ(FormatPercentChange(2.0, 2.5), "25.0%");
  EXPECT_EQ(FormatPercentChange(2.0, 2.02), "1.0%");
  EXPECT_EQ(FormatPercentChange(0.0, 2.5), "n/a");
}
