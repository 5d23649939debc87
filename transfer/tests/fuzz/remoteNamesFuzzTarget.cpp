// Fuzz target: any bytes as an FTP listing of the older adapter. Properties: every entry parsed has a name on one
// line; a name that becomes a local path stays a plain name directly in the device folder (no separator, no dot
// names, no control byte, no name of the program's work files); the download range takes any name.
#include <ctime>
#include <string>

#include "support/strutil.h"
#include "support/workfiles.h"
#include "tests/common/fuzz_entry.h"
#include "transfer/internet.h"
#include "transfer/log_download.h"
#include "transfer/sftp_session.h"

namespace {

int FuzzRemoteNames(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string folder = "/data/devices/Plant A";
  for (const dolv::FtpEntry& e : dolv::ParseFtpListing(text)) {
    DOLV_FUZZ_CHECK(!e.name.empty() && e.name.find('\n') == std::string::npos);
    DOLV_FUZZ_CHECK(!(e.file && e.directory));
    const std::string lower = qstd::StrToLower(e.name);
    std::string local;
    if (dolv::SafeLocalPath(folder, lower, &local)) {
      DOLV_FUZZ_CHECK(local == folder + "/" + lower);
      DOLV_FUZZ_CHECK(lower != "." && lower != ".." && lower.find_first_of("/\\") == std::string::npos);
      DOLV_FUZZ_CHECK(!qstd::IsWorkName(lower));
      for (unsigned char c : lower) DOLV_FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    }
    for (int range = 0; range <= 6; ++range) dolv::IsNameInDownloadRange(range, e.name, std::time_t(1700000000));
  }
  return 0;
}

}  // namespace

DOLV_FUZZ_ENTRY(FuzzRemoteNames)
