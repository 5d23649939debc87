// Counter file: exact bytes of a new file, values that survive a reopen, foreign files refused, a close that never
// cuts the form, a new file that never takes a name that appeared meanwhile, nor gives up on a placeholder left there.
#include "lib/dolvapi/src/dolvCounter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/dolvapi/tests/syncWatch.h"
#include "lib/dolvapi/tests/testFiles.h"
#include "support/tests/trace_capture.h"
#include "support/killpoint.h"
#include "support/sysfiles_testing.h"
#include "support/tests/child_process.h"

namespace {

TEST(Counter, CreatesExactFileAndKeepsPutValue) {
  TempDir dir;
  std::string path = dir.file("dolvrec.dat");
  DOLVCounterFile* c = DOLVCounterOpen(path.c_str());
  ASSERT_NE(c, nullptr);
  uint64_t v = 99;
  ASSERT_TRUE(DOLVCounterGet(c, &v));
  EXPECT_EQ(v, 0u);
  DOLVCounterClose(c);
  EXPECT_EQ(readAll(path), fromHex("52494646 14000000 444F4C56 62636E74 08000000 00000000 00000000"));

  // The recorder keeps its count in the upper half: bytes 24-27.
  c = DOLVCounterOpen(path.c_str());
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(DOLVCounterPut(c, uint64_t{5} << 32));
  ASSERT_TRUE(DOLVCounterGet(c, &v));
  EXPECT_EQ(v, 0u) << "the copy read at open does not change";
  DOLVCounterClose(c);
  EXPECT_EQ(readAll(path), fromHex("52494646 14000000 444F4C56 62636E74 08000000 00000000 05000000"));
  c = DOLVCounterOpen(path.c_str());
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(DOLVCounterGet(c, &v));
  EXPECT_EQ(v, uint64_t{5} << 32);
  DOLVCounterClose(c);
}

// A damaged file fails every open until someone removes it: it stays as it is, and the trace names it.
TEST(Counter, RefusesFilesWithoutFormOrChunk) {
  TempDir dir;
  TraceCapture trace;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"other form", "52494646 14000000 57415645 62636E74 08000000 00000000 00000000"},
      {"no bcnt", "52494646 14000000 444F4C56 78787878 08000000 00000000 00000000"},
      {"short bcnt", "52494646 14000000 444F4C56 62636E74 08000000 0000"},
      {"huge size", "52494646 F8FFFFFF 444F4C56 62636E74 F8FFFFFF 0000"},
  };
  for (const auto& [name, hex] : cases) {
    SCOPED_TRACE(name);
    std::string path = dir.file("c.dat");
    writeAll(path, fromHex(hex));
    trace.clear();
    EXPECT_EQ(DOLVCounterOpen(path.c_str()), nullptr);
    EXPECT_EQ(readAll(path), fromHex(hex));
    EXPECT_TRUE(trace.contains("ERR: DOLVCounterOpen: " + path + " is no counter file; left as it is\n"))
        << trace.text();
  }
  const std::string folder = dir.file("folder.dat");
  std::filesystem::create_directory(folder);
  trace.clear();
  EXPECT_EQ(DOLVCounterOpen(folder.c_str()), nullptr);
  EXPECT_TRUE(trace.contains("ERR: DOLVCounterOpen: " + folder + " is no regular file; left as it is\n"))
      << trace.text();
  EXPECT_EQ(DOLVCounterOpen(dir.file("no/such/folder/c.dat").c_str()), nullptr);
}

// A close never cuts the form: after a read it writes nothing, and after a stored count it writes the form's size only
// to take in a count that lay beyond the form. A chunk behind "bcnt" (another writer's) stays inside the form.
TEST(Counter, CloseWritesTheFormSizeOnlyToTakeInTheCount) {
  TempDir dir;
  const std::string path = dir.file("dolvrec.dat");
  const std::string behind =
      "52494646 20000000 444F4C56 62636E74 08000000 00000000 05000000 6E6F7465 04000000 61626364";
  // A form that ends at its type, the count behind it.
  const std::string sizeless = "52494646 04000000 444F4C56 62636E74 08000000 00000000 05000000";
  struct Case {
    const char* what;
    std::string before;
    bool store;  // stores 7 before the close
    std::string after;
  };
  const Case cases[] = {
      {"read, a chunk behind the count", behind, false, behind},
      {"stored, a chunk behind the count",
       behind,
       true,
       "52494646 20000000 444F4C56 62636E74 08000000 00000000 07000000 6E6F7465 04000000 61626364"},
      {"read, the count behind the form", sizeless, false, sizeless},
      {"stored, the count behind the form",
       sizeless,
       true,
       "52494646 14000000 444F4C56 62636E74 08000000 00000000 07000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll(path, fromHex(c.before));
    DOLVCounterFile* f = DOLVCounterOpen(path.c_str());
    ASSERT_NE(f, nullptr);
    uint64_t v = 0;
    ASSERT_TRUE(DOLVCounterGet(f, &v));
    EXPECT_EQ(v, uint64_t{5} << 32);
    if (c.store) {
      ASSERT_TRUE(DOLVCounterPut(f, uint64_t{7} << 32));
    }
    DOLVCounterClose(f);
    EXPECT_EQ(readAll(path), fromHex(c.after));
  }
}

// A count must survive a power cut: a store puts the file on the disk once it holds the new count, and fails where the
// disk refuses it, at the write (a file-size limit stands in for a full disk, as the tests run as root) or at the sync
// (as a failing disk does). A store that failed at the write leaves the older count.
TEST(Counter, StoreReachesTheDiskOrFails) {
  TempDir dir;
  const std::string path = dir.file("dolvrec.dat");
  const Bytes older = fromHex("52494646 14000000 444F4C56 62636E74 08000000 00000000 05000000");
  const Bytes newer = fromHex("52494646 14000000 444F4C56 62636E74 08000000 00000000 07000000");
  auto store = [&path] {
    DOLVCounterFile* c = DOLVCounterOpen(path.c_str());
    if (!c) return -1;
    const int stored = DOLVCounterPut(c, uint64_t{7} << 32);
    DOLVCounterClose(c);
    return stored;
  };
  {
    writeAll(path, older);
    syncwatch::Watch watch([&] { return readAll(path) == newer; });
    EXPECT_EQ(store(), 1);
    EXPECT_TRUE(watch.syncedWhile(path)) << "the new count was never put on the disk";
  }
  {
    writeAll(path, older);
    syncwatch::Watch watch({}, path);
    EXPECT_EQ(store(), 0) << "a sync the disk refused";
  }
  writeAll(path, older);
  EXPECT_EQ(testchild::ExitStatusUnderFileLimit(16, [&] { return store() == 0 ? 0 : 1; }), 0) << "a full disk";
  EXPECT_EQ(readAll(path), older);
}

// Where the test puts a file of its own while a new counter file is made.
std::string g_appearing;

// A new file takes its name only while the name is free: a file that appears there meanwhile stays as it is, the open
// fails and says why, and no work file is left beside it.
TEST(Counter, NewFileNeverReplacesAFileThatAppearsMeanwhile) {
  TempDir dir;
  TraceCapture trace;
  g_appearing = dir.file("dolvrec.dat");
  qstd::SetKillPointHook([](const char* point) {
    if (std::strcmp(point, "counter.new-file-head") == 0) writeAll(g_appearing, fromHex("0A0B"));
  });
  DOLVCounterFile* c = DOLVCounterOpen(g_appearing.c_str());
  qstd::SetKillPointHook(nullptr);
  EXPECT_EQ(c, nullptr);
  DOLVCounterClose(c);
  EXPECT_EQ(readAll(g_appearing), fromHex("0A0B"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  EXPECT_TRUE(trace.contains("ERR: DOLVCounterOpen: " + g_appearing +
                             " appeared while the new file was made; left as it is\n"));
}

// On a disk without hard links a maker killed while its new file takes its name leaves nothing under the name; a
// placeholder that an earlier release left there (of a maker that ended, or of an earlier run under this process's id)
// holds no count. Either way the next open makes the file anew, with the count 0, and leaves nothing beside it.
TEST(Counter, NothingAMakerKilledWhileNamingTheFileLeftHoldsACount) {
  TempDir dir;
  TraceCapture trace;
  qstd::SysTestingDiskScope disk(qstd::kSysTestingExfatFuse);
  const std::string path = dir.file("dolvrec.dat");
  struct Case {
    const char* what;
    std::function<void()> leave;
  } cases[] = {
      {"killed", [&] { ASSERT_TRUE(testchild::KilledAt("sysfiles.placeholder-made", [&] { DOLVCounterOpen(path.c_str()); })); }},
      {"an ended maker's placeholder",
       [&] { const std::string b = qstd::SysTestingPlaceholderBytes(testchild::EndedPid()); writeAll(path, Bytes(b.begin(), b.end())); }},
      {"a placeholder of this id", [&] { const std::string b = qstd::SysTestingPlaceholderBytes(::getpid()); writeAll(path, Bytes(b.begin(), b.end())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    c.leave();
    DOLVCounterFile* f = DOLVCounterOpen(path.c_str());
    ASSERT_NE(f, nullptr) << trace.text();
    uint64_t v = 99;
    ASSERT_TRUE(DOLVCounterGet(f, &v));
    EXPECT_EQ(v, 0u);
    DOLVCounterClose(f);
    EXPECT_EQ(readAll(path), fromHex("52494646 14000000 444F4C56 62636E74 08000000 00000000 00000000"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  }
}

}  // namespace
