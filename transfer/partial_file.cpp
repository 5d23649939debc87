// Partial files of transfers, as work files of the support library.
#include "transfer/partial_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "support/workfiles.h"
#include "support/xdbg.h"

namespace dolv {

std::string PartialFileName(const std::string& name) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  // The form of support/workfiles.h, which IsWorkName recognises.
  std::string out = "." + name.substr(0, 200) + ".dolvtmp-" + std::to_string(long(getpid())) + "-";
  for (int i = 0; i < 6; ++i) out += kChars[pick(random)];
  return out;
}

int CreatePartialFile(const std::string& target, std::string* partPath) {
  const size_t cut = target.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut);
  const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  const int fd = qstd::WorkFileCreate(cut == 0 ? std::string("/") : folder, name, partPath);
  // Work files are private while written; a downloaded file is as readable as the files beside it.
  if (fd >= 0) ::fchmod(fd, 0644);
  return fd;
}

bool IsPartialFileName(const std::string& name) { return qstd::IsWorkName(name); }

void RemovePartialFiles(const std::string& folder) {
  const int removed = qstd::RemoveStaleWork(folder, std::string());
  if (removed > 0) XDbgInfo("Removed %d partial file(s) of ended transfers in <%s>\n", removed, folder.c_str());
}

}  // namespace dolv
