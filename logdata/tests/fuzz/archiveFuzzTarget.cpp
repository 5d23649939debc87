// Fuzz target: any bytes as an archive to import into a device folder. Properties: nothing outside the device
// folder changes; no work folder stays behind; a failed import leaves the device folder exactly as it was, and a
// successful one leaves only regular files in it.
#include <filesystem>
#include <map>
#include <string>

#include "logdata/logFolderFiles.h"
#include "support/workfiles.h"
#include "tests/common/fuzz_entry.h"
#include "tests/common/fuzz_files.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    out[fs::relative(it->path(), folder).string()] =
        fs::is_regular_file(st) ? fuzzfiles::Read(it->path().string()) : fs::is_directory(st) ? "/" : "?";
  }
  return out;
}

int FuzzArchiveImport(const uint8_t* data, size_t size) {
  const std::string root = fuzzfiles::Fresh("archive");
  const std::string dev = root + "/dev", archive = root + "/input.archive";
  fs::create_directories(dev);
  fuzzfiles::Write(root + "/victim.log", "canary", 6);
  fuzzfiles::Write(dev + "/20240101.008", "old log", 7);
  fuzzfiles::Write(dev + "/keep.log", "keep", 4);
  fuzzfiles::Write(archive, data, size);
  const std::map<std::string, std::string> before = Contents(dev);

  // A small bound keeps the runs fast; the bound itself is under test too.
  const dolv::ArchiveImportOutcome r = dolv::ImportArchiveToFolder(archive, dev, {}, {}, 1 << 20);
  DOLV_FUZZ_CHECK(fuzzfiles::Read(root + "/victim.log") == "canary");
  std::error_code ec;
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    ++entries;
    (void)e;
  }
  DOLV_FUZZ_CHECK(entries == 3);  // the archive, the canary and the device folder
  const std::map<std::string, std::string> after = Contents(dev);
  for (const auto& [name, content] : after) DOLV_FUZZ_CHECK(!qstd::IsWorkName(name) && content != "/" && content != "?");
  if (!r.ok) {
    DOLV_FUZZ_CHECK(after == before);
  } else {
    // Every file came, or the device folder's file of its name stayed as it was (kept).
    DOLV_FUZZ_CHECK((r.copied >= 1 || r.kept >= 1) && after.size() >= before.size());
    size_t bytes = 0;
    for (const auto& [name, content] : after) bytes += content.size();
    DOLV_FUZZ_CHECK(bytes <= (1u << 20) + 11);
  }
  return 0;
}

}  // namespace

DOLV_FUZZ_ENTRY(FuzzArchiveImport)
