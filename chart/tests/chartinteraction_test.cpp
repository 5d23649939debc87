// Interaction tests of the chart control: every mouse and keyboard gesture and the notification it sends.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "chart/charttooltipctrl.h"
#include "chart/oledate.h"
#include "chart_test_util.h"

namespace {

// Each test starts from an exposed 600x400 chart with control id 1234 and a flat line at 5, which
// is serie 0. Gestures are sent as Qt events and checked through signal spies. The chart only asks
// for a zoom; no test here connects an owner, so the ranges stay put after a zoom gesture.
class ChartInteraction : public ::testing::Test {
 protected:
  void SetUp() override {
    chart = MakeChart(600, 400);
    chart->SetDlgCtrlID(1234);
    line = AddLine(*chart, {0, 50, 100}, {5, 5, 5});
    line->SetName("S1.M1");
    chart->show();
    // An ASSERT in SetUp keeps the test body from running, so no gesture is sent to a window that
    // never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chart.get(), 30000));
    chart->RefreshCtrl();
    plot = chart->GetPlotRect();
  }
  QPoint PlotCentre() const { return QPoint(plot.left + plot.Width() / 2, plot.top + plot.Height() / 2); }
  // Builds the event by hand with only a vertical angle delta, 120 being one notch of a usual
  // wheel. sendEvent delivers it before returning, so a spy can be read straight afterwards.
  void Wheel(int delta) {
    const QPointF pos(PlotCentre());
    QWheelEvent e(pos, chart->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart.get(), &e);
  }

  std::unique_ptr<CChartCtrl> chart;
  CChartLineSerie* line = nullptr;
  // A copy taken at the end of SetUp. It does not follow later layout changes, so a test that
  // alters axes or labels has to read the plot again if it needs exact edges.
  ChartRect plot;
};

// Unpacks the first argument of the i-th emission. The spy must already hold more than i entries,
// which is why callers assert the count first.
ChartZoomRequest Request(const QSignalSpy& spy, int i = 0) { return spy.at(i).at(0).value<ChartZoomRequest>(); }

}  // namespace

TEST_F(ChartInteraction, AltDragWiderThanFivePixelsBothWaysAsksForARectangle) {
  QSignalSpy rect(chart.get(), &CChartCtrl::ChartZoomRect), zoom(chart.get(), &CChartCtrl::ChartZoomIn);
  // Starts at the lower right corner and drags up and left, 200 pixels across and 100 down to up,
  // so the reported corners have to be swapped into order.
  QTest::mousePress(chart.get(), Qt::LeftButton, Qt::AltModifier, QPoint(300, 250));
  EXPECT_TRUE(chart->IsZooming());
  QTest::mouseMove(chart.get(), QPoint(200, 200));
  QTest::mouseMove(chart.get(), QPoint(100, 150));
  QTest::mouseRelease(chart.get(), Qt::LeftButton, Qt::AltModifier, QPoint(100, 150));
  ASSERT_EQ(rect.count(), 1);
  EXPECT_EQ(zoom.count(), 0);
  const ChartZoomRequest r = Request(rect);
  // Key 0 marks a rectangle request, as opposed to the zoom-in and zoom-out keys of a click.
  EXPECT_EQ(r.key, 0);
  EXPECT_EQ(r.rect, (ChartRect{100, 150, 300, 250}));  // normalised
  EXPECT_EQ(r.controlId, 1234);
  EXPECT_EQ(r.fromMouse, 1);
  EXPECT_FALSE(chart->IsZooming());
}

TEST_F(ChartInteraction, AltDragOfFivePixelsOrLessIsAZoomClick) {
  QSignalSpy rect(chart.get(), &CChartCtrl::ChartZoomRect), zoom(chart.get(), &CChartCtrl::ChartZoomIn);
  QTest::mousePress(chart.get(), Qt::LeftButton, Qt::AltModifier, QPoint(100, 100));
  // 200 pixels wide but only 5 high: one side at the limit is enough to make the drag a click.
  QTest::mouseMove(chart.get(), QPoint(300, 105));
  QTest::mouseRelease(chart.get(), Qt::LeftButton, Qt::AltModifier, QPoint(300, 105));
  EXPECT_EQ(rect.count(), 0);
  ASSERT_EQ(zoom.count(), 1);
  EXPECT_EQ(Request(zoom).key, CHART_KEY_ZOOMIN);
  // A click request carries its point in the rectangle's left and top, and the point is where the
  // button was released, not where it was pressed.
  EXPECT_EQ(Request(zoom).rect.left, 300);
  EXPECT_EQ(Request(zoom).rect.top, 105);

  QTest::mouseClick(chart.get(), Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier, QPoint(200, 200));
  ASSERT_EQ(zoom.count(), 2);
  EXPECT_EQ(Request(zoom, 1).key, CHART_KEY_ZOOMOUT);
  // Without Ctrl the key is zoom-in again, so the zoom-out before it left no state behind.
  QTest::mouseClick(chart.get(), Qt::LeftButton, Qt::AltModifier, QPoint(200, 200));
  ASSERT_EQ(zoom.count(), 3);
  EXPECT_EQ(Request(zoom, 2).key, CHART_KEY_ZOOMIN);
}

TEST_F(ChartInteraction, WheelAsksToZoomAboutThePlotCentre) {
  QSignalSpy zoom(chart.get(), &CChartCtrl::ChartZoomIn);
  // A negative delta asks to zoom in and a positive one to zoom out.
  Wheel(-120);
  Wheel(120);
  ASSERT_EQ(zoom.count(), 2);
  EXPECT_EQ(Request(zoom, 0).key, CHART_KEY_ZOOMIN);
  EXPECT_EQ(Request(zoom, 1).key, CHART_KEY_ZOOMOUT);
  EXPECT_EQ(Request(zoom).rect.left, plot.left + (plot.right - plot.left) / 2);
  EXPECT_EQ(Request(zoom).rect.top, plot.top + (plot.bottom - plot.top) / 2);
  chart->SetZoomEnabled(false);
  Wheel(-120);
  EXPECT_EQ(zoom.count(), 2);
}

TEST_F(ChartInteraction, ShiftClickReportsTheSerieHitOrMinusOne) {
  std::vector<double> x, y;
  for (int i = 0; i <= 100; ++i) {
    x.push_back(i);
    // The 11 points from 20 to 30 hold no value, so the line at 8 is broken there.
    y.push_back(i >= 20 && i <= 30 ? -9999 : 8);
  }
  CChartLineSerie* gappy = AddLine(*chart, x, y);
  QSignalSpy click(chart.get(), &CChartCtrl::ChartSerieClick);
  QTest::mouseClick(chart.get(), Qt::LeftButton, Qt::ShiftModifier, line->ValueToScreen(70, 5));
  QTest::mouseClick(chart.get(), Qt::LeftButton, Qt::ShiftModifier, gappy->ValueToScreen(70, 8));
  // 25 is the middle of the break, at the height where a joined line would run.
  QTest::mouseClick(chart.get(), Qt::LeftButton, Qt::ShiftModifier, gappy->ValueToScreen(25, 8));  // on the gap
  QTest::mouseClick(chart.get(), Qt::LeftButton, Qt::ShiftModifier, line->ValueToScreen(70, 2));  // empty
  gappy->SetVisible(false);
  QTest::mouseClick(chart.get(), Qt::LeftButton, Qt::ShiftModifier, gappy->ValueToScreen(70, 8));  // hidden counts
  ASSERT_EQ(click.count(), 5);
  // In click order: the fixture's line is index 0 and the gappy one index 1; -1 means that no
  // serie was hit.
  const int expected[] = {0, 1, -1, -1, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(click.at(i).at(0).toInt(), 1234);
    EXPECT_EQ(click.at(i).at(1).toInt(), expected[i]) << i;
  }
}

TEST_F(ChartInteraction, CtrlDragPansAndKeepsTheValueUnderTheMouse) {
  QSignalSpy stop(chart.get(), &CChartCtrl::ChartPanStop);
  const QPoint from(200, 200), to(260, 170);
  // The values under the start point are read before the press, because panning shifts the ranges.
  // Afterwards they must map to the end point, 60 pixels right and 30 up.
  const double vx = chart->GetHorzAxis()->ScreenToValue(from.x());
  const double vy = chart->GetVertAxis()->ScreenToValue(from.y());
  const int draws = chart->GetDrawCount();
  QTest::mousePress(chart.get(), Qt::LeftButton, Qt::ControlModifier, from);
  EXPECT_TRUE(chart->IsPanning());
  QTest::mouseMove(chart.get(), QPoint(230, 185));
  QTest::mouseMove(chart.get(), to);
  QTest::mouseRelease(chart.get(), Qt::LeftButton, Qt::ControlModifier, to);
  // A lower bound, so a further draw on release is allowed.
  EXPECT_GE(chart->GetDrawCount(), draws + 2);  // a redraw per move
  // Within a pixel: the axes make room for the labels they show, and those change as the axes scroll ("-10").
  EXPECT_NEAR(chart->GetHorzAxis()->ValueToScreen(vx), to.x(), 1);
  EXPECT_NEAR(chart->GetVertAxis()->ValueToScreen(vy), to.y(), 1);
  ASSERT_EQ(stop.count(), 1);
  EXPECT_EQ(stop.at(0).at(1).toRect(), chart->rect());
  EXPECT_FALSE(chart->IsPanning());
}

TEST_F(ChartInteraction, DraggingTheCursorLineMovesOnlyTheOverlay) {
  const double t = 40;
  // Two points at the same time make a vertical line over the whole value range 0..10.
  CChartLineSerie* marker = AddLine(*chart, {t, t}, {0, 10});
  marker->SetMarker(true);
  marker->SetFixed(true);
  chart->RefreshCtrl();
  // Taken after the refresh, so that the marker is already in the picture and any later difference
  // comes from the drag. The draw count is read here for the same reason.
  const QImage before = chart->GetMemoryDC().copy();
  const int draws = chart->GetDrawCount();
  QSignalSpy set(chart.get(), &CChartCtrl::ChartCursorSet);
  const QPoint start = marker->ValueToScreen(t, 5);
  QTest::mousePress(chart.get(), Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_TRUE(chart->IsCursorDragging());
  QTest::mouseMove(chart.get(), start + QPoint(40, 0));
  QTest::mouseMove(chart.get(), start + QPoint(80, 3));
  EXPECT_EQ(chart->GetCursorLineRect().left, start.x() + 80);
  QTest::mouseRelease(chart.get(), Qt::LeftButton, Qt::NoModifier, start + QPoint(80, 3));
  EXPECT_EQ(chart->GetDrawCount(), draws);
  EXPECT_EQ(chart->GetMemoryDC(), before);
  // Two moves but one notification, so the owner hears of the final position only.
  ASSERT_EQ(set.count(), 1);
  const ChartRect r = set.at(0).at(1).value<ChartRect>();
  EXPECT_EQ(r.left, start.x() + 80);
  // The right edge is exclusive: the rectangle is one pixel wide. Top and bottom come from the
  // plot, so the 3 pixels of vertical mouse movement have no effect.
  EXPECT_EQ(r.right, start.x() + 81);
  EXPECT_EQ(r.top, plot.top);
  EXPECT_EQ(r.bottom, plot.bottom);
}

TEST_F(ChartInteraction, PlainClickShowsTheValueTooltipUntilRelease) {
  const double t0 = OleDateFromFields(2025, 6, 1);
  chart->GetHorzAxis()->SetAxisType(AXIS_DATETIME);
  chart->GetHorzAxis()->SetMinMax(t0, t0 + 1);
  // Points every six hours over one day. The fixture's own line lies at 0..100, far before this
  // date range, and cannot be picked up instead.
  CChartLineSerie* s = AddLine(*chart, {t0, t0 + 0.25, t0 + 0.5, t0 + 0.75, t0 + 1}, {7, 7, 7, 7, 7});
  s->SetName("Volt");
  s->SetUnit("V");
  s->SetFlags(s->GetFlags() | SERIE_TIPCOLOR);
  const QPoint p = s->ValueToScreen(t0 + 0.4, 7);  // on the segment that ends at 12:00
  QTest::mousePress(chart.get(), Qt::LeftButton, Qt::NoModifier, p);
  EXPECT_TRUE(chart->IsToolTipTracking());
  EXPECT_TRUE(chart->GetToolTip()->isVisible());
  EXPECT_EQ(chart->GetToolTip()->GetText().toStdString(), "01.06.2025 12:00:00\r\n7.000 V\r\nVolt");
  EXPECT_TRUE(chart->GetToolTip()->IsValueColouring());
  // 0.6 of the day is 14:24, on the segment from 12:00 to 18:00, so the text moves on to that
  // segment's end.
  QTest::mouseMove(chart.get(), s->ValueToScreen(t0 + 0.6, 7));
  EXPECT_EQ(chart->GetToolTip()->GetText().toStdString(), "01.06.2025 18:00:00\r\n7.000 V\r\nVolt");
  QTest::mouseRelease(chart.get(), Qt::LeftButton, Qt::NoModifier, s->ValueToScreen(t0 + 0.6, 7));
  EXPECT_FALSE(chart->IsToolTipTracking());
  EXPECT_FALSE(chart->GetToolTip()->isVisible());
  // Outside the plot nothing starts.
  QTest::mousePress(chart.get(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_FALSE(chart->IsToolTipTracking());
  QTest::mouseRelease(chart.get(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

TEST_F(ChartInteraction, RightButtonAndEscapeAreReported) {
  QSignalSpy right(chart.get(), &CChartCtrl::ChartRButtonUp), escape(chart.get(), &CChartCtrl::ChartEscapeKeyUp);
  QTest::mouseClick(chart.get(), Qt::RightButton, Qt::NoModifier, PlotCentre());
  ASSERT_EQ(right.count(), 1);
  EXPECT_EQ(right.at(0).at(0).toInt(), 1234);
  QTest::keyClick(chart.get(), Qt::Key_Escape);
  ASSERT_EQ(escape.count(), 1);
  // Qt normally uses Tab to move the focus on; the chart has to keep it.
  QTest::keyClick(chart.get(), Qt::Key_Tab);
  EXPECT_TRUE(chart->hasFocus());
}

TEST_F(ChartInteraction, ZoomOperationsOfTheOwner) {
  // Records 0..100 and 0..10 as the limits that the undo and the zoom-out below come back to.
  chart->GetHorzAxis()->SaveZoomLimits();
  chart->GetVertAxis()->SaveZoomLimits();
  const QPoint c = PlotCentre();
  const double atCentre = chart->GetHorzAxis()->ScreenToValue(c.x());
  // Factor 0 is expected to keep half the plot's width, a quarter on each side of the point. The
  // halving is done in whole pixels, and the expected ends are read before the zoom changes the
  // axis, so they can be compared exactly.
  const int half = ChartRound(plot.Width() * 0.5) / 2;
  const double expectLo = chart->GetHorzAxis()->ScreenToValue(c.x() - half);
  const double expectHi = chart->GetHorzAxis()->ScreenToValue(c.x() + half);
  chart->ZoomAtPoint(c, 0, true);
  double mn, mx;
  chart->GetHorzAxis()->GetMinMax(mn, mx);
  EXPECT_DOUBLE_EQ(mn, expectLo);
  EXPECT_DOUBLE_EQ(mx, expectHi);
  // The tolerance is one pixel expressed in axis units.
  EXPECT_NEAR((mn + mx) / 2, atCentre, 100.0 / plot.Width());
  chart->GetVertAxis()->GetMinMax(mn, mx);
  EXPECT_EQ(mn, 0);  // horizontal only
  EXPECT_EQ(mx, 10);

  chart->ZoomAtPoint(QPoint(1, 1), 2, true);  // outside the plot: nothing
  const ChartRect r{plot.left, plot.top, plot.left + plot.Width() / 4, plot.bottom};
  chart->ZoomToRect(&r);
  // One undo after two zooms returns to the full range, not to the range before the last zoom.
  chart->UndoZoom();
  chart->GetHorzAxis()->GetMinMax(mn, mx);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 100);

  chart->ZoomAtPoint(c, 2, false);  // zooming out stays within the zoom limits
  chart->GetHorzAxis()->GetMinMax(mn, mx);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 100);
}

// The colour goes by the size of the number after the colon, whatever its sign: 9.99 is green,
// 12.5 orange, 30 and -31 red. It applies only to a fourth line and only with colouring on.
TEST(ChartToolTip, FourthLineValueColour) {
  struct Case {
    const char* text;
    bool colouring;
    bool coloured;
    QColor color;
  } cases[] = {
      {"01.06.2025 12:00:00\r\n2.250 V\r\nS1.M1\r\nBypass: 12.5", true, true, QColor(255, 128, 0)},
      {"a\r\nb\r\nc\r\nBypass: -31", true, true, QColor(200, 0, 0)},
      {"a\r\nb\r\nc\r\nBypass: 9.99", true, true, QColor(0, 128, 0)},
      {"a\r\nb\r\nc\r\nBypass: 30", true, true, QColor(200, 0, 0)},
      {"a\r\nb\r\nBypass: 12.5", true, false, QColor()},      // three lines
      {"a\r\nb\r\nc\r\nBypass: 12.5", false, false, QColor()},  // colouring off
      {"a\r\nb\r\nc\r\nNo colon here", true, false, QColor()},
      {"a\r\nb\r\nc\r\nX:1", true, false, QColor()},  // fewer than two characters after the colon
  };
  for (const Case& c : cases) {
    QColor color;
    int offset = -1;
    EXPECT_EQ(CChartToolTipCtrl::ValueColor(c.text, c.colouring, color, offset), c.coloured) << c.text;
    if (c.coloured) {
      EXPECT_EQ(color, c.color) << c.text;
      // The offset is where the number starts in the fourth line: 8 in "Bypass: 12.5", leaving
      // "12.5".
      EXPECT_EQ(CChartToolTipCtrl::DisplayLines(c.text)[3].mid(offset), QString(c.text).section(": ", 1)) << c.text;
    }
  }
  EXPECT_EQ(CChartToolTipCtrl::DisplayLines("a\tb\r\nc"), (QStringList{"a    b", "c"}));
}

TEST_F(ChartInteraction, ZoomRectangleIsAnOverlayOnACopy) {
  const QImage before = chart->GetMemoryDC().copy();
  QTest::mousePress(chart.get(), Qt::LeftButton, Qt::AltModifier, QPoint(150, 100));
  QTest::mouseMove(chart.get(), QPoint(350, 250));
  // Grabbed while the button is still down, since the overlay exists only during the drag. The
  // conversion gives both pictures the same pixel format.
  const QImage shown = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(PixelAt(shown, 150, 175), QColor(Qt::white));  // 3-pixel white outline
  // One pixel below the bottom edge at 250, still within the outline because its three pixels are
  // centred on the edge.
  EXPECT_EQ(PixelAt(shown, 250, 251), QColor(Qt::white));
  const QColor inside = PixelAt(shown, 250, 200), plain = PixelAt(before, 250, 200);
  EXPECT_NE(inside, plain);                    // shaded
  EXPECT_GT(inside.blue(), inside.red());      // towards the blue shade
  EXPECT_EQ(chart->GetMemoryDC(), before);     // the back buffer keeps the chart
  QTest::mouseRelease(chart.get(), Qt::LeftButton, Qt::AltModifier, QPoint(350, 250));
  const QImage after = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Releasing only sends the request, so the chart underneath is unchanged and the old pixel must
  // come back.
  EXPECT_EQ(PixelAt(after, 250, 200), plain);  // gone once released
}
