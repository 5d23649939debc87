// Log-folder ring: a month of logging on a set clock, eviction, copy failures, hostile indexes, read-back of the files.
#include "lib/dolvapi/src/dolvLogRing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <linux/magic.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvOperations.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStream.h"
#include "lib/dolvapi/tests/streamFixtures.h"
#include "lib/dolvapi/tests/pipeOpens.h"
#include "lib/dolvapi/tests/syncWatch.h"
#include "lib/dolvapi/tests/testFiles.h"
#include "support/tests/trace_capture.h"
#include "support/clock.h"
#include "support/killpoint.h"
#include "support/profile.h"
#include "support/sysfiles_testing.h"
#include "support/tests/child_process.h"
#include "support/workfiles.h"
#include "tests/common/exfat_disk.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kMarch1 = 1772323200;  // 2026-03-01 00:00:00 UTC

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sparse file of the given size: sizes of megabytes without writing them.
void makeFile(const std::string& path, int64_t size) {
  writeText(path, "");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

std::vector<std::string> listFolder(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string iniValue(const std::string& path, const char* topic, const char* key) {
  PROFILE ini;
  std::string v;
  if (_open_profile(&ini, path.c_str(), PROFILE_READ)) {
    _get_profile_string(&ini, topic, key, &v);
    _close_profile(&ini);
  }
  return v;
}

// What one logged row holds, derived from the time it was logged and the module or string index.
struct Row {
  uint32_t state, start, time;
};
uint16_t alarmOf(uint32_t time, int m) { return static_cast<uint16_t>((time / 60 + 3 * m) & 0x1FFF); }
double tempOf(uint32_t time, int m) { return 15.0 + 0.5 * ((time / 60 + m) % 40); }
int mvOf(uint32_t time, int m) { return 2000 + int((time / 60 + 7 * m) % 300); }
uint8_t bypsOf(uint32_t time, int m) { return static_cast<uint8_t>((time / 60 + m) % 200); }
int impcOf(uint32_t time, int m) { return 100 + int((time / 60 + m) % 50); }
int dcTenthsOf(uint32_t time, int s) { return int((time / 60) % 500) - 250 + 10 * s; }
int acTenthsOf(uint32_t time, int s) { return int((time / 60) % 30) + s; }

// A context logging 2 strings into working/ and archive/ below a temporary folder, on a set clock.
class LogRing : public ::testing::Test {
 protected:
  void SetUp() override {
    work = dir.file("working");
    arch = dir.file("archive");
    fs::create_directory(work);
    fs::create_directory(arch);
    ctx = DOLVCreateContext();
    ASSERT_NE(ctx, nullptr);
    loggerCONFIG& lg = ctx->working.logger;
    std::snprintf(lg.szFileBase, sizeof lg.szFileBase, "dolv");
    std::snprintf(lg.szWorkingPath, sizeof lg.szWorkingPath, "%s/", work.c_str());
    std::snprintf(lg.szArchivePath, sizeof lg.szArchivePath, "%s", arch.c_str());
    lg.cbMaxFileSize = 5000000;
    lg.cbMaxFolderSize = 30000000;
    lg.nMaxRotationFiles = 3;
    ctx->working.locale.metricSystem = 1;
    ctx->sysInfo.header.options = 0x02;  // current sensor: both streams
    ctx->sysInfo.header.moduleType = 20;
    setModules(4);
    ASSERT_TRUE(dolvAllocStrings(ctx, 2, &ctx->config.strings));
  }
  void TearDown() override {
    DOLVDestroyContext(ctx);
    qstd::ClockClearFixed();
  }

  void setModules(uint16_t n) {
    dolvFreeModules(ctx);
    uint8_t header[16] = {};
    for (uint16_t i = 0; i < n; ++i) ASSERT_EQ(dolvAppendModule(ctx, header), i);
  }

  // Logs one row at time t (the clock set to t) with values that follow from t.
  int logAt(int64_t t) {
    qstd::ClockSetFixed(t);
    const uint32_t time = static_cast<uint32_t>(t);
    ctx->state = 0x100000 + time / kDay;
    for (uint16_t m = 0; m < ctx->nModules; ++m) {
      moduleRECORD* r = dolvGetModule(ctx, 0xFFFF, m);
      r->values.alarm = alarmOf(time, m);
      r->values.temp = tempOf(time, m);
      r->values.volt = mvOf(time, m) / 1000.0;
      r->values.byps = bypsOf(time, m);
      r->values.impc = impcOf(time, m) / 100.0;
    }
    for (uint16_t s = 0; s < ctx->nStrings; ++s) {
      stringRECORD* r = dolvGetString(ctx, s);
      r->values.ampDC = dcTenthsOf(time, s) / 10.0 + (dcTenthsOf(time, s) < 0 ? -0.04 : 0.04);  // truncated
      r->values.ampAC = acTenthsOf(time, s) / 10.0 + 0.04;
    }
    return logWriteRecord(ctx, t - 5, t);
  }

  // Reads a file through the stream reader and checks every row against the values logged at its time;
  // answers the record times found, module rows and current rows each.
  std::vector<uint32_t> readBack(const std::string& path, uint16_t modules) {
    std::vector<uint32_t> times;
    DOLVStreamFile* f = DOLVStreamOpen(path.c_str(), DOLV_STREAM_READ);
    EXPECT_NE(f, nullptr) << path;
    if (!f) return times;
    DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
    DOLVStream* amps = DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1);
    EXPECT_TRUE(mods && amps);
    if (!mods || !amps) {
      DOLVStreamClose(f);
      return times;
    }
    modStreamFORMAT mf;
    EXPECT_TRUE(DOLVStreamGetModFormat(mods, &mf));
    EXPECT_EQ(mf.nStrings, 2);
    EXPECT_EQ(mf.nModules, modules);
    EXPECT_EQ(mf.eModuleType, 20);
    EXPECT_EQ(mf.eStreamFlags, DOLV_SF_STATEWORD);
    streamINFO mi, ai;
    DOLVStreamGetInfo(mods, &mi);
    DOLVStreamGetInfo(amps, &ai);
    EXPECT_EQ(mi.nLength, ai.nLength);
    EXPECT_EQ(mi.cbChunk, 12u + 10u * modules);
    std::vector<uint8_t> buf(DOLVStreamGetChunkBufferSize(mods));
    std::vector<uint8_t> abuf(DOLVStreamGetChunkBufferSize(amps));
    for (uint32_t i = 0; i < mi.nLength; ++i) {
      uint32_t got = 0;
      EXPECT_TRUE(DOLVStreamReadChunk(mods, -1, buf.data(), uint32_t(buf.size()), &got));
      uint32_t hdr[3];
      EXPECT_TRUE(DOLVStreamGetModChunkHeader(mods, buf.data(), got, hdr));
      const uint32_t time = hdr[2];
      times.push_back(time);
      EXPECT_EQ(hdr[0], 0x100000 + time / kDay);
      EXPECT_EQ(hdr[1], time - 5);
      for (uint16_t m = 0; m < modules; ++m) {
        moduleVALUES v;
        EXPECT_TRUE(DOLVStreamGetModValues(mods, buf.data(), got, m, &v));
        EXPECT_EQ(v.alarm, alarmOf(time, m)) << path << " row " << i << " module " << m;
        EXPECT_EQ(v.temp, tempOf(time, m));
        EXPECT_EQ(std::lround(v.volt * 1000), mvOf(time, m));
        EXPECT_EQ(v.byps, bypsOf(time, m));
        EXPECT_EQ(std::lround(v.impc * 100), impcOf(time, m));
      }
      uint32_t agot = 0;
      EXPECT_TRUE(DOLVStreamReadChunk(amps, -1, abuf.data(), uint32_t(abuf.size()), &agot));
      uint32_t ahdr[2];
      EXPECT_TRUE(DOLVStreamGetAmpChunkHeader(amps, abuf.data(), agot, ahdr));
      EXPECT_EQ(ahdr[0], time - 5);
      EXPECT_EQ(ahdr[1], time);
      for (uint16_t s = 0; s < 2; ++s) {
        double dc, ac;
        EXPECT_TRUE(DOLVStreamGetAmpValues(amps, abuf.data(), agot, s, &dc, &ac));
        EXPECT_EQ(std::lround(dc * 10), dcTenthsOf(time, s));
        EXPECT_EQ(std::lround(ac * 10), acTenthsOf(time, s));
      }
    }
    // Nothing beyond what the header counts.
    uint32_t got = 0;
    EXPECT_FALSE(DOLVStreamReadChunk(mods, -1, buf.data(), uint32_t(buf.size()), &got));
    DOLVStreamReleaseStream(mods);
    DOLVStreamReleaseStream(amps);
    DOLVStreamClose(f);
    return times;
  }

  std::string index() const { return arch + "/dolvlog.ini"; }

  // Logs into working/ and archive/ below base (a folder of the test's own) from now on.
  void useFoldersIn(const std::string& base) {
    work = base + "/working";
    arch = base + "/archive";
    fs::create_directory(work);
    fs::create_directory(arch);
    loggerCONFIG& lg = ctx->working.logger;
    std::snprintf(lg.szWorkingPath, sizeof lg.szWorkingPath, "%s/", work.c_str());
    std::snprintf(lg.szArchivePath, sizeof lg.szArchivePath, "%s", arch.c_str());
  }

  // A new writer, as a new process starts one at time t: no file open, the ring read again from the index.
  int newWriterAt(int64_t t) {
    ctx->logWorkingPath.clear();
    *dolvLogRing(ctx) = logRING();
    qstd::ClockSetFixed(t);
    return DOLVLogInit(ctx);
  }
  // Both folders empty again, for the next case of a table.
  void emptyFolders() {
    fs::remove_all(arch);
    fs::remove_all(work);
    fs::create_directory(arch);
    fs::create_directory(work);
  }
  // A new writer logs a row on each of days 1-4: the ring of three holds days 1-3, day 4 is in the working folder,
  // and day 5's first row closes day 4, which first evicts day 1.
  void logFourDays() {
    ASSERT_EQ(newWriterAt(kMarch1), 1);
    for (int day = 1; day <= 4; ++day) ASSERT_EQ(logAt(kMarch1 + (day - 1) * kDay + 60), 1);
  }

  TempDir dir;
  TraceCapture trace;
  std::string work, arch;
  DOLVContext* ctx = nullptr;
};

// What the independent walker (walk_dolv.py, beside the stream tests) must find in a file of these rows.
std::string walkerJson(const std::vector<uint32_t>& times, int modules) {
  std::string j = "{\"modules\":" + std::to_string(modules) +
                  ",\"strings\":2,\"withCurrents\":true,\"moduleType\":20,\"modFlags\":2,"
                  "\"tempOffsetHalfDegrees\":0,\"stringOffsetHundredths\":0,\"order\":\"";
  for (size_t i = 0; i < times.size(); ++i) j += "ma";
  j += "\",\"moduleRecords\":[";
  for (size_t i = 0; i < times.size(); ++i) {
    const uint32_t t = times[i];
    j += std::string(i ? "," : "") + "{\"state\":" + std::to_string(0x100000 + t / kDay) +
         ",\"start\":" + std::to_string(t - 5) + ",\"time\":" + std::to_string(t) + ",\"values\":[";
    for (int m = 0; m < modules; ++m)
      j += std::string(m ? "," : "") + "{\"alarm\":" + std::to_string(alarmOf(t, m)) +
           ",\"tempCode\":" + std::to_string(int(2 * tempOf(t, m) + 78)) + ",\"mv\":" + std::to_string(mvOf(t, m)) +
           ",\"byps\":" + std::to_string(bypsOf(t, m)) + ",\"impc\":" + std::to_string(impcOf(t, m)) + "}";
    j += "]}";
  }
  j += "],\"currentRecords\":[";
  for (size_t i = 0; i < times.size(); ++i) {
    const uint32_t t = times[i];
    j += std::string(i ? "," : "") + "{\"start\":" + std::to_string(t - 5) + ",\"time\":" + std::to_string(t) +
         ",\"tenths\":[[" + std::to_string(dcTenthsOf(t, 0)) + "," + std::to_string(acTenthsOf(t, 0)) + "],[" +
         std::to_string(dcTenthsOf(t, 1)) + "," + std::to_string(acTenthsOf(t, 1)) + "]]}";
  }
  return j + "]}";
}

std::string dayName(int day, int modules) {
  char name[32];
  std::snprintf(name, sizeof name, "dolv202603%02d.%03d", day, modules);
  return name;
}

std::vector<uint32_t> rowTimes(int day, std::initializer_list<int64_t> offsets) {
  std::vector<uint32_t> t;
  for (int64_t o : offsets) t.push_back(static_cast<uint32_t>(kMarch1 + (day - 1) * kDay + o));
  return t;
}

// The golden index was produced by this test; to regenerate it after a deliberate change of the format,
// run the test with DOLV_REGENERATE_GOLDEN=1 and review the diff.
std::string goldenPath() { return std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/golden/dolvlog_month.ini"; }

// Four rows a day through March, on a ring of three files. On the 10th a fifth module joins at noon
// and leaves at 18:00, so that day has two files and the ".004" file comes back to the newest position.
TEST_F(LogRing, MonthOfLoggingRotatesDailyAndKeepsTheNewestFiles) {
  qstd::ClockSetFixed(kMarch1);
  ASSERT_EQ(DOLVLogInit(ctx), 1);
  EXPECT_TRUE(fs::exists(work + "/" + dayName(1, 4)));
  const std::vector<int64_t> offsets = {600, 21600, 43200, 75600};
  for (int day = 1; day <= 31; ++day) {
    for (int64_t o : offsets) {
      const int64_t t = kMarch1 + (day - 1) * kDay + o;
      if (day == 10 && o == 43200) setModules(5);
      if (day == 10 && o == 75600) setModules(4);
      ASSERT_EQ(logAt(t), 1) << day << " " << o;
      const std::string today = dayName(day, ctx->nModules);
      EXPECT_EQ(dolvLogRing(ctx)->fileName, today);
      // The day's file is written in the working folder, never in the archive meanwhile.
      EXPECT_EQ(listFolder(work), std::vector<std::string>{today});
    }
    if (day == 4) {
      // The fourth day's file is still being written; the first three fill the ring at positions 0..2.
      EXPECT_EQ(iniValue(index(), "files", "f0002"), dayName(3, 4));
      EXPECT_EQ(iniValue(index(), "pax", "size"), "3");
    }
    if (day == 5) {
      // Closing day 4 evicted day 1 (file deleted, key gone) and used position 3 of the ring of 3 + 1.
      EXPECT_FALSE(fs::exists(arch + "/" + dayName(1, 4)));
      EXPECT_EQ(iniValue(index(), "files", "f0000"), "");
      EXPECT_EQ(iniValue(index(), "files", "f0003"), dayName(4, 4));
      EXPECT_EQ(iniValue(index(), "pax", "head"), "1");
      EXPECT_EQ(iniValue(index(), "pax", "tail"), "0");
    }
    if (day == 6) {
      EXPECT_EQ(iniValue(index(), "files", "f0000"), dayName(5, 4));
    }
    if (day == 11) {
      // Day 10 made ".004" (rows 1-2 and 4), ".005" (row 3); ".004" was closed last and is the newest.
      std::vector<std::string> want = {dayName(9, 4), dayName(10, 5), dayName(10, 4), "dolvlog.ini"};
      std::sort(want.begin(), want.end());
      EXPECT_EQ(listFolder(arch), want);
      EXPECT_EQ(readBack(arch + "/" + dayName(10, 4), 4), rowTimes(10, {600, 21600, 75600}));
      EXPECT_EQ(readBack(arch + "/" + dayName(10, 5), 5), rowTimes(10, {43200}));
    }
  }
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  EXPECT_TRUE(listFolder(work).empty());
  EXPECT_EQ(listFolder(arch), (std::vector<std::string>{dayName(29, 4), dayName(30, 4), dayName(31, 4), "dolvlog.ini"}));
  for (int day = 29; day <= 31; ++day)
    EXPECT_EQ(readBack(arch + "/" + dayName(day, 4), 4), rowTimes(day, {600, 21600, 43200, 75600}));
  // Each file holds 4 rows of 60 + 24 bytes behind a 170-byte head; the folder size counts all three.
  EXPECT_EQ(fs::file_size(arch + "/" + dayName(31, 4)), 170u + 4 * 84);
  EXPECT_EQ(iniValue(index(), "folder", "size"), std::to_string(3 * (170 + 4 * 84)));

  const std::string written = readText(index());
  if (std::getenv("DOLV_REGENERATE_GOLDEN")) writeText(goldenPath(), written);
  EXPECT_EQ(written, readText(goldenPath()));
  // The independent walker agrees with the reader on the newest file, field for field.
  const std::string expected = dir.file("expected.json");
  writeText(expected, walkerJson(rowTimes(31, {600, 21600, 43200, 75600}), 4));
  const std::string walk = "/usr/bin/python3 '" + std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/walk_dolv.py' '" +
                           arch + "/" + dayName(31, 4) + "' '" + expected + "'";
  EXPECT_EQ(std::system(walk.c_str()), 0);
  // An outside reader sees the same ring: configparser, the files named and their sizes.
  std::string cmd = "/usr/bin/python3 '" + std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/check_ring.py' '" +
                    arch + "' 3";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Closing the same day's file twice (a flush, then the end of logging) leaves one entry counted once.
TEST_F(LogRing, SameDayClosedTwiceIsOneEntry) {
  ctx->working.logger.nMaxRotationFiles = 10;
  qstd::ClockSetFixed(kMarch1 + 3600);
  ASSERT_EQ(DOLVLogInit(ctx), 1);
  ASSERT_EQ(logAt(kMarch1 + 3600), 1);
  ASSERT_EQ(logOpenFile(ctx), 1);  // closes into the archive and brings the copy back
  ASSERT_EQ(logAt(kMarch1 + 7200), 1);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  const std::string file = arch + "/" + dayName(1, 4);
  EXPECT_EQ(iniValue(index(), "pax", "size"), "1");
  EXPECT_EQ(iniValue(index(), "folder", "size"), std::to_string(fs::file_size(file)));
  EXPECT_EQ(readBack(file, 4), rowTimes(1, {3600, 7200}));
}

// Logging straight into the archive folder with a folder limit that evicts everything at each close:
// the other files go, the file being closed never does. The folder is also named by a second text
// ("archive/./"), which must not make the file a copy of itself that is then deleted.
TEST_F(LogRing, SameFolderEvictionSparesTheFileBeingClosed) {
  for (const std::string& folder : {arch, arch + "/./"}) {
    SCOPED_TRACE(folder);
    fs::remove_all(arch);
    fs::create_directory(arch);
    loggerCONFIG& lg = ctx->working.logger;
    std::snprintf(lg.szWorkingPath, sizeof lg.szWorkingPath, "%s", folder.c_str());
    lg.cbMaxFolderSize = 10000000;  // not above twice the file limit
    qstd::ClockSetFixed(kMarch1);
    ASSERT_EQ(DOLVLogInit(ctx), 1);
    for (int day = 1; day <= 3; ++day) {
      const int64_t t = kMarch1 + (day - 1) * kDay;
      ASSERT_EQ(logAt(t + 60), 1);
      ASSERT_EQ(logOpenFile(ctx), 1);  // a flush in the middle of the day
      ASSERT_EQ(logAt(t + 120), 1);
    }
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    EXPECT_EQ(listFolder(arch), (std::vector<std::string>{dayName(3, 4), "dolvlog.ini"}));
    EXPECT_EQ(readBack(arch + "/" + dayName(3, 4), 4), rowTimes(3, {60, 120}));
    EXPECT_EQ(iniValue(index(), "pax", "size"), "1");
    EXPECT_EQ(iniValue(index(), "folder", "size"), std::to_string(170 + 2 * 84));
  }
}

// Today's file came from another writer and has no configuration chunk: logging goes on in it, with the
// format rewritten and nothing written where a configuration would have been.
TEST_F(LogRing, ForeignFileWithoutConfigurationIsContinued) {
  fixture::Spec spec = fixture::standardSpec();  // 1 string, 3 modules, two rows in each stream
  Bytes foreign = fixture::build(spec);
  bool renamed = false;
  for (size_t i = 0; i + 4 <= foreign.size() && !renamed; ++i)
    if (std::memcmp(&foreign[i], "scfg", 4) == 0) {
      std::memcpy(&foreign[i], "xcfg", 4);
      renamed = true;
    }
  ASSERT_TRUE(renamed);
  ASSERT_TRUE(dolvAllocStrings(ctx, 1, &ctx->config.strings));
  setModules(3);
  writeAll(arch + "/" + dayName(1, 3), foreign);
  qstd::ClockSetFixed(kMarch1);
  ASSERT_EQ(DOLVLogInit(ctx), 1);
  ASSERT_EQ(logAt(kMarch1 + 60), 1);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);

  const Bytes after = readAll(arch + "/" + dayName(1, 3));
  ASSERT_GT(after.size(), foreign.size());
  // The head differs only in the stream counts; the renamed chunk's bytes are untouched.
  const size_t x = std::search(after.begin(), after.end(), foreign.begin() + 92, foreign.begin() + 106) - after.begin();
  EXPECT_EQ(x, 92u);
  DOLVStreamFile* f = DOLVStreamOpen((arch + "/" + dayName(1, 3)).c_str(), DOLV_STREAM_READ);
  ASSERT_NE(f, nullptr);
  DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
  streamINFO info;
  ASSERT_TRUE(DOLVStreamGetInfo(mods, &info));
  EXPECT_EQ(info.nLength, 3u);
  double t, o;
  EXPECT_FALSE(DOLVStreamGetModConfig(mods, &t, &o));
  modStreamFORMAT mf;
  ASSERT_TRUE(DOLVStreamGetModFormat(mods, &mf));
  EXPECT_EQ(mf.eModuleType, 20);
  DOLVStreamClose(f);
}

// The record follows the module count of the moment: 4 modules at the start, 8 later the same day.
TEST_F(LogRing, ModuleCountGrowsAfterInit) {
  qstd::ClockSetFixed(kMarch1);
  ASSERT_EQ(DOLVLogInit(ctx), 1);
  ASSERT_EQ(logAt(kMarch1 + 60), 1);
  setModules(8);
  EXPECT_EQ(logNeedsRotation(ctx), 1);
  ASSERT_EQ(logAt(kMarch1 + 120), 1);
  EXPECT_EQ(dolvLogRing(ctx)->fileName, dayName(1, 8));
  EXPECT_EQ(logNeedsRotation(ctx), 0);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  EXPECT_EQ(readBack(arch + "/" + dayName(1, 8), 8), rowTimes(1, {120}));
  EXPECT_EQ(readBack(arch + "/" + dayName(1, 4), 4), rowTimes(1, {60}));
}

TEST_F(LogRing, FileSizeLimitStopsTheDayUntilRotation) {
  ctx->working.logger.cbMaxFileSize = 170 + 2 * 84;  // room for two rows
  qstd::ClockSetFixed(kMarch1);
  ASSERT_EQ(DOLVLogInit(ctx), 1);
  EXPECT_EQ(logAt(kMarch1 + 60), 1);
  EXPECT_EQ(logAt(kMarch1 + 120), 1);  // the check counts the module record and 8 bytes: 314 <= 338
  trace.clear();
  EXPECT_EQ(logAt(kMarch1 + 180), 0);
  EXPECT_TRUE(trace.contains("ERR: logfile exceeds max. size\n"));
  EXPECT_EQ(logAt(kMarch1 + 240), 0);
  EXPECT_EQ(logAt(kMarch1 + kDay), 1);  // the next day starts a new file
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  EXPECT_EQ(readBack(arch + "/" + dayName(1, 4), 4), rowTimes(1, {60, 120}));
}

// Ring of S files at positions 0..S, as "dolvlog.ini" holds it.
std::string ringIni(uint32_t folder, uint32_t count, uint32_t head, uint32_t tail,
                    const std::vector<std::pair<int, std::string>>& files) {
  std::string s = "[folder]\nsize=" + std::to_string(folder) + "\n\n[pax]\nsize=" + std::to_string(count) +
                  "\nhead=" + std::to_string(head) + "\ntail=" + std::to_string(tail) + "\n\n[files]\n";
  for (const auto& [pos, name] : files) {
    char key[16];
    std::snprintf(key, sizeof key, "f%04d", pos);
    s += std::string(key) + "=" + name + "\n";
  }
  return s;
}

// Size eviction with 19 archived files of 1 MB and a closing file of 1.5 MB, under several limits.
TEST_F(LogRing, SizeEvictionKeepsTheNewestFilesBelowTheThreshold) {
  struct Case {
    uint32_t fileMax, folderMax;
    int survivors;  // of the 19 old files
    bool popFailed;
  };
  const Case cases[] = {
      {5000000, 30000000, 18, false},        // evicts while the sum would reach 20 MB
      {5000000, 21600000, 10, false},        // threshold 11.6 MB: 10 MB + 1.5 MB left
      {DOLV_UNSET_U32, 30000000, 19, false},        // no file limit: the threshold is the folder limit
      {5000000, DOLV_UNSET_U32, 19, false},         // no folder limit: nothing evicted by size
      {DOLV_UNSET_U32, DOLV_UNSET_U32, 19, false},         // both unset: nothing evicted
      {15000000, 30000000, 0, true},         // folder limit not above twice the file limit: all go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileMax) + "/" + std::to_string(c.folderMax));
    fs::remove_all(arch);
    fs::create_directory(arch);
    std::vector<std::pair<int, std::string>> files;
    for (int i = 0; i < 19; ++i) {
      files.emplace_back(i, "old" + std::to_string(100 + i));
      makeFile(arch + "/" + files.back().second, 1000000);
    }
    writeText(index(), ringIni(19000000, 19, 0, 19, files));
    // A day's log: its head, then sparse bytes up to 1.5 MB.
    const std::string working = work + "/today.004";
    DOLVStreamFile* f = DOLVStreamOpenEx(working.c_str(), DOLV_STREAM_WRITE, 1);
    ASSERT_NE(f, nullptr);
    DOLVStreamClose(f);
    ASSERT_EQ(truncate(working.c_str(), 1500000), 0);
    loggerCONFIG& lg = ctx->working.logger;
    lg.cbMaxFileSize = c.fileMax;
    lg.cbMaxFolderSize = c.folderMax;
    lg.nMaxRotationFiles = 100;
    logRING* ring = dolvLogRing(ctx);
    ASSERT_EQ(paxLoad(&lg, ring), 1);
    ring->fileName = "today.004";
    ctx->logWorkingPath = working;
    trace.clear();
    ASSERT_EQ(logCloseFile(ctx), 1);
    int popFailures = 0;
    for (const auto& m : trace.messages()) popFailures += m == "logCloseFile: paxPop failed\n";
    EXPECT_EQ(popFailures, c.popFailed ? 1 : 0);
    std::vector<std::string> want;
    for (int i = 19 - c.survivors; i < 19; ++i) want.push_back("old" + std::to_string(100 + i));
    want.push_back("today.004");
    want.push_back("dolvlog.ini");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listFolder(arch), want);
    EXPECT_EQ(iniValue(index(), "folder", "size"), std::to_string(1000000 * c.survivors + 1500000));
    EXPECT_EQ(iniValue(index(), "pax", "size"), std::to_string(c.survivors + 1));
    EXPECT_FALSE(fs::exists(working));
    ctx->logWorkingPath.clear();
  }
}

// Removing from a wrapped ring (head 5, tail 2, S 6) keeps the other names in order.
TEST_F(LogRing, RemoveAtOnAWrappedRingKeepsTheOrder) {
  ctx->working.logger.nMaxRotationFiles = 6;
  writeText(index(), ringIni(0, 4, 5, 2, {{5, "a"}, {6, "b"}, {0, "c"}, {1, "d"}}));
  logRING ring{};
  ASSERT_EQ(paxLoad(&ctx->working.logger, &ring), 1);
  PROFILE ini;
  ASSERT_TRUE(_open_profile(&ini, index().c_str(), PROFILE_WRITE));
  uint16_t pos = 99;
  ASSERT_TRUE(paxFind(&ring, "c", &ini, arch.c_str(), &pos));
  EXPECT_EQ(pos, 0);
  ASSERT_TRUE(paxRemoveAt(&ring, &ini, arch.c_str(), pos));
  EXPECT_EQ(ring.head, 6);
  EXPECT_EQ(ring.tail, 2);
  EXPECT_EQ(ring.count, 3);
  std::string v;
  EXPECT_FALSE(_get_profile_string(&ini, "files", "f0005", &v));
  const std::pair<const char*, const char*> want[] = {{"f0006", "a"}, {"f0000", "b"}, {"f0001", "d"}};
  for (const auto& [key, name] : want) {
    ASSERT_TRUE(_get_profile_string(&ini, "files", key, &v)) << key;
    EXPECT_EQ(v, name);
  }
  _close_profile(&ini);
}

// A copy that fails (file-size limit in a child process; the tests run as root, so permissions cannot
// make it fail) keeps the day's working log whole and the ring unchanged; a later close succeeds.
TEST_F(LogRing, CopyFailureKeepsTheWorkingLog) {
  ctx->working.logger.nMaxRotationFiles = 10;
  qstd::ClockSetFixed(kMarch1);
  ASSERT_EQ(DOLVLogInit(ctx), 1);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(logAt(kMarch1 + 60 * i), 1);
  ASSERT_EQ(logOpenFile(ctx), 1);  // an archive copy of the day with three rows
  for (int i = 4; i <= 30; ++i) ASSERT_EQ(logAt(kMarch1 + 60 * i), 1);
  const std::string working = work + "/" + dayName(1, 4);
  const std::string archived = arch + "/" + dayName(1, 4);
  const Bytes workBefore = readAll(working);
  const Bytes archBefore = readAll(archived);
  const std::string indexBefore = readText(index());
  ASSERT_GT(workBefore.size(), 2048u);

  EXPECT_EQ(testchild::ExitStatusUnderFileLimit(2048, [&] {
              int bad = 0;
              if (logAt(kMarch1 + kDay) != 0) bad |= 1;  // rotation needs the close, which fails
              const std::string why = std::strerror(EFBIG);  // the file-size limit's
              if (!trace.contains("ERR: logfile rotation failed (" + why + ")\n")) bad |= 2;
              if (DOLVLogTerm(ctx) != 0) bad |= 4;
              return bad;
            }),
            0);
  EXPECT_EQ(readAll(working), workBefore);
  EXPECT_EQ(readAll(archived), archBefore);
  EXPECT_EQ(readText(index()), indexBefore);
  EXPECT_EQ(listFolder(arch), (std::vector<std::string>{dayName(1, 4), "dolvlog.ini"}));  // no partial copy left

  // Without the limit the next day's first row moves the whole day into the archive.
  ASSERT_EQ(logAt(kMarch1 + kDay + 60), 1);
  EXPECT_FALSE(fs::exists(working));
  std::vector<uint32_t> want;
  for (int i = 1; i <= 30; ++i) want.push_back(static_cast<uint32_t>(kMarch1 + 60 * i));
  EXPECT_EQ(readBack(archived, 4), want);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
}

// Whether [pax] holds records of the kind: "working" (files begun in the working folder and not yet in the ring) or
// "evicted" (files an earlier release's ring let go of and may not have deleted yet).
bool hasPaxRecords(const std::string& ini, const std::string& kind) {
  PROFILE h;
  std::vector<std::string> keys;
  if (_open_profile(&h, ini.c_str(), PROFILE_READ)) {
    enum_profile_keys(&h, "pax", &keys);
    _close_profile(&h);
  }
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return k.rfind(kind, 0) == 0; });
}

// Hostile indexes: whatever "dolvlog.ini" names, nothing outside the archive folder is deleted.
TEST_F(LogRing, HostileIndexDeletesNothingOutsideTheArchive) {
  const std::string outside = dir.file("victim");
  const std::string abs = dir.file("absvictim");
  const std::string deep = work + "/deepvictim";
  const std::string backslashed = arch + "/..\\victim";  // a legal name on Linux, still refused
  struct Case {
    const char* what;
    std::string ini;
  };
  const std::vector<Case> cases = {
      {"consistent ring of bad names",
       ringIni(100, 3, 0, 3, {{0, "../victim"}, {1, abs}, {2, "../working/deepvictim"}})},
      {"backslash and dot names", ringIni(100, 3, 1, 0, {{1, "..\\victim"}, {2, ".."}, {3, "."}})},
      {"count beyond the ring", ringIni(100, 99999, 0, 4, {{0, "../victim"}, {1, abs}, {2, "ok.004"}})},
      {"head beyond the ring", ringIni(5, 2, 70000, 70002, {{70000, "../victim"}, {70001, abs}})},
      {"huge and negative sizes", "[folder]\nsize=999999999999999999999\n[pax]\nsize=-3\nhead=-1\ntail=4294967297\n"
                                  "[files]\nf0000=" + abs + "\nf0001=../victim\n"},
      {"missing pax keys", "[folder]\nsize=12\n[files]\nf0000=../victim\nf0002=" + abs + "\nf0001=ok.004\n"},
      {"junk keys", "[pax]\nsize=1\nhead=0\ntail=1\n[files]\nf0000=ok.004\nf=../victim\nfx1=" + abs + "\n"},
      {"working files outside the working folder or of no log name",
       "[pax]\nworking0000=../victim\nworking0001=" + abs + "\nworking0002=deepvictim\nworking0003=../dolv20260228.004\n"},
      {"evicted files outside the archive folder or of names no disk holds",
       "[pax]\nevicted0000=6 0.000000000 ../victim\nevicted0001=6 0.000000000 1/2 " + abs +
           "\nevicted0002=6 0.000000000 1/2 " + std::string(300, 'x') + ".004\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(arch);
    fs::create_directory(arch);
    for (const std::string& p : {outside, abs, deep, backslashed}) writeText(p, "canary");
    writeText(arch + "/ok.004", "x");
    writeText(index(), c.ini);
    ctx->working.logger.nMaxRotationFiles = 3;
    ctx->working.logger.cbMaxFolderSize = 1;  // every close evicts all it can
    qstd::ClockSetFixed(kMarch1);
    ASSERT_EQ(DOLVLogInit(ctx), 1);
    for (int day = 1; day <= 5; ++day) EXPECT_EQ(logAt(kMarch1 + (day - 1) * kDay + 60), 1);
    EXPECT_EQ(flushLogFiles(ctx), 1);
    EXPECT_EQ(paxPopAll(ctx), 1);
    DOLVLogTerm(ctx);
    for (const std::string& p : {outside, abs, deep, backslashed}) EXPECT_EQ(readText(p), "canary") << p;
    EXPECT_FALSE(hasPaxRecords(index(), "evicted"));
    // The ring itself is in order again: only plain names, positions within the configured size.
    logRING ring{};
    ASSERT_EQ(paxLoad(&ctx->working.logger, &ring), 1);
    EXPECT_LE(ring.count, 3);
    EXPECT_LE(ring.head, 3);
    ctx->working.logger.cbMaxFolderSize = 30000000;
  }
}

// A ring whose stored positions outgrow a smaller configured ring is rebuilt from its names, oldest first.
TEST_F(LogRing, IndexOfALargerRingIsRebuiltKeepingTheNewest) {
  ctx->working.logger.nMaxRotationFiles = 2;
  for (const char* n : {"a.004", "b.004", "c.004", "d.004"}) writeText(arch + "/" + n, "12345");
  writeText(index(), ringIni(20, 4, 5, 2, {{5, "a.004"}, {6, "b.004"}, {0, "c.004"}, {1, "d.004"}}));
  logRING ring{};
  ASSERT_EQ(paxLoad(&ctx->working.logger, &ring), 1);
  EXPECT_EQ(ring.count, 2);
  EXPECT_EQ(ring.head, 0);
  EXPECT_EQ(ring.tail, 2);
  EXPECT_EQ(ring.folderSize, 10u);
  EXPECT_EQ(iniValue(index(), "files", "f0000"), "c.004");
  EXPECT_EQ(iniValue(index(), "files", "f0001"), "d.004");
  EXPECT_EQ(iniValue(index(), "files", "f0005"), "");
  // Files left out of the ring are not deleted.
  EXPECT_EQ(listFolder(arch).size(), 5u);
}

// An index with two [files] topics behind a line that holds the name in brackets after other text is rebuilt into
// one: the ring is read back as it was written, and the next load finds it fitting and leaves it as it is.
TEST_F(LogRing, IndexWithSeveralFilesTopicsIsRebuiltIntoOne) {
  ctx->working.logger.nMaxRotationFiles = 2;
  for (const char* n : {"a.004", "d.004"}) writeText(arch + "/" + n, "12345");
  writeText(index(), "[pax]\nsize=1\n007[files]]\n[files]\nf0003=d.004\n[files]\nf00x00=a.004\n");
  logRING ring{};
  ASSERT_EQ(paxLoad(&ctx->working.logger, &ring), 1);
  EXPECT_EQ(ring.count, 1);
  EXPECT_EQ(ring.head, 0);
  EXPECT_EQ(iniValue(index(), "files", "f0000"), "d.004");
  const std::string rebuilt = readText(index());
  logRING again{};
  ASSERT_EQ(paxLoad(&ctx->working.logger, &again), 1);
  EXPECT_EQ(again.count, 1);
  EXPECT_EQ(readText(index()), rebuilt);
  EXPECT_EQ(listFolder(arch).size(), 3u);
}

// Every file the index names exists, and the folder size counts exactly those files.
void expectIndexMatchesFiles(const std::string& arch, uint16_t ringSize) {
  const std::string ini = arch + "/dolvlog.ini";
  const int count = std::atoi(iniValue(ini, "pax", "size").c_str());
  const int head = std::atoi(iniValue(ini, "pax", "head").c_str());
  uint64_t total = 0;
  for (int i = 0, p = head; i < count; ++i, p = p >= ringSize ? 0 : p + 1) {
    char key[16];
    std::snprintf(key, sizeof key, "f%04d", p);
    const std::string name = iniValue(ini, "files", key);
    ASSERT_TRUE(fs::exists(arch + "/" + name)) << key << "=" << name;
    total += fs::file_size(arch + "/" + name);
  }
  EXPECT_EQ(iniValue(ini, "folder", "size"), std::to_string(total));
}

std::vector<std::string> workNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& n : listFolder(dir))
    if (n.find(".dolvtmp-") != std::string::npos) out.push_back(n);
  return out;
}

// A full disk refuses rows and says why. Where the working folder's disk is full, the new day's file cannot be made
// and each refused row leaves nothing behind; where the archive's disk is full, the day before cannot be moved there
// and stays whole in the working folder. Once there is room again the next row goes in, and no row written before is
// lost.
TEST_F(LogRing, FullDiskRefusesRowsLeavingNothingBehindAndSaysWhy) {
  const std::string reason = std::strerror(ENOSPC);  // as the process's locale gives it
  for (const bool archiveFull : {false, true}) {
    SCOPED_TRACE(archiveFull ? "archive's disk full" : "working folder's disk full");
    const std::string base = dir.file(archiveFull ? "b" : "a");
    fs::create_directory(base);
    testdisk::SmallDisk disk(base + "/small", 1 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
    useFoldersIn(base);
    const std::string& full = archiveFull ? arch : work;
    fs::remove(full);
    fs::create_directory_symlink(disk.Path(), full);
    ASSERT_EQ(newWriterAt(kMarch1), 1);
    ASSERT_EQ(logAt(kMarch1 + 60), 1);
    // Where the working folder's disk fills, day 1 is archived first, so that its move frees nothing there; the next
    // writer starts on day 2.
    if (!archiveFull) {
      ASSERT_EQ(DOLVLogTerm(ctx), 1);
    }
    ASSERT_TRUE(disk.Fill("filler"));
    trace.clear();
    if (!archiveFull) {
      EXPECT_EQ(newWriterAt(kMarch1 + kDay + 30), 0);
    }
    for (int row = 1; row <= 60; ++row) ASSERT_EQ(logAt(kMarch1 + kDay + 60 * row), 0) << row;
    const std::string why =
        archiveFull ? "ERR: logPushFile: copy failed, working file kept (" + arch + "/" + dayName(1, 4) + "): " + reason
                    : "ERR: logOpenFile: " + work + "/" + dayName(2, 4) + " not opened (" + reason + ")";
    EXPECT_TRUE(trace.contains(why + "\n")) << trace.text();
    EXPECT_TRUE(trace.contains("ERR: logfile rotation failed (" + reason + ")\n")) << trace.text();
    EXPECT_EQ(workNames(work), std::vector<std::string>{});
    EXPECT_EQ(workNames(arch), std::vector<std::string>{});

    ASSERT_TRUE(fs::remove(disk.File("filler")));
    ASSERT_EQ(logAt(kMarch1 + kDay + 3660), 1) << trace.text();
    trace.clear();
    ASSERT_EQ(DOLVLogTerm(ctx), 1) << trace.text();
    EXPECT_EQ(readBack(arch + "/" + dayName(1, 4), 4), rowTimes(1, {60}));
    EXPECT_EQ(readBack(arch + "/" + dayName(2, 4), 4), rowTimes(2, {3660}));
    EXPECT_EQ(listFolder(work), std::vector<std::string>{});
    expectIndexMatchesFiles(arch, 3);
    fs::remove(full);
  }
}

// A writer killed between the steps of an eviction or of a move into the archive leaves an index that names only files
// that exist and counts only their bytes; killed while the pop holds the oldest day aside, before the index let go of
// it, it leaves the index as it was and that day whole in the pop's work folder. The next run goes on from there: it
// gives such a day its name back and evicts it in turn, deletes one the index let go of in the work folder, and removes
// the partial copy the killed one left; no evicted day stays beside the ring.
TEST_F(LogRing, KilledWriterLeavesAConsistentIndex) {
  struct Case {
    const char* point;
    bool indexAsBefore;  // day 1 waits in the pop's work folder under the name the index still holds
  };
  for (const Case& c : {Case{"ring.evicted-aside", true}, Case{"ring.index-written", false},
                        Case{"copy.temp-written", false}}) {
    SCOPED_TRACE(c.point);
    emptyFolders();
    ASSERT_NO_FATAL_FAILURE(logFourDays());
    ASSERT_EQ(iniValue(index(), "pax", "size"), "3");  // days 1-3; day 4 is in the working folder
    const std::string indexBefore = readText(index());
    const Bytes day1 = readAll(arch + "/" + dayName(1, 4));
    // Day 5's first row closes day 4: the oldest is evicted, then day 4 is copied into the archive.
    EXPECT_TRUE(testchild::KilledAt(c.point, [&] { logAt(kMarch1 + 4 * kDay + 60); }));
    if (c.indexAsBefore) {
      EXPECT_EQ(readText(index()), indexBefore);
      const std::vector<std::string> held = workNames(arch);
      ASSERT_EQ(held.size(), 1u);
      EXPECT_EQ(readAll(arch + "/" + held[0] + "/" + dayName(1, 4)), day1);
    } else {
      expectIndexMatchesFiles(arch, 3);
      EXPECT_EQ(workNames(arch).size(), 1u);  // the pop's work folder, or the partial copy
    }
    EXPECT_EQ(readBack(work + "/" + dayName(4, 4), 4), rowTimes(4, {60}));  // the day being moved is whole

    // The next run starts from what is on disk, as a new process would.
    ASSERT_EQ(newWriterAt(kMarch1 + 4 * kDay + 30), 1);
    ASSERT_EQ(logAt(kMarch1 + 4 * kDay + 120), 1);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    expectIndexMatchesFiles(arch, 3);
    EXPECT_TRUE(workNames(arch).empty());
    EXPECT_EQ(readBack(arch + "/" + dayName(5, 4), 4), rowTimes(5, {120}));
    EXPECT_EQ(listFolder(arch), (std::vector<std::string>{dayName(3, 4), dayName(4, 4), dayName(5, 4), "dolvlog.ini"}));
  }
}

// The first row of a new day makes that day's file. A writer killed while it makes it, or one that finds the disk full
// then, leaves no file of the day's name, which every later row would find unreadable and be refused; the next writer
// logs that day, and no partial file stays in the working folder.
TEST_F(LogRing, NewDaysFileTakesItsNameOnlyWhole) {
  const std::string day3 = work + "/" + dayName(3, 4);
  for (const bool diskFull : {false, true}) {
    SCOPED_TRACE(diskFull ? "disk full while the file is made" : "killed while the file is made");
    emptyFolders();
    qstd::ClockSetFixed(kMarch1);
    ASSERT_EQ(DOLVLogInit(ctx), 1);
    ASSERT_EQ(logAt(kMarch1 + 60), 1);
    ASSERT_EQ(logAt(kMarch1 + kDay + 60), 1);
    if (!diskFull) {
      // Day 3's first row closes day 2 into the ring, then makes day 3's file.
      EXPECT_TRUE(testchild::KilledAt("ring.new-file-head", [&] { logAt(kMarch1 + 2 * kDay + 60); }));
    } else {
      ASSERT_EQ(DOLVLogTerm(ctx), 1);
      // A file-size limit stands in for the full disk (the tests run as root); a head does not fit in 100 bytes.
      EXPECT_EQ(testchild::ExitStatusUnderFileLimit(100, [&] {
                  int bad = 0;
                  qstd::ClockSetFixed(kMarch1 + 2 * kDay + 30);
                  if (DOLVLogInit(ctx) != 0) bad |= 1;
                  if (logAt(kMarch1 + 2 * kDay + 60) != 0) bad |= 2;  // nor does a row make the file
                  return bad;
                }),
                0);
    }
    EXPECT_FALSE(fs::exists(day3));

    // The next writer, a new process, logs day 3.
    ASSERT_EQ(newWriterAt(kMarch1 + 2 * kDay + 90), 1);
    ASSERT_EQ(logAt(kMarch1 + 2 * kDay + 120), 1);
    ASSERT_EQ(logAt(kMarch1 + 2 * kDay + 180), 1);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    EXPECT_EQ(readBack(arch + "/" + dayName(2, 4), 4), rowTimes(2, {60}));
    EXPECT_EQ(readBack(arch + "/" + dayName(3, 4), 4), rowTimes(3, {120, 180}));
    EXPECT_EQ(listFolder(work), std::vector<std::string>{});
    expectIndexMatchesFiles(arch, 3);
  }
}

// The day's working file deleted under a running writer: the next row makes it again from today's archive copy, with
// its head, instead of appending to a file with a blank head that its close would then put over that copy.
TEST_F(LogRing, DeletedWorkingFileIsMadeAgainFromTheArchiveCopy) {
  qstd::ClockSetFixed(kMarch1);
  ASSERT_EQ(DOLVLogInit(ctx), 1);
  ASSERT_EQ(logAt(kMarch1 + 60), 1);
  ASSERT_EQ(logAt(kMarch1 + 120), 1);
  ASSERT_EQ(logOpenFile(ctx), 1);  // the day closed into the archive once and taken up again
  ASSERT_EQ(logAt(kMarch1 + 180), 1);
  ASSERT_TRUE(fs::remove(work + "/" + dayName(1, 4)));
  ASSERT_EQ(logAt(kMarch1 + 240), 1);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  EXPECT_EQ(readBack(arch + "/" + dayName(1, 4), 4), rowTimes(1, {60, 120, 240}));
  expectIndexMatchesFiles(arch, 3);
}

// A day's working file whose head no longer reads (cut off in its head, or overwritten) would refuse every row of the
// day: it is kept beside under a free name with its bytes, and the day goes on from its archive copy, so that every
// row archived earlier that day stays in the day's file. The writer meets such a file when it starts (the close of the
// day's file finds it) or when it rotates back to the day (the open finds it). A new file is made only when there is
// no archive copy, or when the copy does not read as a log either (kept beside too). An empty file, as older releases
// left, holds no row and is no unreadable log: it goes, and the day goes on the same way.
TEST_F(LogRing, UnreadableDayFileIsKeptAsideAndTheDayGoesOn) {
  const std::string name = dayName(1, 4);
  const std::string archived = arch + "/" + name;
  struct Case {
    std::string damaged;
    bool byRotation;      // the writer is on the day's ".005" file and comes back to four modules
    bool archiveDamaged;  // the archive copy no log either: the day starts again in a new file
  };
  const std::vector<Case> cases = {{"", false, false},
                                   {"", true, false},
                                   {std::string("RIFF\x40\0\0\0DOLVLIST", 16), false, false},
                                   {"not a log at all", true, false},
                                   {"damaged, and its copy too", false, true},
                                   {"damaged, and its copy too", true, true}};
  std::vector<std::string> kept;
  std::vector<uint32_t> rows;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const int64_t t = kMarch1 + 60 * int64_t(i + 1);
    if (c.byRotation) {
      setModules(5);
      ASSERT_EQ(newWriterAt(t - 30), 1);
      setModules(4);
    }
    const std::string archiveBytes = "archive copy gone bad " + std::to_string(i);
    if (c.archiveDamaged) {
      writeText(archived, archiveBytes);
      rows.clear();
    }
    writeText(work + "/" + name, c.damaged);
    const bool empty = c.damaged.empty();
    const size_t before = kept.size();
    for (int k = empty ? 1 : 0; k < (c.archiveDamaged ? 2 : 1); ++k) {
      const size_t n = kept.size() + 1;
      kept.push_back(name + ".unreadable" + (n > 1 ? "." + std::to_string(n) : std::string()));
    }
    if (!c.byRotation) {
      ASSERT_EQ(newWriterAt(t - 30), 1);
    }
    ASSERT_EQ(logAt(t), 1);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    rows.push_back(uint32_t(t));
    // The damaged file took no row; the archived day holds the rows archived before it and the one after.
    EXPECT_EQ(readBack(archived, 4), rows);
    EXPECT_EQ(listFolder(work), kept);
    if (empty) {
      const std::string caller = c.byRotation ? "logOpenFile" : "logCloseFile";
      EXPECT_TRUE(trace.contains("WARNING: " + caller + ": " + work + "/" + name +
                                 " was empty and held nothing; removed\n"))
          << trace.text();
    } else {
      EXPECT_EQ(readText(work + "/" + kept[before]), c.damaged);
    }
    if (c.archiveDamaged) {
      EXPECT_EQ(readText(work + "/" + kept.back()), archiveBytes);
    }
    for (size_t k = before; k < kept.size(); ++k)
      EXPECT_TRUE(trace.contains("ERR: " + work + "/" + name + " does not read as a log; kept as " + work + "/" +
                                 kept[k] + "\n"));
    expectIndexMatchesFiles(arch, 3);
  }
}

// What stands at each of the given names in a folder: a file and its bytes, a link and its target, or a folder
// and what it holds; links are never followed.
std::map<std::string, std::string> snapshot(const std::string& folder, const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  for (const std::string& n : names) {
    const fs::path p = fs::path(folder) / n;
    const fs::file_status st = fs::symlink_status(p);
    if (fs::is_symlink(st)) out[n] = "link " + fs::read_symlink(p).string();
    else if (fs::is_directory(st)) out[n] = "folder " + std::to_string(listFolder(p.string()).size());
    else if (fs::is_regular_file(st)) out[n] = "file " + readText(p.string());
    else out[n] = "missing";
  }
  return out;
}

// A day's working file that this writer may not read is no file that reads as no log: it may hold the day all the
// same. It is neither set aside nor replaced, by a new file or by the day's archive copy; the writer fails until the
// cause is gone, and then the day goes on with every row.
TEST_F(LogRing, DayFileThatCannotBeReadStaysAndTheWriterFails) {
  const std::string name = dayName(1, 4);
  const std::string day = work + "/" + name;
  for (const bool archived : {true, false}) {
    SCOPED_TRACE(archived ? "an older copy in the archive" : "the day only in the working folder");
    emptyFolders();
    // Rows at 60 and 120, the day closed into the archive between them or not; then the writer ends without a close.
    ASSERT_EQ(newWriterAt(kMarch1), 1);
    ASSERT_EQ(logAt(kMarch1 + 60), 1);
    if (archived) {
      ASSERT_EQ(logOpenFile(ctx), 1);
    }
    ASSERT_EQ(logAt(kMarch1 + 120), 1);
    const Bytes rows = readAll(day);
    ASSERT_EQ(chmod(day.c_str(), 0), 0);

    // A new writer, as after a restart, and one row: both fail and say why.
    EXPECT_EQ(testchild::ExitStatusUnprivileged(dir.path(), [&] {
                trace.clear();
                int bad = 0;
                if (newWriterAt(kMarch1 + 150) != 0) bad |= 1;
                if (logAt(kMarch1 + 180) != 0) bad |= 2;
                // The close of the day's file is the first step to fail.
                if (trace.text().find("ERR: logCloseFile: " + day + " cannot be read (") == std::string::npos) bad |= 4;
                return bad;
              }),
              0);
    EXPECT_EQ(listFolder(work), std::vector<std::string>{name});  // nothing set aside, nothing made beside
    ASSERT_EQ(chmod(day.c_str(), 0644), 0);
    EXPECT_EQ(readAll(day), rows);

    ASSERT_EQ(newWriterAt(kMarch1 + 210), 1);
    ASSERT_EQ(logAt(kMarch1 + 240), 1);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    EXPECT_EQ(readBack(arch + "/" + name, 4), rowTimes(1, {60, 120, 240}));
  }
}

// A working file this writer may not read is no file that is not there: closing it into the ring fails and says why,
// and it stays where it is. Once it can be read, its close takes the day into the ring with every row.
TEST_F(LogRing, WorkingFileThatCannotBeReadFailsItsClose) {
  const std::string name = dayName(1, 4);
  const std::string day = work + "/" + name;
  ASSERT_EQ(newWriterAt(kMarch1), 1);
  ASSERT_EQ(logAt(kMarch1 + 60), 1);
  const Bytes rows = readAll(day);
  const std::string indexBefore = readText(index());
  ASSERT_EQ(chmod(day.c_str(), 0), 0);
  EXPECT_EQ(testchild::ExitStatusUnprivileged(dir.path(), [&] {
              trace.clear();
              int bad = 0;
              if (DOLVLogTerm(ctx) != 0) bad |= 1;
              if (trace.text().find("ERR: logCloseFile: " + day + " cannot be read (") == std::string::npos) bad |= 2;
              return bad;
            }),
            0);
  EXPECT_EQ(listFolder(work), std::vector<std::string>{name});
  EXPECT_EQ(listFolder(arch), std::vector<std::string>{"dolvlog.ini"});
  EXPECT_EQ(readText(index()), indexBefore);
  ASSERT_EQ(chmod(day.c_str(), 0644), 0);
  EXPECT_EQ(readAll(day), rows);

  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  EXPECT_EQ(readBack(arch + "/" + name, 4), rowTimes(1, {60}));
  EXPECT_EQ(listFolder(work), std::vector<std::string>{});
}

// A pipe in the working file's place is nothing to close into the ring or to log into: the writer never opens it (an
// open would wait for a peer that may never come) and fails, and the pipe stays.
TEST_F(LogRing, PipeAtTheWorkingNameIsNeverOpened) {
  const std::string day = work + "/" + dayName(1, 4);
  ASSERT_EQ(newWriterAt(kMarch1), 1);
  ASSERT_EQ(logAt(kMarch1 + 60), 1);
  ASSERT_TRUE(fs::remove(day));
  {
    PipeOpens pipe(day, dir.file("pipe"));
    ASSERT_TRUE(pipe.made());
    EXPECT_EQ(DOLVLogTerm(ctx), 0);
    EXPECT_EQ(newWriterAt(kMarch1 + 90), 0);
    EXPECT_EQ(logAt(kMarch1 + 120), 0);
    EXPECT_EQ(pipe.count(), 0);
  }
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(day)));
  EXPECT_TRUE(trace.contains("ERR: logCloseFile: " + day + " is no regular file; left as it is\n"));
  EXPECT_EQ(listFolder(arch), std::vector<std::string>{"dolvlog.ini"});

  ASSERT_TRUE(fs::remove(day));
  ASSERT_EQ(logAt(kMarch1 + 150), 1);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  EXPECT_EQ(readBack(arch + "/" + dayName(1, 4), 4), rowTimes(1, {150}));
}

// Today's archive copy that this writer may not read, or a pipe in its place, is no copy that is missing: a new file
// would replace it at the next close, and with it the rows archived that day. The writer fails and leaves it as it is
// (a pipe is never opened); once it can be read, the day goes on from it with every row.
TEST_F(LogRing, ArchiveCopyThatCannotBeReadStaysAndTheWriterFails) {
  const std::string name = dayName(1, 4);
  const std::string archived = arch + "/" + name;
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe in the copy's place" : "a copy the writer may not read");
    fs::remove_all(arch);
    fs::create_directory(arch);
    ASSERT_EQ(newWriterAt(kMarch1), 1);
    ASSERT_EQ(logAt(kMarch1 + 60), 1);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);  // the day in the archive, the working folder empty
    const Bytes rows = readAll(archived);
    if (!pipe) {
      ASSERT_EQ(chmod(archived.c_str(), 0), 0);
      EXPECT_EQ(testchild::ExitStatusUnprivileged(dir.path(), [&] {
                  trace.clear();
                  int bad = 0;
                  if (newWriterAt(kMarch1 + 90) != 0) bad |= 1;
                  if (logAt(kMarch1 + 120) != 0) bad |= 2;
                  if (trace.text().find("ERR: logOpenFile: " + archived + " cannot be read (") == std::string::npos) bad |= 4;
                  DOLVLogTerm(ctx);
                  return bad;
                }),
                0);
      ASSERT_EQ(chmod(archived.c_str(), 0644), 0);
    } else {
      fs::rename(archived, dir.file("saved"));
      {
        PipeOpens opens(archived, dir.file("pipe"));
        ASSERT_TRUE(opens.made());
        EXPECT_EQ(newWriterAt(kMarch1 + 90), 0);
        EXPECT_EQ(logAt(kMarch1 + 120), 0);
        EXPECT_EQ(opens.count(), 0);
        EXPECT_TRUE(trace.contains("ERR: logOpenFile: " + archived + " is no regular file; left as it is\n"));
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(archived)));
        ASSERT_TRUE(fs::remove(archived));
      }
      fs::rename(dir.file("saved"), archived);
    }
    EXPECT_EQ(listFolder(work), std::vector<std::string>{});
    EXPECT_EQ(readAll(archived), rows);

    ASSERT_EQ(newWriterAt(kMarch1 + 150), 1);
    ASSERT_EQ(logAt(kMarch1 + 180), 1);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    EXPECT_EQ(readBack(archived, 4), rowTimes(1, {60, 180}));
    expectIndexMatchesFiles(arch, 3);
  }
}

// A day closed into the ring a second time has the folder size counted anew from the ring's files. A ring file this
// writer may not read is there all the same and its bytes count; a pipe in a ring file's place counts nothing and is
// never opened.
TEST_F(LogRing, RecountCountsFilesItCannotReadAndNeverOpensAPipe) {
  const std::string day1 = arch + "/" + dayName(1, 4);
  const std::string day2 = arch + "/" + dayName(2, 4);
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe in a ring file's place" : "a ring file the writer may not read");
    fs::remove_all(arch);
    fs::create_directory(arch);
    ASSERT_EQ(newWriterAt(kMarch1), 1);
    ASSERT_EQ(logAt(kMarch1 + 60), 1);
    ASSERT_EQ(logAt(kMarch1 + kDay + 60), 1);  // day 1 into the ring
    ASSERT_EQ(logOpenFile(ctx), 1);            // day 2 into the ring, and taken up again
    ASSERT_EQ(logAt(kMarch1 + kDay + 120), 1);
    if (!pipe) {
      ASSERT_EQ(chmod(day1.c_str(), 0), 0);
      // The second close of day 2 counts the ring's files.
      EXPECT_EQ(testchild::ExitStatusUnprivileged(dir.path(), [&] { return DOLVLogTerm(ctx) == 1 ? 0 : 1; }), 0);
      ASSERT_EQ(chmod(day1.c_str(), 0644), 0);
      expectIndexMatchesFiles(arch, 3);
    } else {
      ASSERT_TRUE(fs::remove(day1));
      PipeOpens opens(day1, dir.file("pipe"));
      ASSERT_TRUE(opens.made());
      EXPECT_EQ(DOLVLogTerm(ctx), 1);
      EXPECT_EQ(opens.count(), 0);
      EXPECT_EQ(iniValue(index(), "folder", "size"), std::to_string(fs::file_size(day2)));
      ASSERT_TRUE(fs::remove(day1));
    }
    EXPECT_EQ(readBack(day2, 4), rowTimes(2, {60, 120}));
  }
}

// A folder where the next day's file belongs is not the day's file gone bad: it stays as it is, and the day's rows
// fail until it is gone.
TEST_F(LogRing, FolderAtTheNewDaysNameStaysAndTheWriterFails) {
  const std::string day2 = work + "/" + dayName(2, 4);
  ASSERT_EQ(newWriterAt(kMarch1), 1);
  ASSERT_EQ(logAt(kMarch1 + 60), 1);
  fs::create_directory(day2);
  writeText(day2 + "/inside", "kept");
  EXPECT_EQ(logAt(kMarch1 + kDay + 60), 0);
  EXPECT_NE(trace.text().find("ERR: logOpenFile: " + day2 + " cannot be read ("), std::string::npos);
  EXPECT_EQ(listFolder(work), std::vector<std::string>{dayName(2, 4)});
  EXPECT_EQ(listFolder(day2), std::vector<std::string>{"inside"});
  EXPECT_EQ(readText(day2 + "/inside"), "kept");

  fs::remove_all(day2);
  ASSERT_EQ(logAt(kMarch1 + kDay + 120), 1);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  EXPECT_EQ(readBack(arch + "/" + dayName(1, 4), 4), rowTimes(1, {60}));
  EXPECT_EQ(readBack(arch + "/" + dayName(2, 4), 4), rowTimes(2, {120}));
}

// Where the test puts a file of its own at the day's name while the writer makes the day's new file.
std::string g_appearing;

// The day's new file takes its name only while the name is free: a file that appears there while it is made (another
// writer's, the user's) stays, and the writer fails.
TEST_F(LogRing, NewDaysFileNeverReplacesAFileThatAppearsMeanwhile) {
  g_appearing = work + "/" + dayName(1, 4);
  qstd::SetKillPointHook([](const char* point) {
    if (std::strcmp(point, "ring.new-file-head") == 0) writeText(g_appearing, "appeared");
  });
  const int made = newWriterAt(kMarch1);
  qstd::SetKillPointHook(nullptr);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(readText(g_appearing), "appeared");
  EXPECT_EQ(listFolder(work), std::vector<std::string>{dayName(1, 4)});  // the new file is gone again
  EXPECT_TRUE(trace.contains("ERR: logOpenFile: " + g_appearing + " appeared while the new file was made; left as it is\n"));
  fs::remove(g_appearing);
}

// Today's archive copy, copied to the working folder to log on in, takes the working name only while it is free: a
// file that appears there meanwhile stays, and the writer fails; once it is gone the day goes on with every row.
TEST_F(LogRing, ArchiveCopyNeverReplacesAFileThatAppearsMeanwhile) {
  const std::string name = dayName(1, 4);
  ASSERT_EQ(newWriterAt(kMarch1), 1);
  ASSERT_EQ(logAt(kMarch1 + 60), 1);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);  // the day in the archive, the working folder empty
  const Bytes archived = readAll(arch + "/" + name);
  g_appearing = work + "/" + name;
  qstd::SetKillPointHook([](const char* point) {
    if (std::strcmp(point, "copy.temp-written") == 0 && !fs::exists(g_appearing)) writeText(g_appearing, "appeared");
  });
  const int opened = newWriterAt(kMarch1 + 90);
  qstd::SetKillPointHook(nullptr);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(readText(g_appearing), "appeared");
  EXPECT_EQ(listFolder(work), std::vector<std::string>{name});  // no copy left beside it
  EXPECT_EQ(readAll(arch + "/" + name), archived);
  EXPECT_TRUE(trace.contains("ERR: logOpenFile: " + g_appearing +
                             " appeared while the archive copy was made; left as it is\n"));

  fs::remove(g_appearing);
  ASSERT_EQ(logAt(kMarch1 + 120), 1);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  EXPECT_EQ(readBack(arch + "/" + name, 4), rowTimes(1, {60, 120}));
  expectIndexMatchesFiles(arch, 3);
}

// The names the index holds, oldest first.
std::set<std::string> ringNames(const std::string& arch, uint16_t ringSize) {
  const std::string ini = arch + "/dolvlog.ini";
  const int count = std::atoi(iniValue(ini, "pax", "size").c_str());
  int p = std::atoi(iniValue(ini, "pax", "head").c_str());
  std::set<std::string> names;
  for (int i = 0; i < count; ++i, p = p >= ringSize ? 0 : p + 1) {
    char key[16];
    std::snprintf(key, sizeof key, "f%04d", p);
    names.insert(iniValue(ini, "files", key));
  }
  return names;
}

// Where a test that kills writers many times keeps its folders: a RAM file system where there is one. Such a test spends
// most of its time waiting for fsync, which on a busy disk takes many times longer and proves nothing more against a
// killed process, whose writes are in the page cache either way. The usual temporary folder where there is none.
std::string killTestBase() {
  struct statfs sf {};
  if (statfs("/dev/shm", &sf) == 0 && sf.f_type == TMPFS_MAGIC && access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path().string();
}

// A writer killed at each of the first kill points it reaches, once each: in its start, which takes up the day the last
// one was on (the close of that day into the ring, an eviction, the copy back), and in a whole rotation after it; then
// at random moments, wherever a signal lands, inside an eviction, a move into the archive or an index write-back.
// After each kill a new writer starts and closes the day into the ring; then the archive folder holds exactly the files
// the ring names (no evicted day is left beside the ring, neither counted nor deleted), beside the user's own things,
// which stay as they were: files of other names and of the ring's pattern, a subfolder, and where the disk has them,
// links to a file and to a folder outside.
class LogRingKilled : public LogRing {
 protected:
  // afterKill, where given, acts on the disk between a kill and the next writer (trial numbers from 0).
  void killAtRandomMoments(const std::string& base, bool links, int kAtPoints, int kAtRandom,
                           const std::function<void(int)>& afterKill = nullptr) {
    useFoldersIn(base);
    const std::string outside = base + "/outside.004";
    writeText(outside, "not the ring's");
    writeText(arch + "/notes.txt", "mine");
    writeText(arch + "/dolv20250101.004", "a log copied here by hand");
    fs::create_directory(arch + "/sub");
    writeText(arch + "/sub/dolv20260301.004", "in a subfolder");
    std::vector<std::string> user = {"notes.txt", "dolv20250101.004", "sub"};
    if (links) {
      fs::create_symlink(outside, arch + "/link.004");
      fs::create_symlink(outside, arch + "/dolv20991231.004");
      fs::create_directory_symlink(base, arch + "/up");
      user.insert(user.end(), {"link.004", "dolv20991231.004", "up"});
    }
    const auto userBefore = snapshot(arch, user);

    // The day the writer has last logged to, and the point a child died at, shared with the children.
    void* mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* lastDay = static_cast<std::atomic<int>*>(mem);
    char* killedAt = static_cast<char*>(mem) + 64;
    auto dayTime = [](int day) { return kMarch1 + int64_t(day) * kDay + 60; };
    // A new process: nothing of the killed one's state, logging resumed on the given day.
    auto restart = [&](int day) { return newWriterAt(dayTime(day)); };

    // A restart and one rotation, timed only to spread the signals over the work they interrupt.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(restart(0), 1);
    for (int day = 0; day < 4; ++day) ASSERT_EQ(logAt(dayTime(day)), 1);
    const auto rotationUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() / 4;
    lastDay->store(3);

    std::mt19937 rng(20260301);
    std::set<std::string> killedAtPoints;
    // A start passes about ten kill points, a rotation nine.
    for (int trial = 0; trial < kAtPoints + kAtRandom && !HasFailure(); ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      const bool atPoint = trial < kAtPoints;
      const int nth = trial + 1;
      const auto delayUs = std::uniform_int_distribution<long>(0, 4 * rotationUs + 100)(rng);
      const int start = lastDay->load();
      std::memset(killedAt, 0, 64);
      ASSERT_TRUE(testchild::KilledWhileWorking(
          [&] {
            for (int day = start; day < start + 60; ++day) {
              if (day == start && restart(day) != 1) _exit(1);
              if (logAt(dayTime(day)) != 1) _exit(1);
              lastDay->store(day);
            }
          },
          atPoint ? nth : 0, delayUs, killedAt));
      if (*killedAt) killedAtPoints.insert(killedAt);
      if (afterKill) afterKill(trial);

      // The next writer takes up the day the killed one was on and closes it into the ring: a push and a pop.
      const int day = lastDay->load();
      trace.clear();
      ASSERT_EQ(restart(day), 1) << trace.text();
      ASSERT_EQ(logAt(dayTime(day + 1)), 1) << trace.text();
      lastDay->store(day + 1);

      EXPECT_EQ(snapshot(arch, user), userBefore);
      std::set<std::string> ringFiles;
      for (const std::string& n : listFolder(arch))
        if (n != "dolvlog.ini" && std::find(user.begin(), user.end(), n) == user.end()) ringFiles.insert(n);
      EXPECT_EQ(ringFiles, ringNames(arch, 3));
      expectIndexMatchesFiles(arch, 3);
    }
    // Every step of the ring that a start and a rotation pass was killed at once at least: among them a pop holding the
    // evicted day aside before the index lets go of it, and one killed once it has.
    for (const char* point : {"ring.new-file-head", "ring.row-file-looked", "ring.working-deleted", "ring.evicted-aside",
                              "ring.index-written"})
      EXPECT_EQ(killedAtPoints.count(point), 1u) << point;
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    munmap(mem, 4096);

    // Without the user's things, an outside reader of the index finds exactly the files it names.
    for (const std::string& n : user) fs::remove_all(arch + "/" + n);
    const std::string cmd = "/usr/bin/python3 '" + std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/check_ring.py' '" +
                            arch + "' 3";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(fs::exists(outside));
  }
};

TEST_F(LogRingKilled, KillsAtRandomMomentsLeaveNoOrphans) {
  const TempDir fast(killTestBase());
  killAtRandomMoments(fast.path(), true, 24, 150);
}

// The same on a real exFAT disk, which gives a file another inode number when it is renamed or the disk mounted again:
// after every third kill the disk is taken out and put back.
TEST_F(LogRingKilled, KillsAtRandomMomentsLeaveNoOrphansOnARealExfatDisk) {
  testdisk::ExfatDisk disk(dir.path(), 64u << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  killAtRandomMoments(disk.Path(), false, 24, 120, [&](int trial) {
    if (trial % 3 == 2) ASSERT_TRUE(disk.Remount()) << disk.WhyNot();
  });
}

// The user's own things in a folder: other files, a log copied in by hand under the writer's own name pattern, a
// subfolder, links named like logs to a file and to a folder outside.
const std::vector<std::string> kUserThings = {"notes.txt", "dolv20260220.004", "other20260301.004", "sub",
                                              "dolv20260221.004", "up"};
void placeUserThings(const std::string& folder, const std::string& outside, const std::string& outsideFolder) {
  writeText(folder + "/notes.txt", "mine");
  writeText(folder + "/dolv20260220.004", "a log copied here by hand");
  writeText(folder + "/other20260301.004", "another writer's");
  fs::create_directory(folder + "/sub");
  writeText(folder + "/sub/dolv20260301.004", "in a subfolder");
  fs::create_symlink(outside, folder + "/dolv20260221.004");
  fs::create_directory_symlink(outsideFolder, folder + "/up");
}

// A writer killed on day 5 after three rows; the next one starts on a later day. Day 5's file was never closed (only
// the first row of a later day or the end of logging closes it), yet it reaches the archive with every byte the killed
// writer wrote, before the new day's file, and nothing of the user's is touched, though some of it is named like
// the writer's logs. A writer that starts on an earlier day (the clock set back) leaves the later day's file alone,
// and one on a later day takes it.
TEST_F(LogRing, KilledWritersDayReachesTheArchiveWhenTheNextStartsLater) {
  const std::string outside = dir.file("outside.004");
  struct Case {
    const char* what;
    bool sameFolder;
    std::vector<int> restarts;  // days the next writers start on, each logging one row and ending
  };
  const Case cases[] = {
      {"next day", false, {6}},
      {"three days on", false, {8}},
      {"next day, logging in the archive folder", true, {6}},
      {"three days on, logging in the archive folder", true, {8}},
      {"clock set back, then a later day", false, {2, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(arch);
    fs::remove_all(work);
    fs::create_directory(arch);
    const std::string logFolder = c.sameFolder ? arch : work;
    if (!c.sameFolder) fs::create_directory(work);
    writeText(outside, "not the ring's");
    placeUserThings(logFolder, outside, dir.path());
    const auto userBefore = snapshot(logFolder, kUserThings);
    loggerCONFIG& lg = ctx->working.logger;
    std::snprintf(lg.szWorkingPath, sizeof lg.szWorkingPath, "%s/", logFolder.c_str());
    lg.nMaxRotationFiles = 10;
    auto restart = [&](int day) {
      return newWriterAt(kMarch1 + (day - 1) * kDay + 30);
    };
    // Days 3 and 4 were logged and ended as usual.
    ASSERT_EQ(restart(3), 1);
    ASSERT_EQ(logAt(kMarch1 + 2 * kDay + 60), 1);
    ASSERT_EQ(logAt(kMarch1 + 3 * kDay + 60), 1);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (restart(5) != 1) _exit(1);
      for (int i = 1; i <= 3; ++i)
        if (logAt(kMarch1 + 4 * kDay + 60 * i) != 1) _exit(1);
      raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string left = logFolder + "/" + dayName(5, 4);
    const Bytes leftBytes = readAll(left);
    ASSERT_EQ(readBack(left, 4), rowTimes(5, {60, 120, 180}));
    EXPECT_EQ(ringNames(arch, 10), (std::set<std::string>{dayName(3, 4), dayName(4, 4)}));

    for (size_t i = 0; i < c.restarts.size(); ++i) {
      const int day = c.restarts[i];
      SCOPED_TRACE("writer on day " + std::to_string(day));
      ASSERT_EQ(restart(day), 1);
      ASSERT_EQ(logAt(kMarch1 + (day - 1) * kDay + 60), 1);
      ASSERT_EQ(DOLVLogTerm(ctx), 1);
      if (day < 5) {
        // A newer day than the writer's own: neither taken nor changed.
        EXPECT_EQ(readAll(left), leftBytes);
        EXPECT_EQ(ringNames(arch, 10).count(dayName(5, 4)), 0u);
        continue;
      }
      EXPECT_EQ(readAll(arch + "/" + dayName(5, 4)), leftBytes);
      EXPECT_EQ(readBack(arch + "/" + dayName(5, 4), 4), rowTimes(5, {60, 120, 180}));
      EXPECT_EQ(readBack(arch + "/" + dayName(day, 4), 4), rowTimes(day, {60}));
      if (!c.sameFolder) {
        std::vector<std::string> want = kUserThings;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(listFolder(work), want);  // the killed writer's day is gone from the working folder
      }
      // Oldest first: day 5 went into the ring before the day of the writer that took it.
      const std::string ini = index();
      const int head = std::atoi(iniValue(ini, "pax", "head").c_str());
      const int count = std::atoi(iniValue(ini, "pax", "size").c_str());
      std::vector<std::string> order;
      for (int k = 0, p = head; k < count; ++k, p = p >= 10 ? 0 : p + 1) {
        char key[16];
        std::snprintf(key, sizeof key, "f%04d", p);
        order.push_back(iniValue(ini, "files", key));
      }
      std::vector<std::string> want = {dayName(3, 4), dayName(4, 4)};
      for (size_t k = 0; k < i; ++k) want.push_back(dayName(c.restarts[k], 4));
      want.push_back(dayName(5, 4));
      want.push_back(dayName(day, 4));
      EXPECT_EQ(order, want);
    }
    expectIndexMatchesFiles(arch, 10);
    EXPECT_FALSE(hasPaxRecords(index(), "working"));  // an index at rest reads as it always did
    EXPECT_EQ(snapshot(logFolder, kUserThings), userBefore);
    EXPECT_EQ(readText(outside), "not the ring's");
    lg.nMaxRotationFiles = 3;
  }
}

// Writers killed at random moments while they log a day (starting up and taking up what an earlier writer left
// included), each followed by a writer that starts one or three days later: after each, every day logged so far is in
// the archive, the one the killed writer was on with every row it finished and nothing broken (a row cut short is
// cut off), the working folder holds nothing but the user's things and today's file, and the user's things are as
// they were.
TEST_F(LogRing, WritersKilledAtRandomLoseNoDay) {
  const std::string outside = dir.file("outside.004");
  writeText(outside, "not the ring's");
  for (const bool sameFolder : {false, true}) {
    SCOPED_TRACE(sameFolder ? "logging in the archive folder" : "working folder apart");
    fs::remove_all(arch);
    fs::remove_all(work);
    fs::create_directory(arch);
    const std::string logFolder = sameFolder ? arch : work;
    if (!sameFolder) fs::create_directory(work);
    placeUserThings(logFolder, outside, dir.path());
    const auto userBefore = snapshot(logFolder, kUserThings);
    loggerCONFIG& lg = ctx->working.logger;
    std::snprintf(lg.szWorkingPath, sizeof lg.szWorkingPath, "%s", logFolder.c_str());
    lg.nMaxRotationFiles = 1000;
    auto restart = [&](int day) {
      return newWriterAt(kMarch1 + int64_t(day) * kDay + 30);
    };
    auto rowTime = [](int day, int row) { return kMarch1 + int64_t(day) * kDay + 60 * (row + 1); };
    auto nameOf = [](int day) {
      char name[DOLV_LOG_NAME_MAX];
      return std::string(logFileNameAt(name, "dolv", kMarch1 + int64_t(day) * kDay, 4));
    };

    // The time of a start and a few rows, only to spread the signals over the work they interrupt.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(restart(0), 1);
    for (int r = 0; r < 4; ++r) ASSERT_EQ(logAt(rowTime(0, r)), 1);
    const auto spanUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();

    // Rows the killed writer finished, shared with it.
    void* mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* rowsDone = new (mem) std::atomic<int>(0);
    std::mt19937 rng(sameFolder ? 20260302 : 20260301);
    int day = 0;  // the day the last writer is on
    std::vector<int> days = {0};
    for (int trial = 0; trial < 60 && !HasFailure(); ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      const int killedDay = day + 1 + int(rng() % 3);
      const bool atPoint = trial % 2 == 0;
      const int nth = std::uniform_int_distribution<int>(1, 8)(rng);
      const auto delayUs = std::uniform_int_distribution<long>(0, 2 * spanUs + 100)(rng);
      rowsDone->store(0);
      ASSERT_TRUE(testchild::KilledWhileWorking(
          [&] {
            if (restart(killedDay) != 1) _exit(1);
            for (int r = 0; r < 200; ++r) {
              if (logAt(rowTime(killedDay, r)) != 1) _exit(1);
              rowsDone->store(r + 1);
            }
          },
          atPoint ? nth : 0, delayUs));
      const std::string left = logFolder + "/" + nameOf(killedDay);
      const bool leftFile = fs::exists(left);
      const Bytes leftBytes = readAll(left);
      const int done = rowsDone->load();
      // Killed between two rows, the file is as the last close left it: it reaches the archive byte for byte.
      const bool leftWhole = leftFile && leftBytes.size() == 170u + 84u * done;
      if (leftFile) days.push_back(killedDay);

      // The next writer, one or three days later.
      trace.clear();
      day = killedDay + (trial % 3 == 0 ? 3 : 1);
      ASSERT_EQ(restart(day), 1) << trace.text();
      ASSERT_EQ(logAt(rowTime(day, 0)), 1) << trace.text();
      days.push_back(day);

      if (leftFile) {
        // Every row the killed writer finished, and the one it was writing when it was whole.
        const std::string archived = arch + "/" + nameOf(killedDay);
        const std::vector<uint32_t> times =
            fs::file_size(archived) == 170u ? std::vector<uint32_t>{} : readBack(archived, 4);  // the head alone
        EXPECT_GE(times.size(), size_t(done));
        EXPECT_LE(times.size(), size_t(done) + 1);
        for (size_t r = 0; r < times.size(); ++r) EXPECT_EQ(times[r], uint32_t(rowTime(killedDay, int(r))));
        if (leftWhole) {
          EXPECT_EQ(readAll(archived), leftBytes);
        }
      }
      std::set<std::string> want;
      for (int d : days)
        if (d != day) want.insert(nameOf(d));
      EXPECT_EQ(ringNames(arch, 1000), want);
      expectIndexMatchesFiles(arch, 1000);
      std::set<std::string> inArchive;
      for (const std::string& n : listFolder(arch))
        if (n != "dolvlog.ini" && std::find(kUserThings.begin(), kUserThings.end(), n) == kUserThings.end() &&
            !(sameFolder && n == nameOf(day)))
          inArchive.insert(n);
      EXPECT_EQ(inArchive, want);
      if (!sameFolder) {
        std::vector<std::string> working = kUserThings;
        working.push_back(nameOf(day));
        std::sort(working.begin(), working.end());
        EXPECT_EQ(listFolder(work), working);
      }
      EXPECT_EQ(snapshot(logFolder, kUserThings), userBefore);
    }
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    EXPECT_FALSE(hasPaxRecords(index(), "working"));
    munmap(mem, 4096);
  }
  EXPECT_EQ(readText(outside), "not the ring's");
}

// A copy of a file that keeps its bytes, size and times, as "cp -p" and "rsync -t" make one.
void copyKeepingTimes(const std::string& from, const std::string& to) {
  struct stat st {};
  ASSERT_EQ(::stat(from.c_str(), &st), 0);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

// Modification time to the nanosecond, the size and the bytes of the regular file at path: what a restore keeps.
std::string fileState(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "no file";
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + readText(path);
}

// A writer killed once the index let go of the oldest day, which then waits in the pop's work folder: whatever the user
// puts under that day's name meanwhile is the user's, and the next push deletes the day in the work folder and nothing
// at its name. Among these, a backup of the very day restored there ("rm L1.log; mv backup L1.log", a copy that kept
// the day's bytes, size and times), and a file written anew with the day's size and times: the ring tells neither from
// its day by anything it could read, and reads nothing.
TEST_F(LogRing, WhatTakesTheEvictedNameAfterAKilledPopIsNeverDeleted) {
  const std::string outside = dir.file("outside");
  const std::string backup = dir.file("backup");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> put;  // what the user does at the evicted name
  };
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}},
      {"the day restored from a backup",
       [&](const std::string& p) {
         std::error_code none;
         fs::remove(p, none);
         fs::rename(backup, p);
       }},
      {"a file written anew with the day's size and times",
       [&](const std::string& p) {
         struct stat was {};
         ASSERT_EQ(::stat(backup.c_str(), &was), 0);
         writeText(p, std::string(size_t(was.st_size), 'u'));
         const timespec times[2] = {was.st_atim, was.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"a link to a file outside", [&](const std::string& p) { fs::create_symlink(outside, p); }},
      {"a folder",
       [](const std::string& p) {
         fs::create_directory(p);
         writeText(p + "/x", "x");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyFolders();
    std::error_code none;
    fs::remove(backup, none);
    writeText(outside, "outside");
    ASSERT_NO_FATAL_FAILURE(logFourDays());
    const std::string evicted = arch + "/" + dayName(1, 4);
    ASSERT_NO_FATAL_FAILURE(copyKeepingTimes(evicted, backup));
    // Day 5's first row closes day 4, which first evicts day 1.
    ASSERT_TRUE(testchild::KilledAt("ring.index-written", [&] { logAt(kMarch1 + 4 * kDay + 60); }));
    EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(2, 4), dayName(3, 4)}));
    ASSERT_NO_FATAL_FAILURE(c.put(evicted));
    const auto before = snapshot(arch, {dayName(1, 4)});
    const std::string stateBefore = fileState(evicted);

    // A new writer on day 4 pushes the day's file into the ring.
    trace.clear();
    ASSERT_EQ(newWriterAt(kMarch1 + 3 * kDay + 120), 1) << trace.text();
    EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(2, 4), dayName(3, 4), dayName(4, 4)}));
    EXPECT_EQ(snapshot(arch, {dayName(1, 4)}), before);
    EXPECT_EQ(fileState(evicted), stateBefore);
    EXPECT_TRUE(trace.contains("logring: " + evicted + ", evicted earlier, deleted\n")) << trace.text();
    EXPECT_EQ(workNames(arch), std::vector<std::string>{});
    EXPECT_EQ(readText(outside), "outside");
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    fs::remove_all(evicted);
  }
}

// A writer that may not read the day it evicts (mode 0, the writer not root) evicts it all the same, and its pop,
// killed once the index let go of the day, leaves nothing by which a file made later could be taken for that day: the
// user removes what stands at the day's name and writes a file with the day's size and times there, which a disk that
// gives a freed inode number to the next new file (ext4) may number as the day was. The next push deletes the day in
// the work folder, and the user's file stays.
TEST_F(LogRing, DayTheWriterCannotReadIsEvictedAndAFileOnItsInodeStays) {
  constexpr int kTrials = 10;
  int sameInode = 0;
  for (int trial = 0; trial < kTrials && !HasFailure(); ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    emptyFolders();
    ASSERT_NO_FATAL_FAILURE(logFourDays());
    const std::string evicted = arch + "/" + dayName(1, 4);
    struct stat was {};
    ASSERT_EQ(::stat(evicted.c_str(), &was), 0);
    ASSERT_EQ(::chmod(evicted.c_str(), 0), 0);
    // Day 5's first row closes day 4, which first evicts day 1.
    const int killed = testchild::ExitStatusUnprivileged(dir.path(), [&] {
      return testchild::KilledAt("ring.index-written", [&] { logAt(kMarch1 + 4 * kDay + 60); }) ? 0 : 1;
    });
    if (killed < 0) GTEST_SKIP() << "the writer cannot leave root here";
    ASSERT_EQ(killed, 0);
    std::error_code none;
    fs::remove(evicted, none);
    const std::string users(size_t(was.st_size), char('a' + trial));
    writeText(evicted, users);
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, evicted.c_str(), times, 0), 0);
    struct stat now {};
    ASSERT_EQ(::stat(evicted.c_str(), &now), 0);
    if (now.st_ino == was.st_ino) ++sameInode;

    trace.clear();
    ASSERT_EQ(newWriterAt(kMarch1 + 3 * kDay + 120), 1) << trace.text();
    EXPECT_EQ(readText(evicted), users);
    EXPECT_TRUE(trace.contains("logring: " + evicted + ", evicted earlier, deleted\n")) << trace.text();
    EXPECT_EQ(workNames(arch), std::vector<std::string>{});
    EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(2, 4), dayName(3, 4), dayName(4, 4)}));
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
  }
  RecordProperty("trials whose new file got the inode number the day had", sameInode);
}

// The [pax] keys of "dolvlog.ini" as an outside reader finds them: plain lines, sections by their header.
std::vector<std::string> paxKeysAsText(const std::string& ini) {
  std::ifstream in(ini, std::ios::binary);
  std::vector<std::string> keys;
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      section = line.substr(1, line.find(']') - 1);
    } else if (strcasecmp(section.c_str(), "pax") == 0 && line.find('=') != std::string::npos) {
      keys.push_back(line.substr(0, line.find('=')));
    }
  }
  return keys;
}

// Where the test puts a file of its own at the evicted name, in the moment between the index write that lets go of
// the oldest file and its deletion.
std::string g_foreignFrom, g_foreignTo;

// A pop deletes only the file it took aside before the index let go of it: a file moved into its name in the moment
// before the deletion stays. Either way the index holds no record of the eviction, as earlier releases wrote one.
TEST_F(LogRing, PopDeletesOnlyTheFileItLetGoOf) {
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "a file moved into its place" : "an ordinary pop");
    emptyFolders();
    ASSERT_NO_FATAL_FAILURE(logFourDays());
    logRING* ring = dolvLogRing(ctx);
    ASSERT_EQ(ring->count, 3);  // days 1-3; day 4 is in the working folder
    const std::string evicted = arch + "/" + dayName(1, 4);
    ASSERT_TRUE(fs::exists(evicted));

    g_foreignFrom = dir.file("foreign");
    g_foreignTo = evicted;
    writeText(g_foreignFrom, "the user's own");
    if (foreign)
      qstd::SetKillPointHook([](const char* point) {
        if (std::strcmp(point, "ring.index-written") == 0) fs::rename(g_foreignFrom, g_foreignTo);
      });
    const int popped = paxPop(&ctx->working.logger, ring);
    qstd::SetKillPointHook(nullptr);
    ASSERT_EQ(popped, 1);

    if (foreign) {
      EXPECT_EQ(readText(evicted), "the user's own");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(evicted)));
    }
    EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(2, 4), dayName(3, 4)}));
    const std::vector<std::string> keys = paxKeysAsText(index());
    EXPECT_TRUE(std::count(keys.begin(), keys.end(), "size"));
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k.rfind("evicted", 0) == 0; }),
              0);
    if (foreign) fs::remove(evicted);
    expectIndexMatchesFiles(arch, 3);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
  }
}

// An index changed under the ring, so that its head names no file: the pop fails and changes nothing, neither
// the ring state nor "dolvlog.ini" nor a file. Logging goes on all the same: the close that needs a free
// position reads the index again and finds one.
TEST_F(LogRing, PopWithoutANameAtTheHeadChangesNothing) {
  qstd::ClockSetFixed(kMarch1);
  ASSERT_EQ(DOLVLogInit(ctx), 1);
  for (int day = 1; day <= 4; ++day) ASSERT_EQ(logAt(kMarch1 + (day - 1) * kDay + 60), 1);
  logRING* ring = dolvLogRing(ctx);
  ASSERT_EQ(ring->count, 3);  // days 1-3; day 4 is in the working folder
  char key[16];
  std::snprintf(key, sizeof key, "f%04u", unsigned(ring->head));
  ASSERT_EQ(iniValue(index(), "files", key), dayName(1, 4));
  {
    PROFILE ini;
    ASSERT_TRUE(_open_profile(&ini, index().c_str(), PROFILE_WRITE));
    _put_profile_string(&ini, "files", key, "");
    ASSERT_TRUE(_close_profile(&ini));
  }
  const std::string indexBefore = readText(index());
  const std::vector<std::string> filesBefore = listFolder(arch);
  const logRING before = *ring;

  EXPECT_EQ(paxPop(&ctx->working.logger, ring), 0);
  EXPECT_EQ(ring->count, before.count);
  EXPECT_EQ(ring->head, before.head);
  EXPECT_EQ(ring->tail, before.tail);
  EXPECT_EQ(ring->folderSize, before.folderSize);
  EXPECT_EQ(readText(index()), indexBefore);
  EXPECT_EQ(listFolder(arch), filesBefore);

  // Day 5's first row closes day 4 into the ring, which holds the two files the index still names.
  ASSERT_EQ(logAt(kMarch1 + 4 * kDay + 60), 1);
  EXPECT_FALSE(fs::exists(work + "/" + dayName(4, 4)));
  expectIndexMatchesFiles(arch, 3);
  EXPECT_EQ(iniValue(index(), "pax", "size"), "3");
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  EXPECT_EQ(paxPopAll(ctx), 1);
}

// Twenty rows a day over four days, logged on the disk each test sets up: every row reaches the day's file, the ring
// of three files lets the first day go (taken aside and deleted there, on such a disk too), and nothing is left
// beside the three days it holds.
class LogRingDisk : public LogRing {
 protected:
  void logEightyRowsAndReadThemBack() {
    ASSERT_EQ(ctx->working.logger.nMaxRotationFiles, 3);
    ASSERT_EQ(newWriterAt(kMarch1), 1) << trace.text();
    std::vector<std::vector<uint32_t>> logged(4);
    for (int day = 0; day < 4; ++day)
      for (int row = 1; row <= 20; ++row) {
        const int64_t at = kMarch1 + day * kDay + row * 60;
        ASSERT_EQ(logAt(at), 1) << "day " << day + 1 << " row " << row << "\n" << trace.text();
        logged[size_t(day)].push_back(uint32_t(at));
      }
    ASSERT_EQ(DOLVLogTerm(ctx), 1) << trace.text();
    for (int day = 1; day < 4; ++day) EXPECT_EQ(readBack(arch + "/" + dayName(day + 1, 4), 4), logged[size_t(day)]);
    EXPECT_EQ(listFolder(arch), (std::vector<std::string>{dayName(2, 4), dayName(3, 4), dayName(4, 4), "dolvlog.ini"}))
        << trace.text();
    EXPECT_EQ(listFolder(work), std::vector<std::string>{});
    expectIndexMatchesFiles(arch, 3);
  }
};

// A disk without the no-replace rename and without hard links (exFAT through FUSE) still takes every row: the writer's
// new files take their names there too.
TEST_F(LogRingDisk, EveryRowReachesADiskWithoutNoReplaceRenameOrLinks) {
  qstd::SysTestingDiskScope disk(qstd::kSysTestingExfatFuse);
  logEightyRowsAndReadThemBack();
}

TEST_F(LogRingDisk, EveryRowReachesARealExfatDisk) {
  testdisk::ExfatDisk disk(dir.path());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  useFoldersIn(disk.Path());
  logEightyRowsAndReadThemBack();
}

// A writer killed while its pop holds the first day aside, before the index let go of it, and one killed once the index
// let go of it, on a real exFAT disk, the disk used on at once or first taken out and put back (exfat-fuse then numbers
// every file anew, and the killed writer's lock is gone with the mount): the next push gives the day its name back and
// evicts it in turn, or deletes it in the work folder, by the index alone. Nothing is left beside the ring.
TEST_F(LogRingDisk, KilledPopIsSettledOnARealExfatDisk) {
  testdisk::ExfatDisk disk(dir.path());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  useFoldersIn(disk.Path());
  struct Case {
    const char* point;
    const char* said;  // what the next push says of the day, before its path, and after it
    const char* then;
  };
  const Case cases[] = {
      {"ring.evicted-aside", "logring: what stood at ", ", held aside by an earlier pop, is back\n"},
      {"ring.index-written", "logring: ", ", evicted earlier, deleted\n"},
  };
  for (const Case& c : cases) {
    for (const bool remounted : {false, true}) {
      SCOPED_TRACE(std::string(c.point) + (remounted ? ", remounted" : ""));
      emptyFolders();
      ASSERT_NO_FATAL_FAILURE(logFourDays());
      const std::string evicted = arch + "/" + dayName(1, 4);
      // Day 5's first row closes day 4, which first evicts day 1.
      ASSERT_TRUE(testchild::KilledAt(c.point, [&] { logAt(kMarch1 + 4 * kDay + 60); }));
      EXPECT_FALSE(fs::exists(evicted));
      EXPECT_EQ(workNames(arch).size(), 1u);
      if (remounted) ASSERT_TRUE(disk.Remount()) << disk.WhyNot();
      trace.clear();
      ASSERT_EQ(newWriterAt(kMarch1 + 3 * kDay + 120), 1) << trace.text();
      EXPECT_TRUE(trace.contains(c.said + evicted + c.then)) << trace.text();
      EXPECT_EQ(listFolder(arch), (std::vector<std::string>{dayName(2, 4), dayName(3, 4), dayName(4, 4), "dolvlog.ini"}));
      expectIndexMatchesFiles(arch, 3);
      ASSERT_EQ(DOLVLogTerm(ctx), 1);
    }
  }
}

// Where a disk has neither the no-replace rename nor hard links, a file takes a new name only once a small placeholder
// of the mover's own holds it; a writer killed in that moment leaves the placeholder under the name. Writers killed
// there again and again, then pops whose put-back is killed there: the next run removes what was left and gives every
// file its own name, so that no row is lost and nothing is set aside, kept under another name or left behind.
class LogRingReserved : public LogRing {
 protected:
  // What no folder may hold after the next run: a name set aside or kept, or a file the day's name would refuse.
  void expectNothingLeftOver(const std::string& folder) {
    for (const std::string& n : listFolder(folder)) {
      if (n == "dolvlog.ini") continue;
      EXPECT_EQ(n.find(".unreadable"), std::string::npos) << n;
      EXPECT_EQ(n.find(".kept"), std::string::npos) << n;
      EXPECT_FALSE(qstd::IsWorkName(n)) << n;
      const std::string path = folder + "/" + n;
      if (fs::is_regular_file(fs::symlink_status(path)) && n.rfind("dolv2026", 0) == 0) {
        EXPECT_GT(fs::file_size(path), 0u) << n;
        EXPECT_NE(DOLVStreamProbe(path.c_str(), nullptr), 0) << n << " does not read as a log";
      }
    }
  }

  // Writers killed at the placeholder, each kill on its own run: at a start that brings today's archive copy back to
  // the working folder, or at the first row of a new day, whose file takes its name. The next writer starts on the
  // day the killed one was on, logs a row and ends.
  void killWritersWhileANameIsReserved(int kills) {
    ctx->working.logger.nMaxRotationFiles = 1000;
    void* mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* rowDone = new (mem) std::atomic<bool>(false);
    std::set<uint32_t> logged;
    int day = 0, row = 0;
    auto at = [&](int d) { return kMarch1 + int64_t(d) * kDay + 60 * ++row; };
    ASSERT_EQ(newWriterAt(at(day)), 1);
    const int64_t first = at(day);
    ASSERT_EQ(logAt(first), 1);
    logged.insert(uint32_t(first));
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    for (int k = 0; k < kills && !HasFailure(); ++k) {
      SCOPED_TRACE("kill " + std::to_string(k));
      const bool atNewDay = k % 2 == 1;
      const int64_t start = at(day), inDay = at(day), nextDay = at(day + 1);
      rowDone->store(false);
      ASSERT_TRUE(testchild::KilledAt(
          "sysfiles.placeholder-made",
          [&] {
            if (newWriterAt(start) != 1) _exit(1);
            if (logAt(inDay) != 1) _exit(1);
            rowDone->store(true);
            logAt(nextDay);
          },
          atNewDay ? 2 : 1));
      if (rowDone->load()) logged.insert(uint32_t(inDay));
      if (atNewDay) ++day;
      trace.clear();
      const int64_t next = at(day);
      ASSERT_EQ(newWriterAt(next), 1) << trace.text();
      ASSERT_EQ(logAt(next), 1) << trace.text();
      logged.insert(uint32_t(next));
      ASSERT_EQ(DOLVLogTerm(ctx), 1) << trace.text();
      expectNothingLeftOver(work);
      expectNothingLeftOver(arch);
      EXPECT_EQ(listFolder(work), std::vector<std::string>{});
    }
    std::set<uint32_t> archived;
    for (const std::string& n : listFolder(arch))
      if (n != "dolvlog.ini")
        for (uint32_t t : readBack(arch + "/" + n, 4)) archived.insert(t);
    EXPECT_EQ(archived, logged);
    expectIndexMatchesFiles(arch, 1000);
    munmap(mem, 4096);
  }

  // Pops killed while they hold the oldest day aside, before the index let go of it, each followed by a writer killed
  // at the placeholder while its push gives that day its name back: the next writer gives the day its name and evicts
  // it in turn.
  void killPopsWhilePuttingBack(int kills) {
    ctx->working.logger.nMaxRotationFiles = 3;
    for (int k = 0; k < kills && !HasFailure(); ++k) {
      SCOPED_TRACE("kill " + std::to_string(k));
      emptyFolders();
      ASSERT_NO_FATAL_FAILURE(logFourDays());
      const std::string name = dayName(1, 4);
      // Day 5's first row closes day 4, which first evicts day 1.
      ASSERT_TRUE(testchild::KilledAt("ring.evicted-aside", [&] { logAt(kMarch1 + 4 * kDay + 60); }));
      ASSERT_TRUE(testchild::KilledAt("sysfiles.placeholder-made", [&] { newWriterAt(kMarch1 + 3 * kDay + 120); }));
      const std::vector<std::string> held = workNames(arch);
      ASSERT_EQ(held.size(), 1u);
      ASSERT_TRUE(fs::exists(arch + "/" + held[0] + "/" + name)) << "the day was not being put back";
      trace.clear();
      ASSERT_EQ(newWriterAt(kMarch1 + 3 * kDay + 120), 1) << trace.text();
      EXPECT_TRUE(
          trace.contains("logring: what stood at " + arch + "/" + name + ", held aside by an earlier pop, is back\n"))
          << trace.text();
      expectNothingLeftOver(arch);
      ASSERT_EQ(DOLVLogTerm(ctx), 1);
      EXPECT_EQ(listFolder(arch),
                (std::vector<std::string>{dayName(2, 4), dayName(3, 4), dayName(4, 4), "dolvlog.ini"}));
      expectIndexMatchesFiles(arch, 3);
    }
  }
};

TEST_F(LogRingReserved, KilledWhileANameIsReservedOnADiskWithoutLinks) {
  qstd::SysTestingDiskScope disk(qstd::kSysTestingExfatFuse);
  {
    SCOPED_TRACE("writers");
    killWritersWhileANameIsReserved(60);
  }
  SCOPED_TRACE("pops");
  killPopsWhilePuttingBack(6);
}

TEST_F(LogRingReserved, KilledWhileANameIsReservedOnARealExfatDisk) {
  testdisk::ExfatDisk disk(dir.path());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  useFoldersIn(disk.Path());
  {
    SCOPED_TRACE("writers");
    killWritersWhileANameIsReserved(30);
  }
  SCOPED_TRACE("pops");
  killPopsWhilePuttingBack(4);
}

// A ring of one archived file (name), as "dolvlog.ini" holds it, read into ring.
void makeRingOfOne(const loggerCONFIG* cfg, const std::string& arch, const std::string& name, const std::string& bytes,
                   logRING* ring) {
  writeText(arch + "/" + name, bytes);
  writeText(arch + "/dolvlog.ini", "[folder]\nsize=" + std::to_string(bytes.size()) +
                                       "\n[pax]\nsize=1\nhead=0\ntail=1\n[files]\nf0000=" + name + "\n");
  *ring = logRING();
  ASSERT_EQ(paxLoad(cfg, ring), 1);
  ASSERT_EQ(ring->count, 1);
}

// The forms in which earlier releases recorded an evicted day in [pax] as evicted%04u: "size sec.nsec #hash name"
// (the release before this one: the hash one of the day's bytes), "size sec.nsec device/inode name" and
// "size sec.nsec name".
enum class EarlierRecord { Bytes, Inode, SizeAndTime };

// The hash of a file's bytes as the release before this one wrote it into its records.
uint64_t earlierReleasesHash(const std::string& bytes) {
  uint64_t h = 0x243F6A8885A308D3ull ^ uint64_t(bytes.size());
  for (const unsigned char b : bytes) {
    h = (h ^ b) * 0x100000001B3ull;
    h ^= h >> 31;
  }
  return h;
}

// The record an earlier release wrote of the day now at path, under its name in the archive folder.
std::string earlierReleasesRecord(EarlierRecord form, const std::string& path, const std::string& name) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  char text[96];
  std::snprintf(text, sizeof text, "%lld %lld.%09ld", static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  switch (form) {
    case EarlierRecord::Bytes: {
      char hash[24];
      std::snprintf(hash, sizeof hash, " #%016llx",
                    static_cast<unsigned long long>(earlierReleasesHash(readText(path))));
      return text + std::string(hash) + " " + name;
    }
    case EarlierRecord::Inode:
      return text + (" " + std::to_string(st.st_dev) + "/" + std::to_string(st.st_ino)) + " " + name;
    case EarlierRecord::SizeAndTime:
      break;
  }
  return text + (" " + name);
}

// A work folder of an earlier release's form in folder ("." base ".dolvtmp-" id "-" six letters or digits, which are
// no check of the id as this release's are), named with the id of a process that has ended; its path, empty when none
// could be made.
std::string earlierReleasesWorkFolder(const std::string& folder, const std::string& base) {
  const std::string prefix = folder + "/." + base + ".dolvtmp-" + std::to_string(testchild::EndedPid()) + "-";
  for (const char* tail : {"abc123", "xyz789", "Qq0Qq0", "k2k2k2"}) {
    const std::string path = prefix + tail;
    if (!fs::create_directory(path)) continue;
    bool earlier = false;
    for (const qstd::StaleEntry& e : qstd::TakeStaleWork(folder, base))
      if (folder + "/" + e.name == path) earlier = e.earlier;
    if (earlier) return path;
    fs::remove(path);
  }
  return {};
}

// What a pop of an earlier release left when it was killed once its index write had let go of the ring's oldest day
// (name, in the archive folder arch): the day still at its name or, heldAside, in that release's work folder, and the
// record of it in [pax]. This release's pop lets go of the day while a second name keeps it, which then goes where the
// earlier pop left the day. Answers where the day is.
std::string leaveAnEarlierReleasesPop(const loggerCONFIG* cfg, logRING* ring, const std::string& arch,
                                      const std::string& name, EarlierRecord form, bool heldAside) {
  const std::string path = arch + "/" + name;
  const std::string second = fs::path(arch).parent_path().string() + "/second-name";
  if (::link(path.c_str(), second.c_str()) != 0 || paxPop(cfg, ring) != 1) return {};
  std::string at = path;
  if (heldAside) {
    const std::string box = earlierReleasesWorkFolder(arch, "evicting");
    if (box.empty()) return {};
    at = box + "/" + name;
  }
  if (::rename(second.c_str(), at.c_str()) != 0) return {};
  PROFILE ini;
  if (!_open_profile(&ini, (arch + "/dolvlog.ini").c_str(), PROFILE_WRITE)) return {};
  _put_profile_string(&ini, "pax", "evicted0000", earlierReleasesRecord(form, at, name).c_str());
  return _close_profile(&ini) ? at : std::string();
}

// A pop never opens the day it evicts, however large: it takes it aside by its name and deletes it there. A day of
// 2 GiB (sparse) at the ring's oldest position, watched through the kernel's file events, sees neither an open nor a
// read, and goes.
TEST_F(LogRing, PopNeverOpensTheDayItEvicts) {
  const loggerCONFIG* cfg = &ctx->working.logger;
  const std::string name = dayName(1, 4);
  const std::string day = arch + "/" + name;
  logRING ring;
  ASSERT_NO_FATAL_FAILURE(makeRingOfOne(cfg, arch, name, "", &ring));
  ASSERT_EQ(::truncate(day.c_str(), int64_t(2) << 30), 0);
  const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  ASSERT_GE(inotify_add_watch(events, day.c_str(), IN_OPEN | IN_ACCESS | IN_DELETE_SELF), 0);
  trace.clear();
  const int popped = paxPop(cfg, &ring);
  int opens = 0, reads = 0;
  bool deleted = false;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(events, buffer, sizeof buffer)) > 0;)
    for (const char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      opens += (e->mask & IN_OPEN) != 0;
      reads += (e->mask & IN_ACCESS) != 0;
      deleted = deleted || (e->mask & IN_DELETE_SELF) != 0;
      p += sizeof(inotify_event) + e->len;
    }
  ::close(events);
  ASSERT_EQ(popped, 1) << trace.text();
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(listFolder(arch), std::vector<std::string>{"dolvlog.ini"});
  EXPECT_EQ(iniValue(index(), "pax", "size"), "0");
}

// A work name of this release's form for base, named with the id of a process that has ended: the one that made it.
std::string endedMakersWorkName(const std::string& base) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string name = qstd::WorkName(base);
    const ssize_t written = ::write(fds[1], name.data(), name.size());
    _exit(written == ssize_t(name.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  char text[512];
  const ssize_t n = pid > 0 ? ::read(fds[0], text, sizeof text) : -1;
  ::close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// Entries named like the work folder of a pop that ended, which the settling in every push and pop looks for, but that
// no pop made: links, in this release's name form and in an earlier one's, that lead to a folder outside whose files
// are named as the index names a day, as an earlier release's record names its evicted day, and as nothing names; a
// regular file; a pipe. A pop, emptying the ring, and the controller's log flush follow neither link and never read
// the file nor open the pipe: nothing outside is touched, and the links, the pipe and the file stay as they were (a
// push's clean-up may remove the file as a work file whose maker has ended).
TEST_F(LogRing, EntriesNamedLikeAPopsWorkFolderAreNeitherFollowedNorOpened) {
  const std::string outside = dir.file("outside");
  const std::vector<std::string> outsideNames = {dayName(2, 4), "dolv20260220.004", "notes.004"};
  struct Operation {
    const char* what;
    std::function<int()> run;
    bool pushes;  // it closes the day into the ring first
  };
  const Operation operations[] = {
      {"a pop", [&] { return paxPop(&ctx->working.logger, dolvLogRing(ctx)); }, false},
      {"emptying the ring", [&] { return paxPopAll(ctx); }, false},
      {"the controller's log flush", [&] { return DOLVLogFlush(ctx); }, true},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.what);
    emptyFolders();
    fs::remove_all(outside);
    ASSERT_NO_FATAL_FAILURE(logFourDays());
    ctx->working.logger.logger = 1;
    // The links: one of this release's name form, one of an earlier release's, each to a folder of its own outside.
    const std::string thisForm = endedMakersWorkName("evicting");
    const std::string earlierForm = earlierReleasesWorkFolder(arch, "evicting");
    ASSERT_FALSE(thisForm.empty());
    ASSERT_FALSE(earlierForm.empty());
    ASSERT_TRUE(fs::remove(earlierForm));
    std::vector<std::string> links;
    for (const std::string& link : {arch + "/" + thisForm, earlierForm}) {
      const std::string target = outside + "/" + std::to_string(links.size());
      fs::create_directories(target);
      for (const std::string& n : outsideNames) writeText(target + "/" + n, "outside, " + n);
      fs::create_directory_symlink(target, link);
      links.push_back(fs::path(link).filename().string());
    }
    // The record an earlier release left of an evicted day that the earlier form's folder would hold.
    {
      PROFILE ini;
      ASSERT_TRUE(_open_profile(&ini, index().c_str(), PROFILE_WRITE));
      const std::string record = earlierReleasesRecord(EarlierRecord::SizeAndTime, outside + "/1/dolv20260220.004",
                                                       "dolv20260220.004");
      ASSERT_TRUE(_put_profile_string(&ini, "pax", "evicted0000", record.c_str()));
      ASSERT_TRUE(_close_profile(&ini));
    }
    // A regular file and a pipe named like such folders.
    const std::string file = endedMakersWorkName("evicting");
    writeText(arch + "/" + file, "a file");
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, (arch + "/" + file).c_str(), IN_ACCESS | IN_MODIFY), 0);
    const std::string pipeName = endedMakersWorkName("evicting");
    auto pipe = std::make_unique<PipeOpens>(arch + "/" + pipeName, dir.file("pipe"));
    ASSERT_TRUE(pipe->made());
    std::map<std::string, std::map<std::string, std::string>> outsideBefore;
    for (const std::string& n : {"0", "1"}) outsideBefore[n] = snapshot(outside + "/" + n, outsideNames);
    const auto linksBefore = snapshot(arch, links);

    trace.clear();
    EXPECT_EQ(op.run(), 1) << trace.text();
    for (const std::string& n : {"0", "1"}) EXPECT_EQ(snapshot(outside + "/" + n, outsideNames), outsideBefore[n]) << n;
    EXPECT_EQ(snapshot(arch, links), linksBefore);
    EXPECT_EQ(pipe->opens(), 0);
    pipe.reset();
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(arch + "/" + pipeName)));
    alignas(inotify_event) char buffer[4096];
    int touches = 0;
    for (ssize_t n; (n = ::read(events, buffer, sizeof buffer)) > 0;)
      for (const char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        touches += (e->mask & (IN_ACCESS | IN_MODIFY)) != 0;
        p += sizeof(inotify_event) + e->len;
      }
    ::close(events);
    EXPECT_EQ(touches, 0) << "the file was read or written";
    const std::string fileLeft = snapshot(arch, {file}).begin()->second;
    if (!op.pushes || fileLeft != "missing") EXPECT_EQ(fileLeft, "file a file");
    EXPECT_FALSE(hasPaxRecords(index(), "evicted"));
    for (const std::string& n : outsideNames) EXPECT_FALSE(fs::exists(arch + "/" + n + ".kept")) << n;
    DOLVLogTerm(ctx);
    ctx->working.logger.logger = 0;
    fs::remove(arch + "/" + pipeName);
  }
}

// The pops of the race below, counted by the kill point after the pop took the evicted day aside; the last one the
// racing thread has taken up; and how long the pop then waits. The pop goes on only once the racer runs, so that the
// random waits of the two, not the scheduler, say where the racer's move lands among the pop's steps.
std::atomic<int> g_popsReleased{0};
std::atomic<int> g_racerStarted{0};
std::atomic<long> g_popWaitNs{0};
// Whether the racer's move of the pop being run had landed when the index was written, and the last pop whose index
// was written.
std::atomic<int> g_movesDone{0};
std::atomic<bool> g_movedBeforeTheIndex{false};
std::atomic<int> g_indexWritten{0};
// Where the racer's move of a trial lands: at a random moment, before the index write, or after it.
enum class Landing { Random, BeforeTheIndex, AfterTheIndex };
std::atomic<Landing> g_landing{Landing::Random};

void spinFor(long ns) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  while (std::chrono::steady_clock::now() < until) {
  }
}

// A thread released at the moment the pop has taken the oldest day aside, before the index lets go of it, moves a file
// of the user's into that day's name, while the pop goes on: one of the two waits a random moment of up to 20
// microseconds first, so that the move lands before the index write, during it, or after. Thousands of trials, on a
// RAM file system: the name is free from the take-aside on and the pop never acts on it again, so the user's file is
// never deleted nor kept under another name, while the day goes. Nothing is left beside the index.
TEST_F(LogRing, FileMovedIntoTheEvictedNameDuringThePopIsNeverDeleted) {
  const TempDir fast(killTestBase());
  useFoldersIn(fast.path());
  const loggerCONFIG* cfg = &ctx->working.logger;
  const std::string name = dayName(1, 4);
  const std::string evicted = arch + "/" + name;
  const std::string users = fast.file("users");
  constexpr int kTrials = 4000;

  std::atomic<bool> stop{false};
  std::atomic<long> waitNs{0};
  g_popsReleased = 0;
  g_racerStarted = 0;
  g_movesDone = 0;
  g_indexWritten = 0;
  std::thread racer([&] {
    for (int seen = 0; !stop;) {
      if (g_popsReleased.load() == seen) continue;
      g_racerStarted.store(++seen);
      if (g_landing.load() == Landing::AfterTheIndex) {
        while (g_indexWritten.load() != seen) {
        }
      } else {
        spinFor(waitNs.load());
      }
      std::error_code ec;
      fs::rename(users, evicted, ec);
      g_movesDone.store(seen);
    }
  });
  qstd::SetKillPointHook([](const char* point) {
    if (std::strcmp(point, "ring.index-written") == 0) {
      g_movedBeforeTheIndex = g_movesDone.load() == g_popsReleased.load();
      g_indexWritten = g_popsReleased.load();
    }
    if (std::strcmp(point, "ring.evicted-aside") != 0) return;
    const int pop = g_popsReleased.fetch_add(1) + 1;
    while (g_racerStarted.load() != pop) {
    }
    if (g_landing.load() == Landing::BeforeTheIndex) {
      while (g_movesDone.load() != pop) {
      }
    } else {
      spinFor(g_popWaitNs.load());
    }
  });
  // Ends the racer however the test ends.
  struct EndRace {
    std::atomic<bool>& stop;
    std::thread& racer;
    ~EndRace() {
      qstd::SetKillPointHook(nullptr);
      stop = true;
      g_popsReleased.fetch_add(1);
      g_indexWritten = g_popsReleased.load();
      racer.join();
    }
  } endRace{stop, racer};
  std::mt19937 rng(20260302);
  int lost = 0, keptAside = 0, beforeTheIndex = 0;
  for (int trial = 1; trial <= kTrials && !HasFailure(); ++trial) {
    const std::string mine = "the user's own, trial " + std::to_string(trial);
    writeText(users, mine);
    logRING ring;
    makeRingOfOne(cfg, arch, name, "the ring's oldest file", &ring);
    // A third of the trials each lands before the index write and after it for certain, the rest at random.
    g_landing = trial % 3 == 1 ? Landing::BeforeTheIndex : trial % 3 == 2 ? Landing::AfterTheIndex : Landing::Random;
    const long offset = std::uniform_int_distribution<long>(-20000, 20000)(rng);
    waitNs = std::max(offset, 0L);
    g_popWaitNs = std::max(-offset, 0L);
    trace.clear();
    ASSERT_EQ(paxPop(cfg, &ring), 1) << trace.text();
    while (g_movesDone.load() != trial) {
    }
    if (g_movedBeforeTheIndex) ++beforeTheIndex;
    if (readText(evicted) != mine) ++lost;
    if (fs::exists(evicted + ".kept")) ++keptAside;
    std::error_code none;
    fs::remove(evicted + ".kept", none);
    fs::remove(evicted, none);
    EXPECT_EQ(listFolder(arch), std::vector<std::string>{"dolvlog.ini"}) << "trial " << trial;
  }
  EXPECT_EQ(lost, 0) << "of " << kTrials;
  EXPECT_EQ(keptAside, 0);
  // The moves landed on both sides of the index write.
  EXPECT_GE(beforeTheIndex, kTrials / 3);
  EXPECT_LE(beforeTheIndex, kTrials - kTrials / 3);
}

// A writer killed while its pop holds the oldest day aside, before the index let go of it: the index still names the
// day, and the next push gives it its name back and, the ring being full, evicts it in turn. Where the user put a file
// under the day's name meanwhile (one of the user's own, or the day restored from a backup that kept its bytes, size
// and times), that file stays as it is: the day goes back beside it as "<name>.kept", which the index then names, and
// that is what the ring evicts. Nothing of the killed writer's is left in the archive folder.
TEST_F(LogRing, DayHeldAsideByAKilledPopGetsItsNameBackOrIsKeptBesideTheUsersFile) {
  const std::string users = dir.file("users");
  const std::string backup = dir.file("backup");
  struct Case {
    const char* what;
    const std::string* from;  // what the user moves into the free name, if anything
  };
  const Case cases[] = {{"nothing at the name", nullptr},
                        {"a file of the user's moved into the name", &users},
                        {"the day restored from a backup", &backup}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyFolders();
    ASSERT_NO_FATAL_FAILURE(logFourDays());
    const std::string evicted = arch + "/" + dayName(1, 4);
    writeText(users, "the user's own");
    ASSERT_NO_FATAL_FAILURE(copyKeepingTimes(evicted, backup));
    // Day 5's first row closes day 4, which first evicts day 1.
    ASSERT_TRUE(testchild::KilledAt("ring.evicted-aside", [&] { logAt(kMarch1 + 4 * kDay + 60); }));
    EXPECT_FALSE(fs::exists(evicted));
    EXPECT_EQ(workNames(arch).size(), 1u);
    EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(1, 4), dayName(2, 4), dayName(3, 4)}));
    if (c.from) fs::rename(*c.from, evicted);
    const std::string placed = fileState(evicted);

    trace.clear();
    ASSERT_EQ(newWriterAt(kMarch1 + 3 * kDay + 120), 1) << trace.text();
    EXPECT_TRUE(trace.contains("logring: what stood at " + evicted + ", held aside by an earlier pop, is back\n"))
        << trace.text();
    EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(2, 4), dayName(3, 4), dayName(4, 4)}));
    std::vector<std::string> left = {dayName(2, 4), dayName(3, 4), dayName(4, 4), "dolvlog.ini"};
    if (c.from) {
      EXPECT_EQ(fileState(evicted), placed);
      EXPECT_TRUE(trace.contains("ERR: logring: " + evicted + " was taken meanwhile; what stood there is kept as " +
                                 evicted + ".kept\n"))
          << trace.text();
      EXPECT_TRUE(trace.contains("logring: the ring holds that day as " + evicted + ".kept now\n")) << trace.text();
      left.push_back(dayName(1, 4));
      std::sort(left.begin(), left.end());
    }
    EXPECT_EQ(listFolder(arch), left);
    expectIndexMatchesFiles(arch, 3);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    std::error_code none;
    fs::remove(evicted, none);
    fs::remove(users, none);
    fs::remove(backup, none);
  }
}

// A copy with another file's size and times and bytes of the user's, as "cp -p" or "rsync -t" restores one: made at
// from, then moved over to.
void moveLookalikeOver(const std::string& from, const std::string& to, const struct stat& like) {
  writeText(from, std::string(size_t(like.st_size), 'u'));
  const timespec times[2] = {like.st_atim, like.st_mtim};
  if (::utimensat(AT_FDCWD, from.c_str(), times, 0) == 0) fs::rename(from, to);
}

// The evicted file's state, and where a test's hook makes the copy it moves into the evicted name.
struct stat g_evictedStat;
std::string g_lookalikeFrom, g_lookalikeTo;

// Records of evicted days that earlier releases left in [pax], a pop of theirs killed once its index write let go of
// the day, are still settled as those releases settled them: the next push deletes the day a record names, at its name
// or held aside in that release's work folder, when it is still the recorded file by size and time, and by its bytes or
// inode where the record holds them; a file with the recorded size and times but other bytes stays, and so does, given
// its name back, anything else such a work folder holds. Either way the record goes.
TEST_F(LogRing, EvictionRecordOfAnEarlierReleaseIsStillSettled) {
  struct Case {
    const char* what;
    EarlierRecord form;
    bool heldAside;
    bool rewritten;  // the file at the name written anew in place with the day's size and times, other bytes
  };
  const Case cases[] = {
      {"by bytes, at its name", EarlierRecord::Bytes, false, false},
      {"by bytes, held aside", EarlierRecord::Bytes, true, false},
      {"by inode, at its name", EarlierRecord::Inode, false, false},
      {"by inode, held aside", EarlierRecord::Inode, true, false},
      {"by size and time, at its name", EarlierRecord::SizeAndTime, false, false},
      {"by size and time, held aside", EarlierRecord::SizeAndTime, true, false},
      {"by bytes, the file at its name written anew", EarlierRecord::Bytes, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyFolders();
    ASSERT_NO_FATAL_FAILURE(logFourDays());
    const std::string name = dayName(1, 4);
    const std::string evicted = arch + "/" + name;
    const std::string at = leaveAnEarlierReleasesPop(&ctx->working.logger, dolvLogRing(ctx), arch, name, c.form,
                                                     c.heldAside);
    ASSERT_FALSE(at.empty());
    ASSERT_TRUE(hasPaxRecords(index(), "evicted"));
    // Something of the user's that the earlier pop's work folder holds besides.
    const std::string other = fs::path(at).parent_path().string() + "/dolv20260220.004";
    if (c.heldAside) writeText(other, "the user's own");
    std::string users;
    if (c.rewritten) {
      struct stat was {};
      ASSERT_EQ(::stat(at.c_str(), &was), 0);
      users.assign(size_t(was.st_size), 'u');
      std::ofstream(at, std::ios::binary | std::ios::in | std::ios::out) << users;
      const timespec times[2] = {was.st_atim, was.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), times, 0), 0);
    }

    // A new writer on day 4 pushes the day's file into the ring.
    trace.clear();
    ASSERT_EQ(newWriterAt(kMarch1 + 3 * kDay + 120), 1) << trace.text();
    EXPECT_EQ(trace.contains("logring: " + evicted + ", evicted earlier, deleted\n"), !c.rewritten) << trace.text();
    std::vector<std::string> left = {dayName(2, 4), dayName(3, 4), dayName(4, 4), "dolvlog.ini"};
    if (c.rewritten) {
      EXPECT_EQ(readText(evicted), users);
      left.push_back(name);
    }
    if (c.heldAside) {
      EXPECT_EQ(readText(arch + "/dolv20260220.004"), "the user's own");
      left.push_back("dolv20260220.004");
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(listFolder(arch), left);
    EXPECT_FALSE(hasPaxRecords(index(), "evicted"));
    EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(2, 4), dayName(3, 4), dayName(4, 4)}));
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
  }
}

// What the next tests bind onto itself, at a kill point or before the call, so that it can be neither renamed nor
// replaced (EBUSY) until the test takes the binding away. The binding is in the test program's own mount table.
std::string g_pinAt, g_pinned, g_movedIn, g_evictedAt;

void pin(const std::string& path) { ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr); }

// A day an earlier release's record names, still at its name, that the next push cannot take aside (its name pinned):
// the record stays, and the push says so; the push after the day can be taken deletes it.
TEST_F(LogRing, EarlierReleasesEvictedDayThatCannotBeTakenAsideKeepsItsRecord) {
  if (!testdisk::detail::g_ownMounts.entered || geteuid() != 0)
    GTEST_SKIP() << "binding a file onto itself needs root and a mount table of the test's own";
  ASSERT_NO_FATAL_FAILURE(logFourDays());
  const std::string evicted = arch + "/" + dayName(1, 4);
  ASSERT_EQ(leaveAnEarlierReleasesPop(&ctx->working.logger, dolvLogRing(ctx), arch, dayName(1, 4),
                                      EarlierRecord::Bytes, false),
            evicted);
  pin(evicted);
  trace.clear();
  ASSERT_EQ(newWriterAt(kMarch1 + 3 * kDay + 120), 1) << trace.text();
  ASSERT_EQ(::umount2(evicted.c_str(), 0), 0);
  EXPECT_TRUE(trace.contains("ERR: logring: " + evicted + ", evicted earlier, not deleted (" + std::strerror(EBUSY) +
                             ")\n"))
      << trace.text();
  EXPECT_TRUE(hasPaxRecords(index(), "evicted"));
  EXPECT_TRUE(fs::exists(evicted));
  EXPECT_EQ(workNames(arch), std::vector<std::string>{});

  // Day 5's first row closes day 4 into the ring: that push settles the record.
  trace.clear();
  ASSERT_EQ(logAt(kMarch1 + 4 * kDay + 60), 1) << trace.text();
  EXPECT_TRUE(trace.contains("logring: " + evicted + ", evicted earlier, deleted\n")) << trace.text();
  EXPECT_FALSE(hasPaxRecords(index(), "evicted"));
  EXPECT_FALSE(fs::exists(evicted));
  expectIndexMatchesFiles(arch, 3);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
}

// A pop that cannot take the oldest day aside, or whose index cannot be written once it has, fails and says so: the
// ring and "dolvlog.ini" stay as they were and the day keeps its name, given back to it where it was taken aside.
// Where a file of the user's took the name meanwhile, the day waits in the pop's work folder instead, and the next push
// keeps it beside that file as "<name>.kept", which the index then names. The next close evicts the day and nothing
// else.
TEST_F(LogRing, PopThatCannotFinishKeepsTheDayInTheRingAndSaysSo) {
  if (!testdisk::detail::g_ownMounts.entered || geteuid() != 0)
    GTEST_SKIP() << "binding a file onto itself needs root and a mount table of the test's own";
  const std::string name = dayName(1, 4);
  const std::string evicted = arch + "/" + name;
  const std::string users = dir.file("users");
  struct Case {
    const char* what;
    const char* point;  // where the binding is made; "" before the pop
    bool pinIndex;      // the index is pinned, else the day
    bool usersFile;     // a file of the user's takes the day's name at the point
    std::string said;
  };
  const Case cases[] = {
      {"the day cannot be taken aside", "", false, false,
       "ERR: paxPop: " + evicted + " not deleted (" + std::strerror(EBUSY) + "); kept in the ring\n"},
      {"the index cannot be written", "ring.evicted-aside", true, false,
       "ERR: paxPop: " + index() + " not written; " + name + " kept\n"},
      {"the index cannot be written, and a file of the user's took the day's name", "ring.evicted-aside", true, true,
       "ERR: paxPop: " + index() + " not written; " + name + " kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyFolders();
    ASSERT_NO_FATAL_FAILURE(logFourDays());
    writeText(users, "the user's own");
    const std::string indexBefore = readText(index());
    const Bytes day = readAll(evicted);
    logRING* ring = dolvLogRing(ctx);
    const logRING before = *ring;
    g_pinAt = c.point;
    g_pinned = c.pinIndex ? index() : evicted;
    g_movedIn = c.usersFile ? users : std::string();
    g_evictedAt = evicted;
    if (!*c.point) pin(g_pinned);
    qstd::SetKillPointHook([](const char* point) {
      if (g_pinAt != point) return;
      pin(g_pinned);
      if (!g_movedIn.empty()) fs::rename(g_movedIn, g_evictedAt);
    });
    trace.clear();
    const int popped = paxPop(&ctx->working.logger, ring);
    qstd::SetKillPointHook(nullptr);
    ASSERT_EQ(::umount2(g_pinned.c_str(), 0), 0) << "the kill point was not reached";
    EXPECT_EQ(popped, 0);
    EXPECT_TRUE(trace.contains(c.said)) << trace.text();
    EXPECT_EQ(readText(index()), indexBefore);
    EXPECT_EQ(ring->count, before.count);
    EXPECT_EQ(ring->head, before.head);
    EXPECT_EQ(ring->tail, before.tail);
    EXPECT_EQ(ring->folderSize, before.folderSize);
    const std::vector<std::string> held = workNames(arch);
    if (c.usersFile) {
      EXPECT_EQ(readText(evicted), "the user's own");
      ASSERT_EQ(held.size(), 1u);
      EXPECT_EQ(readAll(arch + "/" + held[0] + "/" + name), day);
      EXPECT_TRUE(trace.contains("ERR: logring: " + evicted + " not put back (" + std::strerror(EEXIST) +
                                 "); it waits in " + arch + "/" + held[0] + "\n"))
          << trace.text();
    } else {
      EXPECT_EQ(readAll(evicted), day);
      EXPECT_EQ(held, std::vector<std::string>{});
    }

    // Day 5's first row closes day 4 into the ring, which evicts day 1.
    trace.clear();
    ASSERT_EQ(logAt(kMarch1 + 4 * kDay + 60), 1) << trace.text();
    EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(2, 4), dayName(3, 4), dayName(4, 4)}));
    std::vector<std::string> left = {dayName(2, 4), dayName(3, 4), dayName(4, 4), "dolvlog.ini"};
    if (c.usersFile) {
      EXPECT_EQ(readText(evicted), "the user's own");
      EXPECT_TRUE(trace.contains("logring: the ring holds that day as " + evicted + ".kept now\n")) << trace.text();
      left.push_back(name);
      std::sort(left.begin(), left.end());
    }
    EXPECT_EQ(listFolder(arch), left);
    expectIndexMatchesFiles(arch, 3);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
  }
}

// The archive folder of the next test, and the pop's work folder that it mounts read-only over itself once the pop has
// taken the evicted file into it; the mount is in the test program's own mount table.
std::string g_boxIn, g_readOnlyBox;

// A pop that cannot delete the day it took aside (its work folder read-only, from where the day cannot be moved either)
// says so, and the day waits there, the index having let go of it; so it does through every push meanwhile, each of
// which says so too, and it never takes its name again, where it would stand beside the ring for good. The first pop
// once the folder can be written again deletes it there, and the ring counts only the files it names.
TEST_F(LogRing, EvictedDayThatCannotBeDeletedWaitsInTheWorkFolder) {
  if (!testdisk::detail::g_ownMounts.entered || geteuid() != 0)
    GTEST_SKIP() << "a read-only mount over the work folder needs root and a mount table of the test's own";
  ASSERT_NO_FATAL_FAILURE(logFourDays());
  const std::string name = dayName(1, 4);
  const std::string evicted = arch + "/" + name;
  const std::string evictedBytes = readText(evicted);
  g_boxIn = arch;
  g_readOnlyBox.clear();
  struct Unmount {
    ~Unmount() {
      if (!g_readOnlyBox.empty()) ::umount2(g_readOnlyBox.c_str(), MNT_DETACH);
    }
  } unmount;
  qstd::SetKillPointHook([](const char* point) {
    if (std::strcmp(point, "ring.evicted-aside") != 0) return;
    for (const std::string& n : workNames(g_boxIn)) g_readOnlyBox = g_boxIn + "/" + n;
    if (::mount(g_readOnlyBox.c_str(), g_readOnlyBox.c_str(), nullptr, MS_BIND, nullptr) == 0)
      ::mount(nullptr, g_readOnlyBox.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
  });
  trace.clear();
  const int popped = paxPop(&ctx->working.logger, dolvLogRing(ctx));
  qstd::SetKillPointHook(nullptr);
  ASSERT_FALSE(g_readOnlyBox.empty()) << "the kill point was not reached";
  EXPECT_EQ(popped, 1);
  EXPECT_TRUE(trace.contains("ERR: paxPop: " + evicted + " not deleted (" + std::strerror(EROFS) + ")\n"))
      << trace.text();
  EXPECT_EQ(readText(g_readOnlyBox + "/" + name), evictedBytes);
  EXPECT_FALSE(fs::exists(evicted));
  EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(2, 4), dayName(3, 4)}));

  // Day 5's first row closes day 4 into the ring while the work folder stays read-only.
  trace.clear();
  ASSERT_EQ(logAt(kMarch1 + 4 * kDay + 60), 1) << trace.text();
  EXPECT_TRUE(trace.contains("ERR: logring: " + evicted + ", evicted earlier, not deleted (" + std::strerror(EROFS) +
                             "); it waits in " + g_readOnlyBox + "\n"))
      << trace.text();
  EXPECT_EQ(readText(g_readOnlyBox + "/" + name), evictedBytes);
  EXPECT_FALSE(fs::exists(evicted));
  expectIndexMatchesFiles(arch, 3);

  ASSERT_EQ(::umount2(g_readOnlyBox.c_str(), 0), 0);
  g_readOnlyBox.clear();
  // The end of logging closes day 5, which first evicts day 2; the pop deletes day 1 before.
  trace.clear();
  ASSERT_EQ(DOLVLogTerm(ctx), 1) << trace.text();
  EXPECT_TRUE(trace.contains("logring: " + evicted + ", evicted earlier, deleted\n")) << trace.text();
  EXPECT_EQ(listFolder(arch), (std::vector<std::string>{dayName(3, 4), dayName(4, 4), dayName(5, 4), "dolvlog.ini"}));
  expectIndexMatchesFiles(arch, 3);
}

// A pipe put in the day's file's place after the writer looked at it and before the row's append opens the file: the
// append never opens it in any way (an open to read waits for a writer, and any open is seen by the pipe's peer),
// fails, and the pipe stays.
std::string g_pipeDay, g_pipeKeep;
std::unique_ptr<PipeOpens> g_pipe;

TEST_F(LogRing, PipePutInTheDaysPlaceAfterTheLookIsNeverOpened) {
  ASSERT_EQ(newWriterAt(kMarch1), 1);
  ASSERT_EQ(logAt(kMarch1 + 60), 1);
  g_pipeDay = work + "/" + dayName(1, 4);
  g_pipeKeep = dir.file("pipe");
  qstd::SetKillPointHook([](const char* point) {
    if (std::strcmp(point, "ring.row-file-looked") != 0 || g_pipe) return;
    fs::remove(g_pipeDay);
    g_pipe = std::make_unique<PipeOpens>(g_pipeDay, g_pipeKeep);
  });
  const int logged = logAt(kMarch1 + 120);
  qstd::SetKillPointHook(nullptr);
  ASSERT_TRUE(g_pipe && g_pipe->made()) << "the kill point was not reached";
  EXPECT_EQ(logged, 0);
  EXPECT_EQ(g_pipe->opens(), 0);
  g_pipe.reset();
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(g_pipeDay)));
  ASSERT_TRUE(fs::remove(g_pipeDay));
}

// The archive folder refuses its sync once the day's copy has its name there: the close fails and says so, the working
// file keeps every row, and the copy in the archive is whole; the next writer's close moves the day into the ring.
TEST_F(LogRing, CloseWhoseArchiveFolderCannotBeSyncedKeepsTheWorkingFile) {
  const std::string name = dayName(1, 4);
  ASSERT_EQ(newWriterAt(kMarch1), 1);
  ASSERT_EQ(logAt(kMarch1 + 60), 1);
  ASSERT_EQ(logAt(kMarch1 + 120), 1);
  const Bytes working = readAll(work + "/" + name);
  {
    syncwatch::Watch refusing({}, arch);
    EXPECT_EQ(DOLVLogTerm(ctx), 0);
  }
  EXPECT_TRUE(trace.contains("ERR: '" + work + "/" + name + "' copied to '" + arch + "/" + name +
                             "', but the new name is not on the disk (" + std::strerror(EIO) + ")\n"))
      << trace.text();
  EXPECT_TRUE(trace.contains("logCloseFile: paxPush failed\n"));
  EXPECT_EQ(readAll(work + "/" + name), working);
  EXPECT_EQ(readAll(arch + "/" + name), working);

  ASSERT_EQ(newWriterAt(kMarch1 + 180), 1);
  ASSERT_EQ(DOLVLogTerm(ctx), 1);
  EXPECT_EQ(readBack(arch + "/" + name, 4), rowTimes(1, {60, 120}));
  EXPECT_FALSE(fs::exists(work + "/" + name));
  expectIndexMatchesFiles(arch, 3);
}

// A logger started again under its old process id after a power cut (in a container always): runs killed while a new
// day's file is made, while its name is taken and while an evicted day is held aside or let go of by the index, and a
// run of an earlier release that left a placeholder at the day's name, each followed by a start in a new pid namespace
// under the same id. What the run before left is an earlier run's: every row of the days the ring keeps stays, nothing
// is set aside as unreadable, and no work file or folder is left.
TEST_F(LogRing, RestartsUnderTheSameIdLeaveNothingBehind) {
  const auto inContainer = testchild::ExitStatusInNewPidNamespace;  // each run under the same id
  qstd::SysTestingDiskScope disk(qstd::kSysTestingExfatFuse);
  int day = 1;
  auto at = [](int d, int minute) { return kMarch1 + int64_t(d - 1) * kDay + 60 * minute; };
  const int first = inContainer([&] { return newWriterAt(at(day, 1)) == 1 && logAt(at(day, 1)) == 1 ? 0 : 1; });
  if (first < 0) GTEST_SKIP() << "no pid namespace can be made here (needs root and unshare)";
  ASSERT_EQ(first, 0);
  std::map<int, std::set<uint32_t>> logged = {{day, {uint32_t(at(day, 1))}}};
  // Each run closes its day into the ring of three, which is full from the fourth day on: the last two runs pop.
  for (const char* point : {"ring.new-file-head", "sysfiles.placeholder-made", "", "ring.evicted-aside", "ring.index-written"}) {
    SCOPED_TRACE(*point ? point : "an earlier release's placeholder");
    const int next = day + 1;
    const int killed = inContainer([&] {
      if (!*point) {
        // The new day's name held by the placeholder of an earlier run under this id.
        std::ofstream(work + "/" + dayName(next, 4), std::ios::binary) << qstd::SysTestingPlaceholderBytes(::getpid());
        return newWriterAt(at(day, 2)) == 1 ? 0 : 1;
      }
      testchild::g_killAt = point;
      qstd::SetKillPointHook([](const char* reached) {
        if (std::strcmp(reached, testchild::g_killAt) == 0) raise(SIGKILL);
      });
      // The new day's file is made, and closed into the ring at the end, which lets go of its oldest day once full.
      if (newWriterAt(at(next, 3)) != 1) return 1;
      logAt(at(next, 3));
      DOLVLogTerm(ctx);
      return 3;  // the point was not reached
    });
    EXPECT_EQ(killed, *point ? 128 + SIGKILL : 0);
    EXPECT_EQ(inContainer([&] {
                if (newWriterAt(at(next, 4)) != 1 || logAt(at(next, 4)) != 1) return 1;
                return DOLVLogTerm(ctx) == 1 ? 0 : 2;
              }),
              0);
    logged[next].insert(uint32_t(at(next, 4)));
    day = next;
    for (const std::string& folder : {work, arch})
      for (const std::string& n : listFolder(folder)) {
        EXPECT_EQ(n.find(".unreadable"), std::string::npos) << n;
        EXPECT_FALSE(qstd::IsWorkName(n)) << n;
      }
  }
  std::set<uint32_t> archived;
  for (const std::string& n : listFolder(arch))
    if (n != "dolvlog.ini")
      for (uint32_t t : readBack(arch + "/" + n, 4)) archived.insert(t);
  EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(day - 2, 4), dayName(day - 1, 4), dayName(day, 4)}));
  for (int d = day - 2; d <= day; ++d)
    for (const uint32_t t : logged[d]) EXPECT_EQ(archived.count(t), 1u) << "day " << d << ", " << t;
  expectIndexMatchesFiles(arch, 3);
}

// Where the next test's hook moves the user's copy into the evicted name, and whether the push is killed there.
const char* g_settlePoint = "";
bool g_settleKilled = false;

// The next push settles the record of an evicted day that an earlier release's killed pop left by taking the recorded
// file aside before it deletes it. A copy of the user's (the evicted file's size and times, bytes of its own) that
// takes the name after the push judged the file there, or while the push holds the file aside, is never deleted,
// whether the push goes on or is killed at that moment; the push after it settles what is left, and nothing is kept
// aside or left in a work folder.
TEST_F(LogRing, RecordSettlingNeverDeletesAFileThatTakesTheName) {
  for (const char* point : {"ring.record-judged", "ring.record-aside"}) {
    for (const bool killed : {false, true}) {
      SCOPED_TRACE(std::string(point) + (killed ? ", killed there" : ""));
      emptyFolders();
      ASSERT_NO_FATAL_FAILURE(logFourDays());
      g_lookalikeTo = arch + "/" + dayName(1, 4);
      g_lookalikeFrom = dir.file("copy");
      ASSERT_EQ(::stat(g_lookalikeTo.c_str(), &g_evictedStat), 0);
      const std::string users(size_t(g_evictedStat.st_size), 'u');
      ASSERT_EQ(leaveAnEarlierReleasesPop(&ctx->working.logger, dolvLogRing(ctx), arch, dayName(1, 4),
                                          EarlierRecord::Bytes, false),
                g_lookalikeTo);
      ASSERT_TRUE(hasPaxRecords(index(), "evicted"));
      g_settlePoint = point;
      g_settleKilled = killed;
      auto settle = [&] {
        qstd::SetKillPointHook([](const char* reached) {
          if (std::strcmp(reached, g_settlePoint) != 0) return;
          moveLookalikeOver(g_lookalikeFrom, g_lookalikeTo, g_evictedStat);
          if (g_settleKilled) raise(SIGKILL);
        });
        const int started = newWriterAt(kMarch1 + 3 * kDay + 120);
        qstd::SetKillPointHook(nullptr);
        return started;
      };
      trace.clear();
      if (killed) {
        ASSERT_TRUE(testchild::KilledAt(point, [&] { settle(); }));
        ASSERT_EQ(newWriterAt(kMarch1 + 3 * kDay + 120), 1) << trace.text();
      } else {
        ASSERT_EQ(settle(), 1) << trace.text();
      }
      EXPECT_EQ(readText(g_lookalikeTo), users) << trace.text();
      for (const std::string& n : listFolder(arch)) EXPECT_EQ(n.find(".kept"), std::string::npos) << n;
      EXPECT_EQ(workNames(arch), std::vector<std::string>{});
      EXPECT_FALSE(hasPaxRecords(index(), "evicted"));
      EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(2, 4), dayName(3, 4), dayName(4, 4)}));
      ASSERT_EQ(DOLVLogTerm(ctx), 1);
    }
  }
}

// Logging straight into the archive folder, what a writer that ended left under today's name before the start (a
// placeholder of an earlier release, an empty file) is no day of the ring: it goes, the ring takes no position for it
// and evicts no day for it, and the day is logged from its first row.
TEST_F(LogRing, LeftoverAtTheDaysNameInTheArchiveFolderIsNoDay) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* said;
  } cases[] = {
      {"an earlier release's placeholder", qstd::SysTestingPlaceholderBytes(),
       " was the placeholder of a writer that ended while naming it; removed\n"},
      {"an empty file", "", " was empty and held nothing; removed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyFolders();
    loggerCONFIG& lg = ctx->working.logger;
    std::snprintf(lg.szWorkingPath, sizeof lg.szWorkingPath, "%s", arch.c_str());
    ASSERT_EQ(newWriterAt(kMarch1), 1);
    for (int day = 1; day <= 3; ++day) ASSERT_EQ(logAt(kMarch1 + (day - 1) * kDay + 60), 1);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    ASSERT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(1, 4), dayName(2, 4), dayName(3, 4)}));
    const std::string today = arch + "/" + dayName(4, 4);
    writeText(today, c.bytes);

    trace.clear();
    ASSERT_EQ(newWriterAt(kMarch1 + 3 * kDay + 60), 1) << trace.text();
    EXPECT_TRUE(trace.contains("WARNING: logCloseFile: " + today + c.said)) << trace.text();
    EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(1, 4), dayName(2, 4), dayName(3, 4)}));
    EXPECT_TRUE(fs::exists(arch + "/" + dayName(1, 4))) << "no day evicted for the leftover";
    ASSERT_EQ(logAt(kMarch1 + 3 * kDay + 120), 1);
    ASSERT_EQ(DOLVLogTerm(ctx), 1);
    EXPECT_EQ(readBack(today, 4), rowTimes(4, {120}));
    EXPECT_EQ(ringNames(arch, 3), (std::set<std::string>{dayName(2, 4), dayName(3, 4), dayName(4, 4)}));
    for (const std::string& n : listFolder(arch)) EXPECT_EQ(n.find(".unreadable"), std::string::npos) << n;
    expectIndexMatchesFiles(arch, 3);
    std::snprintf(lg.szWorkingPath, sizeof lg.szWorkingPath, "%s/", work.c_str());
  }
}

TEST(LogFileName, DayAndModuleCount) {
  char buf[DOLV_LOG_NAME_MAX];
  EXPECT_STREQ(logFileNameAt(buf, "dolv", kMarch1 + 31 * kDay - 1, 4), "dolv20260331.004");
  EXPECT_STREQ(logFileNameAt(buf, "", 0, 512), "19700101.512");
  EXPECT_STREQ(logFileNameAt(buf, "longprefixtext", 951782400, 1000), "longpref20000229.1000");
  EXPECT_EQ(logFileNameAt(nullptr, "x", 0, 1), nullptr);
  EXPECT_EQ(logFileNameAt(buf, nullptr, 0, 1), nullptr);
  DOLVContext* ctx = DOLVCreateContext();
  std::snprintf(ctx->working.logger.szFileBase, sizeof ctx->working.logger.szFileBase, "ab");
  qstd::ClockSetFixed(kMarch1);
  EXPECT_EQ(logFileNameFor(ctx, buf, 12, kMarch1), 0);
  EXPECT_EQ(logFileNameFor(ctx, buf, 15, kMarch1), 1);  // "ab20260301.000" and its terminator
  EXPECT_STREQ(buf, "ab20260301.000");
  EXPECT_EQ(logFileNameFor(ctx, buf, 14, kMarch1), 0);
  EXPECT_EQ(logFileNameFor(nullptr, buf, 100, kMarch1), 0);
  qstd::ClockClearFixed();
  DOLVDestroyContext(ctx);
}

TEST(LogFileName, PlainNames) {
  for (const char* ok : {"dolv20260301.004", "a", "x.y.z", "weird name"}) EXPECT_TRUE(logIsPlainName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "x..y", "tab\tname"})
    EXPECT_FALSE(logIsPlainName(bad)) << bad;
}

TEST(LogRingNull, NullArgumentsAreRefused) {
  EXPECT_EQ(DOLVLogInit(nullptr), 0);
  EXPECT_EQ(DOLVLogTerm(nullptr), 0);
  EXPECT_EQ(logOpenFile(nullptr), 0);
  EXPECT_EQ(logCloseFile(nullptr), 0);
  EXPECT_EQ(logWriteRecord(nullptr, 0, 0), 0);
  EXPECT_EQ(flushLogFiles(nullptr), 0);
  EXPECT_EQ(paxPopAll(nullptr), 0);
  EXPECT_EQ(logNeedsRotation(nullptr), 0);
  EXPECT_EQ(paxLoad(nullptr, nullptr), 0);
  EXPECT_EQ(paxPop(nullptr, nullptr), 0);
  EXPECT_EQ(dolvLogRing(nullptr), nullptr);
}

}  // namespace
