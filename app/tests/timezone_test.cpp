// Tests of the time-zone list: frozen order, sorting rule, the machine's own zone and offsets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "app/timezone_info.h"
#include "app/tests/app_test_util.h"

using namespace dolv;

namespace {

// Each data line is an index, a tab and a key name. The index must equal the number of names read
// so far, so a dropped or swapped line fails here. A file that cannot be opened gives an empty
// list, which the minimum of 130 in OrderIsFrozen catches.
std::vector<std::string> FrozenOrder() {
  std::vector<std::string> names;
  std::ifstream in(std::string(DOLV_SOURCE_DIR) + "/app/tests/data/timezone_order.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    EXPECT_EQ(line.substr(0, tab), std::to_string(names.size())) << "order file out of sequence";
    names.push_back(line.substr(tab + 1));
  }
  return names;
}

// Switches the zone the process (and Qt) sees, for one scope.
class TzScope {
 public:
  // Members are initialised before the body runs, so tzset() comes after the guard has been given
  // the new zone.
  explicit TzScope(const char* zone) : env_("TZ", zone) { tzset(); }
  ~TzScope() { tzset(); }

 private:
  EnvGuard env_;
};

}  // namespace

// Device rows store indices into the list: every index keeps its zone.
TEST(TimeZones, OrderIsFrozen) {
  CTimeZoneInfoManager tz;
  tz.LoadTimeZones();
  const std::vector<std::string> frozen = FrozenOrder();
  ASSERT_GE(frozen.size(), 130u);
  // The list may be longer than the order file, since new zones go at the end; only the frozen
  // part is compared.
  ASSERT_GE(tz.GetCount(), static_cast<int>(frozen.size()));
  for (size_t i = 0; i < frozen.size(); ++i) EXPECT_EQ(tz.GetAt(static_cast<int>(i))->keyName, frozen[i]) << i;
}

// Westernmost first; equal biases by standard name in byte order.
TEST(TimeZones, SortedByBiasThenStandardName) {
  CTimeZoneInfoManager tz;
  tz.LoadTimeZones();
  const int frozen = static_cast<int>(FrozenOrder().size());
  // Zones appended after the frozen part need not be in sorted position, so the loop stops before
  // them.
  for (int i = 1; i < frozen; ++i) {
    const CRegTimeZoneInfo* a = tz.GetAt(i - 1);
    const CRegTimeZoneInfo* b = tz.GetAt(i);
    EXPECT_GE(a->bias, b->bias) << a->keyName << " / " << b->keyName;
    if (a->bias == b->bias) {
      EXPECT_LT(a->standardName, b->standardName) << i;
    }
  }
  // Minutes west of UTC: 720 is UTC-12 and -840 is UTC+14.
  EXPECT_EQ(tz.GetAt(0)->bias, 720);
  EXPECT_EQ(tz.GetAt(frozen - 1)->bias, -840);
  EXPECT_EQ(tz.GetAt(-1), nullptr);
  EXPECT_EQ(tz.GetAt(tz.GetCount()), nullptr);
}

TEST(TimeZones, EntriesCarryNamesAndBiases) {
  CTimeZoneInfoManager tz;
  tz.LoadTimeZones();
  // A missing key gives index -1, which GetAt turns into nullptr, so the assertion stops the test
  // before the entry is read.
  const CRegTimeZoneInfo* berlin = tz.GetAt(tz.FindByKeyName("W. Europe Standard Time"));
  ASSERT_NE(berlin, nullptr);
  EXPECT_EQ(berlin->bias, -60);
  // Derived from the zone database at load: one hour of saving is 3600 s, giving -3600 / 60 = -60.
  // Added to the bias it makes -120, UTC+2 in summer.
  EXPECT_EQ(berlin->daylightBias, -60);
  EXPECT_EQ(berlin->standardName, "W. Europe Standard Time");
  EXPECT_EQ(berlin->daylightName, "W. Europe Daylight Time");
  EXPECT_EQ(berlin->ianaId, "Europe/Berlin");
  const CRegTimeZoneInfo* utc = tz.GetAt(tz.FindByKeyName("UTC"));
  ASSERT_NE(utc, nullptr);
  EXPECT_EQ(utc->bias, 0);
  EXPECT_EQ(utc->standardName, "Coordinated Universal Time");
  // A zone without daylight time has no daylight name and no daylight bias.
  EXPECT_EQ(utc->daylightName, "");
  EXPECT_EQ(utc->daylightBias, 0);
  const CRegTimeZoneInfo* india = tz.GetAt(tz.FindByKeyName("India Standard Time"));
  ASSERT_NE(india, nullptr);
  EXPECT_EQ(india->bias, -330);
}

TEST(TimeZones, CurrentZoneFromTheSystem) {
  CTimeZoneInfoManager tz;
  tz.LoadTimeZones();
  struct Case {
    const char* zone;
    const char* expected;  // nullptr: the first entry
  };
  // "UTC" may need the second lookup with "Etc/" in front, and the two Indian ids are one zone
  // under an old and a new name, which may be matched only by their zone file.
  const std::vector<Case> cases = {
      {"Europe/Berlin", "W. Europe Standard Time"},
      {"UTC", "UTC"},
      {"Etc/UTC", "UTC"},
      {"America/New_York", "Eastern Standard Time"},
      {"Asia/Kolkata", "India Standard Time"},
      {"Asia/Calcutta", "India Standard Time"},
      {"Europe/Zurich", "W. Europe Standard Time"},
      // A customised zone that no entry matches.
      {"ABC+3", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    TzScope scope(c.zone);
    const int index = tz.FindCurrentTimeZone();
    if (c.expected)
      EXPECT_EQ(tz.GetAt(index)->keyName, c.expected);
    else
      EXPECT_EQ(index, 0);
  }
}

TEST(TimeZones, OffsetsFollowTheZoneDatabase) {
  CTimeZoneInfoManager tz;
  tz.LoadTimeZones();
  const int berlin = tz.FindByKeyName("W. Europe Standard Time");
  EXPECT_EQ(tz.UtcOffsetAt(berlin, 1704067200), 3600);  // 2024-01-01
  EXPECT_EQ(tz.UtcOffsetAt(berlin, 1719792000), 7200);  // 2024-07-01
  // South of the equator daylight time falls in January, so the larger offset comes first here.
  const int sydney = tz.FindByKeyName("AUS Eastern Standard Time");
  EXPECT_EQ(tz.UtcOffsetAt(sydney, 1704067200), 11 * 3600);
  EXPECT_EQ(tz.UtcOffsetAt(sydney, 1719792000), 10 * 3600);
  // An index of -1, as FindByKeyName gives for an unknown name, yields 0.
  EXPECT_EQ(tz.UtcOffsetAt(-1, 0), 0);
}
