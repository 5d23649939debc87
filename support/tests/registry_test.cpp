// Tests of the registry layer: round trips, names that any host text may be, atomic and locked writes.
#include "support/registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "support/tests/env_guard.h"

namespace fs = std::filesystem;
using qwin::CQRegKey;
using qwin::RegHive;
using qwin::RegType;
using qwin::RegValue;

namespace {

// Used by nearly all tests here. Lookups are expected to ignore letter case and outer backslashes,
// which the round trip test checks by opening this same key in another spelling.
const char kHostsKey[] = "Software\\Pindral\\DolvViewer\\Hosts";

// GoogleTest builds a fresh fixture object for each test, so every test starts with an empty
// folder of its own and no hive file. Values cannot carry over from one test to the next.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string; tmpl holds
    // the real folder name only after the call.
    std::string tmpl = (fs::temp_directory_path() / "dolv-reg-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    registryDir_.emplace("DOLV_REGISTRY_DIR", dir_.c_str());
  }
  // The guard is dropped by hand while the folder still exists; left to the fixture's destructor,
  // it would outlive the folder.
  void TearDown() override {
    registryDir_.reset();
    fs::remove_all(dir_);
  }
  // Binary mode keeps every byte as stored, which the before-and-after comparison relies on. A
  // file that cannot be opened yields an empty string, not an error.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
  // Optional because the guard can be built only once SetUp knows the folder name.
  std::optional<EnvGuard> registryDir_;
};

TEST_F(Registry, RoundTripOfStringsAndNumbers) {
  CQRegKey key;
  EXPECT_FALSE(key.Open(RegHive::CurrentUser, kHostsKey));  // no hive yet
  ASSERT_TRUE(key.Create(RegHive::CurrentUser, kHostsKey));
  EXPECT_EQ(qwin::RegHiveFile(RegHive::CurrentUser), dir_ + "/current_user.reg");

  ASSERT_TRUE(key.SetString("host.example:22", "ssh-ed25519 AAAAC3Nza"));
  // The largest 32-bit number shows up any signed or narrower parsing, and the zero below shows
  // that a stored 0 is not taken for a missing value.
  ASSERT_TRUE(key.SetDword("port", 0xFFFFFFFFu));
  ASSERT_TRUE(key.SetDword("zero", 0));

  CQRegKey again;  // a second key object sees what the first wrote
  ASSERT_TRUE(again.Open(RegHive::CurrentUser, "\\software\\PINDRAL\\dolvviewer\\hosts\\"));
  std::string text;
  uint32_t number = 1;
  EXPECT_TRUE(again.QueryString("HOST.example:22", text));
  EXPECT_EQ(text, "ssh-ed25519 AAAAC3Nza");
  EXPECT_TRUE(again.QueryDword("port", number));
  EXPECT_EQ(number, 0xFFFFFFFFu);
  EXPECT_FALSE(again.QueryString("port", text));  // wrong type
  EXPECT_FALSE(again.QueryDword("missing", number));

  // Rewriting a value keeps its place and its first spelling; the hives are separate files.
  ASSERT_TRUE(again.SetString("HOST.EXAMPLE:22", "ssh-rsa BBBB"));
  // Read through the first key object although the last write went through the other one, so a key
  // object must not answer from a stale copy. Three values, not four: the rewrite in capitals
  // replaced the first one.
  std::vector<RegValue> values = key.EnumValues();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "host.example:22");
  EXPECT_EQ(values[0].type, RegType::String);
  EXPECT_EQ(values[0].text, "ssh-rsa BBBB");
  EXPECT_EQ(values[1].name, "port");
  EXPECT_EQ(values[2].type, RegType::Dword);
  CQRegKey machine;
  EXPECT_FALSE(machine.Open(RegHive::LocalMachine, kHostsKey));

  EXPECT_TRUE(key.DeleteValue("port"));
  EXPECT_FALSE(key.DeleteValue("port"));
  EXPECT_EQ(key.EnumValues().size(), 2u);
  EXPECT_TRUE(CQRegKey::DeleteKey(RegHive::CurrentUser, kHostsKey));
  // The key object is still open on a key that has since been deleted; queries through it must
  // fail, not return the old text.
  EXPECT_FALSE(key.QueryString("host.example:22", text));
  EXPECT_FALSE(CQRegKey().Open(RegHive::CurrentUser, kHostsKey));
}

TEST_F(Registry, NumbersWrittenByHandInDecimalOrHex) {
  fs::create_directories(dir_);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Open reads it. The line ends are CRLF, which must not end up in the values.
  std::ofstream(dir_ + "/local_machine.reg") << "[Software\\Morvat\\Debug]\r\nMode=dword:0x41\r\nport=dword:962\r\n"
                                             << "bad=dword:12z\r\nFile=sz:xdebug\r\n";
  CQRegKey key;
  ASSERT_TRUE(key.Open(RegHive::LocalMachine, "Software\\Morvat\\Debug"));
  uint32_t n = 0;
  EXPECT_TRUE(key.QueryDword("Mode", n));
  EXPECT_EQ(n, 0x41u);
  EXPECT_TRUE(key.QueryDword("port", n));
  EXPECT_EQ(n, 962u);
  // Digits followed by other characters make the whole number invalid; it is not read as 12.
  EXPECT_FALSE(key.QueryDword("bad", n));
  std::string f;
  EXPECT_TRUE(key.QueryString("file", f));
  EXPECT_EQ(f, "xdebug");
}

TEST_F(Registry, OddNamesAndTextsSurviveAndKeepTheFileReadableAsIni) {
  // Each entry would upset a naive line format: separators, brackets, comment signs, line breaks,
  // outer blanks, an empty name, invalid UTF-8. The literal is split before "e" because the hex
  // escape would otherwise swallow that letter, and the explicit length 10 keeps the text after
  // the NUL.
  const std::string odd[] = {
      "a=b",        "[section]",   "line\nbreak\r\n", "Gr\xc3\xb6\xc3\x9f" "e",
      "100%",       "%41",         " padded ",        ";comment",
      "#hash",      "tab\there",   "",                std::string("nul\0inside", 10),
      "\xff\xfe",   "back\\slash", "=",               "sz:looks-typed", "@",
  };
  const std::string keyPath = "Software\\Odd]Key[\\x=y";
  CQRegKey key;
  ASSERT_TRUE(key.Create(RegHive::CurrentUser, keyPath));
  int i = 0;
  // The text repeats the odd name and adds its index, as in "a=b|0", so the value side is tested
  // as well and two mixed-up entries would be noticed.
  for (const auto& name : odd) ASSERT_TRUE(key.SetString(name, name + "|" + std::to_string(i++)));

  CQRegKey again;
  ASSERT_TRUE(again.Open(RegHive::CurrentUser, keyPath));
  i = 0;
  for (const auto& name : odd) {
    SCOPED_TRACE(name);
    std::string text;
    EXPECT_TRUE(again.QueryString(name, text));
    EXPECT_EQ(text, name + "|" + std::to_string(i++));
  }
  // Catches names that were merged or split on the way, which the single lookups above could miss.
  EXPECT_EQ(again.EnumValues().size(), std::size(odd));

  // Python's INI reader sees one section with one option per value: nothing leaked into the line structure.
  std::string script =
      "import configparser, sys\n"
      "p = configparser.RawConfigParser(strict=True, delimiters=('=',), comment_prefixes=(';', '#'))\n"
      "p.optionxform = str\n"
      "p.read(sys.argv[1], encoding='latin-1')\n"
      "print(len(p.sections()), len(p.items(p.sections()[0])))\n";
  // The script travels in an environment variable, so the shell expands it without parsing its
  // quotes. Latin-1 decodes any byte, and strict mode raises on a repeated section or option,
  // which makes pclose return non-zero. With 17 names the expected output is "1 17".
  std::string cmd = "/usr/bin/python3 -c \"$DOLV_PY\" '" + dir_ + "/current_user.reg'";
  setenv("DOLV_PY", script.c_str(), 1);
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[64] = {};
  size_t got = fread(out, 1, sizeof out - 1, pipe);
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(std::string(out, got), "1 " + std::to_string(std::size(odd)) + "\n");
}

TEST_F(Registry, FailedWriteLeavesTheOldFileWhole) {
  CQRegKey key;
  ASSERT_TRUE(key.Create(RegHive::CurrentUser, kHostsKey));
  ASSERT_TRUE(key.SetString("kept", "old value"));
  const fs::path file = dir_ + "/current_user.reg";
  const std::string before = slurp(file);

  // A child whose file-size limit stops the write half-way: the write must report failure.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With the signal ignored, a write beyond the limit returns an error; by default the signal
    // would kill the child before it could report anything.
    signal(SIGXFSZ, SIG_IGN);
    // Leaves room for the old content plus 64 bytes, far less than the 100000 bytes written below.
    // The limit is set after the fork, so it binds the child alone.
    rlimit lim{static_cast<rlim_t>(before.size() + 64), static_cast<rlim_t>(before.size() + 64)};
    setrlimit(RLIMIT_FSIZE, &lim);
    CQRegKey child;
    bool opened = child.Open(RegHive::CurrentUser, kHostsKey);
    bool wrote = child.SetString("big", std::string(100000, 'x'));
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, so the
    // child cannot print or clean up on behalf of the test run.
    _exit(opened && !wrote ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write was reported as success";

  EXPECT_EQ(slurp(file), before);
  // Only the hive and its lock file may remain; a partly written helper file would fail here.
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "current_user.reg" || name == "current_user.reg.lock") << "left behind: " << name;
  }
  std::string text;
  EXPECT_TRUE(key.QueryString("kept", text));
  EXPECT_EQ(text, "old value");
}

TEST_F(Registry, WritesOfSeveralProcessesAreNotLost) {
  CQRegKey key;
  ASSERT_TRUE(key.Create(RegHive::CurrentUser, kHostsKey));
  constexpr int kProcs = 4;
  constexpr int kEach = 25;
  pid_t pids[kProcs];
  for (int p = 0; p < kProcs; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      CQRegKey child;
      bool ok = child.Open(RegHive::CurrentUser, kHostsKey);
      // Names such as "p2_17" are unique across processes, so 4 x 25 writes must leave 100 values.
      // Two overlapping read-change-write cycles without mutual exclusion would drop some of them.
      for (int i = 0; ok && i < kEach; ++i) ok = child.SetDword("p" + std::to_string(p) + "_" + std::to_string(i), i);
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(key.EnumValues().size(), static_cast<size_t>(kProcs * kEach));
}

// Compare-and-store: a value is written only over the one the caller expects (or where none stands), and what
// stands otherwise is handed back untouched.
TEST_F(Registry, CompareAndStoreWritesOnlyOverTheExpectedValue) {
  CQRegKey key;
  ASSERT_TRUE(key.Create(RegHive::CurrentUser, kHostsKey));
  ASSERT_TRUE(key.SetString("host", "aa:bb"));
  ASSERT_TRUE(key.SetDword("number", 7));
  const std::string aa = "aa:bb", other = "cc:dd", upper = "AA:BB";
  struct Case {
    const char* what;
    const char* name;
    const std::string* expected;
    CQRegKey::SetIf result;
    std::string found;
    std::string after;  // the stored text afterwards; empty: none
  } cases[] = {
      {"no value yet, none expected", "new", nullptr, CQRegKey::SetIf::Stored, "zz", "zz"},
      {"a value where none was expected", "host", nullptr, CQRegKey::SetIf::Differs, "aa:bb", "aa:bb"},
      {"another value than expected", "host", &other, CQRegKey::SetIf::Differs, "aa:bb", "aa:bb"},
      {"the same text in other letter case", "host", &upper, CQRegKey::SetIf::Differs, "aa:bb", "aa:bb"},
      {"a value expected where none is", "missing", &aa, CQRegKey::SetIf::Differs, "", ""},
      {"a number where no value was expected", "number", nullptr, CQRegKey::SetIf::Differs, "", ""},
      {"the value expected", "host", &aa, CQRegKey::SetIf::Stored, "zz", "zz"},
  };
  // The cases share one hive and run in order. The last one replaces "aa:bb", so it must stay
  // behind those that still expect to find that text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A marker no case expects, so the check proves that found is set every time, even to empty
    // when there is no text to hand back.
    std::string found = "untouched";
    EXPECT_EQ(key.SetStringIf(c.name, c.expected, "zz", &found), c.result);
    EXPECT_EQ(found, c.found);
    std::string after;
    // The result is ignored on purpose: for a missing value or a number, after simply stays empty.
    key.QueryString(c.name, after);
    EXPECT_EQ(after, c.after);
  }
  uint32_t n = 0;
  EXPECT_TRUE(key.QueryDword("number", n));
  EXPECT_EQ(n, 7u);

  // A hive that cannot be locked is never compared without its lock.
  const std::string lock = dir_ + "/current_user.reg.lock";
  fs::remove(lock);
  // A directory now occupies the lock file's path, so the lock cannot be had. Without that check
  // the first call would give Stored and the second Differs.
  fs::create_directory(lock);
  EXPECT_EQ(key.SetStringIf("later", nullptr, "x"), CQRegKey::SetIf::Failed);
  EXPECT_EQ(key.SetStringIf("host", nullptr, "x"), CQRegKey::SetIf::Failed);
  fs::remove(lock);
}

// Processes that all found no value and race to store their own: exactly one stores, and every other one is
// handed the winner's value.
TEST_F(Registry, CompareAndStoreLetsOneOfSeveralProcessesWin) {
  CQRegKey key;
  ASSERT_TRUE(key.Create(RegHive::CurrentUser, kHostsKey));
  constexpr int kProcs = 8;
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    // A new name for each round, so that "no value expected" is true again at its start.
    const std::string name = "host" + std::to_string(round);
    int start[2], report[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(report), 0);
    pid_t pids[kProcs];
    for (int p = 0; p < kProcs; ++p) {
      pids[p] = fork();
      ASSERT_GE(pids[p], 0);
      if (pids[p] == 0) {
        // The read below sees end of file only when every write end is closed, so a child keeping
        // its own copy would wait forever.
        close(start[1]);
        char go;
        // All wait at the same line, so that their attempts overlap.
        if (read(start[0], &go, 1) != 0) _exit(2);
        CQRegKey child;
        std::string found;
        const auto r = child.Open(RegHive::CurrentUser, kHostsKey)
                           ? child.SetStringIf(name, nullptr, "p" + std::to_string(p), &found)
                           : CQRegKey::SetIf::Failed;
        // One short line in a single write: pipes keep writes of this size whole, so reports of
        // different children cannot mix.
        const std::string line = (r == CQRegKey::SetIf::Stored ? "S " : r == CQRegKey::SetIf::Differs ? "D " : "F ") +
                                 found + "\n";
        _exit(write(report[1], line.data(), line.size()) == ssize_t(line.size()) ? 0 : 1);
      }
    }
    close(start[0]);
    close(start[1]);  // releases them all at once
    // Without this the read loop further down would never reach end of file.
    close(report[1]);
    // Waiting before reading is fine because eight short lines fit in the pipe's buffer, so no
    // child blocks on its report.
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string lines;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) lines.append(buf, size_t(n));
    close(report[0]);
    std::string stored;
    ASSERT_TRUE(key.QueryString(name, stored));
    std::istringstream in(lines);
    std::string line;
    int winners = 0, losers = 0;
    while (std::getline(in, line)) {
      // If "p3" was stored, one line must read "S p3" and the other seven "D p3"; a loser that was
      // handed anything else counts as a failure.
      if (line == "S " + stored) ++winners;
      else if (line == "D " + stored) ++losers;
      else ADD_FAILURE() << "unexpected outcome: " << line;
    }
    EXPECT_EQ(winners, 1) << lines;
    EXPECT_EQ(losers, kProcs - 1) << lines;
  }
}

TEST_F(Registry, UnusableRootFolderFailsInsteadOfPretending) {
  // A regular file stands where a parent folder is needed, so the root cannot be created, whatever
  // the user's permissions.
  std::ofstream(dir_ + "/plainfile") << "x";
  setenv("DOLV_REGISTRY_DIR", (dir_ + "/plainfile/sub").c_str(), 1);
  CQRegKey key;
  EXPECT_FALSE(key.Create(RegHive::CurrentUser, kHostsKey));
  EXPECT_FALSE(key.SetString("a", "b"));  // never opened
}

}  // namespace
