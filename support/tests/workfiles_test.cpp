// Tests of the work file names: their form, and that only a dead writer's leftovers are removed.
#include "support/workfiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include "support/tests/tempfolder.h"

namespace {

// The id of a process that has ended (forked, exited and reaped).
long DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return long(pid);
}

}  // namespace

class WorkFiles : public TempFolderTest {};

TEST(WorkNames, FormIsRecognisedAndNothingElse) {
  struct Case {
    const char* name;
    bool work;
    const char* base;
    long pid;
  } cases[] = {
      {".dolv.ini.dolvtmp-1234-aB3xYz", true, "dolv.ini", 1234},
      {".import.dolvtmp-7-000000", true, "import", 7},
      {"..dolvtmp-12-abcdef", false, "", 0},           // no base
      {"dolv.ini.dolvtmp-1234-aB3xYz", false, "", 0},  // not hidden
      {".dolv.ini.dolvtmp-1234-aB3xY", false, "", 0},  // five characters
      {".dolv.ini.dolvtmp--aB3xYz", false, "", 0},     // no process id
      {".dolv.ini.dolvtmp-0-aB3xYz", false, "", 0},
      {".dolv.ini.dolvtmp-12a-aB3xYz", false, "", 0},
      {".dolv.ini.dolvtmp-12-aB3x.z", false, "", 0},
      {".dolv.ini.XXXXXX", false, "", 0},
      {"20240101.008", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string base;
    long pid = 0;
    EXPECT_EQ(qstd::ParseWorkName(c.name, &base, &pid), c.work) << c.name;
    if (!c.work) continue;
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(pid, c.pid);
  }
}

// Leftovers of an ended writer go, with a work folder's contents; a link inside is removed, not followed. The
// work of this process, of a running process, of another base, and every other name stay.
TEST_F(WorkFiles, OnlyAnEndedWritersLeftoversAreRemoved) {
  const std::string dead = std::to_string(DeadPid());
  const std::string running = std::to_string(long(getppid()));
  Write("outside/canary", "alive");
  for (const std::string& n : {".a.ini.dolvtmp-" + dead + "-abc123", ".a.ini.dolvtmp-" + running + "-abc123",
                               ".b.ini.dolvtmp-" + dead + "-abc123", std::string("a.ini"), std::string(".a.ini.backup")})
    Write("dir/" + n, "x");
  std::string own;
  const int fd = qstd::WorkFileCreate(Path("dir"), "a.ini", &own);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string folder = "dir/.import.dolvtmp-" + dead + "-Zz9Zz9";
  Write(folder + "/.part.x", "p");
  Write(folder + "/20240101.008", "log");
  std::filesystem::create_directory_symlink(Path("outside"), Path(folder + "/link"));

  EXPECT_EQ(qstd::RemoveStaleWork(Path("dir"), "a.ini"), 1);
  EXPECT_FALSE(Exists("dir/.a.ini.dolvtmp-" + dead + "-abc123"));
  EXPECT_TRUE(Exists("dir/.a.ini.dolvtmp-" + running + "-abc123"));
  EXPECT_TRUE(std::filesystem::exists(own));
  EXPECT_TRUE(Exists("dir/.b.ini.dolvtmp-" + dead + "-abc123"));
  EXPECT_TRUE(Exists("dir/a.ini"));
  EXPECT_TRUE(Exists("dir/.a.ini.backup"));

  EXPECT_EQ(qstd::RemoveStaleWork(Path("dir"), ""), 2);  // any base: the other file and the folder
  EXPECT_FALSE(Exists(folder));
  EXPECT_TRUE(Exists("outside/canary"));
  EXPECT_TRUE(std::filesystem::exists(own));
  EXPECT_EQ(qstd::RemoveStaleWork(Path("missing"), ""), 0);
}
