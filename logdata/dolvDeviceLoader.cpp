// Device folder loader: the window-free part of opening a device.
#include "logdata/dolvDeviceLoader.h"

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/workfiles.h"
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
    // A copy still on its way (or left by a writer that was killed) is no log: loaded, its rows would be doubled.
    if (qstd::IsWorkName(name)) continue;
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

size_t CDolvDeviceLoader::CountLogFiles(const std::vector<std::string>& paths) {
  return size_t(std::count_if(paths.begin(), paths.end(),
                              [](const std::string& path) { return CDolvHeader().CreateReader(path); }));
}

std::string CDolvDeviceLoader::StatusText(unsigned filesRead, const std::string& folder) const {
  std::string text = filesRead > 0 ? m_services.Text(TXT_READY)
                                   : DolvFormat(m_services.Text(TXT_NO_LOGFILES).c_str(), folder.c_str());
  const std::string skipped = SkippedText();
  if (!skipped.empty()) text += " - " + skipped;
  return text;
}

std::string CDolvDeviceLoader::SkippedText() const {
  if (m_unknownTypeFiles == 0) return {};
  std::string types;
  for (unsigned t : m_unknownTypes) types += (types.empty() ? "" : ", ") + std::to_string(t);
  return DolvFormat(m_services.Text(TXT_SKIPPED_UNKNOWN_TYPE).c_str(), m_unknownTypeFiles, types.c_str());
}

std::string CDolvDeviceLoader::ReadingText(const std::string& fileName) const {
  return DolvFormat(m_services.Text(TXT_READING_FILE).c_str(), fileName.c_str());
}

unsigned CDolvDeviceLoader::DefaultThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : (n > 8 ? 8 : n);
}

namespace {

// The services as the reading threads see them: everything forwarded, except the device's unit, which may
// read the device configuration through the application's one library context and is therefore asked once,
// here, on the calling thread.
class ThreadServices : public CDolvLogServices {
 public:
  ThreadServices(const CDolvLogServices& s, const std::string& folder)
      : m_s(s), m_metric(s.TempUnit() != 0 || s.DeviceIsMetric(folder)) {}
  bool Interpolate() const override { return m_s.Interpolate(); }
  int TempUnit() const override { return m_s.TempUnit(); }
  bool LoadAllFiles() const override { return m_s.LoadAllFiles(); }
  int MaxFileAgeDays() const override { return m_s.MaxFileAgeDays(); }
  bool IsKnownModuleType(uint8_t id) const override { return m_s.IsKnownModuleType(id); }
  double ModuleRawToScaled(uint8_t t, uint8_t raw) const override { return m_s.ModuleRawToScaled(t, raw); }
  double ModuleRawToPercent(uint8_t t, uint16_t c, uint8_t raw) const override {
    return m_s.ModuleRawToPercent(t, c, raw);
  }
  double ModuleRawToValue(uint8_t t, uint8_t raw) const override { return m_s.ModuleRawToValue(t, raw); }
  std::string GetModuleTypeName(uint16_t type) const override { return m_s.GetModuleTypeName(type); }
  bool DeviceIsMetric(const std::string&) const override { return m_metric; }
  int64_t FileModifiedTime(const std::string& path) const override { return m_s.FileModifiedTime(path); }
  std::string Text(int id) const override { return m_s.Text(id); }

 private:
  const CDolvLogServices& m_s;
  const bool m_metric;
};

// What is known of one file before it joins a set: its header (with its own reader) and its rows.
struct FileResult {
  bool keyed = false;
  int unknownType = -1;  // a format-1 file whose module type the catalogue does not hold: that type
  CDolvHeader header;
  CDolvFileRows rows;
};

// Reads one file whole into the thread's buffer and makes its header and rows from those bytes.
FileResult readFile(const std::string& path, int32_t timeBias, const CDolvLogServices& services,
                    CDolvFileBuffer& buffer, const std::function<bool()>& keepGoing) {
  FileResult r;
  if (IsFileTooOld(path, services)) return r;
  const CDolvFile file = buffer.Load(path);
  r.keyed = r.header.Open(file, services);
  // A format-1 header names its module type by catalogue id; without the catalogue's record its values cannot
  // be converted, and the file is left out (and counted, so the user learns of it).
  if (!r.keyed && r.header.reader && dynamic_cast<const CDolv1Reader*>(r.header.reader.get()) &&
      (r.header.reader->version == 1 || r.header.reader->version == 129) &&
      !services.IsKnownModuleType(uint8_t(r.header.reader->moduleType)))
    r.unknownType = r.header.reader->moduleType;
  if (r.keyed) {
    // Rows must have the width of the set this key selects, which is this header's module count.
    r.header.reader->SetExpectedModules(r.header.modules);
    r.header.reader->SetKeepGoing(keepGoing);
    r.rows = CDolvFileRows::Read(*r.header.reader, timeBias, file);
    r.header.reader->SetKeepGoing(nullptr);
  }
  return r;
}

// Reading threads: each takes the next path within a window ahead of the file being added, reads it with its
// own buffer, and leaves the result in the path's slot.
class ReadAhead {
 public:
  ReadAhead(const std::vector<std::string>& paths, int32_t timeBias, const CDolvLogServices& services,
            unsigned threads, const std::atomic<bool>& cancel)
      : m_paths(paths), m_slots(paths.size()), m_window(4 * size_t(threads)) {
    std::function<bool()> keepGoing = [&cancel] { return !cancel.load(std::memory_order_relaxed); };
    try {
      for (unsigned t = 0; t < threads; ++t)
        m_threads.emplace_back([this, timeBias, &services, keepGoing] { Run(timeBias, services, keepGoing); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~ReadAhead() { Stop(); }

  // The result for path i (taken in order), waiting for it; `idle` is called about every `every` while waiting.
  FileResult Take(size_t i, std::chrono::milliseconds every, const std::function<void()>& idle,
                  std::chrono::steady_clock::time_point& lastIdle) {
    std::unique_lock<std::mutex> l(m_lock);
    m_waitingFor = i;
    while (!m_slots[i].done) {
      if (!idle) {
        m_done.wait(l);
      } else if (m_done.wait_until(l, lastIdle + every) == std::cv_status::timeout && !m_slots[i].done) {
        l.unlock();
        lastIdle = std::chrono::steady_clock::now();
        idle();
        l.lock();
      }
    }
    m_waitingFor = SIZE_MAX;
    Slot slot = std::move(m_slots[i]);
    m_consumed = i + 1;
    // One more file may be read ahead now: one idle thread is enough (waking every thread is costly).
    const bool wake = m_idle > 0;
    l.unlock();
    if (wake) m_work.notify_one();
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(slot.result);
  }

 private:
  struct Slot {
    bool done = false;
    FileResult result;
    std::exception_ptr error;
  };

  void Stop() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
  }

  void Run(int32_t timeBias, const CDolvLogServices& services, const std::function<bool()>& keepGoing) {
    CDolvFileBuffer buffer;
    CDolvRowArena arena;
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> l(m_lock);
        ++m_idle;
        m_work.wait(l, [&] { return m_stop || m_next >= m_paths.size() || m_next < m_consumed + m_window; });
        --m_idle;
        if (m_stop || m_next >= m_paths.size()) return;
        i = m_next++;
      }
      Slot slot;
      try {
        slot.result = readFile(m_paths[i], timeBias, services, buffer, keepGoing);
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.done = true;
      bool wanted;
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_slots[i] = std::move(slot);
        wanted = m_waitingFor == i;
      }
      // Only the calling thread waits here, and only for the file it adds next.
      if (wanted) m_done.notify_one();
    }
  }

  const std::vector<std::string>& m_paths;
  std::vector<Slot> m_slots;
  const size_t m_window;
  std::mutex m_lock;
  std::condition_variable m_work, m_done;
  size_t m_next = 0, m_consumed = 0;
  size_t m_waitingFor = SIZE_MAX;  // the slot the calling thread waits for
  unsigned m_idle = 0;             // reading threads waiting for the window to move
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

}  // namespace

unsigned CDolvDeviceLoader::LoadFiles(const std::string& folder, const std::string& pattern, int32_t timeBias,
                                      std::vector<std::unique_ptr<CDolvData>>& sets,
                                      const DolvLoadCallbacks& callbacks) {
  return LoadPaths(ListFiles(folder, pattern), folder, timeBias, sets, callbacks);
}

unsigned CDolvDeviceLoader::LoadPaths(const std::vector<std::string>& paths, const std::string& folder,
                                      int32_t timeBias, std::vector<std::unique_ptr<CDolvData>>& sets,
                                      const DolvLoadCallbacks& callbacks) {
  m_cancelled = false;
  m_elapsedMs = 0;
  m_unknownTypeFiles = 0;
  m_unknownTypes.clear();
  if (paths.empty()) return 0;
  const auto started = std::chrono::steady_clock::now();

  // Escape while a file is read: the pump sets the flag, the reader of that file stops at its next check.
  std::atomic<bool> cancel{false};
  constexpr std::chrono::milliseconds kPumpEvery(50);
  auto lastPump = started - kPumpEvery;  // the first chance pumps
  auto pump = [&] {
    if (callbacks.pump && !callbacks.pump()) cancel = true;
  };

  // Reading runs ahead of adding by a bounded window, so memory stays at a few files beyond the rows.
  const ThreadServices threadServices(m_services, folder);
  std::unique_ptr<ReadAhead> ahead;
  if (m_threads > 1) ahead = std::make_unique<ReadAhead>(paths, timeBias, threadServices, m_threads, cancel);
  CDolvFileBuffer buffer;  // the calling thread's, when it reads itself
  std::unique_ptr<CDolvRowArena> arena;
  if (!ahead) arena = std::make_unique<CDolvRowArena>();
  const std::function<bool()> keepGoing = [&] {
    if (!cancel && callbacks.pump && std::chrono::steady_clock::now() - lastPump >= kPumpEvery) {
      lastPump = std::chrono::steady_clock::now();
      pump();
    }
    return !cancel;
  };
  const std::function<void()> idle = callbacks.pump ? std::function<void()>(pump) : std::function<void()>();

  unsigned read = 0;
  bool run = true;
  for (size_t i = 0; i < paths.size() && run; ++i) {
    const std::string& path = paths[i];
    FileResult file = ahead ? ahead->Take(i, kPumpEvery, idle, lastPump)
                            : readFile(path, timeBias, m_services, buffer, keepGoing);
    if (file.keyed) {
      CDolvData* set = nullptr;
      for (auto& s : sets)
        if (s->Header().SameKey(file.header)) {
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
        set->AddRows(path, std::move(file.rows));
        ++read;
      }
    } else if (file.unknownType >= 0) {
      XDbgInfo("Skipping <%s>: module type %d is not in the module-type catalogue\n", path.c_str(),
               file.unknownType);
      ++m_unknownTypeFiles;
      m_unknownTypes.insert(unsigned(file.unknownType));
    } else {
      XDbgInfo("Skipping <%s>: no log file of a known format\n", path.c_str());
    }
    const bool stepped = !callbacks.step || callbacks.step(i, paths.size());
    if (!stepped || cancel) {
      run = false;
      m_cancelled = true;
    }
  }
  // After Escape, files read ahead are dropped; their threads stop reading and end before the paths they use go
  // away.
  cancel = true;
  ahead.reset();

  m_elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count();
  XDbgInfo("LoadFiles took %d ms\n", int(m_elapsedMs));
  if (m_unknownTypeFiles)
    XDbgInfo("%u log file(s) not loaded: their module type is not in the module-type catalogue\n",
             m_unknownTypeFiles);
  for (auto& s : sets) {
    s->CacheTimes();
    s->SmoothSteps();
  }
  return read;
}
