// Tests of the work file names: their form, and that only a dead writer's leftovers are removed.
#include "support/workfiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <iterator>

#include "support/profile.h"
#include "support/registry.h"
#include "support/sysfiles.h"
#include "support/tests/child_process.h"
#include "support/tests/env_guard.h"
#include "support/tests/tempfolder.h"
#include "support/zip.h"

using testchild::KilledAt;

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
  // A name made for a file elsewhere (on a server) has the same form, with this process's id.
  std::string base;
  long pid = 0;
  EXPECT_TRUE(qstd::ParseWorkName(qstd::WorkName("XML.log"), &base, &pid));
  EXPECT_EQ(base, "XML.log");
  EXPECT_EQ(pid, long(getpid()));
  EXPECT_NE(qstd::WorkName("a"), qstd::WorkName("a"));
}

// Leftovers of an ended writer go, with a work folder's contents; a link inside is removed, not followed. The
// work of this process, of a running process, of another base, and every other name stay.
TEST_F(WorkFiles, OnlyAnEndedWritersLeftoversAreRemoved) {
  const std::string dead = std::to_string(testchild::EndedPid());
  const std::string running = std::to_string(long(getppid()));
  Write("outside/canary", "alive");
  for (const std::string& n : {".a.ini.dolvtmp-" + dead + "-abc123", ".a.ini.dolvtmp-" + running + "-abc123",
                               ".b.ini.dolvtmp-" + dead + "-abc123", std::string("a.ini"), std::string(".a.ini.backup")})
    Write("dir/" + n, "x");
  std::string own;
  qstd::WorkHold hold;
  const int fd = qstd::WorkFileCreate(Path("dir"), "a.ini", &own, &hold);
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

  // Any base: the other file, but no folder; a folder goes only when its base is named.
  {
    const std::vector<qstd::StaleEntry> taken = qstd::TakeStaleWork(Path("dir"), "import");
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].name, folder.substr(4));
    EXPECT_TRUE(taken[0].folder);
    EXPECT_TRUE(qstd::TakeStaleWork(Path("dir"), "import").empty()) << "held by the first taker";
  }
  EXPECT_EQ(qstd::RemoveStaleWork(Path("dir"), ""), 1);
  EXPECT_FALSE(Exists("dir/.b.ini.dolvtmp-" + dead + "-abc123"));
  EXPECT_TRUE(Exists(folder + "/20240101.008"));
  EXPECT_EQ(qstd::RemoveStaleWork(Path("dir"), "import"), 1);
  EXPECT_FALSE(Exists(folder));
  EXPECT_TRUE(Exists("outside/canary"));
  EXPECT_TRUE(std::filesystem::exists(own));
  EXPECT_EQ(qstd::RemoveStaleWork(Path("missing"), ""), 0);
}

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Each writer killed with its new file complete under a work name: the old file stays whole, and the next run of
// the same writer (in a process that lives on) removes the leftover and writes its own file.
TEST_F(WorkFiles, KilledWritersLeaveTheOldFileAndTheNextRunRemovesTheirWork) {
  const EnvGuard registryDir("DOLV_REGISTRY_DIR", Path("registry").c_str());
  struct Case {
    const char* point;
    std::string folder;  // where the target and the leftover live
    std::function<void(int round)> write;
    std::function<std::string()> read;
  };
  const std::string ini = Path("ini/dolv.ini"), copy = Path("copy/target.log"), zip = Path("zip/out.zip");
  Write("ini/dolv.ini", "[A]\nk=old\n");
  Write("copy/target.log", "old");
  Write("copy/source0.log", "new 0");
  Write("copy/source1.log", "new 1");
  MakeDir("zip");
  MakeDir("registry");
  const std::vector<Case> cases = {
      {"ini.temp-written", Path("ini"),
       [&](int round) { put_ini_string("A", "k", ("new " + std::to_string(round)).c_str(), ini.c_str()); },
       [&] { return ReadWhole(ini); }},
      {"sysfiles.copy-written", Path("copy"),
       [&](int round) { qstd::SysCopyFile(Path("copy/source" + std::to_string(round) + ".log"), copy, true); },
       [&] { return ReadWhole(copy); }},
      {"zip.archive-written", Path("zip"),
       [&](int round) {
         ZipHandle* z = ZipCreateFile(zip);
         const std::string text = "round " + std::to_string(round);
         ZipAddBuffer(z, "a.txt", text.data(), uint32_t(text.size()));
         ZipClose(z);
       },
       [&] { return std::filesystem::exists(zip) ? std::string("zip") : std::string("none"); }},
      {"registry.temp-written", Path("registry"),
       [&](int round) {
         qwin::CQRegKey key;
         if (key.Create(qwin::RegHive::CurrentUser, "Software\\Pindral\\Test")) key.SetDword("round", uint32_t(round));
       },
       [&] {
         qwin::CQRegKey key;
         uint32_t round = 99;
         if (key.Open(qwin::RegHive::CurrentUser, "Software\\Pindral\\Test")) key.QueryDword("round", round);
         return std::to_string(round);
       }},
  };
  auto workIn = [](const std::string& folder) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += qstd::IsWorkName(e.path().filename().string());
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    const std::string before = c.read();
    EXPECT_TRUE(KilledAt(c.point, [&] { c.write(0); }));
    EXPECT_EQ(c.read(), before);
    EXPECT_EQ(workIn(c.folder), 1);
    c.write(1);
    EXPECT_EQ(workIn(c.folder), 0);
    EXPECT_NE(c.read(), before);
  }
  EXPECT_EQ(ReadWhole(ini), "[A]\nk=new 1\n");
  EXPECT_EQ(ReadWhole(copy), "new 1");
}
