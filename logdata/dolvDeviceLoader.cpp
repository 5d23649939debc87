// Device folder loader: the window-free part of opening a device.
#include "logdata/dolvDeviceLoader.h"

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "support/xdbg.h"

std::vector<std::string> CDolvDeviceLoader::ListFiles(const std::string& folder, const std::string& pattern) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // "*.*" means every name, also one without a dot, as on the system the files come from.
  const bool all = pattern.empty() || pattern == "*.*" || pattern == "*";
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->symlink_status(sec).type() != fs::file_type::regular) continue;
    std::string name = it->path().filename().string();
    if (!all && fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& n : names) paths.push_back((fs::path(folder) / n).string());
  return paths;
}

std::string CDolvDeviceLoader::StatusText(unsigned filesRead, const std::string& folder) const {
  if (filesRead > 0) return m_services.Text(TXT_READY);
  return DolvFormat(m_services.Text(TXT_NO_LOGFILES), folder.c_str());
}

std::string CDolvDeviceLoader::ReadingText(const std::string& fileName) const {
  return DolvFormat(m_services.Text(TXT_READING_FILE), fileName.c_str());
}

unsigned CDolvDeviceLoader::LoadFiles(const std::string& folder, const std::string& pattern, int32_t timeBias,
                                      std::vector<std::unique_ptr<CDolvData>>& sets,
                                      const DolvLoadCallbacks& callbacks) {
  m_cancelled = false;
  m_elapsedMs = 0;
  std::vector<std::string> paths = ListFiles(folder, pattern);
  if (paths.empty()) return 0;
  const auto started = std::chrono::steady_clock::now();
  unsigned read = 0;
  bool run = true;
  for (size_t i = 0; i < paths.size() && run; ++i) {
    const std::string& path = paths[i];
    CDolvHeader header;
    if (header.Open(path, m_services)) {
      CDolvData* set = nullptr;
      for (auto& s : sets)
        if (s->Header().SameKey(header)) {
          set = s.get();
          break;
        }
      if (!set) {
        auto fresh = std::make_unique<CDolvData>(m_services);
        if (fresh->Open(path)) {
          set = fresh.get();
          sets.push_back(std::move(fresh));
        }
      }
      if (set) {
        if (callbacks.reading)
          callbacks.reading(ReadingText(std::filesystem::path(path).filename().string()), path);
        set->AddFile(timeBias, path);
        ++read;
      }
    } else {
      XDbgInfo("Skipping <%s>: no log file of a known format\n", path.c_str());
    }
    if (callbacks.step && !callbacks.step(i, paths.size())) {
      run = false;
      m_cancelled = true;
    }
  }
  m_elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count();
  XDbgInfo("LoadFiles took %d ms\n", int(m_elapsedMs));
  for (auto& s : sets) {
    s->CacheTimes();
    s->SmoothSteps();
  }
  return read;
}
