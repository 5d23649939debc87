// Fuzz target: any bytes as "dolv.ini", read into a context and written out. Properties: the configuration in the
// context can always be written; and when the input was read without a refused record, the written file reads
// back and writes out again byte for byte the same (what the library writes, it reads as it was).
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
  const bool read = DOLVReadConfigFile(ctx, input.c_str()) == 1;
  DOLV_FUZZ_CHECK(DOLVWriteConfigFile(ctx, first.c_str()) == 1);
  if (!read) return 0;  // a refused record leaves a mixture of defaults and earlier values in the context
  DOLV_FUZZ_CHECK(DOLVReadConfigFile(ctx, first.c_str()) == 1);
  DOLV_FUZZ_CHECK(DOLVWriteConfigFile(ctx, second.c_str()) == 1);
  DOLV_FUZZ_CHECK(fuzzfiles::Read(first) == fuzzfiles::Read(second));
  return 0;
}

}  // namespace

DOLV_FUZZ_ENTRY(FuzzConfigFile)
