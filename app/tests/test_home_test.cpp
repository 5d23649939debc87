// The suite runs as root on CI: a Qt test started without the user folders' variables must leave nothing in the home
// or temporary folder it was given. The test main gives each test process folders of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/app_test_util.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Everything below folder, links not followed.
std::vector<std::string> contents(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(it->path().string());
  return out;
}

// Runs this test program on the filter in a child whose environment lacks the user folders' variables, with HOME and
// TMPDIR set to the given folders and its output going to the file out; its exit status.
int runUnderHome(const std::string& filter, const std::string& home, const std::string& tmp, const std::string& out) {
  static const char* const kDropped[] = {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                         "DOLV_REGISTRY_DIR", "DOLV_DATA_DIR", "HOME", "TMPDIR", "QT_QPA_PLATFORM"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool keep = true;
    for (const char* name : kDropped)
      keep = keep && !(std::strncmp(*e, name, std::strlen(name)) == 0 && (*e)[std::strlen(name)] == '=');
    if (keep) env.emplace_back(*e);
  }
  env.push_back("HOME=" + home);
  env.push_back("TMPDIR=" + tmp);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filterArg = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), filterArg.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(out.c_str(), "w", stdout)) _exit(126);
    execve(self.c_str(), argv, envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The real folder picker: Qt keeps its history in the configuration folder, and the application needs a runtime
// folder; without the test main's folders they would land in $HOME/.config and $TMPDIR/runtime-<user>.
TEST(TestMain, QtTestWithoutUserFoldersLeavesNothingInHomeOrTemp) {
  TempDir dir;
  const std::string home = dir.file("home"), tmp = dir.file("tmp");
  fs::create_directory(home);
  fs::create_directory(tmp);
  ASSERT_EQ(runUnderHome("DirDialog.RealFolderPickerChoosesTheTypedFolder", home, tmp, dir.file("out.txt")), 0);
  EXPECT_NE(ReadText(dir.file("out.txt")).find("[  PASSED  ] 1 test."), std::string::npos);
  EXPECT_EQ(contents(home), std::vector<std::string>{});
  EXPECT_EQ(contents(tmp), std::vector<std::string>{});
}

}  // namespace
