// Fuzz target: bytes as a folder to import from and to export, two bytes an entry: its kind, then its name (low four
// bits) and, for a link, what it leads to (high four bits: an entry made before it, a file outside, or the device
// folder's own log). Properties: the listings hold no placeholder (a leftover of a killed mover) and no link to one;
// no placeholder's bytes and no link reach the device folder, whose files keep their bytes or take those of the listed
// file of their name; nothing outside the device folder changes; the export's archive, imported into an empty device
// folder, brings no placeholder either.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "logdata/logFolderFiles.h"
#include "support/workfiles.h"
#include "tests/common/fuzz_entry.h"
#include "tests/common/fuzz_files.h"
#include "support/sysfiles_testing.h"

namespace {

namespace fs = std::filesystem;

// Each entry below folder: a file's bytes, "/" for a folder, "->target" for a link, "|" for anything else.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    const std::string name = fs::relative(it->path(), folder).string();
    if (fs::is_symlink(st)) out[name] = "->" + fs::read_symlink(it->path(), ec).string();
    else if (fs::is_regular_file(st)) out[name] = fuzzfiles::Read(it->path().string());
    else out[name] = fs::is_directory(st) ? "/" : "|";
  }
  return out;
}

// A regular file (a link: the one it leads to) holding a placeholder's bytes.
bool HoldsPlaceholder(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fuzzfiles::Read(path) == qstd::SysTestingPlaceholderBytes();
}

int FuzzFolderImport(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {"20240101.008", "keep.log", "a.log", "dolvlog.ini", "b", "Sub"};
  const std::string root = fuzzfiles::Fresh("folder");
  const std::string src = root + "/src", dev = root + "/dev", victim = root + "/victim.log";
  fs::create_directories(src);
  fs::create_directories(dev);
  fuzzfiles::Write(victim, "canary", 6);
  fuzzfiles::Write(dev + "/20240101.008", "old log", 7);
  fuzzfiles::Write(dev + "/keep.log", "keep", 4);
  const std::string placeholder = qstd::SysTestingPlaceholderBytes();

  std::vector<std::string> made;
  for (size_t i = 0; i + 1 < size && made.size() < 32; i += 2) {
    const std::string name = kNames[(data[i + 1] & 0x0F) % 6];
    const std::string path = src + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) continue;
    switch (data[i] % 7) {
      case 0: fuzzfiles::Write(path, ("data " + name).data(), 5 + name.size()); break;
      case 1: fuzzfiles::Write(path, placeholder.data(), placeholder.size()); break;
      case 2: {
        const size_t to = size_t(data[i + 1] >> 4) % (made.size() + 2);
        const std::string target = to < made.size() ? made[to] : to == made.size() ? victim : dev + "/20240101.008";
        if (symlink(target.c_str(), path.c_str()) != 0) continue;
        break;
      }
      case 3:
        fs::create_directories(path);
        fuzzfiles::Write(path + "/inner.log", "deep", 4);
        fuzzfiles::Write(path + "/20240101.008", placeholder.data(), placeholder.size());
        break;
      case 4: fuzzfiles::Write(path, "", 0); break;
      case 5:
        if (mkfifo(path.c_str(), 0600) != 0) continue;
        break;
      default: fuzzfiles::Write(path, placeholder.data(), placeholder.size() - 1); break;  // cut: no placeholder
    }
    made.push_back(name);
  }
  const std::map<std::string, std::string> source = Snapshot(src), before = Snapshot(dev);

  const dolv::FolderListing top = dolv::ListFolderFiles(src), tree = dolv::ListFolderTree(src);
  for (const dolv::FolderListing* listing : {&top, &tree})
    for (const std::string& file : listing->files) DOLV_FUZZ_CHECK(!HoldsPlaceholder(file));
  const dolv::FolderImportOutcome r = dolv::ImportFilesToFolder(top.files, dev, {}, {});
  DOLV_FUZZ_CHECK(r.failed.empty() && !r.cancelled && r.copied + r.skipped + r.kept == int(top.files.size()));
  for (const auto& [name, content] : Snapshot(dev)) {
    DOLV_FUZZ_CHECK(!qstd::IsWorkName(name) && content != placeholder);
    DOLV_FUZZ_CHECK(content.compare(0, 2, "->") != 0 && content != "/" && content != "|");
    const auto old = before.find(name);
    bool listed = false;
    for (const std::string& file : top.files) listed = listed || file == src + "/" + name;
    DOLV_FUZZ_CHECK((old != before.end() && old->second == content) ||
                    (listed && fuzzfiles::Read(src + "/" + name) == content));
  }

  const std::string out = root + "/out", fresh = root + "/fresh";
  fs::create_directories(out);
  const dolv::ExportOutcome e = dolv::ExportFolderToZip(src, out, {}, {});
  DOLV_FUZZ_CHECK(e.result == (tree.files.empty() ? dolv::ExportResult::Empty : dolv::ExportResult::Ok));
  if (e.result == dolv::ExportResult::Ok) {
    const dolv::ArchiveImportOutcome a = dolv::ImportArchiveToFolder(e.archive, fresh, {}, {}, 1 << 20);
    DOLV_FUZZ_CHECK(a.ok || a.failure == dolv::ArchiveError::NoFiles);
    for (const auto& [name, content] : Snapshot(fresh))
      DOLV_FUZZ_CHECK(!qstd::IsWorkName(name) && content != placeholder);
  }

  DOLV_FUZZ_CHECK(Snapshot(src) == source && fuzzfiles::Read(victim) == "canary");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    DOLV_FUZZ_CHECK(name == "src" || name == "dev" || name == "victim.log" || name == "out" || name == "fresh");
  }
  return 0;
}

}  // namespace

DOLV_FUZZ_ENTRY(FuzzFolderImport)
