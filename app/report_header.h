// The report and printout header of a device, kept in "dolvdev.ini" in the device's data folder.
#pragma once
#include <cstdint>
#include <string>

namespace dolv {

struct ReportHeader {
  int64_t custdate = 0;     // seconds since 1970; stored as its low 32 bits
  std::string custname;
  std::string custroom;
  std::string technician;
  std::string notes;        // may hold line breaks ("\n"); stored as one line with '|' for each break
  std::string upsname;
  std::string upstype;
  double dischcurr = 0;     // A
  double ratedload = 0;     // kVA
  double dischtime = 0;     // hours
  int32_t showlegend = 0;
  int32_t titleportrait = 0;
};

// Fills the header from the folder's "dolvdev.ini". A missing or unreadable file gives empty texts, the current
// time and zero figures, and leaves the two flags as they were. False only for a null header.
bool ReadReportSettings(const std::string& folder, ReportHeader* header);
// Writes the header (the file is created when missing). False when the file could not be opened, a key not
// put or the file not written back; the old file then stays whole.
bool SaveReportSettings(const std::string& folder, const ReportHeader& header);

}  // namespace dolv
