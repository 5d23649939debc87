// Tests of RunProcess against real child processes: exit codes, time-outs, literal arguments, folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/run_process.h"
#include "app/tests/app_test_util.h"

using namespace dolv;

TEST(RunProcess, ExitCodesArePassedThrough) {
  const std::vector<std::pair<std::string, int>> cases = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}};
  for (const auto& [script, code] : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(RunProcess("/bin/sh", {"-c", script}, "", true, kWaitForever, false), code);
  }
  // Exit codes have 8 bits here, so no program's own code can be taken for a time-out (259).
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", "exit 259"}, "", true, kWaitForever, false), 3);
  // A program killed by a signal has no exit code.
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", "kill -9 $$"}, "", true, kWaitForever, false), kProcessStillActive);
  // Time-outs far beyond what the programs need, so only their own answers are seen.
  EXPECT_TRUE(ProcessSucceeded(RunProcess("/bin/true", {}, "", true, 60000, false)));
  EXPECT_FALSE(ProcessSucceeded(RunProcess("/bin/false", {}, "", true, 60000, false)));
}

TEST(RunProcess, StartFailures) {
  EXPECT_EQ(RunProcess("/nonexistent/program", {}, "", true, 1000, false), -1);
  EXPECT_EQ(RunProcess("no-such-program-on-path", {}, "", true, 1000, true), -1);
  EXPECT_EQ(RunProcess("/nonexistent/program", {}, "", false, 0, false), 0);
  EXPECT_FALSE(ProcessSucceeded(-1));
}

namespace {

// The children of this process, running or ended and not yet reaped, by their ids (from /proc).
std::set<pid_t> ChildrenOfThisProcess() {
  std::set<pid_t> children;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read on from the last ')'.
    const std::string stat = ReadText(e.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == long(getpid()))
      children.insert(pid_t(std::stol(name)));
  }
  return children;
}

}  // namespace

// A child that outlives its time-out is killed and reaped: no zombie remains. Had it been waited for to its end,
// the answer would be its exit code.
TEST(RunProcess, TimeOutKillsAndReaps) {
  const std::set<pid_t> before = ChildrenOfThisProcess();
  EXPECT_EQ(RunProcess("/bin/sleep", {"30"}, "", true, 300, false), kProcessStillActive);
  // Reaped: no child of ours is left that was not there before, neither running nor a zombie.
  for (const pid_t child : ChildrenOfThisProcess()) EXPECT_TRUE(before.count(child)) << "child " << child << " is left";
}

// Arguments reach the program byte for byte: no shell ever sees them.
TEST(RunProcess, ArgumentsArriveLiterally) {
  TempDir tmp;
  const std::string out = tmp.file("args");
  const std::string canary = tmp.file("x");
  const std::vector<std::string> tricky = {
      "a b'\"$(touch " + canary + ")`touch " + canary + "`",
      "",
      "semi;colon && echo no | cat > " + canary,
      "*",
      "back\\slash\ttab",
  };
  std::vector<std::string> args = {std::string(DOLV_SOURCE_DIR) + "/app/tests/print_args.py", out};
  args.insert(args.end(), tricky.begin(), tricky.end());
  ASSERT_EQ(RunProcess("/usr/bin/python3", args, "", true, 60000, false), 0);
  std::string expected;
  for (const std::string& a : tricky) expected += a + '\0';
  EXPECT_EQ(ReadText(out), expected);
  EXPECT_FALSE(std::filesystem::exists(canary));
}

TEST(RunProcess, WorkingFolderAndPathSearch) {
  TempDir tmp;
  // With a program path, the child starts in the given folder.
  ASSERT_EQ(RunProcess("/bin/sh", {"-c", "pwd > here"}, tmp.path(), true, 60000, false), 0);
  EXPECT_EQ(ReadText(tmp.file("here")), std::filesystem::canonical(tmp.path()).string() + "\n");
  // Looked up on PATH, the program keeps the current folder.
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(RunProcess("sh", {"-c", "pwd > \"$0\"", tmp.file("cwd")}, tmp.path(), true, 60000, true), 0);
  EXPECT_EQ(ReadText(tmp.file("cwd")), cwd + "\n");
}

// Only the standard descriptors reach the child.
TEST(RunProcess, NoDescriptorIsInherited) {
  TempDir tmp;
  const int fd = open(tmp.file("held").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(fd, 3);
  const std::string probe = "if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then exit 7; fi; exit 0";
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", probe}, "", true, 60000, false), 0);
  close(fd);
}

TEST(RunProcess, WithoutWaitStartsAndReaps) {
  TempDir tmp;
  const std::string done = tmp.file("done");
  EXPECT_NE(RunProcess("/bin/sh", {"-c", "echo ok > \"$0\"", done}, "", false, 0, false), 0);
  for (int i = 0; i < 3000 && ReadText(done) != "ok\n"; ++i) usleep(10000);  // up to 30 s
  EXPECT_EQ(ReadText(done), "ok\n");
}
