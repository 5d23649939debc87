// Counter file: exact bytes of a new file, values that survive a reopen, foreign files refused.
#include "lib/dolvapi/src/dolvCounter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/dolvapi/tests/testFiles.h"

namespace {

TEST(Counter, CreatesExactFileAndKeepsPutValue) {
  TempDir dir;
  std::string path = dir.file("dolvrec.dat");
  DOLVCounterFile* c = DOLVCounterOpen(path.c_str());
  ASSERT_NE(c, nullptr);
  uint64_t v = 99;
  ASSERT_TRUE(DOLVCounterGet(c, &v));
  EXPECT_EQ(v, 0u);
  DOLVCounterClose(c);
  EXPECT_EQ(readAll(path), fromHex("52494646 14000000 444F4C56 62636E74 08000000 00000000 00000000"));

  // The recorder keeps its count in the upper half: bytes 24-27.
  c = DOLVCounterOpen(path.c_str());
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(DOLVCounterPut(c, uint64_t{5} << 32));
  ASSERT_TRUE(DOLVCounterGet(c, &v));
  EXPECT_EQ(v, 0u) << "the copy read at open does not change";
  DOLVCounterClose(c);
  EXPECT_EQ(readAll(path), fromHex("52494646 14000000 444F4C56 62636E74 08000000 00000000 05000000"));
  c = DOLVCounterOpen(path.c_str());
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(DOLVCounterGet(c, &v));
  EXPECT_EQ(v, uint64_t{5} << 32);
  DOLVCounterClose(c);
}

TEST(Counter, RefusesFilesWithoutFormOrChunk) {
  TempDir dir;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"other form", "52494646 14000000 57415645 62636E74 08000000 00000000 00000000"},
      {"no bcnt", "52494646 14000000 444F4C56 78787878 08000000 00000000 00000000"},
      {"short bcnt", "52494646 14000000 444F4C56 62636E74 08000000 0000"},
      {"huge size", "52494646 F8FFFFFF 444F4C56 62636E74 F8FFFFFF 0000"},
  };
  for (const auto& [name, hex] : cases) {
    std::string path = dir.file("c.dat");
    writeAll(path, fromHex(hex));
    EXPECT_EQ(DOLVCounterOpen(path.c_str()), nullptr) << name;
  }
  EXPECT_EQ(DOLVCounterOpen(dir.file("no/such/folder/c.dat").c_str()), nullptr);
}

}  // namespace
