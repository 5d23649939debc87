// The status view: which state and alarm changes make lines, their texts and order, the daily repetition, the
// cut of long texts, sorting by a header click, several configurations and sets whose counts name no modules.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include <array>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "res/resource_ids.h"
#include "views/statustexts.h"
#include "views/statusview.h"
#include "views/tests/chartview_test_util.h"

using namespace dolv;

namespace {

using Line = std::array<std::string, 3>;  // configuration, time stamp, status

// Local (Berlin) time of a calendar date.
int64_t Local(int y, int mo, int d, int h, int mi = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return int64_t(std::mktime(&tm));
}

// Alarm words of a row of n modules: the listed (module index, bits), the rest 0.
std::vector<uint16_t> Alarms(size_t n, std::vector<std::pair<size_t, uint16_t>> set = {}) {
  std::vector<uint16_t> a(n, 0);
  for (auto [i, bits] : set) a[i] = bits;
  return a;
}

void AddRow(CDolvData& set, int64_t t, uint32_t flags, const std::vector<uint16_t>& alarms) {
  CDolvRecord row;
  row.time = t;
  row.flags = flags;
  for (uint16_t a : alarms) {
    CDolvSample s = CDolvSample::Missing();
    s.alarm = a;
    row.values.push_back(s);
  }
  set.Samples().InsertByTime(std::move(row));
}

struct StatusFixture : ::testing::Test {
  bool app = (ViewsTestApp(), true);
  CStatus view;
  CDolvDataVector sets;

  void SetUp() override { view.SetEnumPerStringOverride(false); }
  // A log set of the given counts, its header read from a format-1 file; the test adds the rows.
  CDolvData& NewSet(int strings, int modules) {
    const std::string path = dir.file("head" + std::to_string(sets.size()) + ".dat");
    const auto bytes = devgen::Format1Bytes(1, uint8_t(modules), uint8_t(strings), 3, 100, {});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    sets.push_back(std::make_unique<CDolvData>());
    EXPECT_TRUE(sets.back()->Open(path));
    EXPECT_EQ(sets.back()->Header().modules, modules);
    return *sets.back();
  }
  void Show() { view.SetDolvData(nullptr, &sets, nullptr); }
  std::vector<Line> Lines() const {
    std::vector<Line> out;
    QTreeWidget* list = view.List();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* it = list->topLevelItem(i);
      out.push_back({it->text(0).toStdString(), it->text(1).toStdString(), it->text(2).toStdString()});
    }
    return out;
  }
  std::vector<std::string> Column(int c) const {
    std::vector<std::string> out;
    for (const Line& l : Lines()) out.push_back(l[size_t(c)]);
    return out;
  }

 private:
  ViewsTempDir dir;
};

}  // namespace

TEST(StatusTexts, ModuleListsNameEachBitsModulesByStringAndNumber) {
  // Two strings of four modules: module 3 of string 1 and module 3 of string 2 (index 6) have a low voltage
  // (8); index 6 has also lost communication (2).
  std::vector<CDolvSample> row(8, CDolvSample::Missing());
  for (auto& s : row) s.alarm = 0;
  row[2].alarm = 8;
  row[6].alarm = 8 | 2;
  row[7].alarm = 0x8000;  // the unnamed top bit
  struct Case {
    bool within;
    const char* volt;
    const char* comm;
  };
  for (const Case& c : {Case{false, "3s1, 7s2", "7s2"}, Case{true, "3s1, 3s2", "3s2"}}) {
    SCOPED_TRACE(c.within);
    const AlarmNumbering n{4, c.within};
    ModuleAlarmLists lists;
    EXPECT_EQ(BuildModuleAlarmLists(row.data(), row.size(), n, lists), 0x800A);
    EXPECT_EQ(lists[3], c.volt);
    EXPECT_EQ(lists[1], c.comm);
    for (size_t b : {0u, 2u, 4u, 14u}) EXPECT_EQ(lists[b], "") << b;
    EXPECT_EQ(ModuleAlarmText("Voltage low alarm", lists[3]), std::string("Voltage low alarm: ") + c.volt);
    EXPECT_EQ(ModuleAlarmText("Voltage low alarm", 8, row.data(), row.size(), n),
              std::string("Voltage low alarm: ") + c.volt);
  }
  EXPECT_EQ(ModuleAlarmText("Module General Alarm", std::string()), "");
  EXPECT_EQ(ModuleAlarmText("Module General Alarm", 1, row.data(), row.size(), AlarmNumbering{4, false}), "");
  // Only the first count values are looked at.
  ModuleAlarmLists lists;
  BuildModuleAlarmLists(row.data(), 5, AlarmNumbering{4, false}, lists);
  EXPECT_EQ(lists[3], "3s1");
  EXPECT_EQ(lists[1], "");
}

TEST(StatusTexts, CountsThatMakeNoStringsNameNothing) {
  struct Case {
    unsigned strings, modules;
    int perString;
  };
  for (const Case& c : {Case{2, 8, 4}, Case{1, 5, 5}, Case{0, 8, 0}, Case{3, 8, 0}, Case{2, 0, 0}, Case{0, 0, 0}})
    EXPECT_EQ(ModulesPerString(c.strings, c.modules), c.perString) << c.strings << " " << c.modules;
  std::vector<CDolvSample> row(4, CDolvSample::Missing());
  for (auto& s : row) s.alarm = 1;
  ModuleAlarmLists lists;
  lists[0] = "stale";
  EXPECT_EQ(BuildModuleAlarmLists(row.data(), row.size(), AlarmNumbering{0, true}, lists), 0);
  EXPECT_EQ(lists[0], "");
  EXPECT_EQ(ModuleAlarmText("Module General Alarm", 1, row.data(), row.size(), AlarmNumbering{0, false}), "");
  EXPECT_EQ(BuildModuleAlarmLists(nullptr, 4, AlarmNumbering{4, false}, lists), 0);
}

TEST_F(StatusFixture, StateAndAlarmChangesMakeLinesNewestFirst) {
  const int64_t t = Local(2024, 3, 4, 13);
  struct Case {
    bool within;
    const char* volt;
  };
  for (const Case& c : {Case{false, "Voltage low alarm: 3s1, 7s2"}, Case{true, "Voltage low alarm: 3s1, 3s2"}}) {
    SCOPED_TRACE(c.within);
    sets.clear();
    CDolvData& set = NewSet(2, 8);
    const auto low = Alarms(8, {{2, 8}, {6, 8}});
    AddRow(set, t, 0x10, Alarms(8));                           // Charging
    AddRow(set, t + 60, 0x10, low);                            // same state; a low-voltage alarm comes
    AddRow(set, t + 120, 0x18 | 0x1, low);                     // two states (bit 0 is not a state bit)
    AddRow(set, t + 180, 0x18, Alarms(8, {{2, 8 | 2}, {6, 8}}));  // communication lost joins
    AddRow(set, t + 240, 0x18, Alarms(8));                     // all clear: both alarms end
    AddRow(set, t + 300, 0x18, low);                           // the alarm again: listed anew
    AddRow(set, t + 360, 0x1, low);                            // no state bits: the states end
    view.SetEnumPerStringOverride(c.within);
    Show();
    EXPECT_EQ(Lines(), (std::vector<Line>{
                           {"1", "04.03.2024/13:06:00", "End of: Discharging, Charging"},
                           {"1", "04.03.2024/13:05:00", c.volt},
                           {"1", "04.03.2024/13:04:00", std::string("End of: ") + c.volt},
                           {"1", "04.03.2024/13:04:00", "End of: Communication lost: 3s1"},
                           {"1", "04.03.2024/13:03:00", "Communication lost: 3s1"},
                           {"1", "04.03.2024/13:02:00", "Discharging, Charging"},
                           {"1", "04.03.2024/13:01:00", c.volt},
                           {"1", "04.03.2024/13:00:00", "Charging"},
                       }));
    // Records in listing order; each line's item data is its record.
    const auto& e = view.Entries();
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[0].time, t);
    EXPECT_EQ(e[3].status, "Communication lost: 3s1");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(view.List()->topLevelItem(i)->data(0, Qt::UserRole).toInt(), 7 - i);
  }
}

// The end of each state and of each alarm is listed when it ends, also while others go on, and a state or alarm
// that comes back the same day is listed again.
TEST_F(StatusFixture, EachStateAndAlarmThatEndsIsListedWhenItEnds) {
  CDolvData& set = NewSet(1, 2);
  const int64_t t = Local(2024, 3, 4, 13);
  const auto both = Alarms(2, {{0, 8}, {1, 2}});  // low voltage on module 1, communication lost on module 2
  const auto low = Alarms(2, {{0, 8}});
  AddRow(set, t, 0x10, Alarms(2));           // Charging
  AddRow(set, t + 60, 0x18, both);           // Discharging joins; two alarms come
  AddRow(set, t + 120, 0x10, low);           // Discharging ends, Charging goes on; one alarm ends
  AddRow(set, t + 180, 0x50, low);           // Float charging joins
  AddRow(set, t + 240, 0x40, low);           // Charging ends
  AddRow(set, t + 300, 0x800000, Alarms(2));  // only an unnamed bit: Float charging ends; the rest is left out
  AddRow(set, t + 360, 0x40, low);           // Float charging again, the same day
  AddRow(set, t + 420, 0x40, low);           // no change
  AddRow(set, t + 480, 0, Alarms(2));        // every state and the alarm end
  AddRow(set, t + 540, 0x40, low);           // both back the same day
  Show();
  EXPECT_EQ(Lines(), (std::vector<Line>{
                         {"1", "04.03.2024/13:09:00", "Voltage low alarm: 1s1"},
                         {"1", "04.03.2024/13:09:00", "Float charging"},
                         {"1", "04.03.2024/13:08:00", "End of: Voltage low alarm: 1s1"},
                         {"1", "04.03.2024/13:08:00", "End of: Float charging"},
                         {"1", "04.03.2024/13:06:00", "Float charging"},
                         {"1", "04.03.2024/13:05:00", "End of: Float charging"},
                         {"1", "04.03.2024/13:04:00", "Float charging"},
                         {"1", "04.03.2024/13:04:00", "End of: Charging"},
                         {"1", "04.03.2024/13:03:00", "Charging, Float charging"},
                         {"1", "04.03.2024/13:02:00", "End of: Communication lost: 2s1"},
                         {"1", "04.03.2024/13:02:00", "Charging"},
                         {"1", "04.03.2024/13:02:00", "End of: Discharging"},
                         {"1", "04.03.2024/13:01:00", "Voltage low alarm: 1s1"},
                         {"1", "04.03.2024/13:01:00", "Communication lost: 2s1"},
                         {"1", "04.03.2024/13:01:00", "Discharging, Charging"},
                         {"1", "04.03.2024/13:00:00", "Charging"},
                     }));
}

TEST_F(StatusFixture, HeldStatesAndAlarmsRepeatOnTheFirstRowOfEachNewDay) {
  CDolvData& set = NewSet(1, 4);
  const auto comm = Alarms(4, {{1, 2}});
  AddRow(set, Local(2024, 3, 4, 22), 0x40, comm);
  AddRow(set, Local(2024, 3, 4, 23, 30), 0x40, comm);
  AddRow(set, Local(2024, 3, 5, 0, 30), 0x40, comm);  // a new day: both again
  AddRow(set, Local(2024, 3, 5, 1), 0x40, comm);
  // Only a state bit without a name: the row lists only the end of the state before it; its alarm is left out,
  // and the day it began does not count as seen.
  AddRow(set, Local(2024, 3, 5, 23, 50), 0x40, Alarms(4, {{0, 1}}));
  AddRow(set, Local(2024, 3, 6, 0, 10), 0x800000, Alarms(4, {{0, 1}}));
  AddRow(set, Local(2024, 3, 6, 0, 20), 0x40, Alarms(4, {{0, 1}}));
  // A month later on the same day of the month is still a new day.
  AddRow(set, Local(2024, 4, 6, 9), 0x40, Alarms(4, {{0, 1}}));
  Show();
  EXPECT_EQ(Lines(), (std::vector<Line>{
                         {"1", "06.04.2024/09:00:00", "Module General Alarm: 1s1"},
                         {"1", "06.04.2024/09:00:00", "Float charging"},
                         {"1", "06.03.2024/00:20:00", "Module General Alarm: 1s1"},
                         {"1", "06.03.2024/00:20:00", "Float charging"},
                         {"1", "06.03.2024/00:10:00", "End of: Float charging"},
                         {"1", "05.03.2024/23:50:00", "End of: Communication lost: 2s1"},
                         {"1", "05.03.2024/23:50:00", "Module General Alarm: 1s1"},
                         {"1", "05.03.2024/00:30:00", "Communication lost: 2s1"},
                         {"1", "05.03.2024/00:30:00", "Float charging"},
                         {"1", "04.03.2024/22:00:00", "Communication lost: 2s1"},
                         {"1", "04.03.2024/22:00:00", "Float charging"},
                     }));
}

TEST_F(StatusFixture, LongAlarmListsAreCutAndTheStatusColumnFitsTheWidest) {
  CDolvData& set = NewSet(1, 60);
  const int64_t t = Local(2024, 3, 4, 13);
  AddRow(set, t, 0, std::vector<uint16_t>(60, 1));
  AddRow(set, t + 60, 0, std::vector<uint16_t>(60, 1));  // the whole text is remembered: no second line
  AddRow(set, t + 120, 0, Alarms(60, {{0, 1}}));
  Show();
  std::string full = "Module General Alarm: 1s1";
  for (int i = 2; i <= 60; ++i) full += ", " + std::to_string(i) + "s1";
  ASSERT_GT(full.size(), 250u);
  const std::vector<std::string> status = Column(2);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0], "Module General Alarm: 1s1");
  EXPECT_EQ(status[1], full.substr(0, 250) + "...");
  const int widest = QFontMetrics(view.List()->font()).horizontalAdvance(QString::fromStdString(status[1]));
  EXPECT_EQ(view.List()->header()->sectionSize(2), widest + 20);
  EXPECT_EQ(view.List()->header()->sectionSize(0), 50);
  EXPECT_EQ(view.List()->header()->sectionSize(1), 150);

  // Over 40 modules "Module General Alarm: ..." is 251 characters and is cut, "Resistor high alarm: ..." is
  // 250 and stays whole.
  sets.clear();
  CDolvData& forty = NewSet(1, 40);
  AddRow(forty, t, 0, std::vector<uint16_t>(40, 1 | 64));
  Show();
  const std::vector<std::string> texts = Column(2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].size(), 250u);
  EXPECT_EQ(texts[0].substr(texts[0].size() - 6), ", 40s1");
  EXPECT_EQ(texts[1].size(), 253u);
  EXPECT_EQ(texts[1].substr(0, 22), "Module General Alarm: ");
  EXPECT_EQ(texts[1].substr(247), "40s...");
}

TEST_F(StatusFixture, ConfigurationsFollowEachOtherEachNewestFirst) {
  const int64_t t = Local(2024, 3, 4, 13);
  CDolvData& one = NewSet(2, 4);
  AddRow(one, t, 0x08, Alarms(4, {{3, 4}}));
  AddRow(one, t + 60, 0x20, Alarms(4, {{3, 4}}));
  CDolvData& two = NewSet(1, 3);
  // The same alarm and state as configuration 1 ended with, on the same day: the new configuration lists them.
  AddRow(two, t + 120, 0x20, Alarms(3, {{1, 4}}));
  AddRow(two, t + 180, 0x20, Alarms(3, {{1, 4}, {2, 4}}));
  Show();
  EXPECT_EQ(Lines(), (std::vector<Line>{
                         {"1", "04.03.2024/13:01:00", "Discharging stopped"},
                         {"1", "04.03.2024/13:01:00", "End of: Discharging"},
                         {"1", "04.03.2024/13:00:00", "Voltage high alarm: 4s2"},
                         {"1", "04.03.2024/13:00:00", "Discharging"},
                         {"2", "04.03.2024/13:03:00", "Voltage high alarm: 2s1, 3s1"},
                         {"2", "04.03.2024/13:02:00", "Voltage high alarm: 2s1"},
                         {"2", "04.03.2024/13:02:00", "Discharging stopped"},
                     }));
  // A refill lists afresh.
  Show();
  EXPECT_EQ(Lines().size(), 7u);
  EXPECT_EQ(view.Entries().size(), 7u);
}

TEST_F(StatusFixture, HeaderClicksSortByNumberTimeAndText) {
  // Eleven configurations so that "10" and "11" sort after "2"; times in two months so that the time column
  // is not ordered by its text (04.04. before 05.03.).
  const int64_t march = Local(2024, 3, 5, 8), april = Local(2024, 4, 4, 8);
  for (int k = 1; k <= 11; ++k) {
    CDolvData& s = NewSet(1, 2);
    AddRow(s, (k % 2 ? march : april) + k * 60, k % 3 ? 0x10 : 0x08, Alarms(2));
  }
  CDolvData& last = *sets.back();
  AddRow(last, april + 3600, 0x10, Alarms(2, {{1, 0x4000}}));
  Show();
  view.resize(900, 400);
  view.show();
  QHeaderView* header = view.List()->header();

  // A real click on "Time stamp": ascending by time.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 10, 5));
  EXPECT_EQ(view.SortColumn(), 1);
  EXPECT_TRUE(view.SortAscending());
  auto times = [&] {
    std::vector<int64_t> out;
    for (int i = 0; i < view.List()->topLevelItemCount(); ++i)
      out.push_back(view.Entries()[size_t(view.List()->topLevelItem(i)->data(0, Qt::UserRole).toInt())].time);
    return out;
  };
  std::vector<int64_t> asc = times();
  EXPECT_TRUE(std::is_sorted(asc.begin(), asc.end()));
  EXPECT_EQ(Column(1).front().substr(0, 10), "05.03.2024");

  // Again: descending.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 10, 5));
  EXPECT_FALSE(view.SortAscending());
  std::vector<int64_t> desc = times();
  EXPECT_TRUE(std::is_sorted(desc.rbegin(), desc.rend()));

  // "Conf.": ascending again, as numbers.
  view.OnColumnClick(0);
  EXPECT_EQ(view.SortColumn(), 0);
  EXPECT_TRUE(view.SortAscending());
  std::vector<int> confs;
  for (const std::string& c : Column(0)) confs.push_back(std::stoi(c));
  EXPECT_TRUE(std::is_sorted(confs.begin(), confs.end()));
  EXPECT_EQ(confs.back(), 11);

  // "Status": by text without regard to case; twice flips it.
  view.OnColumnClick(2);
  const std::vector<std::string> status = Column(2);
  for (size_t i = 1; i < status.size(); ++i)
    EXPECT_LE(QString::fromStdString(status[i - 1]).compare(QString::fromStdString(status[i]), Qt::CaseInsensitive), 0);
  EXPECT_EQ(status.front(), "Charging");
  view.OnColumnClick(2);
  EXPECT_EQ(Column(2).front(), "Resistor low warning: 2s1");

  // Records outside the vector compare equal; a refill forgets the sort.
  EXPECT_EQ(view.CompareEntries(-1, 0, 1), 0);
  EXPECT_EQ(view.CompareEntries(0, 999, 2), 0);
  Show();
  EXPECT_EQ(view.SortColumn(), -1);
  EXPECT_EQ(Column(0).front(), "1");
}

TEST_F(StatusFixture, EmptyDevicesAndSetsWithoutStringsListSafely) {
  // No sets at all, then a set without rows: the three columns and no line.
  view.SetDolvData(nullptr, nullptr, nullptr);
  EXPECT_EQ(view.List()->topLevelItemCount(), 0);
  EXPECT_EQ(view.List()->columnCount(), 3);
  EXPECT_EQ(view.List()->headerItem()->text(0), "Conf.");
  EXPECT_EQ(view.List()->headerItem()->text(1), "Time stamp");
  EXPECT_EQ(view.List()->headerItem()->text(2), "Status");
  EXPECT_EQ(view.List()->header()->sectionSize(2), 500);
  NewSet(2, 4);
  Show();
  EXPECT_EQ(view.List()->topLevelItemCount(), 0);

  // A set whose header holds no strings (never opened) but whose rows carry alarm words: its states are
  // listed, its alarms cannot be named and nothing divides by zero.
  sets.clear();
  sets.push_back(std::make_unique<CDolvData>());
  const int64_t t = Local(2024, 3, 4, 13);
  AddRow(*sets.back(), t, 0x100, Alarms(4, {{0, 1}, {3, 8}}));
  AddRow(*sets.back(), t + 60, 0x100 | 0x10000, Alarms(4, {{0, 1}}));
  // More values than the configuration has modules: the extra ones are not named.
  CDolvData& small = NewSet(1, 2);
  AddRow(small, t, 0, Alarms(5, {{1, 16}, {4, 16}}));
  Show();
  EXPECT_EQ(Lines(), (std::vector<Line>{
                         {"1", "04.03.2024/13:01:00", "System failure, System General Alarm"},
                         {"1", "04.03.2024/13:00:00", "System failure"},
                         {"2", "04.03.2024/13:00:00", "Temperature high alarm: 2s1"},
                     }));
}

TEST_F(StatusFixture, EachRefillSpeaksTheCurrentLanguage) {
  CDolvData& set = NewSet(1, 2);
  AddRow(set, Local(2024, 3, 4, 13), 0x08 | 0x40000, Alarms(2, {{1, 2}}));
  Show();
  EXPECT_EQ(Column(2), (std::vector<std::string>{"Communication lost: 2s1", "Discharging, Battery breaker open"}));
  SetLanguage(Language::German);
  Show();
  SetLanguage(Language::English);
  EXPECT_EQ(Column(2), (std::vector<std::string>{"Kommunikation unterbrochen: 2s1", "Entladung, Batterieschalter offen"}));
  EXPECT_EQ(view.List()->headerItem()->text(0), "Konf.");
  EXPECT_EQ(Column(1).front(), "04.03.2024/13:00:00");
}
