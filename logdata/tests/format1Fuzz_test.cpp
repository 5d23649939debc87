// Runs the format-1 fuzz target over fixed, seeded mutations of valid files (bounded; no fuzzing engine needed).
#include <gtest/gtest.h>

#include <random>

#include "logdata/tests/fuzz/format1FuzzTarget.cpp"
#include "logdata/tests/logFixtures.h"

namespace {

using namespace logtest;

std::vector<Bytes> seeds() {
  auto recs = [](int n, int modules) {
    std::vector<Record1> out;
    for (int i = 0; i < n; ++i) {
      Record1 r{uint32_t(1000000000 + 60 * i), uint32_t(i % 3 ? 8 : 0), {}};
      for (int m = 0; m < modules; ++m) r.blocks.push_back(Block{uint8_t(120 + m), 120, 0, uint8_t(m), 100, 0});
      out.push_back(r);
    }
    return out;
  };
  return {build1(1, 4, 2, 3, 100, recs(6, 4)), build1(129, 4, 1, 14, 0, recs(5, 4)),
          build1(1, 16, 4, 3, 1, recs(3, 16)), build1(129, 1, 1, 0, 65535, recs(8, 1))};
}

// Mutations that matter to a record reader: bit flips, the header's count, version and type bytes, cuts, splices.
Bytes mutate(Bytes b, std::mt19937& rng) {
  static const uint8_t kHeaderBytes[] = {4, 11, 12, 13, 14, 15};
  static const uint8_t kValues[] = {0, 1, 2, 3, 16, 17, 127, 128, 129, 255};
  int steps = 1 + int(rng() % 3);
  for (int i = 0; i < steps && !b.empty(); ++i) {
    size_t at = rng() % b.size();
    switch (rng() % 5) {
      case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
      case 1: {
        size_t h = kHeaderBytes[rng() % std::size(kHeaderBytes)];
        if (h < b.size()) b[h] = kValues[rng() % std::size(kValues)];
        break;
      }
      case 2: b.resize(at); break;
      case 3: b[at] = uint8_t(rng()); break;
      default: {
        size_t from = rng() % b.size(), len = 1 + rng() % 40;
        if (from + len <= b.size()) b.insert(b.begin() + long(at), b.begin() + long(from), b.begin() + long(from + len));
      }
    }
  }
  return b;
}

TEST(Format1Fuzz, SeededMutationsOfValidFiles) {
  TraceCapture quiet;  // bad files trace; keep the run's output short
  std::vector<Bytes> s = seeds();
  for (const Bytes& b : s) LLVMFuzzerTestOneInput(b.data(), b.size());
  std::mt19937 rng(20261212);
  for (int iter = 0; iter < 3000; ++iter) {
    Bytes m = mutate(s[size_t(iter) % s.size()], rng);
    LLVMFuzzerTestOneInput(m.data(), m.size());
  }
}

}  // namespace
