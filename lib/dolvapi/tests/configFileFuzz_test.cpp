// Runs the "dolv.ini" fuzz target over the device fixture and a fixed number of its mutations.
#include <gtest/gtest.h>

#include "lib/dolvapi/tests/fuzz/configFileFuzzTarget.cpp"
#include "tests/common/fuzz_driver.h"

namespace {

// Reads the device fixture and hands it to the fuzz driver with a short hand-written text and an
// empty input as seeds for FuzzConfigFile. The tokens mix ini punctuation with extreme numbers. An
// empty fixture stops the test, since that seed would then add nothing.
TEST(ConfigFileFuzz, SeededMutationsOfTheDeviceFile) {
  const std::string device = fuzzfiles::Read(std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/data/device-dolv.ini");
  ASSERT_FALSE(device.empty());
  const std::vector<fuzzdriver::Bytes> seeds = {
      fuzzdriver::FromText(device),
      fuzzdriver::FromText("[user]\nnumModules=512\nNUMSTRINGS=16\nmoduletype=zz\n[Locale]\nMetricSystem=0\n"),
      fuzzdriver::FromText("")};
  const std::vector<std::string> tokens = {"\n[", "]\n", "=", "-", "4294967295", "1e308", "nan", ",", ":", "0x",
                                           "[Baselines]\n", "[Locale]\nMetricSystem=0\n", "9999999999"};
  fuzzdriver::Run(&FuzzConfigFile, seeds, tokens, 600, 20240612, "dolvini");
}

}  // namespace
