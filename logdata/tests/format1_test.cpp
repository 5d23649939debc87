// Format-1 reader: byte-exact fixtures, record lengths, conversions, refusals, the age filter.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "logdata/dolvData.h"
#include "logdata/tests/logFixtures.h"
#include "support/clock.h"

using namespace logtest;

namespace {

// Builds small format-1 files byte by byte, writes them to a temporary folder and reads them back
// through CDolvData or CDolvHeader, comparing lengths, converted values, refusals and trace texts.
// A set is opened on one file first, which gives it its header, and rows arrive through later
// AddFile calls, so the tests keep that order. The helper here supplies records a fixed step
// apart, with a voltage byte that marks the module and a temperature byte that marks the row. The
// last test also fixes the clock and the file's modification time.
std::vector<Record1> rows(int n, int modules, uint32_t t0 = 1000000000, uint32_t step = 60) {
  std::vector<Record1> out;
  for (int i = 0; i < n; ++i) {
    Record1 r{t0 + step * uint32_t(i), uint32_t(i), {}};
    for (int m = 0; m < modules; ++m) r.blocks.push_back(Block{uint8_t(120 + m), uint8_t(110 + i), 0, 50, 100, 0});
    out.push_back(r);
  }
  return out;
}

TEST(Format1, RecordLengthFollowsEachFilesVersion) {
  EXPECT_EQ(CDolv1Reader::RecordSize(1, 4), 33u);
  EXPECT_EQ(CDolv1Reader::RecordSize(129, 4), 35u);
  TempDir dir;
  struct Case {
    uint8_t first, second;
  };
  // A version-129 file joining a set opened on a version-1 file (and the reverse) is read with its own length.
  for (Case c : {Case{1, 1}, Case{1, 129}, Case{129, 1}, Case{129, 129}}) {
    SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
    writeAll(dir.file("a"), build1(c.first, 4, 2, 3, 100, rows(3, 4)));
    // These two rows fall at 1000000030 and 1000000090, between the other file's at 1000000000,
    // 1000000060 and 1000000120. The record lengths differ by 2 bytes, so reading one version with
    // the other's length would misplace the rows after the first.
    writeAll(dir.file("b"), build1(c.second, 4, 2, 3, 100, rows(2, 4, 1000000030)));
    EXPECT_EQ(std::filesystem::file_size(dir.file("a")), 16u + 3 * CDolv1Reader::RecordSize(c.first, 4));
    CDolvData set;
    ASSERT_TRUE(set.Open(dir.file("a")));
    EXPECT_EQ(set.GetTypeName(), c.first == 1 ? "DOLV" : "KERV");
    EXPECT_EQ(set.AddFile(0, dir.file("a")), 0u);  // format 1 has no current rows
    set.AddFile(0, dir.file("b"));
    ASSERT_EQ(set.Samples().size(), 5u);
    for (const CDolvRecord& r : set.Samples()) {
      ASSERT_EQ(r.values.size(), 4u);
      for (int m = 0; m < 4; ++m) {
        // Voltage bytes are tenths, so 122 gives 12.2 V; impedance byte 100 divided by 20 gives
        // 5.0.
        EXPECT_DOUBLE_EQ(r.values[size_t(m)].voltage, (120 + m) * 0.1);
        EXPECT_EQ(r.values[size_t(m)].bypass, 50);
        EXPECT_DOUBLE_EQ(r.values[size_t(m)].impedance, 5.0);
      }
    }
  }
}

TEST(Format1, HeaderAndRowFieldsAsStored) {
  TempDir dir;
  std::vector<Record1> recs = rows(2, 2);
  recs[1].flags = 0x08;
  // The bytes 0xAA and 0xBB must not surface as an alarm, which stays 0. The others convert as 140
  // / 10 = 14.0 V, 75 - 100 = -25 degrees and 60 / 20 = 3.0.
  recs[1].blocks[1] = Block{140, 75, 0xAA, 20, 60, 0xBB};
  writeAll(dir.file("f"), build1(1, 2, 1, 7, 0x0190, recs));
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("f")));
  const CDolvHeader& h = set.Header();
  EXPECT_EQ(h.modules, 2);
  EXPECT_EQ(h.strings, 1);
  EXPECT_EQ(h.moduleType, 57);  // catalogue id + 50
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.currentFormat, 0);
  EXPECT_EQ(h.reader->option, 0x0190u);
  set.AddFile(-3600, dir.file("f"));  // format-1 times are taken unshifted
  ASSERT_EQ(set.Samples().size(), 2u);
  const CDolvRecord& r = set.Samples().back();
  EXPECT_EQ(r.time, 1000000060);
  EXPECT_EQ(r.flags, 0x08u);
  const CDolvSample& s = r.values[1];
  EXPECT_DOUBLE_EQ(s.voltage, 14.0);
  EXPECT_DOUBLE_EQ(s.temperature, -25.0);
  EXPECT_EQ(s.bypass, 5);  // 20 / 400 x 100
  EXPECT_DOUBLE_EQ(s.impedance, 3.0);
  EXPECT_EQ(s.alarm, 0);
}

TEST(Format1, ImpedanceWindowAndBypassLimits) {
  struct Case {
    uint8_t type;
    uint16_t capacity;
    uint8_t impc, byps;
    double impedance;
    uint8_t bypass;
  };
  // Impedance is the byte divided by 20. For type 3 it is kept from 1.0 to 9.8 and becomes 0
  // outside: 19 gives 0.95 and 197 gives 9.85, both reported as 0. Type 14 returns the same two
  // values as they are.
  const Case cases[] = {
      {3, 100, 19, 10, 0.0, 10},     {3, 100, 20, 10, 1.0, 10},     {3, 100, 196, 10, 9.8, 10},
      {3, 100, 197, 10, 0.0, 10},    {14, 100, 19, 10, 0.95, 10},   {14, 100, 197, 10, 9.85, 10},
      {3, 0, 100, 10, DOLV_MISSING, DOLV_MISSING_BYPASS},  // capacity 0: no defined percentage
      {3, 1, 100, 200, 5.0, 254},    // 20000 % saturates instead of wrapping in 8 bits
      {3, 1, 100, 0, 5.0, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.impc) + " cap " + std::to_string(c.capacity));
    std::vector<Record1> recs = rows(1, 1);
    recs[0].blocks[0].impc = c.impc;
    recs[0].blocks[0].byps = c.byps;
    writeAll(dir.file("f"), build1(1, 1, 1, c.type, c.capacity, recs));
    CDolvData set;
    ASSERT_TRUE(set.Open(dir.file("f")));
    set.AddFile(0, dir.file("f"));
    ASSERT_EQ(set.Samples().size(), 1u);
    const CDolvSample& s = set.Samples().front().values[0];
    if (c.impedance != DOLV_MISSING) {
      EXPECT_NEAR(s.impedance, c.impedance, 1e-9);
    }
    EXPECT_EQ(s.bypass, c.bypass);
  }
}

TEST(Format1, TrailingPartialRecordIsDropped) {
  TempDir dir;
  Bytes b = build1(1, 4, 2, 3, 100, rows(3, 4));
  // Three records of 33 bytes lose 5, leaving 28 bytes of the third, too few for a row.
  b.erase(b.end() - 5, b.end());
  writeAll(dir.file("f"), b);
  CDolvData set;
  ASSERT_TRUE(set.Open(dir.file("f")));
  set.AddFile(0, dir.file("f"));
  EXPECT_EQ(set.Samples().size(), 2u);
}

TEST(Format1, BadHeadersAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool reader;  // whether the factory still makes a reader (the header read then fails)
  };
  Bytes version2 = build1(1, 4, 2, 3, 100, rows(1, 4));
  version2[4] = 2;
  Bytes sig = build1(1, 4, 2, 3, 100, rows(1, 4));
  sig[0] = 'X';
  // The 34-module case divides evenly over its 17 strings, so the limit on strings alone can
  // refuse it.
  const Case cases[] = {
      {"version 2", version2, false},
      {"signature", sig, false},
      {"short header", Bytes{'D', 'O', 'L', 'V', 1, 0, 0}, false},
      {"no strings", build1(1, 4, 0, 3, 100, rows(1, 4)), true},
      {"no modules", build1(1, 0, 1, 3, 100, rows(1, 0)), true},
      {"strings do not divide modules", build1(1, 4, 3, 3, 100, rows(1, 4)), true},
      {"more than 16 strings", build1(1, 34, 17, 3, 100, rows(1, 34)), true},
      {"unknown module type", build1(1, 4, 2, 200, 100, rows(1, 4)), true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(dir.file("f"), c.bytes);
    CDolvHeader h;
    // Making a reader and reading the header are separate steps: version and signature stop the
    // first, while bad counts or an unknown type stop the second. Opening must fail either way.
    EXPECT_EQ(h.CreateReader(dir.file("f")), c.reader);
    CDolvHeader h2;
    EXPECT_FALSE(h2.Open(dir.file("f")));
    CDolvData set;
    EXPECT_FALSE(set.Open(dir.file("f")));
  }
}

TEST(Format1, RecordReaderTracesBadFiles) {
  TempDir dir;
  writeAll(dir.file("good"), build1(1, 4, 2, 3, 100, rows(1, 4)));
  Bytes sig = build1(1, 4, 2, 3, 100, rows(1, 4));
  sig[1] = 'X';
  writeAll(dir.file("sig"), sig);
  writeAll(dir.file("short"), Bytes{'D', 'O', 'L'});
  writeAll(dir.file("type"), build1(129, 4, 2, 200, 100, rows(1, 4)));
  CDolvData set;
  // The set needs a valid file to open on; the bad ones would already be refused there and AddFile
  // would not be reached.
  ASSERT_TRUE(set.Open(dir.file("good")));
  TraceCapture trace;
  EXPECT_EQ(set.AddFile(0, dir.file("sig")), 0u);
  EXPECT_EQ(set.AddFile(0, dir.file("short")), 0u);
  EXPECT_EQ(set.AddFile(0, dir.file("type")), 0u);
  EXPECT_TRUE(trace.has("Signature DOLV not found in " + dir.file("sig") + "\n"));
  EXPECT_TRUE(trace.has("Invalid DOLV file " + dir.file("short") + "\n"));
  EXPECT_TRUE(trace.has("Invalid DOLV 1 version 129 in " + dir.file("type") + "\n"));
  EXPECT_TRUE(set.Samples().empty());
  EXPECT_EQ(set.FileNames().size(), 3u);  // listed whatever the result
}

TEST(Format1, AgeFilterKeepsFilesAtTheLimit) {
  TempDir dir;
  TestServices sv;
  sv.loadAll = false;
  sv.maxDays = 90;
  const int64_t now = 1750000000;
  qstd::ClockSetFixed(now);
  struct Case {
    int64_t age;
    bool read;
  };
  // With a limit of 90 days, a file 90 days and 5 hours old is still read and one of 91 days is
  // not, so the hours past the last full day do not count against it.
  for (Case c : {Case{90 * 86400 + 5 * 3600, true}, Case{91 * 86400, false}}) {
    writeAll(dir.file("f"), build1(1, 4, 2, 3, 100, rows(2, 4)));
    // Stamped after writing, since writing sets the modification time to the real present.
    struct timespec times[2] = {{time_t(now - c.age), 0}, {time_t(now - c.age), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("f").c_str(), times, 0), 0);
    CDolvData set(sv);
    EXPECT_EQ(set.Open(dir.file("f")), c.read);
    CDolvHeader h;
    EXPECT_EQ(h.CreateReader(dir.file("f"), sv), c.read);
  }
  qstd::ClockClearFixed();
}

}  // namespace
