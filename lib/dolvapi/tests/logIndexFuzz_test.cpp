// Runs the "dolvlog.ini" fuzz target over consistent, wrapped and hostile indexes and a fixed number of mutations.
#include <gtest/gtest.h>

#include "lib/dolvapi/tests/fuzz/logIndexFuzzTarget.cpp"
#include "tests/common/fuzz_driver.h"

namespace {

TEST(LogIndexFuzz, SeededMutationsOfRingIndexes) {
  auto seed = [](uint8_t ringSize, const std::string& text) {
    fuzzdriver::Bytes b = fuzzdriver::FromText(text);
    b.insert(b.begin(), ringSize);
    return b;
  };
  const std::vector<fuzzdriver::Bytes> seeds = {
      seed(4, "[folder]\nsize=9\n[pax]\nsize=3\nhead=0\ntail=3\n[files]\nf0000=a.004\nf0001=b.004\nf0002=c.004\n"),
      seed(3, "[folder]\nsize=6\n[pax]\nsize=2\nhead=3\ntail=1\n[files]\nf0003=d.004\nf0000=e.004\n"),
      seed(2, "[pax]\nsize=5\nhead=9\ntail=70000\n[files]\nf0000=../victim\nf0001=/etc/passwd\nf0002=..\\victim\n"),
      seed(7, "[files]\nf0000=a.004\nF0001=b.004\nf1=c.004\nf0002=../working/victim\n"),
      seed(1, ""),
      // Records of evicted files: of this release, of an earlier one, hostile.
      seed(4, "[pax]\nsize=1\nhead=0\ntail=1\nevicted0000=3 0.000000000 1/2 d.004\nevicted0001=3 0.000000000 e.004\n"
              "evicted0002=6 0.0 1/2 ../victim\nevicted0003=6 0.0 /victim\nevicted0004=3 x/y \n[files]\nf0000=a.004\n"),
      // Two [files] topics behind a line that holds the name in brackets after other text: the rebuilt index is
      // read back where it was written.
      seed(0, "[pax]\nsize=1\n007[files]]\n[files]\nf0003=d.004\n[files]\nf00x00=a.004\n"),
  };
  const std::vector<std::string> tokens = {"\n[pax]\n", "\n[files]\n", "\n[folder]\n", "size=", "head=", "tail=",
                                           "f0000=", "f0007=", "../", "victim", "a.004", "-1", "65535", "\n",
                                           "evicted0000=", " 1/2 ", "/"};
  fuzzdriver::Run(&FuzzLogIndex, seeds, tokens, 800, 20240613, "dolvlog");
}

}  // namespace
