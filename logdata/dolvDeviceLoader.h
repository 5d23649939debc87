// Loading a device folder into log sets: scan, key each file, find or create its set, add the file.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "logdata/dolvData.h"

// What the window shows while files load. `reading` gets the status text and path before each file is added;
// `step` is called once per path (read or skipped) with the position and the total, and returns false to
// cancel (Escape): the load then ends after the current file and keeps what was read. `pump` is called now and
// then (about every 50 ms) while a file is being read, so the window can take events; false cancels at once:
// the file being read keeps the rows read so far and the load ends. All are called on the calling thread.
struct DolvLoadCallbacks {
  std::function<void(const std::string& status, const std::string& path)> reading;
  std::function<bool(size_t position, size_t total)> step;
  std::function<bool()> pump;
};

class CDolvDeviceLoader {
 public:
  explicit CDolvDeviceLoader(const CDolvLogServices& services = DolvDefaultLogServices()) : m_services(services) {}

  // Reads every file of the folder matching the pattern ("*.*": all) into the sets, appending a set for every
  // new (string count, module count, type) key in the order first met. Sets present before are reused.
  // Returns the number of files read; afterwards every set has its cached times and is smoothed.
  unsigned LoadFiles(const std::string& folder, const std::string& pattern, int32_t timeBias,
                     std::vector<std::unique_ptr<CDolvData>>& sets, const DolvLoadCallbacks& callbacks = {});
  // The same for the given files of the device's folder, in the order given.
  unsigned LoadPaths(const std::vector<std::string>& paths, const std::string& folder, int32_t timeBias,
                     std::vector<std::unique_ptr<CDolvData>>& sets, const DolvLoadCallbacks& callbacks = {});

  // Status after a load: "Ready", or "No logfiles found in <folder>" when nothing was read; followed by what
  // SkippedText says when files were left out.
  std::string StatusText(unsigned filesRead, const std::string& folder) const;
  // How many format-1 files the last load left out because the module-type catalogue does not hold their type,
  // and those types ("3, 7"); empty when none was.
  std::string SkippedText() const;
  unsigned SkippedUnknownType() const { return m_unknownTypeFiles; }
  // "Reading file <name> - press ESC to cancel loading."
  std::string ReadingText(const std::string& fileName) const;

  // Files are opened and decoded ahead on up to this many threads (1: all on the calling thread). Rows join
  // their sets on the calling thread in file order, so the result is the same for any number; callbacks are
  // always called on the calling thread.
  void SetThreads(unsigned n) { m_threads = n ? n : 1; }

  bool Cancelled() const { return m_cancelled; }
  int64_t ElapsedMs() const { return m_elapsedMs; }

  // Regular files directly in the folder (no subfolders, no links), sorted by name ignoring case.
  static std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern);
  // How many of the files are logs, told by their heads as the readers tell them (whatever their age): a device
  // folder also holds its configuration, report header and other files, which no load reads.
  static size_t CountLogFiles(const std::vector<std::string>& paths);

 private:
  const CDolvLogServices& m_services;
  unsigned m_threads = DefaultThreads();
  bool m_cancelled = false;
  unsigned m_unknownTypeFiles = 0;
  std::set<unsigned> m_unknownTypes;  // catalogue ids of the files left out
  static unsigned DefaultThreads();
  int64_t m_elapsedMs = 0;
};
