// Runs the stream fuzz target over fixed, seeded mutations of the fixture corpus (bounded; no fuzzing engine needed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "lib/dolvapi/tests/fuzz/streamFuzzTarget.cpp"
#include "lib/dolvapi/tests/testFiles.h"

namespace {

std::vector<fixture::Bytes> corpus() {
  std::vector<fixture::Bytes> out;
  fixture::Spec s = fixture::standardSpec();
  out.push_back(fixture::build(s));
  s.modFlags = 0x03;
  out.push_back(fixture::build(s));
  s = fixture::standardSpec();
  s.withAmps = false;
  out.push_back(fixture::build(s));
  s = fixture::standardSpec();
  s.ampFlags = 0x02;
  s.ampChunks = {{1}, {2}};
  out.push_back(fixture::build(s));
  return out;
}

// One mutation of the kinds that matter to a chunk walker: byte flips, interesting 32-bit sizes, cuts, splices.
fixture::Bytes mutate(fixture::Bytes b, std::mt19937& rng) {
  static const uint32_t kSizes[] = {0, 1, 2, 3, 4, 8, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF, 5132, 20};
  int steps = 1 + int(rng() % 4);
  for (int i = 0; i < steps && !b.empty(); ++i) {
    size_t at = rng() % b.size();
    switch (rng() % 5) {
      case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
      case 1: b[at] = uint8_t(rng()); break;
      case 2:
        if (at + 4 <= b.size()) riffPut32(&b[at & ~size_t(3)], kSizes[rng() % std::size(kSizes)]);
        break;
      case 3: b.resize(at); break;
      default: {
        size_t from = rng() % b.size(), len = 1 + rng() % 16;
        if (from + len <= b.size()) b.insert(b.begin() + long(at), b.begin() + long(from), b.begin() + long(from + len));
      }
    }
  }
  return b;
}

TEST(StreamFuzz, SeededMutationsOfCorpus) {
  // Writes the seed corpus for manual libFuzzer runs: DOLV_FUZZ_CORPUS=<folder>.
  const char* corpusDir = std::getenv("DOLV_FUZZ_CORPUS");
  std::vector<fixture::Bytes> seeds = corpus();
  for (size_t i = 0; corpusDir && i < seeds.size(); ++i)
    writeAll(std::string(corpusDir) + "/seed" + std::to_string(i), seeds[i]);

  std::mt19937 rng(20240607);
  for (const fixture::Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  for (int iter = 0; iter < 4000; ++iter) {
    fixture::Bytes m = mutate(seeds[size_t(iter) % seeds.size()], rng);
    LLVMFuzzerTestOneInput(m.data(), m.size());
  }
}

}  // namespace
