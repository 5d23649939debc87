// Bench: the moment in which a no-replace move on exFAT through FUSE (a disk with neither the no-replace rename nor hard
// links) could replace a file that another program moves to the same name, which no call on such a disk closes. It
// prints how long a move takes from the point where it has found the name free (kill point
// "sysfiles.placeholder-made") to its end, and how often a file moved to the name by another process was overwritten:
// moved at that point, and at a random moment of the move. Needs root (a loop device and FUSE); says why and ends
// where it cannot mount its disk.
//
//   noreplace_bench [trials at the point, default 6000] [trials at random, default 4000] [random spread in µs, 400]
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/killpoint.h"
#include "support/sysfiles.h"
#include "tests/common/exfat_disk.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the mover and the other program share: the trial the other program is to move its file in, when, and that it
// did.
struct Race {
  std::atomic<int> trial{0};
  std::atomic<long> delayNs{-1};  // -1: at once
  std::atomic<int> done{0};
  std::atomic<bool> stop{false};
};

Race* g_race = nullptr;
int g_trial = 0;
bool g_atPoint = false;
Clock::time_point g_found;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void SpinFor(long ns) {
  const auto until = Clock::now() + std::chrono::nanoseconds(ns);
  while (Clock::now() < until) {
  }
}

// The other program: it moves its file to the name when told, by a plain rename, as any program does.
void OtherProgram(Race* race, const std::string& users, const std::string& to) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int seen = 0; !race->stop.load();) {
    const int t = race->trial.load();
    if (t == seen) continue;
    seen = t;
    const long delay = race->delayNs.load();
    if (delay > 0) SpinFor(delay);
    ::rename(users.c_str(), to.c_str());
    race->done.store(t);
  }
  _exit(0);
}

// Runs trials of a move racing the other program; answers how often the other program's file was overwritten.
// counter numbers the trials across calls.
int RaceTrials(Race* race, const std::string& folder, int trials, bool atPoint, long spreadNs, int* counter) {
  const std::string from = folder + "/from", to = folder + "/to", users = folder + "/users";
  std::mt19937 rng(20261214);
  int overwritten = 0;
  g_atPoint = atPoint;
  for (int t = 0; t < trials; ++t) {
    std::ofstream(from) << "the mover's " << t;
    std::ofstream(users) << "the other program's " << t;
    const int trial = ++*counter;
    g_trial = trial;
    race->delayNs = atPoint ? -1 : std::uniform_int_distribution<long>(0, spreadNs)(rng);
    if (!atPoint) race->trial.store(trial);  // the other program's wait starts with the move
    qstd::SysRenameNoReplace(from, to);
    if (race->trial.load() != trial) race->trial.store(trial);
    while (race->done.load() != trial) {
    }
    // Overwritten: the name holds the mover's bytes, and the other program's file is nowhere.
    if (Read(to).rfind("the mover's", 0) == 0 && !std::filesystem::exists(users)) ++overwritten;
    for (const char* n : {"/from", "/to", "/users"}) std::filesystem::remove(folder + n);
  }
  return overwritten;
}

}  // namespace

int main(int argc, char** argv) {
  const int atPointTrials = argc > 1 ? std::atoi(argv[1]) : 6000;
  const int randomTrials = argc > 2 ? std::atoi(argv[2]) : 4000;
  const long spreadUs = argc > 3 ? std::atol(argv[3]) : 400;
  std::string base = (std::filesystem::temp_directory_path() / "noreplace_bench.XXXXXX").string();
  if (!mkdtemp(base.data())) return 1;
  {
    testdisk::ExfatDisk disk(base, 64u << 20);
    if (!disk.Mounted()) {
      std::printf("no exFAT disk: %s\n", disk.WhyNot().c_str());
    } else {
      const std::string folder = disk.Path();
      // One look at a free name: the moment a move leaves between its last look and its rename.
      std::vector<double> look;
      for (int i = 0; i < 2000; ++i) {
        struct stat st {};
        const auto t0 = Clock::now();
        ::lstat((folder + "/to").c_str(), &st);
        look.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::sort(look.begin(), look.end());
      std::printf("exFAT through FUSE: one look at a free name (lstat), median %.3f ms\n", look[look.size() / 2]);
      // The move's length from the point where the name was found free to its end.
      qstd::SetKillPointHook([](const char* point) {
        if (std::string(point) == "sysfiles.placeholder-made") g_found = Clock::now();
      });
      std::vector<double> ms;
      for (int i = 0; i < 2000; ++i) {
        std::ofstream(folder + "/from") << "x";
        qstd::SysRenameNoReplace(folder + "/from", folder + "/to");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - g_found).count());
        std::filesystem::remove(folder + "/to");
      }
      std::sort(ms.begin(), ms.end());
      std::printf("no-replace move: from the name found free to the move done, median %.3f ms\n", ms[ms.size() / 2]);

      auto* race = new (mmap(nullptr, sizeof(Race), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) Race();
      g_race = race;
      const pid_t other = fork();
      if (other == 0) OtherProgram(race, folder + "/users", folder + "/to");
      // At the point: the other program moves its file the moment the mover has found the name free.
      qstd::SetKillPointHook([](const char* point) {
        if (g_atPoint && std::string(point) == "sysfiles.placeholder-made") g_race->trial.store(g_trial);
      });
      int counter = 0;
      const int atPoint = RaceTrials(race, folder, atPointTrials, true, 0, &counter);
      std::printf("another program's file moved to the name when it was found free: overwritten %d of %d\n", atPoint,
                  atPointTrials);
      const int atRandom = RaceTrials(race, folder, randomTrials, false, spreadUs * 1000, &counter);
      std::printf("another program's file moved to the name at a random moment (0-%ld us into the move): overwritten %d of %d\n",
                  spreadUs, atRandom, randomTrials);
      race->stop = true;
      race->trial.store(-1);
      waitpid(other, nullptr, 0);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return 0;
}
