// The viewer on a screen of 800 x 600 (this program's offscreen screen), in both languages and with a device whose
// name is 111 characters long: the main window opens within the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/device_conf_dialog.h"
#include "app/device_docs.h"
#include "app/device_list_dialog.h"
#include "app/dir_dialog.h"
#include "app/enhanced_description.h"
#include "app/find_module_dialog.h"
#include "app/frame_strings.h"
#include "app/log_folder_transfer.h"
#include "app/msg_opt_dialog.h"
#include "app/navi_pane.h"
#include "app/options_sheet.h"
#include "app/print_dialog.h"
#include "chart/chartaxis.h"
#include "chart/charttitle.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "transfer/autosync_dialog.h"
#include "transfer/device_page.h"
#include "transfer/login_dialog.h"
#include "transfer/progress_dialog.h"
#include "views/register_views.h"
#include "views/tests/chartframe_fixture.h"
#include "views/timerangeview.h"

using namespace dolv;

namespace {

// 111 characters, as a device of a large site may be called.
const char kLongName[] =
    "Substation North, Battery Room 2, UPS East, Second Floor, Strings A and B, Main Distribution Board 4, Emergency";
static_assert(sizeof kLongName == 112);

const QRect kScreen(0, 0, 800, 600);

// A picture to look at by eye where DOLV_SCREENSHOT_DIR points.
void Picture(QWidget* w, const std::string& name) {
  if (const char* dir = std::getenv("DOLV_SCREENSHOT_DIR"); dir && *dir)
    w->grab().save(QString::fromStdString(std::string(dir) + "/small-" + name + ".png"));
}

std::string Str(const QRect& r) {
  return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

class SmallScreen : public ChartsInFrame {
 protected:
  void SetUp() override {
    RegisterViews();
    RegisterTransferViews();
    CTimeRange::s_lastQuickChoice = 4;
    CTimeRange::s_lastDischarge = 0;
    ChartsInFrame::SetUp();
    // The screen this program runs on: what the tests below mean by a small one.
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), kScreen);
  }
  void TearDown() override {
    ChartsInFrame::TearDown();
    for (int id : {int(IDD_DEVICE), CTimeRange::kWindowId, CDocs::kWindowId}) RegisterViewFactory(id, nullptr);
    CDirDialog::SetRunner({});
  }
  dolv::AppSettings StartSettings() const override {
    dolv::AppSettings s;
    s.Language = language_;
    return s;
  }
  // Lets the window lay out what changed, pass by pass, until no widget moves any more.
  void Settle() {
    auto shape = [this] {
      std::vector<QRect> at;
      for (QWidget* w : frame().findChildren<QWidget*>()) at.push_back(w->geometry());
      return at;
    };
    std::vector<QRect> before = shape();
    for (int pass = 0; pass < 100; ++pass) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      std::vector<QRect> after = shape();
      if (after == before) return;
      before = std::move(after);
    }
    ADD_FAILURE() << "the window's layout never settles";
  }
  // The long-named device with two days of logs and a discharge, in the viewer's database and open.
  CDolvDevice OpenLongNamed() {
    CDolvDevice dev = Device(kLongName);
    dev.ip = "10.0.0.7";
    dev.desc = "Battery room 2, UPS east, second floor, strings A and B of 120 blocks each, serviced every spring";
    // Kept in the data folder from one start of the viewer to the next.
    if (std::none_of(app().Devices.begin(), app().Devices.end(),
                     [&dev](const CDolvDevice& d) { return d.id == dev.id; })) {
      devgen::WriteDevice(dev.dst, Spec(2, 8, 2, 600, 1));
      EXPECT_TRUE(app().Store.AddDevice(dev));
      app().Devices.push_back(dev);
    }
    EXPECT_GT(app().LoadDevice(dev), 0u);
    return dev;
  }
  std::string language_ = "en";
};

TEST_F(SmallScreen, TheMainWindowOpensWithinTheScreen) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    language_ = language;
    ASSERT_TRUE(Restart(StartSettings()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame()));
    EXPECT_TRUE(kScreen.contains(frame().frameGeometry())) << Str(frame().frameGeometry());
    // As large as the screen lets it be.
    EXPECT_GE(frame().frameGeometry().width(), kScreen.width() - 10);
    EXPECT_GE(frame().frameGeometry().height(), kScreen.height() - 40);
    // With the long name in the caption and the tasks pane, on a page of the device: still within the screen.
    OpenLongNamed();
    frame().ShowTasks(true);
    frame().OnSelectView(ID_VIEW_VOLTAGE);
    Settle();
    EXPECT_TRUE(kScreen.contains(frame().frameGeometry())) << Str(frame().frameGeometry());
    Picture(&frame(), std::string(language) + "-main-window");
  }
}

}  // namespace
