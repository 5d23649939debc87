// Tests of how the file layer tells running work from what an ended maker left: by the lock the maker holds, never by
// its process id or a clock; and of the folder lock that the moves on disks without links need.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/sysfiles.h"
#include "support/sysfiles_testing.h"
#include "support/tests/child_process.h"
#include "support/tests/tempfolder.h"
#include "support/workfiles.h"
#include "tests/common/exfat_disk.h"

using namespace qstd;
using testchild::Shared;

// The wall clock as a process of this test sees it: stepped forward by this many seconds (a device without a real-time
// clock that gets the time from the network once its programs run; a virtual machine restored).
static std::atomic<long> g_wallClockStep{0};

// Every call of this program to the wall clock goes through here.
extern "C" int clock_gettime(clockid_t clock, timespec* t) {
  const int r = int(syscall(SYS_clock_gettime, clock, t));
  if (r == 0 && clock == CLOCK_REALTIME) t->tv_sec += g_wallClockStep.load(std::memory_order_relaxed);
  return r;
}

namespace {

// A child that runs body until the test says stop, and how often body found something to do.
struct Loop {
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::atomic<int> rounds{0};
};

// Runs body in a forked child again and again until loop->stop, then waits for it.
class Looping {
 public:
  Looping(Shared<Loop>& loop, const std::function<void()>& body) : loop_(loop) {
    pid_ = fork();
    if (pid_ == 0) {
      loop_->started = true;
      while (!loop_->stop.load()) {
        body();
        loop_->rounds.fetch_add(1);
      }
      _exit(0);
    }
    while (pid_ > 0 && !loop_->started.load()) {
    }
  }
  ~Looping() {
    loop_->stop = true;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

 private:
  Shared<Loop>& loop_;
  pid_t pid_;
};

// Sets a file's modification time seconds into the past (a FUSE share whose file times lag the machine's clock, or a
// copy that keeps its source's time).
void SetBack(int fd, long seconds) {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
  futimens(fd, times);
}

// Running work in folder while another process cleans that folder as often as it can: copies whose work files get
// their source's old times, and partial files whose times lag the clock by a minute and by an hour. None is taken.
void CleanerBesideRunningWork(const std::string& folder) {
  const std::string source = folder + "/source.log";
  std::ofstream(source) << std::string(4096, 's');
  const timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
  utimensat(AT_FDCWD, source.c_str(), old, 0);
  Shared<Loop> loop;
  const Looping cleaner(loop, [&] { RemoveStaleWork(folder, ""); });
  int failed = 0;
  for (int i = 0; i < 200; ++i) {
    if (!SysCopyFile(source, folder + "/copy" + std::to_string(i % 8), true)) ++failed;
    std::string path;
    WorkHold hold;
    const int fd = WorkFileCreate(folder, "part.log", &path, &hold);
    ASSERT_GE(fd, 0);
    SetBack(fd, i % 2 ? 60 : 3600);
    // Written on while the cleaner goes on: the file is still there with all of it.
    ASSERT_EQ(write(fd, "data", 4), 4);
    while (loop->rounds.load() < 2 * (i + 1)) {
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_nlink == 0 || !std::filesystem::exists(path)) ++failed;
    close(fd);
    unlink(path.c_str());
  }
  EXPECT_EQ(failed, 0) << "running work taken for an ended maker's";
}

}  // namespace

using WorkLocks = TempFolderTest;

TEST_F(WorkLocks, RunningWorkIsNeverTakenForDeadWhateverItsTimes) { CleanerBesideRunningWork(root_.string()); }

// exFAT through FUSE keeps no birth time and shows the change time as the modification time.
TEST_F(WorkLocks, RunningWorkIsNeverTakenForDeadOnARealExfatDisk) {
  testdisk::ExfatDisk disk(root_.string(), 64u << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  CleanerBesideRunningWork(disk.Path());
}

// A forward step of the wall clock, seen by the cleaning process after a maker that runs made its work: nothing of it
// is taken.
TEST_F(WorkLocks, AForwardStepOfTheClockTakesNoRunningWork) {
  const std::string folder = root_.string();
  struct State {
    std::atomic<bool> made{false};
    std::atomic<bool> judged{false};
  };
  Shared<State> state;
  const pid_t maker = fork();
  if (maker == 0) {
    std::string file, box;
    WorkHold fileHold, boxHold;
    const int fd = WorkFileCreate(folder, "part.log", &file, &fileHold);
    if (fd < 0 || !WorkFolderCreate(folder, "import", &box, &boxHold)) _exit(1);
    state->made = true;
    while (!state->judged.load()) {
    }
    _exit(0);
  }
  while (!state->made.load()) {
  }
  for (const long step : {1L, 3600L}) {
    SCOPED_TRACE(step);
    const int removed = testchild::ExitStatusInChild([&] {
      g_wallClockStep = step;
      return RemoveStaleWork(folder, "part.log") + RemoveStaleWork(folder, "import") + RemoveStaleWork(folder, "");
    });
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(Names(folder).size(), 2u);
  }
  state->judged = true;
  waitpid(maker, nullptr, 0);
  EXPECT_EQ(RemoveStaleWork(folder, "part.log") + RemoveStaleWork(folder, "import"), 2);
}

// Two containers share a folder and run the program under the same process id: the work of one that runs is never
// taken by the other's clean-up, and once it has ended (killed) the other's next clean-up takes what it left.
TEST_F(WorkLocks, TwoPidNamespacesWithTheSameIdKeepEachOthersWork) {
  const std::string folder = root_.string();
  struct State {
    std::atomic<int> made{0};
    std::atomic<bool> judged{false};
  };
  Shared<State> state;
  const pid_t maker = fork();
  if (maker == 0) {
    const int status = testchild::ExitStatusInNewPidNamespace([&] {
      std::string file, box;
      WorkHold fileHold, boxHold;
      const int fd = WorkFileCreate(folder, "dolv.ini", &file, &fileHold);
      if (fd < 0 || !WorkFolderCreate(folder, "import", &box, &boxHold)) return 1;
      state->made = getpid();
      while (!state->judged.load()) {
      }
      return 0;
    });
    if (status < 0) state->made = -1;
    _exit(status);
  }
  while (state->made.load() == 0) {
  }
  if (state->made.load() < 0) {
    waitpid(maker, nullptr, 0);
    GTEST_SKIP() << "no pid namespace can be made here (needs root and unshare)";
  }
  ASSERT_EQ(state->made.load(), 2);
  ASSERT_EQ(Names(folder).size(), 2u);
  auto cleanUnderTheSameId = [&] {
    return testchild::ExitStatusInNewPidNamespace([&] {
      return RemoveStaleWork(folder, "dolv.ini") + RemoveStaleWork(folder, "import") + RemoveStaleWork(folder, "");
    });
  };
  EXPECT_EQ(cleanUnderTheSameId(), 0);
  EXPECT_EQ(Names(folder).size(), 2u) << "the running maker's work stays";
  state->judged = true;
  int status = 0;
  waitpid(maker, &status, 0);
  EXPECT_EQ(cleanUnderTheSameId(), 2);
  EXPECT_EQ(Names(folder), std::vector<std::string>{});
}

// Whatever an earlier release's work name holds in its times (one past 2262 does not fit in nanoseconds), it is judged
// by its maker's id without a fault: a running maker's stays.
TEST_F(WorkLocks, EarlierReleasesNamesOfAnyTimeAreJudgedByTheirId) {
  const std::string running = ".a.ini.dolvtmp-" + std::to_string(::getppid()) + "-abc123";
  for (const time_t t : {time_t(1700000000), time_t(13569465600) /* 2400 */}) {
    SCOPED_TRACE(t);
    Write(running, "x");
    const timespec times[2] = {{t, 999999999}, {t, 999999999}};
    utimensat(AT_FDCWD, Path(running).c_str(), times, 0);
    EXPECT_FALSE(WorkIsStale(root_.string(), running));
  }
}

// A link, a pipe or a device named like a work file or folder of any kind, of this release's form and of an earlier
// one's, leading out of the folder: no clean-up or settling opens or follows it, and it stays; nothing outside is
// touched.
TEST_F(WorkLocks, EntriesNamedLikeWorkThatAreNotWorkAreLeftAlone) {
  Write("outside/file", "outside");
  Write("outside/folder/20240101.008", "a log outside");
  const std::string dead = std::to_string(testchild::EndedPid());
  // A name of this release's form, which only a maker of the file layer gives out.
  auto freshName = [this](const std::string& base) {
    std::string path;
    WorkHold hold;
    EXPECT_TRUE(WorkFolderCreate(Path("dir"), base, &path, &hold));
    std::filesystem::remove(path);
    return std::filesystem::path(path).filename().string();
  };
  MakeDir("dir");
  std::vector<std::string> planted;
  for (const std::string& base : {std::string("dolv.ini"), std::string("import"), std::string("aside"),
                                  std::string("evicting"), std::string("dolvtest")}) {
    for (const std::string& name : {freshName(base), "." + base + ".dolvtmp-" + dead + "-abc123"}) {
      std::filesystem::create_directory_symlink(Path("outside/folder"), Path("dir/" + name));
      planted.push_back(name);
    }
  }
  const std::string fileLink = ".20240101.008.dolvtmp-" + dead + "-abc123";
  std::filesystem::create_symlink(Path("outside/file"), Path("dir/" + fileLink));
  planted.push_back(fileLink);
  const std::string pipe = freshName("20240102.008");
  ASSERT_EQ(mkfifo(Path("dir/" + pipe).c_str(), 0600), 0);
  planted.push_back(pipe);
  Write("dir/to", SysTestingPlaceholderBytes());

  for (const std::string& base :
       {std::string(), std::string("dolv.ini"), std::string("import"), std::string("aside"), std::string("evicting")}) {
    EXPECT_EQ(RemoveStaleWork(Path("dir"), base), 0) << base;
    EXPECT_TRUE(TakeStaleWork(Path("dir"), base).empty()) << base;
  }
  for (const std::string& name : planted) EXPECT_FALSE(WorkIsStale(Path("dir"), name)) << name;
  SysSettleAside(Path("dir"));
  EXPECT_EQ(SysRemoveLeftover(Path("dir/to"), false), SysLeftover::Placeholder);

  EXPECT_EQ(ReadFile(Path("outside/file")), "outside");
  EXPECT_EQ(ReadFile(Path("outside/folder/20240101.008")), "a log outside");
  EXPECT_EQ(Names(Path("outside/folder")), std::vector<std::string>{"20240101.008"});
  std::vector<std::string> left = Names(Path("dir"));
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(left, planted) << "each left as it was";
}

namespace {

// A process of another program that holds the lock of folder until the object goes.
class HolderOfTheFolderLock {
 public:
  explicit HolderOfTheFolderLock(const std::string& folder) {
    Shared<std::atomic<bool>>* locked = &locked_;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      **locked = true;
      pause();
      _exit(0);
    }
    while (!*locked_) {
    }
  }
  ~HolderOfTheFolderLock() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  Shared<std::atomic<bool>> locked_;
  pid_t pid_ = -1;
};

}  // namespace

// Another program that holds the folder's lock makes the moves that need it wait a bounded time only, then fail with a
// reason that names the folder, and so the makers of work files there; once it lets go, both go on.
TEST_F(WorkLocks, AFolderLockHeldByAnotherProgramIsWaitedForABoundedTime) {
  SysTestingDiskScope disk(kSysTestingExfatFuse);
  SysTestingSetLockWait(200);
  MakeDir("locked");
  Write("from", "moved");
  {
    const HolderOfTheFolderLock holder(Path("locked"));
    errno = 0;
    EXPECT_FALSE(SysRenameNoReplace(Path("from"), Path("locked/to")));
    EXPECT_EQ(errno, EAGAIN);
    const std::string why = SysErrorText(errno);
    EXPECT_NE(why.find(Path("locked")), std::string::npos) << why;
    EXPECT_NE(why.find("locked by another program"), std::string::npos) << why;
    EXPECT_EQ(ReadFile(Path("from")), "moved");
    std::string path;
    WorkHold hold;
    EXPECT_LT(WorkFileCreate(Path("locked"), "x", &path, &hold), 0);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_NE(SysErrorText(errno).find(Path("locked")), std::string::npos);
  }
  EXPECT_TRUE(SysRenameNoReplace(Path("from"), Path("locked/to")));
  EXPECT_EQ(ReadFile(Path("locked/to")), "moved");
  SysTestingSetLockWait(5000);
}

// Where the folder lock cannot be had (a folder that may be written but not read, a disk that keeps no locks), a move
// that needs it is refused with a reason, never made unguarded: four movers at once are all refused and keep their
// files. Work files are made there all the same, and no clean-up takes what it cannot lock.
TEST_F(WorkLocks, AMoveThatCannotHaveTheFolderLockIsRefused) {
  SysTestingDiskScope disk(kSysTestingExfatFuse);
  MakeDir("dropbox");
  MakeDir("mine");
  const std::string box = Path("dropbox"), mine = Path("mine");
  const int status = testchild::ExitStatusUnprivileged(root_.string(), [&] {
    if (chmod(box.c_str(), 0333) != 0) return 1;
    for (int m = 0; m < 4; ++m) std::ofstream(mine + "/from" + std::to_string(m)) << m;
    std::vector<pid_t> movers;
    for (int m = 0; m < 4; ++m) {
      const pid_t pid = fork();
      if (pid == 0) {
        errno = 0;
        const bool moved = SysRenameNoReplace(mine + "/from" + std::to_string(m), box + "/to");
        _exit(moved ? 10 : errno == EACCES && SysErrorText(errno).find(box) != std::string::npos ? 0 : 11);
      }
      movers.push_back(pid);
    }
    for (const pid_t pid : movers) {
      int s = 0;
      waitpid(pid, &s, 0);
      if (!WIFEXITED(s) || WEXITSTATUS(s) != 0) return 2;
    }
    for (int m = 0; m < 4; ++m)
      if (ReadFile(mine + "/from" + std::to_string(m)) != std::to_string(m)) return 3;
    return 0;
  });
  if (status < 0) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_EQ(status, 0);

  SysTestingSetFlockError(ENOLCK);
  Write("from", "moved");
  errno = 0;
  EXPECT_FALSE(SysRenameNoReplace(Path("from"), Path("mine/to")));
  EXPECT_EQ(errno, ENOLCK);
  EXPECT_NE(SysErrorText(errno).find("keeps no locks"), std::string::npos) << SysErrorText(errno);
  EXPECT_EQ(ReadFile(Path("from")), "moved");
  std::string path;
  {
    WorkHold hold;
    const int fd = WorkFileCreate(Path("mine"), "x", &path, &hold);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_EQ(RemoveStaleWork(Path("mine"), "x"), 0) << "nothing is taken where nothing can be locked";
  EXPECT_TRUE(std::filesystem::exists(path));
  SysTestingSetFlockError(0);
  EXPECT_EQ(RemoveStaleWork(Path("mine"), "x"), 1);
}

// A clean-up killed once it holds what an ended maker left, before removing it, leaves it to the next one.
TEST_F(WorkLocks, ACleanUpKilledHoldingALeftoverLeavesItToTheNext) {
  std::string file, folder;
  {
    WorkHold fileHold, folderHold;
    const int fd = WorkFileCreate(root_.string(), "a.ini", &file, &fileHold);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(WorkFolderCreate(root_.string(), "a.ini", &folder, &folderHold));
    Write(std::filesystem::path(folder).filename().string() + "/inside", "x");
  }
  EXPECT_TRUE(testchild::KilledAt("workfiles.stale-taken", [&] { RemoveStaleWork(root_.string(), "a.ini"); }));
  EXPECT_EQ(Names(root_.string()).size(), 2u);
  EXPECT_EQ(RemoveStaleWork(root_.string(), "a.ini"), 2);
  EXPECT_EQ(Names(root_.string()), std::vector<std::string>{});
}
