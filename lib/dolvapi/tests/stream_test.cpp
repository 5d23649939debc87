// Log stream files: the writer's layout checked by an independent walker, foreign fixtures decoded, corrupt files.
#include "lib/dolvapi/src/dolvStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/dolvapi/tests/pipeOpens.h"
#include "lib/dolvapi/tests/streamFixtures.h"
#include "lib/dolvapi/tests/testFiles.h"
#include "support/tests/trace_capture.h"
#include "support/tests/child_process.h"

namespace {

std::string walker() { return std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/walk_dolv.py"; }

struct Logged {
  uint16_t alarm;
  double tempC, volt;
  uint8_t byps;
  double impc;
  // What the layout says the file must hold for these values.
  int tempCode, mv, impcWord;
};

// Values near every rounding and range edge of the module record.
const std::vector<Logged> kModules = {
    {0x1000, 25.0, 2.25, 7, 1.23, 128, 2250, 123},
    {0x0001, DOLV_UNSET_REAL, DOLV_UNSET_REAL, 255, DOLV_UNSET_REAL, 0, 0, 0},  // unset values are stored as 0
    {0x0002, 100.0, 0.0, 0, 0.0, 255, 0, 0},                     // beyond the byte: saturated
    {0x0004, 24.75, 13.5555, 100, 650.0, 128, 13556, 65000},      // half away from zero
    {0x0008, -10.25, 0.0005, 1, 0.005, 58, 1, 1},
    {0x8000, -60.0, 70.0, 2, 700.0, 0, 65535, 65535},
};

struct Current {
  double dc, ac;
  int dcTenths, acTenths;
};
const std::vector<Current> kCurrents = {
    {12.34, -0.15, 123, -1},       // truncated toward zero
    {4000.0, DOLV_UNSET_REAL, -1, -1},  // beyond 16 bits, and unset: -1
    {-3276.8, 3276.75, -32768, 32767},
};

Bytes modChunk(uint32_t state, uint32_t start, uint32_t time) {
  Bytes d(12 + 10 * kModules.size());
  riffPut32(d.data(), state);
  riffPut32(d.data() + 4, start);
  riffPut32(d.data() + 8, time);
  for (size_t m = 0; m < kModules.size(); ++m) {
    const Logged& v = kModules[m];
    DOLVStreamEncodeModRecord(d.data() + 12 + 10 * m, uint16_t(v.alarm + 0), v.tempC, v.volt, v.byps, v.impc);
  }
  return d;
}

Bytes ampChunk(uint32_t start, uint32_t time) {
  Bytes d(8 + 4 * kCurrents.size());
  riffPut32(d.data(), start);
  riffPut32(d.data() + 4, time);
  for (size_t s = 0; s < kCurrents.size(); ++s) {
    riffPut16(d.data() + 8 + 4 * s, uint16_t(DOLVStreamEncodeCurrent(kCurrents[s].dc)));
    riffPut16(d.data() + 10 + 4 * s, uint16_t(DOLVStreamEncodeCurrent(kCurrents[s].ac)));
  }
  return d;
}

// Opens for logging the way the logger does: present format and configuration written over the file's.
DOLVStreamFile* openForLogging(const std::string& path, int withCurrents) {
  DOLVStreamFile* f = DOLVStreamOpenEx(path.c_str(), DOLV_STREAM_WRITE, withCurrents);
  if (!f) return nullptr;
  DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
  modStreamFORMAT mf{uint16_t(kCurrents.size()), uint16_t(kModules.size()), 20, DOLV_SF_OFFSET};
  EXPECT_TRUE(DOLVStreamPutModFormat(mods, &mf));
  EXPECT_TRUE(DOLVStreamPutModConfig(mods, 1.5, -0.25));
  if (DOLVStream* amps = f->streams[1]) {
    ampStreamFORMAT af{uint16_t(kCurrents.size()), 0};
    EXPECT_TRUE(DOLVStreamPutAmpFormat(amps, &af));
  }
  return f;
}

std::string expectationJson(bool withCurrents, const std::string& order, int nMods, int nAmps) {
  std::string j = "{\"modules\":" + std::to_string(kModules.size()) + ",\"strings\":" +
                  std::to_string(kCurrents.size()) + ",\"withCurrents\":" + (withCurrents ? "true" : "false") +
                  ",\"moduleType\":20,\"modFlags\":10,\"tempOffsetHalfDegrees\":3,\"stringOffsetHundredths\":-25" +
                  ",\"order\":\"" + order + "\",\"moduleRecords\":[";
  for (int r = 0; r < nMods; ++r) {
    j += (r ? "," : "") + std::string("{\"state\":") + std::to_string(0x20 + r) + ",\"start\":1700000000,\"time\":" +
         std::to_string(1700000000 + 60 * r) + ",\"values\":[";
    for (size_t m = 0; m < kModules.size(); ++m) {
      const Logged& v = kModules[m];
      j += (m ? "," : "") + std::string("{\"alarm\":") + std::to_string(v.alarm) + ",\"tempCode\":" +
           std::to_string(v.tempCode) + ",\"mv\":" + std::to_string(v.mv) + ",\"byps\":" + std::to_string(v.byps) +
           ",\"impc\":" + std::to_string(v.impcWord) + "}";
    }
    j += "]}";
  }
  j += "],\"currentRecords\":[";
  for (int r = 0; r < nAmps; ++r) {
    j += (r ? "," : "") + std::string("{\"start\":1700000000,\"time\":") + std::to_string(1700000030 + 60 * r) +
         ",\"tenths\":[";
    for (size_t s = 0; s < kCurrents.size(); ++s)
      j += (s ? "," : "") + std::string("[") + std::to_string(kCurrents[s].dcTenths) + "," +
           std::to_string(kCurrents[s].acTenths) + "]";
    j += "]}";
  }
  return j + "]}";
}

int runWalker(const std::string& file, const std::string& json, const TempDir& dir) {
  std::string jpath = dir.file("expected.json");
  std::ofstream(jpath) << json;
  std::string cmd = "/usr/bin/python3 '" + walker() + "' '" + file + "' '" + jpath + "'";
  return std::system(cmd.c_str());
}

TEST(StreamFile, WrittenFileWalkedByIndependentScript) {
  TempDir dir;
  std::string path = dir.file("dolv20240101.006");
  // Two sessions as the logger makes them: create with both streams, then reopen and append.
  std::string order;
  int nm = 0, na = 0;
  for (int session = 0; session < 2; ++session) {
    DOLVStreamFile* f = openForLogging(path, 1);
    ASSERT_NE(f, nullptr);
    DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
    DOLVStream* amps = DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1);
    ASSERT_NE(amps, nullptr);
    for (int i = 0; i < 2; ++i) {
      Bytes m = modChunk(0x20 + nm, 1700000000, 1700000000 + 60 * nm);
      ASSERT_TRUE(DOLVStreamWriteChunk(mods, -1, m.data(), uint32_t(m.size())));
      ++nm;
      order += 'm';
      if (session == 0 || i == 0) {
        Bytes a = ampChunk(1700000000, 1700000030 + 60 * na);
        ASSERT_TRUE(DOLVStreamWriteChunk(amps, -1, a.data(), uint32_t(a.size())));
        ++na;
        order += 'a';
      }
    }
    DOLVStreamClose(f);
  }
  Bytes file = readAll(path);
  ASSERT_EQ(file.size(), 170 + 4 * (8 + 12 + 60) + 3 * (8 + 8 + 12));
  EXPECT_EQ(runWalker(path, expectationJson(true, order, nm, na), dir), 0);

  // The library reads back what it wrote.
  DOLVStreamFile* f = DOLVStreamOpen(path.c_str(), DOLV_STREAM_READ);
  ASSERT_NE(f, nullptr);
  DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
  double t, o;
  ASSERT_TRUE(DOLVStreamGetModConfig(mods, &t, &o));
  EXPECT_EQ(t, 1.5);
  EXPECT_EQ(o, -0.25);
  DOLVStream* amps = DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1);
  Bytes buf(DOLVStreamGetChunkBufferSize(amps));
  uint32_t got = 0;
  ASSERT_TRUE(DOLVStreamReadChunk(amps, -1, buf.data(), uint32_t(buf.size()), &got));
  double dc, ac;
  ASSERT_TRUE(DOLVStreamGetAmpValues(amps, buf.data(), got, 0, &dc, &ac));
  EXPECT_DOUBLE_EQ(dc, 12.3);
  EXPECT_DOUBLE_EQ(ac, -0.1);
  DOLVStreamClose(f);
}

TEST(StreamFile, FileWithoutCurrentsNeverGainsThem) {
  TempDir dir;
  std::string path = dir.file("d.006");
  for (int session = 0; session < 2; ++session) {
    DOLVStreamFile* f = openForLogging(path, session);  // the flag only matters on creation
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->streams[1], nullptr);
    Bytes m = modChunk(0x20 + session, 1700000000, 1700000000 + 60 * session);
    ASSERT_TRUE(DOLVStreamWriteChunk(DOLVStreamGetStream(f, DOLV_FCC_MODS, 0), -1, m.data(), uint32_t(m.size())));
    DOLVStreamClose(f);
  }
  EXPECT_EQ(readAll(path).size(), 106u + 12 + 2 * (8 + 72));
  TempDir jdir;
  EXPECT_EQ(runWalker(path, expectationJson(false, "mm", 2, 0), jdir), 0);
}

TEST(StreamFile, ForeignFixtureDecodesToPhysicalValues) {
  TempDir dir;
  TraceCapture trace;
  std::string path = dir.file("fixture.003");
  writeAll(path, fixture::build(fixture::standardSpec()));
  for (uint32_t flags : {DOLV_STREAM_READ, DOLV_STREAM_READ | DOLV_STREAM_FAHRENHEIT}) {
    const bool f_ = flags & DOLV_STREAM_FAHRENHEIT;
    DOLVStreamFile* f = DOLVStreamOpen(path.c_str(), flags);
    ASSERT_NE(f, nullptr);
    DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
    ASSERT_NE(mods, nullptr);
    streamINFO info;
    ASSERT_TRUE(DOLVStreamGetInfo(mods, &info));
    EXPECT_EQ(info.nLength, 2u);
    EXPECT_EQ(info.cbChunkMax, 42u);
    modStreamFORMAT mf;
    ASSERT_TRUE(DOLVStreamGetModFormat(mods, &mf));
    EXPECT_EQ(mf.nStrings, 1);
    EXPECT_EQ(mf.nModules, 3);
    EXPECT_EQ(mf.eStreamFlags, 0x02);
    Bytes buf(info.cbChunkMax);
    uint32_t got = 0;
    ASSERT_TRUE(DOLVStreamReadChunk(mods, -1, buf.data(), uint32_t(buf.size()), &got));
    ASSERT_EQ(got, 42u);
    uint32_t hdr[3];
    ASSERT_TRUE(DOLVStreamGetModChunkHeader(mods, buf.data(), got, hdr));
    EXPECT_EQ(hdr[0], 0x11u);
    EXPECT_EQ(hdr[1], 1700000000u);
    EXPECT_EQ(hdr[2], 1700000000u);
    struct Want {
      double temp, volt, impc;
      uint16_t alarm;
      uint8_t byps;
    };
    const Want want[] = {{f_ ? 77.0 : 25.0, 12.345, DOLV_UNSET_REAL, 0x0001, 7},
                         {f_ ? -38.2 : -39.0, 2.0, 650.0, 0x1000, 0},
                         {f_ ? 191.3 : 88.5, 0.0, DOLV_UNSET_REAL, 0, 255}};  // 650.01 is above 650: missing
    for (uint16_t m = 0; m < 3; ++m) {
      moduleVALUES v;
      std::memset(&v, 0xAB, sizeof v);
      ASSERT_TRUE(DOLVStreamGetModValues(mods, buf.data(), got, m, &v));
      EXPECT_NEAR(v.temp, want[m].temp, 1e-9) << m;
      EXPECT_DOUBLE_EQ(v.volt, want[m].volt) << m;
      EXPECT_DOUBLE_EQ(v.impc, want[m].impc) << m;
      EXPECT_EQ(v.alarm, want[m].alarm) << m;
      EXPECT_EQ(v.byps, want[m].byps) << m;
      EXPECT_EQ(v.soc, 0);
      EXPECT_EQ(v.alarm2, 0);
    }
    moduleVALUES v;
    EXPECT_FALSE(DOLVStreamGetModValues(mods, buf.data(), got, 3, &v)) << "index beyond nModules";
    EXPECT_FALSE(DOLVStreamGetModValues(mods, buf.data(), 41, 2, &v)) << "record beyond the bytes read";
    trace.clear();
    ASSERT_TRUE(DOLVStreamReadChunk(mods, 7, buf.data(), uint32_t(buf.size()), &got)) << "reads on, sequentially";
    EXPECT_EQ(trace.messages(),
              std::vector<std::string>{"DOLVStreamReadChunk: sorry, random access not supported yet\n"});
    ASSERT_TRUE(DOLVStreamGetModValues(mods, buf.data(), got, 0, &v));
    EXPECT_DOUBLE_EQ(v.temp, f_ ? 32.0 : 0.0);
    EXPECT_DOUBLE_EQ(v.impc, 1.23);
    EXPECT_FALSE(DOLVStreamReadChunk(mods, -1, buf.data(), uint32_t(buf.size()), &got)) << "no third chunk";

    DOLVStream* amps = DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1);
    ASSERT_NE(amps, nullptr);
    trace.clear();
    EXPECT_EQ(DOLVStreamGetStream(f, DOLV_FCC_AMPS, 0), nullptr) << "amps is never the first stream";
    EXPECT_EQ(trace.messages(), std::vector<std::string>{"Error: Desired stream not found at index 0\n"});
    Bytes abuf(DOLVStreamGetChunkBufferSize(amps));
    ASSERT_EQ(abuf.size(), 12u);
    ASSERT_TRUE(DOLVStreamReadChunk(amps, -1, abuf.data(), uint32_t(abuf.size()), &got));
    uint32_t ah[2];
    ASSERT_TRUE(DOLVStreamGetAmpChunkHeader(amps, abuf.data(), got, ah));
    EXPECT_EQ(ah[1], 1700000120u);
    double dc, ac;
    ASSERT_TRUE(DOLVStreamGetAmpValues(amps, abuf.data(), got, 0, &dc, &ac));
    EXPECT_DOUBLE_EQ(dc, -0.1);
    EXPECT_DOUBLE_EQ(ac, 0.5);
    EXPECT_FALSE(DOLVStreamGetAmpValues(amps, abuf.data(), got, 1, &dc, &ac));
    EXPECT_FALSE(DOLVStreamGetAmpValues(amps, abuf.data(), 11, 0, &dc, &ac));
    DOLVStreamClose(f);
  }
}

TEST(StreamFile, CurrentFlagsScaleTheStoredWords) {
  struct Row {
    uint16_t flags;
    std::vector<int16_t> words;
    double dc, ac;
  };
  const Row rows[] = {
      {0x02, {1234}, 12.34, 0.0},         // one DC value per string, hundredths
      {0x12, {1234}, 1234.0, 0.0},        // 0x10: not divided by 100
      {0x42, {1234}, 1.234, 0.0},         // 0x40: hundredths, then tenths
      {0x52, {1234}, 123.4, 0.0},         // tenths only
      {0x72, {1234, -56}, 123.4, -5.6},   // the writer's flags: pairs in tenths
      {0x22, {1234, -56}, 12.34, -0.56},  // pairs in hundredths
  };
  TempDir dir;
  for (const Row& row : rows) {
    fixture::Spec s = fixture::standardSpec();
    s.ampFlags = row.flags;
    s.ampChunks = {row.words};
    std::string path = dir.file("amps.001");
    writeAll(path, fixture::build(s));
    DOLVStreamFile* f = DOLVStreamOpen(path.c_str(), DOLV_STREAM_READ);
    ASSERT_NE(f, nullptr);
    DOLVStream* amps = DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1);
    ASSERT_NE(amps, nullptr);
    Bytes buf(DOLVStreamGetChunkBufferSize(amps));
    uint32_t got = 0;
    ASSERT_TRUE(DOLVStreamReadChunk(amps, -1, buf.data(), uint32_t(buf.size()), &got));
    double dc, ac;
    ASSERT_TRUE(DOLVStreamGetAmpValues(amps, buf.data(), got, 0, &dc, &ac)) << row.flags;
    EXPECT_DOUBLE_EQ(dc, row.dc) << row.flags;
    EXPECT_DOUBLE_EQ(ac, row.ac) << row.flags;
    DOLVStreamClose(f);
  }
}

TEST(StreamFile, BigEndianValuesAreSwapped) {
  fixture::Spec s = fixture::standardSpec();
  s.modFlags = 0x03;
  s.state = 0x00000102;
  TempDir dir;
  std::string path = dir.file("be.003");
  writeAll(path, fixture::build(s));
  Bytes file = readAll(path);
  DOLVStreamFile* f = DOLVStreamOpen(path.c_str(), DOLV_STREAM_READ);
  ASSERT_NE(f, nullptr);
  DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
  Bytes buf(64);
  uint32_t got = 0;
  ASSERT_TRUE(DOLVStreamReadChunk(mods, -1, buf.data(), uint32_t(buf.size()), &got));
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), (Bytes{0, 0, 1, 2}));
  uint32_t hdr[3];
  ASSERT_TRUE(DOLVStreamGetModChunkHeader(mods, buf.data(), got, hdr));
  EXPECT_EQ(hdr[0], 0x102u);
  moduleVALUES v;
  ASSERT_TRUE(DOLVStreamGetModValues(mods, buf.data(), got, 0, &v));
  EXPECT_DOUBLE_EQ(v.volt, 12.345);
  EXPECT_EQ(v.alarm, 1);
  DOLVStreamClose(f);
}

TEST(StreamFile, AlternativeNamesAndMissingConfigAccepted) {
  using namespace fixture;
  Bytes modFmt, ampFmt, bhdr;
  le16(modFmt, 1);
  le16(modFmt, 1);
  le16(modFmt, 0);
  le16(modFmt, 2);
  le32(bhdr, 0);
  Bytes hdrl = container("LIST", "hdrl",
                         cat({chunk("bhdr", bhdr),
                              container("LIST", "strl",
                                        cat({chunk("bstr", streamInfo("mods", 0, 0, 0)), chunk("bfmt", modFmt)}))}));
  Bytes file = container("RIFF", "DOLV", cat({hdrl, container("LIST", "blog", {})}));
  TempDir dir;
  std::string path = dir.file("old.001");
  writeAll(path, file);
  DOLVStreamFile* f = DOLVStreamOpen(path.c_str(), DOLV_STREAM_READ);
  ASSERT_NE(f, nullptr);
  DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
  modStreamFORMAT mf;
  ASSERT_TRUE(DOLVStreamGetModFormat(mods, &mf));
  EXPECT_EQ(mf.nModules, 1);
  double t, o;
  EXPECT_FALSE(DOLVStreamGetModConfig(mods, &t, &o)) << "no configuration chunk";
  EXPECT_EQ(DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1), nullptr);
  DOLVStreamClose(f);
}

TEST(StreamFile, CorruptFilesOpenOrFailCleanly) {
  TempDir dir;
  std::string path = dir.file("corrupt.003");
  const Bytes good = fixture::build(fixture::standardSpec());
  const std::vector<size_t> headers = fixture::headerOffsets(good);
  ASSERT_EQ(headers.size(), 15u);

  struct Case {
    std::string name;
    Bytes file;
    int chunks;  // -1: refused; -2: no fixed answer, only a clean end
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, -1});
  cases.push_back({"whole", good, 4});
  // Cut at every byte: at a header up to "blog" the file is refused; at a data chunk's header the
  // chunks before it are all read (two 50-byte module chunks from 170, then two current chunks).
  for (size_t cut = 0; cut < good.size(); ++cut) {
    bool boundary = false;
    for (size_t h : headers) boundary |= h == cut;
    int expect = -2;
    if (boundary && cut <= 158) expect = -1;
    if (cut == 170) expect = 0;
    if (cut == 220) expect = 1;
    if (cut == 270) expect = 2;
    if (cut == 290) expect = 3;
    cases.push_back({"truncated at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut), expect});
  }
  for (size_t h : headers) {
    for (uint32_t size : {0u, 0xFFFFFFF8u, 0x7FFFFFFFu, 2u}) {
      Bytes b = good;
      riffPut32(&b[h + 4], size);
      cases.push_back({"size " + std::to_string(size) + " at " + std::to_string(h), b, -2});
    }
  }
  {
    fixture::Spec s = fixture::standardSpec();
    s.ampsFirst = true;
    cases.push_back({"module stream not first", fixture::build(s), -1});
    s = fixture::standardSpec();
    s.modules = 513;
    cases.push_back({"513 modules", fixture::build(s), -1});
    s = fixture::standardSpec();
    s.strings = 17;
    cases.push_back({"17 strings", fixture::build(s), -1});
  }
  {
    Bytes b = good;
    std::memcpy(&b[56], "xxxx", 4);  // strh of the module stream names another stream
    cases.push_back({"missing mods stream", b, -1});
    b = good;
    std::memcpy(&b[24], "xhdr", 4);
    cases.push_back({"no bhdr", b, -1});
  }
  for (uint32_t max : {0u, 0xFFFFFFFFu, 0x80000000u, 20u}) {
    fixture::Spec s = fixture::standardSpec();
    s.cbChunkMaxMods = max;
    cases.push_back({"cbChunkMax " + std::to_string(max), fixture::build(s), 4});
  }
  {
    // 512 modules claimed, chunks of 20 bytes: decoding stops at the bytes read.
    fixture::Spec s = fixture::standardSpec();
    s.modules = 512;
    s.cbChunkMaxMods = 20;
    cases.push_back({"512 modules in short chunks", fixture::build(s), 4});
  }

  for (const Case& c : cases) {
    writeAll(path, c.file);
    int chunks = fixture::walk(path.c_str());
    if (c.chunks != -2) {
      EXPECT_EQ(chunks, c.chunks) << c.name;
    }
    // Whatever opens keeps its chunk buffer within the format's record size.
    if (DOLVStreamFile* f = DOLVStreamOpen(path.c_str(), DOLV_STREAM_READ)) {
      streamINFO info;
      DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
      ASSERT_TRUE(DOLVStreamGetInfo(mods, &info));
      EXPECT_LE(info.cbChunkMax, 12u + 10u * DOLV_MAX_MODULES) << c.name;
      DOLVStreamClose(f);
    }
  }
}

TEST(StreamFile, AppendingToCorruptFileNeverHangs) {
  TempDir dir;
  const Bytes good = fixture::build(fixture::standardSpec());
  std::string path = dir.file("append.003");
  for (size_t h : fixture::headerOffsets(good)) {
    Bytes b = good;
    riffPut32(&b[h + 4], 0xFFFFFFF8u);
    writeAll(path, b);
    if (DOLVStreamFile* f = DOLVStreamOpenEx(path.c_str(), DOLV_STREAM_WRITE, 1)) {
      Bytes m(42);
      DOLVStreamWriteChunk(DOLVStreamGetStream(f, DOLV_FCC_MODS, 0), -1, m.data(), uint32_t(m.size()));
      DOLVStreamClose(f);
    }
  }
}

// A writer ended in the middle of an append leaves bytes after the list that its sizes do not cover. The next append
// keeps the whole records among them (a module record with its current record), cuts off the rest, and counts what
// the list holds: the independent walker and the library's reader find every record in order and nothing broken.
TEST(StreamFile, AppendingAfterAnUnfinishedAppendKeepsWholeRecordsOnly) {
  struct Case {
    const char* what;
    int before;             // records the file held before
    bool withCurrentChunk;  // the killed append wrote the current record too
    size_t cut;             // bytes missing from the end of what it wrote
    int kept;               // records of the killed append that stay
    bool unsized = false;   // its last chunk's size never written
    bool currents = true;   // the file has a current stream, so a record is two chunks
  };
  const Case cases[] = {
      {"a module record cut short", 2, false, 10, 0},
      {"a module record without its current record", 2, false, 0, 0},
      {"a current record cut short", 2, true, 5, 0},
      {"a whole record whose close never came", 2, true, 0, 1},
      {"a current record whose size was never written", 2, true, 0, 0, true},
      {"the first record without its current record", 0, false, 0, 0},
      {"the first record whole, its close never came", 0, true, 0, 1},
      {"no current stream: a record whose size was never written", 2, false, 0, 0, true, false},
      {"no current stream: the first record cut short", 0, false, 10, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("dolv20240101.006");
    auto append = [&](DOLVStreamFile* f, int r, bool currents) {
      Bytes m = modChunk(0x20 + r, 1700000000, 1700000000 + 60 * r);
      EXPECT_TRUE(DOLVStreamWriteChunk(DOLVStreamGetStream(f, DOLV_FCC_MODS, 0), -1, m.data(), uint32_t(m.size())));
      if (!currents) return;
      Bytes a = ampChunk(1700000000, 1700000030 + 60 * r);
      EXPECT_TRUE(DOLVStreamWriteChunk(DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1), -1, a.data(), uint32_t(a.size())));
    };
    DOLVStreamFile* f = openForLogging(path, c.currents);
    ASSERT_NE(f, nullptr);
    for (int r = 0; r < c.before; ++r) append(f, r, c.currents);
    DOLVStreamClose(f);
    // The killed append: what stood on disk before its close.
    f = DOLVStreamOpenEx(path.c_str(), DOLV_STREAM_WRITE, c.currents);
    ASSERT_NE(f, nullptr);
    append(f, c.before, c.withCurrentChunk);
    std::fflush(f->fp);
    Bytes torn = readAll(path);
    DOLVStreamClose(f);
    torn.resize(torn.size() - c.cut);
    const size_t lastData = c.withCurrentChunk ? ampChunk(0, 0).size() : modChunk(0, 0, 0).size();
    if (c.unsized) riffPut32(&torn[torn.size() - lastData - 4], 0);
    writeAll(path, torn);

    f = openForLogging(path, c.currents);
    ASSERT_NE(f, nullptr);
    const int records = c.before + c.kept;
    append(f, records, c.currents);
    DOLVStreamClose(f);
    std::string order;
    for (int r = 0; r <= records; ++r) order += c.currents ? "ma" : "m";
    EXPECT_EQ(runWalker(path, expectationJson(c.currents, order, records + 1, c.currents ? records + 1 : 0), dir), 0);
    f = DOLVStreamOpen(path.c_str(), DOLV_STREAM_READ);
    ASSERT_NE(f, nullptr);
    streamINFO mi;
    ASSERT_TRUE(DOLVStreamGetInfo(DOLVStreamGetStream(f, DOLV_FCC_MODS, 0), &mi));
    EXPECT_EQ(mi.nLength, uint32_t(records + 1));
    if (c.currents) {
      streamINFO ai;
      ASSERT_TRUE(DOLVStreamGetInfo(DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1), &ai));
      EXPECT_EQ(ai.nLength, uint32_t(records + 1));
    }
    DOLVStreamClose(f);
  }
}

// Whether a file reads as a log is told apart from whether it can be read at all: only the first kind is ever judged
// to be no log. Nothing that stands in the file's place holds the check up.
TEST(StreamFile, ProbeTellsNoLogFromNoAccess) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    int result;
    int error;
  };
  const Case cases[] = {
      {"a log", [](const std::string& p) { writeAll(p, fixture::build(fixture::standardSpec())); }, 1, 0},
      {"an empty file", [](const std::string& p) { writeAll(p, {}); }, 0, 0},
      {"a head cut short", [](const std::string& p) {
         Bytes b = fixture::build(fixture::standardSpec());
         b.resize(40);
         writeAll(p, b);
       }, 0, 0},
      {"text", [](const std::string& p) { std::ofstream(p) << "not a log at all"; }, 0, 0},
      {"nothing", [](const std::string&) {}, -1, ENOENT},
      {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0755); }, -1, EISDIR},
      {"a pipe", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, -1, EINVAL},
      // A regular file that opens but whose every read at its start fails: this process's own memory, read at
      // address 0, which is never mapped.
      {"a file whose reads fail", [](const std::string& p) { symlink("/proc/self/mem", p.c_str()); }, -1, EIO},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("probe" + std::to_string(n++));
    c.make(path);
    int error = -1;
    EXPECT_EQ(DOLVStreamProbe(path.c_str(), &error), c.result);
    EXPECT_EQ(error, c.error);
  }
}

// A pipe in a log file's place is never opened, to read or to append: an open to read would wait for a writer that may
// never come, and any open is seen by the pipe's peer. The open fails and the pipe stays.
TEST(StreamFile, PipeInTheFilesPlaceIsNeverOpened) {
  TempDir dir;
  const std::string path = dir.file("dolv20240101.006");
  for (const uint32_t flags : {uint32_t(DOLV_STREAM_READ), uint32_t(DOLV_STREAM_WRITE)}) {
    SCOPED_TRACE(flags == DOLV_STREAM_READ ? "to read" : "to append");
    {
      PipeOpens pipe(path, dir.file("pipe"));
      ASSERT_TRUE(pipe.made());
      EXPECT_EQ(DOLVStreamOpenEx(path.c_str(), flags, 1), nullptr);
      EXPECT_EQ(pipe.opens(), 0);
    }
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// Opened to append, a file this process may write but not read is never taken for missing and made anew: it keeps
// every byte, and the open fails.
TEST(StreamFile, AppendOpenNeverEmptiesAFileItCannotRead) {
  TempDir dir;
  const std::string path = dir.file("dolv20240101.006");
  const Bytes log = fixture::build(fixture::standardSpec());
  writeAll(path, log);
  ASSERT_EQ(chmod(path.c_str(), 0222), 0);
  EXPECT_EQ(testchild::ExitStatusUnprivileged(dir.path(), [&] {
              DOLVStreamFile* f = DOLVStreamOpenEx(path.c_str(), DOLV_STREAM_WRITE, 1);
              DOLVStreamClose(f);
              return f ? 1 : 0;
            }),
            0);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(readAll(path), log);
}

}  // namespace
