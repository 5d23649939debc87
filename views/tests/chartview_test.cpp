// Tests of the chart view: the seven charts of a hand-made log set, the discharge end, re-entrant requests,
// gap-free fast drawing, offscreen renders of a generated device and the interaction handlers.
#include "views/chartview.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

#include "app/busy_guard.h"
#include "app/user_messages.h"
#include "chart/chartaxis.h"
#include "chart/chartbarserie.h"
#include "chart/chartlineserie.h"
#include "chart/charttitle.h"
#include "views/advancedview.h"
#include "views/tests/chartview_test_util.h"

using namespace dolv;

namespace {

// Stands in for the main frame: records the messages the view sends.
class FrameStub : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != CUserMessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<CUserMessageEvent*>(e);
    if (m->message == WM_DISCHARGE_FIGURES) {
      figures.push_back(*reinterpret_cast<const DischargeFigures*>(m->wParam));
    } else if (m->message == WM_CHART_ZOOMSLIDER) {
      sliders.push_back(int(m->wParam));
    }
    m->handled = true;
    m->result = 1;
    return true;
  }
  std::vector<DischargeFigures> figures;
  std::vector<int> sliders;
};

ChartDeviceConfig Limits() {
  ChartDeviceConfig c;
  c.module.voltThresholds[0] = 1.8;
  c.module.voltThresholds[1] = 2.4;
  c.module.voltWarnThresholds[0] = 1.9;
  c.module.voltWarnThresholds[1] = 2.3;
  c.module.tempThresholds[0] = 0;
  c.module.tempThresholds[1] = 45;
  c.module.tempWarnThresholds[0] = 5;
  c.module.tempWarnThresholds[1] = 40;
  c.module.impcThresholds[0] = 0;
  c.module.impcThresholds[1] = 10;
  c.module.impcWarnThresholds[0] = 1;
  c.module.impcWarnThresholds[1] = 8;
  return c;
}

CDolvSelection SelectAll(CDolvData& set, int64_t from, int64_t to) {
  CDolvSelection sel = SelectEverything(set, from, to);
  sel.mode = 2;
  sel.valueType = 1;
  for (int i = 0; i < CDolvSelection::kSeries; ++i) sel.SetSeriesFlag(i, 1);
  return sel;
}

// 2 strings of 3 modules, 8 rows a minute apart: a discharge whose lowest sum is row 5, with one missing voltage
// (row 0, module 1; the partial sum of that row stays above the end's), one raw-255 temperature (row 3, module 0),
// one missing bypass (row 4, module 2) and resistances missing in rows 0..2.
const double kVolts[8] = {2.35, 2.20, 2.10, 2.00, 1.95, 1.85, 2.05, 2.15};
void FillHandSet(HandSet& h, double temperature = 20) {
  for (int r = 0; r < 8; ++r) {
    std::vector<CDolvSample> row;
    for (int m = 0; m < 6; ++m) {
      CDolvSample s = HandSet::Sample(kVolts[r] + 0.01 * m, temperature, r < 3 ? DOLV_MISSING : 2.5, uint8_t(10 * m));
      if (r == 0 && m == 1) s.voltage = DOLV_MISSING;
      if (r == 3 && m == 0) s.temperature = 88.5;
      if (r == 4 && m == 2) s.bypass = DOLV_MISSING_BYPASS;
      row.push_back(s);
    }
    h.AddRow(kT0 + 60 * r, row);
    h.AddCurrent(kT0 + 60 * r, {{-50.0 - r, 0.5}, {-30.0, 0.25}});
  }
}

struct BuiltView {
  explicit BuiltView(ChartViewSettings settings = {}, ChartDeviceConfig config = Limits(), double temperature = 20,
                     bool fahrenheitReadings = false)
      : hand(2, 6, fahrenheitReadings) {
    EXPECT_TRUE(hand.ok());
    FillHandSet(hand, temperature);
    sel = SelectAll(hand.set, kT0, kT0 + 7 * 60);
    view.SetSettings(settings);
    view.SetDeviceConfig(config);
    view.SetFrameTarget(&frame);
    view.resize(800, 1400);
    view.SetDolvData(nullptr, nullptr, &sel);
  }
  bool app = (ViewsTestApp(), true);  // before the first widget
  HandSet hand;
  CDolvSelection sel;
  FrameStub frame;
  CDOLVChartView view;
};

double Ole(int64_t t) {
  double d = 0;
  RowOleDate(t, d);
  return d;
}

int CountColour(const QImage& img, const QColor& c, const QRect& area = QRect()) {
  const QRect r = area.isNull() ? img.rect() : area.intersected(img.rect());
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += QColor(img.pixel(x, y)).rgb() == c.rgb();
  return n;
}

}  // namespace

TEST(ChartViewTest, BuildsTheSevenChartsOfAHandMadeSet) {
  BuiltView b;
  CDOLVChartView& v = b.view;
  // Voltage: six module series, four limit lines, the discharge end marker last.
  CDOLVChartCtrl& volt = v.Chart(kChartVoltage);
  ASSERT_EQ(volt.GetSerieCount(), 11);
  EXPECT_EQ(volt.GetSerie(0)->GetName(), "Voltage string 1, module 1");
  EXPECT_EQ(volt.GetSerie(4)->GetName(), "Voltage string 2, module 5");
  EXPECT_EQ(volt.GetSerie(6)->GetName(), "Min. Voltage: 1.800");
  EXPECT_EQ(volt.GetSerie(9)->GetName(), "Warning Max. Volt: 2.300");
  ASSERT_EQ(volt.GetSerie(1)->GetPointsCount(), 8);
  EXPECT_DOUBLE_EQ(volt.GetSerie(1)->GetYPointValue(0), kNoValue);
  EXPECT_DOUBLE_EQ(volt.GetSerie(1)->GetYPointValue(3), 2.01);
  CChartSerie* marker = volt.GetSerie(10);
  ASSERT_TRUE(marker->IsMarker());
  EXPECT_DOUBLE_EQ(marker->GetXPointValue(0), Ole(kT0 + 5 * 60));  // the row with the lowest sum
  int64_t cursor = 0;
  ASSERT_TRUE(v.GetCursorTime(cursor));
  EXPECT_EQ(cursor, kT0 + 5 * 60);

  // Temperature in Celsius: raw 255 is no value.
  CDOLVChartCtrl& temp = v.Chart(kChartTemperature);
  ASSERT_EQ(temp.GetSerieCount(), 10);
  EXPECT_EQ(temp.GetSerie(0)->GetUnit(), "°C");
  EXPECT_DOUBLE_EQ(temp.GetSerie(0)->GetYPointValue(3), kNoValue);
  EXPECT_DOUBLE_EQ(temp.GetSerie(0)->GetYPointValue(4), 20);

  // Resistance: back-filled from the first valid value, trend lines hidden, range from real values only.
  CDOLVChartCtrl& res = v.Chart(kChartResistance);
  ASSERT_EQ(res.GetSerieCount(), 6 + 6 + 4);
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(res.GetSerie(0)->GetYPointValue(i), 2.5);
  EXPECT_DOUBLE_EQ(res.m_ValueMin, 2.5);
  const int trend = v.TrendSerieOf(0);
  ASSERT_GE(trend, 6);
  EXPECT_FALSE(res.GetSerie(trend)->IsVisible());
  EXPECT_NE(res.GetSerie(trend)->GetName().indexOf("Difference: 0.0%"), -1);

  // Equalising: 255 is no value, 0 a real 0.
  CDOLVChartCtrl& eq = v.Chart(kChartEqualising);
  ASSERT_EQ(eq.GetSerieCount(), 6);
  EXPECT_DOUBLE_EQ(eq.GetSerie(2)->GetYPointValue(4), kNoValue);

  // Currents: one serie per selected string, no value filter.
  ASSERT_EQ(v.Chart(kChartCurrent).GetSerieCount(), 2);
  EXPECT_EQ(v.Chart(kChartCurrent).GetSerie(0)->GetName(), "Ampere string 1");
  EXPECT_DOUBLE_EQ(v.Chart(kChartCurrent).GetSerie(0)->GetYPointValue(7), -57);
  ASSERT_EQ(v.Chart(kChartACCurrent).GetSerieCount(), 2);
  EXPECT_DOUBLE_EQ(v.Chart(kChartACCurrent).GetSerie(1)->GetYPointValue(0), 0.25);

  // Bars at the discharge end: x 1..6, coloured by the limits, four limit lines.
  CDOLVChartCtrl& bars = v.Chart(kChartBars);
  ASSERT_EQ(bars.GetSerieCount(), 10);
  for (int m = 0; m < 6; ++m) {
    CChartSerie* s = bars.GetSerie(m);
    ASSERT_EQ(s->GetPointsCount(), 1);
    EXPECT_DOUBLE_EQ(s->GetXPointValue(0), m + 1);
    EXPECT_DOUBLE_EQ(s->GetYPointValue(0), 1.85 + 0.01 * m);
  }
  EXPECT_EQ(bars.GetSerie(0)->GetColor(), QColor(240, 240, 0));  // 1.85 lies in [error min, warning min)
  EXPECT_EQ(bars.GetSerie(5)->GetColor(), QColor(0, 240, 0));    // 1.90 is the warning minimum itself
  EXPECT_NE(bars.GetTitle()->GetString(0).indexOf(" at 04.03.2024/13:05:00"), -1);

  // Figures to the frame: mean |I| over both strings, the period's length.
  ASSERT_EQ(b.frame.figures.size(), 1u);
  EXPECT_DOUBLE_EQ(b.frame.figures[0].meanCurrent, (8 * 53.5 + 8 * 30.0) / 16);
  EXPECT_EQ(b.frame.figures[0].duration, 7 * 60);
  EXPECT_DOUBLE_EQ(v.Header().dischcurr, b.frame.figures[0].meanCurrent);
}

TEST(ChartViewTest, TemperaturesInFahrenheitKeepRealReadings) {
  ChartViewSettings s;
  s.temperatureUnit = 2;
  BuiltView b(s, Limits(), 100.0, true);  // read in Fahrenheit: 100 °F is a real reading (37.8 °C)
  CDOLVChartCtrl& temp = b.view.Chart(kChartTemperature);
  EXPECT_EQ(temp.GetSerie(0)->GetUnit(), "°F");
  EXPECT_DOUBLE_EQ(temp.GetSerie(1)->GetYPointValue(0), 100);
  EXPECT_DOUBLE_EQ(temp.GetSerie(0)->GetYPointValue(3), 88.5);  // 88.5 °F is a real reading too
}

// Format-1 readings are Celsius: in a Fahrenheit chart they are shown converted, beside the limits and axis.
TEST(ChartViewTest, CelsiusReadingsAreShownInTheChosenFahrenheit) {
  ChartViewSettings s;
  s.temperatureUnit = 2;
  ChartDeviceConfig limits = Limits();
  ModuleTemperatureLimitsInUnit(limits.module, false, true);  // as the device configuration gives them
  BuiltView b(s, limits, 20.0);
  CDOLVChartCtrl& temp = b.view.Chart(kChartTemperature);
  EXPECT_EQ(temp.GetSerie(0)->GetUnit(), "°F");
  EXPECT_DOUBLE_EQ(temp.GetSerie(1)->GetYPointValue(0), 68);
  EXPECT_DOUBLE_EQ(temp.GetSerie(0)->GetYPointValue(3), kNoValue);  // raw 255 in Celsius stays no reading
  double lo = 0, hi = 0;
  temp.GetAxisRange(lo, hi, false);
  EXPECT_LT(lo, 68);
  EXPECT_GT(hi, 68);
  EXPECT_EQ(temp.GetSerie(6)->GetName(), "Min. Temp: 32.000");
  EXPECT_EQ(temp.GetSerie(7)->GetName(), "Max. Temp: 113.000");
}

TEST(ChartViewTest, VoltageSumModeIgnoresMissingModules) {
  ViewsTestApp();
  HandSet h(2, 6);
  ASSERT_TRUE(h.ok());
  FillHandSet(h);
  CDolvSelection sel = SelectAll(h.set, kT0, kT0 + 7 * 60);
  sel.valueType = kValueTypeVoltageSum;
  FrameStub frame;
  CDOLVChartView v;
  v.SetSettings({});
  v.SetDeviceConfig(Limits());
  v.SetFrameTarget(&frame);
  v.resize(800, 1400);
  v.SetDolvData(nullptr, nullptr, &sel);
  CDOLVChartCtrl& volt = v.Chart(kChartVoltage);
  ASSERT_EQ(volt.GetSerieCount(), 2 + 4 + 1);
  EXPECT_EQ(volt.GetSerie(0)->GetName(), "Voltage (sum) String 1.");
  EXPECT_TRUE(volt.GetSerie(6)->IsMarker());
  EXPECT_DOUBLE_EQ(volt.GetSerie(6)->GetXPointValue(0), Ole(kT0 + 5 * 60));
  EXPECT_NEAR(volt.GetSerie(0)->GetYPointValue(0), 2.35 + 2.37, 1e-9);  // module 1 missing: left out
  EXPECT_TRUE(volt.m_bSumMode);
  CDOLVChartCtrl& bars = v.Chart(kChartBars);
  ASSERT_GE(bars.GetSerieCount(), 2);
  EXPECT_NEAR(bars.GetSerie(0)->GetYPointValue(0), 3 * 1.85 + 0.03, 1e-9);
  EXPECT_LT(bars.m_ValueMax, 100);  // no 4.3e9 V bar from a missing module
}

TEST(ChartViewTest, RequestsPumpedDuringABuildWaitForItsEnd) {
  ViewsTestApp();
  HandSet h(2, 6);
  ASSERT_TRUE(h.ok());
  FillHandSet(h);
  CDolvSelection first = SelectAll(h.set, kT0, kT0 + 7 * 60);
  CDolvSelection second = first;
  for (int m = 3; m < 6; ++m) second.SelectModule(m, false);
  FrameStub frame;
  CDOLVChartView v;
  v.SetSettings({});
  v.SetDeviceConfig(Limits());
  v.SetFrameTarget(&frame);
  v.resize(800, 1400);
  int steps = 0;
  std::vector<intptr_t> abortAnswers;
  v.SetProgress([](int) {},
                [&] {
                  // What a pumped event could do in the middle of a build: a new selection, switching charts
                  // off, rebuilding the equalising chart, closing the window.
                  if (++steps != 2) return;
                  v.SetDolvData(nullptr, nullptr, &second);
                  SendUserMessage(&v, WM_CHART_SHOWKIND, kChartVoltage, 0);
                  SendUserMessage(&v, WM_CHART_SCALEEQ);
                  abortAnswers.push_back(SendUserMessage(&v, WM_CHART_ABORTDRAW));
                });
  v.SetDolvData(nullptr, nullptr, &first);
  // The first build finished whole: nothing was freed under it.
  EXPECT_EQ(v.Chart(kChartVoltage).GetSerieCount(), 11);
  ASSERT_EQ(abortAnswers.size(), 1u);
  EXPECT_EQ(abortAnswers[0], 0);  // the close waits while a build runs
  // The close was answered "wait"; it is not carried out here, so the charts may draw again.
  for (int i = 0; i < kChartCount; ++i) v.Chart(i).SetAbortDraw(false);
  // The held-back requests run afterwards, in order.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(v.Chart(kChartTemperature).GetSerieCount(), 3 + 4);  // the second selection
  EXPECT_EQ(v.Selection().GetSeriesFlag(kChartVoltage), 0);
  EXPECT_TRUE(v.Chart(kChartVoltage).isHidden());
  EXPECT_EQ(SendUserMessage(&v, WM_CHART_ABORTDRAW), 1);
}

// A continuous constant log of 30 days at one row a minute, gap detection at 60 minutes: the voltage line has
// no break, with fast drawing on and off.
TEST(ChartViewTest, ThirtyDaysOfConstantRowsDrawWithoutABreak) {
  ViewsTestApp();
  HandSet h(1, 1);
  ASSERT_TRUE(h.ok());
  const int n = 30 * 1440;
  for (int i = 0; i < n; ++i) h.AddRow(kMayT0 + 60LL * i, {HandSet::Sample(2.25, 20, 1, 0)});
  for (bool fast : {true, false}) {
    CDolvSelection sel = SelectAll(h.set, kMayT0, kMayT0 + 60LL * n);
    for (int i = 1; i < CDolvSelection::kSeries; ++i) sel.SetSeriesFlag(i, 0);
    ChartViewSettings s;
    s.fastDraw = fast;
    s.gapEnabled = true;
    s.gapMinutes = 60;
    CDOLVChartView v;
    v.SetSettings(s);
    v.SetDeviceConfig(Limits());
    v.resize(400, 300);  // one pixel spans about 108 minutes
    v.SetDolvData(nullptr, nullptr, &sel);
    CDOLVChartCtrl& volt = v.Chart(kChartVoltage);
    auto* serie = static_cast<CChartLineSerie*>(volt.GetSerie(0));
    if (fast) {
      EXPECT_LT(serie->GetPointsCount(), n / 20) << "fast drawing keeps few points";
    }
    const QImage& img = volt.GetMemoryDC();
    ASSERT_FALSE(img.isNull());
    const QPoint a = serie->ValueToScreen(Ole(kMayT0), 2.25);
    const QPoint z = serie->ValueToScreen(Ole(kMayT0 + 60LL * (n - 1)), 2.25);
    const QColor colour = serie->GetColor();
    int missing = 0;
    for (int x = a.x() + 1; x < z.x(); ++x) {
      bool hit = false;
      for (int dy = -1; dy <= 1 && !hit; ++dy) hit = QColor(img.pixel(x, a.y() + dy)).rgb() == colour.rgb();
      missing += !hit;
    }
    EXPECT_GT(z.x() - a.x(), 200);
    EXPECT_EQ(missing, 0) << (fast ? "fast" : "plain") << " drawing broke the line";
  }
}

// More modules than one pass over the rows takes, the last one missing from every fifth row: each module's serie
// holds that module's values, in module order, with fast drawing on and off.
TEST(ChartViewTest, ManyModulesGatheredTogetherKeepTheirOwnValues) {
  ViewsTestApp();
  const int modules = 80, rows = 200;
  HandSet h(2, modules);
  ASSERT_TRUE(h.ok());
  // Module m's values lie in a band of its own: base + m * spacing, plus up to 6 steps.
  struct Kind {
    int chart;
    double base, spacing, step;
  } kinds[] = {{kChartVoltage, 2.0, 0.001, 0.0001}, {kChartTemperature, 10, 0.1, 0.01},
               {kChartResistance, 1, 0.05, 0.005}};
  for (int i = 0; i < rows; ++i) {
    std::vector<CDolvSample> values;
    for (int m = 0; m < modules - (i % 5 == 0 ? 1 : 0); ++m) {
      const double k = i % 7;
      values.push_back(HandSet::Sample(2.0 + 0.001 * m + 0.0001 * k, 10 + 0.1 * m + 0.01 * k, 1 + 0.05 * m + 0.005 * k,
                                       0));
    }
    h.AddRow(kMayT0 + 600LL * i, values);
  }
  std::vector<ChartPoints> plain[kChartCount];
  for (bool fast : {false, true}) {
    CDolvSelection sel = SelectAll(h.set, kMayT0, kMayT0 + 600LL * rows);
    ChartViewSettings s;
    s.fastDraw = fast;
    s.gapEnabled = true;
    CDOLVChartView v;
    v.SetSettings(s);
    v.SetDeviceConfig(Limits());
    v.resize(300, 200);
    v.SetDolvData(nullptr, nullptr, &sel);
    for (const Kind& k : kinds) {
      CDOLVChartCtrl& ch = v.Chart(k.chart);
      ASSERT_GE(ch.GetSerieCount(), modules) << k.chart;
      for (int m = 0; m < modules; ++m) {
        const ChartPoints& pts = ch.GetSerie(m)->GetPoints();
        const int want = m == modules - 1 ? rows - rows / 5 : rows;
        if (fast) {
          const ChartPoints& all = plain[k.chart][size_t(m)];
          ASSERT_FALSE(pts.empty()) << k.chart << " module " << m;
          EXPECT_LE(pts.size(), all.size()) << k.chart << " module " << m;
          EXPECT_EQ(pts.front().x, all.front().x) << k.chart << " module " << m;
          EXPECT_EQ(pts.back().x, all.back().x) << k.chart << " module " << m;
        } else {
          EXPECT_EQ(int(pts.size()), want) << k.chart << " module " << m;
          plain[k.chart].push_back(pts);
        }
        const double lo = k.base + k.spacing * m - 1e-9, hi = k.base + k.spacing * m + 6 * k.step + 1e-9;
        for (const ChartPoint& p : pts)
          ASSERT_TRUE(p.y >= lo && p.y <= hi) << k.chart << " module " << m << (fast ? " fast " : " plain ") << p.y;
      }
    }
  }
}

TEST(ChartViewTest, OffscreenRendersOfTheSevenChartsShowLimitLinesAndSerieColours) {
  ViewsTestApp();
  ViewsTempDir dir;
  devgen::DeviceSpec spec;
  spec.strings = 2;
  spec.modules = 8;
  spec.days = 2;
  spec.interval = 600;
  spec.dischargeDay = 1;
  const devgen::Device dev = devgen::WriteDevice(dir.file("dev"), spec);
  CDolvData set;
  ASSERT_FALSE(dev.format2Files.empty());
  ASSERT_TRUE(set.Open(dev.format2Files.front()));
  for (const std::string& f : dev.format2Files) set.AddFile(0, f);
  ASSERT_GT(set.Samples().size(), 100u);
  CDolvSelection sel = SelectAll(set, set.Samples().front().time, set.Samples().back().time);
  FrameStub frame;
  CDOLVChartView v;
  v.SetSettings({});
  ChartDeviceConfig cfg = Limits();
  cfg.module.voltThresholds[0] = 10.5;  // 12 V blocks
  cfg.module.voltThresholds[1] = 14.4;
  cfg.module.voltWarnThresholds[0] = 11.0;
  cfg.module.voltWarnThresholds[1] = 14.0;
  cfg.module.impcThresholds[1] = 20;
  cfg.module.impcWarnThresholds[1] = 15;
  v.SetDeviceConfig(cfg);
  v.SetFrameTarget(&frame);
  v.resize(900, 2100);
  v.SetDolvData(nullptr, nullptr, &sel);
  const char* out = std::getenv("DOLV_SCREENSHOT_DIR");
  const QColor red(255, 0, 0), orange(255, 150, 0);
  for (int c = 0; c < kChartCount; ++c) {
    CDOLVChartCtrl& ch = v.Chart(c);
    const QImage& img = ch.GetMemoryDC();
    ASSERT_FALSE(img.isNull()) << c;
    img.save(QString::fromStdString(dir.file("chart" + std::to_string(c) + ".png")));
    if (out) {
      img.save(QString("%1/chart%2.png").arg(out).arg(c));
    }
    const QRect plot = ch.GetPlotRect().ToQRect();
    const bool limits = c == kChartVoltage || c == kChartTemperature || c == kChartResistance || c == kChartBars;
    if (limits) {
      EXPECT_GT(CountColour(img, red, plot), 20) << "error limit lines of chart " << c;
      EXPECT_GT(CountColour(img, orange, plot), 20) << "warning limit lines of chart " << c;
    }
    // Every module or string serie shows in its colour (drawn alone, since equal values cover each other).
    int coloured = 0, series = 0;
    for (int i = 0; i < ch.GetSerieCount(); ++i) {
      CChartSerie* s = ch.GetSerie(i);
      if (s->IsFixed() || s->GetPointsCount() == 0) continue;
      ++series;
      std::vector<bool> was;
      for (int k = 0; k < ch.GetSerieCount(); ++k) {
        was.push_back(ch.GetSerie(k)->IsVisible());
        if (!ch.GetSerie(k)->IsFixed()) ch.GetSerie(k)->SetVisible(k == i);
      }
      ch.RefreshCtrl();
      const QImage& alone = ch.GetMemoryDC();
      if (s->GetType() == SERIE_BAR) {
        // Bars are shaded from their colour to the gradient colour: look at the bar's middle for its hue.
        const ChartRect br = static_cast<CChartBarSerie*>(s)->GetBarRect(0);
        const QColor px(alone.pixel((br.left + br.right) / 2, (br.top + br.bottom) / 2));
        coloured += std::abs(px.hue() - s->GetColor().hue()) <= 10 && px.saturation() > 150;
      } else {
        coloured += CountColour(alone, s->GetColor(), plot) > 0;
      }
      for (int k = 0; k < ch.GetSerieCount(); ++k) ch.GetSerie(k)->SetVisible(was[size_t(k)]);
    }
    ch.RefreshCtrl();
    EXPECT_GT(series, 0) << "chart " << c;
    EXPECT_EQ(coloured, series) << "chart " << c;
  }
  ASSERT_EQ(frame.figures.size(), 1u);
  EXPECT_GT(frame.figures[0].meanCurrent, 0);
}

TEST(ChartViewTest, HighlightZoomLevelsEscapeAndCursor) {
  BuiltView b;
  CDOLVChartView& v = b.view;
  // Shift+click on module 2 in the temperature chart highlights it in all module charts with its trend line.
  EXPECT_EQ(SendUserMessage(&v, WM_CHART_SERIECLICK, 1081, 2), 1);
  for (int c : {kChartVoltage, kChartTemperature, kChartResistance, kChartEqualising}) {
    EXPECT_TRUE(v.Chart(c).GetSerie(2)->IsHighlighted()) << c;
  }
  EXPECT_TRUE(v.Chart(kChartResistance).GetSerie(v.TrendSerieOf(2))->IsVisible());
  SendUserMessage(&v, WM_CHART_SERIECLICK, 1081, 2);
  EXPECT_FALSE(v.Chart(kChartVoltage).GetSerie(2)->IsHighlighted());
  EXPECT_FALSE(v.Chart(kChartResistance).GetSerie(v.TrendSerieOf(2))->IsVisible());
  EXPECT_EQ(SendUserMessage(&v, WM_CHART_SERIECLICK, 1080, 0), 0);  // the bar chart does not notify

  // A level beyond every chart's own table stays inside it.
  SendUserMessage(&v, WM_CHART_SETZOOMLEVEL, 50);
  EXPECT_TRUE(v.IsZoomed());
  EXPECT_FALSE(v.IsCommandEnabled(32806));  // no fixed scaling toggle while zoomed
  double a, z;
  v.Chart(kChartVoltage).GetAxisRange(a, z, true);
  EXPECT_LT(z - a, Ole(kT0 + 7 * 60) - Ole(kT0));
  SendUserMessage(&v, WM_KEYUP, kVkEscape, 0);
  EXPECT_FALSE(v.IsZoomed());
  ASSERT_FALSE(b.frame.sliders.empty());
  EXPECT_EQ(b.frame.sliders.back(), 0);
  v.Chart(kChartVoltage).GetAxisRange(a, z, true);
  EXPECT_NEAR(z - a, Ole(kT0 + 7 * 60) - Ole(kT0), 1e-9);

  // Dropping the cursor after the last row leaves the bars as they were; inside it moves them.
  CDOLVChartCtrl& volt = v.Chart(kChartVoltage);
  const QPoint after = volt.GetSerie(0)->ValueToScreen(Ole(kT0 + 7 * 60 + 30), 2.0);
  ChartRect r;
  r.left = after.x() + 3;
  r.right = r.left + 1;
  EXPECT_EQ(v.OnCursorSet(1078, &r), 0);
  EXPECT_DOUBLE_EQ(v.Chart(kChartBars).GetSerie(0)->GetYPointValue(0), 1.85);
  const QPoint inside = volt.GetSerie(0)->ValueToScreen(Ole(kT0 + 60), 2.0);
  r.left = inside.x() - 1;
  EXPECT_EQ(v.OnCursorSet(1078, &r), 1);
  EXPECT_DOUBLE_EQ(v.Chart(kChartBars).GetSerie(0)->GetYPointValue(0), 2.20);
  EXPECT_DOUBLE_EQ(volt.GetSerie(volt.GetSerieCount() - 1)->GetXPointValue(0), Ole(kT0 + 60));
  EXPECT_EQ(b.frame.figures.size(), 2u);

  // Fixed scaling off: the module charts follow their data.
  SendUserMessage(&v, WM_CHART_FIXEDSCALE);
  EXPECT_FALSE(v.IsFixedScaling());
  v.Chart(kChartResistance).GetAxisRange(a, z, false);
  EXPECT_DOUBLE_EQ(a, 2.5);
  EXPECT_DOUBLE_EQ(z, 2.5);
}

TEST(ChartViewTest, AdvancedPageTakesNoPartInTheDataFlow) {
  ViewsTestApp();
  CAdvanced page;
  CDolvDevice dev;
  dev.name = "x";
  dev.dst = "/nonexistent";
  page.SetDolvData(&dev, nullptr, nullptr);
  EXPECT_TRUE(page.Device().name.empty());
  EXPECT_EQ(page.WindowId(), 162);
}

TEST(ChartViewTest, BarPositionsFollowTheModuleNumbering) {
  ViewsTestApp();
  HandSet h(4, 96);
  ASSERT_TRUE(h.ok());
  for (int r = 0; r < 3; ++r) h.AddUniformRow(kT0 + 60 * r, HandSet::Sample(2.2 - 0.1 * r, 20, 1, 0));
  struct Case {
    bool tooltips;
    double first, last;
  } cases[] = {{false, 49, 72}, {true, 1, 24}};
  for (const Case& c : cases) {
    CDolvSelection sel = SelectAll(h.set, kT0, kT0 + 120);
    sel.stringIndex = 2;
    ChartViewSettings s;
    s.moduleTooltips = c.tooltips;
    CDOLVChartView v;
    v.SetSettings(s);
    v.SetDeviceConfig(Limits());
    v.resize(800, 1400);
    v.SetDolvData(nullptr, nullptr, &sel);
    CDOLVChartCtrl& bars = v.Chart(kChartBars);
    ASSERT_EQ(bars.GetSerieCount(), 24 + 4);
    EXPECT_DOUBLE_EQ(bars.GetSerie(0)->GetXPointValue(0), c.first);
    EXPECT_DOUBLE_EQ(bars.GetSerie(23)->GetXPointValue(0), c.last);
    EXPECT_DOUBLE_EQ(bars.GetSerie(0)->GetYPointValue(0), 2.0);  // the last row has the lowest sum
    EXPECT_EQ(v.Chart(kChartVoltage).GetSerieCount(), 24 + 4 + 1);
  }
}

TEST(ChartViewTest, NarrowZoomRectangleTakesTheLastLevelOnEveryChart) {
  ViewsTestApp();
  HandSet h(1, 2);
  ASSERT_TRUE(h.ok());
  for (int r = 0; r < 24 * 60; ++r) h.AddUniformRow(kMayT0 + 60 * r, HandSet::Sample(2.2, 20, 1, 0));
  for (int r = 0; r < 24 * 60; r += 10) h.AddCurrent(kMayT0 + 60 * r, {{-10, 1}});
  CDolvSelection sel = SelectAll(h.set, kMayT0, kMayT0 + 24 * 3600);
  sel.mode = 1;
  sel.SetSeriesFlag(kChartBars, 0);
  FrameStub frame;
  CDOLVChartView v;
  v.SetSettings({});
  v.SetDeviceConfig(Limits());
  v.SetFrameTarget(&frame);
  v.resize(800, 1400);
  v.SetDolvData(nullptr, nullptr, &sel);
  CDOLVChartCtrl& volt = v.Chart(kChartVoltage);
  const int levels = int(volt.GetZoomLevels().size());
  ASSERT_GT(levels, 5);
  // No wider than a pixel: narrower than the smallest level's span.
  ChartZoomRequest req;
  req.controlId = 1078;
  const ChartRect& plot = volt.GetPlotRect();
  req.rect.left = (plot.left + plot.right) / 2;
  req.rect.right = req.rect.left;
  req.rect.top = plot.top + 10;
  req.rect.bottom = plot.bottom - 10;
  EXPECT_EQ(v.ZoomRect(&req), 1);
  ASSERT_FALSE(frame.sliders.empty());
  EXPECT_EQ(frame.sliders.back(), levels - 1);
  EXPECT_TRUE(v.IsZoomed());
  double a, z, ca, cz;
  volt.GetAxisRange(a, z, true);
  EXPECT_LT(z - a, 1.0 / 24);
  for (int c : {kChartTemperature, kChartCurrent, kChartResistance, kChartEqualising, kChartACCurrent}) {
    v.Chart(c).GetAxisRange(ca, cz, true);
    EXPECT_DOUBLE_EQ(ca, a) << c;
    EXPECT_DOUBLE_EQ(cz, z) << c;
  }
  // Level steps beyond the current charts' shorter tables stay inside them.
  EXPECT_EQ(SendUserMessage(&v, WM_CHART_RESETZOOM), 1);
  v.ZoomToLevel(levels - 1);
  v.Chart(kChartCurrent).GetAxisRange(ca, cz, true);
  EXPECT_LT(ca, cz);
  // Key panning moves every shown chart the same number of pixels towards later times.
  v.OnZoomOut();
  SendUserMessage(&v, WM_CHART_SETZOOMLEVEL, 2);
  volt.GetAxisRange(a, z, true);
  v.Chart(kChartTemperature).GetAxisRange(ca, cz, true);
  EXPECT_EQ(v.PanKey(1078, 39), 1);
  double a2, z2;
  volt.GetAxisRange(a2, z2, true);
  EXPECT_GT(a2, a);
  EXPECT_NEAR(z2 - a2, z - a, 1e-9);
  double ta, tz;
  v.Chart(kChartTemperature).GetAxisRange(ta, tz, true);
  EXPECT_GT(ta, ca);
}
