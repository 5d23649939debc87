// The frame's message roads to the chart view, the close protocol, the "Tools" and tasks panes, the page base and
// the print settings dialog.
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "app/navi_pane.h"
#include "app/print_dialog.h"
#include "app/string_table.h"
#include "app/task_pane.h"
#include "app/tests/qt_test_env.h"
#include "app/user_messages.h"
#include "app/view_base.h"
#include "res/resource_ids.h"

namespace {

using namespace dolv;

// Stands in for the chart view: records the messages it gets and answers the abort request as told.
class SpyChartView : public CDOLVViewBase {
 public:
  explicit SpyChartView(QWidget* parent) : CDOLVViewBase(IDD_CHART, parent) {}
  int ZoomLevelCount() const override { return 3; }
  bool OnUserMessage(CUserMessageEvent& msg) override {
    got.push_back({msg.message, msg.wParam});
    if (msg.message == WM_CHART_ABORTDRAW) msg.result = abortAnswers-- > 0 ? 0 : 1;
    return true;
  }
  std::vector<std::pair<uint32_t, uintptr_t>> got;
  int abortAnswers = 0;  // how many abort requests answer "still drawing"
  size_t Count(uint32_t m) const {
    size_t n = 0;
    for (auto& g : got) n += g.first == m;
    return n;
  }
};

SpyChartView* g_spy = nullptr;

class ChartRoads : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    RegisterViewFactory(IDD_CHART, [](QWidget* parent) { return g_spy = new SpyChartView(parent); });
    ASSERT_TRUE(Start());
  }
  void TearDown() override {
    RegisterViewFactory(IDD_CHART, nullptr);
    g_spy = nullptr;
    ViewerFixture::TearDown();
  }
};

TEST_F(ChartRoads, ZoomStopsAtBothEnds) {
  ASSERT_NE(g_spy, nullptr);
  // Three levels: 0, 1, 2 (the range a time-range choice sets up).
  frame().Navi()->SetZoomRange(2);
  frame().OnCommand(ID_ZOOM_OUT);
  EXPECT_EQ(g_spy->Count(WM_CHART_SETZOOMLEVEL), 0u);
  frame().OnCommand(ID_ZOOM_IN);
  frame().OnCommand(ID_ZOOM_IN);
  frame().OnCommand(ID_ZOOM_IN);
  ASSERT_EQ(g_spy->Count(WM_CHART_SETZOOMLEVEL), 2u);
  EXPECT_EQ(g_spy->got.back().second, 2u);
  EXPECT_EQ(frame().Navi()->GetZoomLevel(), 2);
  // The chart control's zoom-out key lowers the level and forwards it with the new level.
  int request[2] = {109, 0};
  EXPECT_EQ(SendUserMessage(&frame(), WM_CHART_ZOOMIN, 0, reinterpret_cast<intptr_t>(request)), 1);
  EXPECT_EQ(g_spy->got.back(), std::make_pair(uint32_t(WM_CHART_ZOOMIN), uintptr_t(1)));
}

TEST_F(ChartRoads, RemoveHighlightsWaitsForTheHighlightOnlyBox) {
  frame().Navi()->SetChecked(ID_HIGHLIGHTED_ONLY, true);
  frame().OnCommand(ID_REMOVE_HIGHLIGHTS);
  EXPECT_EQ(g_spy->Count(WM_CHART_CLEARHIGHLIGHTS), 0u);
  frame().Navi()->SetChecked(ID_HIGHLIGHTED_ONLY, false);
  frame().OnCommand(ID_REMOVE_HIGHLIGHTS);
  EXPECT_EQ(g_spy->Count(WM_CHART_CLEARHIGHLIGHTS), 1u);
}

TEST_F(ChartRoads, CommandWithoutViewChangesNothing) {
  frame().OnSelectView(ID_VIEW_STATUS);
  const int last = frame().LastCommand();
  frame().OnSelectView(ID_VIEW_UNUSED);
  EXPECT_EQ(frame().LastCommand(), last);
  EXPECT_EQ(frame().ActiveView()->WindowId(), IDD_STATUS);
  // Selecting the active page again renews the caption; without a device name only the title shows.
  frame().SetCaptionText("x");
  frame().OnSelectView(ID_VIEW_STATUS);
  EXPECT_EQ(frame().CaptionText(), "Status");
}

TEST_F(ChartRoads, CloseWaitsWhileAChartDraws) {
  g_spy->abortAnswers = 1;
  EXPECT_FALSE(frame().close());  // does not block the window while the chart draws
  EXPECT_TRUE(frame().isVisible());
  // Retried later from the event loop; the chart has stopped by then, and the window closes.
  ASSERT_TRUE(RunEventsUntil([] { return g_spy->Count(WM_CHART_ABORTDRAW) >= 2; }));
  EXPECT_EQ(g_spy->Count(WM_CHART_ABORTDRAW), 2u);
  EXPECT_FALSE(frame().isVisible());
}

TEST_F(ChartRoads, EscapeGoesToTheChartViewWhenNothingLoads) {
  QTest::keyClick(&frame(), Qt::Key_Escape);
  ASSERT_EQ(g_spy->Count(WM_KEYUP), 1u);
}

TEST(Messages, UnhandledAndMissingReceiversAnswerZero) {
  EnsureQtApp();
  bool handled = true;
  EXPECT_EQ(SendUserMessage(nullptr, WM_CHART_SCALEEQ, 0, 0, &handled), 0);
  EXPECT_FALSE(handled);
  CEmptyView view(IDD_STATUS);
  EXPECT_EQ(SendUserMessage(&view, WM_CHART_SCALEEQ, 0, 0, &handled), 0);
  EXPECT_FALSE(handled);
  EXPECT_EQ(view.objectName(), "160");
}

TEST(NaviPane, SliderIsInvertedAndFiguresHaveFourDecimals) {
  EnsureQtApp();
  QObject sink;
  CNaviDlg navi(&sink);
  navi.SetZoomRange(5);
  auto* slider = navi.findChild<QSlider*>(ResName(IDC_ZOOM_SLIDER));
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->sliderPosition(), 5);
  EXPECT_EQ(navi.GetZoomLevel(), 0);
  navi.SetZoomLevel(5);
  EXPECT_EQ(slider->sliderPosition(), 0);
  EXPECT_EQ(navi.AxisMode(), 2);

  DischargeFigures f{2.5, 7200};
  EXPECT_EQ(navi.SetDischargeFigures(&f), 1);
  // 2.5 A for two hours.
  EXPECT_EQ(navi.MeanCurrentText(), "2.5000");
  EXPECT_EQ(navi.DurationText(), "2.0000");
  EXPECT_EQ(navi.CapacityText(), "5.0000");
  EXPECT_EQ(navi.SetDischargeFigures(nullptr), 0);

  navi.SetChartCheck(7, 1);
  navi.SetChartCheck(-1, 1);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(navi.ChartCheck(k), 0);
  navi.SetChartCheck(3, 1);
  navi.UpdateControls();
  EXPECT_TRUE(navi.IsChecked(IDC_CHECK_RESISTANCE));
}

// The device's task shows the device's name as it is ("&" too, which makes no shortcut) on one line, cut with "…"
// to the pane's width with the whole name as its tooltip; no name makes the pane ask for more room.
TEST(TaskPane, TheDeviceTaskShowsAnyNameWithinThePane) {
  EnsureQtApp();
  CTaskPane pane;
  pane.ShowTaskByCmdId(true);
  pane.resize(220, 700);
  pane.show();
  const int wanted = pane.sizeHint().width(), least = pane.minimumSizeHint().width();
  QPushButton* task = pane.Task(ID_VIEW_DEVICE);
  ASSERT_NE(task, nullptr);
  const QString longName =
      "Substation North, Battery Room 2, UPS East, Second Floor, Strings A and B, Main Distribution Board 4, Emergency "
      "Lighting";
  struct Case {
    QString name;
    QString drawn;  // empty: cut
  } cases[] = {{"North", "North"}, {"M\u00fcller & S\u00f6hne", "M\u00fcller & S\u00f6hne"}, {"North\nspare", "North spare"},
               {longName, ""}, {"North", "North"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    pane.SetTaskNameById(c.name);
    QCoreApplication::processEvents();
    // As the button draws its text: "&&" is one "&", a single "&" marks the shortcut key.
    QString drawn = task->text();
    drawn.replace("&&", QString(QChar(0xE000))).remove('&').replace(QChar(0xE000), "&");
    EXPECT_TRUE(QKeySequence::mnemonic(task->text()).isEmpty());
    if (!c.drawn.isEmpty()) {
      EXPECT_EQ(drawn.toStdString(), c.drawn.toStdString());
      EXPECT_EQ(task->toolTip(), "");
    } else {
      ASSERT_TRUE(drawn.endsWith(QChar(0x2026))) << drawn.toStdString();
      EXPECT_TRUE(c.name.startsWith(drawn.chopped(1))) << drawn.toStdString();
      EXPECT_GT(drawn.size(), 10);
      EXPECT_EQ(task->toolTip().toStdString(), c.name.toStdString());
    }
    // A plain button like it, with the text drawn, fits the task's width.
    QPushButton like(task->text());
    like.setFont(task->font());
    like.setFlat(true);
    like.setIcon(task->icon());
    like.setIconSize(task->iconSize());
    like.setStyleSheet(task->styleSheet());
    EXPECT_LE(like.sizeHint().width(), task->width());
    EXPECT_EQ(pane.sizeHint().width(), wanted);
    EXPECT_EQ(pane.minimumSizeHint().width(), least);
  }
}

TEST(ViewBase, ChannelLabels) {
  EnsureQtApp();
  CEmptyView view(IDD_CHART);
  struct Case {
    int s, m, type;
    const char* want;
  };
  const Case cases[] = {{2, 7, 10, "S2.M7.Volt_x"}, {2, 7, 1, "S2.M7.Volt_x"}, {1, 3, 2, "S1.M3.Temp_x"},
                        {1, 3, 3, "S1.M3.Byp_x"},   {1, 3, 4, "S1.M3.Imp_x"},  {3, 9, 5, "S3.Curr_x"},
                        {3, 9, 6, "S3.ACCurr_x"},   {2, 7, 8, "S2.M7._x"}};
  for (const Case& c : cases) EXPECT_EQ(view.GetChannelLabel(c.s, c.m, c.type, "_x"), c.want) << c.type;
}

// The three discharge figures are shown, with their units, and nobody can type into them: what OK would drop is
// never entered. In both languages, from a chart page (figures enabled) and from the statistics report (greyed).
TEST(PrintDialog, FiguresAreShownReadOnlyWithTheirUnitsAndNeverTakenBack) {
  EnsureQtApp();
  ReportHeader h;
  h.dischtime = 1.5;
  h.dischcurr = 12.25;
  h.ratedload = 3;
  h.showlegend = 1;
  h.titleportrait = 0;
  struct Case {
    Language language;
    bool enableFigures;
    std::vector<std::pair<QString, QString>> rows;  // label, unit: current, rated load, time
  } cases[] = {
      {Language::English, true, {{"Discharge current:", "A"}, {"Rated load:", "kVA"}, {"Discharge time:", "Min."}}},
      {Language::English, false, {{"Discharge current:", "A"}, {"Rated load:", "kVA"}, {"Discharge time:", "Min."}}},
      {Language::German, true, {{"Entladestrom:", "A"}, {"Nennlast:", "kVA"}, {"Entladezeit:", "Min."}}},
      {Language::German, false, {{"Entladestrom:", "A"}, {"Nennlast:", "kVA"}, {"Entladezeit:", "Min."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language == Language::German ? "de" : "en") + (c.enableFigures ? ", chart" : ", report"));
    SetLanguage(c.language);
    CDOLVPrintDlg dlg(h, c.enableFigures, false);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto edit = [&](int id) { return dlg.findChild<QLineEdit*>(ResName(id)); };
    const int ids[] = {IDC_DISCHCURR, IDC_RATEDLOAD, IDC_DISCHTIME};
    const QString shown[] = {"12.2500", "3.0000", "90.0000"};
    auto* form = qobject_cast<QFormLayout*>(edit(IDC_DISCHCURR)->parentWidget()->parentWidget()->layout());
    ASSERT_NE(form, nullptr);
    for (int i = 0; i < 3; ++i) {
      QLineEdit* e = edit(ids[i]);
      EXPECT_EQ(e->text(), shown[i]);
      EXPECT_TRUE(e->isReadOnly());
      EXPECT_EQ(e->isEnabled(), c.enableFigures);
      // The label before the figure and the unit after it, in the dialog's language.
      auto* label = qobject_cast<QLabel*>(form->labelForField(e->parentWidget()));
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->text(), c.rows[size_t(i)].first);
      const QList<QLabel*> unit = e->parentWidget()->findChildren<QLabel*>();
      ASSERT_EQ(unit.size(), 1);
      EXPECT_EQ(unit[0]->text(), c.rows[size_t(i)].second);
      EXPECT_TRUE(unit[0]->isVisible());
      // Typing, as a user would, changes nothing.
      if (e->isEnabled()) {
        QTest::mouseClick(e, Qt::LeftButton);
        QTest::keyClick(e, Qt::Key_End);
        QTest::keyClicks(e, "5");
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClick(e, Qt::Key_Backspace);
        EXPECT_EQ(e->text(), shown[i]);
      }
    }
    EXPECT_TRUE(dlg.findChild<QCheckBox*>(ResName(IDC_SHOWLEGEND))->isHidden());
    edit(IDC_CUSTNAME)->setText("ACME [Berlin]");
    dlg.findChild<QPlainTextEdit*>(ResName(IDC_NOTES))->setPlainText("line 1\nline 2");
    dlg.accept();
    EXPECT_EQ(dlg.header.dischtime, 1.5);
    EXPECT_EQ(dlg.header.dischcurr, 12.25);
    EXPECT_EQ(dlg.header.ratedload, 3);
    EXPECT_EQ(dlg.header.custname, "ACME [Berlin]");
    EXPECT_EQ(dlg.header.notes, "line 1\nline 2");
    // Hidden options pass through unchanged.
    EXPECT_EQ(dlg.header.showlegend, 1);
    EXPECT_EQ(dlg.header.titleportrait, 0);
  }
  SetLanguage(Language::English);
}

}  // namespace
