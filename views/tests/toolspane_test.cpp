// The "Tools" pane beside the chart pages at the main window's default size, in both languages: every control
// shows its whole text and lies inside the part of the pane one sees.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDockWidget>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdlib>
#include <string>

#include "app/navi_pane.h"
#include "views/tests/chartframe_fixture.h"

using namespace dolv;

namespace {

// A control's text as drawn: without the mnemonic marks.
QString Shown(const QString& text) {
  QString s = text;
  s.replace("&&", QString(QChar(0xE000)));
  s.remove('&');
  s.replace(QChar(0xE000), "&");
  return s;
}

// Every visible button and label of the pane whose text does not show whole or that reaches outside the part of
// the pane one sees, each as "text: why".
std::vector<std::string> CutControls(CMainFrame& frame) {
  std::vector<std::string> cut;
  auto* scroll = qobject_cast<QScrollArea*>(frame.NaviDock()->widget());
  if (!scroll) return {"no scroll area"};
  QWidget* port = scroll->viewport();
  const QRect seen = port->rect();
  for (QWidget* w : frame.Navi()->findChildren<QWidget*>()) {
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    else if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    else continue;
    if (!w->isVisibleTo(frame.Navi()) || text.isEmpty()) continue;
    const std::string name = Shown(text).toStdString();
    // The style's own measure of the control with its whole text, and the text alone as a floor.
    const int needed = std::max(w->sizeHint().width(), w->fontMetrics().horizontalAdvance(Shown(text)));
    if (w->width() < needed)
      cut.push_back(name + ": " + std::to_string(w->width()) + " px wide, needs " + std::to_string(needed));
    QRect at(w->mapTo(port, QPoint(0, 0)), w->size());
    if (at.left() < seen.left() || at.right() > seen.right())
      cut.push_back(name + ": spans x " + std::to_string(at.left()) + ".." + std::to_string(at.right()) +
                    " of a pane showing 0.." + std::to_string(seen.right()));
    // The form may be taller than the pane: scrolled to, the control shows whole.
    scroll->verticalScrollBar()->setValue(w->mapTo(frame.Navi(), QPoint(0, 0)).y());
    at = QRect(w->mapTo(port, QPoint(0, 0)), w->size());
    if (at.top() < seen.top() || at.bottom() > seen.bottom())
      cut.push_back(name + ": spans y " + std::to_string(at.top()) + ".." + std::to_string(at.bottom()) +
                    " of a pane showing 0.." + std::to_string(seen.bottom()));
  }
  scroll->verticalScrollBar()->setValue(0);
  return cut;
}

class ToolsPaneInFrame : public ChartsInFrame {
 protected:
  dolv::AppSettings StartSettings() const override {
    dolv::AppSettings s;
    s.Language = language_;
    return s;
  }
  std::string language_ = "en";
};

TEST_F(ToolsPaneInFrame, EveryControlShowsWholeBesideEachChartPageInBothLanguages) {
  const CDolvDevice dev = Device("Substation North");
  devgen::WriteDevice(dev.dst, Spec(2, 8, 2, 600, 1));
  struct Page {
    int command;
    int valueType;
  };
  const Page pages[] = {{ID_VIEW_VOLTAGE, 1},     {ID_VIEW_VOLTAGE_SUM, 10}, {ID_VIEW_CURRENT, 5},
                        {ID_VIEW_AC_CURRENT, 6},  {ID_VIEW_TEMPERATURE, 2},  {ID_VIEW_RESISTANCE, 4},
                        {ID_VIEW_EQUALISING, 3}};
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    language_ = language;
    ASSERT_TRUE(Restart(StartSettings()));
    ASSERT_GT(app().LoadDevice(dev), 0u);
    frame().ShowTasks(true);  // as after choosing the device on the start page
    ASSERT_FALSE(frame().LogSets().empty());
    CDolvData* set = frame().LogSets().front().get();
    // The window as it first opens.
    ASSERT_EQ(frame().size(), QSize(1100, 750));
    for (const Page& p : pages)
      for (int mode : {0, 2}) {
        SCOPED_TRACE("page " + std::to_string(p.command) + ", mode " + std::to_string(mode));
        frame().OnSelectView(p.command);
        ASSERT_NE(ChartWholePeriod(set, p.command, p.valueType, mode, true), nullptr);
        ASSERT_EQ(frame().ActiveView()->WindowId(), CDOLVChartView::kWindowId);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(CutControls(frame()), std::vector<std::string>{}) << frame().CaptionText().toStdString();
        // A picture to look at by eye where DOLV_SCREENSHOT_DIR points.
        if (const char* dir = std::getenv("DOLV_SCREENSHOT_DIR"); dir && *dir && p.command == ID_VIEW_VOLTAGE)
          frame().grab().save(QString("%1/tools-%2-%3.png").arg(dir, language).arg(mode));
      }
  }
}

}  // namespace
