// Fuzz target: any bytes as "dolv.ini", read into a context and written out; the written file must read back and
// write out again byte for byte the same (whatever the input held, what the library writes it can read).
#include <string>

#include "lib/dolvapi/src/dolvConfigFile.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "tests/common/fuzz_entry.h"
#include "tests/common/fuzz_files.h"

namespace {

int FuzzConfigFile(const uint8_t* data, size_t size) {
  static DOLVContext* ctx = DOLVCreateContext();
  const std::string dir = fuzzfiles::Fresh("dolvini");
  const std::string input = dir + "/dolv.ini", first = dir + "/first.ini", second = dir + "/second.ini";
  fuzzfiles::Write(input, data, size);
  DOLVReadConfigFile(ctx, input.c_str());
  DOLV_FUZZ_CHECK(DOLVWriteConfigFile(ctx, first.c_str()) == 1);
  DOLV_FUZZ_CHECK(DOLVReadConfigFile(ctx, first.c_str()) == 1);
  DOLV_FUZZ_CHECK(DOLVWriteConfigFile(ctx, second.c_str()) == 1);
  DOLV_FUZZ_CHECK(fuzzfiles::Read(first) == fuzzfiles::Read(second));
  return 0;
}

}  // namespace

DOLV_FUZZ_ENTRY(FuzzConfigFile)
