// Format-2 reader: byte-exact stream files, values and currents, refusals, short chunks, order and hold rows.
#include <gtest/gtest.h>

#include "logdata/dolv2Reader.h"
#include "logdata/dolvData.h"
#include "logdata/temperatureUnit.h"
#include "logdata/tests/logFixtures.h"

using namespace logtest;

namespace {

// Builds format-2 files holding module rows and current rows, opens a CDolvData set on one file
// and then feeds files in with AddFile. Rows from different files meet in lists ordered by time,
// which the tests examine for order, width and shifted times. The later tests follow hold rows,
// extra rows that repeat the last idle values before flag 8 appears. Such a row can depend on a
// current row that comes with a later file, so the AddFile calls build on each other. The final
// test calls the reader directly on rows built in memory.
ModChunk modChunk(uint32_t time, uint32_t state, std::vector<ModRec> mods) { return ModChunk{state, time, mods, -1}; }

TEST(Format2, ValuesCurrentsAndHeaderAsStored) {
  Format2 f;
  f.strings = 2;
  f.modules = 2;
  f.moduleType = 20;
  // Module fields are alarm, temperature, millivolts, bypass and hundredths of impedance: 13612
  // reads back as 13.612 V and 512 as 5.12. The second module's 65001 would be 650.01, just over
  // the limit, so it must come back as missing.
  f.modChunks = {modChunk(1700000000, 0x11, {{0x0101, 128, 13612, 7, 512}, {0, 78, 2000, 255, 65001}})};
  // Logger flags 0x72: tenths; 123 -> 12.3 A, -1 (what the logger stores for an unset current) -> -0.1 A.
  f.ampChunks = {{1700000000, {123, -5, -1, 40}}};
  TempDir dir;
  writeAll(dir.file("f"), build(f));
  // "temp": 1 Celsius, 2 Fahrenheit, 0 the device's own unit from its configuration.
  struct Unit {
    int setting;
    bool deviceMetric;
    bool fahrenheit;
  };
  for (Unit u : {Unit{1, false, false}, Unit{2, true, true}, Unit{0, true, false}, Unit{0, false, true}}) {
    // A setting of 1 or 2 wins over the device: 2 gives Fahrenheit though the device is metric.
    // Both units come from the same stored byte, 128, which is 25 Celsius or 77 Fahrenheit.
    TestServices sv;
    sv.tempUnit = u.setting;
    sv.metric = u.deviceMetric;
    const int unit = u.fahrenheit ? 2 : 1;
    CDolvData set(sv);
    ASSERT_TRUE(set.Open(dir.file("f")));
    const CDolvHeader& h = set.Header();
    EXPECT_EQ(h.strings, 2);
    EXPECT_EQ(h.modules, 2);
    EXPECT_EQ(h.moduleType, 20);
    EXPECT_EQ(h.streamFlags, 0x02);
    EXPECT_EQ(h.version, 0);
    EXPECT_EQ(dolv::ReadingsInFahrenheit(h), u.fahrenheit);
    EXPECT_EQ(h.currentFormat, int32_t(2 | 0x72 << 16));
    EXPECT_EQ(set.AddFile(3600, dir.file("f")), 1u);
    ASSERT_EQ(set.Samples().size(), 1u);
    const CDolvRecord& r = set.Samples().front();
    EXPECT_EQ(r.time, 1700000000 + 3600);
    EXPECT_EQ(r.flags, 0x11u);
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_DOUBLE_EQ(r.values[0].temperature, unit == 2 ? 77.0 : 25.0);
    EXPECT_DOUBLE_EQ(r.values[0].voltage, 13.612);
    EXPECT_DOUBLE_EQ(r.values[0].impedance, 5.12);
    EXPECT_EQ(r.values[0].alarm, 0x0101);
    EXPECT_EQ(r.values[0].bypass, 7);
    EXPECT_DOUBLE_EQ(r.values[1].impedance, DOLV_MISSING);  // above 650
    EXPECT_EQ(r.values[1].bypass, 255);
    ASSERT_EQ(set.Currents().size(), 1u);
    const CDolvCurrentRecord& c = set.Currents().front();
    EXPECT_EQ(c.time, 1700000000 + 3600);
    // Currents are stored per string as a pair, the plain current and then acCurrent: 123 and -5
    // in tenths are 12.3 and -0.5 for the first string, and the second string starts at the third
    // value, -1.
    EXPECT_DOUBLE_EQ(c.values[0].current, 12.3);
    EXPECT_DOUBLE_EQ(c.values[0].acCurrent, -0.5);
    EXPECT_DOUBLE_EQ(c.values[1].current, -0.1);
    EXPECT_EQ(set.validCurrents, 2);
    EXPECT_EQ(set.validACCurrents, 2);
  }
}

TEST(Format2, CurrentsOfMinusOneAreNotCounted) {
  Format2 f;
  f.strings = 2;
  f.modules = 2;
  f.ampFlags = 0x22;  // hundredths, pairs: -100 is -1.00 A
  f.modChunks = {modChunk(100, 0, {{}, {}})};
  // In hundredths, -199 is -1.99, and it is expected to go uncounted just like the exact -1.00, so
  // the rule is wider than equality with -1.
  f.ampChunks = {{100, {-100, -100, -100, -199}}};
  TempDir dir;
  writeAll(dir.file("f"), build(f));
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("f")));
  set.AddFile(0, dir.file("f"));
  EXPECT_EQ(set.validCurrents, 0);
  EXPECT_EQ(set.validACCurrents, 0);
  EXPECT_EQ(set.Currents().size(), 1u);
}

TEST(Format2, RefusedConfigurations) {
  struct Case {
    const char* name;
    uint16_t strings, modules;
  };
  // 1024 modules divide evenly over 16 strings, 64 to a string, so the refusal there rests on the
  // 512 limit alone.
  const Case cases[] = {{"3 strings do not divide 16 modules", 3, 16},
                        {"no strings", 0, 4},
                        {"no modules", 1, 0},
                        {"fewer modules than strings", 4, 2},
                        {"beyond 512 modules", 16, 1024}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Format2 f;
    f.strings = c.strings;
    f.modules = c.modules;
    f.modChunks = {modChunk(100, 0, std::vector<ModRec>(c.modules))};
    writeAll(dir.file("f"), build(f));
    CDolvData set;
    EXPECT_FALSE(set.Open(dir.file("f")));
  }
}

TEST(Format2, NoChunksGivesNoRowsAndTrace) {
  Format2 f;
  TempDir dir;
  writeAll(dir.file("f"), build(f));
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("f")));
  TraceCapture trace;
  EXPECT_EQ(set.AddFile(0, dir.file("f")), 0u);
  EXPECT_TRUE(trace.has("No samples found in file <" + dir.file("f") + ">!\n"));
}

TEST(Format2, ShortChunkIsSkippedAndBadChunkSizeRefused) {
  TempDir dir;
  Format2 f;
  // The damaged chunk sits between two whole ones, so the test also shows that reading resumes at
  // the right place for time 300.
  f.modChunks = {modChunk(100, 0, {{}, {}}), modChunk(200, 0, {{}, {}}), modChunk(300, 0, {{}, {}})};
  f.modChunks[1].cut = 25;  // header and one whole module of two: never read as a row
  f.ampChunks = {{100, {1, 2}}, {200, {3, 4}}, {300, {5, 6}}};
  writeAll(dir.file("short"), build(f));
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("short")));
  set.AddFile(0, dir.file("short"));
  ASSERT_EQ(set.Samples().size(), 2u);
  EXPECT_EQ(set.Samples().front().time, 100);
  EXPECT_EQ(set.Samples().back().time, 300);

  // A largest-chunk size below what one row needs: the stream is skipped, not read past.
  f.modChunks[1].cut = -1;
  // The 25 bytes above were already too few for a two-module row, so 20 cannot hold one.
  f.cbChunkMaxMods = 20;
  writeAll(dir.file("max"), build(f));
  TraceCapture trace;
  CDolvData set2;
  ASSERT_TRUE(set2.Open(dir.file("max")));
  EXPECT_EQ(set2.AddFile(0, dir.file("max")), 0u);
  EXPECT_TRUE(set2.Samples().empty());
  EXPECT_TRUE(trace.has("Skipping <" + dir.file("max") + ">"));
}

TEST(Format2, FileOfAnotherModuleCountIsNotMixedIntoASet) {
  TempDir dir;
  Format2 a, b;
  a.modChunks = {modChunk(100, 0, {{}, {}})};
  b.modules = 4;
  b.modChunks = {modChunk(200, 0, {{}, {}, {}, {}})};
  writeAll(dir.file("a"), build(a));
  writeAll(dir.file("b"), build(b));
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("a")));
  set.AddFile(0, dir.file("a"));
  // The set keeps the two modules per row it was opened with; taking the four-module row would
  // leave rows of different widths in one list.
  EXPECT_EQ(set.AddFile(0, dir.file("b")), 0u);
  ASSERT_EQ(set.Samples().size(), 1u);
  EXPECT_EQ(set.Samples().front().values.size(), 2u);
}

TEST(Format2, TimesAreSixtyFourBit) {
  TempDir dir;
  Format2 f;
  // The second time is 4294967280, beyond a signed 32-bit value. The first becomes 60 - 7200 =
  // -7140, which unsigned 32-bit arithmetic would turn into 4294960156.
  f.modChunks = {modChunk(60, 0, {{}, {}}), modChunk(0xFFFFFFF0u, 0, {{}, {}})};
  writeAll(dir.file("f"), build(f));
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("f")));
  set.AddFile(-7200, dir.file("f"));  // an unset device clock shifted west stays before 1970, not in 2106
  ASSERT_EQ(set.Samples().size(), 2u);
  EXPECT_EQ(set.Samples().front().time, 60 - 7200);
  EXPECT_EQ(set.Samples().back().time, int64_t(0xFFFFFFF0u) - 7200);
}

// Rows of two files whose times overlap interleave by time; equal times keep the order they were read in.
TEST(Format2, InterleavedFilesKeepReadOrderForEqualTimes) {
  TempDir dir;
  Format2 a, b;
  // The voltage marks the origin of a row: 1000 is 1.0 V from a, 2000 is 2.0 V from b. Times 110
  // and 120 occur in both files.
  for (uint32_t t : {100u, 110u, 120u}) a.modChunks.push_back(modChunk(t, 0, {{0, 128, 1000}, {}}));
  for (uint32_t t : {105u, 110u, 120u, 130u}) b.modChunks.push_back(modChunk(t, 0, {{0, 128, 2000}, {}}));
  writeAll(dir.file("a"), build(a));
  writeAll(dir.file("b"), build(b));
  for (bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst ? "a first" : "b first");
    CDolvData set;
    ASSERT_TRUE(set.Open(dir.file("a")));
    set.AddFile(0, dir.file(aFirst ? "a" : "b"));
    set.AddFile(0, dir.file(aFirst ? "b" : "a"));
    std::vector<std::pair<int64_t, double>> got;
    for (const CDolvRecord& r : set.Samples()) got.emplace_back(r.time, r.values[0].voltage);
    const double first = aFirst ? 1.0 : 2.0, second = aFirst ? 2.0 : 1.0;
    std::vector<std::pair<int64_t, double>> want = {{100, 1.0},   {105, 2.0},    {110, first}, {110, second},
                                                    {120, first}, {120, second}, {130, 2.0}};
    EXPECT_EQ(got, want);
  }
}

TEST(Format2, FilesInReverseOrderEndSorted) {
  TempDir dir;
  CDolvData set;
  for (int file = 9; file >= 0; --file) {
    Format2 f;
    // File n covers 1000 + 100n to 1080 + 100n, so the ten files join into one run of 20-second
    // steps from 1000 to 1980. Going from 9 down to 0 puts each new file ahead of the rows already
    // held.
    for (uint32_t i = 0; i < 5; ++i) f.modChunks.push_back(modChunk(1000 + 100 * uint32_t(file) + 20 * i, 0, {{}, {}}));
    std::string path = dir.file("f" + std::to_string(file));
    writeAll(path, build(f));
    if (file == 9) {
      ASSERT_TRUE(set.Open(path));
    }
    set.AddFile(0, path);
  }
  ASSERT_EQ(set.Samples().size(), 50u);
  int64_t t = 1000;
  for (const CDolvRecord& r : set.Samples()) {
    EXPECT_EQ(r.time, t);
    t += 20;
  }
}

// Hold rows: before a discharge, the currents of the row where it was still idle are held until just before
// it starts.
struct HoldCase {
  const char* name;
  std::vector<uint32_t> sampleFlags;  // one sample row per entry, 10 s apart from time 1000
  size_t currents;                    // current rows at the same times (the first ones)
  std::vector<int64_t> holdTimes;     // times of the hold rows expected
};

TEST(Format2, HoldRowsOncePerTrigger) {
  // The expected hold time is 10 s before the current row that follows the idle one: with the
  // start at 1020 it is 1020 - 10 = 1010. In the last case the next current row arrives a day
  // later at 87400, giving 87390. A discharge at the first row has no idle row before it, so
  // nothing is added.
  const HoldCase cases[] = {
      {"trigger in the middle", {0, 0, 8, 8, 0, 0}, 6, {1010}},
      {"trigger at the first row", {8, 8, 0, 0}, 4, {}},
      {"two discharges", {0, 8, 0, 0, 8, 0}, 6, {1000, 1030}},
      // No hold row while the current row found is the last one; the next day's file brings the row after it.
      {"current row found is the last one", {0, 0, 8}, 2, {86400 + 1000 - 10}},
  };
  TempDir dir;
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    Format2 f;
    f.strings = 1;
    f.modules = 1;
    f.ampFlags = 0x22;
    for (size_t i = 0; i < c.sampleFlags.size(); ++i)
      f.modChunks.push_back(modChunk(1000 + 10 * uint32_t(i), c.sampleFlags[i], {{}}));
    // Currents of 0, 1, 2 A and so on make neighbouring rows differ, which lets the check below
    // recognise a hold row by its repeated value.
    for (size_t i = 0; i < c.currents; ++i) f.ampChunks.push_back({1000 + 10 * uint32_t(i), {int16_t(100 * i), 0}});
    writeAll(dir.file("f"), build(f));
    // Later files of other days must not add the same hold rows again.
    Format2 later = f;
    for (auto& m : later.modChunks) m.time += 86400, m.state = 0;
    for (auto& a : later.ampChunks) a.time += 86400;
    writeAll(dir.file("g"), build(later));
    later.modChunks.clear();
    later.ampChunks.clear();
    later.modChunks.push_back(modChunk(2 * 86400, 0, {{}}));
    later.ampChunks.push_back({2 * 86400, {1, 1}});
    writeAll(dir.file("h"), build(later));

    CDolvData set;
    ASSERT_TRUE(set.Open(dir.file("f")));
    for (const char* name : {"f", "g", "h"}) set.AddFile(0, dir.file(name));
    std::vector<int64_t> holds;
    const CDolvCurrentRecord* prev = nullptr;
    for (const CDolvCurrentRecord& r : set.Currents()) {
      if (prev) {
        EXPECT_LE(prev->time, r.time);
      }
      // A hold row repeats the row before it (K) under its own time.
      if (prev && r.values[0].current == prev->values[0].current) holds.push_back(r.time);
      prev = &r;
    }
    EXPECT_EQ(holds, c.holdTimes);
  }
}

TEST(Format2, HoldRowAddedWhenTheNextFileBringsTheCurrentsAfterTheTrigger) {
  TempDir dir;
  Format2 f;
  f.modules = 1;
  f.ampFlags = 0x22;
  f.modChunks = {modChunk(1000, 0, {{}}), modChunk(1010, 0, {{}}), modChunk(1020, 8, {{}})};
  f.ampChunks = {{1000, {100, 0}}, {1010, {200, 0}}};
  writeAll(dir.file("f"), build(f));
  Format2 g = f;
  g.modChunks = {modChunk(1030, 8, {{}}), modChunk(1040, 0, {{}})};
  // The row at 1020 is the one the earlier file lacked: once it is present, the idle 2.0 A of 1010
  // can be repeated at 1020 - 10 = 1010.
  g.ampChunks = {{1020, {-5000, 0}}, {1030, {-5000, 0}}, {1040, {300, 0}}};
  writeAll(dir.file("g"), build(g));
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("f")));
  set.AddFile(0, dir.file("f"));
  set.AddFile(0, dir.file("g"));
  set.AddFile(0, dir.file("g"));  // the same file again brings no further hold row
  std::vector<std::pair<int64_t, double>> got;
  for (const CDolvCurrentRecord& r : set.Currents()) got.emplace_back(r.time, r.values[0].current);
  // Nine rows: two from f, one hold row, and the three rows of g twice. Loading g again duplicates
  // its rows, yet the 2.0 A row at 1010 still appears just twice.
  std::vector<std::pair<int64_t, double>> want = {{1000, 1.0},  {1010, 2.0},   {1010, 2.0},  {1020, -50.0},
                                                  {1020, -50.0}, {1030, -50.0}, {1030, -50.0}, {1040, 3.0},
                                                  {1040, 3.0}};
  EXPECT_EQ(got, want);
}

TEST(Format2, InsertHoldRowsBeforeEachTrigger) {
  CDolv2Reader reader(DolvDefaultLogServices(), ".");
  CDolvSampleRows rows;
  for (uint32_t flags : {0u, 0u, 8u, 8u, 0u}) {
    CDolvRecord r;
    // The row count before insertion sets both time and voltage, so row 3 is at 1030 with 3 V and
    // the origin of a copied row can be seen.
    r.time = 1000 + 10 * int64_t(rows.size());
    r.flags = flags;
    r.values = {CDolvSample::Missing()};
    r.values[0].voltage = double(rows.size());
    rows.InsertByTime(std::move(r));
  }
  EXPECT_FALSE(reader.InsertHoldRows(rows, 0));
  EXPECT_TRUE(reader.InsertHoldRows(rows, 1));
  std::vector<std::pair<int64_t, double>> got;
  for (const CDolvRecord& r : rows) got.emplace_back(r.time, r.values[0].voltage);
  // One row is added: it copies the 1 V of the idle row at 1010, takes the time 1020 of the row
  // where flag 8 first appears, and stands before it. The row at 1030 follows one already flagged
  // and gets none.
  std::vector<std::pair<int64_t, double>> want = {{1000, 0}, {1010, 1}, {1020, 1}, {1020, 2}, {1030, 3}, {1040, 4}};
  EXPECT_EQ(got, want);
}

}  // namespace
