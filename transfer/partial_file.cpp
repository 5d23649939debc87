// Partial files of transfers, as work files of the support library.
#include "transfer/partial_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/workfiles.h"
#include "support/xdbg.h"

namespace dolv {

std::string PartialFileName(const std::string& name) { return qstd::WorkName(name); }

int CreatePartialFile(const std::string& target, std::string* partPath, qstd::WorkHold* hold) {
  const size_t cut = target.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut);
  const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  // No clean-up per file: a download removes the leftovers of ended transfers once, before its first file.
  const int fd = qstd::WorkFileCreate(cut == 0 ? std::string("/") : folder, name, partPath, hold);
  // Work files are private while written; a downloaded file is as readable as the files beside it.
  if (fd >= 0) ::fchmod(fd, 0644);
  return fd;
}

void RemovePartialFiles(const std::string& folder) {
  const int removed = qstd::RemoveStaleWork(folder, std::string());
  if (removed > 0) XDbgInfo("Removed %d partial file(s) of ended transfers in <%s>\n", removed, folder.c_str());
}

}  // namespace dolv
