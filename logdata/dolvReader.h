// Log readers: the interface both log formats share, the reader factory, the age filter and log format 1.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "logdata/dolvLogServices.h"
#include "logdata/dolvRows.h"

class CDolvReader;

// A log file as the readers take it: its whole content when it was read into memory, else only its path (a file
// that could not be read whole is read through the stream functions, as a file on disk).
struct CDolvFile {
  std::string path;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool inMemory = false;
};

// Memory to read whole files into, kept by its owner (one per reading thread) and reused file after file.
class CDolvFileBuffer {
 public:
  // Files above this size are not read whole (a 5 GB file of zeros must not be loaded into memory to be refused).
  static constexpr size_t kWholeFileLimit = size_t(256) << 20;
  explicit CDolvFileBuffer(size_t limit = kWholeFileLimit) : m_limit(limit) {}

  // Reads the file with one open and, normally, one read. A file that cannot be opened or is above the limit
  // (kWholeFileLimit unless given) comes back with only its path. The bytes stay valid until the next Load.
  CDolvFile Load(const std::string& path);

 private:
  size_t m_limit;
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_capacity = 0;
};

// Header of a log set; also used alone to key a file before it is added.
struct CDolvHeader {
  uint16_t strings = 0;      // battery strings of the configuration
  uint16_t modules = 0;      // modules over all strings
  uint16_t moduleType = 0;   // format 1: catalogue id + 50; format 2: the stream's module type
  uint16_t streamFlags = 0;  // format 2: flags of the module stream
  int32_t currentFormat = 0; // format 2: current stream's string count (low 16 bits) and flags (high 16 bits)
  uint16_t version = 0;      // 1, 129 (format 1) or 0 (format 2)
  std::unique_ptr<CDolvReader> reader;

  // Makes the reader that fits the file; false for a file of no known format or one the age filter refuses.
  bool CreateReader(const std::string& path, const CDolvLogServices& services = DolvDefaultLogServices());
  bool CreateReader(const CDolvFile& file, const CDolvLogServices& services = DolvDefaultLogServices());
  // Reader, header and current format of one file, without its rows.
  bool Open(const std::string& path, const CDolvLogServices& services = DolvDefaultLogServices());
  bool Open(const CDolvFile& file, const CDolvLogServices& services = DolvDefaultLogServices());
  // Zeroes counts, type, flags, current format and version, and deletes the reader.
  void Reset();
  // The same header with a reader of its own.
  CDolvHeader Copy() const;
  bool SameKey(const CDolvHeader& o) const {
    return strings == o.strings && modules == o.modules && moduleType == o.moduleType;
  }

  CDolvHeader() = default;
  CDolvHeader(CDolvHeader&&) noexcept;
  CDolvHeader& operator=(CDolvHeader&&) noexcept;
  ~CDolvHeader();
};

// What a log set remembers between files so that each discharge trigger gets one hold row.
struct CDolvHoldState {
  std::set<int64_t> held;  // times of the trigger rows already given a hold row
  int64_t pendingFrom = std::numeric_limits<int64_t>::max();  // earliest trigger still waiting for later rows
};

class CDolvReader {
 public:
  explicit CDolvReader(const CDolvLogServices& services) : m_services(services) {}
  virtual ~CDolvReader() = default;

  // The same reader (format, unit, version, type and option) for another set of this key.
  virtual std::unique_ptr<CDolvReader> Clone() const = 0;
  virtual bool ReadHeader(const CDolvFile& file, CDolvHeader& header) = 0;
  virtual bool ReadCurrentInfo(const CDolvFile& file, int32_t& currentFormat) = 0;
  // Reads every row of the file into the list; timeBias (seconds) is the device's time-zone shift. The rows of
  // the file are read in file order and then placed by time as InsertByTime would place them one by one.
  virtual uint32_t ReadRecords(int32_t timeBias, const CDolvFile& file, CDolvSampleRows& rows) = 0;
  virtual uint32_t ReadCurrents(int32_t timeBias, const CDolvFile& file, CDolvCurrentRows& rows,
                                int32_t* counters) = 0;
  virtual bool InsertHoldRows(CDolvSampleRows& rows, uint16_t modules) = 0;
  virtual bool InsertHoldCurrents(CDolvSampleRows& rows, CDolvCurrentRows& currents, uint16_t strings,
                                  CDolvHoldState* state) = 0;

  // Rows of a different module count are refused so every row of a set keeps its width (0: any).
  void SetExpectedModules(uint16_t modules) { m_expectedModules = modules; }
  // Asked every few thousand rows while a file is read; false ends the file there, keeping the rows read so far
  // (Escape within a large file). Empty: never asked.
  void SetKeepGoing(std::function<bool()> keepGoing) { m_keepGoing = std::move(keepGoing); }
  const CDolvLogServices& Services() const { return m_services; }

  uint16_t version = 0;     // format 1: version byte of the set's first file; format 2: 0
  uint16_t moduleType = 0;  // format 1: catalogue id
  uint32_t option = 0;      // format 1: capacity word; format 2: stream open flags (4 = Fahrenheit)

 protected:
  // Whether to go on before row `index` of a file.
  bool KeepGoing(uint32_t index) const { return (index & 4095u) != 4095u || !m_keepGoing || m_keepGoing(); }

  const CDolvLogServices& m_services;
  uint16_t m_expectedModules = 0;
  std::function<bool()> m_keepGoing;
};

// True when the "datafiles" age limit refuses the file.
bool IsFileTooOld(const std::string& path, const CDolvLogServices& services = DolvDefaultLogServices());

// Counts a configuration can have: at least one string, strings dividing modules, the system's limits.
bool DolvCountsValid(unsigned strings, unsigned modules);

// Log format 1: a 16-byte big-endian header, then fixed-size records with 6 bytes per module.
class CDolv1Reader : public CDolvReader {
 public:
  using CDolvReader::CDolvReader;

  std::unique_ptr<CDolvReader> Clone() const override { return std::make_unique<CDolv1Reader>(*this); }
  bool ReadHeader(const CDolvFile& file, CDolvHeader& header) override;
  bool ReadCurrentInfo(const CDolvFile&, int32_t&) override { return false; }
  uint32_t ReadRecords(int32_t timeBias, const CDolvFile& file, CDolvSampleRows& rows) override;
  uint32_t ReadCurrents(int32_t, const CDolvFile&, CDolvCurrentRows&, int32_t*) override { return 0; }
  bool InsertHoldRows(CDolvSampleRows&, uint16_t) override { return false; }
  bool InsertHoldCurrents(CDolvSampleRows&, CDolvCurrentRows&, uint16_t, CDolvHoldState*) override {
    return false;
  }

  // Decodes one 6-byte module block of a record (the record starts with its time); false without a record or
  // output, or when the reader's version is neither 1 nor 129.
  bool DecodeModuleBlock(const uint8_t* record, int module, CDolvSample* out) const;

  static constexpr size_t kHeaderSize = 16;
  static size_t RecordSize(unsigned version, unsigned modules) {
    return 6u * modules + (version == 129 ? 11u : 9u);
  }

 private:
  CDolvSample Decode(const uint8_t* block, uint8_t type, uint16_t capacity) const;
};
