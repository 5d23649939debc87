// Library utilities: rounding and temperature codes, windows and rings, timers on a fixed clock, file copy, lock.
#include "lib/dolvapi/src/dolvUtil.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <thread>

#include "lib/dolvapi/tests/syncWatch.h"
#include "lib/dolvapi/tests/testFiles.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "support/clock.h"

namespace {

// Pins down how the library's helpers behave at their edges: ties in rounding, unset values, full
// rings, a clock that runs backwards, and copies that fail halfway. Tests that depend on time set
// a fixed clock, step it by hand and clear it at the end, so that later tests do not inherit it.
// The copy tests work in a temporary folder; one limits the file size to force a failed write,
// another uses syncwatch to see or refuse the folder's sync.
TEST(Util, RoundingAndBits) {
  EXPECT_DOUBLE_EQ(utilRoundTo(2.346, 2), 2.35);
  EXPECT_DOUBLE_EQ(utilRoundTo(-2.346, 2), -2.35);
  // Seven digits round as four do, and -1 digits below as none; ties such as -2.25 and 2.5 go away
  // from zero.
  EXPECT_DOUBLE_EQ(utilRoundTo(1.23456, 7), 1.2346);
  EXPECT_DOUBLE_EQ(utilRoundTo(-2.25, 1), -2.3);
  EXPECT_DOUBLE_EQ(utilRoundTo(2.5, -1), 3.0);
  EXPECT_EQ(utilRoundInt(2.5), 3);
  EXPECT_EQ(utilRoundInt(-2.5), -3);
  // The unset marker and values beyond the int range end at the limits of int32 instead of
  // overflowing.
  EXPECT_EQ(utilRoundInt(DOLV_UNSET_REAL), INT32_MAX);
  EXPECT_EQ(utilRoundInt(-1e12), INT32_MIN);
  // 0x1F0 with the low four bits toggled is 0x1FF; the result keeps eight bits, 0xFF.
  EXPECT_EQ(utilToggleBits8(0x1F0, 0x0F), 0xFF);
  // The mask clears 0xFFFF to 0xFF0F, then 0x0050 is put in its place.
  EXPECT_EQ(utilReplaceBits16(0xFFFF, 0x00F0, 0x0050), 0xFF5F);
  EXPECT_STREQ(utilNilTextReal(DOLV_UNSET_REAL), "(nil)");
  EXPECT_STREQ(utilNilText8(254), "");
}

TEST(Util, TemperatureCodes) {
  struct Row {
    double celsius;
    int code;
  };
  // Out-of-range and unset values get defined codes instead of wrapping into a wrong temperature.
  const Row rows[] = {{25.0, 128}, {0.0, 78}, {-39.0, 0}, {88.5, 255}, {24.75, 128}, {-10.25, 58},
                      {100.0, 255}, {-60.0, 0}, {DOLV_UNSET_REAL, 0}, {std::nan(""), 0}};
  // Codes count half degrees from -39: 25.0 gives (25 + 39) * 2 = 128. Halves round up, so 24.75
  // gives 127.5 and then 128. Beyond the range the code stays at 0 or 255.
  for (const Row& r : rows) EXPECT_EQ(tempCelsiusToByte(r.celsius), r.code) << r.celsius;
  EXPECT_DOUBLE_EQ(tempFromByteFlags(0, 0), -39.0);
  EXPECT_DOUBLE_EQ(tempFromByteFlags(0, 255), 88.5);
  EXPECT_DOUBLE_EQ(tempFromByteFlags(UTIL_FLAG_FAHRENHEIT, 128), 77.0);
  EXPECT_EQ(tempFtoC(DOLV_UNSET_REAL), DOLV_UNSET_REAL);
  EXPECT_DOUBLE_EQ(tempFtoC(212.0), 100.0);
  // A difference scales by 9/5 without the offset of 32 that a temperature gets.
  EXPECT_DOUBLE_EQ(tempDiffCtoF(20.0), 36.0);
}

TEST(Util, WindowsAndRing) {
  libAvgWindow a{};
  EXPECT_FALSE(avgInit(&a, 0)) << "a window without room would divide by zero";
  ASSERT_TRUE(avgInit(&a, 3));
  EXPECT_DOUBLE_EQ(avgAdd(&a, 1), 1.0);
  EXPECT_DOUBLE_EQ(avgAdd(&a, 2), 1.5);
  EXPECT_DOUBLE_EQ(avgAdd(&a, 3), 2.0);
  // The fourth value pushes out the first: (2 + 3 + 4) / 3 = 3.
  EXPECT_DOUBLE_EQ(avgAdd(&a, 4), 3.0);
  avgFree(&a);

  libSumWindow s{};
  ASSERT_TRUE(sumInit(&s, 3));
  // An empty window has no average: it reports the unset marker, or 255 for the raw one, instead
  // of dividing by zero.
  EXPECT_DOUBLE_EQ(sumAvgTemp(&s), DOLV_UNSET_REAL);
  EXPECT_EQ(sumAvgRaw(&s), 255);
  for (uint16_t v : {4, 5, 6, 7}) sumAdd(&s, v);
  // Three places hold 5, 6 and 7 after four adds. Index 0 is the oldest, 0xFFFF asks for the
  // newest, and an index past the end returns 0xFFFF.
  EXPECT_EQ(sumGet(&s, 0xFFFF), 7);
  EXPECT_EQ(sumGet(&s, 0), 5);
  EXPECT_EQ(sumGet(&s, 3), 0xFFFF);
  EXPECT_DOUBLE_EQ(sumTotal(&s), 18.0);
  sumFill(&s, 128);
  // The same stored numbers are read in two ways: as temperature codes, where 128 is 25.0, and
  // below as thousandths, where 12345 is 12.345.
  EXPECT_DOUBLE_EQ(sumAvgTemp(&s), 25.0);
  sumFill(&s, 12345);
  EXPECT_DOUBLE_EQ(sumAvgVolt(&s), 12.345);
  sumFree(&s);

  libIndexRing r;
  ringInit(&r, 2);
  EXPECT_EQ(ringPush(&r), 0);
  EXPECT_EQ(ringPush(&r), 1);
  // The ring is full here, so this 0 is no new slot: used stays 2, and the pops still give 0 and
  // then 1.
  EXPECT_EQ(ringPush(&r), 0);
  EXPECT_EQ(r.used, 2);
  EXPECT_EQ(ringPop(&r), 0);
  // A ring for two entries runs through three slots, 0 to 2, so slot 2 is handed out and the tail
  // then wraps to 0.
  EXPECT_EQ(ringPush(&r), 2);
  EXPECT_EQ(r.tail, 0);
  EXPECT_EQ(ringNewest(&r), 2);
  EXPECT_EQ(ringPop(&r), 1);
  EXPECT_EQ(ringPush(&r), 0);
}

TEST(Util, TimersOnFixedClock) {
  qstd::ClockSetFixed(1000);
  libTimer t;
  timerInit(&t, 60);
  EXPECT_EQ(timerOverdue(&t), 0) << "not running";
  timerStart(&t, 0);
  qstd::ClockSetFixed(1060);
  // Exactly 60 seconds is not yet overdue; the 61st is.
  EXPECT_EQ(timerOverdue(&t), 0);
  qstd::ClockSetFixed(1061);
  EXPECT_EQ(timerOverdue(&t), 1);
  qstd::ClockSetFixed(500);  // clock set back: the start follows
  EXPECT_EQ(timerElapsed(&t), 0);
  qstd::ClockSetFixed(530);
  // The start moved to 500 with the clock, so 530 - 500 = 30.
  EXPECT_EQ(timerStop(&t), 30);
  EXPECT_FALSE(timerIsRunning(&t));
  qstd::ClockClearFixed();
}

TEST(Util, TemperatureInContextUnits) {
  DOLVContext* ctx = DOLVCreateContext();
  ASSERT_NE(ctx, nullptr);
  ctx->config.locale.metricSystem = 1;
  EXPECT_DOUBLE_EQ(tempFromByte(ctx, 128), 25.0);
  EXPECT_EQ(tempToByte(ctx, 25.0), 128);
  ctx->config.locale.metricSystem = 0;
  EXPECT_DOUBLE_EQ(tempFromByte(ctx, 128), 77.0);
  EXPECT_EQ(tempToByte(ctx, 77.0), 128);
  // An unset value stays code 0 in Fahrenheit too, and is not converted as if it were a
  // temperature.
  EXPECT_EQ(tempToByte(ctx, DOLV_UNSET_REAL), 0);
  // Without a context the result is in Celsius.
  EXPECT_DOUBLE_EQ(tempFromByte(nullptr, 128), 25.0);
  DOLVDestroyContext(ctx);
}

TEST(Util, ScheduleOnFixedClock) {
  libSchedule* s = scheduleNew();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nextFire, -1);
  EXPECT_FALSE(scheduleArm(s, 0)) << "no expression yet";
  // Six fields with seconds first: at the start of every hour.
  ASSERT_TRUE(scheduleSet(s, "0 0 * * * *"));
  EXPECT_FALSE(scheduleSet(s, "not cron")) << "a bad expression keeps the old one";
  qstd::ClockSetFixed(1700000000);  // 22:13:20 UTC
  EXPECT_EQ(schedulePeriod(s), 3600);
  ASSERT_TRUE(scheduleArm(s, 0));
  // 22:13:20 is 2800 seconds before 23:00, the next full hour.
  EXPECT_EQ(s->nextFire, 1700002800);
  EXPECT_FALSE(scheduleDue(s));
  qstd::ClockSetFixed(1700002800);
  EXPECT_TRUE(scheduleDue(s));
  EXPECT_TRUE(scheduleDue(s)) << "being due does not re-arm";
  qstd::ClockSetFixed(1699990000);  // clock set back: re-armed from now
  EXPECT_FALSE(scheduleDue(s));
  // The clock now reads 19:26:40, so the next full hour is 2000 seconds away.
  EXPECT_EQ(s->nextFire, 1699992000);
  scheduleDisarm(s);
  qstd::ClockSetFixed(1800000000);
  EXPECT_FALSE(scheduleDue(s));
  qstd::ClockClearFixed();
  scheduleFree(s);
}

TEST(Util, ModuleConfigBitTable) {
  EXPECT_EQ(moduleConfigBitSet(20, 3, 2, 0), 1) << "older firmware: bit counts as set";
  // From 3, 3 on the last argument decides for type 20: 0 gives 0, 0x1000 gives 1.
  EXPECT_EQ(moduleConfigBitSet(20, 3, 3, 0), 0);
  EXPECT_EQ(moduleConfigBitSet(20, 3, 3, 0x1000), 1);
  EXPECT_EQ(moduleConfigBitSet(0, 4, 0, 0), 0);
  EXPECT_EQ(moduleConfigBitSet(99, 9, 9, 0), 1) << "type not in the table";
}

TEST(Util, PathsAndDurations) {
  EXPECT_EQ(utilPathJoin("/log/", "a.txt"), "/log/a.txt");
  EXPECT_EQ(utilPathJoin("/log", "a.txt"), "/log/a.txt");
  // The trailing backslash is replaced by a slash, not followed by one.
  EXPECT_EQ(utilPathJoin("C:\\log\\", "a.txt"), "C:\\log/a.txt");
  EXPECT_EQ(utilPathJoin(nullptr, "a"), "");
  EXPECT_EQ(utilFormatDuration(3725), "01:02:05");
}

TEST(Util, FileCopyReportsFailuresAndLeavesNoPartialTarget) {
  TempDir dir;
  std::string src = dir.file("src.bin"), dst = dir.file("dst.bin");
  Bytes data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  writeAll(src, data);
  // Copying a file onto itself reports success and must not truncate it; the next copy still finds
  // all the data.
  EXPECT_EQ(utilFileCopy(src.c_str(), src.c_str()), 1);
  ASSERT_EQ(utilFileCopy(src.c_str(), dst.c_str()), 1);
  EXPECT_EQ(readAll(dst), data);
  EXPECT_EQ(utilFileSize(dst.c_str()), 10000);

  EXPECT_EQ(utilFileCopy(dir.file("missing").c_str(), dir.file("x").c_str()), 0);
  EXPECT_FALSE(utilFileExists(dir.file("x").c_str()));
  EXPECT_EQ(utilFileCopy(src.c_str(), dir.file("no/folder/x").c_str()), 0);

  // A write that fails midway (file size limit) returns 0 and keeps the older target whole.
  Bytes old = {1, 2, 3};
  writeAll(dst, old);
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // The default action of SIGXFSZ would end the test program; ignored, it lets the write past the
  // limit fail with an error.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Below the 10000 bytes of the source, so the copy fails partway. Only the soft limit changes,
  // so it can be raised again without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit and signal handler are restored, so that the
  // checks run under normal conditions.
  int rc = utilFileCopy(src.c_str(), dst.c_str());
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, prev);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readAll(dst), old);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u) << "no temporary file left behind";

  EXPECT_TRUE(utilFileRemove(dst.c_str()));
  EXPECT_FALSE(utilFileRemove(dst.c_str()));
}

// A copy's new name must survive a power cut as well as its bytes: the callers remove the source once the copy is in
// place. The target's folder is synced once the name is there, for either copy; where the disk refuses that sync, the
// copy fails, so that its caller keeps the source.
TEST(Util, FileCopyPutsTheNewNameOnTheDisk) {
  TempDir dir;
  // Separate folders, so that a sync of the source's folder cannot pass for one of the target's.
  const std::string from = dir.file("from"), to = dir.file("to");
  std::filesystem::create_directory(from);
  std::filesystem::create_directory(to);
  const std::string src = from + "/src.bin", dst = to + "/dst.bin";
  const Bytes data = {1, 2, 3, 4, 5};
  writeAll(src, data);
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "copy" : "no-replace copy");
    // Goes before the watch: with the last round's copy still there, the probe would be true too
    // early.
    std::filesystem::remove(dst);
    // True once the full contents stand under the final name, so a folder sync made before that
    // does not count.
    syncwatch::Watch watch([&] { return readAll(dst) == data; });
    ASSERT_EQ(replace ? utilFileCopy(src.c_str(), dst.c_str()) : utilFileCopyNoReplace(src.c_str(), dst.c_str()), 1);
    EXPECT_TRUE(watch.syncedWhile(to)) << "the target's folder was not synced once the copy had its name";
  }
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "copy, folder sync refused" : "no-replace copy, folder sync refused");
    std::filesystem::remove(dst);
    syncwatch::Watch refusing({}, to);
    // Cleared so that the EIO below must come from this copy, and must outlast any cleanup it
    // does.
    errno = 0;
    EXPECT_EQ(replace ? utilFileCopy(src.c_str(), dst.c_str()) : utilFileCopyNoReplace(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(readAll(src), data);
  }
}

TEST(Util, LockIsRecursiveAndExcludesOtherThreads) {
  libLock* lock = utilLockNew();
  ASSERT_NE(lock, nullptr);
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      utilLock(lock);
      // The second lock by the same thread would hang if the lock were not recursive; it takes
      // both unlocks to let the other thread in.
      utilLock(lock);
      ++counter;
      utilUnlock(lock);
      utilUnlock(lock);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  // The counter is a plain int, so 2 * 10000 comes out reliably only if the lock keeps the threads
  // apart.
  EXPECT_EQ(counter, 20000);
  EXPECT_EQ(utilLock(nullptr), 0);
  utilLockFree(lock);
}

}  // namespace
