// The small disk of the full-disk tests: a test process killed while its disk is mounted leaves no mount behind.
#include "tests/common/small_disk.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logdata/tests/logFixtures.h"

namespace {

namespace fs = std::filesystem;
using logtest::TempDir;

// The mount points of a mount table (/proc/.../mountinfo) that lie below folder.
std::vector<std::string> MountsBelow(const std::string& table, const std::string& folder) {
  std::vector<std::string> found;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point.rfind(folder + "/", 0) == 0) found.push_back(point);
  }
  return found;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child by its pid, killed and reaped however the test ends.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ > 0 && ::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  void reaped() { pid_ = -1; }

 private:
  pid_t pid_;
};

// A real small-disk test of this program, run in a child that stops once its disk is mounted and is then killed:
// the mount was the child's alone and went with it, never entering the machine's mount table.
TEST(SmallDisk, ATestKilledWhileItsDiskIsMountedLeavesNoMount) {
  TempDir dir;
  {
    testdisk::SmallDisk probe(dir.file("probe"), 1 << 20);
    if (!probe.Mounted()) GTEST_SKIP() << probe.WhyNot();
  }
  // The machine's table is read at all: it has mount points ("/" begins every one).
  ASSERT_FALSE(MountsBelow(testdisk::MachineMountTable(), "").empty());
  // Everything the child makes lands in a folder of this test's own.
  const std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string out = dir.file("out.txt");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("DOLV_TEST_STOP_WHEN_MOUNTED", "1", 1);
    if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(126);
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=LogArchiveImport.ASmallDiskTakesWhatFitsAndTellsTheRoomNeeded",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ChildGuard child(pid);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended before its disk was mounted:\n" << ReadText(out);

  // Mounted in the child's table only.
  EXPECT_EQ(MountsBelow(ReadText("/proc/" + std::to_string(pid) + "/mountinfo"), tmp).size(), 1u);
  EXPECT_EQ(MountsBelow(testdisk::MachineMountTable(), tmp), std::vector<std::string>{});
  EXPECT_EQ(MountsBelow(ReadText("/proc/self/mountinfo"), tmp), std::vector<std::string>{});

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  child.reaped();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(MountsBelow(testdisk::MachineMountTable(), tmp), std::vector<std::string>{});
  EXPECT_EQ(MountsBelow(ReadText("/proc/self/mountinfo"), tmp), std::vector<std::string>{});
}

}  // namespace
