// The time-range view: the discharge list and its figures, the pickers and quick choices, and the choice each
// mode sends to the frame.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "app/user_messages.h"
#include "res/resource_ids.h"
#include "views/chartseries.h"
#include "views/timerangeview.h"
#include "views/tests/chartview_test_util.h"

using namespace dolv;

namespace {

// Records the period choices sent to the frame.
class RangeFrameStub : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != CUserMessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<CUserMessageEvent*>(e);
    if (m->message == WM_TIMERANGE_SELECTED) {
      kinds.push_back(m->wParam);
      choices.push_back(*reinterpret_cast<const TimeRangeChoice*>(m->lParam));
    }
    m->handled = true;
    m->result = 1;
    return true;
  }
  std::vector<uintptr_t> kinds;
  std::vector<TimeRangeChoice> choices;
};

// 2 strings of 2 modules; one row per step from kT0, discharge rows where the pattern holds '#'. String 1 draws
// 40 A, string 2 draws 20 A; rows listed in missing2 carry string 2's no-value mark.
constexpr int64_t kHour = 3600;
void FillRows(HandSet& h, const std::string& pattern, int64_t step = kHour, std::vector<int> missing2 = {}) {
  for (size_t r = 0; r < pattern.size(); ++r) {
    CDolvRecord row;
    row.time = kT0 + step * int64_t(r);
    row.flags = pattern[r] == '#' ? DOLV_ROW_DISCHARGE : 0;
    row.values.assign(4, HandSet::Sample(2.2, 20, 3, 0));
    h.set.Samples().InsertByTime(std::move(row));
    const bool miss = std::find(missing2.begin(), missing2.end(), int(r)) != missing2.end();
    h.AddCurrent(kT0 + step * int64_t(r), {{-40.0, 0.5}, {miss ? -1.0 : -20.0, 0.5}});
  }
  h.set.CacheTimes();
}

struct RangeFixture : ::testing::Test {
  bool app = (ViewsTestApp(), true);
  RangeFrameStub frame;
  CTimeRange view;
  HandSet hand{2, 4};
  CDolvSelection sel;

  void SetUp() override {
    ASSERT_TRUE(hand.ok());
    CTimeRange::s_lastQuickChoice = 4;
    CTimeRange::s_lastDischarge = 0;
    view.SetFrameTarget(&frame);
    sel.curSet = &hand.set;
    sel.mode = 0;
    sel.wholeHistory = 0;
    sel.stringIndex = -1;
    sel.SelectString(0);
    sel.SelectString(1);
  }
  void Show(int kind = ID_VIEW_VOLTAGE) {
    view.SetCommandIds(ID_VIEW_TIMERANGE, kind);
    view.SetDolvData(nullptr, nullptr, &sel);
  }
  template <class W>
  W* Child(int id) {
    return view.findChild<W*>(ResName(id));
  }
  QTreeWidget* List() { return Child<QTreeWidget>(IDC_TR_DISCHARGE_LIST); }
  QRadioButton* Radio(int id) { return Child<QRadioButton>(id); }
  QPushButton* ShowButton() { return Child<QPushButton>(IDC_TR_SHOW_CHART); }
  std::string Text(int id) { return Child<QLabel>(id)->text().toStdString(); }
  std::vector<std::string> Figures(int group) {
    return group == 0 ? std::vector<std::string>{Text(IDC_TR_D1_CURRENT), Text(IDC_TR_D1_TIME), Text(IDC_TR_D1_CAPACITY)}
                      : std::vector<std::string>{Text(IDC_TR_D2_CURRENT), Text(IDC_TR_D2_TIME), Text(IDC_TR_D2_CAPACITY)};
  }
  int64_t Picker(int id) { return Child<QDateTimeEdit>(id)->dateTime().toSecsSinceEpoch(); }
  void SetPicker(int id, int64_t t) { Child<QDateTimeEdit>(id)->setDateTime(QDateTime::fromSecsSinceEpoch(t)); }
  void Select(int row, bool on = true) { view.SetEntrySelected(row, on); }
  bool Selected(int row) {
    const std::vector<int> rows = view.SelectedEntries();
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }
};

}  // namespace

TEST_F(RangeFixture, DischargeListComesFromRunsOfFlaggedRows) {
  struct Case {
    const char* pattern;
    int stringIndex;
    std::vector<std::pair<int, int>> runs;  // first and last row of each entry
  };
  const Case cases[] = {
      {"..#..#....", -1, {}},                    // single-row runs are no discharges
      {"..###...##", -1, {{2, 4}, {8, 9}}},      // the second run ends with the set
      {"##..###...", 1, {{0, 1}, {4, 6}}},       // one string: its number labels the entries
  };
  for (const Case& c : cases) {
    HandSet h(2, 4);
    FillRows(h, c.pattern);
    sel.curSet = &h.set;
    sel.stringIndex = c.stringIndex;
    Show();
    ASSERT_EQ(List()->topLevelItemCount(), int(c.runs.size())) << c.pattern;
    ASSERT_EQ(view.Discharges().size(), c.runs.size());
    for (size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_EQ(view.Discharges()[i].start, kT0 + kHour * c.runs[i].first) << c.pattern;
      EXPECT_EQ(view.Discharges()[i].end, kT0 + kHour * c.runs[i].second) << c.pattern;
      EXPECT_EQ(view.Discharges()[i].set, &h.set);
      QTreeWidgetItem* item = List()->topLevelItem(int(i));
      EXPECT_EQ(item->text(0).toStdString(), c.stringIndex == -1 ? "All" : "2");
      EXPECT_EQ(item->text(1).toStdString(), FormatLocalTime(kT0 + kHour * c.runs[i].first, "%d.%m.%Y/%H:%M:%S"));
    }
    const bool any = !c.runs.empty();
    EXPECT_EQ(Radio(IDC_TR_DISCHARGE)->isEnabled(), any) << c.pattern;
    EXPECT_EQ(List()->isEnabled(), any) << c.pattern;
  }
  // The sets above are gone: the view must not keep pointers into them.
  sel.curSet = nullptr;
  Show();
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_EQ(view.Choice().set, nullptr);
  EXPECT_EQ(Text(IDC_TR_AVAILABLE), "");
}

TEST_F(RangeFixture, FiguresOfUpToTwoDischarges) {
  // Row 3 holds string 2's no-value mark: it must not count as a current of 1 A.
  FillRows(hand, "##.###..##", kHour, {3});
  Show();
  ASSERT_EQ(List()->topLevelItemCount(), 3);
  // The first entry is preselected: rows 0..1, (40 + 20) / 2 A for one hour.
  EXPECT_EQ(Figures(0), (std::vector<std::string>{" 30.00", "  1.00", " 30.00"}));
  EXPECT_TRUE(ShowButton()->isEnabled());
  EXPECT_TRUE(Radio(IDC_TR_TIME_RANGE)->isChecked());  // the quick choice ran after the list

  Select(0, false);
  Select(1);
  // Rows 3..5: string 1 three times 40 A, string 2 twice 20 A: 160 A over five values, two hours.
  EXPECT_EQ(Figures(0), (std::vector<std::string>{" 32.00", "  2.00", " 64.00"}));
  EXPECT_EQ(Figures(1), (std::vector<std::string>{"", "", ""}));
  EXPECT_TRUE(Radio(IDC_TR_DISCHARGE)->isChecked());
  EXPECT_TRUE(ShowButton()->isEnabled());

  Select(2);
  EXPECT_EQ(Figures(1), (std::vector<std::string>{" 30.00", "  1.00", " 30.00"}));
  EXPECT_FALSE(ShowButton()->isEnabled());
  // A third pick drops the lowest one.
  Select(0);
  EXPECT_FALSE(Selected(0));
  EXPECT_TRUE(Selected(1));
  EXPECT_TRUE(Selected(2));
  EXPECT_EQ(Figures(0)[0], " 32.00");
  EXPECT_EQ(Figures(1)[0], " 30.00");
  EXPECT_FALSE(ShowButton()->isEnabled());
  Select(1, false);
  Select(2, false);
  EXPECT_EQ(Figures(0), (std::vector<std::string>{"", "", ""}));
  EXPECT_FALSE(ShowButton()->isEnabled());

  // Only the strings of the description count: string 1 alone draws 40 A.
  sel.SelectString(1, false);
  Show();
  EXPECT_EQ(Figures(0)[0], " 40.00");
}

TEST_F(RangeFixture, EveryModeSendsItsChoice) {
  FillRows(hand, "...###....");
  Show();
  const int64_t last = kT0 + 9 * kHour;

  // All values.
  Radio(IDC_TR_ALL_VALUES)->click();
  ShowButton()->click();
  // A time range between rows snaps to the rows inside it and narrows the set's window.
  SetPicker(IDC_TR_START_DATE, kT0 + 2 * kHour + 600);
  SetPicker(IDC_TR_END_DATE, kT0 + 5 * kHour + 1200);
  EXPECT_TRUE(Radio(IDC_TR_TIME_RANGE)->isChecked());
  ShowButton()->click();
  EXPECT_EQ(hand.set.firstSampleTime, kT0 + 3 * kHour);
  EXPECT_EQ(hand.set.lastSampleTime, kT0 + 5 * kHour);
  // An end before the start: the two are swapped.
  SetPicker(IDC_TR_START_DATE, kT0 + 7 * kHour + 1200);
  SetPicker(IDC_TR_END_DATE, kT0 + 1 * kHour + 600);
  ShowButton()->click();
  // The discharge, by double click.
  emit List()->itemClicked(List()->topLevelItem(0), 0);  // the entry selected already
  EXPECT_TRUE(Radio(IDC_TR_DISCHARGE)->isChecked());
  emit List()->itemDoubleClicked(List()->topLevelItem(0), 0);

  ASSERT_EQ(frame.choices.size(), 4u);
  for (uintptr_t k : frame.kinds) EXPECT_EQ(k, uintptr_t(ID_VIEW_VOLTAGE));
  struct Expect {
    int mode;
    int64_t start, end;
  };
  const Expect expect[] = {
      {0, kT0, last},
      {1, kT0 + 3 * kHour, kT0 + 5 * kHour},
      {1, kT0 + 1 * kHour, kT0 + 8 * kHour},
      {2, kT0 + 3 * kHour, kT0 + 5 * kHour},
  };
  for (size_t i = 0; i < 4; ++i) {
    const TimeRangeChoice& c = frame.choices[i];
    EXPECT_EQ(c.mode, expect[i].mode) << i;
    EXPECT_EQ(c.start, expect[i].start) << i;
    EXPECT_EQ(c.end, expect[i].end) << i;
    EXPECT_EQ(c.set, &hand.set) << i;
    // Each choice appends its period to those sent since the pickers were set.
    ASSERT_EQ(c.periods.size(), i + 1);
    EXPECT_EQ(c.periods.back().start, expect[i].start);
    EXPECT_EQ(c.periods.back().end, expect[i].end);
  }

  // Reset time gives the set its whole window back.
  Child<QPushButton>(IDC_TR_RESET_TIME)->click();
  EXPECT_EQ(hand.set.firstSampleTime, kT0);
  EXPECT_EQ(hand.set.lastSampleTime, last);
  EXPECT_EQ(Picker(IDC_TR_START_DATE), kT0);
  EXPECT_TRUE(view.Choice().periods.empty());
}

TEST_F(RangeFixture, PickersFollowTheWholeHistoryFlagAndTheQuickChoice) {
  // 200 days, a row a day: more than the 120 days a first view is cut to.
  FillRows(hand, std::string(200, '.'), 86400);
  const int64_t last = kT0 + 199 * 86400;

  sel.wholeHistory = 1;
  Show();
  EXPECT_TRUE(Radio(IDC_TR_TIME_RANGE)->isChecked());
  EXPECT_EQ(Child<QComboBox>(IDC_TR_QUICK_CHOICE)->currentIndex(), 4);
  EXPECT_EQ(Picker(IDC_TR_START_DATE), kT0);
  EXPECT_EQ(Picker(IDC_TR_END_DATE), last);
  EXPECT_EQ(Text(IDC_TR_AVAILABLE), "(Available: " + FormatLocalTime(kT0, "%d.%m.%Y") + " to " +
                                        FormatLocalTime(last, "%d.%m.%Y") + ")");

  // A quick choice picked by the user is remembered for the next view.
  auto* combo = Child<QComboBox>(IDC_TR_QUICK_CHOICE);
  combo->setCurrentIndex(1);
  emit combo->activated(1);
  EXPECT_EQ(Picker(IDC_TR_START_DATE), last - 604800);
  EXPECT_EQ(CTimeRange::s_lastQuickChoice, 1);

  sel.wholeHistory = 0;
  Show();
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_EQ(Picker(IDC_TR_END_DATE), last);
  EXPECT_EQ(Picker(IDC_TR_START_DATE), last - 604800);
  EXPECT_TRUE(Radio(IDC_TR_TIME_RANGE)->isChecked());
}

TEST_F(RangeFixture, RememberedChoicesFallBackWhenTheyCannotApply) {
  FillRows(hand, "##...##...");
  // A remembered discharge beyond the list selects the first entry.
  CTimeRange::s_lastDischarge = 5;
  sel.mode = 2;
  Show();
  ASSERT_EQ(List()->topLevelItemCount(), 2);
  EXPECT_TRUE(Selected(0));
  EXPECT_TRUE(Radio(IDC_TR_DISCHARGE)->isChecked());
  CTimeRange::s_lastDischarge = 1;
  Show();
  EXPECT_TRUE(Selected(1));
  EXPECT_FALSE(Selected(0));

  // Resistance offers no discharges: the end-value mode falls back to all values.
  Show(ID_VIEW_RESISTANCE);
  EXPECT_TRUE(Radio(IDC_TR_DISCHARGE)->isHidden());
  EXPECT_TRUE(List()->isHidden());
  EXPECT_TRUE(Radio(IDC_TR_ALL_VALUES)->isChecked());
  EXPECT_TRUE(ShowButton()->isEnabled());

  // So does a set without discharges.
  HandSet quiet(2, 4);
  FillRows(quiet, "..........");
  sel.curSet = &quiet.set;
  Show();
  EXPECT_FALSE(List()->isHidden());
  EXPECT_TRUE(Radio(IDC_TR_ALL_VALUES)->isChecked());
  EXPECT_TRUE(ShowButton()->isEnabled());
}

TEST_F(RangeFixture, CurrentKindsUseTheCurrentRows) {
  // Currents a row later than the samples: the current kinds see their own first and last time.
  FillRows(hand, "..........");
  CDolvCurrentRecord extra;
  extra.time = kT0 + 12 * kHour;
  extra.values.assign(2, CDolvCurrent{-5.0, 0.1});
  hand.set.Currents().InsertByTime(std::move(extra));
  hand.set.CacheTimes();
  Show(ID_VIEW_CURRENT);
  Radio(IDC_TR_ALL_VALUES)->click();
  ShowButton()->click();
  ASSERT_EQ(frame.choices.size(), 1u);
  EXPECT_EQ(frame.kinds[0], uintptr_t(ID_VIEW_CURRENT));
  EXPECT_EQ(frame.choices[0].end, kT0 + 12 * kHour);
  EXPECT_EQ(view.GetExactTime(false, kT0 + 11 * kHour), kT0 + 9 * kHour);
  EXPECT_EQ(view.GetExactTime(true, kT0 + 11 * kHour), kT0 + 12 * kHour);
  EXPECT_EQ(view.GetExactTime(true, kT0 + 13 * kHour), 0);
}
