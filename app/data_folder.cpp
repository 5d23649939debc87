// The application's data folder: XDG data home (or the override variable) joined with maker and product.
#include "app/data_folder.h"

#include <cstdlib>

#include "support/directory.h"
#include "support/path.h"

namespace dolv {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string GetDataPath() {
  const std::string override_dir = Env(kDataDirVariable);
  if (!override_dir.empty()) return override_dir;
  std::string base = Env("XDG_DATA_HOME");
  // The XDG rules ignore a relative value.
  if (base.empty() || base[0] != '/') {
    const std::string home = Env("HOME");
    if (home.empty()) return kProductName;
    base = qstd::PathJoin3(home, ".local", "share");
  }
  return qstd::PathJoin3(base, kMakerName, kProductName);
}

void GetDataFolder(std::string& out) { out = GetDataPath(); }

bool EnsureDataFolder() {
  const std::string path = GetDataPath();
  if (!qwin::CQDirectory::DirectoryExists(path)) qwin::CQDirectory::CreatePathEx(path, nullptr);
  return qwin::CQDirectory::DirectoryExists(path);
}

std::string DataFile(const char* name) { return qstd::PathJoin(GetDataPath(), name); }

}  // namespace dolv
