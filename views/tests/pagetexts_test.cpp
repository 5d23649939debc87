// Every page of the main window with its tasks and "Tools" panes, in both languages, at the window's default size, at
// a laptop's, a small screen's and the least size, with a short and a long device name: each button, label and group
// caption shows its whole text inside the part of the window one sees (or scrolls to), and the window's parts lie
// inside it, none over another.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QToolBar>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/device_docs.h"
#include "app/main_frame.h"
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

// The widest piece of a text that no line may break, by the line-breaking rules the labels follow (a folder breaks
// after its "/" too).
int WidestUnbroken(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  int widest = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(0);
    widest = std::max(widest, int(std::ceil(line.naturalTextWidth())));
  }
  layout.endLayout();
  return widest;
}

// The size a control needs to show its whole text, as the style measures it: a group box its caption and its
// contents, a label that wraps its widest unbroken piece and the height of its lines at its width.
QSize Needed(QWidget* w, const QString& shown) {
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->minimumSizeHint();
  const QFontMetrics fm = w->fontMetrics();
  if (auto* l = qobject_cast<QLabel*>(w); l && l->wordWrap()) {
    const int word = WidestUnbroken(shown, l->font());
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

// A control larger than the part of its scroll area one sees (viewport) is read by scrolling across it, where the
// area scrolls that way.
bool ReadByScrolling(QWidget* viewport, const QRect& at) {
  auto* area = qobject_cast<QScrollArea*>(viewport->parentWidget());
  if (!area || area->viewport() != viewport) return false;
  const QRect seen = viewport->rect();
  const bool across = at.left() >= seen.left() && at.right() <= seen.right();
  const bool down = at.top() >= seen.top() && at.bottom() <= seen.bottom();
  return (across || (at.width() > seen.width() && area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)) &&
         (down || (at.height() > seen.height() && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff));
}

// Each visible button, label and group box of widgets whose text does not show whole, or that reaches outside the
// window or any widget around it (scroll areas scrolled to it first; one larger than the part one sees is read by
// scrolling), as "text: why".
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
    // The control's rectangle, or of what one sees of it, in each widget around it.
    QRect at = w->geometry();
    for (QWidget* p = w->parentWidget(); p; at.translate(p->pos()), p = p->parentWidget()) {
      if (!p->rect().contains(at)) {
        if (!ReadByScrolling(p, at)) {
          cut.push_back(name + ": at " + Str(at) + " of " + p->metaObject()->className() + " \"" +
                        p->objectName().toStdString() + "\" showing " + Str(p->rect()));
          break;
        }
        at = at.intersected(p->rect());
      }
      if (p == window) break;
    }
  }
  for (auto it = scrolled.rbegin(); it != scrolled.rend(); ++it) it->first->setValue(it->second);
  return cut;
}

// The window's parts (bars, panes, the page) that reach outside it or over one another, as "part: why".
std::vector<std::string> PartsOverlapping(dolv::CMainFrame& f) {
  const std::pair<const char*, QWidget*> all[] = {{"menu bar", f.menuBar()},
                                                  {"caption bar", f.findChild<QToolBar*>("captionBar")},
                                                  {"page", f.centralWidget()},
                                                  {"status bar", f.statusBar()},
                                                  {"TASKS pane", f.TaskDock()},
                                                  {"Tools pane", f.NaviDock()}};
  std::vector<std::pair<const char*, QRect>> parts;
  for (auto [name, w] : all)
    if (w && w->isVisible()) parts.emplace_back(name, w->geometry());
  std::vector<std::string> bad;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!f.rect().contains(parts[i].second))
      bad.push_back(std::string(parts[i].first) + ": at " + Str(parts[i].second) + " of the window's " + Str(f.rect()));
    for (size_t j = i + 1; j < parts.size(); ++j)
      if (parts[i].second.intersects(parts[j].second))
        bad.push_back(std::string(parts[i].first) + " at " + Str(parts[i].second) + " over " + parts[j].first +
                      " at " + Str(parts[j].second));
  }
  return bad;
}

class PagesInFrame : public AllPagesInFrame {
 protected:
  // The page shown with its caption, status and panes: every text that does not show whole.
  std::vector<std::string> CutInWindow() {
    Settle();
    QList<QWidget*> shown = frame().ActiveView()->findChildren<QWidget*>();
    shown.append(frame().findChild<QLabel*>(ResName(ID_CAPTION_BAR)));
    shown.append(frame().statusBar()->findChild<QLabel*>(ResName(ID_STATUS_TEXT_PANE)));
    for (QDockWidget* dock : {frame().TaskDock(), frame().NaviDock()})
      if (dock->isVisible()) shown.append(dock->widget()->findChildren<QWidget*>());
    return CutTexts(shown, &frame());
  }
  // A picture to look at by eye where DOLV_SCREENSHOT_DIR points.
  void Picture(const std::string& page) {
    if (const char* dir = std::getenv("DOLV_SCREENSHOT_DIR"); dir && *dir)
      frame().grab().save(
          QString::fromStdString(std::string(dir) + "/" + prefix_ + "-" + language_ + "-" + page + ".png"));
  }
  void Check(const std::string& page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(CutInWindow(), std::vector<std::string>{}) << frame().CaptionText().toStdString();
    EXPECT_EQ(PartsOverlapping(frame()), std::vector<std::string>{});
    Picture(page);
  }
  std::string prefix_;  // the case, in the pictures' names
};

// 120 characters, as a device of a large site may be called.
const char kLongName[] =
    "Substation North, Battery Room 2, UPS East, Second Floor, Strings A and B, Main Distribution Board 4, Emergency "
    "Lighting";
static_assert(sizeof kLongName == 121);

TEST_F(PagesInFrame, EveryPageShowsEveryTextWholeInBothLanguages) {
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
  // A name never widens a pane; a page that does not fit between the panes scrolls.
  struct Case {
    const char* label;
    QSize size;  // empty: as the window first opens
    const char* name;
  };
  const Case cases[] = {{"default", {}, "Substation North"},
                        {"default-longname", {}, kLongName},
                        {"laptop-longname", {1024, 700}, kLongName},
                        {"small-longname", {800, 600}, kLongName},
                        {"smallest-longname", {600, 400}, kLongName}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    prefix_ = c.label;
    CDolvDevice dev = Device(c.name);
    devgen::WriteDevice(dev.dst, Spec(2, 8, 2, 600, 1));
    dev.desc = "Battery room 2, UPS east, second floor";
    dev.ip = "127.0.0.1";
    dev.devtype = 2;
    dev.httpport = dev.port = silentPort;
    dev.timeout = 1000;
    for (const char* language : {"en", "de"}) {
      SCOPED_TRACE(language);
      language_ = language;
      ASSERT_TRUE(Restart(StartSettings()));
      if (c.size.isEmpty()) {
        // The window as it first opens, as the program and its screenshot show it.
        ASSERT_EQ(frame().size(), QSize(1100, 750));
      } else {
        // Never smaller than its panes need.
        frame().resize(c.size);
        ASSERT_EQ(frame().size(), c.size.expandedTo(frame().minimumSize()));
      }
      ASSERT_EQ(frame().ActiveView()->WindowId(), IDD_START);
      Check("start");
      // The tasks as after choosing the device on the start page; the pane as wide as they need, before any
      // device's name is in it.
      frame().ShowTasks(true);
      Settle();
      const int tasksWidth = frame().TaskDock()->width();

      ASSERT_GT(app().LoadDevice(dev), 0u);
      ASSERT_FALSE(frame().LogSets().empty());
      CDolvData* set = frame().LogSets().front().get();

      frame().OnSelectView(ID_VIEW_DEVICE);
      auto* device = qobject_cast<CDevConf*>(frame().ActiveView());
      ASSERT_NE(device, nullptr);
      ASSERT_TRUE(RunEventsUntil([device] { return !device->ProbeRunning() && device->ProbeThreads() == 0; }));
      EXPECT_NE(device->findChild<QLabel*>(ResName(IDC_DEVPAGE_ADAPTER_STATE))->text(), "");
      Check("device");
      // The device's task names it, cut to the pane with the whole name as its tooltip; the pane keeps its width.
      EXPECT_EQ(frame().TaskDock()->width(), tasksWidth);
      QPushButton* task = frame().Tasks()->Task(ID_VIEW_DEVICE);
      if (task->text() != c.name) {
        EXPECT_TRUE(task->text().endsWith(QChar(0x2026))) << task->text().toStdString();
        EXPECT_EQ(task->toolTip(), c.name);
      }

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
}

// A long name once shown leaves nothing behind: with a short-named device opened after it, the pane hidden and
// shown again and the window made small and large again, the tasks pane is as wide as its tasks need, the device's
// task shows the new name whole, and no page lies over a pane. A long status text (the folder of a long-named device
// without logs) is cut with "…" too, never at the window's edge, and leaves the window's size as it was.
TEST_F(PagesInFrame, ALongNameLeavesThePanesAsTheyWere) {
  CDolvDevice longNamed = Device(kLongName);
  CDolvDevice shortNamed = Device("North");
  CDolvDevice withoutLogs = Device(std::string(kLongName) + ", spare");
  for (CDolvDevice* dev : {&longNamed, &shortNamed, &withoutLogs}) {
    if (dev != &withoutLogs) devgen::WriteDevice(dev->dst, Spec(1, 4, 1, 600, 0));
    dev->ip.clear();  // no adapter to ask
  }
  auto open = [this](const CDolvDevice& dev) {
    app().LoadDevice(dev);
    frame().OnSelectView(ID_VIEW_DEVICE);
  };
  auto timeRange = [this] {
    frame().OnSelectView(ID_VIEW_VOLTAGE);
    ASSERT_EQ(frame().OnStringSelected(IDC_STRINGS_ALL_FIRST, IDC_STRINGS_ALL_FIRST), 1);
    ASSERT_EQ(frame().ActiveView()->WindowId(), CTimeRange::kWindowId);
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    QSize size;  // the window's after it
  };
  const QSize large(1100, 750), small(800, 600);
  const Step steps[] = {
      {"long-device", [&] { open(longNamed); }, large},
      {"long-timerange", timeRange, large},
      {"long-without-logs",
       [&] {
         open(withoutLogs);
         EXPECT_TRUE(frame().StatusText().contains(QString::fromStdString(withoutLogs.dst)));
       },
       large},
      {"short-device", [&] { open(shortNamed); }, large},
      {"short-timerange", timeRange, large},
      {"pane-hidden-shown",
       [this] {
         frame().TaskDock()->hide();
         Settle();
         frame().TaskDock()->show();
       },
       large},
      {"small", [&] { frame().resize(small); }, small},
      {"large-again", [&] { frame().resize(large); }, large},
      {"device-again", [this] { frame().OnSelectView(ID_VIEW_DEVICE); }, large},
  };
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    language_ = language;
    prefix_ = "longname-after";
    ASSERT_TRUE(Restart(StartSettings()));
    ASSERT_EQ(frame().size(), QSize(1100, 750));
    frame().ShowTasks(true);
    Settle();
    const int tasksWidth = frame().TaskDock()->width();
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      ASSERT_NO_FATAL_FAILURE(step.act());
      Check(step.name);
      EXPECT_EQ(frame().size(), step.size);
      EXPECT_EQ(frame().TaskDock()->width(), tasksWidth);
    }
    QPushButton* task = frame().Tasks()->Task(ID_VIEW_DEVICE);
    EXPECT_EQ(task->text(), "North");
    EXPECT_EQ(task->toolTip(), "");
  }
}

}  // namespace
