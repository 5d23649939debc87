// Tests of the folder classes: enumeration order and patterns, link safety, guarded deletes, copies, sizes
// and numbered work folders.
#include "support/directory.h"

#include "support/dirwalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "support/tests/tempfolder.h"
#include "support/winerror.h"

using qwin::CQDirectory;
using qwin::CXDirEx;
using qwin::CXTempDir;

namespace {

// Visitor for the enumeration calls: user must point to a std::vector<std::string>, since the cast
// is unchecked. Returning 1 keeps the walk going; a 0 would end it.
int Collect(const std::string& path, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(path);
  return 1;
}

// A canary folder outside every owned folder, removed at the end.
struct OutsideCanary {
  // The process id and the test's name keep runs and tests from sharing a folder.
  // current_test_info() is null outside a running test, so a canary can only be built inside a
  // test body.
  OutsideCanary() {
    dir = std::filesystem::temp_directory_path() /
          ("dolv_canary_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "canary.txt") << "alive";
  }
  ~OutsideCanary() { std::filesystem::remove_all(dir); }
  bool Alive() const { return std::filesystem::exists(dir / "canary.txt"); }
  std::filesystem::path dir;
};

}  // namespace

class Directory : public TempFolderTest {
 protected:
  // Files b, a, noext, X.TAR and subfolders t (file d) and s (file c, and u/e.tar), made in scrambled order.
  void MakeTree() {
    // Seven files holding 2+1+1+1+3+1+1 = 10 bytes. The tests below expect exactly these totals,
    // so adding a file or changing a text here changes their numbers.
    Write("tree/b", "bb");
    Write("tree/noext", "n");
    Write("tree/t/d", "d");
    Write("tree/a", "a");
    Write("tree/X.TAR", "tar");
    Write("tree/s/c", "c");
    Write("tree/s/u/e.tar", "e");
  }
  // Walks "tree" and returns what was found relative to the test's root. The walk itself must
  // report 1, so this helper does not suit walks that are stopped or refused.
  std::vector<std::string> Enum(const std::string& pattern, int recursive) {
    std::vector<std::string> out;
    CQDirectory dir;
    EXPECT_EQ(dir.EnumFiles(Path("tree"), Collect, pattern, recursive, &out), 1);
    // The +1 drops the separator after the root: with root "/tmp/r", "/tmp/r/tree/a" is cut at 7
    // and leaves "tree/a".
    for (std::string& p : out) p = p.substr(root_.string().size() + 1);
    return out;
  }
};

TEST_F(Directory, EnumFilesSortedFilesBeforeSubfolders) {
  MakeTree();
  // X.TAR comes after noext because sorting ignores case; byte order would put the capital first.
  // It still comes before s/c, as a folder's own files precede its subfolders.
  EXPECT_EQ(Enum("*.*", 1), (std::vector<std::string>{"tree/a", "tree/b", "tree/noext", "tree/X.TAR", "tree/s/c",
                                                       "tree/s/u/e.tar", "tree/t/d"}));
  EXPECT_EQ(Enum("*.*", 0), (std::vector<std::string>{"tree/a", "tree/b", "tree/noext", "tree/X.TAR"}));
  EXPECT_EQ(Enum("*.tar", 1), (std::vector<std::string>{"tree/X.TAR", "tree/s/u/e.tar"}))
      << "subfolders are walked whatever their names; matching ignores case";
}

TEST_F(Directory, EnumFilesTrailingSeparatorAndMissingArguments) {
  MakeTree();
  std::vector<std::string> out;
  CQDirectory dir;
  // The trailing slash must not be doubled in the reported path, which the next check compares as
  // text.
  EXPECT_EQ(dir.EnumFiles(Path("tree") + "/", Collect, "a", 0, &out), 1);
  EXPECT_EQ(out, std::vector<std::string>{Path("tree/a")});
  EXPECT_EQ(dir.EnumFiles("", Collect, "*.*", 1, &out), 0);
  EXPECT_EQ(dir.EnumFiles(Path("tree"), nullptr, "*.*", 1, &out), 0);
  // The two refused calls added nothing, but the vector still holds tree/a from the first walk and
  // would spoil the emptiness check.
  out.clear();
  // A missing folder still returns 1, just without visits; only GetLastError tells it from a
  // folder with no matches.
  EXPECT_EQ(dir.EnumFiles(Path("missing"), Collect, "*.*", 1, &out), 1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(dir.GetLastError(), qwin::kErrFileNotFound);
}

TEST_F(Directory, CallbackZeroStopsWholeWalk) {
  MakeTree();
  int calls = 0;
  CQDirectory dir;
  // The second file visited is tree/b, with s and t still ahead. If the 0 ended only the current
  // folder, the walk would go on into them and calls would pass 2.
  EXPECT_EQ(dir.EnumFiles(
                Path("tree"), [&](const std::string&, void*) { return ++calls == 2 ? 0 : 1; }, "*.*", 1, nullptr),
            0);
  EXPECT_EQ(calls, 2);
}

// "*.*" matches names without a dot, and "abc.*" matches a bare "abc", yet "*.tar" needs its dot
// and so rejects "tar". Letter case is ignored, and '?' stands for exactly one character, so
// "dolv?.ini" rejects "dolv.ini".
TEST(DirPattern, WindowsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "noext", true},      {"*.*", "a.b.c", true},     {"*", "x", true},          {"*.tar", "X.TAR", true},
      {"*.tar", "x.tar.gz", false}, {"*.tar", "tar", false},    {"dolv?.ini", "DOLV1.ini", true},
      {"dolv?.ini", "dolv.ini", false}, {"abc.*", "abc", true}, {"abc.*", "abcd", false}, {"*.*", ".", true},
      {"*.tar", ".", false},       {"a*b*c", "aXXbYYc", true}, {"a*b*c", "aXXbYY", false}, {"", "", true},
      {"*.log", "\xC3\x84.LOG", true},
  };
  for (const Case& c : cases) EXPECT_EQ(qwin::PatternMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST_F(Directory, RecursiveDeleteLeavesLinkedCanaryOutsideTheTree) {
  OutsideCanary canary;
  MakeTree();
  // One link leads to the canary's folder and one to its file, so both following a folder link and
  // deleting through a file link would be noticed.
  std::filesystem::create_directory_symlink(canary.dir, Path("tree/s/to_outside"));
  std::filesystem::create_symlink(canary.dir / "canary.txt", Path("tree/file_link"));
  CXDirEx dir;
  EXPECT_EQ(dir.RemoveDir(Path("tree"), "*.*", 1), 1) << dir.GetLastError();
  // The tree can only vanish if the links themselves were removed, as a folder that still holds a
  // link is not empty.
  EXPECT_FALSE(Exists("tree"));
  EXPECT_TRUE(canary.Alive());
}

TEST_F(Directory, DeleteFilesLeavesLinkedCanaryAndKeepsFolder) {
  OutsideCanary canary;
  MakeTree();
  std::filesystem::create_directory_symlink(canary.dir, Path("tree/to_outside"));
  CQDirectory dir;
  EXPECT_EQ(dir.DeleteFiles(Path("tree"), "*.*", 1), 1);
  EXPECT_TRUE(Exists("tree"));
  // Being empty also shows that the subfolders s and t and the link went; only the folder named in
  // the call stays.
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "tree"));
  EXPECT_TRUE(canary.Alive());
}

TEST_F(Directory, LinkLoopEndsEveryWalk) {
  MakeTree();
  // The link points back at its own ancestor, so a walk that followed it would meet the same files
  // again at ever deeper paths.
  std::filesystem::create_directory_symlink(Path("tree"), Path("tree/s/loop"));
  CXDirEx dir;
  EXPECT_EQ(Enum("*.*", 1).size(), 7u);
  EXPECT_EQ(dir.GetSize(Path("tree"), "*.*", 1), 10u);  // bb a n tar c e d; links count nothing
  EXPECT_EQ(dir.CountFiles(Path("tree")), 7u);
  EXPECT_EQ(dir.RemoveDir(Path("tree"), "*.*", 1), 1);
}

// A link that leads nowhere is skipped; the rest of its folder is listed, walked, measured and deleted.
TEST_F(Directory, DanglingLinkHidesNothingElseOfItsFolder) {
  MakeTree();
  std::filesystem::create_symlink(Path("gone"), Path("tree/dangling"));
  std::filesystem::create_symlink(Path("gone"), Path("tree/s/dangling"));
  std::vector<qwin::DirEntry> entries;
  // These two checks are ASSERTs because entries[1] is read next and would lie outside a shorter
  // vector.
  ASSERT_TRUE(qwin::ListFolder(Path("tree/s"), entries));
  ASSERT_EQ(entries.size(), 3u);  // c, dangling, u
  EXPECT_EQ(entries[1].kind, qwin::DirEntry::kLink);
  EXPECT_FALSE(entries[1].link_to_file);
  EXPECT_EQ(Enum("*.*", 1).size(), 7u);
  CXDirEx dir;
  EXPECT_EQ(dir.GetSize(Path("tree"), "*.*", 1), 10u);
  EXPECT_EQ(dir.RemoveDir(Path("tree"), "*.*", 1), 1) << dir.GetLastError();
  EXPECT_FALSE(Exists("tree"));
}

TEST_F(Directory, DeletesRefuseRootHomeEmptyAndUnownedPaths) {
  OutsideCanary canary;
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  // Besides the root and home folders in several spellings, the test's own root_ is refused:
  // deletes work on what lies below it, not on the folder itself. Path("..") starts with the owned
  // path but resolves to its parent, so comparing text prefixes would not be enough.
  for (const std::string& path : {std::string(), std::string("/"), std::string("//"), home, home + "/",
                                  canary.dir.string(), root_.string(), Path("..")}) {
    // A new object for each path, so an error code left by the previous path cannot satisfy the
    // check.
    CXDirEx dir;
    EXPECT_EQ(dir.RemoveDir(path, "*.*", 1), 0) << "'" << path << "'";
    EXPECT_EQ(dir.GetLastError(), qwin::kErrAccessDenied) << "'" << path << "'";
    EXPECT_EQ(dir.DeleteFiles(path, "*.*", 0), 0) << "'" << path << "'";
  }
  EXPECT_TRUE(canary.Alive());
  // A link inside the owned folder that points outside resolves outside: refused too.
  std::filesystem::create_directory_symlink(canary.dir, Path("link"));
  CXDirEx dir;
  // A link named as the folder to delete is resolved and refused, whereas a link met inside a tree
  // is removed without touching its target.
  EXPECT_EQ(dir.RemoveDir(Path("link"), "*.*", 1), 0);
  EXPECT_TRUE(canary.Alive());
}

TEST_F(Directory, PathsLongerThan260CharactersAreNeverCut) {
  // Each round adds 61 characters, so the length goes from 4 to 370 after six rounds and ends at
  // 431 after the seventh. Single names stay at 60, since file systems limit those separately.
  std::string rel = "long";
  while (rel.size() < 400) rel += "/" + std::string(60, 'x');
  Write(rel + "/file", "f");
  // Stands beside the long chain: a path cut short would name one of the upper folders, and
  // deleting that could take this file along.
  Write("long/sibling", "keep me");
  const std::string deep = Path(rel);
  ASSERT_GT(deep.size(), 400u);
  std::vector<std::string> out;
  CQDirectory dir;
  dir.EnumFiles(deep, Collect, "*.*", 0, &out);
  EXPECT_EQ(out, std::vector<std::string>{deep + "/file"});
  // Remove the deepest folder: exactly it goes, never a parent cut out of its path.
  EXPECT_EQ(dir.RemoveDir(deep, "*.*", 1), 1);
  EXPECT_FALSE(std::filesystem::exists(deep));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(deep).parent_path()));
  EXPECT_TRUE(Exists("long/sibling"));
  // The deep folder was just removed, so this has to create two levels, again at full length.
  EXPECT_EQ(dir.CreatePath(deep + "/again"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(deep + "/again"));
}

TEST_F(Directory, RemoveDirOfMissingFolderKeepsNotFound) {
  CXDirEx dir;
  // The path lies inside the owned folder, so the guard lets it through and the error is "not
  // found" rather than the "access denied" of refused paths.
  EXPECT_EQ(dir.RemoveDir(Path("missing"), "*.*", 1), 0);
  EXPECT_EQ(dir.GetLastError(), qwin::kErrFileNotFound);
}

TEST_F(Directory, NonRecursiveDeleteLeavesSubfoldersAndPatternFilters) {
  MakeDir("only/s1");
  MakeDir("only/s2");
  CXDirEx dir;
  // Succeeds although no file is deleted: the folder holds only subfolders, and without recursion
  // they stay.
  EXPECT_EQ(dir.DeleteFiles(Path("only"), "*.*", 0), 1);
  EXPECT_TRUE(Exists("only/s1"));
  MakeTree();
  EXPECT_EQ(dir.DeleteFiles(Path("tree"), "*.tar", 0), 1);
  EXPECT_FALSE(Exists("tree/X.TAR"));
  EXPECT_TRUE(Exists("tree/a"));
  EXPECT_EQ(dir.DeleteFiles(Path("tree"), "*.zip", 0), 0) << "a search that finds nothing fails";
  EXPECT_EQ(dir.GetLastError(), qwin::kErrFileNotFound);
}

TEST_F(Directory, CreatePathAndCreateDir) {
  // Starts at 9, a value that is neither result, so the check for 0 proves that the call wrote it.
  uint8_t existed = 9;
  EXPECT_EQ(CQDirectory::CreatePathEx(Path("x/y/z"), &existed), 1);
  EXPECT_EQ(existed, 0);
  EXPECT_TRUE(CQDirectory::DirectoryExists(Path("x/y/z")));
  EXPECT_EQ(CQDirectory::CreatePathEx(Path("x/y/z") + "/", &existed), 1);
  EXPECT_EQ(existed, 1);
  EXPECT_EQ(CQDirectory::CreatePathEx(Path("x/y"), &existed), 1);
  EXPECT_EQ(existed, 1);
  Write("file", "f");
  // A null flag pointer is accepted when the caller does not care whether the path existed.
  EXPECT_EQ(CQDirectory::CreatePathEx(Path("file/sub"), nullptr), 0) << "a file in the way";
  CQDirectory dir;
  // An existing folder gives 0 with error 0, which lets a caller tell it from a real failure such
  // as the missing parent below. Unlike CreatePath, CreateDir makes one level only.
  EXPECT_EQ(dir.CreateDir(Path("x")), 0);
  EXPECT_EQ(dir.GetLastError(), 0u);
  EXPECT_EQ(dir.CreateDir(Path("new")), 1);
  EXPECT_EQ(dir.CreateDir(Path("no/parent")), 0);
  EXPECT_EQ(dir.GetLastError(), qwin::kErrFileNotFound);
}

TEST_F(Directory, CopyAndMoveFiles) {
  Write("a.txt", "alpha");
  Write("b.txt", "beta");
  CQDirectory dir;
  // The destination comes first and the source second in these calls, the reverse of the usual
  // POSIX order.
  EXPECT_EQ(dir.CopyFileTo(Path("a.txt"), Path("a.txt"), true), 0) << "onto itself";
  EXPECT_EQ(dir.GetLastError(), qwin::kErrSharingViolation);
  EXPECT_EQ(CQDirectory::FileSize(Path("a.txt")), 5u) << "the source survived";
  EXPECT_EQ(dir.CopyFileTo(Path("b.txt"), Path("a.txt"), false), 0);
  EXPECT_EQ(dir.GetLastError(), qwin::kErrAlreadyExists);
  EXPECT_EQ(dir.CopyFileTo(Path("b.txt"), Path("a.txt"), true), 1);
  // b.txt held the 4 bytes of "beta"; 5 shows that "alpha" replaced it.
  EXPECT_EQ(CQDirectory::FileSize(Path("b.txt")), 5u);
  EXPECT_EQ(dir.CopyFileTo(Path("c.txt"), Path("missing"), true), 0);
  EXPECT_EQ(dir.GetLastError(), qwin::kErrFileNotFound);

  EXPECT_EQ(dir.MoveFileTo(Path("c.txt"), Path("a.txt")), 1);
  EXPECT_EQ(dir.MoveFileTo(Path("b.txt"), Path("c.txt")), 0) << "no replacing";
  EXPECT_EQ(dir.GetLastError(), qwin::kErrAlreadyExists);
  MakeDir("folder");
  EXPECT_EQ(dir.MoveFileTo(Path("renamed"), Path("folder")), 1) << "folders too";

  Write("src/1.log", "1");
  Write("src/2.log", "2");
  Write("src/keep.txt", "k");
  // A folder whose name fits "*.log". MoveFiles must leave it, and as it is then the only match
  // left, the second call finds nothing to move and returns 0.
  MakeDir("src/sub.log");
  MakeDir("dst");
  EXPECT_EQ(dir.MoveFiles(Path("dst"), Path("src"), "*.log"), 1);
  EXPECT_TRUE(Exists("dst/1.log") && Exists("dst/2.log") && Exists("src/keep.txt") && Exists("src/sub.log"));
  EXPECT_EQ(dir.MoveFiles(Path("dst"), Path("src"), "*.log"), 0) << "nothing moved";
}

TEST_F(Directory, CopyTreeCopiesLinksAsLinksAndRefusesItself) {
  OutsideCanary canary;
  MakeTree();
  std::filesystem::create_directory_symlink(canary.dir, Path("tree/out"));
  CXDirEx dir;
  EXPECT_EQ(dir.CopyTree(Path("copy"), Path("tree"), true, "*.*"), 1) << dir.GetLastError();
  // The link in the copy is not counted, so the total stays 7.
  EXPECT_EQ(dir.CountFiles(Path("copy")), 7u);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("copy/out")));
  // A destination inside the source would make the copy meet its own output. The next call has "/"
  // as destination, which contains the source, and is refused as well.
  EXPECT_EQ(dir.CopyTree(Path("tree/inner"), Path("tree"), true, "*.*"), 0);
  EXPECT_EQ(dir.CopyTree("/", Path("tree"), true, "*.*"), 0);
  EXPECT_EQ(dir.CopyTree(Path("x"), "", true, "*.*"), 0);
  // The refusal comes before anything is created.
  EXPECT_FALSE(Exists("tree/inner"));
}

TEST_F(Directory, SizesAndAllocationUnits) {
  Write("u/empty", "");
  Write("u/full", std::string(4096, 'x'));
  Write("u/over", std::string(4097, 'x'));
  MakeDir("u/sub");
  CQDirectory dir;
  // In the order of creation: the empty file still counts 1 unit, 4096 bytes fill 1, 4097 need 2,
  // and the subfolder counts 1, giving 5.
  EXPECT_EQ(dir.CountAllocUnitsIn(4096, Path("u"), "*.*", 1), 1u + 1u + 2u + 1u);
  EXPECT_EQ(dir.GetSize(Path("u"), "*.*", 1), 8193u);
  const std::string big = Path("u/sub/big");
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Extends the file to 5 GiB without writing data. That is beyond 32 bits, where the sum would
  // wrap to 1073741824 + 8193.
  ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
  ::close(fd);
  EXPECT_EQ(dir.GetSize(Path("u"), "*.*", 1), 5368709120u + 8193u);
  EXPECT_EQ(dir.GetSize(Path("u"), "*.*", 0), 8193u);
  // The file is one large hole, yet its full length counts, so allocation is worked out from sizes
  // and not from the disk blocks in use.
  EXPECT_GT(dir.GetAllocatedSize(Path("u"), "*.*", 1), 5368709120u);
}

TEST_F(Directory, CheckFilesAndFileExists) {
  Write("c/a.dat", "a");
  Write("c/b.dat", "b");
  CQDirectory dir;
  EXPECT_EQ(dir.CheckFiles(Path("c"), "*.*", 1), 1);
  std::filesystem::permissions(Path("c/b.dat"), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  EXPECT_EQ(dir.CheckFiles(Path("c"), "*.*", 1), 0) << "read-only file";
  qwin::CQFindData found;
  // The last part of the path may be a pattern, matched ignoring case; found receives a.dat, the
  // first match in order.
  EXPECT_TRUE(dir.FileExists(Path("c/*.DAT"), &found));
  EXPECT_EQ(found.name, "a.dat");
  EXPECT_EQ(found.size, 1u);
  EXPECT_TRUE(dir.FileExists(Path("c/b.dat"), &found));
  EXPECT_TRUE(found.attributes & qwin::kAttrReadOnly);
  // An existing folder does not count as a file.
  EXPECT_FALSE(dir.FileExists(Path("c")));
  EXPECT_FALSE(dir.FileExists(Path("c/none")));
  EXPECT_EQ(dir.GetLastError(), qwin::kErrFileNotFound);
}

TEST_F(Directory, ListFilesCopyFileBytesShortNamesAndEnumDirs) {
  MakeTree();
  CXDirEx dir;
  std::string list;
  EXPECT_EQ(dir.ListFiles(Path("tree"), list, "*.tar", "'"), 1);
  // Each path is wrapped in the given quote and followed by a space, the last one too. Subfolders
  // are not searched, so e.tar is absent.
  EXPECT_EQ(list, "'" + Path("tree/X.TAR") + "' ");
  EXPECT_EQ(dir.ListFiles(Path("tree"), list, "*.zip", "'"), 0);

  MakeDir("bytes");
  EXPECT_EQ(CQDirectory::CopyFileBytes(Path("bytes"), Path("tree"), "b"), 1);
  EXPECT_EQ(CQDirectory::FileSize(Path("bytes/b")), 2u);
  EXPECT_EQ(CQDirectory::CopyFileBytes(Path("bytes"), Path("tree"), "missing"), 0);

  std::string name = "report.text";
  ASSERT_TRUE(dir.MakeShortName(Path("bytes"), name));
  // The base is cut or padded with '_' to 7 characters, then a number follows, and the extension
  // keeps 3: "report" becomes "report_" + "1" + ".tex".
  EXPECT_EQ(name, "report_1.tex");
  Write("bytes/report_1.tex", "");
  // The name is both input and output, so it must be set again before each call.
  name = "report.text";
  ASSERT_TRUE(dir.MakeShortName(Path("bytes"), name));
  EXPECT_EQ(name, "report_2.tex");
  name = "longfilename.text";  // only the first 12 characters count: no extension left
  ASSERT_TRUE(dir.MakeShortName(Path("bytes"), name));
  EXPECT_EQ(name, "longfil1");
  name = "ab";
  ASSERT_TRUE(dir.MakeShortName(Path("bytes"), name));
  EXPECT_EQ(name, "ab_____1");

  std::vector<std::string> dirs;
  EXPECT_EQ(dir.EnumDirs(Path("tree"), Collect, "*.*", 1, &dirs), 1);
  // A folder is reported before its own subfolders.
  EXPECT_EQ(dirs, (std::vector<std::string>{Path("tree/s"), Path("tree/s/u"), Path("tree/t")}));
  dirs.clear();
  // The cast reaches the base class's EnumDirs, which takes no recursion flag and lists one level:
  // s and t.
  EXPECT_EQ(static_cast<CQDirectory&>(dir).EnumDirs(Path("tree"), Collect, "*.*", &dirs), 1);
  EXPECT_EQ(dirs.size(), 2u);
  EXPECT_EQ(CXDirEx::JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(CXDirEx::StripLeadingSeparators("\\/x/y"), "x/y");
  EXPECT_EQ(CXDirEx::GetPath("a/b\\"), "a/b");
}

TEST_F(Directory, TempDirNumbersSkipTakenFoldersAndFiles) {
  // Number 1 is taken by a folder and number 2 by a plain file; both must be skipped, so the first
  // free name is rep00003.
  MakeDir("base/rep00001");
  Write("base/rep00002", "a file, not a folder");
  CXTempDir temp(10000);
  std::string name;
  ASSERT_TRUE(temp.CreateUnique(Path("base"), "rep", "", &name));
  EXPECT_EQ(name, "rep00003");
  ASSERT_TRUE(temp.CreateUnique(Path("base"), "REP", "", &name));
  EXPECT_EQ(name, "REP00004") << "same prefix ignoring case: numbering goes on, with the name as given";
  ASSERT_TRUE(temp.CreateUnique(Path("base"), "job", "tmp", &name));
  // Another prefix starts its own numbering at 1.
  EXPECT_EQ(name, "job00001.tmp");
  EXPECT_TRUE(CQDirectory::DirectoryExists(Path("base/job00001.tmp")));
  EXPECT_FALSE(temp.CreateUnique(Path("base"), "rep", "", nullptr));

  CXTempDir small(3);
  // The base folder does not exist yet; the first call creates it. With a limit of 3 only the
  // numbers 1 and 2 can be given out.
  ASSERT_TRUE(small.CreateUnique(Path("small"), "n", "", &name));
  ASSERT_TRUE(small.CreateUnique(Path("small"), "n", "", &name));
  EXPECT_EQ(name, "n00002");
  EXPECT_FALSE(small.CreateUnique(Path("small"), "n", "", &name)) << "numbers below the limit are used up";

  std::string full;
  // With true as the last argument the name is first tried without a number.
  ASSERT_TRUE(temp.CreateTempDir(Path("base"), "plain", "", &name, &full, true));
  EXPECT_EQ(full, Path("base/plain"));
  ASSERT_TRUE(temp.CreateTempDir(Path("base"), "plain", "", &name, &full, true));
  EXPECT_EQ(name, "plain00001") << "the plain name exists now: a numbered one";
  EXPECT_EQ(full, Path("base/plain00001"));
  EXPECT_EQ(CXTempDir::BuildName(&full, &name, "b", "p", "x", 42), 1);
  EXPECT_EQ(full, "b/p00042.x");
  EXPECT_EQ(CXTempDir::BuildName(nullptr, &name, "b", "p", "", 1), 0);
  CXDirEx dir;
  EXPECT_EQ(dir.RemoveDir(Path("base/rep00003"), "*.*", 1), 1);
}
