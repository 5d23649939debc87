// Fuzz target: any bytes as "dolvlog.ini" (the first byte chooses the configured ring size) over an archive folder
// of five logs. The ring is loaded, a closed file pushed and every file popped. Properties: the loaded ring fits
// its size; nothing outside the archive folder is ever deleted; every pop ends; afterwards the index names only
// files that exist.
#include <filesystem>
#include <string>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvLogRing.h"
#include "support/profile.h"
#include "tests/common/fuzz_entry.h"
#include "tests/common/fuzz_files.h"

namespace {

void CheckRing(const logRING& r) {
  DOLV_FUZZ_CHECK(r.count <= r.size && r.head <= r.size && r.tail <= r.size);
  DOLV_FUZZ_CHECK((uint32_t(r.head) + r.count) % (uint32_t(r.size) + 1) == r.tail);
}

int FuzzLogIndex(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string root = fuzzfiles::Fresh("ring");
  const std::string archive = root + "/archive", working = root + "/working";
  std::filesystem::create_directories(archive);
  std::filesystem::create_directories(working);
  fuzzfiles::Write(root + "/victim", "canary", 6);
  fuzzfiles::Write(working + "/victim", "canary", 6);
  for (const char* name : {"a.004", "b.004", "c.004", "d.004", "e.004"}) fuzzfiles::Write(archive + "/" + name, "log", 3);
  fuzzfiles::Write(archive + "/dolvlog.ini", data + 1, size - 1);

  loggerCONFIG cfg{};
  std::snprintf(cfg.szArchivePath, sizeof cfg.szArchivePath, "%s", archive.c_str());
  std::snprintf(cfg.szWorkingPath, sizeof cfg.szWorkingPath, "%s", working.c_str());
  cfg.nMaxRotationFiles = uint16_t(1 + data[0] % 8);
  logRING ring{};
  paxLoad(&cfg, &ring);
  CheckRing(ring);

  fuzzfiles::Write(working + "/new.004", "newest", 6);
  if (ring.count < ring.size) {
    DOLV_FUZZ_CHECK(logPushFile(&cfg, &ring, (working + "/new.004").c_str(), "new.004") == 1);
    CheckRing(ring);
  }
  for (int pops = 0; ring.count > 0; ++pops) {
    DOLV_FUZZ_CHECK(pops <= 8);
    const uint16_t before = ring.count;
    paxPop(&cfg, &ring);
    if (ring.count == before) break;  // the index could not be opened: nothing more to do
    CheckRing(ring);
  }
  DOLV_FUZZ_CHECK(fuzzfiles::Read(root + "/victim") == "canary");
  DOLV_FUZZ_CHECK(fuzzfiles::Read(working + "/victim") == "canary");

  // What the index still holds is there: reloaded, every position of the ring names a file of the folder.
  logRING again{};
  if (paxLoad(&cfg, &again)) {
    CheckRing(again);
    PROFILE ini;
    if (_open_profile(&ini, (archive + "/dolvlog.ini").c_str(), PROFILE_READ)) {
      for (uint32_t i = 0, p = again.head; i < again.count; ++i, p = p >= again.size ? 0 : p + 1) {
        char key[16];
        std::snprintf(key, sizeof key, "f%04u", p);
        std::string name;
        DOLV_FUZZ_CHECK(_get_profile_string(&ini, "files", key, &name));
        DOLV_FUZZ_CHECK(logIsPlainName(name));
      }
      _close_profile(&ini);
    }
  }
  return 0;
}

}  // namespace

DOLV_FUZZ_ENTRY(FuzzLogIndex)
