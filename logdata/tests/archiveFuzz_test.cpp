// Runs the archive import fuzz target over tar, gzip and zip archives made by Python and a fixed number of
// their mutations.
#include <gtest/gtest.h>

#include <cstdlib>

#include "logdata/tests/fuzz/archiveFuzzTarget.cpp"
#include "tests/common/fuzz_driver.h"

namespace {

TEST(ArchiveFuzz, SeededMutationsOfArchives) {
  const std::string folder = fuzzfiles::Fresh("seeds");
  std::vector<fuzzdriver::Bytes> seeds;
  for (const char* kind : {"plain", "nested", "zip", "hostile"}) {
    const std::string path = folder + "/" + kind;
    const std::string command = std::string("/usr/bin/python3 '") + DOLV_SOURCE_DIR + "/logdata/tests/archives.py' make " +
                                kind + " '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    seeds.push_back(fuzzdriver::FromText(fuzzfiles::Read(path)));
  }
  const std::vector<std::string> tokens = {std::string(512, '\0'), "ustar", "ustar  ", "../", "/", "0000644",
                                           "00000001000", "PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "\x1f\x8b"};
  fuzzdriver::Run(&FuzzArchiveImport, seeds, tokens, 2000, 20240617, "archive");
}

}  // namespace
