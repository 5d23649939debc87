// Puts the shipped manual and acknowledgements of the program's language into the data folder.
#include "app/help_documents.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/data_folder.h"
#include "support/path.h"
#include "support/sysfiles.h"
#include "support/xdbg.h"

namespace dolv {
namespace {

// A regular file opened for reading, with its size; -1 for anything else. Opened without waiting and checked
// before it is read: a pipe or device under the name would otherwise hold up the start.
int OpenRegular(const std::string& path, off_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  *size = st.st_size;
  return fd;
}

// Whether both are regular files of the same bytes. Files of different sizes are not read at all, and equal
// ones are compared a block at a time.
bool SameDocument(const std::string& a, const std::string& b) {
  off_t sizeA = 0, sizeB = 0;
  const int fa = OpenRegular(a, &sizeA);
  if (fa < 0) return false;
  const int fb = OpenRegular(b, &sizeB);
  bool same = fb >= 0 && sizeA == sizeB;
  static constexpr size_t kBlock = 64 * 1024;
  std::string ba(kBlock, '\0'), bb(kBlock, '\0');
  while (same) {
    const ssize_t na = ::read(fa, ba.data(), kBlock);
    const ssize_t nb = na > 0 ? ::read(fb, bb.data(), size_t(na)) : 0;
    if (na <= 0) {
      same = na == 0;
      break;
    }
    same = nb == na && std::memcmp(ba.data(), bb.data(), size_t(na)) == 0;
  }
  ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ShippedDocumentFolder() {
  return qstd::PathJoin(QCoreApplication::applicationDirPath().toStdString(), "doc");
}

int InstallHelpDocuments(const std::string& shippedRoot, const std::string& dataFolder, Language language) {
  if (shippedRoot.empty() || dataFolder.empty()) return 0;
  const std::string folder = qstd::PathJoin(shippedRoot, language == Language::German ? "de" : "en");
  int copied = 0;
  for (const char* name : {kHelpFileName, kAcknowledgeFileName}) {
    const std::string from = qstd::PathJoin(folder, name);
    const std::string to = qstd::PathJoin(dataFolder, name);
    if (!IsRegularFile(from) || SameDocument(from, to)) continue;
    // Written under a temporary name and renamed, so Help never opens half a file.
    if (qstd::SysCopyFile(from, to, true))
      ++copied;
    else
      XDbgWarning("<%s> could not be copied to <%s>\n", from.c_str(), to.c_str());
  }
  return copied;
}

}  // namespace dolv
