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

using testchild::Shared;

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

// Who the fourth racer below is: a mover of the file layer like the other three, another program's plain rename, which
// replaces whatever stands at the name, or the file layer's removal of the leftover at the name.
enum class Fourth { Mover, UserRename, Remover };

// Four processes race at one name, again and again, on the given disk, the name free or held by a placeholder of an
// earlier release whose maker has ended. Of the file layer's movers exactly one takes the name each round (at most one
// beside another program's rename) and holds it with its bytes, the others are refused and keep their files; a remover
// racing them deletes none of their files. Nothing is kept aside or left. Answers how often a mover of the file layer
// put its file over the user's in the one call after its last look.
int FourMoversRace(const std::string& folder, int rounds, bool placeholder, Fourth fourth = Fourth::Mover) {
  const std::string to = folder + "/to";
  Shared<Race> race;
  int oneWinner = 0, lost = 0, usersOverwritten = 0;
  std::vector<std::string> leftBeside;
  auto bytesOf = [](int m, int round) { return "mover " + std::to_string(m) + " round " + std::to_string(round); };
  const int movers = fourth == Fourth::Mover ? 4 : 3;
  for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
    if (placeholder) std::ofstream(to, std::ios::binary) << SysTestingPlaceholderBytes(testchild::EndedPid());
    race->ready = 0;
    race->go = false;
    std::vector<pid_t> pids;
    for (int m = 0; m < 4; ++m) {
      const std::string from = folder + "/from" + std::to_string(m);
      if (m < movers || fourth == Fourth::UserRename) std::ofstream(from) << bytesOf(m, round);
      race->result[m] = 0;
      const pid_t pid = fork();
      if (pid == 0) {
        race->ready.fetch_add(1);
        while (!race->go.load()) {
        }
        errno = 0;
        bool moved = false;
        if (m == 3 && fourth == Fourth::UserRename) moved = ::rename(from.c_str(), to.c_str()) == 0;
        else if (m == 3 && fourth == Fourth::Remover) moved = SysRemoveLeftover(to, false) != SysLeftover::None;
        else moved = m % 2 == 0 ? SysRenameNoReplace(from, to) : SysMoveFile(from, to, 0);
        race->result[m] = moved ? 1 : errno == EEXIST ? 2 : 3;
        _exit(0);
      }
      pids.push_back(pid);
    }
    while (race->ready.load() != 4) {
    }
    race->go = true;
    for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
    int winners = 0, winner = -1;
    for (int m = 0; m < movers; ++m) {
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
    if (fourth == Fourth::UserRename) {
      EXPECT_LE(winners, 1) << "round " << round;
      EXPECT_EQ(race->result[3].load(), 1);
      if (winners == 1 && at == bytesOf(winner, round)) ++usersOverwritten;
      else EXPECT_EQ(at, bytesOf(3, round)) << "round " << round;
    } else {
      // A remover may come first and remove the placeholder, or after the winner and find its file, which it leaves.
      if (winners == 1) ++oneWinner;
      if (winners == 1 && at != bytesOf(winner, round)) ++lost;
    }
    for (const std::string& n : Names(folder))
      if (n != "to" && n.rfind("from", 0) != 0) leftBeside.push_back(n);
    for (const std::string& n : Names(folder)) std::filesystem::remove(folder + "/" + n);
  }
  if (fourth != Fourth::UserRename) {
    EXPECT_EQ(oneWinner, rounds) << "rounds with exactly one winner";
    EXPECT_EQ(lost, 0) << "winners whose bytes are not at the name";
  }
  EXPECT_EQ(leftBeside, std::vector<std::string>{}) << "kept aside or left behind";
  return usersOverwritten;
}

// Four movers at a free name and at a left placeholder's, on a disk with neither the no-replace rename nor links.
void FourMoversAtOneName(const std::string& folder) {
  FourMoversRace(folder, 100, false);
  FourMoversRace(folder, 100, true);
}

// A remover of the placeholder among three movers, and another program's plain rename among three.
void OthersAmongThreeMovers(const std::string& folder) {
  FourMoversRace(folder, 100, true, Fourth::Remover);
  ::testing::Test::RecordProperty("a user's file overwritten in the one call",
                                  FourMoversRace(folder, 100, true, Fourth::UserRename));
}

TEST_F(Leftovers, FourMoversAtOneNameHaveOneWinnerAndLoseNothing) {
  SysTestingDiskScope scope(kSysTestingExfatFuse);
  FourMoversAtOneName(root_.string());
}

TEST_F(Leftovers, FourMoversAtOneNameHaveOneWinnerOnARealExfatDisk) {
  testdisk::ExfatDisk disk(root_.string());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  FourMoversAtOneName(disk.Path());
}

TEST_F(Leftovers, ARemoverOrAnotherProgramAmongMoversLosesNothing) {
  SysTestingDiskScope scope(kSysTestingExfatFuse);
  OthersAmongThreeMovers(root_.string());
}

TEST_F(Leftovers, ARemoverOrAnotherProgramAmongMoversLosesNothingOnARealExfatDisk) {
  testdisk::ExfatDisk disk(root_.string());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  OthersAmongThreeMovers(disk.Path());
}

namespace {

// When another program's rename of the next test starts: at the judge's verdict, or as the judge's call begins, and
// after how many microseconds of its own.
struct UserRename {
  std::atomic<bool> go{false};
  std::atomic<long> delayNs{0};
};
Shared<UserRename>* g_userRename = nullptr;

long NowNs() {
  timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

// What another program's rename met in the trials below: each trial's user file found at the name, or replaced there
// by the mover's file in the one call after its last look.
struct Outcome {
  int atItsName = 0;
  int replaced = 0;
  int refused = 0;  // a user's folder onto a name that a file held
};

// Another program renames a file (or a folder) of its own onto the name at a random moment of the file layer's call
// act, which removes the stale placeholder there or moves a file or folder over it: released as the call begins or at
// its verdict, then after a random wait of up to spreadNs. The user's file is never deleted, nor kept aside; it is at
// its name after every trial, but where the mover's rename (on a disk without the exchange of two names) met it in the
// moment of its one call. The mover's file is then at from or at the name, and nothing is left beside.
Outcome UserRenamesDuring(const std::string& folder, const std::function<bool()>& act, bool moverFolder, bool userFolder,
                          int trials, long spreadNs) {
  const std::string to = folder + "/to", from = folder + "/from", users = folder + "/users";
  Shared<UserRename> race;
  g_userRename = &race;
  SetKillPointHook([](const char* point) {
    if (std::strcmp(point, "sysfiles.leftover-judged") == 0 && g_userRename) (*g_userRename)->go = true;
  });
  Outcome out;
  unsigned seed = 12345;
  for (int trial = 0; trial < trials && !::testing::Test::HasFailure(); ++trial) {
    std::ofstream(to, std::ios::binary) << SysTestingPlaceholderBytes(testchild::EndedPid());
    const std::string userBytes = "the user's " + std::to_string(trial);
    if (userFolder) {
      std::filesystem::create_directory(users);
      std::ofstream(users + "/inside") << userBytes;
    } else {
      std::ofstream(users) << userBytes;
    }
    if (moverFolder) {
      std::filesystem::create_directory(from);
      std::ofstream(from + "/inside") << "moved";
    } else {
      std::ofstream(from) << "moved";
    }
    seed = seed * 1103515245u + 12345u;
    race->delayNs = long(seed >> 8) % spreadNs;
    race->go = false;
    const bool atTheStart = trial % 2 == 0;
    int readyPipe[2];
    if (pipe(readyPipe) != 0) break;
    const pid_t user = fork();
    if (user == 0) {
      close(readyPipe[0]);
      (void)!write(readyPipe[1], "r", 1);
      while (!race->go.load()) {
      }
      for (const long until = NowNs() + race->delayNs.load(); NowNs() < until;) {
      }
      const int renamed = ::rename(users.c_str(), to.c_str());
      _exit(renamed == 0 ? 0 : 100 + errno);
    }
    close(readyPipe[1]);
    char ready = 0;
    EXPECT_EQ(read(readyPipe[0], &ready, 1), 1);  // the user's program waits for its moment
    close(readyPipe[0]);
    if (atTheStart) race->go = true;
    act();
    race->go = true;  // the verdict may not come (the user's file came first)
    int status = -1;
    EXPECT_EQ(waitpid(user, &status, 0), user);
    EXPECT_TRUE(WIFEXITED(status));
    const std::string inside = userFolder ? to + "/inside" : to;
    const int refusedWith = WEXITSTATUS(status) - 100;
    auto fileAt = [](const std::string& path) {
      return std::filesystem::is_regular_file(std::filesystem::symlink_status(path)) ? ReadFile(path) : std::string();
    };
    if (refusedWith == ENOTDIR || refusedWith == EISDIR) {
      // A folder does not replace a file, nor a file a folder: the user's rename was refused by the system, and what
      // it would have moved stays where it was.
      EXPECT_EQ(fileAt(userFolder ? users + "/inside" : users), userBytes) << "trial " << trial;
      ++out.refused;
    } else if (fileAt(inside) == userBytes) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      ++out.atItsName;
    } else {
      ++out.replaced;
      EXPECT_EQ(fileAt(moverFolder ? to + "/inside" : to), "moved") << "trial " << trial;
    }
    std::vector<std::string> names = Names(folder);
    std::erase(names, "to");
    std::erase(names, "from");
    if (refusedWith == ENOTDIR || refusedWith == EISDIR) std::erase(names, "users");
    EXPECT_EQ(names, std::vector<std::string>{}) << "trial " << trial << ": kept aside or left beside";
    for (const std::string& n : Names(folder)) std::filesystem::remove_all(folder + "/" + n);
  }
  SetKillPointHook(nullptr);
  g_userRename = nullptr;
  return out;
}

// The removals and moves over a stale placeholder, file and folder, with another program's file or folder renamed onto
// the name at random moments, on the given disk: a removal never deletes the user's file; a move never replaces it
// where the disk can exchange two names, and elsewhere only in the one call after its last look, which is counted.
void UserRenamesAtRandomMoments(const std::string& folder, bool exchange, long spreadNs) {
  const std::string to = folder + "/to", from = folder + "/from";
  struct Case {
    const char* name;
    std::function<bool()> act;
    bool moverFolder, userFolder;
  } cases[] = {
      {"removal, a user's file", [&] { return SysRemoveLeftover(to, false) != SysLeftover::None; }, false, false},
      {"removal, a user's folder", [&] { return SysRemoveLeftover(to, false) != SysLeftover::None; }, false, true},
      {"move of a file", [&] { return SysRenameNoReplace(from, to); }, false, false},
      {"move of a folder", [&] { return SysMoveFile(from, to, 0); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = UserRenamesDuring(folder, c.act, c.moverFolder, c.userFolder, 120, spreadNs);
    if (exchange || std::string(c.name).rfind("removal", 0) == 0) EXPECT_EQ(out.replaced, 0);
    ::testing::Test::RecordProperty(std::string(c.name) + ": the user's replaced in the one call", out.replaced);
  }
}

}  // namespace

TEST_F(Leftovers, AUsersRenameAtARandomMomentOfARemovalOrMoveIsNeverLost) {
  UserRenamesAtRandomMoments(root_.string(), true, 200000);
}

TEST_F(Leftovers, AUsersRenameAtARandomMomentOfARemovalOrMoveIsNeverLostWithoutExchangeOrLinks) {
  SysTestingDiskScope scope(kSysTestingExfatFuse);
  UserRenamesAtRandomMoments(root_.string(), false, 200000);
}

TEST_F(Leftovers, AUsersRenameAtARandomMomentOfARemovalOrMoveIsNeverLostOnARealExfatDisk) {
  testdisk::ExfatDisk disk(root_.string());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  UserRenamesAtRandomMoments(disk.Path(), false, 3000000);
}
