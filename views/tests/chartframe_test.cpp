// The chart view inside the started viewer: a time-range choice builds its charts, the busy guard holds requests
// made while they are built, and the discharge figures reach the navigation pane.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <functional>
#include <set>

#include "app/navi_pane.h"
#include "app/user_messages.h"
#include "chart/chartaxis.h"
#include "chart/chartdraw.h"
#include "chart/chartserie.h"
#include "views/tests/chartframe_fixture.h"

using namespace dolv;

namespace {

using ChartViewInFrame = ChartsInFrame;

bool Dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 160; }

// Time and value range of a chart's axes.
struct AxisRanges {
  double t0 = 0, t1 = 0, v0 = 0, v1 = 0;
};
AxisRanges Ranges(CDOLVChartCtrl& ch) {
  AxisRanges r;
  ch.GetAxisRange(r.t0, r.t1, true);
  ch.GetAxisRange(r.v0, r.v1, false);
  return r;
}

// Saves a picture where DOLV_SCREENSHOT_DIR points, to look at by eye.
void KeepPicture(const QImage& img, const char* name) {
  if (const char* dir = std::getenv("DOLV_SCREENSHOT_DIR"); dir && *dir) img.save(QString("%1/%2").arg(dir, name));
}

}  // namespace

TEST_F(ChartViewInFrame, EndValueChoiceBuildsTheChartsAndShowsTheFigures) {
  CDolvData* set = LoadPlant(Spec(2, 8, 2, 600, 1));
  ASSERT_NE(set, nullptr);
  EXPECT_NE(qobject_cast<QWidget*>(frame().FindView(162)), nullptr);
  CDOLVChartView* view = ChartWholePeriod(set, ID_VIEW_VOLTAGE, 1, 2, true);
  ASSERT_NE(view, nullptr);

  EXPECT_EQ(frame().ActiveView(), view);
  EXPECT_TRUE(view->Chart(kChartVoltage).m_bBuilt);
  EXPECT_TRUE(view->Chart(kChartBars).m_bBuilt);
  const int n = view->Chart(kChartVoltage).GetSerieCount();
  ASSERT_EQ(n, 8 + 4 + 1);
  EXPECT_TRUE(view->Chart(kChartVoltage).GetSerie(n - 1)->IsMarker());
  // The figures went to the navigation pane: the period's hours.
  const double hours = double(set->GetLastTime(0) - set->GetFirstTime(0)) / 3600.0;
  EXPECT_NEAR(frame().Navi()->DurationText().toDouble(), hours, 1e-3);
  EXPECT_FALSE(frame().Navi()->MeanCurrentText().isEmpty());
  EXPECT_GE(view->ZoomLevelCount(), 2);

  // Switching the temperature chart on from the pane builds it; afterwards nothing is drawing.
  frame().Navi()->SetChecked(IDC_CHECK_TEMPERATURE, true);
  frame().ShowChartKind(kChartTemperature, IDC_CHECK_TEMPERATURE);
  RunEvents(20);
  EXPECT_TRUE(view->Chart(kChartTemperature).m_bBuilt);
  EXPECT_EQ(view->Chart(kChartTemperature).GetSerieCount(), 8 + 4);
  EXPECT_EQ(SendUserMessage(view, WM_CHART_ABORTDRAW), 1);
}

// Fahrenheit chosen for a device without its own configuration: readings, limit lines and the value axis are all
// Fahrenheit, so the fixed axis holds the readings.
TEST_F(ChartViewInFrame, FahrenheitChartHoldsItsReadingsWithinFahrenheitLimits) {
  AppSettings settings = StartSettings();
  settings.TemperatureUnit = 2;
  ASSERT_TRUE(Restart(settings));
  CDOLVChartView* view = ChartWholePeriod(LoadPlant(Spec(1, 4, 1, 1800, -1)), ID_VIEW_TEMPERATURE, 2, 0, false);
  ASSERT_NE(view, nullptr);
  CDOLVChartCtrl& temp = view->Chart(kChartTemperature);
  ASSERT_TRUE(temp.m_bBuilt);
  ASSERT_EQ(temp.GetSerieCount(), 4 + 4);
  EXPECT_EQ(temp.GetSerie(0)->GetUnit(), "°F");
  // The library's default limits 5..35 °C, as Fahrenheit.
  EXPECT_EQ(temp.GetSerie(4)->GetName(), "Min. Temp: 41.000");
  EXPECT_EQ(temp.GetSerie(5)->GetName(), "Max. Temp: 95.000");
  double lo = 0, hi = 0;
  temp.GetAxisRange(lo, hi, false);
  EXPECT_GT(temp.m_ValueMin, 50);  // readings of a room around 20 °C
  EXPECT_LE(lo, temp.m_ValueMin);
  EXPECT_GE(hi, temp.m_ValueMax);
  EXPECT_LE(lo, 41);
  EXPECT_GE(hi, 95);
}

// The resistance chart of an 8 x 32 device: its value axis keeps clear of its tick labels and its unit is drawn
// whole; stacked with four more charts, every plot area starts and ends at the same x.
TEST_F(ChartViewInFrame, StackedChartsLineUpAndTheResistanceAxisShowsItsLabelsAndUnit) {
  CDolvData* set = LoadPlant(Spec(8, 256, 2, 1200, 1));
  frame().resize(1280, 900);
  frame().show();
  CDOLVChartView* view = ChartWholePeriod(set, ID_VIEW_RESISTANCE, 4, 0, true);
  ASSERT_NE(view, nullptr);

  {
    CDOLVChartCtrl& res = view->Chart(kChartResistance);
    const QImage img = res.grab().toImage();
    KeepPicture(img, "resistance.png");
    const ChartRect plot = res.GetPlotRect();
    const int axisX = plot.left - 1;
    ASSERT_GT(axisX, 10);
    // Left of the axis line only the tick marks (whole 4-pixel dashes) touch the 4 columns next to it.
    int labelPixels = 0;
    for (int y = plot.top; y <= plot.bottom; ++y) {
      const bool tickMark = Dark(img, axisX - 1, y) && Dark(img, axisX - 3, y);
      for (int x = 3; x < axisX; ++x) {
        if (!Dark(img, x, y)) continue;
        if (x >= axisX - 4) {
          EXPECT_TRUE(tickMark) << "label pixel against the axis line at " << x << "," << y;
        } else {
          ++labelPixels;
        }
      }
    }
    EXPECT_GT(labelPixels, 50);
    // The unit, in the band between the title and the plot, is drawn whole and clear of the chart's edge.
    const QFont font = res.GetVertAxis()->GetFont();
    const int unitWidth = ChartTextSize(font, "mOhm").width();
    int first = -1, last = -1;
    for (int x = 0; x < plot.left + unitWidth; ++x)
      for (int y = plot.top - 16; y < plot.top - 1; ++y)
        if (Dark(img, x, y)) {
          if (first < 0) first = x;
          last = x;
        }
    EXPECT_GE(first, 3);
    EXPECT_GE(last - first + 1, unitWidth - 2);
  }

  for (auto [kind, box] : {std::pair{kChartVoltage, IDC_CHECK_VOLTAGE}, {kChartTemperature, IDC_CHECK_TEMPERATURE},
                           {kChartCurrent, IDC_CHECK_CURRENT}, {kChartEqualising, IDC_CHECK_EQUALISING}}) {
    frame().Navi()->SetChecked(box, true);
    frame().ShowChartKind(kind, box);
  }
  RunEvents(50);
  const QImage img = view->grab().toImage();
  KeepPicture(img, "stacked.png");
  std::vector<int> lefts, rights;
  for (int c : {kChartVoltage, kChartTemperature, kChartCurrent, kChartResistance, kChartEqualising}) {
    CDOLVChartCtrl& ch = view->Chart(c);
    ASSERT_TRUE(ch.isVisible()) << c;
    const ChartRect plot = ch.GetPlotRect();
    const int left = ch.x() + plot.left, right = ch.x() + plot.right;
    // The picture shows the plot's frame there: the axis line at its left, its border at its right (where no
    // serie covers it).
    int axis = 0, border = 0;
    for (int y = ch.y() + plot.top + 1; y < ch.y() + plot.bottom; ++y) {
      axis += Dark(img, left - 1, y);
      border += QColor(img.pixel(right, y)) == QColor(128, 128, 128);
    }
    EXPECT_EQ(axis, plot.bottom - plot.top - 1) << c;
    EXPECT_GT(border, (plot.bottom - plot.top) / 2) << c;
    lefts.push_back(left);
    rights.push_back(right);
  }
  EXPECT_EQ(std::set<int>(lefts.begin(), lefts.end()).size(), 1u);
  EXPECT_EQ(std::set<int>(rights.begin(), rights.end()).size(), 1u);

  // Settled: no chart keeps asking the others to draw again.
  const int shownCharts[] = {kChartVoltage, kChartTemperature, kChartCurrent, kChartResistance, kChartEqualising};
  std::vector<int> draws;
  for (int c : shownCharts) draws.push_back(view->Chart(c).GetDrawCount());
  RunEvents(30);
  for (size_t i = 0; i < draws.size(); ++i) EXPECT_EQ(view->Chart(shownCharts[i]).GetDrawCount(), draws[i]) << i;

  // Fixed scaling off rescales the module charts only (their labels change); the others follow them.
  frame().OnCommand(ID_FIXED_SCALING);
  RunEvents(30);
  std::set<int> after;
  for (int c : shownCharts) after.insert(view->Chart(c).x() + view->Chart(c).GetPlotRect().left);
  EXPECT_EQ(after.size(), 1u);
}

// The tools pane's "Fixed value axis scaling" and the Chart menu's item show the scaling in force: ticked, with
// the value axis spanning the configured limits, when a period opens; unticked, with the axis fitted to the data,
// after a toggle; ticked again when the device is loaded anew and a period opened.
TEST_F(ChartViewInFrame, FixedScalingBoxShowsTheScalingAtStartAfterAToggleAndAfterAReload) {
  QCheckBox* box = frame().Navi()->findChild<QCheckBox*>(ResName(ID_FIXED_SCALING));
  QAction* item = frame().Action(ID_FIXED_SCALING);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(box->isChecked());  // the program starts with the configured limits
  EXPECT_FALSE(box->isEnabled());  // no chart yet

  CDOLVChartView* view = ChartWholePeriod(LoadPlant(Spec(1, 4, 1, 1800, -1)), ID_VIEW_VOLTAGE, 1, 0, false);
  ASSERT_NE(view, nullptr);
  // Whether the voltage axis spans both alarm limits (fixed) or keeps to the data inside them (fitted).
  auto axisSpansLimits = [&] {
    CDOLVChartCtrl& v = view->Chart(kChartVoltage);
    double lo = 0, hi = 0;
    v.GetAxisRange(lo, hi, false);
    EXPECT_GT(v.m_ValueMin, v.m_FixedValueMin);  // the data lie inside the limits
    EXPECT_LT(v.m_ValueMax, v.m_FixedValueMax);
    return lo <= v.m_FixedValueMin && hi >= v.m_FixedValueMax;
  };
  struct Moment {
    const char* what;
    std::function<void()> act;
    bool fixed;
  } moments[] = {
      {"the charts open", [] {}, true},
      {"a click on the box", [&] { box->click(); }, false},
      {"the menu item", [&] { item->trigger(); }, true},
      {"another click", [&] { box->click(); }, false},
      {"the device loaded again and a period opened",
       [&] {
         ASSERT_GT(app().LoadDevice(Device("plant")), 0u);
         view = ChartWholePeriod(frame().LogSets().front().get(), ID_VIEW_VOLTAGE, 1, 0, false);
       },
       true},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    m.act();
    RunEvents(20);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->IsFixedScaling(), m.fixed);
    EXPECT_EQ(box->isChecked(), m.fixed);
    EXPECT_EQ(item->isChecked(), m.fixed);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(axisSpansLimits(), m.fixed);
  }
}

// The cursor keys pan every shown chart but the bar chart by 30 pixels, whether a chart or the view itself has the
// focus, and the Pan menu does the same from anywhere; with the navigation pane's controls focused the keys stay
// theirs.
TEST_F(ChartViewInFrame, CursorKeysAndPanMenuPanEveryChartButTheBars) {
  CDolvData* set = LoadPlant(Spec(1, 4, 2, 600, 1));
  frame().resize(1280, 900);
  frame().show();
  frame().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame(), 30000));
  CDOLVChartView* view = ChartWholePeriod(set, ID_VIEW_VOLTAGE, 1, 2, true);
  ASSERT_NE(view, nullptr);
  frame().Navi()->SetChecked(IDC_CHECK_TEMPERATURE, true);
  frame().ShowChartKind(kChartTemperature, IDC_CHECK_TEMPERATURE);
  RunEvents(50);
  ASSERT_EQ(frame().ActiveView(), view);
  CDOLVChartCtrl& volt = view->Chart(kChartVoltage);
  CDOLVChartCtrl& temp = view->Chart(kChartTemperature);
  CDOLVChartCtrl& bars = view->Chart(kChartBars);
  ASSERT_TRUE(volt.m_bBuilt && temp.m_bBuilt && bars.m_bBuilt);
  QWidget* radio = frame().Navi()->findChild<QWidget*>(ResName(IDC_AXIS_TIME));
  ASSERT_NE(radio, nullptr);

  enum class Route { ChartFocused, ViewFocused, Menu };
  // dx, dy: the direction in which the shown period (dx) and the shown values (dy) move.
  struct Case {
    Qt::Key key;
    int command;
    int dx, dy;
  };
  const Case cases[] = {
      {Qt::Key_Left, ID_PAN_LEFT, -1, 0},
      {Qt::Key_Right, ID_PAN_RIGHT, 1, 0},
      {Qt::Key_Up, ID_PAN_UP, 0, 1},
      {Qt::Key_Down, ID_PAN_DOWN, 0, -1},
  };
  for (const Case& c : cases) {
    for (Route route : {Route::ChartFocused, Route::ViewFocused, Route::Menu}) {
      SCOPED_TRACE(testing::Message() << "key " << c.key << " route " << int(route));
      struct Before {
        CDOLVChartCtrl* ch;
        AxisRanges r;
        double dt, dv;  // the values 30 pixels span on the time and the value axis
      };
      std::vector<Before> panned;
      for (CDOLVChartCtrl* ch : {&volt, &temp}) {
        const QPoint mid = ch->rect().center();
        panned.push_back({ch, Ranges(*ch),
                          ch->GetHorzAxis()->ScreenToValue(mid.x() + 30) - ch->GetHorzAxis()->ScreenToValue(mid.x()),
                          ch->GetVertAxis()->ScreenToValue(mid.y()) - ch->GetVertAxis()->ScreenToValue(mid.y() + 30)});
      }
      const AxisRanges barsBefore = Ranges(bars);

      switch (route) {
        case Route::ChartFocused:
          temp.setFocus();
          break;
        case Route::ViewFocused:
          view->setFocus();
          break;
        case Route::Menu:
          radio->setFocus();
          break;
      }
      ASSERT_TRUE(QApplication::focusWidget() != nullptr);
      if (route == Route::Menu) {
        QAction* action = frame().Action(c.command);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        // The menu gives the keys to the charts: the first chart takes the focus.
        EXPECT_EQ(QApplication::focusWidget(), &volt);
      } else {
        QTest::keyClick(QApplication::focusWidget(), c.key);
      }
      RunEvents(10);

      for (const Before& b : panned) {
        const AxisRanges r = Ranges(*b.ch);
        const double span = b.r.t1 - b.r.t0;
        EXPECT_NEAR(r.t0 - b.r.t0, c.dx * b.dt, span * 1e-6) << b.ch->GetDlgCtrlID();
        EXPECT_NEAR(r.t1 - r.t0, span, span * 1e-6) << b.ch->GetDlgCtrlID();
        const double vspan = b.r.v1 - b.r.v0;
        EXPECT_NEAR(r.v0 - b.r.v0, c.dy * b.dv, vspan * 1e-6) << b.ch->GetDlgCtrlID();
      }
      const AxisRanges r = Ranges(bars);
      EXPECT_EQ(r.t0, barsBefore.t0);
      EXPECT_EQ(r.t1, barsBefore.t1);
      EXPECT_EQ(r.v0, barsBefore.v0);
    }
  }

  // A control of the navigation pane keeps its cursor keys: no chart moves or takes the focus.
  const AxisRanges voltBefore = Ranges(volt);
  radio->setFocus();
  QTest::keyClick(radio, Qt::Key_Right);
  RunEvents(10);
  const AxisRanges voltAfter = Ranges(volt);
  EXPECT_EQ(voltAfter.t0, voltBefore.t0);
  EXPECT_EQ(voltAfter.v0, voltBefore.v0);
  EXPECT_TRUE(frame().Navi()->isAncestorOf(QApplication::focusWidget()));
}

namespace {

class GermanChartsInFrame : public ChartsInFrame {
 protected:
  AppSettings StartSettings() const override {
    AppSettings s;
    s.Language = "de";
    return s;
  }
};

// Labels of an axis drawn last that keep their distance; the rectangles of those drawn.
std::vector<QRect> KeptLabelsApart(const CChartAxis& axis) {
  std::vector<QRect> kept;
  for (const CChartAxis::TickMark& m : axis.GetTickMarks())
    if (m.labelled) kept.push_back(m.label);
  for (size_t i = 1; i < kept.size(); ++i)
    EXPECT_GE(kept[i].left() - kept[i - 1].right() - 1, CChartAxis::kLabelGapX) << "label " << i;
  return kept;
}

}  // namespace

// The discharge end bar chart of 256 modules in the German window as it first opens, where the chart is narrower
// than in English: the module numbers under the bars stand apart, as the axis placed them and as the picture
// shows them. Drawn for a printout or a PNG at other widths, likewise.
TEST_F(GermanChartsInFrame, ModuleNumbersUnderTheBarsNeverRunTogether) {
  CDolvData* set = LoadPlant(Spec(8, 256, 2, 1200, 1));
  ASSERT_EQ(frame().size(), QSize(1100, 750));
  CDOLVChartView* view = ChartWholePeriod(set, ID_VIEW_VOLTAGE, 1, 2, true);
  ASSERT_NE(view, nullptr);
  CDOLVChartCtrl& bars = view->Chart(kChartBars);
  ASSERT_TRUE(bars.isVisible());
  ASSERT_GE(bars.GetSerieCount(), 256);
  const QImage img = bars.grab().toImage();
  KeepPicture(img, "bars-de.png");
  const CChartAxis& axis = *bars.GetHorzAxis();
  const std::vector<QRect> kept = KeptLabelsApart(axis);
  ASSERT_GE(kept.size(), 3u);
  // In the picture: the columns with ink along the labels' upper part (digits have no descenders, and the axis's
  // caption may stand below), from the first label to the last (the chart's edge is dark too), fall into one
  // group per label, each apart from the next by at least the gap.
  const int top = kept.front().top(), bottom = top + QFontMetrics(axis.GetFont()).ascent();
  std::vector<std::pair<int, int>> groups;  // first and last column with ink
  int blank = 1000;
  for (int x = std::max(0, kept.front().left() - 2); x <= std::min(img.width() - 1, kept.back().right() + 2); ++x) {
    bool ink = false;
    for (int y = top; y < bottom && !ink; ++y) ink = Dark(img, x, y);
    if (!ink) {
      ++blank;
      continue;
    }
    if (blank >= 3) groups.push_back({x, x});  // narrower spaces lie between the digits of one number
    groups.back().second = x;
    blank = 0;
  }
  ASSERT_EQ(groups.size(), kept.size());
  for (size_t i = 1; i < groups.size(); ++i)
    EXPECT_GE(groups[i].first - groups[i - 1].second - 1, CChartAxis::kLabelGapX) << "label " << i;

  // The same chart drawn into other widths, as printing and the PNG export draw it.
  for (int width = 200; width <= 1800; width += 100) {
    SCOPED_TRACE(width);
    view->ResizeBars(width);
    QImage out(width, 400, QImage::Format_RGB32);
    QPainter painter(&out);
    bars.DrawOnDC(painter, out.rect());
    EXPECT_FALSE(KeptLabelsApart(axis).empty());
  }
  view->ResizeBars(bars.width());
}
