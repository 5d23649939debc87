// Log folder export and import: archives checked by unzip and Python's zipfile, fixtures made by Python's tarfile
// and zipfile (hostile ones included), cancel, and writes that fail under a file-size limit.
#include "logdata/logFolderFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "logdata/tests/logFixtures.h"
#include "support/killpoint.h"
#include "support/sysfiles.h"
#include "support/workfiles.h"
#include "support/tests/child_process.h"
#include "support/sysfiles_testing.h"
#include "tests/common/exfat_disk.h"
#include "tests/common/small_disk.h"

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

// A gzipped tar of these entries in this order, each "name=data" ("#N": N bytes).
void MakeTar(const std::string& out, const std::vector<std::string>& entries) {
  std::string command = Script() + "tar '" + out + "'";
  for (const std::string& e : entries) command += " '" + e + "'";
  ASSERT_EQ(RunCommand(command), 0);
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

// A link that leads nowhere (or to a folder, or to a placeholder a killed mover left), a pipe and an unreadable
// folder are left out and named; every other file is listed, exported and imported, whichever folder holds them.
TEST(LogFolderExport, LinksThatLeadToNoFileAreSkippedAndNamed) {
  TempDir dir;
  const std::string dev = MakeDeviceFolder(dir);
  fs::create_symlink(dir.file("gone.pdf"), dev + "/Docs/dangling.pdf");
  fs::create_symlink(dir.file("gone.log"), dev + "/dangling.log");
  fs::create_directory_symlink(dir.path(), dev + "/Docs/up");
  fs::create_symlink(dev + "/README", dev + "/readme-link");
  WriteText(dir.file("stick/left"), qstd::SysTestingPlaceholderBytes());
  fs::create_symlink(dir.file("stick/left"), dev + "/20240101.008");
  fs::create_symlink("../20240101.008", dev + "/Docs/left.pdf");
  ASSERT_EQ(mkfifo((dev + "/pipe").c_str(), 0600), 0);
  const std::set<std::string> skipped = {dev + "/dangling.log", dev + "/pipe", dev + "/Docs/dangling.pdf",
                                         dev + "/Docs/up", dev + "/20240101.008", dev + "/Docs/left.pdf"};

  const FolderListing tree = ListFolderTree(dev);
  EXPECT_EQ(std::set<std::string>(tree.skipped.begin(), tree.skipped.end()), skipped);
  EXPECT_EQ(tree.files.size(), 6u);  // the five files and the link to README

  const std::string target = dir.file("out");
  fs::create_directories(target);
  const ExportOutcome r = ExportFolderToZip(dev, target, {}, {});
  ASSERT_EQ(r.result, ExportResult::Ok);
  EXPECT_EQ(std::set<std::string>(r.skipped.begin(), r.skipped.end()), skipped);
  std::string names;
  ASSERT_EQ(RunCommand(Script() + "check-zip '" + r.archive + "' '" + dir.path() + "'", &names), 0) << names;
  EXPECT_NE(names.find("Anlage Süd/Docs/sub/manual.pdf\n"), std::string::npos) << names;
  EXPECT_NE(names.find("Anlage Süd/readme-link\n"), std::string::npos) << names;

  // The top level alone: its subfolder is not walked but named, so that the user learns of what stays behind.
  const FolderListing top = ListFolderFiles(dev);
  EXPECT_EQ(top.files.size(), 5u);
  EXPECT_EQ(std::set<std::string>(top.skipped.begin(), top.skipped.end()),
            (std::set<std::string>{dev + "/dangling.log", dev + "/pipe", dev + "/20240101.008", dev + "/Docs/"}));
  // A folder that cannot be read is named, not silently missing (root reads every folder: then it is listed).
  ASSERT_EQ(chmod((dev + "/Docs/sub").c_str(), 0), 0);
  const FolderListing locked = ListFolderTree(dev);
  const bool unreadable = access((dev + "/Docs/sub").c_str(), R_OK) != 0;
  EXPECT_EQ(std::count(locked.skipped.begin(), locked.skipped.end(), dev + "/Docs/sub/"), unreadable ? 1 : 0);
  chmod((dev + "/Docs/sub").c_str(), 0755);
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

  const std::vector<std::string> files = ListFolderFiles(src).files;
  EXPECT_EQ(files, (std::vector<std::string>{src + "/a.log", src + "/b", src + "/dolvlog.ini"}));
  FolderImportOutcome r = ImportFilesToFolder(files, dev, {}, [] { return false; });
  EXPECT_EQ(r.copied, 2);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_TRUE(r.failed.empty());
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(Tree(dev), (std::set<std::string>{"a.log=new a", "b=b", "dolvlog.ini=[own ring]", "keep.log=keep"}));

  // The device folder as its own source: nothing is emptied.
  r = ImportFilesToFolder(ListFolderFiles(dev).files, dev, {}, {});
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

  // A file that vanished and a write beyond the file-size limit are counted with their reasons, never silent; the old
  // copy stays whole.
  WriteText(src + "/c.log", std::string(200000, 'c'));
  WriteText(dev + "/c.log", "old c");
  r = ImportFilesToFolder({src + "/gone.log"}, dev, {}, {});
  EXPECT_EQ(r.failed, (std::vector<std::string>{src + "/gone.log"}));
  EXPECT_EQ(r.failedErrors, std::vector<int>{ENOENT});
  const int failedError = WithFileSizeLimit(100000, [&] {
    const FolderImportOutcome big = ImportFilesToFolder({src + "/c.log"}, dev, {}, {});
    return big.failed.size() == 1 && big.failedErrors.size() == 1 ? big.failedErrors[0] : -1;
  });
  EXPECT_EQ(failedError, EFBIG);
  EXPECT_EQ(ReadText(dev + "/c.log"), "old c");
}

TEST(LogArchiveImport, FilesAreFlattenedLastOneWinsRingIndexSkipped) {
  TempDir dir;
  const std::string dev = dir.file("dev");
  WriteText(dev + "/dolvlog.ini", "[own ring]");
  WriteText(dev + "/x.log", "old");
  const std::string tgz = dir.file("nested.tar.gz");
  MakeArchive("nested", tgz);
  std::vector<std::string> placed;
  int reads = 0;
  ArchiveImportOutcome r = ImportArchiveToFolder(
      tgz, dev, [&](int64_t, int64_t, const std::string&, const std::string& target) {
        if (!target.empty()) {
          placed.push_back(fs::path(target).filename().string());
          return;
        }
        EXPECT_TRUE(placed.empty()) << "every entry is read before a file is placed";
        ++reads;
      });
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.copied, 2);
  EXPECT_EQ(r.skipped, 3);  // the ring index, twice, and the first of two equally deep x.log
  EXPECT_EQ(r.shadowedNames, std::vector<std::string>{"dev/a/x.log"});
  EXPECT_GE(reads, 5);
  EXPECT_EQ(placed, (std::vector<std::string>{"x.log", "y.log"}));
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

// Of several files of one name the one nearest the archive's top is taken, whatever their order; of equally near
// ones the last. The others are counted, named, and take no room.
TEST(LogArchiveImport, OfOneNameTheEntryNearestTheTopIsTaken) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    std::string taken;  // the content of a.004 afterwards
    std::vector<std::string> shadowed;
  };
  const Case cases[] = {
      {"the folder's own file between copies in subfolders",
       {"dev/2024-backup/a.004=backup", "dev/a.004=own", "dev/.old/a.004=old"},
       "own",
       {"dev/2024-backup/a.004", "dev/.old/a.004"}},
      {"a file at the archive's top before one in a folder", {"a.004=top", "dev/a.004=dev"}, "top", {"dev/a.004"}},
      {"equally near: the last, a leading ./ not counted", {"./dev/a.004=first", "dev/a.004=second"}, "second",
       {"./dev/a.004"}},
      // Beyond the room only if the deeper copy were unpacked.
      {"a large deeper copy takes no room", {"dev/a.004=small", "dev/old/a.004=#3000000"}, "small", {"dev/old/a.004"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string dev = dir.file("dev");
    WriteText(dev + "/keep.log", "keep");
    const std::string tgz = dir.file("copies.tar.gz");
    MakeTar(tgz, c.entries);
    const ArchiveImportOutcome r = ImportArchiveToFolder(tgz, dev, {}, {}, 2 << 20);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(r.skipped, int(c.shadowed.size()));
    EXPECT_EQ(r.shadowedNames, c.shadowed);
    EXPECT_TRUE(r.skippedNames.empty());
    EXPECT_EQ(Tree(dev), (std::set<std::string>{"a.004=" + c.taken, "keep.log=keep"}));
  }
}

// A log only grows: a copy that is the beginning of the device folder's log is an older state of it, and neither
// import lets it replace the longer log. Nor does either replace a log by other bytes (another device's day of the
// same name, a damaged copy) unless the user lets it; the archive import asks once, with the file. Both are kept and
// named, as the same bytes are. A longer state of the log replaces it, and so does any other file (a report header,
// notes), whose newer state may well be shorter. A log is told by its head, as the readers tell it, whatever its name.
TEST(LogImport, ALogIsReplacedOnlyByALongerStateOfItselfUnlessTheUserLetsIt) {
  // A day of format 1: its head, then records (random bytes: only the head tells a log).
  std::string day(200000, '\0');
  std::mt19937 random(3);
  for (char& c : day) c = char(random());
  const logtest::Bytes head = logtest::build1(1, 4, 1, 0, 0, {});
  std::copy(head.begin(), head.end(), day.begin());
  // A day of format 2, as the device library writes it, and another device's day: two strings of the four modules.
  logtest::Format2 f;
  f.modules = 4;
  for (uint32_t t = 0; t < 40; ++t) f.modChunks.push_back({0, 1704067200 + 600 * t, {{}, {}, {}, {}}, -1});
  const logtest::Bytes stream = logtest::build(f);
  const std::string day2(stream.begin(), stream.end());
  f.strings = 2;
  const logtest::Bytes otherStream = logtest::build(f);
  const std::string otherDevice(otherStream.begin(), otherStream.end());
  const std::string header = "[settings]\ncustomer=Plant A\nnotes=Battery room 2|String 1 replaced in May\n";
  auto changedAt = [&](size_t length, size_t at) {
    std::string s = day.substr(0, length);
    s[at] = char(s[at] ^ 1);
    return s;
  };
  enum Fate { kNew, kSame, kOlder, kReplaces, kReplacesLog };
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> local;  // none: the device folder has no file of that name
    std::string incoming;
    Fate fate;
  };
  const std::string log = "20240101.004";
  const Case cases[] = {
      {"the first 100 bytes of a day that has grown since", log, day.substr(0, 11690), day.substr(0, 100), kOlder},
      {"a beginning longer than one block", log, day, day.substr(0, 150000), kOlder},
      {"an empty copy", log, day.substr(0, 100), "", kOlder},
      {"a day of the newer format that has grown since", "dolv20240101.004", day2, day2.substr(0, day2.size() / 2),
       kOlder},
      {"a log under a name of the user's", "monday", day.substr(0, 11690), day.substr(0, 100), kOlder},
      {"the same bytes", log, day.substr(0, 11690), day.substr(0, 11690), kSame},
      {"a longer copy", log, day.substr(0, 100), day.substr(0, 11690), kReplaces},
      {"shorter, its last byte differs", log, day.substr(0, 11690), changedAt(100, 99), kReplacesLog},
      {"shorter, a byte beyond the first block differs", log, day, changedAt(150000, 140000), kReplacesLog},
      {"as long, one byte differs", log, day.substr(0, 11690), changedAt(11690, 5000), kReplacesLog},
      {"another device's day of the same name", "dolv20240101.004", day2, otherDevice, kReplacesLog},
      {"no file of that name", log, std::nullopt, day.substr(0, 100), kNew},
      {"a report header whose notes were cut", "dolvdev.ini", header, header.substr(0, 40), kReplaces},
      {"an emptied report header", "dolvdev.ini", header, "", kReplaces},
      {"notes of the user, shortened", "notes.txt", "Checked 3 May.\nChecked 4 May.\n", "Checked 3 May.\n", kReplaces},
      {"a text under a log's name", log, "no log at all, only text", "no log", kReplaces},
  };
  const IncomingFile judged[] = {IncomingFile::New, IncomingFile::Same, IncomingFile::OlderState,
                                 IncomingFile::Replaces, IncomingFile::ReplacesLog};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string incoming = dir.file("src/" + c.name);
    WriteText(incoming, c.incoming);
    const std::string tgz = dir.file("day.tar.gz");
    MakeTar(tgz, {"dev/" + c.name + "=@" + incoming});
    // The user keeps the device folder's logs, lets them be replaced, or (archive only) cancels.
    for (const LogReplaceAnswer answer :
         {LogReplaceAnswer::KeepLogs, LogReplaceAnswer::ReplaceLogs, LogReplaceAnswer::Cancel}) {
      for (const bool fromArchive : {false, true}) {
        if (answer == LogReplaceAnswer::Cancel && !fromArchive) continue;
        SCOPED_TRACE(std::string(fromArchive ? "archive import, " : "folder import, ") +
                     (answer == LogReplaceAnswer::KeepLogs      ? "logs kept"
                      : answer == LogReplaceAnswer::ReplaceLogs ? "logs replaced"
                                                                : "cancelled"));
        const std::string dev = dir.file("dev-" + std::to_string(int(answer)) + (fromArchive ? "-archive" : "-folder"));
        fs::create_directories(dev);
        if (c.local) WriteText(dev + "/" + c.name, *c.local);
        EXPECT_EQ(JudgeIncoming(incoming, dev + "/" + c.name), judged[c.fate]);
        const std::string named = fromArchive ? "dev/" + c.name : incoming;
        int added = -1, replaced = -1, kept = -1, skipped = -1;
        std::vector<std::string> older, same, declined, replacedLogs;
        std::vector<std::vector<std::string>> asked;  // the sources of each question
        if (fromArchive) {
          const ArchiveImportOutcome r =
              ImportArchiveToFolder(tgz, dev, {}, {}, 0, [&](const std::vector<LogReplacement>& replacing) {
                std::vector<std::string> sources;
                for (const LogReplacement& one : replacing) {
                  sources.push_back(one.source);
                  EXPECT_EQ(ReadText(one.incoming), c.incoming);
                  EXPECT_EQ(one.target, dev + "/" + c.name);
                  EXPECT_EQ(ReadText(one.target), *c.local) << "asked before the log is replaced";
                }
                asked.push_back(sources);
                return answer;
              });
          if (answer == LogReplaceAnswer::Cancel && c.fate == kReplacesLog) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.failure, ArchiveError::Cancelled);
          } else {
            ASSERT_TRUE(r.ok) << r.error;
          }
          added = r.added, replaced = r.replaced, kept = r.kept, skipped = r.skipped;
          older = r.keptNames, same = r.sameNames, declined = r.declinedNames, replacedLogs = r.replacedLogNames;
          EXPECT_EQ(r.copied, r.ok ? added + replaced : 0);
        } else {
          // The question before a folder import is asked with what this finds.
          std::vector<std::string> sources;
          for (const LogReplacement& one : FindLogReplacements({incoming}, dev)) sources.push_back(one.source);
          if (!sources.empty()) asked.push_back(sources);
          const FolderImportOutcome r =
              ImportFilesToFolder({incoming}, dev, {}, {}, answer == LogReplaceAnswer::ReplaceLogs);
          EXPECT_TRUE(r.failed.empty());
          added = r.added, replaced = r.replaced, kept = r.kept, skipped = r.skipped;
          older = r.keptNames, same = r.sameNames, declined = r.declinedNames, replacedLogs = r.replacedLogNames;
          EXPECT_EQ(r.copied, added + replaced);
        }
        const bool cancelled = answer == LogReplaceAnswer::Cancel && c.fate == kReplacesLog;
        const bool taken = c.fate == kNew || c.fate == kReplaces ||
                           (c.fate == kReplacesLog && answer == LogReplaceAnswer::ReplaceLogs);
        EXPECT_EQ(ReadText(dev + "/" + c.name), taken ? c.incoming : c.local.value_or(""));
        EXPECT_EQ(asked, c.fate == kReplacesLog ? std::vector<std::vector<std::string>>{{named}}
                                                : std::vector<std::vector<std::string>>{});
        EXPECT_EQ(added, !cancelled && c.fate == kNew ? 1 : 0);
        EXPECT_EQ(replaced, !cancelled && taken && c.fate != kNew ? 1 : 0);
        EXPECT_EQ(kept, !cancelled && !taken ? 1 : 0);
        EXPECT_EQ(skipped, 0);
        const auto only = [&](bool when) { return when ? std::vector<std::string>{named} : std::vector<std::string>{}; };
        EXPECT_EQ(older, only(c.fate == kOlder));
        EXPECT_EQ(same, only(c.fate == kSame));
        EXPECT_EQ(declined, only(c.fate == kReplacesLog && answer == LogReplaceAnswer::KeepLogs));
        EXPECT_EQ(replacedLogs, only(c.fate == kReplacesLog && answer == LogReplaceAnswer::ReplaceLogs));
        EXPECT_EQ(Tree(dev).size(), c.local || taken ? 1u : 0u);  // no work file left
      }
    }
  }
}

// A device folder so deep that the work folder's path of an entry with a short name passes the longest path the
// system takes, though the name itself would fit the device folder: that entry is skipped and named with the names
// too long, and the archive's other files come.
TEST(LogArchiveImport, APathTooLongInsideTheWorkFolderSkipsThatEntryAndTakesTheRest) {
  TempDir dir;
  // The unpacked files wait as <device folder>/<work folder>/files/<name>: with names of up to 8 bytes that path is
  // as long as the system takes (PATH_MAX with its terminating zero), with the 12 bytes of a log's name it is longer.
  const size_t length = PATH_MAX - 1 - 1 - qstd::WorkName("import").size() - std::string("/files/").size() - 8;
  std::string dev = dir.path();
  while (length - dev.size() > 202) dev += "/" + std::string(200, 'd');
  dev += "/" + std::string(length - dev.size() - 1, 'e');
  ASSERT_EQ(dev.size(), length);
  fs::create_directories(dev);
  WriteText(dev + "/a.log", "old");
  const std::string tgz = dir.file("deep.tar.gz");
  MakeTar(tgz, {"dev/a.log=one", "dev/20240101.004=a day", "dev/b.log=two"});
  const ArchiveImportOutcome r = ImportArchiveToFolder(tgz, dev, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.copied, 2);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.longNames, std::vector<std::string>{"dev/20240101.004"});
  EXPECT_EQ(Tree(dev), (std::set<std::string>{"a.log=one", "b.log=two"}));
}

// Unpacked files get the mode any new file gets under the umask, as a folder import gives a usual log file, however
// private or open the archive says they are.
TEST(LogArchiveImport, FilesGetTheModeOfTheUmask) {
  TempDir dir;
  const std::string tgz = dir.file("modes.tar.gz");
  MakeArchive("modes", tgz);
  WriteText(dir.file("src/usual.log"), "usual");
  ASSERT_EQ(chmod(dir.file("src/usual.log").c_str(), 0644), 0);
  for (const mode_t mask : {mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(mask);
    const std::string dev = dir.file("dev" + std::to_string(mask));
    // The umask is the process's: set in a child, so that this process keeps its own.
    const pid_t pid = fork();
    if (pid == 0) {
      umask(mask);
      const bool ok = ImportArchiveToFolder(tgz, dev, {}).ok &&
                      ImportFilesToFolder({dir.file("src/usual.log")}, dev, {}, {}).copied == 1;
      _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto modeOf = [](const std::string& path) {
      struct stat st {};
      EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
      return st.st_mode & 07777;
    };
    const mode_t expected = 0666 & ~mask;
    EXPECT_EQ(modeOf(dev + "/usual.log"), expected);
    EXPECT_EQ(modeOf(dev + "/private.log"), expected);
    EXPECT_EQ(modeOf(dev + "/open.log"), expected);
  }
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
  // A plain file below a linked folder is taken by its name, into the device folder only. Climbing and absolute
  // names, links, the hard link, the pipe and a name of the program's work files are counted as skipped.
  EXPECT_EQ(r.copied, 2);
  EXPECT_EQ(r.skipped, 8);
  EXPECT_EQ(r.skippedNames.size(), 8u);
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

// The files take their places all or none: a file that cannot be placed (here a folder appears in its way after
// the first file is placed) puts back what was placed before it, and the reason names the file.
TEST(LogArchiveImport, PlacementIsAllOrNothing) {
  TempDir dir;
  const std::string dev = dir.file("dev");
  WriteText(dev + "/a.log", "old a.log");
  WriteText(dev + "/c.log", "old c.log");
  WriteText(dev + "/keep.log", "keep");
  const std::string tgz = dir.file("three.tar.gz");
  MakeArchive("three", tgz);

  // A folder of a file's name is found before anything moves.
  fs::create_directories(dev + "/b.log/inner");
  std::set<std::string> before = Tree(dev);
  ArchiveImportOutcome r = ImportArchiveToFolder(tgz, dev, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, ArchiveError::PlaceFailed);
  EXPECT_EQ(r.detail, "b.log");
  EXPECT_EQ(r.errorNumber, EISDIR);
  EXPECT_EQ(Tree(dev), before);

  // One that appears only once the placing has begun: the placed ones go back.
  fs::remove_all(dev + "/b.log");
  before = Tree(dev);
  static std::string obstacle;
  obstacle = dev + "/b.log";
  qstd::SetKillPointHook([](const char* point) {
    if (std::string(point) == "import.placed-one" && !fs::exists(obstacle)) fs::create_directories(obstacle + "/x");
  });
  r = ImportArchiveToFolder(tgz, dev, {});
  qstd::SetKillPointHook(nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, ArchiveError::PlaceFailed);
  EXPECT_EQ(r.detail, "b.log");
  EXPECT_EQ(r.copied, 0);
  fs::remove_all(obstacle);
  EXPECT_EQ(Tree(dev), before);

  // Without an obstacle all three come.
  r = ImportArchiveToFolder(tgz, dev, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Tree(dev), (std::set<std::string>{"a.log=new a.log", "b.log=new b.log", "c.log=new c.log", "keep.log=keep"}));
}

// On a disk without the no-replace rename and without hard links (exFAT through FUSE) the files an import replaces are
// kept all the same until every file is placed: an obstacle that appears once the placing has begun puts the device
// folder back as it was, and without one every file comes.
void ImportPlacesAndPutsBackOn(const std::string& dev, const std::string& tgz) {
  WriteText(dev + "/a.log", "old a.log");
  WriteText(dev + "/c.log", "old c.log");
  WriteText(dev + "/keep.log", "keep");
  const std::set<std::string> before = Tree(dev);
  static std::string obstacle;
  obstacle = dev + "/b.log";
  qstd::SetKillPointHook([](const char* point) {
    if (std::string(point) == "import.placed-one" && !fs::exists(obstacle)) fs::create_directories(obstacle + "/x");
  });
  ArchiveImportOutcome r = ImportArchiveToFolder(tgz, dev, {});
  qstd::SetKillPointHook(nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, ArchiveError::PlaceFailed);
  EXPECT_EQ(r.detail, "b.log");
  fs::remove_all(obstacle);
  EXPECT_EQ(Tree(dev), before);

  r = ImportArchiveToFolder(tgz, dev, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.copied, 3);
  EXPECT_EQ(Tree(dev), (std::set<std::string>{"a.log=new a.log", "b.log=new b.log", "c.log=new c.log", "keep.log=keep"}));
}

TEST(LogArchiveImport, PlacesOnADiskWithoutNoReplaceRenameOrLinks) {
  TempDir dir;
  const std::string tgz = dir.file("three.tar.gz");
  MakeArchive("three", tgz);
  qstd::SysTestingDiskScope disk(qstd::kSysTestingExfatFuse);
  ImportPlacesAndPutsBackOn(dir.file("dev"), tgz);
}

TEST(LogArchiveImport, PlacesOnARealExfatDisk) {
  TempDir dir;
  const std::string tgz = dir.file("three.tar.gz");
  MakeArchive("three", tgz);
  testdisk::ExfatDisk disk(dir.path());
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  ImportPlacesAndPutsBackOn(disk.File("dev"), tgz);
}

// An import killed while it places its files is undone by the next one, even one that then fails: each file it
// placed that is still the one it placed gives way to what it replaced, while a file replaced since (by a
// download) or written to in place since (appended, or overwritten by a copy) stays as it is now.
TEST(LogArchiveImport, AnImportKilledWhilePlacingIsUndoneByTheNext) {
  TempDir dir;
  const std::string dev = dir.file("dev");
  const std::string tgz = dir.file("three.tar.gz");
  MakeArchive("three", tgz);
  const std::string nothing = dir.file("ringonly.tar");
  MakeArchive("ringonly", nothing);
  const std::set<std::string> before = {"a.log=old a", "keep.log=keep"};
  auto append = [&](const std::string& name, const std::string& more) {
    std::ofstream(dev + "/" + name, std::ios::binary | std::ios::app) << more;
  };
  // As cp writes over a file: the same inode, cut and written anew. The bytes are as many as before, so only the
  // modification time tells; the clock is waited for until a write gets a later one.
  // Returns once a file written now gets a later modification time than the file at path has.
  auto waitForALaterTime = [&](const std::string& path) {
    struct stat written {}, probe {};
    ASSERT_EQ(stat(path.c_str(), &written), 0);
    const std::string probePath = dir.file("clock-probe");
    do {
      WriteText(probePath, "tick");
      ASSERT_EQ(stat(probePath.c_str(), &probe), 0);
    } while (probe.st_mtim.tv_sec == written.st_mtim.tv_sec && probe.st_mtim.tv_nsec == written.st_mtim.tv_nsec);
  };
  auto overwriteInPlace = [&](const std::string& name, const std::string& text) {
    const std::string path = dev + "/" + name;
    struct stat placed {}, after {};
    ASSERT_EQ(stat(path.c_str(), &placed), 0);
    waitForALaterTime(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, placed.st_ino);
    ASSERT_EQ(after.st_size, placed.st_size);
  };
  struct Case {
    const char* what;
    int placed;  // files placed before the kill (a.log, then b.log)
    std::function<void()> since;
    std::set<std::string> after;
  };
  const Case cases[] = {
      {"a replaced", 1, [] {}, before},
      {"a replaced and b new", 2, [] {}, before},
      {"b downloaded since", 2,
       [&] {
         WriteText(dev + "/b.part", "downloaded");
         fs::rename(dev + "/b.part", dev + "/b.log");
       },
       {"a.log=old a", "b.log=downloaded", "keep.log=keep"}},
      {"a appended since", 1, [&] { append("a.log", " and later bytes"); },
       {"a.log=new a.log and later bytes", "keep.log=keep"}},
      {"a overwritten in place since", 1, [&] { overwriteInPlace("a.log", "NEW A.LOG"); },
       {"a.log=NEW A.LOG", "keep.log=keep"}},
      {"b new and appended since", 2, [&] { append("b.log", " and later bytes"); },
       {"a.log=old a", "b.log=new b.log and later bytes", "keep.log=keep"}},
  };
  // A record written by an earlier version holds no size or time: "p <position> <device> <inode> <replaced> <name>".
  auto toEarlierRecord = [&] {
    for (const auto& e : fs::directory_iterator(dev)) {
      if (e.path().filename().string().rfind(".import", 0) != 0) continue;
      const std::string record = e.path().string() + "/placed";
      std::istringstream lines(ReadText(record));
      std::string line, older;
      while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, position, device, inode, size, seconds, nanoseconds;
        fields >> kind >> position >> device >> inode >> size >> seconds >> nanoseconds;
        ASSERT_EQ(kind, "f") << line;
        std::string rest;
        std::getline(fields, rest);
        older += "p " + position + " " + device + " " + inode + rest + "\n";
      }
      WriteText(record, older);
      waitForALaterTime(record);  // a later write is told from the record by its time
      return;
    }
    FAIL() << "no work folder of the killed import";
  };
  for (const bool earlier : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + std::string(earlier ? ", record of an earlier version" : ""));
    fs::remove_all(dev);
    WriteText(dev + "/a.log", "old a");
    WriteText(dev + "/keep.log", "keep");
    ASSERT_TRUE(testchild::KilledAt("import.placed-one", [&] { ImportArchiveToFolder(tgz, dev, {}); }, c.placed));
    EXPECT_EQ(ReadText(dev + "/a.log"), "new a.log");
    if (earlier) toEarlierRecord();
    c.since();
    const ArchiveImportOutcome r = ImportArchiveToFolder(nothing, dev, {});
    EXPECT_EQ(r.failure, ArchiveError::NoFiles);
    EXPECT_EQ(Tree(dev), c.after);
  }
  // Undone, the same archive then comes whole (b.log, put back grown beyond the archive's, is text, not a log).
  ASSERT_TRUE(testchild::KilledAt("import.placed-one", [&] { ImportArchiveToFolder(tgz, dev, {}); }, 2));
  const ArchiveImportOutcome r = ImportArchiveToFolder(tgz, dev, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.keptNames.empty());
  EXPECT_EQ(Tree(dev), (std::set<std::string>{"a.log=new a.log", "b.log=new b.log", "c.log=new c.log",
                                              "keep.log=keep"}));
}

// Archives that would unpack beyond the bound are refused before the disk fills: a 10 GiB sparse entry at its
// header, a zip bomb as its bytes come. A cancel at the first entry changes nothing either.
TEST(LogArchiveImport, UnpackedSizeIsBoundedAndCancelWorksFromTheFirstEntry) {
  TempDir dir;
  const std::string dev = dir.file("dev");
  WriteText(dev + "/20240101.008", "old");
  const std::set<std::string> before = Tree(dev);
  for (const char* kind : {"sparse", "bomb"}) {
    SCOPED_TRACE(kind);
    const std::string path = dir.file(std::string(kind) + ".archive");
    MakeArchive(kind, path);
    const ArchiveImportOutcome r = ImportArchiveToFolder(path, dev, {}, {}, 1 << 20);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, ArchiveError::TooLarge);
    EXPECT_EQ(r.detail, std::to_string(1 << 20));
    // What the whole archive needs is counted on without writing it.
    EXPECT_TRUE(r.neededKnown);
    EXPECT_EQ(r.needed, std::string(kind) == "sparse" ? 10ull << 30 : (40ull << 20) + 4);
    EXPECT_EQ(r.freeBytes, 1u << 20);
    EXPECT_EQ(r.keptFree, 0u);
    EXPECT_EQ(Tree(dev), before);
  }
  // The bound by default is the free space of the device folder's disk, less a reserve.
  EXPECT_GT(ArchiveUnpackBound(dev), 0u);
  EXPECT_EQ(ArchiveUnpackBound(dir.file("missing")), 0u);

  const std::string tgz = dir.file("three.tar.gz");
  MakeArchive("three", tgz);
  int steps = 0;
  const ArchiveImportOutcome r = ImportArchiveToFolder(
      tgz, dev, [&](int64_t, int64_t, const std::string&, const std::string&) { ++steps; }, [&] { return steps > 0; });
  EXPECT_EQ(r.failure, ArchiveError::Cancelled);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(Tree(dev), before);
}

// On a small disk an archive takes what fits, a few bytes or most of the disk; one beyond the room is refused
// with the room its files need, what the disk has free and what stays free. The device folder stays as it was.
TEST(LogArchiveImport, ASmallDiskTakesWhatFitsAndTellsTheRoomNeeded) {
  TempDir dir;
  testdisk::SmallDisk disk(dir.file("disk"), 8 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  const std::string dev = disk.File("dev");
  WriteText(dev + "/20240101.008", "old");
  WriteText(dev + "/notes.txt", "the user's");
  for (const char* kind : {"tiny", "sixmib", "roomy"}) MakeArchive(kind, dir.file(std::string(kind) + ".tgz"));
  const UnpackRoom room = ArchiveUnpackRoom(dev);
  EXPECT_EQ(room.keptFree, (8u << 20) / 64);
  EXPECT_EQ(room.block, uint64_t(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(ArchiveUnpackBound(dev), room.freeBytes - room.keptFree);

  ArchiveImportOutcome r = ImportArchiveToFolder(dir.file("tiny.tgz"), dev, {});
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadText(dev + "/dolv20240102.008"), "fifteen bytes!!");
  r = ImportArchiveToFolder(dir.file("sixmib.tgz"), dev, {});
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(fs::file_size(dev + "/six.log"), 6u << 20);

  const std::set<std::string> before = Tree(dev);
  r = ImportArchiveToFolder(dir.file("roomy.tgz"), dev, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, ArchiveError::TooLarge);
  EXPECT_EQ(r.needed, 3u * (4u << 20));
  EXPECT_TRUE(r.neededKnown);
  EXPECT_EQ(r.freeBytes, disk.FreeBytes());
  EXPECT_LT(r.freeBytes, r.needed);
  EXPECT_EQ(r.keptFree, (8u << 20) / 64);
  EXPECT_EQ(Tree(dev), before);
}

// A placeholder that an earlier release left where a mover was killed while reserving a name on a disk without hard
// links holds no data: an import from a folder that holds one, or from an archive made of such a folder, never puts it
// over the device folder's file of that name, and an export leaves it out.
TEST(LogImport, APlaceholderLeftByAKilledMoverIsNoData) {
  TempDir dir;
  const std::string src = dir.file("src");
  fs::create_directories(src);
  WriteText(src + "/a.log", qstd::SysTestingPlaceholderBytes());
  ASSERT_NE(qstd::SysPlaceholderMaker(src + "/a.log"), 0);
  WriteText(src + "/b.log", "new b");
  const std::string dev = dir.file("dev");
  WriteText(dev + "/a.log", "old a");
  const std::set<std::string> imported = {"a.log=old a", "b.log=new b"};

  const FolderListing listing = ListFolderFiles(src);
  EXPECT_EQ(listing.files, std::vector<std::string>{src + "/b.log"});
  EXPECT_TRUE(listing.skipped.empty());
  const FolderImportOutcome fromFolder = ImportFilesToFolder(listing.files, dev, {}, {});
  EXPECT_EQ(fromFolder.copied, 1);
  EXPECT_EQ(Tree(dev), imported);

  fs::remove(dev + "/b.log");
  const std::string tgz = dir.file("src.tar.gz");
  MakeTar(tgz, {"src/a.log=@" + src + "/a.log", "src/b.log=new b"});
  const ArchiveImportOutcome fromArchive = ImportArchiveToFolder(tgz, dev, {});
  ASSERT_TRUE(fromArchive.ok) << fromArchive.error;
  EXPECT_EQ(fromArchive.copied, 1);
  EXPECT_EQ(fromArchive.skippedNames, std::vector<std::string>{"src/a.log"});
  EXPECT_EQ(Tree(dev), imported);

  const std::string out = dir.file("out");
  fs::create_directories(out);
  const ExportOutcome e = ExportFolderToZip(src, out, {}, {});
  ASSERT_EQ(e.result, ExportResult::Ok);
  std::string names;
  ASSERT_EQ(RunCommand(Script() + "check-zip '" + e.archive + "' '" + dir.path() + "'", &names), 0) << names;
  EXPECT_EQ(names, "src/b.log\n");
}

// A placeholder left by a killed mover holds no data, however it comes: through a link (judged by the file it leads
// to), as a file handed to a folder import (one that became a placeholder after the listing: judged by the bytes
// copied), or as an archive entry (judged by the bytes unpacked, so that it hides no file of its name either). The
// device folder's log of its name stays whole, or comes from the entry that holds data; the entry is named among
// those skipped, and no placeholder's bytes reach the device folder.
TEST(LogImport, APlaceholderComesInNeitherThroughALinkNorAsAFileNorFromAnArchive) {
  const std::string log = "20240101.008";
  struct Told {
    std::vector<std::string> skipped;   // names relative to the source folder, or entry names of the archive
    std::vector<std::string> shadowed;  // entries of an archive left for another of their name
  };
  struct Case {
    const char* what;
    // Makes the source below src (a placeholder waits at elsewhere) and imports it into dev.
    std::function<Told(const std::string& src, const std::string& elsewhere, const std::string& dev)> import;
    std::vector<std::string> skipped;
    std::string log;  // the device folder's log afterwards
  };
  const std::string placeholder = qstd::SysTestingPlaceholderBytes();
  auto relative = [](std::vector<std::string> paths, const std::string& src) {
    for (std::string& p : paths) p = fs::path(p).lexically_relative(src).string();
    return paths;
  };
  auto listedAndImported = [&](const std::string& src, const std::string& dev) {
    const FolderListing listing = ListFolderFiles(src);
    const FolderImportOutcome r = ImportFilesToFolder(listing.files, dev, {}, {});
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.copied, 1);  // b.log
    std::vector<std::string> skipped = listing.skipped;
    skipped.insert(skipped.end(), r.skippedNames.begin(), r.skippedNames.end());
    EXPECT_EQ(r.skipped + int(listing.skipped.size()), int(skipped.size()));
    return Told{relative(skipped, src), {}};
  };
  auto handed = [&](const std::string& src, const std::string& dev) {
    const FolderImportOutcome r = ImportFilesToFolder({src + "/" + log, src + "/b.log"}, dev, {}, {});
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(r.skipped, int(r.skippedNames.size()));
    return Told{relative(r.skippedNames, src), {}};
  };
  auto unpacked = [&](const std::string& src, const std::string& dev, const std::vector<std::string>& entries) {
    const std::string tgz = src + ".tar.gz";
    MakeTar(tgz, entries);
    const ArchiveImportOutcome r = ImportArchiveToFolder(tgz, dev, {});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.copied, 2);
    return Told{r.skippedNames, r.shadowedNames};
  };
  const Case cases[] = {
      {"folder import of a link to a placeholder elsewhere",
       [&](const std::string& src, const std::string& elsewhere, const std::string& dev) {
         fs::create_symlink(elsewhere, src + "/" + log);
         return listedAndImported(src, dev);
       },
       {log}, "old log"},
      {"folder import of links, one by way of another, to a placeholder in the same folder (itself not listed)",
       [&](const std::string& src, const std::string&, const std::string& dev) {
         WriteText(src + "/left", placeholder);
         fs::create_symlink("left", src + "/via");
         fs::create_symlink("via", src + "/" + log);
         return listedAndImported(src, dev);
       },
       {log, "via"}, "old log"},
      {"folder import handed a link to a placeholder",
       [&](const std::string& src, const std::string& elsewhere, const std::string& dev) {
         fs::create_symlink(elsewhere, src + "/" + log);
         return handed(src, dev);
       },
       {log}, "old log"},
      {"folder import handed a placeholder",
       [&](const std::string& src, const std::string&, const std::string& dev) {
         WriteText(src + "/" + log, placeholder);
         return handed(src, dev);
       },
       {log}, "old log"},
      {"archive import of a placeholder after the file of its name",
       [&](const std::string& src, const std::string& elsewhere, const std::string& dev) {
         return unpacked(src, dev, {"src/" + log + "=new log", "src/" + log + "=@" + elsewhere, "src/b.log=new b"});
       },
       {"src/" + log}, "new log"},
      {"archive import of a placeholder nearer the top than the file of its name",
       [&](const std::string& src, const std::string& elsewhere, const std::string& dev) {
         return unpacked(src, dev,
                         {"src/" + log + "=@" + elsewhere, "src/sub/" + log + "=deep log", "src/b.log=new b"});
       },
       {"src/" + log}, "deep log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string src = dir.file("src"), elsewhere = dir.file("stick/left"), dev = dir.file("dev");
    WriteText(elsewhere, placeholder);
    ASSERT_NE(qstd::SysPlaceholderMaker(elsewhere), 0);
    WriteText(src + "/b.log", "new b");
    WriteText(dev + "/" + log, "old log");
    const Told told = c.import(src, elsewhere, dev);
    EXPECT_EQ(told.skipped, c.skipped);
    EXPECT_TRUE(told.shadowed.empty());
    EXPECT_EQ(Tree(dev), (std::set<std::string>{log + "=" + c.log, "b.log=new b"}));
  }
}

// Work of an import or export that was killed: never taken for data by a listing or an export, and removed
// by the next run of the same operation.
TEST(LogFolderWork, KilledImportAndExportLeaveNothingTheNextRunKeeps) {
  TempDir dir;
  const std::string dev = dir.file("dev");
  WriteText(dev + "/x.log", "old");
  const std::string tgz = dir.file("three.tar.gz");
  MakeArchive("three", tgz);
  auto workNames = [](const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().find(".dolvtmp-") != std::string::npos) names.insert(e.path().filename());
    return names;
  };
  EXPECT_TRUE(testchild::KilledAt("import.staged", [&] { ImportArchiveToFolder(tgz, dev, {}); }));
  EXPECT_EQ(workNames(dev).size(), 1u);
  EXPECT_EQ(ListFolderTree(dev).files, std::vector<std::string>{dev + "/x.log"});
  const std::string out = dir.file("out");
  fs::create_directories(out);
  EXPECT_TRUE(testchild::KilledAt("export.archive-written", [&] { ExportFolderToZip(dev, out, {}, {}); }));
  EXPECT_EQ(workNames(out).size(), 1u);
  EXPECT_FALSE(fs::exists(out + "/dev.zip"));

  const ExportOutcome e = ExportFolderToZip(dev, out, {}, {});
  ASSERT_EQ(e.result, ExportResult::Ok);
  EXPECT_TRUE(e.skipped.empty());
  std::string names;
  ASSERT_EQ(RunCommand(Script() + "check-zip '" + e.archive + "' '" + dir.path() + "'", &names), 0) << names;
  EXPECT_EQ(names, "dev/x.log\n");
  EXPECT_TRUE(workNames(out).empty());
  const ArchiveImportOutcome r = ImportArchiveToFolder(tgz, dev, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(workNames(dev).empty());
  EXPECT_EQ(Tree(dev), (std::set<std::string>{"a.log=new a.log", "b.log=new b.log", "c.log=new c.log", "x.log=old"}));
}

}  // namespace
