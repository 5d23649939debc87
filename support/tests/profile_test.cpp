// Tests of the INI engine: line rules, get and put, write-back goldens, scrambled files, failures, default profile.
#include "support/profile.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/xdbg.h"
#include "support/xdbg_testing.h"

namespace {

const std::string kDataDir = std::string(DOLV_SOURCE_DIR) + "/support/tests/data/ini/";
const std::string kFixtureScript = std::string(DOLV_SOURCE_DIR) + "/support/tests/ini_fixtures.py";
const std::string kTmpKey = PROFILE_TMP_KEY;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void RunFixtureScript(const std::string& args) {
  const std::string command = "/usr/bin/python3 " + kFixtureScript + " " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Each test gets its own folder (ctest runs tests in parallel).
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dolv-ini-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override {
    close_default_profile();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string dir_;
};

struct Expect {
  const char* topic;
  const char* key;
  const char* value;  // null: not found
};

void CheckGets(PROFILE* h, const std::vector<Expect>& expects, const char* label) {
  for (const Expect& e : expects) {
    std::string value;
    const int found = _get_profile_string(h, e.topic, e.key, &value);
    if (e.value) {
      EXPECT_EQ(found, 1) << label << ": [" << e.topic << "] " << e.key;
      EXPECT_EQ(value, e.value) << label << ": [" << e.topic << "] " << e.key;
    } else {
      EXPECT_EQ(found, 0) << label << ": [" << e.topic << "] " << e.key << " gave " << value;
    }
  }
}

// The Python-made fixture: keys in odd case, duplicate topics, bare lines, CR LF and LF mixed, a value with '['.
TEST_F(IniTest, PythonFixtureReadsInEveryReadingMode) {
  const std::string path = Path("odd.ini");
  RunFixtureScript("odd " + path);
  PROFILE h;
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_READ), 1);
  CheckGets(&h,
            {
                {PROFILE_TMP_TOPIC, "PREAMBLE", "before any topic"},
                {"general", "numMODULES", "12"},  // no CR from the CR LF line end
                {"GENERAL", "moduletype", "CSYM"},
                {"General", (kTmpKey + "00000").c_str(), "just a bare line"},
                {"General", "room", "Hall [B12] ; east"},
                {"General", "AfterRoom", "found"},  // not hidden by the '[' in the value above
                {"General", "Shadow", nullptr},     // only in the second of two equal topics: the first wins
                {"Strings", "COUNT", "3"},
                {"strings", "indented", "yes"},
                {"Strings", "tail", nullptr},
                {"Missing", "count", nullptr},
            },
            "mode 1");
  std::vector<std::string> names;
  ASSERT_EQ(enum_profile_topics(&h, &names), 1);
  EXPECT_EQ(names, (std::vector<std::string>{PROFILE_TMP_TOPIC, "General", "Strings"}));  // duplicates left out
  ASSERT_EQ(enum_profile_keys(&h, "general", &names), 1);
  EXPECT_EQ(names, (std::vector<std::string>{"NumModules", "moduleTYPE", kTmpKey + "00000", "Room", "AfterRoom"}));
  EXPECT_EQ(enum_profile_keys(&h, "Missing", &names), 0);
  ASSERT_EQ(_close_profile(&h), 1);

  // Mode 7 numbers every content line, key lines too, restarting at each topic line.
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_READ_LINES), 1);
  CheckGets(&h,
            {
                {"General", (kTmpKey + "00000").c_str(), "NumModules=12"},
                {"General", (kTmpKey + "00002").c_str(), "just a bare line"},
                {"General", (kTmpKey + "00003").c_str(), "Room=Hall [B12] ; east"},
                {"General", (kTmpKey + "00004").c_str(), "AfterRoom=found"},
                {"General", (kTmpKey + "00005").c_str(), nullptr},
                {"Strings", (kTmpKey + "00001").c_str(), "indented = yes"},
                {"General", "NumModules", nullptr},
            },
            "mode 7");
  ASSERT_EQ(_close_profile(&h), 1);

  // Mode 5 compares topics exactly and by their bracketed name only.
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_READ_SPACED), 1);
  CheckGets(&h, {{"General", "NumModules", "12"}, {"general", "NumModules", nullptr}, {" general ", "Shadow",
                 "only in the duplicate"}}, "mode 5");
  ASSERT_EQ(_close_profile(&h), 1);

  // An edit changes exactly one line; the mixed line ends and everything else stay byte for byte.
  const std::string before = ReadFile(path);
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_WRITE), 1);
  ASSERT_EQ(_put_profile_string(&h, "General", "AfterRoom", "changed"), 1);
  ASSERT_EQ(_close_profile(&h), 1);
  std::string expected = before;
  expected.replace(expected.find("AfterRoom=found\n"), 16, "AfterRoom=changed\n");
  EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(IniTest, ValueRulesOfTrimmedRawAndSpacedGets) {
  const std::string path = Path("values.ini");
  WriteFile(path, "[T]\nTabs=\t a\tb \t\nSemi= x ; y \nHash = v # note\nEmpty=\nNoEq\n");
  struct Case {
    int mode;
    const char* key;
    bool raw;
    const char* value;
  } cases[] = {
      {PROFILE_READ, "Tabs", false, "ab"},       // tabs dropped, then spaces trimmed
      {PROFILE_READ, "Tabs", true, "\t a\tb \t"},  // raw keeps them
      {PROFILE_READ, "Semi", false, "x ; y"},    // ';' is no comment in a value
      {PROFILE_READ, "Hash", false, "v # note"},
      {PROFILE_READ_SPACED, "Hash", false, "v"},  // '#' ends a value in the spaced modes
      {PROFILE_READ_SPACED, "Hash", true, " v "},
      {PROFILE_READ, "Empty", false, ""},
      {PROFILE_READ_VERBATIM, "NoEq", false, ""},  // a key without '=' has an empty value
  };
  for (const Case& c : cases) {
    PROFILE h;
    ASSERT_EQ(_open_profile(&h, path.c_str(), c.mode), 1);
    std::string value;
    const int found = c.raw ? _get_profile_string_raw(&h, "T", c.key, &value)
                            : _get_profile_string(&h, "T", c.key, &value);
    EXPECT_EQ(found, 1) << c.mode << " " << c.key;
    EXPECT_EQ(value, c.value) << c.mode << " " << c.key << (c.raw ? " raw" : "");
    _close_profile(&h);
  }
}

TEST_F(IniTest, GetIsBoundedByTheCallersBuffer) {
  const std::string path = Path("long.ini");
  const std::string long_value(20000, 'v');  // longer than any line the old engine read in one piece
  WriteFile(path, "[T]\nlong=" + long_value + "\nafter=ok\n");
  PROFILE h;
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_READ), 1);
  std::vector<char> small(256, 'X');
  ASSERT_EQ(_get_profile_string(&h, "T", "long", small.data(), static_cast<int>(small.size())), 1);
  EXPECT_EQ(std::strlen(small.data()), 255u);
  ASSERT_EQ(_get_profile_string_raw(&h, "T", "long", small.data(), 1), 1);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(_get_profile_string(&h, "T", "long", small.data(), 0), 0);
  std::string whole;
  ASSERT_EQ(_get_profile_string(&h, "T", "long", &whole), 1);
  EXPECT_EQ(whole, long_value);
  ASSERT_EQ(_get_profile_string(&h, "T", "after", &whole), 1);
  EXPECT_EQ(whole, "ok");
  _close_profile(&h);
}

TEST_F(IniTest, BracketInValueNeitherHidesKeysNorDuplicatesOnSave) {
  const std::string path = Path("dolvdev.ini");
  for (int round = 0; round < 2; ++round) {
    PROFILE h;
    ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_WRITE), 1);
    ASSERT_EQ(_put_profile_string(&h, "Header", "custroom", "Room [B12]"), 1);
    ASSERT_EQ(_put_profile_string(&h, "Header", "custname", "ACME"), 1);
    ASSERT_EQ(_close_profile(&h), 1);
  }
  EXPECT_EQ(ReadFile(path), "; Morvat configuration file\n[Header]\ncustroom=Room [B12]\ncustname=ACME\n");
  char value[64];
  ASSERT_EQ(get_ini_string("header", "CUSTROOM", value, sizeof value, path.c_str()), 1);
  EXPECT_STREQ(value, "Room [B12]");
  ASSERT_EQ(get_ini_string("header", "custname", value, sizeof value, path.c_str()), 1);
  EXPECT_STREQ(value, "ACME");
}

TEST_F(IniTest, PutAddsReplacesAndDeletesAsSpecified) {
  const std::string path = Path("put.ini");
  WriteFile(path, "[A]\nk=1\nbare line\n\n[B]\nx=2\n");
  const std::string too_long_key(4000, 'k'), too_long_value(4192, 'v');
  PROFILE h;
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_WRITE), 1);
  struct Case {
    const char* topic;
    const char* key;
    const char* value;
    int result;
  } cases[] = {
      {"A", "missing", "", 0},   // deleting a missing key fails
      {"A", "", "v", 0},         // a value without key
      {"Nope", "k", "", 0},      // nothing to delete in a missing topic
      {"Nope", "", "", 0},
      {"A", "k", "", 1},         // deletes the line
      {"A", "new", "n", 1},      // goes after the bare line, before the blank line
      {"B", "", "", 1},          // deletes the whole topic
      {"A", "bad\nkey", "v", 0},  // line breaks would inject lines
      {"A", "k", "v\r", 0},
      {"A\n[X]", "k", "v", 0},
      {"A", "k=", "v", 0},       // '=' in a key could never be read back
      {"A", too_long_key.c_str(), too_long_value.c_str(), 0},  // 8193 with the '='
  };
  for (const Case& c : cases) EXPECT_EQ(_put_profile_string(&h, c.topic, c.key, c.value), c.result) << c.key;
  const std::string key(4000, 'k'), value(4191, 'v');
  EXPECT_EQ(_put_profile_string(&h, "A", key.c_str(), value.c_str()), 1);  // exactly 8192 with the '='
  ASSERT_EQ(_close_profile(&h), 1);
  EXPECT_EQ(ReadFile(path), "[A]\nbare line\nnew=n\n" + key + "=" + value + "\n\n");

  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_READ), 1);
  EXPECT_EQ(_put_profile_string(&h, "A", "new", "m"), 0);  // read-only
  EXPECT_EQ(_close_profile(&h), 1);
  EXPECT_EQ(_close_profile(&h), 0);  // not open any more
  EXPECT_EQ(_put_profile_string(&h, "A", "new", "m"), 0);
}

// Write-back goldens. Each case opens an input from support/tests/data/ini (none: a new file), runs its puts,
// closes, and compares the file byte for byte. Scrambled cases keep their input and expected output as
// descrambled twins (*.plain, lines ending in CR LF) that ini_fixtures.py scrambles, so the expected bytes come
// from an independent implementation of the scrambling.
// To regenerate after a deliberate change: run `DOLV_INI_REGENERATE=1 build/support/support_tests
// --gtest_filter='*WriteBackGoldens*'`, which writes the actual results (descrambled by the script) over the
// expected files; review the diff before committing.
struct Put {
  const char* topic;
  const char* key;
  const char* value;
};

struct Golden {
  int mode;
  const char* input;     // null: the file does not exist yet
  const char* expected;
  std::vector<Put> puts;
};

TEST_F(IniTest, WriteBackGoldensInEveryWritableMode) {
  const std::string k0 = kTmpKey + "00000", k1 = kTmpKey + "00001", k3 = kTmpKey + "00003";
  const std::vector<Golden> goldens = {
      {PROFILE_WRITE, "plain_lf.in.ini", "plain_lf.out.ini",
       {{"settings", "count", "4"},
        {"settings", "New", "n"},
        {"settings", "room", "Hall [C7]"},
        {"Other", "y", ""},
        {"Gone", "", ""},
        {"Last", "v", "2"},
        {PROFILE_TMP_TOPIC, "k0", "changed"},
        {"Fresh", "key", "value"}}},
      {PROFILE_WRITE, "plain_crlf.in.ini", "plain_crlf.out.ini",
       {{"device", "PORT", "2121"}, {"Empty", "k", "v"}, {"Device", "User", "admin"}}},
      {PROFILE_WRITE, nullptr, "new_plain.out.ini", {{"settings", "key", "value"}}},
      {PROFILE_WRITE, nullptr, "new_placeholder.out.ini", {{PROFILE_TMP_TOPIC, "lead", "1"}, {"T", "k", "v"}}},
      {PROFILE_WRITE_SPACED, "spaced.in.ini", "spaced.out.ini",
       {{"Unit", "Name", "beta"},
        {"Unit", "Level", "4"},
        {"Unit", "Long Key", "x y"},
        {"Unit", "New", "n"},
        {"unit", "Level", "5"}}},
      {PROFILE_WRITE_LINES, "lines.in.ini", "lines.out.ini",
       {{"Catalogue", k1.c_str(), "key=other"}, {"Second", k0.c_str(), ""}, {"Catalogue", k3.c_str(), "2V|OPzS|300"}}},
      {PROFILE_WRITE_VERBATIM, "verbatim.in.ini", "verbatim.out.ini", {{"Opts", "Long Key", "9"}, {"Opts", "short", "3"}}},
      {PROFILE_WRITE_SCRAMBLED, "scrambled.in.plain", "scrambled.out.plain", {{"pax", "size", "20"}, {"Pax", "tail", "3"}}},
      {PROFILE_WRITE_SCRAMBLED, nullptr, "new_scrambled.out.plain", {{"New", "k", "v"}}},
      {PROFILE_WRITE_LINES_SCRAMBLED, "lines_scrambled.in.plain", "lines_scrambled.out.plain",
       {{"L", k0.c_str(), "replaced"}}},
      {PROFILE_WRITE_VERBATIM_SCRAMBLED, "verbatim_scrambled.in.plain", "verbatim_scrambled.out.plain",
       {{"V", "A Key", "2"}}},
  };
  const bool regenerate = std::getenv("DOLV_INI_REGENERATE") != nullptr;
  for (const Golden& g : goldens) {
    SCOPED_TRACE(g.expected);
    const bool scrambled = std::string(g.expected).ends_with(".plain");
    const std::string path = Path(std::string(g.expected) + ".work");
    if (g.input && scrambled) RunFixtureScript("scramble " + kDataDir + g.input + " " + path);
    if (g.input && !scrambled) WriteFile(path, ReadFile(kDataDir + g.input));
    PROFILE h;
    ASSERT_EQ(_open_profile(&h, path.c_str(), g.mode), 1);
    for (const Put& p : g.puts) EXPECT_EQ(_put_profile_string(&h, p.topic, p.key, p.value), 1) << p.key;
    ASSERT_EQ(_close_profile(&h), 1);

    std::string expected_path = kDataDir + g.expected;
    if (regenerate) {
      if (scrambled) RunFixtureScript("descramble " + path + " " + expected_path);
      else WriteFile(expected_path, ReadFile(path));
    }
    if (scrambled) {
      expected_path = Path("expected.bin");
      RunFixtureScript("scramble " + kDataDir + g.expected + " " + expected_path);
    }
    EXPECT_EQ(ReadFile(path), ReadFile(expected_path));

    // Reading the result back gives every value that was put.
    ASSERT_EQ(_open_profile(&h, path.c_str(), g.mode - 1), 1);
    for (const Put& p : g.puts) {
      std::string value;
      if (*p.value) {
        EXPECT_EQ(_get_profile_string(&h, p.topic, p.key, &value), 1) << p.key;
        EXPECT_EQ(value, p.value);
      }
    }
    _close_profile(&h);
  }
}

TEST_F(IniTest, ScrambledFixtureFromPythonReadsBack) {
  const std::string plain = Path("twin.plain"), path = Path("scrambled.ini");
  // A long line too: the key must not restart inside it.
  WriteFile(plain, "; head\r\n[Topic]\r\nalpha=one two\r\n" + std::string("long=") + std::string(9000, 'z') +
                       "\r\nlast=no line end");
  RunFixtureScript("scramble " + plain + " " + path);
  char value[16];
  ASSERT_EQ(get_ini_string_scrambled("topic", "ALPHA", value, sizeof value, path.c_str()), 1);
  EXPECT_STREQ(value, "one two");
  ASSERT_EQ(get_ini_string_scrambled("Topic", "last", value, sizeof value, path.c_str()), 1);
  EXPECT_STREQ(value, "no line end");
  PROFILE h;
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_READ_SCRAMBLED), 1);
  std::string long_value;
  ASSERT_EQ(_get_profile_string(&h, "Topic", "long", &long_value), 1);
  EXPECT_EQ(long_value, std::string(9000, 'z'));
  _close_profile(&h);
  // Read as plain text the same file holds no such key.
  EXPECT_EQ(get_ini_string("Topic", "alpha", value, sizeof value, path.c_str()), 0);
}

TEST_F(IniTest, OneShotCallsAndUntouchedFilesStayUntouched) {
  const std::string path = Path("oneshot.ini");
  ASSERT_EQ(put_ini_string_spaced("S", "k", "v", path.c_str()), 1);
  char value[16];
  ASSERT_EQ(get_ini_string_spaced("S", "k", value, sizeof value, path.c_str()), 1);
  EXPECT_STREQ(value, "v");
  EXPECT_EQ(ReadFile(path), "; Morvat configuration file\n[S]\nk = v\n");

  // Opened and closed without a put: not rewritten (the inode would change with a rewrite).
  struct stat before {}, after {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  PROFILE h;
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_WRITE_SPACED), 1);
  std::string s;
  EXPECT_EQ(_get_profile_string(&h, "S", "k", &s), 1);
  ASSERT_EQ(_close_profile(&h), 1);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A read-only open of a missing file fails and creates nothing; a writable one creates it.
  EXPECT_EQ(get_ini_string("S", "k", value, sizeof value, Path("missing.ini").c_str()), 0);
  EXPECT_FALSE(Exists(Path("missing.ini")));
  PROFILE* p = open_profile(Path("created.ini").c_str(), PROFILE_WRITE_LINES);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(close_profile(&p), 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ReadFile(Path("created.ini")), "; Morvat configuration file");
  EXPECT_EQ(open_profile(Path("missing.ini").c_str(), PROFILE_READ), nullptr);
  EXPECT_EQ(open_profile(path.c_str(), 15), nullptr);
  EXPECT_EQ(open_profile(path.c_str(), 0), nullptr);
  EXPECT_EQ(close_profile(&p), 0);
  // A folder or a pipe in the way is refused, not replaced (and the pipe is not read, which would block).
  EXPECT_EQ(open_profile(dir_.c_str(), PROFILE_WRITE), nullptr);
  ASSERT_EQ(mkfifo(Path("pipe.ini").c_str(), 0600), 0);
  EXPECT_EQ(open_profile(Path("pipe.ini").c_str(), PROFILE_WRITE), nullptr);
  EXPECT_EQ(open_profile(Path("pipe.ini").c_str(), PROFILE_READ), nullptr);

  // Paths are not cut at 255 characters: the write-back lands in the file that was opened.
  std::string deep = dir_;
  for (int i = 0; i < 6; ++i) {
    deep += std::string(60, static_cast<char>('a' + i)) + "/";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  const std::string deep_file = deep + "deep.ini";
  ASSERT_GT(deep_file.size(), 300u);
  ASSERT_EQ(put_ini_string("T", "k", "deep", deep_file.c_str()), 1);
  ASSERT_EQ(get_ini_string("T", "k", value, sizeof value, deep_file.c_str()), 1);
  EXPECT_STREQ(value, "deep");
}

// Python's configparser as an outside reader of what the engine writes.
TEST_F(IniTest, ConfigparserReadsTheWrittenFile) {
  const std::string path = Path("peer.ini");
  ASSERT_EQ(put_ini_string("Header", "custroom", "Room [B12]", path.c_str()), 1);
  ASSERT_EQ(put_ini_string("Header", "Count", "3", path.c_str()), 1);
  ASSERT_EQ(put_ini_string("Device", "Host", "10.0.0.1", path.c_str()), 1);
  ASSERT_EQ(put_ini_string("Header", "count", "4", path.c_str()), 1);
  const std::string command = "/usr/bin/python3 " + kFixtureScript + " get " + path +
                              " Header custroom Header count Device host";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(output, "Room [B12]\n4\n10.0.0.1\n");
}

// Tests run as root, so a read-only folder would not stop the write: a file size limit in a child does.
TEST_F(IniTest, FailedWriteBackLeavesTheOriginalWhole) {
  const std::string path = Path("settings.ini");
  std::string original = "; keep me\n[settings]\n";
  for (int i = 0; i < 40; ++i) original += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
  WriteFile(path, original);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 2048;
    setrlimit(RLIMIT_FSIZE, &limit);
    PROFILE h;
    if (!_open_profile(&h, path.c_str(), PROFILE_WRITE)) _exit(10);
    if (!_put_profile_string(&h, "settings", "big", std::string(8000, 'b').c_str())) _exit(11);
    _exit(_close_profile(&h) == 0 ? 0 : 12);  // 0: the close reported the failure
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: open, 11: put, 12: close reported success";
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.ini"});  // no temporary file left behind
}

TEST_F(IniTest, WriteBackKeepsPermissionsAndTheSymbolicLink) {
  const std::string real = Path("real.ini"), link = Path("link.ini");
  WriteFile(real, "[A]\nk=1\n");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_EQ(put_ini_string("A", "k", "2", link.c_str()), 1);
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(real), "[A]\nk=2\n");
}

std::string* g_captured = nullptr;
int CaptureHook(int, int, char* text, int64_t) {
  if (g_captured) *g_captured += text;
  return 0;  // suppress the output itself
}

TEST_F(IniTest, DefaultProfileHoldsOneFileAtATime) {
  std::string captured;
  g_captured = &captured;
  XDbgSetFlags(XDBG_INFO, XDBG_OUT_DEBUG);
  XDbgSetOutputHook(CaptureHook);

  const std::string a = Path("a.ini"), b = Path("b.ini");
  WriteFile(a, "[settings]\nk=a\n");
  WriteFile(b, "[settings]\nk=b\n");
  ASSERT_EQ(open_default_profile(a.c_str(), PROFILE_READ), 1);
  EXPECT_EQ(open_default_profile(a.c_str(), PROFILE_WRITE), 1);  // same file: succeeds, keeps mode 1
  EXPECT_EQ(put_default_profile_string("settings", "k", "x"), 0);
  EXPECT_EQ(open_default_profile(b.c_str(), PROFILE_READ), 0);
  EXPECT_EQ(captured, "ERR: _open_profile: try to open file <" + b + ">, but file <" + a +
                          "> is opened in this profile!");
  char value[8];
  ASSERT_EQ(get_default_profile_string("SETTINGS", "K", value, sizeof value), 1);
  EXPECT_STREQ(value, "a");
  EXPECT_EQ(close_default_profile(), 1);
  EXPECT_EQ(close_default_profile(), 0);
  EXPECT_EQ(get_default_profile_string("settings", "k", value, sizeof value), 0);

  ASSERT_EQ(open_default_profile(b.c_str(), PROFILE_WRITE), 1);
  EXPECT_EQ(put_default_profile_string("settings", "k", "B"), 1);
  std::string raw;
  EXPECT_EQ(get_default_profile_string_raw("settings", "k", &raw), 1);
  EXPECT_EQ(raw, "B");
  EXPECT_EQ(close_default_profile(), 1);
  EXPECT_EQ(ReadFile(b), "[settings]\nk=B\n");

  XDbgSetOutputHook(nullptr);
  XDbgResetForTests();
  g_captured = nullptr;
}

// What identifies a file's state on disk without reading it (some of these files are hundreds of megabytes of holes).
std::string DiskState(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// A sparse file of `size` bytes: the head, then holes (NUL bytes, which read as blank), with a line end every
// `every` bytes when `every` is not 0.
void MakeSparse(const std::string& path, const std::string& head, size_t size, size_t every) {
  WriteFile(path, head);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
  if (!every) return;
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  for (size_t at = every; at < size; at += every) f.seekp(static_cast<std::streamoff>(at)).put('\n');
}

// Files beyond the engine's bounds (a line over 1 MiB, a file over 64 MiB) are refused in every mode of their form
// with a message that says which line or how large, before anything is stored or written: the file stays as it was
// and no temporary file is left. Files at the bounds load. A write-back that would pass the file bound is not made.
TEST_F(IniTest, OversizedLinesAndFilesAreRefusedAndKeptWhole) {
  std::string captured;
  g_captured = &captured;
  XDbgSetFlags(XDBG_INFO, XDBG_OUT_DEBUG);
  XDbgSetOutputHook(CaptureHook);
  const size_t line = PROFILE_LINE_LIMIT;
  const std::string lineMessage = " is longer than 1048576 bytes; the file is not opened\n";
  const std::vector<int> plain = {1, 2, 5, 6, 7, 8, 11, 12}, scrambled = {3, 4, 9, 10, 13, 14};
  const std::vector<int> big = {1, 2, 7};  // files of 64 MiB take a while to load
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const std::vector<int>& modes;
    std::string message;  // empty: the file loads
  };
  const std::vector<Case> cases = {
      {"a line of the limit", [&](const std::string& p) { WriteFile(p, "[s]\nk=" + std::string(line - 2, 'v') + "\n"); },
       plain, ""},
      {"a CR LF line of the limit",
       [&](const std::string& p) { WriteFile(p, "[s]\r\nk=" + std::string(line - 2, 'v') + "\r\nb=2\r\n"); }, plain, ""},
      {"a line one byte over, between others",
       [&](const std::string& p) { WriteFile(p, "[s]\na=1\nk=" + std::string(line - 1, 'v') + "\nb=2\n"); }, plain,
       "line 3 of file <%s>" + lineMessage},
      {"a last line over, without line end",
       [&](const std::string& p) { WriteFile(p, "[s]\nk=" + std::string(line - 1, 'v')); }, plain,
       "line 2 of file <%s>" + lineMessage},
      {"a scrambled line over",
       [&](const std::string& p) {
         WriteFile(p + ".plain", "[s]\r\na=1\r\nk=" + std::string(line - 1, 'v') + "\r\n");
         RunFixtureScript("scramble " + p + ".plain " + p);
         std::filesystem::remove(p + ".plain");
       },
       scrambled, "line 3 of file <%s>" + lineMessage},
      {"a scrambled line of the limit",
       [&](const std::string& p) {
         WriteFile(p + ".plain", "[s]\r\nk=" + std::string(line - 2, 'v') + "\r\n");
         RunFixtureScript("scramble " + p + ".plain " + p);
         std::filesystem::remove(p + ".plain");
       },
       scrambled, ""},
      {"a file of the limit, lines under 1 MiB",
       [&](const std::string& p) { MakeSparse(p, "[s]\nk=v\n", PROFILE_FILE_LIMIT, line - 16); }, big, ""},
      {"a file one byte over", [&](const std::string& p) { MakeSparse(p, "[s]\nk=v\n", PROFILE_FILE_LIMIT + 1, line - 16); },
       big, "file <%s> has 67108865 bytes, more than the 67108864 an INI file may have; it is not opened\n"},
      {"a file of one 300 MB line", [&](const std::string& p) { MakeSparse(p, "[s]\nk=", size_t{300} << 20, 0); }, big,
       "file <%s> has 314572800 bytes, more than the 67108864 an INI file may have; it is not opened\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("big.ini");
    c.make(path);
    const std::string before = DiskState(path);
    std::string message;
    if (!c.message.empty()) {
      message = "ERR: _open_profile: " + c.message;
      message.replace(message.find("%s"), 2, path);
    }
    for (int mode : c.modes) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      captured.clear();
      PROFILE h;
      EXPECT_EQ(_open_profile(&h, path.c_str(), mode), c.message.empty() ? 1 : 0);
      EXPECT_EQ(captured, message);
      if (c.message.empty()) {
        std::string v;
        EXPECT_EQ(_get_profile_string(&h, "s", "k", &v), mode == 7 || mode == 8 || mode == 9 || mode == 10 ? 0 : 1);
      }
      _close_profile(&h);
      EXPECT_EQ(DiskState(path), before);
    }
    if (!c.message.empty()) {
      // The one-shot calls are refused too and write nothing.
      EXPECT_EQ(put_ini_string("s", "k", "new", path.c_str()), 0);
      EXPECT_EQ(DiskState(path), before);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"big.ini"});
    std::filesystem::remove(path);
  }

  // Changes that would carry a file of nearly the limit past it are not written back.
  const std::string path = Path("nearly.ini");
  MakeSparse(path, "[s]\nk=v\n", PROFILE_FILE_LIMIT - 100, line - 16);
  const std::string before = DiskState(path);
  PROFILE h;
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_WRITE), 1);
  ASSERT_EQ(_put_profile_string(&h, "s", "big", std::string(8000, 'b').c_str()), 1);
  captured.clear();
  EXPECT_EQ(_close_profile(&h), 0);
  EXPECT_EQ(captured, "ERR: _close_profile: file <" + path + "> would have " + std::to_string(PROFILE_FILE_LIMIT - 100 + 8005) +
                          " bytes, more than the 67108864 an INI file may have; the changes are not written\n");
  EXPECT_EQ(DiskState(path), before);
  EXPECT_EQ(Names(), std::vector<std::string>{"nearly.ini"});

  XDbgSetOutputHook(nullptr);
  XDbgResetForTests();
  g_captured = nullptr;
}

// Under ThreadSanitizer this shows that concurrent callers of the default profile do not race.
TEST_F(IniTest, DefaultProfileCallsFromSeveralThreadsAreSerialised) {
  const std::string path = Path("shared.ini");
  WriteFile(path, "[settings]\nk=v\n");
  ASSERT_EQ(open_default_profile(path.c_str(), PROFILE_WRITE), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const std::string key = "t" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        put_default_profile_string("settings", key.c_str(), std::to_string(i).c_str());
        std::string value;
        get_default_profile_string("settings", "k", &value);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(close_default_profile(), 1);
  char value[8];
  for (const char* key : {"t0", "t1", "t2", "t3"}) {
    ASSERT_EQ(get_ini_string("settings", key, value, sizeof value, path.c_str()), 1);
    EXPECT_STREQ(value, "199");
  }
}

// Clearing a key clears it: a second line of the same key (any letter case) must not bring back an older value.
TEST_F(IniTest, ClearingAKeyRemovesEveryLineOfIt) {
  struct Case {
    int mode;
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {PROFILE_WRITE, "[A]\nk=new\nx=1\nK=old\n\n[B]\nk=other\n", "[A]\nx=1\n\n[B]\nk=other\n"},
      {PROFILE_WRITE_SPACED, "[A]\nk = new\nx = 1\nk = old # note\n[B]\nk = other\n", "[A]\nx = 1\n[B]\nk = other\n"},
      {PROFILE_WRITE_VERBATIM, "[A]\nk=new\n  k =old\nx=1\n", "[A]\nx=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string path = Path("dup.ini");
    WriteFile(path, c.file);
    PROFILE h;
    ASSERT_EQ(_open_profile(&h, path.c_str(), c.mode), 1);
    ASSERT_EQ(_put_profile_string(&h, "A", "k", ""), 1);
    std::string value;
    EXPECT_EQ(_get_profile_string(&h, "A", "k", &value), 0) << value;
    EXPECT_EQ(_put_profile_string(&h, "A", "k", ""), 0);  // nothing left to clear
    ASSERT_EQ(_close_profile(&h), 1);
    EXPECT_EQ(ReadFile(path), c.expected);
    ASSERT_EQ(_open_profile(&h, path.c_str(), c.mode - 1), 1);
    EXPECT_EQ(_get_profile_string(&h, "A", "k", &value), 0) << value;
    _close_profile(&h);
  }
}

// Lines of the file that begin like the engine's own placeholder lines are the file's data: an edit elsewhere
// writes them back byte for byte (they used to be dropped or cut while the write reported success).
TEST_F(IniTest, LinesLikeThePlaceholdersSurviveWriteBack) {
  const std::string original =
      "lead=1\n[@$tmp_topic$@]\n@$tmp_key$@00003=kept\n@$TMP_KEY$@bare\n[T]\n@$tmp_key$@00000=x\nk=v\n";
  for (int mode : {PROFILE_WRITE, PROFILE_WRITE_SPACED, PROFILE_WRITE_LINES, PROFILE_WRITE_VERBATIM}) {
    SCOPED_TRACE(mode);
    const std::string path = Path("look-alike.ini");
    WriteFile(path, original);
    PROFILE h;
    ASSERT_EQ(_open_profile(&h, path.c_str(), mode), 1);
    ASSERT_EQ(_put_profile_string(&h, "New", "n", "1"), 1);
    ASSERT_EQ(_close_profile(&h), 1);
    EXPECT_EQ(ReadFile(path), original + "\n[New]\n" + (mode == PROFILE_WRITE_SPACED ? "n = 1\n" : "n=1\n"));
  }
  // The engine's own numbered lines still lose their prefix, also one added under a numbered key.
  const std::string path = Path("numbered.ini");
  WriteFile(path, "[C]\nfirst line\nsecond line\n");
  PROFILE h;
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_WRITE_LINES), 1);
  ASSERT_EQ(_put_profile_string(&h, "C", (kTmpKey + "00001").c_str(), "replaced"), 1);
  ASSERT_EQ(_put_profile_string(&h, "C", (kTmpKey + "00002").c_str(), "added"), 1);
  ASSERT_EQ(_close_profile(&h), 1);
  EXPECT_EQ(ReadFile(path), "[C]\nfirst line\nreplaced\nadded\n");
}

// A key the written line would not be found by, or a topic name whose line would not read as a topic, is
// refused and leaves the file untouched: such a put could only pile up copies or move keys into another topic.
TEST_F(IniTest, PutsThatCouldNotBeReadBackAreRefused) {
  struct Case {
    int mode;
    const char* topic;
    const char* key;
    int result;
  };
  const Case cases[] = {
      {PROFILE_WRITE, "A", "two words", 0},  {PROFILE_WRITE_SPACED, "A", "two words", 1},
      {PROFILE_WRITE, "A", " lead", 0},      {PROFILE_WRITE, "A", "trail ", 0},
      {PROFILE_WRITE, "A", "semi;colon", 0}, {PROFILE_WRITE, "A", ";comment", 0},
      {PROFILE_WRITE, "A", "[x]", 0},        {PROFILE_WRITE, "A", "a[b]", 0},
      {PROFILE_WRITE, "", "k", 0},           {PROFILE_WRITE, "New", "k", 1},
      {PROFILE_WRITE_VERBATIM, "A", "in side", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + "/" + c.key);
    const std::string path = Path("refuse.ini");
    const std::string original = "[A]\nk=1\n[B]\nz=2\n";
    WriteFile(path, original);
    PROFILE h;
    ASSERT_EQ(_open_profile(&h, path.c_str(), c.mode), 1);
    ASSERT_EQ(_put_profile_string(&h, c.topic, c.key, "v"), c.result);
    ASSERT_EQ(_close_profile(&h), 1);
    if (!c.result) {
      EXPECT_EQ(ReadFile(path), original);
      continue;
    }
    std::string value;
    ASSERT_EQ(_open_profile(&h, path.c_str(), c.mode - 1), 1);
    EXPECT_EQ(_get_profile_string(&h, c.topic, c.key, &value), 1);
    EXPECT_EQ(value, "v");
    EXPECT_EQ(_get_profile_string(&h, "B", "z", &value), 1);  // the topic below keeps its keys
    _close_profile(&h);
  }
}

// Look-ups follow the puts: a deleted topic lets the next one of that name answer, a topic found only by its
// bracketed name (text before the bracket) is deleted and made again, and new keys are found at once.
TEST_F(IniTest, LookUpsFollowTopicAndKeyChanges) {
  const std::string path = Path("lookups.ini");
  WriteFile(path, "[A]\nk=1\n[a]\nk=2\nj=3\nlabel [Z]\nk=4\n");
  PROFILE h;
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_WRITE), 1);
  std::string v;
  EXPECT_EQ(_get_profile_string(&h, "a", "k", &v), 1);
  EXPECT_EQ(v, "1");
  EXPECT_EQ(_get_profile_string(&h, "Z", "K", &v), 1);
  EXPECT_EQ(v, "4");
  ASSERT_EQ(_put_profile_string(&h, "A", "", ""), 1);
  EXPECT_EQ(_get_profile_string(&h, "A", "k", &v), 1);
  EXPECT_EQ(v, "2");
  ASSERT_EQ(_put_profile_string(&h, "Z", "", ""), 1);
  EXPECT_EQ(_get_profile_string(&h, "Z", "k", &v), 0);
  ASSERT_EQ(_put_profile_string(&h, "Z", "k", "5"), 1);
  ASSERT_EQ(_put_profile_string(&h, "a", "new", "6"), 1);
  ASSERT_EQ(_put_profile_string(&h, "a", "NEW", "7"), 1);
  EXPECT_EQ(_get_profile_string(&h, "Z", "k", &v), 1);
  EXPECT_EQ(v, "5");
  EXPECT_EQ(_get_profile_string(&h, "A", "new", &v), 1);
  EXPECT_EQ(v, "7");
  ASSERT_EQ(_close_profile(&h), 1);
  EXPECT_EQ(ReadFile(path), "[a]\nk=2\nj=3\nNEW=7\n\n[Z]\nk=5\n");
}

// A deleted topic gives way to the topic a fresh read of the file would find, not to a line that holds its name in
// brackets after other text ("007[files]]"): a key put next goes where the file, read again, looks for it.
TEST_F(IniTest, DeletedTopicGivesWayToTheOneARereadFinds) {
  struct Case {
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {"[pax]\nsize=1\n007[files]]\n[files]\nf0003=d.004\n[files]\nf00x00=a.004\n",
       "[pax]\nsize=1\n007[files]]\n[files]\nf00x00=a.004\nf0000=new\n"},
      {"007[files]]\nx=1\n[ Files ]\nf0003=d.004\n[FILES]\nf0001=b.004\n",
       "007[files]]\nx=1\n[FILES]\nf0001=b.004\nf0000=new\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Path("rebuilt.ini");
    WriteFile(path, c.file);
    PROFILE h;
    ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_WRITE), 1);
    ASSERT_EQ(_put_profile_string(&h, "files", "", ""), 1);
    ASSERT_EQ(_put_profile_string(&h, "files", "f0000", "new"), 1);
    ASSERT_EQ(_close_profile(&h), 1);
    EXPECT_EQ(ReadFile(path), c.expected);
    std::string value;
    ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_READ), 1);
    EXPECT_EQ(_get_profile_string(&h, "files", "f0000", &value), 1);
    EXPECT_EQ(value, "new");
    _close_profile(&h);
  }
}

// A topic found by the bracketed name of a line with text before it ("label [ Z ]") answers to its name as the
// topic table compares names, ignoring blanks as well as case: a put under the plain name goes there instead of
// making a topic that would take the name over, so every name finds the same topic before and after the put.
TEST_F(IniTest, TopicFoundByItsBracketedNameKeepsItsNamesAcrossPuts) {
  const std::string path = Path("bracketed.ini");
  WriteFile(path, "label [ Z ]\nk=1\n");
  PROFILE h;
  std::string value;
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_WRITE), 1);
  EXPECT_EQ(_get_profile_string(&h, " Z ", "k", &value), 1);
  ASSERT_EQ(_put_profile_string(&h, "z", "j", "2"), 1);
  for (const char* name : {" Z ", "Z", "z"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(_get_profile_string(&h, name, "k", &value), 1);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(_get_profile_string(&h, name, "j", &value), 1);
  }
  ASSERT_EQ(_close_profile(&h), 1);
  EXPECT_EQ(ReadFile(path), "label [ Z ]\nk=1\nj=2\n");
}

// A file's own key spelled like a numbered line's key in other letter case is a key of its own: a get, a clear or a
// put of it never reaches the numbered lines, and a put of it writes a key line, not a bare one.
TEST_F(IniTest, KeysSpelledLikeNumberedLinesInOtherCaseAreTheFilesOwn) {
  const std::string path = Path("numbered-case.ini");
  WriteFile(path, "[T]\nfirst\n@$TMP_KEY$@00001=mine\nsecond\nthird\n");
  const std::string user = "@$TMP_KEY$@00001", numbered = kTmpKey + "00001";
  PROFILE h;
  std::string value;
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_WRITE), 1);
  EXPECT_EQ(_get_profile_string(&h, "T", user.c_str(), &value), 1);
  EXPECT_EQ(value, "mine");
  EXPECT_EQ(_get_profile_string(&h, "T", numbered.c_str(), &value), 1);
  EXPECT_EQ(value, "second");
  EXPECT_EQ(_get_profile_string(&h, "T", "@$Tmp_Key$@00000", &value), 0);
  ASSERT_EQ(_put_profile_string(&h, "T", user.c_str(), ""), 1);
  EXPECT_EQ(_get_profile_string(&h, "T", user.c_str(), &value), 0) << value;
  EXPECT_EQ(_get_profile_string(&h, "T", numbered.c_str(), &value), 1);
  EXPECT_EQ(value, "second");
  ASSERT_EQ(_put_profile_string(&h, "T", "@$Tmp_Key$@00009", "put"), 1);
  ASSERT_EQ(_close_profile(&h), 1);
  EXPECT_EQ(ReadFile(path), "[T]\nfirst\nsecond\nthird\n@$Tmp_Key$@00009=put\n");

  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_READ), 1);
  EXPECT_EQ(_get_profile_string(&h, "T", user.c_str(), &value), 0) << value;
  EXPECT_EQ(_get_profile_string(&h, "T", numbered.c_str(), &value), 1);
  EXPECT_EQ(value, "second");
  EXPECT_EQ(_get_profile_string(&h, "T", "@$TMP_KEY$@00009", &value), 1);
  EXPECT_EQ(value, "put");
  _close_profile(&h);
}

TEST_F(IniTest, SmallOperations) {
  for (int mode = 1; mode <= 14; ++mode) EXPECT_EQ(profile_mode_is_read_only(mode), mode % 2) << mode;
  EXPECT_EQ(profile_line_max(), 8192);
  const std::string path = Path("dump.ini");
  WriteFile(path, "k=v\n[T]\n");
  PROFILE h;
  EXPECT_EQ(dump_profile(&h), 0);
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_READ), 1);
  EXPECT_EQ(dump_profile(&h), 3);  // the placeholder topic line counts
  _close_profile(&h);
  WriteFile(path, "");
  ASSERT_EQ(_open_profile(&h, path.c_str(), PROFILE_READ), 1);
  EXPECT_EQ(dump_profile(&h), 1);
  _close_profile(&h);
}

}  // namespace
