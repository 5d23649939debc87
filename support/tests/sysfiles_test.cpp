// Tests of the file, volume and process functions.
#include "support/sysfiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "support/killpoint.h"
#include "support/sysfiles_testing.h"
#include "support/tests/child_process.h"
#include "support/tests/tempfolder.h"
#include "support/winerror.h"
#include "support/workfiles.h"
#include "tests/common/exfat_disk.h"
#include "tests/common/small_disk.h"

using namespace qstd;

using SysFiles = TempFolderTest;

TEST_F(SysFiles, FileAndFolderQueries) {
  Write("f.txt", "12345");
  MakeDir("d");
  std::filesystem::create_symlink(Path("d"), Path("link_to_d"));
  std::filesystem::create_symlink(Path("f.txt"), Path("link_to_f"));
  std::filesystem::create_symlink(Path("missing"), Path("dangling"));
  struct Case {
    const char* rel;
    bool is_file, is_dir;
  } cases[] = {{"f.txt", true, false},     {"d", false, true},         {"missing", false, false},
               {"link_to_d", false, true}, {"link_to_f", true, false}, {"dangling", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(PathIsFile(Path(c.rel)), c.is_file);
    EXPECT_EQ(PathIsDirectory(Path(c.rel)), c.is_dir);
  }
  EXPECT_EQ(PathGetFileSize(Path("f.txt")), 5u);
  uint64_t size = 99;
  EXPECT_FALSE(PathGetFileSize64(Path("d"), &size));
  EXPECT_FALSE(PathGetFileSize64(Path("missing"), &size));
  EXPECT_EQ(size, 99u);
  EXPECT_EQ(PathGetFileSize(Path("missing")), 0u);
}

TEST_F(SysFiles, FiveGibibyteFileKeepsLow32BitsInShortSize) {
  const std::string big = Path("big.bin");
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);  // sparse: costs no disk
  ::close(fd);
  uint64_t size = 0;
  ASSERT_TRUE(PathGetFileSize64(big, &size));
  EXPECT_EQ(size, 5368709120u);
  EXPECT_EQ(PathGetFileSize(big), 1u << 30);
}

TEST(SysRoot, RootsOfPathForms) {
  struct Case {
    const char* path;
    const char* root;
    bool ok;
  } cases[] = {
      {"/data/x", "/", true},           {"C:\\data\\x", "C:\\", true},       {"\\\\srv\\share\\dir", "\\\\srv\\share\\", true},
      {"\\\\srv\\share", "\\\\srv\\share", false}, {"C:", "C:", false}, {"dir\\x", "dir\\", false},
      {"dir/x", "dir/", false},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(SysGetRootPath(c.path, out), c.ok) << c.path;
    EXPECT_EQ(out, c.root) << c.path;
  }
  std::string out = "untouched";
  EXPECT_FALSE(SysGetRootPath(nullptr, out));
  EXPECT_EQ(out, "untouched");
}

TEST_F(SysFiles, DiskSpaceOfExistingAndNotYetMadeFolders) {
  qwin::CQDiskSpace space;
  ASSERT_TRUE(space.Query(Path("not/made/yet").c_str()));
  EXPECT_GT(space.BytesPerUnit(), 0u);
  EXPECT_GT(space.TotalBytes(), 0u);
  EXPECT_LE(space.FreeBytes(), space.TotalBytes());
  EXPECT_EQ(space.UsedBytes(), space.TotalBytes() - space.FreeBytes());
  EXPECT_FALSE(space.Query(nullptr));
  uint64_t avail = 0, total = 0, free_bytes = 0;
  ASSERT_TRUE(SysGetDiskFreeSpace(root_.string(), &avail, &total, &free_bytes));
  EXPECT_LE(avail, free_bytes);
  EXPECT_LE(free_bytes, total);
  EXPECT_TRUE(SysGetDiskFreeSpace(root_.string(), nullptr, nullptr, nullptr));
}

TEST(SysProcess, ModuleAndCurrentDirectory) {
  const std::string dir = SysGetModuleDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_NE(dir.substr(dir.size() - 2), "//");
  EXPECT_TRUE(PathIsFile(dir + "support_tests"));
  EXPECT_EQ(SysGetModuleFileName(reinterpret_cast<const void*>(&SysGetModuleDirectory)), SysGetModuleFileName());
  EXPECT_EQ(SysGetCurrentDirectory(), std::filesystem::current_path().string());
  std::string found;
  EXPECT_TRUE(SysSearchPath("sh", found));
  EXPECT_EQ(found.front(), '/');
  EXPECT_FALSE(SysSearchPath("no-such-program-here-xyz", found));
}

TEST(SysTexts, ErrorTextsAndRectangles) {
  EXPECT_FALSE(SysGetErrorText(qwin::kErrFileNotFound).empty());
  EXPECT_NE(SysGetErrorText(qwin::kErrFileNotFound).back(), '\n');
  EXPECT_EQ(SysGetErrorText(0x12345), "");
  EXPECT_EQ(StrFromRect({10, 20, 110, 70}, true), "(10,20)-(110,70) [100*50]");
  EXPECT_EQ(StrFromRect({10, 20, 110, 70}, false), "10,20-110,70");
  EXPECT_EQ(StrFromRect({-5, -6, -1, -2}, true), "(-5,-6)-(-1,-2) [4*4]");
  EXPECT_EQ(StrToPlatformText("\xC3\xA4x"), "\xC3\xA4x");
}

TEST(WinErrors, TableRoundTripAndHresults) {
  EXPECT_EQ(qwin::WinErrorFromErrno(ENOENT), qwin::kErrFileNotFound);
  EXPECT_EQ(qwin::WinErrorFromErrno(EEXIST), qwin::kErrAlreadyExists);
  EXPECT_EQ(qwin::WinErrorFromErrno(0), 0u);
  EXPECT_EQ(qwin::ErrnoFromWinError(qwin::kErrAlreadyExists), EEXIST);
  EXPECT_EQ(qwin::HResultFromWinError(2), 0x80070002u);
  EXPECT_EQ(qwin::HResultFromWinError(0), 0u);
  EXPECT_EQ(qwin::HResultFromWinError(0x80004004u), 0x80004004u);
}

TEST_F(SysFiles, MoveTreeMovesEverythingAndRemovesSource) {
  Write("src/a.txt", "a");
  Write("src/s/b.txt", "b");
  Write("src/s/t/c.txt", "c");
  MakeDir("src/empty");
  EXPECT_EQ(SysMoveDirectoryTree(Path("src"), Path("dst"), 0), 0u);
  EXPECT_FALSE(Exists("src"));
  for (const char* rel : {"dst/a.txt", "dst/s/b.txt", "dst/s/t/c.txt", "dst/empty"}) EXPECT_TRUE(Exists(rel)) << rel;
}

TEST_F(SysFiles, MoveTreeKeepRootLeavesEmptySource) {
  Write("src/s/b.txt", "b");
  EXPECT_EQ(SysMoveDirectoryTreeEx(Path("src"), Path("dst"), 0, true), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "src"));
  EXPECT_TRUE(Exists("dst/s/b.txt"));
}

TEST_F(SysFiles, MoveTreeStopsAtFileInTheWayAndRemovesNoSourceFolder) {
  Write("src/s/b.txt", "b");
  Write("src/z.txt", "z");
  Write("dst/s", "a file where a folder should go");
  uint32_t rc = SysMoveDirectoryTree(Path("src"), Path("dst"), 0);
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(rc & 0xFFFF0000u, 0x80070000u);
  EXPECT_TRUE(Exists("src/s/b.txt"));
  EXPECT_TRUE(Exists("src/s"));
}

TEST_F(SysFiles, MoveTreeMovesLinksAsLinksAndLeavesTheirTargets) {
  const auto outside = std::filesystem::temp_directory_path() / ("dolv_outside_" + std::to_string(::getpid()));
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "canary") << "alive";
  Write("src/a.txt", "a");
  std::filesystem::create_directory_symlink(outside, Path("src/out"));
  EXPECT_EQ(SysMoveDirectoryTree(Path("src"), Path("dst"), 0), 0u);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("dst/out")));
  EXPECT_TRUE(std::filesystem::exists(outside / "canary")) << "the link's target stayed where it was";
  std::filesystem::remove_all(outside);
}

TEST_F(SysFiles, MoveTreeRefusesEmptyAndUnownedSources) {
  EXPECT_EQ(SysMoveDirectoryTree("", Path("dst"), 0), qwin::kHrInvalidArg);
  EXPECT_EQ(SysMoveDirectoryTree(Path("src"), "", 0), qwin::kHrInvalidArg);
  EXPECT_EQ(SysMoveDirectoryTree("/", Path("dst"), 0), qwin::HResultFromWinError(qwin::kErrAccessDenied));
  Write("src/a.txt", "a");
  EXPECT_EQ(SysMoveDirectoryTree(Path("src"), Path("src/inner"), 0), qwin::kHrInvalidArg);
  EXPECT_TRUE(Exists("src/a.txt"));
  EXPECT_EQ(SysMoveDirectoryTree("/usr/share", Path("dst"), 0), qwin::HResultFromWinError(qwin::kErrAccessDenied));
}

TEST_F(SysFiles, CopyFileRefusesItselfAndExistingTargetWithoutOverwrite) {
  Write("a.txt", "first");
  Write("b.txt", "second");
  errno = 0;
  EXPECT_FALSE(SysCopyFile(Path("a.txt"), Path("a.txt"), true));
  EXPECT_EQ(errno, EBUSY);
  std::filesystem::create_symlink(Path("a.txt"), Path("alias"));
  EXPECT_FALSE(SysCopyFile(Path("a.txt"), Path("alias"), true)) << "the same file under another name";
  EXPECT_FALSE(SysCopyFile(Path("a.txt"), Path("b.txt"), false));
  EXPECT_EQ(errno, EEXIST);
  ASSERT_TRUE(SysCopyFile(Path("a.txt"), Path("b.txt"), true));
  std::ifstream in(Path("b.txt"));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "first");
  // A pipe where the file was is refused at once: nobody will ever write into it.
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  errno = 0;
  EXPECT_FALSE(SysCopyFile(Path("pipe"), Path("b.txt"), true));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 4) << "no temporary left behind";
}

TEST(SysHandles, LibraryAndFileHolders) {
  qwin::CQLibraryHandle libm("libm.so.6");
  ASSERT_NE(libm.Get(), nullptr);
  EXPECT_NE(libm.Symbol("cos"), nullptr);
  EXPECT_EQ(libm.Symbol("no_such_symbol_xyz"), nullptr);
  qwin::CQLibraryHandle none("no-such-library.so");
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(none.Symbol("cos"), nullptr);
  qwin::CQFileHandle missing("/no/such/file", "rb");
  EXPECT_EQ(missing.Stream(), nullptr);
}

// Sets the process's umask for a test and puts the old one back.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// The umask is read without being changed: files that one thread creates while another reads it many times all get
// the mode the umask allows, never more.
TEST_F(SysFiles, UmaskIsReadWithoutChangingIt) {
  UmaskGuard guard(027);
  for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
    ::umask(mask);
    EXPECT_EQ(SysProcessUmask(), unsigned(mask));
  }
  ::umask(027);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) SysProcessUmask();
  });
  const std::string file = Path("f");
  const std::string folder = Path("d");
  int beyond = 0;
  for (int i = 0; i < 200; ++i) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    struct stat f {}, d {};
    ::fstat(fd, &f);
    ::stat(folder.c_str(), &d);
    if ((f.st_mode & 027) || (d.st_mode & 027)) ++beyond;
    ::close(fd);
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
  }
  done = true;
  reader.join();
  EXPECT_EQ(beyond, 0);
  EXPECT_EQ(SysProcessUmask(), 027u);
}

// Where the test puts a file of its own while a no-replace rename falls back.
std::string g_appearing;

// The disks a no-replace move may meet: without the no-replace rename but with hard links; with neither (exFAT through
// FUSE); and kernels or file systems that lack the calls altogether or say they are not supported.
struct DiskCase {
  const char* name;
  SysTestingDisk disk;
};
const DiskCase kDisksWithoutNoReplaceRename[] = {
    {"no renameat2 flag, hard links", {EINVAL, 0, 0, EINVAL}},
    {"exFAT through FUSE: neither", kSysTestingExfatFuse},
    {"neither call on the kernel", {ENOSYS, ENOSYS, 0, ENOSYS}},
    {"links not supported", {EINVAL, EOPNOTSUPP, 0, EINVAL}},
};

// On a file system without the no-replace rename, the moves and copies that may not replace still never do: a file
// that takes the new name at the last moment stays, and they fail with EEXIST, the source kept; a free name is taken.
// So on one without hard links either.
TEST_F(SysFiles, NoReplaceFallbackNeverReplacesAFileThatAppears) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&, const std::string&)> take;
    bool sourceStays;
  } cases[] = {
      {"SysMoveFile", [](const std::string& a, const std::string& b) { return SysMoveFile(a, b, 0); }, false},
      {"SysMoveFile copy allowed",
       [](const std::string& a, const std::string& b) { return SysMoveFile(a, b, kMoveCopyAllowed); }, false},
      {"SysRenameNoReplace", [](const std::string& a, const std::string& b) { return SysRenameNoReplace(a, b); },
       false},
      {"SysCopyFile", [](const std::string& a, const std::string& b) { return SysCopyFile(a, b, false); }, true},
  };
  auto read = [this](const char* rel) { return ReadFile(Path(rel)); };
  for (const DiskCase& d : kDisksWithoutNoReplaceRename) {
    SCOPED_TRACE(d.name);
    SysTestingDiskScope disk(d.disk);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Write("from", "moved");
      EXPECT_TRUE(c.take(Path("from"), Path("free")));
      EXPECT_EQ(read("free"), "moved");
      EXPECT_EQ(Exists("from"), c.sourceStays);

      Write("from", "moved");
      g_appearing = Path("taken");
      SetKillPointHook([](const char* point) {
        if (std::strcmp(point, "sysfiles.rename-fallback") == 0) std::ofstream(g_appearing) << "appeared";
      });
      errno = 0;
      EXPECT_FALSE(c.take(Path("from"), Path("taken")));
      EXPECT_EQ(errno, EEXIST);
      SetKillPointHook(nullptr);
      EXPECT_EQ(read("taken"), "appeared");
      EXPECT_EQ(read("from"), "moved");
      for (const char* rel : {"from", "free", "taken"}) std::filesystem::remove(Path(rel));
      EXPECT_TRUE(std::filesystem::is_empty(root_));  // no copy or placeholder left beside
    }
    // A folder, which cannot be linked, still moves to a free name, and never to a taken one.
    Write("d/inside", "kept");
    Write("other/x", "x");
    EXPECT_TRUE(SysMoveFile(Path("d"), Path("e"), 0));
    EXPECT_EQ(read("e/inside"), "kept");
    errno = 0;
    EXPECT_FALSE(SysMoveFile(Path("e"), Path("other"), 0));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(Exists("e/inside"));
    EXPECT_TRUE(Exists("other/x"));
    std::filesystem::remove_all(Path("e"));
    std::filesystem::remove_all(Path("other"));
  }
}

// What the test does to the new name at the moment a mover has found it free, before its last look and the rename.
std::function<void()> g_atFreeName;

// Without hard links a mover finds the new name free under the folder's lock, looks once more and renames. A file the
// user puts at the name in between is never replaced nor removed, and a source taken away fails the move; nothing is
// left at the name or beside it.
TEST_F(SysFiles, NoReplaceMoveWithoutLinksNeverTakesAFileThatAppears) {
  SysTestingDiskScope disk(kSysTestingExfatFuse);
  SetKillPointHook([](const char* point) {
    if (std::strcmp(point, "sysfiles.placeholder-made") == 0 && g_atFreeName) g_atFreeName();
  });
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    int error;
    const char* left;  // what the new name then holds; null for nothing
    bool sourceStays;
  } cases[] = {
      {"the source taken away", [this] { std::filesystem::rename(Path("from"), Path("elsewhere")); }, ENOENT, nullptr,
       false},
      {"the user's file moved to the name",
       [this] {
         Write("users", "the user's");
         std::filesystem::rename(Path("users"), Path("to"));
       },
       EEXIST, "the user's", true},
      {"the user's folder made at the name", [this] { MakeDir("to"); }, EEXIST, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("from", "moved");
    g_atFreeName = c.meanwhile;
    errno = 0;
    EXPECT_FALSE(SysRenameNoReplace(Path("from"), Path("to")));
    EXPECT_EQ(errno, c.error);
    g_atFreeName = nullptr;
    if (!c.left) {
      EXPECT_FALSE(Exists("to"));
    } else if (*c.left) {
      EXPECT_EQ(ReadFile(Path("to")), c.left);
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(Path("to")));
    }
    EXPECT_EQ(Exists("from"), c.sourceStays);
    if (c.sourceStays) {
      EXPECT_EQ(ReadFile(Path("from")), "moved");
    }
    std::filesystem::remove_all(Path("from"));
    std::filesystem::remove_all(Path("to"));
    std::filesystem::remove_all(Path("elsewhere"));
    EXPECT_TRUE(std::filesystem::is_empty(root_));
  }
  SetKillPointHook(nullptr);
}

// The moves that may not replace, each from a file of the given bytes at from to the name to.
struct NoReplaceMove {
  const char* name;
  std::function<bool(const std::string&, const std::string&)> take;
};
const NoReplaceMove kNoReplaceMoves[] = {
    {"SysRenameNoReplace", [](const std::string& f, const std::string& t) { return SysRenameNoReplace(f, t); }},
    {"SysMoveFile", [](const std::string& f, const std::string& t) { return SysMoveFile(f, t, 0); }},
    {"SysCopyFile", [](const std::string& f, const std::string& t) { return SysCopyFile(f, t, false); }},
};

// A move takes no room of its own, so a full disk without links must not refuse one, and a taken name is still never
// replaced.
TEST_F(SysFiles, NoReplaceMoveOnAFullDiskWithoutLinks) {
  testdisk::SmallDisk small(Path("small"), 256 << 10);
  if (!small.Mounted()) GTEST_SKIP() << small.WhyNot();
  SysTestingDiskScope disk(kSysTestingExfatFuse);
  const NoReplaceMove moves[] = {
      {"SysRenameNoReplace", [](const std::string& f, const std::string& t) { return SysRenameNoReplace(f, t); }},
      {"SysMoveFile", [](const std::string& f, const std::string& t) { return SysMoveFile(f, t, 0); }},
  };
  std::ofstream(small.File("taken")) << "the user's";
  for (const NoReplaceMove& m : moves) {
    SCOPED_TRACE(m.name);
    std::ofstream(small.File("from")) << "moved";
    ASSERT_TRUE(small.Fill("filler"));
    EXPECT_TRUE(m.take(small.File("from"), small.File("free"))) << std::strerror(errno);
    EXPECT_EQ(ReadFile(small.File("free")), "moved");
    EXPECT_FALSE(std::filesystem::exists(small.File("from")));

    ASSERT_TRUE(std::filesystem::remove(small.File("free")));
    std::ofstream(small.File("from")) << "moved";
    ASSERT_TRUE(small.Fill("filler"));
    errno = 0;
    EXPECT_FALSE(m.take(small.File("from"), small.File("taken")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(small.File("taken")), "the user's");
    EXPECT_EQ(ReadFile(small.File("from")), "moved");
    EXPECT_EQ(Names(small.Path()), (std::vector<std::string>{"filler", "from", "taken"})) << "nothing left beside";
    std::filesystem::remove(small.File("from"));
    std::filesystem::remove(small.File("filler"));
  }
}

// Movers killed at every step of a move to a name (on a disk without links), in folder: nothing is left at the name,
// and the next move to it, of any kind, takes it. A killed copier's work file goes with the next copy to that name.
void KillMoversWhileTheyTakeAName(const std::string& folder) {
  const std::string from = folder + "/from", to = folder + "/to";
  for (const char* point : {"sysfiles.rename-fallback", "sysfiles.placeholder-made", "sysfiles.copy-written"}) {
    for (const NoReplaceMove& killed : kNoReplaceMoves) {
      for (const NoReplaceMove& next : kNoReplaceMoves) {
        SCOPED_TRACE(std::string(killed.name) + " killed at " + point + ", then " + next.name);
        std::ofstream(from) << "the killed mover's";
        if (!testchild::KilledAt(point, [&] { killed.take(from, to); })) {
          // Every move takes the fallback's steps on this disk; only a copy makes a copy first.
          EXPECT_TRUE(std::strcmp(point, "sysfiles.copy-written") == 0 && std::strcmp(killed.name, "SysCopyFile") != 0)
              << "not killed";
          for (const std::string& n : Names(folder)) std::filesystem::remove(folder + "/" + n);
          continue;
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(to))) << "nothing holds the name";
        std::filesystem::remove(from);

        std::ofstream(from) << "the next mover's";
        EXPECT_TRUE(next.take(from, to)) << std::strerror(errno);
        EXPECT_EQ(ReadFile(to), "the next mover's");
        std::filesystem::remove(from);
        std::vector<std::string> left = Names(folder);
        if (std::strcmp(killed.name, "SysCopyFile") == 0 && std::strcmp(next.name, "SysCopyFile") != 0)
          left.erase(std::remove_if(left.begin(), left.end(), [](const std::string& n) { return IsWorkName(n); }),
                     left.end());
        EXPECT_EQ(left, std::vector<std::string>{"to"});
        for (const std::string& n : Names(folder)) std::filesystem::remove(folder + "/" + n);
      }
    }
  }
}

TEST_F(SysFiles, MoversKilledWhileTakingANameLeaveNothing) {
  SysTestingDiskScope disk(kSysTestingExfatFuse);
  KillMoversWhileTheyTakeAName(root_.string());
}

TEST_F(SysFiles, MoversKilledWhileTakingANameLeaveNothingOnARealExfatDisk) {
  testdisk::ExfatDisk disk(root_.string());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  KillMoversWhileTheyTakeAName(disk.Path());
}

// A placeholder that an earlier release left where its mover was killed while reserving the name (one of a process
// that has ended, or of an earlier run under this process's id) is taken by the next move of any kind, on every disk,
// and the move leaves nothing else behind.
void MovesTakeALeftPlaceholdersName(const std::string& folder) {
  const std::string from = folder + "/from", to = folder + "/to";
  for (const long maker : {testchild::EndedPid(), long(::getpid())}) {
    for (const NoReplaceMove& move : kNoReplaceMoves) {
      SCOPED_TRACE(std::string(move.name) + (maker == long(::getpid()) ? ", this id" : ", an ended maker"));
      std::ofstream(to, std::ios::binary) << SysTestingPlaceholderBytes(maker);
      ASSERT_EQ(SysPlaceholderMaker(to), maker);
      EXPECT_TRUE(SysIsStalePlaceholder(to));
      std::ofstream(from) << "moved";
      EXPECT_TRUE(move.take(from, to)) << std::strerror(errno);
      EXPECT_EQ(ReadFile(to), "moved");
      std::filesystem::remove(from);
      EXPECT_EQ(Names(folder), std::vector<std::string>{"to"});
      std::filesystem::remove(to);
    }
  }
  // A folder moves to the name too.
  std::ofstream(to, std::ios::binary) << SysTestingPlaceholderBytes(testchild::EndedPid());
  std::filesystem::create_directories(folder + "/d");
  std::ofstream(folder + "/d/inside") << "kept";
  EXPECT_TRUE(SysMoveFile(folder + "/d", to, 0)) << std::strerror(errno);
  EXPECT_EQ(ReadFile(to + "/inside"), "kept");
  std::filesystem::remove_all(to);
}

TEST_F(SysFiles, MovesTakeTheNameOfALeftPlaceholder) {
  for (const DiskCase& d : {DiskCase{"this disk", {}}, DiskCase{"exFAT through FUSE: neither", kSysTestingExfatFuse},
                            DiskCase{"no renameat2 flag, hard links", {EINVAL, 0, 0, EINVAL}}}) {
    SCOPED_TRACE(d.name);
    SysTestingDiskScope disk(d.disk);
    MovesTakeALeftPlaceholdersName(root_.string());
  }
}

TEST_F(SysFiles, MovesTakeTheNameOfALeftPlaceholderOnARealExfatDisk) {
  testdisk::ExfatDisk disk(root_.string());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  MovesTakeALeftPlaceholdersName(disk.Path());
}

// Only a placeholder whose maker is gone is taken for a leftover: nobody else's file, empty or not, and no
// placeholder of a process that still runs and made it. Each stays as it is, and a move to its name fails as for any
// taken name.
TEST_F(SysFiles, NoOtherFileIsTakenForAPlaceholder) {
  SysTestingDiskScope disk(kSysTestingExfatFuse);
  const testchild::Running runningChild;  // a process that still runs
  ASSERT_GT(runningChild.Pid(), 0);
  const long running = runningChild.Pid();
  const long ended = testchild::EndedPid();
  const std::string of = SysTestingPlaceholderBytes(ended);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    bool stale;
  } cases[] = {
      {"an ended mover's placeholder", [&](const std::string& p) { std::ofstream(p, std::ios::binary) << of; }, true},
      {"one of an earlier run of this id",
       [](const std::string& p) { std::ofstream(p, std::ios::binary) << SysTestingPlaceholderBytes(::getpid()); }, true},
      {"an empty file", [](const std::string& p) { std::ofstream{p}; }, false},
      {"a running mover's placeholder",
       [&](const std::string& p) { std::ofstream(p, std::ios::binary) << SysTestingPlaceholderBytes(running); }, false},
      {"more after the id", [&](const std::string& p) { std::ofstream(p, std::ios::binary) << of << "x"; }, false},
      {"no line end",
       [&](const std::string& p) { std::ofstream(p, std::ios::binary) << of.substr(0, of.size() - 1); }, false},
      {"the first line alone", [&](const std::string& p) { std::ofstream(p, std::ios::binary) << of.substr(0, 19); },
       false},
      {"a text file", [](const std::string& p) { std::ofstream(p) << "dolv placeholder\n12345\n"; }, false},
      {"a link to an ended mover's placeholder",
       [&](const std::string& p) {
         std::ofstream(p + ".target", std::ios::binary) << of;
         std::filesystem::create_symlink(p + ".target", p);
       },
       false},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& n : Names(root_.string())) std::filesystem::remove_all(Path(n));
    c.make(Path("to"));
    const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(Path("to")));
    const std::string before = folder ? std::string() : ReadFile(Path("to"));
    EXPECT_EQ(SysIsStalePlaceholder(Path("to")), c.stale);
    Write("from", "moved");
    errno = 0;
    EXPECT_EQ(SysRenameNoReplace(Path("from"), Path("to")), c.stale);
    if (c.stale) {
      EXPECT_EQ(ReadFile(Path("to")), "moved");
      continue;
    }
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(SysRemoveLeftover(Path("to"), false), SysLeftover::None);
    EXPECT_TRUE(Exists("to"));
    if (!folder) {
      EXPECT_EQ(ReadFile(Path("to")), before);
    }
    EXPECT_EQ(ReadFile(Path("from")), "moved");
  }

  // Where asked for, an empty file goes too; a file with bytes never does.
  std::ofstream{Path("empty")};
  EXPECT_EQ(SysRemoveLeftover(Path("empty"), true), SysLeftover::Empty);
  EXPECT_FALSE(Exists("empty"));
  Write("one", "1");
  EXPECT_EQ(SysRemoveLeftover(Path("one"), true), SysLeftover::None);
  EXPECT_EQ(ReadFile(Path("one")), "1");
}

// A file put in a stale placeholder's place after it was judged is never removed nor replaced: the last look before
// the call that acts on the name sees it. A remover or mover killed at that moment leaves everything as it was. No
// work file is left beside.
TEST_F(SysFiles, FileThatTakesAStalePlaceholdersPlaceIsNeverRemoved) {
  g_atFreeName = [this] {
    Write("users", "the user's");
    std::filesystem::rename(Path("users"), Path("to"));
  };
  SetKillPointHook([](const char* point) {
    if (std::strcmp(point, "sysfiles.leftover-judged") == 0) g_atFreeName();
  });
  struct Case {
    const char* name;
    std::function<bool()> act;
  } cases[] = {
      {"SysRenameNoReplace", [this] { return SysRenameNoReplace(Path("from"), Path("to")); }},
      {"SysMoveFile", [this] { return SysMoveFile(Path("from"), Path("to"), 0); }},
      {"SysRemoveLeftover", [this] { return SysRemoveLeftover(Path("to"), true) != SysLeftover::None; }},
  };
  for (const DiskCase& d : {DiskCase{"this disk", {}}, DiskCase{"exFAT through FUSE: neither", kSysTestingExfatFuse}}) {
    SysTestingDiskScope disk(d.disk);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(d.name) + ", " + c.name);
      Write("to", SysTestingPlaceholderBytes(testchild::EndedPid()));
      Write("from", "moved");
      errno = 0;
      EXPECT_FALSE(c.act());
      EXPECT_EQ(ReadFile(Path("to")), "the user's");
      EXPECT_EQ(ReadFile(Path("from")), "moved");
      EXPECT_EQ(Names(root_.string()), (std::vector<std::string>{"from", "to"}));

      // Killed there instead, with the placeholder still at the name: the next one takes it.
      Write("to", SysTestingPlaceholderBytes(testchild::EndedPid()));
      SetKillPointHook(nullptr);
      ASSERT_TRUE(testchild::KilledAt("sysfiles.leftover-judged", [&] { c.act(); }));
      EXPECT_NE(SysPlaceholderMaker(Path("to")), 0) << "the placeholder is where it was";
      EXPECT_EQ(ReadFile(Path("from")), "moved");
      std::vector<std::string> names = Names(root_.string());
      std::erase_if(names, [](const std::string& n) { return IsWorkName(n); });  // the killed judge's empty aside folder
      EXPECT_EQ(names, (std::vector<std::string>{"from", "to"}));
      EXPECT_TRUE(c.act());
      names = Names(root_.string());
      EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsWorkName(n); }), 0)
          << "settled by the next one";
      SetKillPointHook([](const char* point) {
        if (std::strcmp(point, "sysfiles.leftover-judged") == 0) g_atFreeName();
      });
      std::filesystem::remove(Path("to"));
      std::filesystem::remove(Path("from"));
    }
  }
  SetKillPointHook(nullptr);
  g_atFreeName = nullptr;
}

// The contents of the regular files below folder that are no placeholders, sorted: what a user would miss.
std::vector<std::string> FileBytesBelow(const std::string& folder) {
  std::vector<std::string> bytes;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file() && !SysPlaceholderMaker(e.path().string())) bytes.push_back(ReadFile(e.path().string()));
  std::sort(bytes.begin(), bytes.end());
  return bytes;
}

// A judge killed at each step of a removal of a stale placeholder or of a move over it, in folder, with a user's file
// put at the name after the verdict or not: the next clean-up settles what it left aside, and then no file is lost (the
// user's and the mover's are below the folder, at their names where nothing else took them), no placeholder and no work
// entry is left. Each step is reached on the disk, with and without the exchange of two names.
void KillJudgesAtEveryStep(const std::string& folder) {
  const std::string from = folder + "/from", to = folder + "/to", users = folder + "/users";
  struct Act {
    const char* name;
    std::function<bool()> act;
    bool moves;
  } acts[] = {
      {"SysRenameNoReplace", [&] { return SysRenameNoReplace(from, to); }, true},
      {"SysRemoveLeftover", [&] { return SysRemoveLeftover(to, false) != SysLeftover::None; }, false},
  };
  for (const Act& a : acts) {
    for (const char* point : {"sysfiles.leftover-judged", "sysfiles.mover-boxed", "sysfiles.leftover-aside"}) {
      if (!a.moves && std::strcmp(point, "sysfiles.mover-boxed") == 0) continue;
      for (const bool userComes : {false, true}) {
        SCOPED_TRACE(std::string(a.name) + " killed at " + point + (userComes ? ", a user's file came" : ""));
        std::ofstream(to, std::ios::binary) << SysTestingPlaceholderBytes(testchild::EndedPid());
        std::ofstream(from) << "the mover's";
        std::ofstream(users) << "the user's";
        g_atFreeName = userComes ? std::function<void()>([&] { std::filesystem::rename(users, to); }) : nullptr;
        const bool killed = testchild::KilledAt(point, [&] {
          SetKillPointHook([](const char* reached) {
            if (std::strcmp(reached, "sysfiles.leftover-judged") == 0 && g_atFreeName) g_atFreeName();
            if (std::strcmp(reached, testchild::g_killAt) == 0) raise(SIGKILL);
          });
          a.act();
        });
        // A user's file that came after the verdict makes the removal give it back, and the move exchange it back, or
        // on a disk without the exchange give it back, before either reaches a later step.
        EXPECT_TRUE(killed || (userComes && std::strcmp(point, "sysfiles.leftover-judged") != 0)) << "not reached";
        if (!a.moves) std::filesystem::remove(from);
        std::vector<std::string> expected{"the user's"};
        if (a.moves) expected.push_back("the mover's");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FileBytesBelow(folder), expected) << "right after the kill";
        RemoveStaleWork(folder, "");
        EXPECT_EQ(FileBytesBelow(folder), expected) << "once settled";
        if (!userComes) {
          EXPECT_EQ(ReadFile(users), "the user's");
          if (a.moves && std::filesystem::exists(from)) EXPECT_TRUE(SysRenameNoReplace(from, to));
          if (!a.moves) SysRemoveLeftover(to, false);
          if (a.moves) EXPECT_EQ(ReadFile(to), "the mover's");
          else EXPECT_FALSE(std::filesystem::exists(to));
        } else if (std::filesystem::exists(to) && ReadFile(to) == "the mover's") {
          // The mover had exchanged its file into the name when it was killed: the user's, given back, tells where it
          // went.
          EXPECT_EQ(ReadFile(to + ".kept"), "the user's");
        } else {
          EXPECT_EQ(ReadFile(to), "the user's");
        }
        std::vector<std::string> names = Names(folder);
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsWorkName(n); }), 0);
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [&](const std::string& n) { return SysPlaceholderMaker(folder + "/" + n) != 0; }),
                  0);
        g_atFreeName = nullptr;
        for (const std::string& n : names) std::filesystem::remove_all(folder + "/" + n);
      }
    }
  }
  SetKillPointHook(nullptr);
}

TEST_F(SysFiles, JudgesKilledAtEveryStepLoseNothing) {
  for (const DiskCase& d : {DiskCase{"this disk", {}}, DiskCase{"exFAT through FUSE: neither", kSysTestingExfatFuse}}) {
    SCOPED_TRACE(d.name);
    SysTestingDiskScope disk(d.disk);
    KillJudgesAtEveryStep(root_.string());
  }
}

TEST_F(SysFiles, JudgesKilledAtEveryStepLoseNothingOnARealExfatDisk) {
  testdisk::ExfatDisk disk(root_.string());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  KillJudgesAtEveryStep(disk.Path());
}

// A link that takes the new name while the old one cannot be removed leaves no second name behind: the move failed,
// and says so with the removal's error; the file keeps its old name only.
TEST_F(SysFiles, MoveByLinkWhoseOldNameStaysFails) {
  SysTestingDiskScope disk({EINVAL, 0, EBUSY});
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "SysCopyFile" : "SysRenameNoReplace");
    Write("from", "moved");
    errno = 0;
    EXPECT_FALSE(copy ? SysCopyFile(Path("from"), Path("to"), false) : SysRenameNoReplace(Path("from"), Path("to")));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_FALSE(Exists("to"));
    EXPECT_EQ(ReadFile(Path("from")), "moved");
    struct stat st {};
    ASSERT_EQ(::stat(Path("from").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 1) << "no copy left beside";
  }
}

// The same on a real exFAT disk through exfat-fuse, which has neither the no-replace rename nor hard links: a move and
// a copy take a free name, never a taken one (which stays whole, the source too), and leave nothing beside.
TEST_F(SysFiles, NoReplaceMovesOnARealExfatDisk) {
  testdisk::ExfatDisk disk(root_.string());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  const std::string a = disk.File("a"), b = disk.File("b");
  std::ofstream(a) << "a";
  errno = 0;
  EXPECT_NE(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE), 0);
  EXPECT_EQ(errno, EINVAL) << "the disk has the no-replace rename";
  EXPECT_NE(::link(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(errno, EPERM) << "the disk has hard links";
  std::filesystem::remove(a);

  struct Case {
    const char* name;
    std::function<bool(const std::string&, const std::string&)> take;
    bool sourceStays;
  } cases[] = {
      {"SysRenameNoReplace", [](const std::string& f, const std::string& t) { return SysRenameNoReplace(f, t); },
       false},
      {"SysMoveFile", [](const std::string& f, const std::string& t) { return SysMoveFile(f, t, 0); }, false},
      {"SysCopyFile", [](const std::string& f, const std::string& t) { return SysCopyFile(f, t, false); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(disk.File("from")) << "moved";
    std::ofstream(disk.File("taken")) << "the user's";
    EXPECT_TRUE(c.take(disk.File("from"), disk.File("free")));
    EXPECT_EQ(ReadFile(disk.File("free")), "moved");
    EXPECT_EQ(std::filesystem::exists(disk.File("from")), c.sourceStays);

    std::ofstream(disk.File("from")) << "moved";
    errno = 0;
    EXPECT_FALSE(c.take(disk.File("from"), disk.File("taken")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(disk.File("taken")), "the user's");
    EXPECT_EQ(ReadFile(disk.File("from")), "moved");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(disk.Path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"free", "from", "taken"})) << "nothing left beside";
    for (const char* n : {"from", "free", "taken"}) std::filesystem::remove(disk.File(n));
  }
  std::filesystem::create_directories(disk.File("d"));
  std::ofstream(disk.File("d/inside")) << "kept";
  std::filesystem::create_directories(disk.File("other"));
  std::ofstream(disk.File("other/x")) << "x";
  EXPECT_TRUE(SysMoveFile(disk.File("d"), disk.File("e"), 0));
  EXPECT_EQ(ReadFile(disk.File("e/inside")), "kept");
  EXPECT_FALSE(SysMoveFile(disk.File("e"), disk.File("other"), 0));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(disk.File("other/x")), "x");
}
