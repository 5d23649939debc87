// Recorder file "dolvrec.dat": the discharge count across re-initialisation, moves, copy failures and teardown.
#include "lib/dolvapi/src/dolvRecorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/tests/pipeOpens.h"
#include "lib/dolvapi/tests/syncWatch.h"
#include "lib/dolvapi/tests/testFiles.h"
#include "support/tests/trace_capture.h"
#include "support/killpoint.h"
#include "support/sysfiles_testing.h"
#include "support/tests/child_process.h"
#include "tests/common/exfat_disk.h"

namespace fs = std::filesystem;

namespace {

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    work = dir.file("rwork");
    arch = dir.file("rarch");
    fs::create_directory(work);
    fs::create_directory(arch);
    ctx = DOLVCreateContext();
    ASSERT_NE(ctx, nullptr);
    setFolders(work + "\\", arch);  // one trailing separator is dropped, also a Windows one
  }
  void TearDown() override {
    if (ctx) DOLVDestroyContext(ctx);
  }
  void setFolders(const std::string& w, const std::string& a) {
    recordCONFIG& r = ctx->working.record;
    std::snprintf(r.szWorkingPath, sizeof r.szWorkingPath, "%s", w.c_str());
    std::snprintf(r.szArchivePath, sizeof r.szArchivePath, "%s", a.c_str());
  }
  // A count of 5 stored and moved into the archive, so that both folders hold it: what the archive copy holds then.
  void storeFiveInBothFolders(Bytes* archivedBytes) {
    ASSERT_EQ(recInitFile(ctx), 1);
    ASSERT_EQ(recStoreCount(ctx, 5), 1);
    ASSERT_EQ(DOLVRecInit(ctx), 1);
    *archivedBytes = readAll(arch + "/dolvrec.dat");
  }
  // The counter word as stored: bytes 20..27 of the file (the "bcnt" data).
  static Bytes counterBytes(const std::string& path) {
    Bytes b = readAll(path);
    return b.size() >= 28 ? Bytes(b.begin() + 20, b.begin() + 28) : Bytes();
  }

  TempDir dir;
  TraceCapture trace;
  std::string work, arch;
  DOLVContext* ctx = nullptr;
};

TEST_F(Recorder, CountSurvivesReinitAndTeardown) {
  ASSERT_EQ(recInitFile(ctx), 1);
  EXPECT_EQ(ctx->dischargeCounter, 0u);
  EXPECT_EQ(ctx->recWorkingFile, work + "/dolvrec.dat");
  ASSERT_EQ(recStoreCount(ctx, 5), 1);
  EXPECT_EQ(counterBytes(work + "/dolvrec.dat"), fromHex("00000000 05000000"));

  ctx->dischargeCounter = 0;
  ASSERT_EQ(DOLVRecInit(ctx), 1);  // moved to the archive and brought back
  EXPECT_EQ(ctx->dischargeCounter, 5u);
  EXPECT_TRUE(trace.contains("recCloseFile file(" + arch + "/dolvrec.dat)\n"));
  EXPECT_EQ(counterBytes(arch + "/dolvrec.dat"), fromHex("00000000 05000000"));

  ASSERT_EQ(recStoreCount(ctx, 0x01020304), 1);
  DOLVDestroyContext(ctx);  // the teardown moves the working file into the archive
  ctx = nullptr;
  EXPECT_FALSE(fs::exists(work + "/dolvrec.dat"));
  EXPECT_EQ(counterBytes(arch + "/dolvrec.dat"), fromHex("00000000 04030201"));
}

TEST_F(Recorder, EqualFoldersMoveNothing) {
  setFolders(work, work + "/");
  ASSERT_EQ(recInitFile(ctx), 1);
  ASSERT_EQ(recStoreCount(ctx, 9), 1);
  trace.clear();
  ASSERT_EQ(DOLVRecInit(ctx), 1);
  EXPECT_EQ(ctx->dischargeCounter, 9u);
  EXPECT_FALSE(trace.contains("recCloseFile file(" + work + "/dolvrec.dat)\n"));
  EXPECT_TRUE(fs::exists(work + "/dolvrec.dat"));
}

// A copy that fails (file-size limit in a child; the tests run as root) keeps the working file and its
// count, and the older archive copy never replaces it.
TEST_F(Recorder, CopyFailureKeepsTheCount) {
  ASSERT_EQ(recInitFile(ctx), 1);
  ASSERT_EQ(recStoreCount(ctx, 5), 1);
  ASSERT_EQ(DOLVRecInit(ctx), 1);  // the archive now holds 5
  ASSERT_EQ(recStoreCount(ctx, 7), 1);
  const Bytes working = readAll(work + "/dolvrec.dat");

  EXPECT_EQ(testchild::ExitStatusUnderFileLimit(16, [&] {
              int bad = 0;
              if (recCloseFile(ctx) != 0) bad |= 1;
              ctx->dischargeCounter = 0;
              if (DOLVRecInit(ctx) != 1) bad |= 2;
              if (ctx->dischargeCounter != 7) bad |= 4;
              return bad;
            }),
            0);
  EXPECT_EQ(readAll(work + "/dolvrec.dat"), working);
  EXPECT_EQ(counterBytes(arch + "/dolvrec.dat"), fromHex("00000000 05000000"));
  EXPECT_EQ(std::distance(fs::directory_iterator(arch), fs::directory_iterator()), 1);  // no temporary copy left

  ASSERT_EQ(DOLVRecInit(ctx), 1);
  EXPECT_EQ(ctx->dischargeCounter, 7u);
  EXPECT_EQ(counterBytes(arch + "/dolvrec.dat"), fromHex("00000000 07000000"));
}

// A count that did not reach the disk is no stored count: a store fails with the disk full (a file-size limit in a
// child) and where the disk refuses the sync, and the next count stored goes on from there.
TEST_F(Recorder, StoreThatDoesNotReachTheDiskFails) {
  const std::string working = work + "/dolvrec.dat";
  ASSERT_EQ(recInitFile(ctx), 1);
  ASSERT_EQ(recStoreCount(ctx, 5), 1);
  EXPECT_EQ(testchild::ExitStatusUnderFileLimit(16, [&] { return recStoreCount(ctx, 6) == 0 ? 0 : 1; }), 0);
  EXPECT_EQ(counterBytes(working), fromHex("00000000 05000000"));
  {
    syncwatch::Watch refusing({}, working);
    EXPECT_EQ(recStoreCount(ctx, 6), 0);
  }
  ASSERT_EQ(recStoreCount(ctx, 7), 1);
  EXPECT_EQ(counterBytes(working), fromHex("00000000 07000000"));
}

size_t filesIn(const std::string& folder) {
  return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The count across Init, stores, and the moves into the archive and back, on the disk each test sets up: the new
// counter file and the copy back take their names there, and nothing is left beside them.
class RecorderDisk : public Recorder {
 protected:
  // The recorder's folders on the given disk from now on.
  void useFoldersOn(const testdisk::ExfatDisk& disk) {
    work = disk.File("rwork");
    arch = disk.File("rarch");
    fs::create_directory(work);
    fs::create_directory(arch);
    setFolders(work, arch);
  }
  void countAcrossInitStoreAndMoves() {
    ASSERT_EQ(recInitFile(ctx), 1) << trace.text();
    ASSERT_EQ(recStoreCount(ctx, 5), 1);
    ctx->dischargeCounter = 0;
    ASSERT_EQ(DOLVRecInit(ctx), 1) << trace.text();  // into the archive and copied back
    EXPECT_EQ(ctx->dischargeCounter, 5u);
    ASSERT_EQ(recStoreCount(ctx, 6), 1);
    ASSERT_EQ(recCloseFile(ctx), 1);
    EXPECT_EQ(counterBytes(arch + "/dolvrec.dat"), fromHex("00000000 06000000"));
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(arch), fs::directory_iterator()), 1);
  }

  // On such a disk a new name is taken under the folder's lock, by one look and the rename. Recorders killed there,
  // one kill at a time, while a new counter file or the archive copy brought back takes the working name, leave nothing
  // under it. What an earlier release left there in that moment, a placeholder (of a recorder that ended, or of an
  // earlier run under this process's id, as a restart in a container gives it) or an empty file, holds no count
  // either: the next start takes it away instead of refusing it as no counter file. The next start counts on from the
  // archived count where there is one, else from 0, and nothing is left beside.
  void killRecordersWhileTheNameIsTaken(int kills) {
    const std::string working = work + "/dolvrec.dat";
    const std::string archived = arch + "/dolvrec.dat";
    for (int k = 0; k < kills + 3 && !HasFailure(); ++k) {
      const bool counted = k % 2 == 1;  // a count of k archived, which the killed start brings back
      const int left = k - kills;       // 0, 1, 2: what an earlier release left
      const long earlier = left == 0 ? testchild::EndedPid() : long(::getpid());
      SCOPED_TRACE(left < 0 ? "kill " + std::to_string(k) : left == 2 ? "empty file" : "placeholder of " + std::to_string(earlier));
      fs::remove(working);
      fs::remove(archived);
      if (counted) {
        ASSERT_EQ(recInitFile(ctx), 1);
        ASSERT_EQ(recStoreCount(ctx, uint32_t(k)), 1);
        ASSERT_EQ(recCloseFile(ctx), 1);
      }
      if (left < 0) {
        ASSERT_TRUE(testchild::KilledAt("sysfiles.placeholder-made", [&] { recInitFile(ctx); }));
        EXPECT_FALSE(fs::exists(fs::symlink_status(working)));
      } else if (left < 2) {
        const std::string bytes = qstd::SysTestingPlaceholderBytes(earlier);
        writeAll(working, Bytes(bytes.begin(), bytes.end()));
      } else {
        writeAll(working, {});
      }

      trace.clear();
      ctx->dischargeCounter = 99;
      ASSERT_EQ(recInitFile(ctx), 1) << trace.text();
      EXPECT_EQ(ctx->dischargeCounter, counted ? uint32_t(k) : 0u);
      if (left >= 0) {
        const std::string what = left == 2 ? " was empty and held nothing; removed\n"
                                           : " was the placeholder of a writer that ended while naming it; removed\n";
        EXPECT_TRUE(trace.contains("WARNING: recCloseFile: " + working + what)) << trace.text();
      }
      const uint32_t count = 1000u + uint32_t(k);
      ASSERT_EQ(recStoreCount(ctx, count), 1);
      ASSERT_EQ(recCloseFile(ctx), 1);
      EXPECT_EQ(counterBytes(archived), (Bytes{0, 0, 0, 0, uint8_t(count), uint8_t(count >> 8), 0, 0}));
      EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 0);
      EXPECT_EQ(std::distance(fs::directory_iterator(arch), fs::directory_iterator()), 1);
    }
  }

  // A device starts its recorder again after a power cut under the same process id (in a container always): runs killed
  // at each step of a start that brings the archived count back or makes a new counter file, and one that an earlier
  // release left a placeholder under, each followed by a start in a new pid namespace under the same id. The start
  // works, the count is kept, and nothing is left behind or set aside: what the run before left is an earlier run's.
  // linkless: the disk has neither the no-replace rename nor links, so that a move takes the fallback's steps too.
  void restartsUnderTheSameId(bool linkless) {
    const std::string working = work + "/dolvrec.dat";
    // Each run under the same id.
    const auto inContainer = testchild::ExitStatusInNewPidNamespace;
    const int first = inContainer([&] {
      return recInitFile(ctx) == 1 && recStoreCount(ctx, 3) == 1 && recCloseFile(ctx) == 1 ? 0 : 1;
    });
    if (first < 0) GTEST_SKIP() << "no pid namespace can be made here (needs root and unshare)";
    ASSERT_EQ(first, 0);
    struct Case {
      const char* point;  // where the run before is killed; null: it left a placeholder of an earlier release
      bool archived;      // a count of 3 in the archive
      bool fallback;      // the point is on a linkless disk's way only
    } cases[] = {{"copy.temp-written", true, false},         {"sysfiles.rename-fallback", true, true},
                 {"sysfiles.placeholder-made", true, true},  {"counter.new-file-head", false, false},
                 {"sysfiles.placeholder-made", false, true}, {nullptr, true, false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.point ? c.point : "an earlier release's placeholder") + (c.archived ? ", archived" : ""));
      if (!c.archived) fs::remove(arch + "/dolvrec.dat");
      const int killed = inContainer([&] {
        if (!c.point) {
          std::ofstream(working, std::ios::binary) << qstd::SysTestingPlaceholderBytes(::getpid());
          return 0;
        }
        testchild::g_killAt = c.point;
        qstd::SetKillPointHook([](const char* reached) {
          if (std::strcmp(reached, testchild::g_killAt) == 0) raise(SIGKILL);
        });
        recInitFile(ctx);
        return 3;  // the point was not reached
      });
      // Whether this machine's own disk takes a fallback's steps is its own affair.
      if (!c.point) EXPECT_EQ(killed, 0);
      else if (!c.fallback || linkless) EXPECT_EQ(killed, 128 + SIGKILL);
      else EXPECT_TRUE(killed == 3 || killed == 128 + SIGKILL) << killed;
      const uint32_t count = c.archived ? 3 : 0;
      EXPECT_EQ(inContainer([&] {
                  ctx->dischargeCounter = 99;
                  if (recInitFile(ctx) != 1) return 1;
                  if (ctx->dischargeCounter != count) return 2;
                  return recStoreCount(ctx, 3) == 1 && recCloseFile(ctx) == 1 ? 0 : 3;
                }),
                0);
      EXPECT_EQ(filesIn(work), 0u);
      EXPECT_EQ(filesIn(arch), 1u);
      EXPECT_EQ(counterBytes(arch + "/dolvrec.dat"), fromHex("00000000 03000000"));
    }
  }
};

// A disk without the no-replace rename and without hard links (exFAT through FUSE).
TEST_F(RecorderDisk, CountOnADiskWithoutNoReplaceRenameOrLinks) {
  qstd::SysTestingDiskScope disk(qstd::kSysTestingExfatFuse);
  countAcrossInitStoreAndMoves();
}

TEST_F(RecorderDisk, KilledWhileTheNameIsTakenOnADiskWithoutLinks) {
  qstd::SysTestingDiskScope disk(qstd::kSysTestingExfatFuse);
  killRecordersWhileTheNameIsTaken(20);
}

TEST_F(RecorderDisk, CountOnARealExfatDisk) {
  testdisk::ExfatDisk disk(dir.path());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  useFoldersOn(disk);
  countAcrossInitStoreAndMoves();
  killRecordersWhileTheNameIsTaken(10);
}

TEST_F(RecorderDisk, RestartsUnderTheSameIdKeepTheCount) {
  {
    SCOPED_TRACE("this disk");
    restartsUnderTheSameId(false);
  }
  SCOPED_TRACE("a disk without links");
  qstd::SysTestingDiskScope disk(qstd::kSysTestingExfatFuse);
  restartsUnderTheSameId(true);
}

TEST_F(RecorderDisk, RestartsUnderTheSameIdKeepTheCountOnARealExfatDisk) {
  testdisk::ExfatDisk disk(dir.path());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  useFoldersOn(disk);
  restartsUnderTheSameId(true);
}

// A working file the recorder may not read holds the newest count all the same: it is no file that is not there. Its
// close fails and says why, so do the open and a store, and neither the older archive copy nor a new file takes its
// place. Once it can be read, the count goes on from it.
TEST_F(Recorder, WorkingFileThatCannotBeReadStaysAndTheRecorderFails) {
  const std::string working = work + "/dolvrec.dat";
  const std::string archived = arch + "/dolvrec.dat";
  struct Case {
    const char* what;
    mode_t mode;
    bool archivedBefore;  // an older count in the archive
  };
  const Case cases[] = {{"no permission, an older archive copy", 0, true}, {"write-only, no archive copy", 0200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(working);
    fs::remove(archived);
    ASSERT_EQ(recInitFile(ctx), 1);
    ASSERT_EQ(recStoreCount(ctx, 5), 1);
    if (c.archivedBefore) {
      ASSERT_EQ(DOLVRecInit(ctx), 1);  // 5 in the archive and in the working folder
    }
    ASSERT_EQ(recStoreCount(ctx, 7), 1);
    const Bytes newest = readAll(working);
    const Bytes older = readAll(archived);
    ASSERT_EQ(chmod(working.c_str(), c.mode), 0);
    EXPECT_EQ(testchild::ExitStatusUnprivileged(dir.path(), [&] {
                trace.clear();
                int bad = 0;
                if (recCloseFile(ctx) != 0) bad |= 1;
                if (DOLVRecInit(ctx) != 0) bad |= 2;
                if (recStoreCount(ctx, 8) != 0) bad |= 4;
                if (trace.text().find("ERR: recCloseFile: " + working + " cannot be read (") == std::string::npos) bad |= 8;
                if (trace.text().find("ERR: DOLVRecInit: " + working + " cannot be read (") == std::string::npos) bad |= 16;
                return bad;
              }),
              0);
    ASSERT_EQ(chmod(working.c_str(), 0644), 0);
    EXPECT_EQ(readAll(working), newest);
    EXPECT_EQ(fs::exists(archived), c.archivedBefore);
    EXPECT_EQ(readAll(archived), older);
    EXPECT_EQ(filesIn(work), 1u);

    ctx->dischargeCounter = 0;
    ASSERT_EQ(DOLVRecInit(ctx), 1);
    EXPECT_EQ(ctx->dischargeCounter, 7u);
    EXPECT_EQ(counterBytes(archived), fromHex("00000000 07000000"));
  }
}

// A pipe at the working file's name is never opened (an open could wait for a peer that never comes): the close, the
// open and a store fail, the pipe stays, and the archive copy is neither replaced nor taken up.
TEST_F(Recorder, PipeAtTheWorkingNameIsNeverOpened) {
  const std::string working = work + "/dolvrec.dat";
  const std::string archived = arch + "/dolvrec.dat";
  Bytes older;
  ASSERT_NO_FATAL_FAILURE(storeFiveInBothFolders(&older));
  ASSERT_TRUE(fs::remove(working));
  {
    PipeOpens pipe(working, dir.file("pipe"));
    ASSERT_TRUE(pipe.made());
    EXPECT_EQ(recCloseFile(ctx), 0);
    EXPECT_EQ(DOLVRecInit(ctx), 0);
    EXPECT_EQ(recStoreCount(ctx, 6), 0);
    EXPECT_EQ(pipe.count(), 0);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(working)));
    ASSERT_TRUE(fs::remove(working));
  }
  EXPECT_TRUE(trace.contains("ERR: recCloseFile: " + working + " is no regular file; left as it is\n"));
  EXPECT_TRUE(trace.contains("ERR: DOLVRecInit: " + working + " is no regular file; left as it is\n"));
  EXPECT_EQ(readAll(archived), older);

  ctx->dischargeCounter = 0;
  ASSERT_EQ(DOLVRecInit(ctx), 1);
  EXPECT_EQ(ctx->dischargeCounter, 5u);
}

// A working file that is no counter file (damaged) never replaces the archive copy, which may be the only count left:
// the close and the open fail, the trace names the file, and both stay as they are. Once the damaged file is removed,
// the count goes on from the archive copy.
TEST_F(Recorder, DamagedWorkingFileNeverReplacesTheArchiveCopy) {
  const std::string working = work + "/dolvrec.dat";
  const std::string archived = arch + "/dolvrec.dat";
  Bytes older;
  ASSERT_NO_FATAL_FAILURE(storeFiveInBothFolders(&older));
  const Bytes damaged = fromHex("52494646 14000000 57415645 00000000");
  writeAll(working, damaged);
  trace.clear();
  EXPECT_EQ(recCloseFile(ctx), 0);
  EXPECT_EQ(DOLVRecInit(ctx), 0);
  EXPECT_EQ(readAll(working), damaged);
  EXPECT_EQ(readAll(archived), older);
  EXPECT_TRUE(trace.contains("ERR: recCloseFile: " + working + " is no counter file; left as it is\n")) << trace.text();
  EXPECT_TRUE(trace.contains("ERR: DOLVCounterOpen: " + working + " is no counter file; left as it is\n"))
      << trace.text();

  ASSERT_TRUE(fs::remove(working));
  ctx->dischargeCounter = 0;
  ASSERT_EQ(DOLVRecInit(ctx), 1);
  EXPECT_EQ(ctx->dischargeCounter, 5u);
}

// A recorder killed while it makes a new recorder file, or one that finds the disk full then, leaves no file of that
// name: a short one would fail every later start and store until removed by hand. The next recorder starts, counts,
// and removes what the ended one left under a work name.
TEST_F(Recorder, NewFileTakesItsNameOnlyWhole) {
  const std::string working = work + "/dolvrec.dat";
  for (const bool diskFull : {false, true}) {
    SCOPED_TRACE(diskFull ? "disk full while the file is made" : "killed while the file is made");
    DOLVDestroyContext(ctx);
    fs::remove_all(work);
    fs::remove_all(arch);
    fs::create_directory(work);
    fs::create_directory(arch);
    ctx = DOLVCreateContext();
    ASSERT_NE(ctx, nullptr);
    setFolders(work, arch);
    if (!diskFull) {
      EXPECT_TRUE(testchild::KilledAt("counter.new-file-head", [&] { recInitFile(ctx); }));
    } else {
      // A file-size limit stands in for the full disk (the tests run as root); the 28 bytes do not fit in 16.
      EXPECT_EQ(testchild::ExitStatusUnderFileLimit(16, [&] { return recInitFile(ctx) == 0 ? 0 : 1; }), 0);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(working)));

    // The next recorder, a new process.
    ASSERT_EQ(recInitFile(ctx), 1);
    EXPECT_EQ(ctx->dischargeCounter, 0u);
    ASSERT_EQ(recStoreCount(ctx, 3), 1);
    ctx->dischargeCounter = 0;
    ASSERT_EQ(DOLVRecInit(ctx), 1);
    EXPECT_EQ(ctx->dischargeCounter, 3u);
    EXPECT_EQ(readAll(working), fromHex("52494646 14000000 444F4C56 62636E74 08000000 00000000 03000000"));
    EXPECT_EQ(filesIn(work), 1u);  // no work file left beside it
    EXPECT_EQ(filesIn(arch), 1u);
  }
}

// Where the test puts a file of its own at the working name while the archive copy is made.
std::string g_appearing;

// The archive copy, brought back to the working folder, takes the working name only while it is free: a file that
// appears there meanwhile stays, and the open fails; once it is gone, the count goes on from the archive copy.
TEST_F(Recorder, ArchiveCopyNeverReplacesAFileThatAppearsMeanwhile) {
  g_appearing = work + "/dolvrec.dat";
  ASSERT_EQ(recInitFile(ctx), 1);
  ASSERT_EQ(recStoreCount(ctx, 5), 1);
  ASSERT_EQ(recCloseFile(ctx), 1);  // 5 in the archive, the working folder empty
  qstd::SetKillPointHook([](const char* point) {
    if (std::strcmp(point, "copy.temp-written") == 0 && !fs::exists(g_appearing)) writeAll(g_appearing, fromHex("0A0B"));
  });
  const int opened = DOLVRecInit(ctx);
  qstd::SetKillPointHook(nullptr);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(readAll(g_appearing), fromHex("0A0B"));
  EXPECT_EQ(filesIn(work), 1u);  // no copy left beside it
  EXPECT_TRUE(trace.contains("ERR: DOLVRecInit: " + g_appearing + " appeared while the archive copy was made; left as it is\n"));

  ASSERT_TRUE(fs::remove(g_appearing));
  ASSERT_EQ(DOLVRecInit(ctx), 1);
  EXPECT_EQ(ctx->dischargeCounter, 5u);
}

TEST(RecorderNull, NullContextIsRefused) {
  EXPECT_EQ(recInitFile(nullptr), 0);
  EXPECT_EQ(recCloseFile(nullptr), 0);
  EXPECT_EQ(recTerm(nullptr), 0);
  EXPECT_EQ(DOLVRecInit(nullptr), 0);
  EXPECT_EQ(recStoreCount(nullptr, 1), 0);
  DOLVContext* ctx = DOLVCreateContext();
  EXPECT_EQ(recStoreCount(ctx, 1), 0);  // no recorder file set up
  DOLVDestroyContext(ctx);
}

}  // namespace
