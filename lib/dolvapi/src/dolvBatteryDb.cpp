// The battery-model database: where it lives.
#include <mutex>
#include <string>

#include "lib/dolvapi/src/dolvTesting.h"

namespace {
constexpr char kDefaultPath[] = "/etc/vududiv/DOLV_Battery.db";
std::mutex g_pathLock;
std::string g_path = kDefaultPath;
}  // namespace

void dolvSetBatteryDbPath(const char* path) {
  std::lock_guard<std::mutex> lock(g_pathLock);
  g_path = path ? path : kDefaultPath;
}

const char* dolvBatteryDbPath() {
  std::lock_guard<std::mutex> lock(g_pathLock);
  return g_path.c_str();
}
