// Tests of RunProcess against real child processes: exit codes, time-outs, literal arguments, folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
  EXPECT_TRUE(ProcessSucceeded(RunProcess("/bin/true", {}, "", true, 5000, false)));
  EXPECT_FALSE(ProcessSucceeded(RunProcess("/bin/false", {}, "", true, 5000, false)));
}

TEST(RunProcess, StartFailures) {
  EXPECT_EQ(RunProcess("/nonexistent/program", {}, "", true, 1000, false), -1);
  EXPECT_EQ(RunProcess("no-such-program-on-path", {}, "", true, 1000, true), -1);
  EXPECT_EQ(RunProcess("/nonexistent/program", {}, "", false, 0, false), 0);
  EXPECT_FALSE(ProcessSucceeded(-1));
}

// A child that outlives its time-out is killed and reaped: no zombie remains.
TEST(RunProcess, TimeOutKillsAndReaps) {
  TempDir tmp;
  const std::string pidFile = tmp.file("pid");
  const auto start = std::chrono::steady_clock::now();
  const int r = RunProcess("/bin/sh", {"-c", "echo $$ > \"$0\"; exec sleep 30", pidFile}, "", true, 300, false);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r, kProcessStillActive);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  const pid_t pid = static_cast<pid_t>(std::stol(ReadText(pidFile)));
  ASSERT_GT(pid, 0);
  // Reaped: the pid is no child of ours any more, and no process of that id is left.
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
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
  ASSERT_EQ(RunProcess("/usr/bin/python3", args, "", true, 10000, false), 0);
  std::string expected;
  for (const std::string& a : tricky) expected += a + '\0';
  EXPECT_EQ(ReadText(out), expected);
  EXPECT_FALSE(std::filesystem::exists(canary));
}

TEST(RunProcess, WorkingFolderAndPathSearch) {
  TempDir tmp;
  // With a program path, the child starts in the given folder.
  ASSERT_EQ(RunProcess("/bin/sh", {"-c", "pwd > here"}, tmp.path(), true, 5000, false), 0);
  EXPECT_EQ(ReadText(tmp.file("here")), std::filesystem::canonical(tmp.path()).string() + "\n");
  // Looked up on PATH, the program keeps the current folder.
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(RunProcess("sh", {"-c", "pwd > \"$0\"", tmp.file("cwd")}, tmp.path(), true, 5000, true), 0);
  EXPECT_EQ(ReadText(tmp.file("cwd")), cwd + "\n");
}

// Only the standard descriptors reach the child.
TEST(RunProcess, NoDescriptorIsInherited) {
  TempDir tmp;
  const int fd = open(tmp.file("held").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(fd, 3);
  const std::string probe = "if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then exit 7; fi; exit 0";
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", probe}, "", true, 5000, false), 0);
  close(fd);
}

TEST(RunProcess, WithoutWaitStartsAndReaps) {
  TempDir tmp;
  const std::string done = tmp.file("done");
  EXPECT_NE(RunProcess("/bin/sh", {"-c", "echo ok > \"$0\"", done}, "", false, 0, false), 0);
  for (int i = 0; i < 500 && ReadText(done) != "ok\n"; ++i) usleep(10000);
  EXPECT_EQ(ReadText(done), "ok\n");
}
