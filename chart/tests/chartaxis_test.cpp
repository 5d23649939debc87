// Tests of CChartAxis: tick steps and units, first ticks and labels, value/pixel mapping, zoom and scroll.
#include "chart/chartaxis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "chart/chartdraw.h"
#include "chart/oledate.h"

namespace {

// An axis without a control, laid out on a plot of the given size (no fonts involved).
struct AxisOnPlot {
  CChartAxis axis;
  // Type, range and rectangle must be in place before RecalcTicks, which derives the tick step
  // from them. The outer rectangle is larger than the plot on all sides, as it would be with room
  // for labels.
  AxisOnPlot(bool horizontal, int type, double mn, double mx, int width, int height) : axis(nullptr, horizontal) {
    axis.SetAxisType(type);
    axis.SetMinMax(mn, mx);
    const ChartRect plot{0, 0, width, height};
    axis.SetAxisRect(ChartRect{-50, -20, width + 10, height + 30}, plot);
    axis.RecalcTicks();
  }
  // Collects the labels from the first tick up to the maximum. The small tolerance keeps a last
  // tick that rounding has pushed just past the end; the limit of 100 and the check for an
  // unchanged value end the walk when the step does not advance.
  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    double mn, mx;
    axis.GetMinMax(mn, mx);
    double t = axis.GetFirstTickValue();
    for (int i = 0; i < 100 && t < mx + 1e-7; ++i) {
      out.push_back(axis.GetTickLabel(t).toStdString());
      const double next = axis.GetNextTickValue(t);
      if (next == t) break;
      t = next;
    }
    return out;
  }
};

// Lies off the minute, hour, day, month and year boundaries, so the first tick in any of these
// units has to be found by moving up. It is computed during static initialisation, which works
// because the epoch in oledate.cpp is a compile-time constant.
const double kDay0 = OleDateFromFields(2025, 3, 7, 14, 3, 20);

}  // namespace

TEST(ChartAxis, LinearTickSteps) {
  struct Case {
    double mn, mx;
    double step;
    int decimals;
  } cases[] = {
      {0, 10, 1, 0},       {0, 1, 0.1, 1}, {0, 0.00002, 0.0001, 6},  // the step never goes below 0.0001
      {0, 25, 5, 0},                                                 // 2.5 per tick rounds up to 5
      {-3, 3, 1, 0},                                                 // 0.6 per tick gives 1 with one decimal less
      {100, 1100, 100, 0},
  };
  for (const Case& c : cases) {
    AxisOnPlot a(true, AXIS_LINEAR, c.mn, c.mx, 300, 200);  // 300 px / 30 px = 10 ticks
    EXPECT_DOUBLE_EQ(a.axis.GetTickIncrement(), c.step) << c.mn << ".." << c.mx;
    EXPECT_EQ(a.axis.GetDecimals(), c.decimals) << c.mn << ".." << c.mx;
  }
  // A minimum that already lies on a multiple of the step is itself the first tick.
  AxisOnPlot a(true, AXIS_LINEAR, -3, 3, 300, 200);
  EXPECT_DOUBLE_EQ(a.axis.GetFirstTickValue(), -3);
  // With a step of 0.1, the first multiple at or above 0.35 is 0.4 and the last one not above 1.35
  // is 1.3.
  AxisOnPlot b(true, AXIS_LINEAR, 0.35, 1.35, 300, 200);
  EXPECT_DOUBLE_EQ(b.axis.GetFirstTickValue(), 0.4);
  EXPECT_EQ(b.Labels().front(), "0.4");
  EXPECT_EQ(b.Labels().back(), "1.3");
}

// A tenth of the span is the least distance between ticks, and the expected step is a round one
// that is not smaller. Two hours need 12 minutes and get 30, three days need 7.2 hours and get 12,
// 30 days need 3 days and get 7. Ten minutes need about one minute, and the expected step is
// already 2.
TEST(ChartAxis, DateTimeUnitsFromMinutesToYears) {
  struct Case {
    const char* name;
    double span;  // days, on a plot 600 px wide: 10 ticks
    int unit, count;
    const char* format;
  } cases[] = {
      {"100 seconds", 100.0 / 86400, tuSecond, 10, "%H:%M:%S"},
      {"7 minutes", 7.0 / 1440, tuMinute, 1, "%H:%M"},
      {"10 minutes", 10.0 / 1440, tuMinute, 2, "%H:%M"},
      {"2 hours", 2.0 / 24, tuMinute, 30, "%H:%M"},
      {"1 hour", 1.0 / 24, tuMinute, 10, "%H:%M"},
      {"40 minutes", 40.0 / 1440, tuMinute, 5, "%H:%M"},
      {"3 days", 3.0, tuHour, 12, "%H:00"},
      {"7 days", 7.0, tuDay, 1, "%d %b"},
      {"30 days", 30.0, tuDay, 7, "%d %b"},
      {"300 days", 300.0, tuMonth, 1, "%b %Y"},
      {"2 years", 730.0, tuMonth, 4, "%b %Y"},
      {"5.5 years", 2000.0, tuYear, 1, "%Y"},
      {"10 years", 3652.5, tuYear, 2, "%Y"},
  };
  for (const Case& c : cases) {
    AxisOnPlot a(true, AXIS_DATETIME, kDay0, kDay0 + c.span, 600, 300);
    EXPECT_EQ(a.axis.GetDateTickUnit(), c.unit) << c.name;
    EXPECT_EQ(a.axis.GetDateTickCount(), c.count) << c.name;
    EXPECT_EQ(a.axis.GetDateTimeFormat(), c.format) << c.name;
  }
}

TEST(ChartAxis, DateTimeLabelsFollowTheUnit) {
  AxisOnPlot minutes(true, AXIS_DATETIME, kDay0, kDay0 + 10.0 / 1440, 600, 300);  // 14:03:20 .. 14:13:20
  EXPECT_EQ(minutes.Labels(), (std::vector<std::string>{"14:04", "14:06", "14:08", "14:10", "14:12"}));

  // The first tick is the next whole hour, not a multiple of the 12-hour step. From 7 March 15:00
  // the sixth tick is 10 March 03:00; a seventh at 15:00 would lie past the end at 14:03:20.
  AxisOnPlot hours(true, AXIS_DATETIME, kDay0, kDay0 + 3, 600, 300);
  const auto h = hours.Labels();
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(h[0], "15:00");
  EXPECT_EQ(h[1], "03:00");

  AxisOnPlot days(true, AXIS_DATETIME, kDay0, kDay0 + 30, 600, 300);  // days, every 7th
  const auto d = days.Labels();
  ASSERT_EQ(d.size(), 5u);
  // The expected text is built with OleDateFormat because the month name of %b depends on the
  // locale.
  EXPECT_EQ(d[0], OleDateFormat(OleDateFromFields(2025, 3, 8), "%d %b"));
  EXPECT_EQ(d[4], OleDateFormat(OleDateFromFields(2025, 4, 5), "%d %b"));

  AxisOnPlot months(true, AXIS_DATETIME, kDay0, kDay0 + 300, 600, 300);
  const auto m = months.Labels();
  // 300 days after 7 March 2025 is 1 January 2026, 14:03:20, so midnight of that day still falls
  // inside the range and gives the tenth label.
  ASSERT_EQ(m.size(), 10u);  // 1 April 2025 .. 1 January 2026
  EXPECT_EQ(m[0], OleDateFormat(OleDateFromFields(2025, 4, 1), "%b %Y"));
  EXPECT_EQ(m[9], OleDateFormat(OleDateFromFields(2026, 1, 1), "%b %Y"));

  // Year ticks step by calendar years (here two at a time), on 1 January.
  AxisOnPlot years(true, AXIS_DATETIME, OleDateFromFields(2020, 6, 15), OleDateFromFields(2030, 6, 15), 600, 300);
  EXPECT_EQ(years.Labels(), (std::vector<std::string>{"2021", "2023", "2025", "2027", "2029"}));
}

// Checks where the first tick lands when the minimum sits on or just beside a unit boundary. A
// minimum exactly on a minute or on the first of a month is its own tick, whereas the second unit
// moves on to the next second even from a whole one.
TEST(ChartAxis, DateTimeFirstTickAtAwkwardMinima) {
  struct Case {
    const char* name;
    double minimum;
    int unit;
    double first;
  } cases[] = {
      {"second", OleDateFromFields(2025, 3, 7, 23, 59, 30), tuSecond, OleDateFromFields(2025, 3, 7, 23, 59, 31)},
      {"minute after 23:59:30", OleDateFromFields(2025, 3, 7, 23, 59, 30), tuMinute, OleDateFromFields(2025, 3, 8)},
      {"minute on the minute", OleDateFromFields(2025, 3, 7, 10, 5, 0), tuMinute, OleDateFromFields(2025, 3, 7, 10, 5)},
      {"hour", OleDateFromFields(2025, 3, 7, 10, 0, 1), tuHour, OleDateFromFields(2025, 3, 7, 11)},
      {"day on 31 Jan", OleDateFromFields(2025, 1, 31, 10), tuDay, OleDateFromFields(2025, 2, 1)},
      {"month from 31 Jan", OleDateFromFields(2025, 1, 31, 10), tuMonth, OleDateFromFields(2025, 2, 1)},
      {"month on the first at midnight", OleDateFromFields(2025, 2, 1), tuMonth, OleDateFromFields(2025, 2, 1)},
      {"month in December", OleDateFromFields(2025, 12, 2), tuMonth, OleDateFromFields(2026, 1, 1)},
      {"year", OleDateFromFields(2025, 1, 1, 0, 0, 1), tuYear, OleDateFromFields(2026, 1, 1)},
  };
  for (const Case& c : cases) {
    CChartAxis axis(nullptr, true);
    axis.SetAxisType(AXIS_DATETIME);
    // The 400 days are long enough to contain the first tick of each case, the year included.
    axis.SetMinMax(c.minimum, c.minimum + 400);
    // Fixes the unit. With automatic ticks the axis would choose one to suit 400 days and the
    // case's unit would not be tested.
    axis.SetDateTimeTicks(false, c.unit, 1);
    axis.SetAxisRect(ChartRect{0, 0, 600, 300}, ChartRect{0, 0, 600, 300});
    axis.RecalcTicks();
    // A tenth of a second is allowed, since day fractions such as 23:59:31 have no exact binary
    // value.
    EXPECT_NEAR(axis.GetFirstTickValue(), c.first, 0.1 / 86400) << c.name;
  }
}

// The value 2.5 is a quarter of 0..10: 75 of 300 px from the left, or 225 when inverted. Vertical
// pixels count downwards, so the same value lies at 200 - 50 = 150, and at 50 when inverted.
TEST(ChartAxis, ValueToScreenAndBack) {
  struct Case {
    bool horizontal, inverted;
    double value;
    int pixel;
  } cases[] = {
      {true, false, 2.5, 75}, {true, true, 2.5, 225}, {false, false, 2.5, 150},
      {false, true, 2.5, 50}, {true, false, 0.05, 2},  // 1.5 rounds half away from zero
  };
  for (const Case& c : cases) {
    CChartAxis axis(nullptr, c.horizontal);
    axis.SetMinMax(0, 10);
    axis.SetInverted(c.inverted);
    axis.SetAxisRect(ChartRect{0, 0, 300, 200}, ChartRect{0, 0, 300, 200});  // 300 px wide, 200 px high
    EXPECT_EQ(axis.ValueToScreen(c.value), c.pixel) << c.horizontal << c.inverted;
  }
  // Pixel -> value -> pixel returns the pixel on linear and date-time axes, also inverted.
  for (int type : {AXIS_LINEAR, AXIS_DATETIME}) {
    for (bool horizontal : {true, false}) {
      for (bool inverted : {false, true}) {
        CChartAxis axis(nullptr, horizontal);
        axis.SetAxisType(type);
        axis.SetMinMax(kDay0, kDay0 + 3.7);
        axis.SetInverted(inverted);
        // The plot is inset from the axis rectangle, so a mapping that measured from the outer
        // rectangle would fail here.
        axis.SetAxisRect(ChartRect{0, 0, 640, 480}, ChartRect{20, 10, 620, 470});
        const int from = horizontal ? 20 : 10, to = horizontal ? 620 : 470;
        // Both end pixels are included. One pixel covers about 533 seconds of the 3.7 days on the
        // horizontal axis.
        for (int p = from; p <= to; ++p)
          ASSERT_EQ(axis.ValueToScreen(axis.ScreenToValue(p)), p) << type << horizontal << inverted;
      }
    }
  }
}

TEST(ChartAxis, DegenerateAxesNeverDivideByZero) {
  // Zero-length range: the middle of the axis; zero-length axis: the minimum.
  CChartAxis flat(nullptr, true);
  flat.SetMinMax(5, 5);
  flat.SetAxisRect(ChartRect{0, 0, 300, 200}, ChartRect{0, 0, 300, 200});
  flat.RecalcTicks();
  // With no span to divide by, a value far outside the range still lands in the middle of the 300
  // px.
  EXPECT_EQ(flat.ValueToScreen(123), 150);
  EXPECT_EQ(flat.ScreenToValue(17), 0);
  EXPECT_EQ(flat.GetTickIncrement(), 0);

  // These plots are narrower than the 30 px of one linear tick, so a whole-number tick count would
  // be 0 and must not become a divisor.
  for (int width : {0, 1, 5}) {
    for (int type : {AXIS_LINEAR, AXIS_DATETIME, AXIS_LOGARITHMIC}) {
      for (bool horizontal : {true, false}) {
        CChartAxis axis(nullptr, horizontal);
        axis.SetAxisType(type);
        // The range starts at 1 because a logarithmic axis needs positive limits.
        axis.SetMinMax(1, 1000);
        axis.SetAxisRect(ChartRect{0, 0, width, width}, ChartRect{0, 0, width, width});
        axis.RecalcTicks();  // no division by zero, no conversion of infinity
        EXPECT_TRUE(std::isfinite(axis.GetTickIncrement()));
        if (width == 0) {
          EXPECT_EQ(axis.ScreenToValue(0), 1);
        }
        (void)axis.ValueToScreen(500);
      }
    }
  }
}

// 48650 lies 3650 days beyond a range of 0.001 days on 4000 px, about 1.46e10 pixels, which does
// not fit an int. The result has to be limited to 10000000 either way while it is still a double,
// and it must stay outside the plot so that lines keep their direction.
TEST(ChartAxis, FarValuesAreClampedBeforeConversion) {
  CChartAxis axis(nullptr, true);
  axis.SetMinMax(45000, 45000.001);  // a deep zoom into ten years of data
  axis.SetAxisRect(ChartRect{0, 0, 4000, 3000}, ChartRect{0, 0, 4000, 3000});
  const int far = axis.ValueToScreen(48650);
  EXPECT_GT(far, 4000);
  EXPECT_LE(far, 10000000);
  EXPECT_LT(axis.ValueToScreen(-9999), 0);
  EXPECT_GE(axis.ValueToScreen(-1e300), -10000000);
  // NaN fails all ordered comparisons, so limiting by comparison may let it through; the expected
  // answer is 0.
  EXPECT_EQ(axis.ValueToScreen(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(ChartAxis, ZoomKeepsTheMinimumSpanAndTheLimits) {
  struct Case {
    const char* name;
    double a, b;
    bool clamp;
    double mn, mx;
  } cases[] = {
      {"span below 0.001 widened", 1.0, 1.0005, false, 1.0, 1.001},
      {"clamped below", -5, 3, true, 0, 3},
      {"clamped above", 8, 20, true, 8, 10},
      {"not clamped", -5, 20, false, -5, 20},
      {"inverted request ignored", 5, 4, true, 2, 7},
      {"wholly outside the limits ignored", 20, 30, true, 2, 7},
  };
  for (const Case& c : cases) {
    CChartAxis axis(nullptr, true);
    axis.SetMinMax(0, 10);
    // Saves 0..10 as the limits before the range moves to 2..7. A refused request can then be told
    // from one that was clamped, because it leaves 2..7.
    axis.SaveZoomLimits();
    axis.SetMinMax(2, 7);
    axis.SetZoomMinMax(c.a, c.b, c.clamp);
    double mn, mx;
    axis.GetMinMax(mn, mx);
    EXPECT_DOUBLE_EQ(mn, c.mn) << c.name;
    EXPECT_DOUBLE_EQ(mx, c.mx) << c.name;
    // Undo goes back to the saved limits, not to the 2..7 that was in force before the zoom, and
    // does so even when the request was ignored.
    axis.UndoZoom();
    axis.GetMinMax(mn, mx);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 10);
  }
  // With zooming disabled, both the zoom and the scroll are ignored, and the axis keeps the 0..10
  // it starts with.
  CChartAxis off(nullptr, true);
  off.SetZoomEnabled(false);
  off.SetZoomMinMax(1, 2, false);
  off.ScrollByPixels(0, 100);
  double mn, mx;
  off.GetMinMax(mn, mx);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 10);
}

// 30 of 300 px are a tenth of the span, so 0..10 becomes -1..9. On the inverted axis the same
// movement raises the range instead, and the minimum becomes 1.
TEST(ChartAxis, ScrollByPixelsShiftsTheRange) {
  CChartAxis axis(nullptr, true);
  axis.SetMinMax(0, 10);
  axis.SetAxisRect(ChartRect{0, 0, 300, 200}, ChartRect{0, 0, 300, 200});
  axis.ScrollByPixels(100, 130);  // the content follows the mouse 30 px to the right
  double mn, mx;
  axis.GetMinMax(mn, mx);
  EXPECT_NEAR(mn, -1, 1e-12);
  EXPECT_NEAR(mx, 9, 1e-12);
  axis.SetMinMax(0, 10);
  axis.SetInverted(true);
  axis.ScrollByPixels(100, 130);
  axis.GetMinMax(mn, mx);
  EXPECT_NEAR(mn, 1, 1e-12);
}

// A refused range leaves the previous one in force, here the initial 0..10.
// CDOLVChartCtrl::AutoValueRange depends on this when there is no data, because its minimum then
// lies above its maximum.
TEST(ChartAxis, AutomaticRangeFromSeriesIgnoresInvertedInput) {
  CChartAxis axis(nullptr, false);
  axis.SetMinMax(3, 1);  // refused
  double mn, mx;
  axis.GetMinMax(mn, mx);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 10);
  axis.SetMinMax(std::numeric_limits<double>::quiet_NaN(), 1);
  axis.GetMinMax(mn, mx);
  EXPECT_EQ(mn, 0);
}

// The sign has to be judged after rounding: -0.004 with two decimals is zero and loses it, while
// -0.006 rounds to -0.01 and keeps it.
TEST(ChartAxis, TickLabelsOfZeroCarryNoSign) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {{-1e-15, 0, "0"}, {-0.0, 2, "0.00"}, {-0.004, 2, "0.00"},
                        {-0.006, 2, "-0.01"}, {-5, 0, "-5"}, {2.5, 1, "2.5"}};
  for (const Case& c : cases) EXPECT_EQ(ChartFormatNumber(c.value, c.decimals).toStdString(), c.text) << c.value;
}
