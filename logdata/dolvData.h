// Log set: every row read from the log files of one device configuration (string count, module count, type).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "logdata/dolvReader.h"

// The rows of one file, read apart from any set (possibly on another thread) and then added to one.
struct CDolvFileRows {
  CDolvSampleRows samples;
  CDolvCurrentRows currents;
  int32_t counters[2] = {0, 0};  // valid currents and AC currents among them
  uint32_t sampleCount = 0;      // what the reader returned
  uint32_t currentCount = 0;

  // Reads a file through a reader as a set does: currents only when rows were read.
  static CDolvFileRows Read(CDolvReader& reader, int32_t timeBias, const std::string& path);
  static CDolvFileRows Read(CDolvReader& reader, int32_t timeBias, const CDolvFile& file);
};

class CDolvData {
 public:
  explicit CDolvData(const CDolvLogServices& services = DolvDefaultLogServices()) : m_services(&services) {}
  ~CDolvData();
  CDolvData(const CDolvData&) = delete;
  CDolvData& operator=(const CDolvData&) = delete;

  // Empties the set, then makes the reader for the file and reads its header (no rows). An empty path leaves
  // the set empty and succeeds.
  bool Open(const std::string& path);
  // Empties the set and gives it the header of another set, reader and reading unit included, without reading
  // any file: a set made from the other's rows.
  void OpenLike(const CDolvData& other);
  // Reads the file's rows and currents; the path is listed whatever the result. Returns 0 when no sample row
  // was read, else the number of current rows (always 0 for format 1).
  uint32_t AddFile(int32_t timeBias, const std::string& path);
  // The second half of AddFile for rows read apart (CDolvFileRows::Read with a reader of this set's key).
  uint32_t AddRows(const std::string& path, CDolvFileRows&& rows);
  void Clear();

  int64_t GetFirstTime(int which) const;  // 0 sample rows, 1 current rows; 0 when empty
  int64_t GetLastTime(int which) const;
  std::string GetTypeName() const;        // "DOLV", "KERV" or "DOLV 2"
  std::string GetDescription(int stringIndex, int configIndex) const;
  std::string GetModuleDescription(int stringNumber, int moduleNumber) const;
  std::string GetCountDescription(int modulesShown) const;
  // Straightens the voltage steps of discharge runs into ramps ("interpolate" setting); false when off.
  bool SmoothSteps();
  bool HasFile(const std::string& name) const;
  unsigned DeleteFiles() const;
  // From a row, skips the discharge run that starts there; see the implementation for the end cases.
  CDolvSampleRows::const_iterator SkipFlaggedRows(CDolvSampleRows::const_iterator row) const;
  // Sets the cached first and last times from the rows (what the loader does after the last file).
  void CacheTimes();

  const CDolvHeader& Header() const { return m_header; }
  CDolvSampleRows& Samples() { return m_samples; }
  const CDolvSampleRows& Samples() const { return m_samples; }
  CDolvCurrentRows& Currents() { return m_currents; }
  const CDolvCurrentRows& Currents() const { return m_currents; }
  const std::vector<std::string>& FileNames() const { return m_files; }
  const CDolvLogServices& Services() const { return *m_services; }

  int32_t validCurrents = 0;    // current values read so far whose integer part is not -1
  int32_t validACCurrents = 0;  // the same for AC currents
  int64_t firstSampleTime = 0, lastSampleTime = 0;    // cached by the loader
  int64_t firstCurrentTime = 0, lastCurrentTime = 0;  // cached by the loader

 private:
  const CDolvLogServices* m_services;
  std::vector<std::string> m_files;
  CDolvSampleRows m_samples;
  CDolvCurrentRows m_currents;
  CDolvHeader m_header;
  CDolvHoldState m_hold;
};
