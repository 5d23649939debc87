// The viewer on a screen of 800 x 600 (this program's offscreen screen), in both languages and with a device whose
// name is 111 characters long: the main window opens within the screen, the chart page scrolls with each chart at
// its least size, its title whole and clear of the axes, and no dialog reaches past the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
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
#include "transfer/transfer_resource_ids.h"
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

// A folder of n characters below base, as deep as a site's service records may lie.
std::string DeepFolder(const std::string& base, size_t n) {
  static const char* const parts[] = {"Service",        "Customers", "Substation North", "Battery Room 2",
                                      "UPS East",       "Logs 2024", "Strings A and B"};
  std::string f = base;
  for (size_t i = 0; f.size() < n; ++i) f += std::string("/") + parts[i % std::size(parts)];
  f.resize(n);
  if (f.back() == ' ' || f.back() == '/') f.back() = 'x';
  return f;
}

// A label shows a text of the user's own so that it can be read: every line it draws (one, or as many as it wraps
// to) inside the label, and the text whole, or cut with "…" (keeping its end where keepsEnd is given) and the whole
// text as its tooltip.
void ExpectReadable(const QLabel* l, const std::string& whole, bool cut, const QString& keepsEnd = {}) {
  ASSERT_NE(l, nullptr);
  const QRect room = l->contentsRect();
  const int flags = l->wordWrap() ? int(Qt::TextWordWrap) : 0;
  const QRect drawn = l->fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, l->text());
  EXPECT_LE(drawn.height(), room.height()) << l->text().toStdString();
  EXPECT_LE(drawn.width(), room.width()) << l->text().toStdString();
  if (!cut) {
    EXPECT_EQ(l->text().toStdString(), whole);
    EXPECT_EQ(l->toolTip().toStdString(), "");
  } else {
    EXPECT_TRUE(l->text().contains(QChar(0x2026))) << l->text().toStdString();
    EXPECT_EQ(l->toolTip().toStdString(), whole);
  }
  if (!keepsEnd.isEmpty()) {
    EXPECT_TRUE(l->text().endsWith(keepsEnd)) << l->text().toStdString();
  }
}

class SmallScreen : public AllPagesInFrame {
 protected:
  void SetUp() override {
    AllPagesInFrame::SetUp();
    // The screen this program runs on: what the tests below mean by a small one.
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), kScreen);
  }
  void TearDown() override {
    AllPagesInFrame::TearDown();
    CDirDialog::SetRunner({});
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
  // The window as large as the screen lets it be, whatever it opened at.
  void Maximise() {
    frame().showMaximized();
    ASSERT_TRUE(RunEventsUntil([this] { return frame().isMaximized() && kScreen.contains(frame().frameGeometry()); }));
    Settle();
  }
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

// The pixels where two pictures of one chart differ: what a colour changed between them is drawn with.
QRegion Changed(const QImage& a, const QImage& b) {
  QRegion r;
  for (int y = 0; y < a.height(); ++y) {
    int start = -1;
    for (int x = 0; x <= a.width(); ++x) {
      const bool differs = x < a.width() && a.pixel(x, y) != b.pixel(x, y);
      if (differs && start < 0) start = x;
      if (!differs && start >= 0) {
        r += QRect(start, y, x - start, 1);
        start = -1;
      }
    }
  }
  return r;
}

TEST_F(SmallScreen, TheChartPageScrollsAndEachChartShowsItsTitleWholeAndClearOfTheAxes) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    language_ = language;
    ASSERT_TRUE(Restart(StartSettings()));
    Maximise();
    OpenLongNamed();
    CDolvData* set = frame().LogSets().front().get();
    CDOLVChartView* view = ChartWholePeriod(set, ID_VIEW_VOLTAGE, 1, 2, true);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(frame().ActiveView(), view);
    for (int kind = 0; kind < kChartCount; ++kind) {
      frame().Navi()->SetChecked(CNaviDlg::kChartBoxes[size_t(kind)], true);
      frame().ShowChartKind(kind, CNaviDlg::kChartBoxes[size_t(kind)]);
    }
    Settle();
    Picture(&frame(), std::string(language) + "-chart-page");

    // Seven charts do not fit: the page scrolls down (and across, for the titles' width).
    auto* area = qobject_cast<QScrollArea*>(view->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(view->height(), area->viewport()->height());
    QRect above;
    for (int c = 0; c < kChartCount; ++c) {
      SCOPED_TRACE(c);
      CDOLVChartCtrl& ch = view->Chart(c);
      ASSERT_TRUE(ch.isVisible());
      // Each chart at its least size at least, none over another, its plot at least the least.
      EXPECT_GE(ch.height(), ch.minimumSizeHint().height());
      EXPECT_GE(ch.width(), ch.minimumSizeHint().width());
      EXPECT_FALSE(ch.geometry().intersects(above)) << Str(ch.geometry()) << " over " << Str(above);
      above = ch.geometry();
      EXPECT_GE(ch.GetPlotRect().Height(), CChartCtrl::kLeastPlot.height());
      EXPECT_GE(ch.GetPlotRect().Width(), CChartCtrl::kLeastPlot.width());

      // The chart as the screen shows it, then with the title in another colour, then the axes' texts.
      auto draw = [&ch] {
        QImage img(ch.size(), QImage::Format_RGB32);
        QPainter painter(&img);
        ch.DrawAsShown(painter, QPoint(0, 0));
        return img;
      };
      const QImage plain = draw();
      CChartTitle* title = ch.GetTitle();
      const QColor titleColour = title->GetColor();
      title->SetColor(Qt::red);
      const QRegion titleDrawn = Changed(plain, draw());
      title->SetColor(titleColour);
      QRegion axesDrawn;
      for (int a = 0; a < 4; ++a) {
        CChartAxis* axis = ch.GetAxis(a);
        const QColor colour = axis->GetTextColor();
        axis->SetTextColor(Qt::red);
        axesDrawn += Changed(plain, draw());
        axis->SetTextColor(colour);
      }
      if (c == 0) Picture(&ch, std::string(language) + "-chart");

      // The title is drawn whole: as wide as its text, inside the chart's edges.
      const QRect t = titleDrawn.boundingRect();
      ASSERT_FALSE(t.isEmpty());
      const int textWidth = QFontMetrics(title->GetFont()).horizontalAdvance(title->GetString(0));
      EXPECT_GE(t.width(), textWidth - 4) << title->GetString(0).toStdString();
      EXPECT_GE(t.left(), 1);
      EXPECT_LE(t.right(), ch.width() - 2);
      // No text of the axes (the unit above the values among them) lies on it.
      EXPECT_FALSE(axesDrawn.intersects(t.adjusted(-1, -1, 1, 1)))
          << "title at " << Str(t) << ", axis text at " << Str((axesDrawn & t.adjusted(-1, -1, 1, 1)).boundingRect());
      // The unit is there, between the title and the plot.
      const ChartRect plot = ch.GetPlotRect();
      EXPECT_TRUE(axesDrawn.intersects(QRect(0, t.bottom() + 1, plot.left, plot.top - t.bottom() - 1)));
    }
  }
}

// Runs open(), which shows a dialog and returns once it is closed: the first window that shows modally meanwhile is
// pictured, looked at by check (when given), its frame given back, and closed (as is any that follows it, a question
// its closing raises). Nothing when no dialog showed.
std::optional<QRect> ModalFrame(const std::function<void()>& open, const std::string& picture,
                                const std::function<void(QWidget*)>& check) {
  std::optional<QRect> frame;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    if (!frame) {
      frame = w->frameGeometry();
      Picture(w, picture);
      if (check) check(w);
    }
    if (auto* d = qobject_cast<QDialog*>(w))
      d->done(QDialog::Rejected);
    else
      w->close();
  });
  poll.start();
  open();
  poll.stop();
  return frame;
}

TEST_F(SmallScreen, NoDialogReachesPastTheScreenForALongName) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    language_ = language;
    ASSERT_TRUE(Restart(StartSettings()));
    Maximise();
    CDolvDevice dev = OpenLongNamed();
    QWidget* main = &frame();
    const std::string name = dev.name;
    CLogFolderTransfer transfer;
    transfer.device = &dev;
    transfer.owner = main;
    // The pickers answer at once where a question after them is what is looked at.
    const std::string picked = dir_.file("picked");
    std::filesystem::create_directories(picked);
    WriteText(picked + "/extra.log", "log");
    // Another device's days of the same names, in a folder as deep as a service engineer's stick may hold them: the
    // question says which of the device's logs they would replace, with a box to let them.
    const std::string stick = DeepFolder(dir_.path() + "/stick", 200);
    devgen::WriteDevice(stick, Spec(1, 8, 2, 600, 1));
    std::string chosen = picked;
    auto answerPickers = [&chosen](bool on) {
      CDirDialog::SetRunner(on ? CDirDialog::Runner([&chosen](QFileDialog& d) {
        return QStringList{
            QString::fromStdString(d.fileMode() == QFileDialog::Directory ? chosen : chosen + "/extra.log")};
      })
                               : CDirDialog::Runner());
    };
    ReportHeader header;
    header.custname = name;
    header.upsname = name;
    header.custroom = "Battery room 2, second floor, east wing";
    bool numbering = true;
    CDolvDataVector& sets = frame().LogSets();
    DeleteSelection deletion;
    deletion.sets = &sets;
    AppSettings settings = app().Settings;
    // A folder as deep as a site's service records may lie is shown whole; one far deeper is cut.
    CDolvDevice deep = dev, deeper = dev;
    deep.dst = DeepFolder(dir_.path(), 200);
    deeper.dst = DeepFolder(dir_.path(), 1200);
    auto folderShown = [](const CDolvDevice& d, bool cut) {
      return [&d, cut](QWidget* dlg) {
        ExpectReadable(dlg->findChild<QLabel*>(ResName(IDC_CONF_FOLDER)), d.dst, cut);
      };
    };
    CDolvDeviceList syncing{dev};
    syncing.front().sync = 1;
    syncing.front().ip.clear();  // no adapter to ask: the dialog says so beside the name

    struct Case {
      const char* name;
      std::function<void()> open;
      std::function<void(QWidget*)> check = {};  // more to look at in the dialog shown, where any
    };
    const Case cases[] = {
        {"device-list",
         [&] {
           CDolvDevice chosen;
           RunDeviceListDialog(chosen, dev, main);
         }},
        {"device-configuration", [&] { EditDeviceWithDialog(deep, main, &app().Devices); }, folderShown(deep, false)},
        {"device-configuration-deeper", [&] { EditDeviceWithDialog(deeper, main, &app().Devices); },
         folderShown(deeper, true)},
        {"manage-documents", [&] { EditDeviceDocuments(dev, main); },
         [&](QWidget* dlg) {
           // The heading cut to the dialog, the device's whole name where the pointer rests.
           auto* heading = dlg->findChild<QLabel*>(ResName(IDC_DOCS_LABEL));
           ASSERT_NE(heading, nullptr);
           EXPECT_TRUE(heading->text().endsWith(QChar(0x2026))) << heading->text().toStdString();
           EXPECT_EQ(heading->toolTip().toStdString(), TextF(IDS_DOCS_FOR, name));
         }},
        {"remove-device",
         [&] { CMsgOpt(TextF(IDS_DEVLIST_REMOVE_ASK, name), Text(IDS_DEVLIST_REMOVE_FILES), 1, main).exec(); }},
        {"description", [&] { CEnhEdit(dev.desc, main).exec(); }},
        {"export-folder",
         [&] {
           answerPickers(false);
           transfer.ExportLogfiles();
         }},
        {"import-folder",
         [&] {
           answerPickers(false);
           transfer.ImportFromFolder();
         }},
        {"import-folder-question",
         [&] {
           answerPickers(true);
           transfer.ImportFromFolder();
           answerPickers(false);
         }},
        {"import-folder-replacing-question",
         [&] {
           chosen = stick;
           answerPickers(true);
           transfer.ImportFromFolder();
           answerPickers(false);
           chosen = picked;
         },
         [&](QWidget* dlg) {
           auto* question = qobject_cast<CMsgOpt*>(dlg);
           ASSERT_NE(question, nullptr);
           EXPECT_TRUE(question->OptionBox()->isVisible());
           ExpectReadable(question->TextLabel(), question->message, false);
         }},
        {"import-archive-question",
         [&] {
           answerPickers(true);
           transfer.ImportFromArchive();
           answerPickers(false);
         }},
        {"no-adapter-address",
         [&] { ShowMessageBox(MessageIcon::Exclamation, FormatString(IDS_NO_ADAPTER_ADDRESS, name)); }},
        {"duplicate-folder",
         [&] { ShowMessageBox(MessageIcon::Exclamation, FormatString(IDS_CONF_DUPLICATE_FOLDER, dev.dst, name)); }},
        {"settings", [&] { COptionsSheet(settings, main).exec(); }},
        {"print-settings", [&] { CDOLVPrintDlg::Edit(header, true, true, main); }},
        {"find-module", [&] { CFindModDlg(sets.front().get(), &numbering, -1, main).exec(); }},
        {"about", [&] { CAboutDlg(main).exec(); }},
        {"login", [&] { CUserPass("Authentication failed for user admin on " + dev.ip, main).exec(); }},
        {"delete-logs",
         [&] {
           CDelConfDlg dlg(&deletion, true, main);
           if (dlg.OnInitDialog()) dlg.exec();
         }},
        {"auto-sync",
         [&] {
           CDolvDevice chosen;
           RunAutoSyncDialog(&syncing, false, false, main, &chosen);
         },
         [&](QWidget* dlg) {
           // Every column within the list with its title whole; the name, cut to its column, whole in its tooltip.
           auto* list = dlg->findChild<QTableWidget*>(ResName(IDC_AUTOSYNC_LIST));
           ASSERT_NE(list, nullptr);
           ASSERT_EQ(list->rowCount(), 1);
           const QHeaderView* columns = list->horizontalHeader();
           EXPECT_LE(columns->sectionPosition(3) + columns->sectionSize(3), list->viewport()->width());
           for (int c = 0; c < 4; ++c) EXPECT_GE(columns->sectionSize(c), columns->sectionSizeHint(c)) << c;
           EXPECT_EQ(list->item(0, 0)->toolTip().toStdString(), name);
         }},
        {"page-setup", [&] { app().OnFilePrintSetup(); }},
        {"print", [&] { QPrintDialog(&app().Printer(), main).exec(); }},
        {"print-preview", [&] { QPrintPreviewDialog(&app().Printer(), main).exec(); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::optional<QRect> shown = ModalFrame(c.open, std::string(language) + "-" + c.name, c.check);
      ASSERT_TRUE(shown.has_value()) << "no dialog showed";
      EXPECT_TRUE(kScreen.contains(*shown)) << Str(*shown);
    }

    // The download's progress window, not modal, with the long name in its local folder.
    auto* progress = new CDlgFTPProgress(false, std::string(), main);
    ASSERT_TRUE(progress->Create());
    progress->UpdateProgress("/var/log/dolv/20240102.log", dev.dst + "/20240102.log", 100000, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(progress));
    Picture(progress, std::string(language) + "-progress");
    EXPECT_TRUE(kScreen.contains(progress->frameGeometry())) << Str(progress->frameGeometry());
    // The local path cut in its middle: the file being fetched still shows.
    ExpectReadable(progress->findChild<QLabel*>(ResName(IDC_PROGRESS_SOURCE)), "/var/log/dolv/20240102.log", false);
    ExpectReadable(progress->findChild<QLabel*>(ResName(IDC_PROGRESS_DESTINATION)), dev.dst + "/20240102.log", true,
                   "/20240102.log");
    progress->DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
