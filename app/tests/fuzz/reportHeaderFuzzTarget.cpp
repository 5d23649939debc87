// Fuzz target: any bytes as a device's "dolvdev.ini", read as its report header, saved and read again. Properties:
// a header that was read can be saved, and from the first save on saving and reading change nothing more.
#include <string>

#include "app/report_header.h"
#include "tests/common/fuzz_entry.h"
#include "tests/common/fuzz_files.h"

namespace {

bool Same(const dolv::ReportHeader& a, const dolv::ReportHeader& b) {
  return a.custdate == b.custdate && a.custname == b.custname && a.custroom == b.custroom &&
         a.technician == b.technician && a.notes == b.notes && a.upsname == b.upsname && a.upstype == b.upstype &&
         a.dischcurr == b.dischcurr && a.ratedload == b.ratedload && a.dischtime == b.dischtime &&
         a.showlegend == b.showlegend && a.titleportrait == b.titleportrait;
}

int FuzzReportHeader(const uint8_t* data, size_t size) {
  const std::string folder = fuzzfiles::Fresh("dolvdev");
  fuzzfiles::Write(folder + "/dolvdev.ini", data, size);
  dolv::ReportHeader first, second, third;
  DOLV_FUZZ_CHECK(dolv::ReadReportSettings(folder, &first));
  DOLV_FUZZ_CHECK(dolv::SaveReportSettings(folder, first));
  DOLV_FUZZ_CHECK(dolv::ReadReportSettings(folder, &second));
  DOLV_FUZZ_CHECK(dolv::SaveReportSettings(folder, second));
  DOLV_FUZZ_CHECK(dolv::ReadReportSettings(folder, &third));
  DOLV_FUZZ_CHECK(Same(second, third));
  return 0;
}

}  // namespace

DOLV_FUZZ_ENTRY(FuzzReportHeader)
