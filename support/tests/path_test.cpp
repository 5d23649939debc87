// Tests of the path functions and CQPath: '/' paths, Windows-written texts, component boundaries.
#include "support/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/tests/env_guard.h"

using namespace qstd;

namespace {

// A fresh folder per test process, removed at the end.
class TempFolder {
 public:
  // mkdtemp replaces the six X's in place, so the pattern has to be a writable string and becomes
  // the real folder name. If it fails, path_ is left empty, which is why tests assert that Path()
  // is not empty before they use it.
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dolv-pathtest.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempFolder() {
    // The error_code overload reports failures without throwing, because an exception leaving a
    // destructor would end the test process.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  // Has no separator at its end, since the pattern ends in the X's; empty means that no folder was
  // made.
  std::string path_;
};

struct TextCase {
  const char* in;
  const char* expected;
};

}  // namespace

TEST(Path, SeparatorsAtTheEnds) {
  EXPECT_EQ(PathSeparator(), '/');
  EXPECT_TRUE(PathIsSeparator('/'));
  EXPECT_TRUE(PathIsSeparator('\\'));
  EXPECT_FALSE(PathIsSeparator(':'));
  EXPECT_EQ(PathCountLeadingSeparators("\\/x/\\"), 2u);
  EXPECT_EQ(PathCountTrailingSeparators("\\/x/\\"), 2u);
  EXPECT_EQ(PathCountTrailingSeparators("///"), 3u);
  EXPECT_EQ(PathStripSeparators("//x//"), "x");
  // The second argument is the number of separators wanted at the end, not a number to add: the
  // run of three becomes one here and none in the next line.
  EXPECT_EQ(PathAddSeparator("/dir///", 1), "/dir/");
  EXPECT_EQ(PathAddSeparator("/dir///", 0), "/dir");
  // The three backslashes at the end are replaced by one '/', while the backslash inside the path
  // stays as written.
  EXPECT_EQ(PathAddSeparator("C:\\dir\\\\\\", 1), "C:\\dir/");
  EXPECT_EQ(PathSetLeadingSeparators("///x", 1), "/x");
  EXPECT_EQ(PathSetLeadingSeparators("x", 2), "//x");
  EXPECT_TRUE(PathIsUNC("\\\\server\\share"));
  EXPECT_FALSE(PathIsUNC("//server/share"));  // on Linux that is the root folder
  EXPECT_TRUE(PathHasDrive("C:\\dir"));
  // A colon further inside a path is ordinary text and does not make a drive.
  EXPECT_FALSE(PathHasDrive("/dir/a:b"));
}

TEST(Path, Join) {
  struct Case {
    const char* dir;
    const char* name;
    const char* expected;
  };
  // Two non-empty parts meet with one separator, whether neither or both bring their own. An empty
  // part adds none, so "/data" with "" stays "/data", but a name of just "/" leaves "/data/".
  const Case cases[] = {
      {"/data/", "/x.ini", "/data/x.ini"},
      {"/", "x", "/x"},
      {"/data", "", "/data"},
      {"", "/x", "/x"},
      {"", "", ""},
      {"/data", "/", "/data/"},
      {"/data", "dev/log.dat", "/data/dev/log.dat"},
      {"C:\\data\\", "\\x.ini", "C:\\data/x.ini"},  // a Windows-written folder still joins cleanly
  };
  for (const Case& c : cases) EXPECT_EQ(PathJoin(c.dir, c.name), c.expected) << c.dir << " + " << c.name;
  EXPECT_EQ(PathJoin3("/a/", "/b/", "/c"), "/a/b/c");
  // Long paths are joined whole: nothing is cut at the old 260-character limit.
  const std::string deep(300, 'd');
  // 602 = 1 for the leading '/', 300 for the folder, 1 for the separator and 300 for the name.
  EXPECT_EQ(PathJoin("/" + deep, deep).size(), 602u);
}

TEST(Path, JoinChildRefusesNamesThatLeaveTheFolder) {
  // A child must be a single component: empty and dot names, separators of both kinds and control
  // characters are refused.
  const char* bad[] = {"", ".", "..", "../x", "a/b", "a\\b", "/etc", "x\ny", "x\ty"};
  for (const char* name : bad) {
    std::string out = "untouched";
    EXPECT_FALSE(PathJoinChild("/data/dev", name, out)) << name;
    EXPECT_EQ(out, "untouched");
  }
  std::string out;
  // Dots are refused as a whole name, not as part of one, so "log..dat" and ".hidden" pass.
  EXPECT_TRUE(PathJoinChild("/data/dev", "log..dat", out));
  EXPECT_EQ(out, "/data/dev/log..dat");
  EXPECT_TRUE(PathJoinChild("/data/dev", ".hidden", out));
}

TEST(Path, FileNameTitleExtension) {
  const TextCase names[] = {
      {"/dir/", ""},        {"C:file", "C:file"}, {"a/b", "b"},      {"a\\b", "b"},
      {"", ""},             {"file", "file"},     {"/dir//f.txt", "f.txt"},
      {"C:\\Data\\Dev1\\log_0001.dat", "log_0001.dat"},
  };
  for (const TextCase& c : names) EXPECT_EQ(PathGetFileName(c.in), c.expected) << c.in;

  // The title ends before the last dot of the file name. For ".profile" that dot comes first, so
  // the title is empty and the extension is "profile"; a dot in a folder name, as in "/d.x/file",
  // does not count.
  const TextCase titles[] = {
      {"a.tar.gz", "a.tar"}, {".profile", ""}, {"/d.x/file", "file"}, {"/d/name.", "name"}, {"", ""},
  };
  for (const TextCase& c : titles) EXPECT_EQ(PathGetFileTitle(c.in), c.expected) << c.in;

  const TextCase extensions[] = {
      {"a.tar.gz", "gz"}, {"name.", ""},           {".profile", "profile"}, {"/dir.d/file", ""},
      {"x.INI", "INI"},   {"C:\\a.b\\c.dat", "dat"}, {"", ""},
  };
  for (const TextCase& c : extensions) EXPECT_EQ(PathGetExtension(c.in), c.expected) << c.in;
}

TEST(Path, DirectoryAndRoot) {
  // Separators at the end are dropped before the last component is removed, so "a/b//" gives "a/",
  // just as "a/b" would. "C:\" gives nothing because "C:" has no separator left.
  const TextCase dirs[] = {
      {"/dir/file.txt", "/dir/"}, {"/dir/", "/"},         {"/", "/"},        {"/file", "/"},
      {"file.txt", ""},          {"", ""},               {"a//b", "a/"},    {"a/b//", "a/"},
      {"C:\\", ""},              {"\\\\server", "/"},
  };
  for (const TextCase& c : dirs) EXPECT_EQ(PathGetDirectory(c.in), c.expected) << c.in;

  // With a drive, the root runs up to the first separator, so "C:dir\x" gives "C:dir". A UNC root
  // covers server and share, without the separator after them.
  const TextCase roots[] = {
      {"/dir", "/"},
      {"dir/x", ""},
      {"", ""},
      {"C:\\dir", "C:"},
      {"C:", "C:"},
      {"C:dir\\x", "C:dir"},
      {"\\\\server\\share\\dir\\f", "\\\\server\\share"},
      {"\\\\server", "\\\\server"},
  };
  for (const TextCase& c : roots) EXPECT_EQ(PathGetRoot(c.in), c.expected) << c.in;
}

TEST(Path, SplitGivesRootDirectoryAndName) {
  struct Case {
    const char* path;
    const char* root;
    const char* dir;
    const char* name;
  };
  // The directory part leaves out the root. A path ending in a separator has an empty name and its
  // directory goes one level up: in "/dir/sub/" the component "sub" is in none of the three parts,
  // so joining them does not always give the path back.
  const Case cases[] = {
      {"/dir/sub/f.txt", "/", "dir/sub/", "f.txt"},
      {"f.txt", "", "", "f.txt"},
      {"dir/f", "", "dir/", "f"},
      {"/dir/sub/", "/", "dir/", ""},
      {"/", "/", "", ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that a part which should be empty fails the test if PathSplit does not
    // write it.
    std::string root = "x", dir = "x", name = "x";
    PathSplit(c.path, &root, &dir, &name);
    EXPECT_EQ(root, c.root) << c.path;
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
  std::string name;
  // A null pointer skips a part the caller does not want.
  PathSplit("/a/b", nullptr, nullptr, &name);
  EXPECT_EQ(name, "b");
}

TEST(Path, TopDirectory) {
  // The root is skipped first, so "C:\a\b\c.txt" gives "a/". A lone "file" comes back without a
  // separator, which tells it from a folder.
  const TextCase cases[] = {
      {"/a/b/c.txt", "a/"}, {"a/b", "a/"}, {"file", "file"}, {"C:\\a\\b\\c.txt", "a/"}, {"a//b", "a/"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(PathGetTopDirectory(c.in), c.expected) << c.in;
}

TEST(Path, MakeRelativeStopsAtComponentBoundaries) {
  struct Case {
    const char* path;
    const char* base;
    bool ok;
    const char* rest;
  };
  const Case cases[] = {
      {"/data/dev1/log.dat", "/data", true, "dev1/log.dat"},
      {"/data/dev1/log.dat", "/data/", true, "dev1/log.dat"},
      {"/data/dev1/log.dat", "/data//", true, "dev1/log.dat"},
      {"/data", "/data", true, ""},
      {"/data", "/data/", true, ""},
      {"/x/y", "/", true, "x/y"},
      {"/x/y", "", true, "x/y"},  // an empty base matches every path
      // A neighbour whose name merely begins with the base is not below it.
      {"/database/x", "/data", false, "untouched"},
      {"/data/dev1/log.dat", "/Data", false, "untouched"},  // Linux names keep case
      {"/data/x", "/other", false, "untouched"},
  };
  for (const Case& c : cases) {
    // A refused path must leave the caller's string alone; the failing rows expect this text back.
    std::string rest = "untouched";
    EXPECT_EQ(PathMakeRelative(c.path, c.base, rest), c.ok) << c.path << " under " << c.base;
    EXPECT_EQ(rest, c.rest) << c.path << " under " << c.base;
  }
}

TEST(Path, PathObjectComparesWithoutTrailingSeparators) {
  CQPath p("/data/");
  EXPECT_TRUE(p == "/data");
  EXPECT_TRUE(p == std::string("/data//"));
  EXPECT_FALSE(p == "/Data");
  EXPECT_FALSE(p == "/data/x");
  // The root is nothing but a separator, so ignoring separators at the end must not make it equal
  // to an empty path.
  CQPath root("/");
  EXPECT_TRUE(root == "/");
  EXPECT_FALSE(root == "");
  CQPath copy;
  copy = p;
  // Self-assignment must keep the text; the comparison below would fail if the old value were
  // cleared before copying.
  copy = copy;
  EXPECT_TRUE(copy == p);
  copy = "/other";
  EXPECT_EQ(copy.GetPath(), "/other");
  std::ostringstream out;
  // Comparison ignores the separator at the end, but the stored text keeps it, as the output
  // shows.
  out << p;
  EXPECT_EQ(out.str(), "/data/");
}

TEST(Path, FileExistsOnlyForReadableRegularFiles) {
  TempFolder tmp;
  ASSERT_FALSE(tmp.Path().empty());
  const std::string file = PathJoin(tmp.Path(), "f.txt");
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is checked.
  std::ofstream(file) << "x";
  const std::string fifo = PathJoin(tmp.Path(), "pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_TRUE(PathFileExists(file));
  EXPECT_FALSE(PathFileExists(tmp.Path()));  // fopen("r") would open a directory on Linux
  EXPECT_FALSE(PathFileExists(PathJoin(tmp.Path(), "missing")));
  EXPECT_FALSE(PathFileExists(fifo));  // must not block waiting for a writer
  EXPECT_FALSE(PathFileExists(""));
}

TEST(Path, TempDirectoryFollowsTmpdir) {
  TempFolder tmp;
  ASSERT_FALSE(tmp.Path().empty());
  // Set after the folder is made, because temp_directory_path reads TMPDIR too.
  const EnvGuard tmpdir("TMPDIR", tmp.Path().c_str());
  std::string out;
  ASSERT_TRUE(PathGetTempDirectory(out));
  EXPECT_EQ(out, tmp.Path() + "/");

  // A TMPDIR naming a missing folder is a failure, with no fallback to another folder, and the
  // output string keeps its text.
  ASSERT_EQ(::setenv("TMPDIR", PathJoin(tmp.Path(), "missing").c_str(), 1), 0);
  out = "untouched";
  EXPECT_FALSE(PathGetTempDirectory(out));
  EXPECT_EQ(out, "untouched");
}
