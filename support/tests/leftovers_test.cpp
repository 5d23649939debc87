// Tests of how the file layer judges what a writer left (work files and folders, placeholders of earlier releases):
// after a restart under the same process id, of a process of another user, and with several movers at one name.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/killpoint.h"
#include "support/sysfiles.h"
#include "support/sysfiles_testing.h"
#include "support/tests/child_process.h"
#include "support/tests/tempfolder.h"
#include "support/workfiles.h"
#include "tests/common/exfat_disk.h"

using namespace qstd;

namespace {

// Memory shared with the children of a test: what they report back.
template <class T>
class Shared {
 public:
  Shared() : p_(static_cast<T*>(mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    new (p_) T();
  }
  ~Shared() { munmap(p_, sizeof(T)); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  T* operator->() { return p_; }
  T& operator*() { return *p_; }

 private:
  T* p_;
};

}  // namespace

using Leftovers = TempFolderTest;

// A work entry is its maker's while the maker holds its lock, whatever the id in its name says: this process's own work
// stays while held and is a leftover once let go, though that id runs. Names of earlier releases, which no lock
// guards, are judged by their id: one under this process's id is an earlier run's, one of a running process stays.
TEST_F(Leftovers, WorkIsKnownByTheLockItsMakerHolds) {
  std::string file, folder;
  WorkHold fileHold, folderHold;
  const int fd = WorkFileCreate(Path(""), "a.ini", &file, &fileHold);
  ASSERT_GE(fd, 0);
  ::close(fd);  // the data's descriptor goes; the hold keeps the lock
  ASSERT_TRUE(WorkFolderCreate(Path(""), "a.ini", &folder, &folderHold));
  const std::string fileName = std::filesystem::path(file).filename().string();
  const std::string folderName = std::filesystem::path(folder).filename().string();
  long pid = 0;
  ASSERT_TRUE(ParseWorkName(fileName, nullptr, &pid));
  EXPECT_EQ(pid, long(::getpid()));
  const std::string earlierRun = ".a.ini.dolvtmp-" + std::to_string(::getpid()) + "-abc123";
  const std::string running = ".a.ini.dolvtmp-" + std::to_string(::getppid()) + "-abc123";
  Write(earlierRun, "x");
  Write(running, "x");
  EXPECT_FALSE(WorkIsStale(Path(""), fileName));
  EXPECT_FALSE(WorkIsStale(Path(""), folderName));
  EXPECT_TRUE(WorkIsStale(Path(""), earlierRun));
  EXPECT_FALSE(WorkIsStale(Path(""), running)) << "an earlier release's running maker";
  EXPECT_EQ(RemoveStaleWork(Path(""), "a.ini"), 1) << "the earlier run's";
  fileHold.Release();
  folderHold.Release();
  EXPECT_TRUE(WorkIsStale(Path(""), fileName));
  EXPECT_EQ(RemoveStaleWork(Path(""), "a.ini"), 2);
  EXPECT_EQ(Names(root_.string()), std::vector<std::string>{running});
  EXPECT_NE(WorkName("a"), WorkName("a"));
}

// A restart gives the program its old process id again (in a container always): what the run before left under that
// id is an earlier run's, not this one's, and the next writer removes it: a work file and a work folder of a killed
// writer, and a placeholder of an earlier release. The run's own work stays while it runs.
TEST_F(Leftovers, ARestartUnderTheSameIdRemovesWhatTheRunBeforeLeft) {
  const std::string folder = Path("");
  const int made = testchild::ExitStatusInNewPidNamespace([&] {
    std::string path;
    WorkHold fileHold, folderHold;
    const int fd = WorkFileCreate(folder, "dolvrec.dat", &path, &fileHold);
    if (fd < 0 || !WorkFolderCreate(folder, "evicting", &path, &folderHold)) return 1;
    std::ofstream(folder + "/dolvrec.dat", std::ios::binary) << SysTestingPlaceholderBytes(::getpid());
    raise(SIGKILL);
    return 2;
  });
  if (made < 0) GTEST_SKIP() << "no pid namespace can be made here (needs root and unshare)";
  ASSERT_EQ(made, 128 + SIGKILL);
  ASSERT_EQ(Names(folder).size(), 3u);

  // Under the id the killed run had.
  const int judged = testchild::ExitStatusInNewPidNamespace([&] {
    if (!SysIsStalePlaceholder(folder + "/dolvrec.dat")) return 10;
    std::string mine;
    WorkHold hold;
    const int fd = WorkFileCreate(folder, "dolvrec.dat", &mine, &hold);
    if (fd < 0) return 11;
    ::close(fd);
    if (RemoveStaleWork(folder, "dolvrec.dat") != 1 || RemoveStaleWork(folder, "evicting") != 1) return 12;
    if (!std::filesystem::exists(mine)) return 13;
    if (SysRemoveLeftover(folder + "/dolvrec.dat", false) != SysLeftover::Placeholder) return 14;
    ::unlink(mine.c_str());
    return 0;
  });
  EXPECT_EQ(judged, 0);
  EXPECT_EQ(Names(folder), std::vector<std::string>{});
}

// A process of another user that runs keeps what it made since it started, also where the judge may not signal it
// (EPERM): its placeholder and its work file stay, and no move takes the placeholder's name. Only what it cannot have
// made, the work of an earlier run of its id, goes.
TEST_F(Leftovers, ARunningProcessOfAnotherUserKeepsItsLeftovers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes as two other users";
  constexpr uid_t kMaker = 65534, kJudge = 65533;
  const testchild::Running maker([] {
    if (setresgid(kMaker, kMaker, kMaker) != 0 || setresuid(kMaker, kMaker, kMaker) != 0) _exit(1);
  });
  ASSERT_GT(maker.Pid(), 0);
  // The judge's own folder, which it may write: the maker's files there are the judge's to remove, if they were stale.
  const std::string folder = Path("shared");
  MakeDir("shared");
  ::chmod(folder.c_str(), 0777);
  const std::string id = std::to_string(maker.Pid());
  const std::string placeholder = folder + "/dolvrec.dat", work = ".dolvrec.dat.dolvtmp-" + id + "-Ab3xYz";
  std::ofstream(placeholder, std::ios::binary) << SysTestingPlaceholderBytes(maker.Pid());
  std::ofstream(folder + "/" + work) << "the maker's";
  std::ofstream(folder + "/from") << "moved";
  for (const std::string& n : Names(folder)) ::chown((folder + "/" + n).c_str(), kMaker, kMaker);
  auto judge = [&] {
    if (setresgid(kJudge, kJudge, kJudge) != 0 || setresuid(kJudge, kJudge, kJudge) != 0) return 1;
    errno = 0;
    if (kill(maker.Pid(), 0) == 0 || errno != EPERM) return 2;  // the judge may not signal the maker
    if (SysIsStalePlaceholder(placeholder) || WorkIsStale(folder, work)) return 3;
    if (RemoveStaleWork(folder, "dolvrec.dat") != 0 || SysRemoveLeftover(placeholder, true) != SysLeftover::None)
      return 4;
    if (SysRenameNoReplace(folder + "/from", placeholder) || errno != EEXIST) return 5;
    return 0;
  };
  const pid_t judging = fork();
  if (judging == 0) _exit(judge());
  int status = -1;
  ASSERT_EQ(waitpid(judging, &status, 0), judging);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(SysPlaceholderMaker(placeholder), long(maker.Pid()));
  EXPECT_EQ(ReadFile(folder + "/" + work), "the maker's");
  EXPECT_EQ(ReadFile(folder + "/from"), "moved");
}

// Where do the movers of the race below start, and how did each fare: 1 moved, 2 refused (EEXIST), 3 failed otherwise.
struct Race {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> result[4];
};

// Four processes move a file of their own onto one name at once, again and again, on the given disk, the name held by a
// placeholder of an earlier release whose maker has ended: each round exactly one takes the name and holds it with its
// bytes, the others are refused and keep their files, nothing is kept aside and nothing else is left. With userMoves
// the fourth is another program's plain rename, which replaces whatever stands there: of the file layer's three at
// most one takes the name, the others keep their files, and still nothing is kept aside or left. Answers how often a
// mover of the file layer put its file over the user's in the one call after its last look.
int FourMoversRace(const std::string& folder, int rounds, bool userMoves = false) {
  const std::string to = folder + "/to";
  Shared<Race> race;
  int oneWinner = 0, lost = 0, usersOverwritten = 0;
  std::vector<std::string> leftBeside;
  auto bytesOf = [](int m, int round) { return "mover " + std::to_string(m) + " round " + std::to_string(round); };
  for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
    std::ofstream(to, std::ios::binary) << SysTestingPlaceholderBytes(testchild::EndedPid());
    race->ready = 0;
    race->go = false;
    std::vector<pid_t> movers;
    for (int m = 0; m < 4; ++m) {
      const std::string from = folder + "/from" + std::to_string(m);
      std::ofstream(from) << bytesOf(m, round);
      race->result[m] = 0;
      const pid_t pid = fork();
      if (pid == 0) {
        race->ready.fetch_add(1);
        while (!race->go.load()) {
        }
        errno = 0;
        bool moved = false;
        if (userMoves && m == 3) moved = ::rename(from.c_str(), to.c_str()) == 0;
        else moved = m % 2 == 0 ? SysRenameNoReplace(from, to) : SysMoveFile(from, to, 0);
        race->result[m] = moved ? 1 : errno == EEXIST ? 2 : 3;
        _exit(0);
      }
      movers.push_back(pid);
    }
    while (race->ready.load() != 4) {
    }
    race->go = true;
    for (const pid_t pid : movers) waitpid(pid, nullptr, 0);
    int winners = 0, winner = -1;
    for (int m = 0; m < (userMoves ? 3 : 4); ++m) {
      const int r = race->result[m];
      const std::string from = folder + "/from" + std::to_string(m);
      if (r == 1) {
        ++winners;
        winner = m;
      } else {
        EXPECT_EQ(r, 2) << "round " << round << ", mover " << m;
        EXPECT_EQ(ReadFile(from), bytesOf(m, round));
      }
    }
    const std::string at = ReadFile(to);
    if (userMoves) {
      EXPECT_LE(winners, 1) << "round " << round;
      EXPECT_EQ(race->result[3].load(), 1);
      if (winners == 1 && at == bytesOf(winner, round)) ++usersOverwritten;
      else EXPECT_EQ(at, bytesOf(3, round)) << "round " << round;
    } else if (winners == 1) {
      ++oneWinner;
      if (at != bytesOf(winner, round)) ++lost;
    }
    for (const std::string& n : Names(folder))
      if (n != "to" && n.rfind("from", 0) != 0) leftBeside.push_back(n);
    for (const std::string& n : Names(folder)) std::filesystem::remove(folder + "/" + n);
  }
  if (!userMoves) {
    EXPECT_EQ(oneWinner, rounds) << "rounds with exactly one winner";
    EXPECT_EQ(lost, 0) << "winners whose bytes are not at the name";
  }
  EXPECT_EQ(leftBeside, std::vector<std::string>{}) << "kept aside or left behind";
  return usersOverwritten;
}

TEST_F(Leftovers, FourMoversOntoALeftPlaceholderHaveOneWinnerAndLoseNothing) {
  SysTestingDiskScope scope(kSysTestingExfatFuse);
  FourMoversRace(root_.string(), 200);
  RecordProperty("a user's file overwritten in the one call", FourMoversRace(root_.string(), 100, true));
}

TEST_F(Leftovers, FourMoversOntoALeftPlaceholderHaveOneWinnerOnARealExfatDisk) {
  testdisk::ExfatDisk disk(root_.string());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  FourMoversRace(disk.Path(), 150);
  RecordProperty("a user's file overwritten in the one call", FourMoversRace(disk.Path(), 100, true));
}
