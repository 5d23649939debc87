// Puts the shipped manual and acknowledgements of the program's language into the data folder.
#include "app/help_documents.h"

#include <QCoreApplication>

#include <fstream>
#include <iterator>

#include "app/data_folder.h"
#include "support/path.h"
#include "support/sysfiles.h"
#include "support/xdbg.h"

namespace dolv {
namespace {

// The whole file; false when it cannot be read.
bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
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
    std::string shipped, installed;
    if (!ReadAll(from, shipped)) continue;
    if (ReadAll(to, installed) && installed == shipped) continue;
    // Written under a temporary name and renamed, so Help never opens half a file.
    if (qstd::SysCopyFile(from, to, true))
      ++copied;
    else
      XDbgWarning("<%s> could not be copied to <%s>\n", from.c_str(), to.c_str());
  }
  return copied;
}

}  // namespace dolv
