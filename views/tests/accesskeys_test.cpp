// Access keys (the underlined letters that Alt reaches) of every page of the main window with its panes and of every
// dialog, in both languages: no two controls that can be reached at the same time share one, on the main window none
// takes a key of the menu bar, and no two entries of a menu share one. The main button of a page answers its own key.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/device_conf_dialog.h"
#include "app/device_docs.h"
#include "app/device_list_dialog.h"
#include "app/enhanced_description.h"
#include "app/find_module_dialog.h"
#include "app/main_frame.h"
#include "app/msg_opt_dialog.h"
#include "app/navi_pane.h"
#include "app/options_sheet.h"
#include "app/print_dialog.h"
#include "app/task_pane.h"
#include "transfer/autosync_dialog.h"
#include "transfer/convert_db_dialog.h"
#include "transfer/device_page.h"
#include "transfer/login_dialog.h"
#include "transfer/progress_dialog.h"
#include "transfer/transfer_resource_ids.h"
#include "views/register_views.h"
#include "views/reportview.h"
#include "views/statusview.h"
#include "views/stringsview.h"
#include "views/tests/chartframe_fixture.h"
#include "views/timerangeview.h"

using namespace dolv;

namespace {

// Access key -> the texts that carry it.
using KeyTexts = std::map<QString, std::vector<QString>>;

void AddKey(KeyTexts& keys, const QString& text) {
  const QKeySequence key = QKeySequence::mnemonic(text);
  if (!key.isEmpty()) keys[key.toString()].push_back(text);
}

// The access keys of the controls of widgets that one can reach: buttons (check boxes and radio buttons among them),
// group boxes, labels that lead to a field, and tabs. A control counts while it shows; with enabledOnly only while it
// also takes input (the panes' controls, which the window switches with the page they serve).
void CollectKeys(const QList<QWidget*>& widgets, QWidget* window, bool enabledOnly, KeyTexts& keys) {
  for (QWidget* w : widgets) {
    if (!w->isVisibleTo(window) || (enabledOnly && !w->isEnabled())) continue;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) AddKey(keys, b->text());
    else if (auto* g = qobject_cast<QGroupBox*>(w)) AddKey(keys, g->title());
    else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy()) AddKey(keys, l->text());
    else if (auto* t = qobject_cast<QTabBar*>(w))
      for (int i = 0; i < t->count(); ++i)
        if (t->isTabVisible(i) && (!enabledOnly || t->isTabEnabled(i))) AddKey(keys, t->tabText(i));
  }
}

// Each key that more than one control takes, or that a control takes from the menu bar, as "key: texts".
std::vector<std::string> Clashes(const KeyTexts& keys, const KeyTexts& menuKeys = {}) {
  std::vector<std::string> clashes;
  for (const auto& [key, texts] : keys) {
    auto menu = menuKeys.find(key);
    if (texts.size() < 2 && menu == menuKeys.end()) continue;
    std::string line = key.toStdString() + ":";
    for (const QString& t : texts) line += " \"" + t.toStdString() + "\"";
    if (menu != menuKeys.end()) line += " and the menu \"" + menu->second.front().toStdString() + "\"";
    clashes.push_back(line);
  }
  return clashes;
}

// Within each menu (a submenu is a menu of its own), the keys of its entries.
std::vector<std::string> MenuClashes(QWidget* window) {
  std::vector<std::string> clashes;
  for (QMenu* menu : window->findChildren<QMenu*>()) {
    KeyTexts keys;
    for (QAction* a : menu->actions())
      if (a->isVisible() && !a->isSeparator()) AddKey(keys, a->text());
    for (std::string& c : Clashes(keys)) clashes.push_back(menu->title().toStdString() + ": " + c);
  }
  return clashes;
}

// The keys of a dialog's controls as they are shown, one set per tab page for a dialog with tabs, and of its menus.
std::vector<std::string> DialogClashes(QDialog& dlg) {
  const QList<QTabWidget*> sheets = dlg.findChildren<QTabWidget*>();
  std::vector<std::string> clashes = MenuClashes(&dlg);
  const auto check = [&](const std::string& where) {
    KeyTexts keys;
    CollectKeys(dlg.findChildren<QWidget*>(), &dlg, false, keys);
    for (std::string& c : Clashes(keys)) clashes.push_back(where + c);
  };
  if (sheets.empty()) {
    check("");
    return clashes;
  }
  QTabWidget* tabs = sheets.front();
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    check(tabs->tabText(i).toStdString() + ": ");
  }
  return clashes;
}

class AccessKeys : public AllPagesInFrame {
 protected:
  KeyTexts MenuKeys() {
    KeyTexts keys;
    for (QAction* a : frame().menuBar()->actions())
      if (a->isVisible()) AddKey(keys, a->text());
    return keys;
  }
  // The page shown with the panes beside it, against the menu bar.
  std::vector<std::string> PageClashes() {
    QCoreApplication::sendPostedEvents();
    frame().OnIdleUpdate();  // the panes' controls follow the page
    KeyTexts keys;
    CollectKeys(frame().ActiveView()->findChildren<QWidget*>(), &frame(), false, keys);
    for (QDockWidget* dock : {frame().TaskDock(), frame().NaviDock()})
      if (dock->isVisible()) CollectKeys(dock->widget()->findChildren<QWidget*>(), &frame(), true, keys);
    return Clashes(keys, MenuKeys());
  }
  // The device "plant" with two strings and a discharge, opened.
  CDolvData* OpenPlant() {
    CDolvDevice dev = Device("plant");
    devgen::WriteDevice(dev.dst, Spec(2, 8, 2, 600, 1));
    dev.ip.clear();  // no adapter to ask
    dev.devtype = 2;
    EXPECT_GT(app().LoadDevice(dev), 0u);
    return frame().LogSets().empty() ? nullptr : frame().LogSets().front().get();
  }
  // The time-range page (or the report's) of a task, for all strings.
  void OpenRangePage(int task) {
    frame().OnSelectView(task);
    ASSERT_EQ(frame().OnStringSelected(IDC_STRINGS_ALL_FIRST, IDC_STRINGS_ALL_FIRST), 1);
  }
};

TEST_F(AccessKeys, NoTwoControlsOfAPageOrDialogShareAKey) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    language_ = language;
    ASSERT_TRUE(Restart(StartSettings()));
    ASSERT_EQ(MenuKeys().size(), 4u);  // File, View, Chart, Help
    const auto page = [this](const std::string& name) {
      SCOPED_TRACE(name);
      EXPECT_EQ(PageClashes(), std::vector<std::string>{});
    };

    // The main window's pages with the TASKS and Tools panes, and its menus.
    ASSERT_EQ(frame().ActiveView()->WindowId(), IDD_START);
    page("start");
    CDolvData* set = OpenPlant();
    ASSERT_NE(set, nullptr);
    frame().ShowTasks(true);
    frame().OnSelectView(ID_VIEW_DEVICE);
    page("device");
    EXPECT_EQ(MenuClashes(&frame()), std::vector<std::string>{});
    for (int task : {ID_VIEW_VOLTAGE, ID_VIEW_CURRENT, ID_VIEW_RESISTANCE, ID_VIEW_REPORT}) {
      frame().OnSelectView(task);
      page("strings " + std::to_string(task));
    }
    for (int task : {ID_VIEW_VOLTAGE, ID_VIEW_CURRENT, ID_VIEW_RESISTANCE}) {
      OpenRangePage(task);
      ASSERT_EQ(frame().ActiveView()->WindowId(), CTimeRange::kWindowId);
      page("time range " + std::to_string(task));
    }
    OpenRangePage(ID_VIEW_REPORT);
    ASSERT_EQ(frame().ActiveView()->WindowId(), CStatistik::kWindowId);
    page("report");
    for (int task : {ID_VIEW_STATUS, ID_VIEW_DOCUMENTS, ID_VIEW_ADVANCED}) {
      frame().OnSelectView(task);
      page("page " + std::to_string(task));
    }
    for (int mode : {0, 2}) {
      frame().OnSelectView(ID_VIEW_VOLTAGE);
      ASSERT_NE(ChartWholePeriod(set, ID_VIEW_VOLTAGE, 1, mode, true), nullptr);
      ASSERT_EQ(frame().ActiveView()->WindowId(), CDOLVChartView::kWindowId);
      page("chart, mode " + std::to_string(mode));
    }

    // Every dialog; in a modal dialog the menu bar is out of reach.
    CDolvDevice dev = Device("plant");
    dev.devtype = 2;
    DeleteSelection selection;
    selection.sets = &frame().LogSets();
    CDolvDeviceList syncList = {dev};
    syncList.front().sync = 1;
    const bool numbering[2] = {false, false};
    struct Dialog {
      const char* name;
      std::function<std::unique_ptr<QDialog>()> make;
    };
    const Dialog dialogs[] = {
        {"device list",
         [&] {
           auto d = std::make_unique<CDolvList>(nullptr, dev, false);
           d->OnInitDialog();
           return d;
         }},
        {"new device",
         [&] {
           auto d = std::make_unique<CDolvConf>(nullptr, std::string(), false, false);
           d->OnInitDialog();
           return d;
         }},
        {"edit device",
         [&] {
           auto d = std::make_unique<CDolvConf>(&dev, std::string(), false, false);
           d->OnInitDialog();
           return d;
         }},
        {"documents",
         [&] {
           auto d = std::make_unique<CDolvDocs>(&dev);
           d->OnInitDialog();
           return d;
         }},
        {"question with option",
         [&] {
           auto d = std::make_unique<CMsgOpt>("Remove?", "Delete local files", 1);
           d->OnInitDialog();
           return d;
         }},
        {"description",
         [&] {
           auto d = std::make_unique<CEnhEdit>("text");
           d->OnInitDialog();
           return d;
         }},
        {"settings", [&] { return std::make_unique<COptionsSheet>(app().Settings); }},
        {"print settings", [&] { return std::make_unique<CDOLVPrintDlg>(ReportHeader(), true, true); }},
        {"report settings", [&] { return std::make_unique<CDOLVPrintDlg>(ReportHeader(), false, false); }},
        {"search module",
         [&] {
           auto d = std::make_unique<CFindModDlg>(set, numbering, -1);
           d->OnInitDialog();
           return d;
         }},
        {"about", [&] { return std::make_unique<CAboutDlg>(); }},
        {"login", [&] { return std::make_unique<CUserPass>("refused"); }},
        {"progress", [&] { return std::make_unique<CDlgFTPProgress>(false, std::string(), nullptr); }},
        {"delete progress", [&] { return std::make_unique<CDlgFTPProgress>(true, std::string(), nullptr); }},
        {"delete logs",
         [&] {
           auto d = std::make_unique<CDelConfDlg>(&selection, false);
           d->OnInitDialog();
           return d;
         }},
        {"delete logs, newer adapter",
         [&] {
           auto d = std::make_unique<CDelConfDlg>(&selection, true);
           d->OnInitDialog();
           return d;
         }},
        {"auto-sync", [&] { return std::make_unique<CAutoSyncDlg>(&syncList, false); }},
        {"database conversion", [&] { return std::make_unique<CConvertDB>(nullptr, 0, nullptr, std::string()); }},
    };
    for (const Dialog& d : dialogs) {
      SCOPED_TRACE(d.name);
      std::unique_ptr<QDialog> dlg = d.make();
      EXPECT_EQ(DialogClashes(*dlg), std::vector<std::string>{});
    }
  }
}

// The key of "Show chart ..." shows the chart: no other control of the page, and no menu, answers it first.
TEST_F(AccessKeys, TheKeyOfShowChartShowsTheChart) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    language_ = language;
    ASSERT_TRUE(Restart(StartSettings()));
    ASSERT_NE(OpenPlant(), nullptr);
    frame().ShowTasks(true);
    OpenRangePage(ID_VIEW_VOLTAGE);
    ASSERT_EQ(frame().ActiveView()->WindowId(), CTimeRange::kWindowId);
    frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame(), 30000));  // access keys act only in the active window
    auto* show = frame().ActiveView()->findChild<QPushButton*>(ResName(IDC_TR_SHOW_CHART));
    ASSERT_NE(show, nullptr);
    ASSERT_TRUE(show->isEnabled());
    const QKeySequence key = QKeySequence::mnemonic(show->text());
    ASSERT_FALSE(key.isEmpty()) << show->text().toStdString();
    QTest::keySequence(frame().ActiveView(), key);
    // The key presses the button as a click does, shown pressed for a moment first.
    EXPECT_TRUE(RunEventsUntil([this] { return frame().ActiveView()->WindowId() == CDOLVChartView::kWindowId; }));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a menu opened instead";
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  }
}

}  // namespace
