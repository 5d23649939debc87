// Log set: empty state, smoothing of discharge steps, descriptions, file list, flagged-row skipping, zone shift,
// and the view description.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "logdata/dolvData.h"
#include "logdata/dolvSelection.h"
#include "logdata/dolvTimeBias.h"
#include "logdata/tests/logFixtures.h"
#include "support/clock.h"

using namespace logtest;

namespace {

// A set opened on a one-string format-2 file with the given module count and one row per (flags, voltages).
struct Rows {
  uint32_t flags;
  std::vector<double> volts;
};

void fill(CDolvData& set, const TempDir& dir, uint16_t modules, const std::vector<Rows>& rows) {
  Format2 f;
  f.modules = modules;
  f.modChunks = {ModChunk{0, 100, std::vector<ModRec>(modules), -1}};
  writeAll(dir.file("open"), build(f));
  ASSERT_TRUE(set.Open(dir.file("open")));
  int64_t t = 1000;
  for (const Rows& r : rows) {
    CDolvRecord row;
    row.time = t;
    t += 10;
    row.flags = r.flags;
    for (double v : r.volts) {
      CDolvSample s = CDolvSample::Missing();
      s.voltage = v;
      row.values.push_back(s);
    }
    set.Samples().InsertByTime(std::move(row));
  }
}

std::vector<std::vector<double>> volts(const CDolvData& set) {
  std::vector<std::vector<double>> out;
  for (const CDolvRecord& r : set.Samples()) {
    out.emplace_back();
    for (const CDolvSample& s : r.values) out.back().push_back(s.voltage);
  }
  return out;
}

TEST(LogSet, NewAndClearedSetsAreEmpty) {
  CDolvData set;
  for (int which : {0, 1, 2, -1}) {
    EXPECT_EQ(set.GetFirstTime(which), 0);
    EXPECT_EQ(set.GetLastTime(which), 0);
  }
  EXPECT_EQ(set.GetTypeName(), "DOLV 2");
  EXPECT_EQ(set.AddFile(0, "/nonexistent"), 0u);  // no reader: nothing added
  EXPECT_TRUE(set.FileNames().empty());
  EXPECT_TRUE(set.Open(""));

  TempDir dir;
  Format2 f;
  f.modChunks = {ModChunk{0, 500, {{}, {}}, -1}, ModChunk{0, 700, {{}, {}}, -1}};
  f.ampChunks = {{600, {1, 1}}};
  writeAll(dir.file("f"), build(f));
  ASSERT_TRUE(set.Open(dir.file("f")));
  set.AddFile(0, dir.file("f"));
  EXPECT_EQ(set.GetFirstTime(0), 500);
  EXPECT_EQ(set.GetLastTime(0), 700);
  EXPECT_EQ(set.GetFirstTime(1), 600);
  set.CacheTimes();
  EXPECT_EQ(set.lastSampleTime, 700);
  set.Clear();
  EXPECT_EQ(set.GetFirstTime(0), 0);
  EXPECT_EQ(set.GetLastTime(1), 0);
  EXPECT_EQ(set.lastSampleTime, 0);
  EXPECT_EQ(set.validCurrents, 0);
  EXPECT_EQ(set.Header().modules, 0);
  EXPECT_EQ(set.Header().reader, nullptr);
}

TEST(LogSet, SmoothingTable) {
  constexpr double M = DOLV_MISSING;
  struct Case {
    const char* name;
    std::vector<Rows> in;
    std::vector<std::vector<double>> out;
  };
  const Case cases[] = {
      {"step becomes a ramp",
       {{0, {9}}, {8, {10}}, {8, {10}}, {8, {10}}, {8, {13}}, {0, {13}}, {0, {13}}},
       {{9}, {10}, {11}, {12}, {13}, {13}, {13}}},
      {"plateau stays flat", {{0, {9}}, {8, {10}}, {8, {10}}, {8, {10}}, {0, {9}}, {0, {9}}},
       {{9}, {10}, {10}, {10}, {9}, {9}}},
      {"unflagged rows are not touched", {{0, {10}}, {0, {10}}, {0, {13}}, {0, {13}}},
       {{10}, {10}, {13}, {13}}},
      // A missing value ends the plateau: it is neither changed nor the end of a ramp towards 4.3e9 V.
      {"missing value is left alone",
       {{0, {9}}, {8, {10}}, {8, {10}}, {8, {M}}, {8, {13}}, {8, {13}}, {8, {14}}, {0, {9}}, {0, {9}}},
       {{9}, {10}, {10}, {M}, {13}, {13.5}, {14}, {9}, {9}}},
      {"each module alone", {{0, {1, 1}}, {8, {10, 20}}, {8, {10, 20}}, {8, {12, 20}}, {8, {12, 23}}, {0, {1, 1}}, {0, {1, 1}}},
       {{1, 1}, {10, 20}, {11, 21}, {12, 22}, {12, 23}, {1, 1}, {1, 1}}},
      {"run reaching the end leaves the last row out", {{0, {9}}, {8, {10}}, {8, {10}}, {8, {16}}},
       {{9}, {10}, {10}, {16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestServices sv;
    sv.interpolate = true;
    CDolvData set(sv);
    fill(set, dir, uint16_t(c.in[0].volts.size()), c.in);
    EXPECT_TRUE(set.SmoothSteps());
    EXPECT_EQ(volts(set), c.out);
  }
}

TEST(LogSet, SmoothingOffChangesNothing) {
  TempDir dir;
  CDolvData set;  // default services: "interpolate" off
  fill(set, dir, 1, {{0, {9}}, {8, {10}}, {8, {10}}, {8, {10}}, {8, {13}}, {0, {13}}});
  EXPECT_FALSE(set.SmoothSteps());
  EXPECT_EQ(volts(set), (std::vector<std::vector<double>>{{9}, {10}, {10}, {10}, {13}, {13}}));
}

TEST(LogSet, DescriptionTable) {
  struct Case {
    uint16_t strings, modules;
    int s, c;
    const char* text;
  };
  const Case cases[] = {
      {1, 1, -1, -1, "DOLV 2 - Type C40 - All Strings - 1 Module"},
      {2, 48, -1, -1, "DOLV 2 - Type C40 - All Strings - 48 Modules"},
      {2, 48, -1, 1, "DOLV 2 - Type C40 - Configuration 2 - All Strings - 48 Modules"},
      {2, 48, 1, -1, "DOLV 2 - Type C40 - String 2 - 24 Modules"},
      {2, 48, 0, 0, "DOLV 2 - Type C40 - Configuration 1 - String 1 - 24 Modules"},
      {2, 2, 0, -1, "DOLV 2 - Type C40 - String 1 - 1 Module"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Format2 f;
    f.strings = c.strings;
    f.modules = c.modules;
    f.moduleType = 20;
    writeAll(dir.file("f"), build(f));
    CDolvData set;
    ASSERT_TRUE(set.Open(dir.file("f")));
    EXPECT_EQ(set.GetDescription(c.s, c.c), c.text);
  }
  TempDir dir;
  writeAll(dir.file("f"), build1(129, 4, 1, 3, 100, {}));
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("f")));
  // Type 53 has no name in the device library (nor in the default catalogue).
  EXPECT_EQ(set.GetDescription(-1, -1), "KERV - Type Unknown - All Strings - 4 Modules");
  EXPECT_EQ(set.GetCountDescription(1), "KERV - Type Unknown - 1 String - 1 Module of 4");
  EXPECT_EQ(set.GetModuleDescription(1, 3), "KERV - Type Unknown - String 1 - Module 3");
}

TEST(LogSet, FileNamesCompareWithoutCaseAndDeleteCountsRealDeletions) {
  TempDir dir;
  Format2 f;
  f.modChunks = {ModChunk{0, 100, {{}, {}}, -1}};
  writeAll(dir.file("dolv20240101.002"), build(f));
  writeAll(dir.file("DOLV20240102.002"), build(f));
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("dolv20240101.002")));
  set.AddFile(0, dir.file("dolv20240101.002"));
  set.AddFile(0, dir.file("DOLV20240102.002"));
  set.AddFile(0, dir.file("gone.002"));  // listed although nothing was read
  EXPECT_TRUE(set.HasFile("DOLV20240101.002"));
  EXPECT_TRUE(set.HasFile("dolv20240102.002"));
  EXPECT_FALSE(set.HasFile("dolv20240103.002"));
  TraceCapture trace;
  EXPECT_EQ(set.DeleteFiles(), 2u);
  EXPECT_TRUE(trace.has("deleting <" + dir.file("gone.002") + ">\n"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("dolv20240101.002")));
  EXPECT_EQ(set.FileNames().size(), 3u);
}

TEST(LogSet, SkipFlaggedRowsTable) {
  TempDir dir;
  CDolvData set;
  // Rows 0..5 with flags: 0, 8, 8, 0, 8, 8
  fill(set, dir, 1, {{0, {0}}, {8, {1}}, {8, {2}}, {0, {3}}, {8, {4}}, {8, {5}}});
  auto at = [&](int i) { return std::next(set.Samples().rows().begin(), i); };
  auto index = [&](CDolvSampleRows::const_iterator it) { return int(std::distance(set.Samples().rows().begin(), it)); };
  EXPECT_EQ(index(set.SkipFlaggedRows(at(1))), 2);  // the row before the first unflagged one
  EXPECT_EQ(index(set.SkipFlaggedRows(at(3))), 2);  // unflagged: the row before it
  EXPECT_EQ(index(set.SkipFlaggedRows(at(0))), 5);  // first row unflagged: the last row
  EXPECT_EQ(index(set.SkipFlaggedRows(at(4))), 5);  // runs off the end: the last row
  EXPECT_EQ(index(set.SkipFlaggedRows(set.Samples().rows().end())), 5);
  CDolvData empty;
  EXPECT_EQ(empty.SkipFlaggedRows(empty.Samples().rows().end()), empty.Samples().rows().end());
}

// Zones without daylight saving, so the result does not depend on the date the test runs.
TEST(TimeBias, ShiftBetweenComputerAndDeviceZones) {
  setenv("TZ", "Etc/GMT-1", 1);  // one hour east of UTC, no daylight time
  qstd::ClockSetFixed(1718000000);  // a summer date: must not matter
  DolvSystemZone sys = DolvSystemZoneNow();
  EXPECT_EQ(sys.bias, -60);
  EXPECT_FALSE(sys.daylight);
  const std::vector<DolvZoneBias> zones = {{0, -60}, {-60, -60}, {-120, -60}, {300, -60}};
  EXPECT_EQ(DolvTimeBias(sys, zones, 2, 1), 3600);   // device two hours east
  EXPECT_EQ(DolvTimeBias(sys, zones, 0, 1), -3600);  // device on UTC
  EXPECT_EQ(DolvTimeBias(sys, zones, 3, 1), -6 * 3600);
  // An index out of the list falls back to the computer's own zone: no shift.
  EXPECT_EQ(DolvTimeBias(sys, zones, int(zones.size()), 1), 0);
  EXPECT_EQ(DolvTimeBias(sys, zones, -1, 1), 0);
  // The computer's daylight state decides for both zones.
  DolvSystemZone summer{-60, -60, true};
  EXPECT_EQ(DolvTimeBias(summer, zones, 2, 1), 3600);
  setenv("TZ", "Asia/Kolkata", 1);  // 5:30 east, no daylight time
  sys = DolvSystemZoneNow();
  EXPECT_EQ(sys.bias, -330);
  EXPECT_EQ(DolvTimeBias(sys, zones, 0, 1), -330 * 60);
  qstd::ClockClearFixed();
}

TEST(Selection, BoundsResetAndAnyQueries) {
  CDolvSelection sel;
  sel.SelectModule(511);
  sel.SelectModule(512);  // beyond the record: ignored
  sel.SelectModule(-1);
  sel.SelectString(3);
  EXPECT_TRUE(sel.IsVoltageSelected(511));
  EXPECT_TRUE(sel.IsResistanceSelected(511));
  EXPECT_FALSE(sel.IsVoltageSelected(512));
  EXPECT_FALSE(sel.IsVoltageSelected(-1));
  EXPECT_TRUE(sel.IsACCurrentSelected(3));
  EXPECT_FALSE(sel.IsCurrentSelected(512));
  sel.SetSeriesFlag(6, 1);
  sel.SetSeriesFlag(7, 1);
  EXPECT_EQ(sel.GetSeriesFlag(6), 1);
  EXPECT_EQ(sel.GetSeriesFlag(7), 0);
  EXPECT_EQ(sel.GetSeriesFlag(-1), 0);
  // Without a current log set nothing counts as selected.
  EXPECT_FALSE(sel.AnyVoltageSelected());
  EXPECT_FALSE(sel.AnyCurrentSelected());

  TempDir dir;
  Format2 f;
  f.strings = 4;
  f.modules = 8;
  writeAll(dir.file("f"), build(f));
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("f")));
  sel.curSet = &set;
  EXPECT_FALSE(sel.AnyVoltageSelected());  // module 511 lies beyond the set's 8 modules
  EXPECT_TRUE(sel.AnyCurrentSelected());   // string 3 of 4
  EXPECT_TRUE(sel.AnyACCurrentSelected());
  sel.SelectModule(7);
  EXPECT_TRUE(sel.AnyTemperatureSelected());

  CDolvSelection copy = sel;  // copied whole between the frame and the views
  copy.discharges.push_back({1, 2, &set});
  copy.title = "t";
  copy.Reset();
  EXPECT_FALSE(copy.IsVoltageSelected(7));
  EXPECT_FALSE(copy.IsACCurrentSelected(3));
  EXPECT_EQ(copy.wholeHistory, 1);
  EXPECT_EQ(copy.mode, -1);
  EXPECT_EQ(copy.valueType, -1);
  EXPECT_EQ(copy.GetCurSet(), nullptr);
  EXPECT_TRUE(copy.discharges.empty());
  EXPECT_TRUE(sel.IsVoltageSelected(7));
}

}  // namespace
