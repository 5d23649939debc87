// Log format 2 reader: the device library's log stream files, walked only through its stream functions.
#pragma once
#include "logdata/dolvReader.h"

// Whether the file starts as a log stream file does ("RIFF", size, "DOLV"). Only such files are handed to the
// device library: its search for the form walks a file of another kind chunk header by chunk header, which
// takes minutes on a large file of zeros.
bool DolvLooksLikeStreamFile(const std::string& path);
bool DolvLooksLikeStreamFile(const CDolvFile& file);

class CDolv2Reader : public CDolvReader {
 public:
  // Decides the temperature unit for files of this folder: the "temp" setting, or the device's own unit.
  CDolv2Reader(const CDolvLogServices& services, const std::string& folder);

  std::unique_ptr<CDolvReader> Clone() const override { return std::make_unique<CDolv2Reader>(*this); }
  bool ReadHeader(const CDolvFile& file, CDolvHeader& header) override;
  bool ReadCurrentInfo(const CDolvFile& file, int32_t& currentFormat) override;
  uint32_t ReadRecords(int32_t timeBias, const CDolvFile& file, CDolvSampleRows& rows) override;
  uint32_t ReadCurrents(int32_t timeBias, const CDolvFile& file, CDolvCurrentRows& rows,
                        int32_t* counters) override;
  bool InsertHoldRows(CDolvSampleRows& rows, uint16_t modules) override;
  bool InsertHoldCurrents(CDolvSampleRows& rows, CDolvCurrentRows& currents, uint16_t strings,
                          CDolvHoldState* state) override;
};
