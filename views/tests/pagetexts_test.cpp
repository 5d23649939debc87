// Every page of the main window with its tasks and "Tools" panes, at the window's default size and in both
// languages: each button, label and group caption shows its whole text, inside the part of the window one sees.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocumentFragment>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/device_docs.h"
#include "app/navi_pane.h"
#include "app/task_pane.h"
#include "transfer/device_page.h"
#include "transfer/internet.h"
#include "transfer/tests/peers.h"
#include "transfer/transfer_resource_ids.h"
#include "views/register_views.h"
#include "views/reportview.h"
#include "views/statusview.h"
#include "views/stringsview.h"
#include "views/tests/chartframe_fixture.h"
#include "views/timerangeview.h"

using namespace dolv;

namespace {

// A control's text as drawn: without the mnemonic marks, and a rich text as its plain words.
QString Shown(QWidget* w, const QString& text) {
  if (auto* l = qobject_cast<QLabel*>(w); l && (l->textFormat() == Qt::RichText ||
                                                (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))))
    return QTextDocumentFragment::fromHtml(text).toPlainText();
  QString s = text;
  s.replace("&&", QString(QChar(0xE000)));
  s.remove('&');
  s.replace(QChar(0xE000), "&");
  return s;
}

// The size a control needs to show its whole text, as the style measures it: a group box its caption and its
// contents, a label that wraps its longest word and the height of its lines at its width.
QSize Needed(QWidget* w, const QString& shown) {
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->minimumSizeHint();
  const QFontMetrics fm = w->fontMetrics();
  if (auto* l = qobject_cast<QLabel*>(w); l && l->wordWrap()) {
    int word = 0;
    for (const QString& part : shown.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
      word = std::max(word, fm.horizontalAdvance(part));
    const QMargins m = l->contentsMargins();
    return {word + m.left() + m.right() + 2 * l->margin(), l->heightForWidth(l->width())};
  }
  // The widest line of the text alone as a floor.
  QSize s = w->sizeHint();
  for (const QString& line : shown.split('\n')) s.setWidth(std::max(s.width(), fm.horizontalAdvance(line)));
  return s;
}

std::string Str(const QRect& r) {
  return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// Each visible button, label and group box of widgets whose text does not show whole, or that reaches outside the
// window or any widget around it (scroll areas scrolled to it first), as "text: why".
std::vector<std::string> CutTexts(const QList<QWidget*>& widgets, QWidget* window) {
  std::vector<std::string> cut;
  std::vector<std::pair<QScrollBar*, int>> scrolled;
  for (QWidget* w : widgets) {
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    else if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
    if (text.isEmpty() || !w->isVisibleTo(window)) continue;
    const QString shown = Shown(w, text);
    const std::string name = shown.simplified().toStdString();
    const QSize needed = Needed(w, shown);
    if (w->width() < needed.width() || w->height() < needed.height())
      cut.push_back(name + ": " + std::to_string(w->width()) + "x" + std::to_string(w->height()) + " px, needs " +
                    std::to_string(needed.width()) + "x" + std::to_string(needed.height()));
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) {
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
          scrolled.emplace_back(bar, bar->value());
        area->ensureWidgetVisible(w, 0, 0);
      }
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
      const QRect at(w->mapTo(p, QPoint(0, 0)), w->size());
      if (!p->rect().contains(at)) {
        cut.push_back(name + ": at " + Str(at) + " of " + p->metaObject()->className() + " \"" +
                      p->objectName().toStdString() + "\" showing " + Str(p->rect()));
        break;
      }
      if (p == window) break;
    }
  }
  for (auto it = scrolled.rbegin(); it != scrolled.rend(); ++it) it->first->setValue(it->second);
  return cut;
}

class PagesInFrame : public ChartsInFrame {
 protected:
  void SetUp() override {
    RegisterViews();
    RegisterTransferViews();
    CTimeRange::s_lastQuickChoice = 4;
    CTimeRange::s_lastDischarge = 0;
    ChartsInFrame::SetUp();
  }
  void TearDown() override {
    ChartsInFrame::TearDown();
    for (int id : {int(IDD_DEVICE), CStrings::kWindowId, CTimeRange::kWindowId, CStatus::kWindowId,
                   CStatistik::kWindowId, CDocs::kWindowId})
      RegisterViewFactory(id, nullptr);
    SetAutoSyncDialogRunner({});
    SetReceiveTimeout(0);  // back to the default
  }
  dolv::AppSettings StartSettings() const override {
    dolv::AppSettings s;
    s.Language = language_;
    return s;
  }
  // The page shown with its caption and panes: every text that does not show whole.
  std::vector<std::string> CutInWindow() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QList<QWidget*> shown = frame().ActiveView()->findChildren<QWidget*>();
    shown.append(frame().findChild<QLabel*>(ResName(ID_CAPTION_BAR)));
    for (QDockWidget* dock : {frame().TaskDock(), frame().NaviDock()})
      if (dock->isVisible()) shown.append(dock->widget()->findChildren<QWidget*>());
    return CutTexts(shown, &frame());
  }
  // A picture to look at by eye where DOLV_SCREENSHOT_DIR points.
  void Picture(const std::string& page) {
    if (const char* dir = std::getenv("DOLV_SCREENSHOT_DIR"); dir && *dir)
      frame().grab().save(QString::fromStdString(std::string(dir) + "/" + language_ + "-" + page + ".png"));
  }
  void Check(const std::string& page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(CutInWindow(), std::vector<std::string>{}) << frame().CaptionText().toStdString();
    Picture(page);
  }
  std::string language_ = "en";
};

TEST_F(PagesInFrame, EveryPageShowsEveryTextWholeInBothLanguages) {
  CDolvDevice dev = Device("Substation North");
  devgen::WriteDevice(dev.dst, Spec(2, 8, 2, 600, 1));
  dev.desc = "Battery room 2, UPS east, second floor";
  // A newer adapter that takes the connection and never answers: after a second the device page says it was not
  // reached, in its longest note.
  int silentPort = 0;
  const int silent = BindLoopbackSocket(&silentPort);
  ASSERT_GE(silent, 0);
  ASSERT_EQ(listen(silent, 8), 0);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{silent};
  dev.ip = "127.0.0.1";
  dev.devtype = 2;
  dev.httpport = dev.port = silentPort;
  dev.timeout = 1000;
  SetReceiveTimeout(1000);  // TearDown puts the default back
  struct Task {
    const char* name;
    int command;
  };
  const Task lists[] = {{"voltage", ID_VIEW_VOLTAGE}, {"sum", ID_VIEW_VOLTAGE_SUM}, {"current", ID_VIEW_CURRENT},
                        {"ac", ID_VIEW_AC_CURRENT},    {"temperature", ID_VIEW_TEMPERATURE},
                        {"ri", ID_VIEW_RESISTANCE},    {"equalising", ID_VIEW_EQUALISING},
                        {"report", ID_VIEW_REPORT}};
  struct ChartPage {
    int command;
    int valueType;
  };
  const ChartPage charts[] = {{ID_VIEW_VOLTAGE, 1},    {ID_VIEW_VOLTAGE_SUM, 10}, {ID_VIEW_CURRENT, 5},
                              {ID_VIEW_AC_CURRENT, 6}, {ID_VIEW_TEMPERATURE, 2},  {ID_VIEW_RESISTANCE, 4},
                              {ID_VIEW_EQUALISING, 3}};
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    language_ = language;
    ASSERT_TRUE(Restart(StartSettings()));
    // The window as it first opens, as the program and its screenshot show it.
    ASSERT_EQ(frame().size(), QSize(1100, 750));
    ASSERT_EQ(frame().ActiveView()->WindowId(), IDD_START);
    Check("start");

    ASSERT_GT(app().LoadDevice(dev), 0u);
    frame().ShowTasks(true);  // as after choosing the device on the start page
    ASSERT_FALSE(frame().LogSets().empty());
    CDolvData* set = frame().LogSets().front().get();

    frame().OnSelectView(ID_VIEW_DEVICE);
    auto* device = qobject_cast<CDevConf*>(frame().ActiveView());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(RunEventsUntil([device] { return !device->ProbeRunning() && device->ProbeThreads() == 0; }));
    EXPECT_NE(device->findChild<QLabel*>(ResName(IDC_DEVPAGE_ADAPTER_STATE))->text(), "");
    Check("device");

    for (const Task& t : lists) {
      frame().OnSelectView(t.command);
      ASSERT_EQ(frame().ActiveView()->WindowId(), CStrings::kWindowId);
      Check(std::string("strings-") + t.name);
    }
    frame().OnSelectView(ID_VIEW_VOLTAGE);
    ASSERT_EQ(frame().OnStringSelected(IDC_STRINGS_ALL_FIRST, IDC_STRINGS_ALL_FIRST), 1);
    ASSERT_EQ(frame().ActiveView()->WindowId(), CTimeRange::kWindowId);
    Check("timerange");
    frame().OnSelectView(ID_VIEW_REPORT);
    ASSERT_EQ(frame().OnStringSelected(IDC_STRINGS_ALL_FIRST, IDC_STRINGS_ALL_FIRST), 1);
    ASSERT_EQ(frame().ActiveView()->WindowId(), CStatistik::kWindowId);
    Check("report");
    for (const Task& t : {Task{"status", ID_VIEW_STATUS}, Task{"documents", ID_VIEW_DOCUMENTS},
                          Task{"advanced", ID_VIEW_ADVANCED}}) {
      frame().OnSelectView(t.command);
      ASSERT_EQ(frame().LastCommand(), t.command);
      Check(t.name);
    }

    for (const ChartPage& p : charts)
      for (int mode : {0, 2}) {
        const std::string page = "chart-" + std::to_string(p.command) + "-mode" + std::to_string(mode);
        frame().OnSelectView(p.command);
        ASSERT_NE(ChartWholePeriod(set, p.command, p.valueType, mode, true), nullptr) << page;
        ASSERT_EQ(frame().ActiveView()->WindowId(), CDOLVChartView::kWindowId) << page;
        Check(page);
      }
  }
}

}  // namespace
