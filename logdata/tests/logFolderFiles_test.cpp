// Log folder export and import: archives checked by unzip and Python's zipfile, fixtures made by Python's tarfile
// and zipfile (hostile ones included), cancel, and writes that fail under a file-size limit.
#include "logdata/logFolderFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "logdata/tests/logFixtures.h"

namespace {

using namespace dolv;
namespace fs = std::filesystem;
using logtest::TempDir;

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Exit code and standard output of a command.
int RunCommand(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Script() { return std::string("/usr/bin/python3 '") + DOLV_SOURCE_DIR + "/logdata/tests/archives.py' "; }

void MakeArchive(const std::string& kind, const std::string& out) {
  ASSERT_EQ(RunCommand(Script() + "make " + kind + " '" + out + "'"), 0) << kind;
}

// Every entry below a folder, with its content ("->target" for a link, "/" for a folder).
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      out.insert(rel + "->" + fs::read_symlink(it->path()).string());
    else if (it->is_directory())
      out.insert(rel + "/");
    else
      out.insert(rel + "=" + ReadText(it->path().string()));
  }
  return out;
}

// Runs fn in a child whose files may not grow beyond `limit` bytes (as on a full disk); its exit code.
template <class Fn>
int WithFileSizeLimit(rlim_t limit, Fn fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of ending the process
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A device folder with a subfolder, a file without extension, a non-ASCII name and an empty file.
std::string MakeDeviceFolder(const TempDir& dir) {
  const std::string dev = dir.file("Anlage Süd");
  WriteText(dev + "/dolv20240101.8", std::string(50000, 'a') + "tail");
  WriteText(dev + "/README", "no extension");
  WriteText(dev + "/Prüfung.log", "umlaut");
  WriteText(dev + "/Docs/sub/manual.pdf", "%PDF");
  WriteText(dev + "/empty.dat", "");
  return dev;
}

TEST(LogFolderExport, ArchiveNamedAfterTheFolderHoldsEveryFileIntact) {
  TempDir dir;
  const std::string dev = MakeDeviceFolder(dir);
  const std::string target = dir.file("out");
  fs::create_directories(target);
  std::vector<int64_t> positions;
  // A trailing separator on the device folder changes neither the name nor the entries.
  const ExportOutcome r = ExportFolderToZip(
      dev + "/", target,
      [&](int64_t pos, int64_t total, const std::string&, const std::string& to) {
        positions.push_back(pos);
        EXPECT_EQ(total, 5);
        EXPECT_EQ(to, target + "/Anlage Süd.zip");
      },
      [] { return false; });
  ASSERT_EQ(r.result, ExportResult::Ok);
  EXPECT_EQ(r.archive, target + "/Anlage Süd.zip");
  EXPECT_EQ(positions, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(RunCommand("unzip -tqq '" + r.archive + "' >/dev/null 2>&1"), 0);
  std::string names;
  ASSERT_EQ(RunCommand(Script() + "check-zip '" + r.archive + "' '" + dir.path() + "'", &names), 0) << names;
  std::set<std::string> got;
  std::istringstream lines(names);
  for (std::string l; std::getline(lines, l);) got.insert(l);
  EXPECT_EQ(got, (std::set<std::string>{"Anlage Süd/dolv20240101.8", "Anlage Süd/README", "Anlage Süd/Prüfung.log",
                                        "Anlage Süd/Docs/sub/manual.pdf", "Anlage Süd/empty.dat"}));
  // Nothing but the archive is left in the target folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

TEST(LogFolderExport, CancelAndFailuresLeaveNoArchive) {
  TempDir dir;
  const std::string dev = MakeDeviceFolder(dir);
  std::string noise(400000, '\0');  // does not deflate below the size limit further down
  std::mt19937 random(7);
  for (char& c : noise) c = char(random());
  WriteText(dev + "/big.log", noise);
  const std::string target = dir.file("out");
  fs::create_directories(target);
  const std::string archive = target + "/Anlage Süd.zip";
  WriteText(archive, "an earlier export");

  // Cancel while the second file is being added.
  int steps = 0;
  ExportOutcome r = ExportFolderToZip(
      dev, target, [&](int64_t, int64_t, const std::string&, const std::string&) { ++steps; },
      [&] { return steps >= 2; });
  EXPECT_EQ(r.result, ExportResult::Cancelled);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(ReadText(archive), "an earlier export");
  EXPECT_EQ(Tree(target), (std::set<std::string>{"Anlage Süd.zip=an earlier export"}));

  // A cancel that arrives during the last file still counts.
  int64_t last = 0, total = 0;
  r = ExportFolderToZip(
      dev, target,
      [&](int64_t pos, int64_t all, const std::string&, const std::string&) {
        last = pos;
        total = all;
      },
      [&] { return total > 0 && last == total; });
  EXPECT_EQ(r.result, ExportResult::Cancelled);
  EXPECT_EQ(last, 6);
  EXPECT_EQ(Tree(target), (std::set<std::string>{"Anlage Süd.zip=an earlier export"}));

  // A full disk: the archive cannot grow beyond 100 kB.
  fs::remove(archive);
  const int code = WithFileSizeLimit(100000, [&] { return int(ExportFolderToZip(dev, target, {}, {}).result); });
  EXPECT_TRUE(code == int(ExportResult::AddFailed) || code == int(ExportResult::CloseFailed)) << code;
  EXPECT_TRUE(fs::is_empty(target));

  // A missing target folder, an empty device folder, no device folder at all.
  EXPECT_EQ(ExportFolderToZip(dev, dir.file("missing"), {}, {}).result, ExportResult::CreateFailed);
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  fs::create_directories(dir.file("void/sub"));
  EXPECT_EQ(ExportFolderToZip(dir.file("void"), target, {}, {}).result, ExportResult::Empty);
  EXPECT_EQ(ExportFolderToZip("", target, {}, {}).result, ExportResult::Empty);
  EXPECT_EQ(ExportFolderToZip("/", target, {}, {}).result, ExportResult::Empty);
  EXPECT_TRUE(fs::is_empty(target));
}

TEST(LogFolderImport, TopLevelFilesReplaceTheirNamesakesRingIndexAndSameFilesLeftAlone) {
  TempDir dir;
  const std::string src = dir.file("src");
  WriteText(src + "/a.log", "new a");
  WriteText(src + "/b", "b");
  WriteText(src + "/dolvlog.ini", "[foreign ring]");
  WriteText(src + "/sub/deep.log", "deep");
  const std::string dev = dir.file("dev");
  WriteText(dev + "/a.log", "old a");
  WriteText(dev + "/dolvlog.ini", "[own ring]");
  WriteText(dev + "/keep.log", "keep");

  const std::vector<std::string> files = CollectFolderFiles(src);
  EXPECT_EQ(files, (std::vector<std::string>{src + "/a.log", src + "/b", src + "/dolvlog.ini"}));
  FolderImportOutcome r = ImportFilesToFolder(files, dev, {}, [] { return false; });
  EXPECT_EQ(r.copied, 2);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_TRUE(r.failed.empty());
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(Tree(dev), (std::set<std::string>{"a.log=new a", "b=b", "dolvlog.ini=[own ring]", "keep.log=keep"}));

  // The device folder as its own source: nothing is emptied.
  r = ImportFilesToFolder(CollectFolderFiles(dev), dev, {}, {});
  EXPECT_EQ(r.copied, 0);
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(Tree(dev), (std::set<std::string>{"a.log=new a", "b=b", "dolvlog.ini=[own ring]", "keep.log=keep"}));

  // A missing device folder is made; a cancel after the first file keeps what was copied.
  const std::string fresh = dir.file("fresh/dev");
  int steps = 0;
  r = ImportFilesToFolder(
      files, fresh, [&](int64_t, int64_t, const std::string&, const std::string&) { ++steps; },
      [&] { return steps >= 1; });
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(Tree(fresh), (std::set<std::string>{"a.log=new a"}));

  // A file that vanished and a full disk are counted, never silent; the old copy stays whole.
  WriteText(src + "/c.log", std::string(200000, 'c'));
  WriteText(dev + "/c.log", "old c");
  r = ImportFilesToFolder({src + "/gone.log"}, dev, {}, {});
  EXPECT_EQ(r.failed, (std::vector<std::string>{src + "/gone.log"}));
  const int failed = WithFileSizeLimit(100000, [&] { return int(ImportFilesToFolder({src + "/c.log"}, dev, {}, {}).failed.size()); });
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(ReadText(dev + "/c.log"), "old c");
}

TEST(LogArchiveImport, FilesAreFlattenedLastOneWinsRingIndexSkipped) {
  TempDir dir;
  const std::string dev = dir.file("dev");
  WriteText(dev + "/dolvlog.ini", "[own ring]");
  WriteText(dev + "/x.log", "old");
  const std::string tgz = dir.file("nested.tar.gz");
  MakeArchive("nested", tgz);
  int steps = 0;
  ArchiveImportOutcome r =
      ImportArchiveToFolder(tgz, dev, [&](int64_t, int64_t, const std::string&, const std::string&) { ++steps; });
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.copied, 2);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(Tree(dev), (std::set<std::string>{"dolvlog.ini=[own ring]", "x.log=second", "y.log=" + std::string(70000, 'y')}));

  // Zip archives too; a Windows separator separates.
  const std::string zip = dir.file("a.zip");
  MakeArchive("zip", zip);
  r = ImportArchiveToFolder(zip, dev, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadText(dev + "/w.log"), "windows");
  EXPECT_EQ(ReadText(dev + "/z.log").size(), 6000u);
  EXPECT_FALSE(fs::exists(dev + "/evil.log"));
  EXPECT_FALSE(fs::exists(dir.file("evil.log")));
}

TEST(LogArchiveImport, HostileEntriesNeverReachOutsideOrThroughLinks) {
  TempDir dir;
  const std::string dev = dir.file("a/b/dev");
  fs::create_directories(dev);
  const std::string tgz = dir.file("hostile.tar.gz");
  MakeArchive("hostile", tgz);
  const std::set<std::string> before = Tree(dir.path());
  const ArchiveImportOutcome r = ImportArchiveToFolder(tgz, dev, {});
  ASSERT_TRUE(r.ok) << r.error;
  // A plain file below a linked folder is taken by its name, into the device folder only.
  EXPECT_EQ(r.copied, 2);
  EXPECT_EQ(Tree(dev), (std::set<std::string>{"evil4.log=evil", "ok.log=fine"}));
  std::set<std::string> after = Tree(dir.path());
  after.erase("a/b/dev/ok.log=fine");
  after.erase("a/b/dev/evil4.log=evil");
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists("/tmp/evil3.log"));
  EXPECT_FALSE(fs::exists("/tmp/evil4.log"));
}

TEST(LogArchiveImport, FailedArchivesLeaveTheDeviceFolderAsItWas) {
  TempDir dir;
  const std::string dev = dir.file("dev");
  WriteText(dev + "/x.log", "old");
  const std::set<std::string> before = Tree(dev);
  for (const char* kind : {"ringonly", "truncated", "text", "missing"}) {
    const std::string path = dir.file(std::string(kind) + ".tar.gz");
    if (std::string(kind) == "text")
      WriteText(path, "this is no archive at all\n");
    else if (std::string(kind) != "missing")
      MakeArchive(kind, path);
    const ArchiveImportOutcome r = ImportArchiveToFolder(path, dev, {});
    EXPECT_FALSE(r.ok) << kind;
    EXPECT_EQ(r.copied, 0) << kind;
    EXPECT_EQ(Tree(dev), before) << kind;
  }
  // A full disk while unpacking: the old file stays whole, no work files stay behind.
  const std::string big = dir.file("big.tar.gz");
  MakeArchive("big", big);
  const int ok = WithFileSizeLimit(100000, [&] { return ImportArchiveToFolder(big, dev, {}).ok ? 1 : 0; });
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(Tree(dev), before);
  // No device folder: refused rather than unpacked into the working folder.
  EXPECT_FALSE(ImportArchiveToFolder(big, "", {}).ok);
}

}  // namespace
