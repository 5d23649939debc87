// The strings view: which log sets get a column, the texts and numeric ids of its controls, and what a click
// tells the frame.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/user_messages.h"
#include "logdata/dolvDeviceLoader.h"
#include "res/resource_ids.h"
#include "views/chartseries.h"
#include "views/stringsview.h"
#include "views/tests/chartview_test_util.h"

using namespace dolv;

namespace {

// Records the string choices sent to the frame.
class StringFrameStub : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != CUserMessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<CUserMessageEvent*>(e);
    if (m->message == WM_STRING_SELECTED) sent.emplace_back(m->wParam, m->lParam);
    m->handled = true;
    m->result = 1;
    return true;
  }
  std::vector<std::pair<uintptr_t, intptr_t>> sent;
};

// Generated log sets, each from its own folder, in the order the test lists them.
class GeneratedSets {
 public:
  void Add(devgen::DeviceSpec spec) {
    const std::string folder = dir_.file("set" + std::to_string(sets.size()));
    devgen::WriteDevice(folder, spec);
    CDolvDeviceLoader loader;
    CDolvDataVector loaded;
    EXPECT_EQ(loader.LoadFiles(folder, "*.*", 0, loaded), unsigned(spec.days));
    ASSERT_EQ(loaded.size(), 1u);
    sets.push_back(std::move(loaded.front()));
  }
  CDolvDataVector sets;

 private:
  ViewsTempDir dir_;
};

devgen::DeviceSpec Spec(uint16_t strings, uint16_t modules, bool currents = true, uint16_t type = 0) {
  devgen::DeviceSpec s;
  s.strings = strings;
  s.modules = modules;
  s.currents = currents;
  s.moduleType = type;
  s.days = 1;
  s.interval = 3600;
  s.dischargeDay = -1;
  return s;
}

struct StringsFixture : ::testing::Test {
  bool app = (ViewsTestApp(), true);
  StringFrameStub frame;
  CStrings view;
  GeneratedSets gen;
  void SetUp() override { view.SetFrameTarget(&frame); }
  void Show(int kind) {
    view.SetCommandIds(kind, 0);
    view.SetDolvData(nullptr, &gen.sets, nullptr);
  }
  QPushButton* Button(int id) { return view.findChild<QPushButton*>(ResName(id)); }
  QString Status() { return view.findChild<QLabel*>(ResName(IDC_STRINGS_STATUS))->text(); }
  bool StatusShown() { return !view.findChild<QLabel*>(ResName(IDC_STRINGS_STATUS))->isHidden(); }
};

}  // namespace

TEST_F(StringsFixture, ColumnsFollowTheKindAndKeepTheIdsOfTheirPosition) {
  gen.Add(Spec(2, 8));
  gen.Add(Spec(1, 4, /*currents*/ false));
  gen.Add(Spec(3, 12));

  Show(ID_VIEW_CURRENT);
  // The second set has no currents: columns for positions 1 and 3 only, the third keeping its own ids.
  ASSERT_EQ(view.Texts().size(), 2u);
  EXPECT_NE(Button(10000), nullptr);
  EXPECT_EQ(Button(10001), nullptr);
  ASSERT_NE(Button(10002), nullptr);
  for (int id : {11000, 11001, 11040, 11041, 11042}) EXPECT_NE(Button(id), nullptr) << id;
  EXPECT_EQ(Button(11020), nullptr);
  EXPECT_EQ(Button(11043), nullptr);
  EXPECT_EQ(Button(10002)->text(), "All strings");
  EXPECT_EQ(Button(11041)->text(), "String 2");
  EXPECT_FALSE(StatusShown());
  // The third set's column comes next to the first's (no gap for the set without currents); its string 2 two
  // steps below its "All strings", which stands below the description.
  EXPECT_EQ(Button(10002)->x() - Button(10000)->x(), Button(10000)->width() + 10);
  EXPECT_EQ(Button(11041)->y() - Button(10002)->y(), 90);
  EXPECT_GE(Button(10000)->y(), view.Texts()[0]->geometry().bottom());

  // For voltage every set gets its column; the controls of the previous kind are gone.
  Show(ID_VIEW_VOLTAGE);
  EXPECT_EQ(view.Texts().size(), 3u);
  EXPECT_EQ(view.findChildren<QPushButton*>(ResName(10000)).size(), 1);
  EXPECT_NE(Button(11020), nullptr);
}

TEST_F(StringsFixture, DescriptionTexts) {
  gen.Add(Spec(1, 1));
  gen.Add(Spec(1, 24));
  gen.Add(Spec(4, 16));
  Show(ID_VIEW_VOLTAGE);
  ASSERT_EQ(view.Texts().size(), 3u);
  const QString first = QString::fromStdString(FormatLocalTime(gen.sets[0]->GetFirstTime(0), "%d.%m.%Y"));
  const QString last = QString::fromStdString(FormatLocalTime(gen.sets[0]->GetLastTime(0), "%d.%m.%Y"));
  const QString typeName = QString::fromStdString(gen.sets[0]->Services().GetModuleTypeName(0));
  EXPECT_EQ(view.Texts()[0]->text().toStdString(),
            ("Configuration 1:\nDOLV 2 (" + typeName + ")\n1 String, 1 Module\n" + first + " to " + last).toStdString());
  EXPECT_TRUE(view.Texts()[1]->text().contains("\n1 String, 24 Modules\n"));
  EXPECT_TRUE(view.Texts()[2]->text().startsWith("Configuration 3:"));
  EXPECT_TRUE(view.Texts()[2]->text().contains("\n4 Strings, 16 Modules\n"));
  EXPECT_TRUE(view.Texts()[0]->font().bold());
  EXPECT_FALSE(Button(10000)->font().bold());
}

TEST_F(StringsFixture, SetsWithoutDataOfTheKindGetNoColumn) {
  struct Case {
    const char* what;
    devgen::DeviceSpec spec;
    int kind;
    const char* status;  // nullptr: the set gets its column
  };
  devgen::DeviceSpec oneRow = Spec(1, 4);
  oneRow.interval = 86400;  // a single row: first and last time alike
  const Case cases[] = {
      {"resistance of type 22", Spec(1, 4, true, 22), ID_VIEW_RESISTANCE, "No data available!"},
      {"voltage of type 22", Spec(1, 4, true, 22), ID_VIEW_VOLTAGE, nullptr},
      {"equalising of type 2", Spec(1, 4, true, 2), ID_VIEW_EQUALISING, "No data available!"},
      {"resistance of type 0", Spec(1, 4, true, 0), ID_VIEW_RESISTANCE, nullptr},
      {"one row", oneRow, ID_VIEW_VOLTAGE, "No data available!"},
      {"current without a sensor", Spec(1, 4, false), ID_VIEW_CURRENT, "No values for Current available!"},
      {"AC current without a sensor", Spec(1, 4, false), ID_VIEW_AC_CURRENT, "No values for Current available!"},
  };
  for (const Case& c : cases) {
    gen.sets.clear();
    gen.Add(c.spec);
    Show(c.kind);
    EXPECT_EQ(view.Texts().empty(), c.status != nullptr) << c.what;
    EXPECT_EQ(StatusShown(), c.status != nullptr) << c.what;
    if (c.status) {
      EXPECT_EQ(Status(), c.status) << c.what;
    }
  }
  gen.sets.clear();
  Show(ID_VIEW_VOLTAGE);
  EXPECT_EQ(Status(), "No data available!");
  EXPECT_TRUE(view.Buttons().empty());
}

TEST_F(StringsFixture, ClicksTellTheFrameConfigurationAndString) {
  gen.Add(Spec(2, 8));
  gen.Add(Spec(3, 12));
  // Up to the twelfth configuration: beyond the eleventh the numbered ids no longer fit.
  for (int i = 2; i < 12; ++i) gen.Add(Spec(1, 2));
  Show(ID_VIEW_VOLTAGE);
  Button(11021)->click();
  Button(10001)->click();
  ASSERT_NE(Button(10010), nullptr);
  Button(10010)->click();
  ASSERT_NE(Button(10011), nullptr);
  ASSERT_NE(Button(11220), nullptr);
  Button(11220)->click();
  Button(10011)->click();
  ASSERT_EQ(frame.sent.size(), 5u);
  EXPECT_EQ(frame.sent[0], std::make_pair(uintptr_t(11021), kStringChoiceOne));
  EXPECT_EQ(frame.sent[1], std::make_pair(uintptr_t(10001), kStringChoiceAll));
  EXPECT_EQ(frame.sent[2], std::make_pair(uintptr_t(10010), kStringChoiceAll));
  int c = -9, s = -9;
  EXPECT_EQ(frame.sent[3].second, kStringChoicePair);
  DecodeStringChoice(frame.sent[3].first, &c, &s);
  EXPECT_EQ(std::make_pair(c, s), std::make_pair(11, 0));
  EXPECT_EQ(frame.sent[4].second, kStringChoicePair);
  DecodeStringChoice(frame.sent[4].first, &c, &s);
  EXPECT_EQ(std::make_pair(c, s), std::make_pair(11, -1));
}

TEST(StringChoiceEncoding, PairsSurviveTheRoundTrip) {
  const std::pair<int, int> cases[] = {{0, -1}, {0, 0}, {0, 20}, {1, 23}, {11, -1}, {511, 511}};
  for (auto [c, s] : cases) {
    int c2 = -9, s2 = -9;
    DecodeStringChoice(EncodeStringChoice(c, s), &c2, &s2);
    EXPECT_EQ(std::make_pair(c2, s2), std::make_pair(c, s));
  }
}
