// Runs a fuzz target without a fuzzing engine, so that the suite needs no clang: every seed, then a fixed number
// of repeatable mutations of them (bit flips, random bytes, cuts, splices, and tokens of the target's format).
// DOLV_FUZZ_CORPUS=<folder> also writes the seeds there, as the starting corpus of a libFuzzer run;
// DOLV_FUZZ_LAST=<file> keeps each input there before it runs, so that after a crash it holds the culprit.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fuzzdriver {

using Bytes = std::vector<uint8_t>;
using Entry = int (*)(const uint8_t* data, size_t size);

inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Mutate(Bytes b, const std::vector<std::string>& tokens, std::mt19937& rng) {
  const int steps = 1 + int(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    const size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (at < b.size()) b[at] ^= uint8_t(1u << (rng() % 8));
        break;
      case 1:
        if (at < b.size()) b[at] = uint8_t(rng());
        break;
      case 2: b.resize(at); break;
      case 3:
        if (!b.empty()) {
          const size_t from = rng() % b.size(), length = 1 + rng() % 32;
          if (from + length <= b.size()) {
            const Bytes piece(b.begin() + long(from), b.begin() + long(from + length));
            b.insert(b.begin() + long(at), piece.begin(), piece.end());
          }
        }
        break;
      default:
        if (!tokens.empty()) {
          const std::string& t = tokens[rng() % tokens.size()];
          b.insert(b.begin() + long(at), t.begin(), t.end());
        }
    }
  }
  return b;
}

inline void Run(Entry entry, const std::vector<Bytes>& seeds, const std::vector<std::string>& tokens, int iterations,
                uint32_t seed, const std::string& name) {
  if (const char* folder = std::getenv("DOLV_FUZZ_CORPUS")) {
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::ofstream out(std::string(folder) + "/" + name + "-seed" + std::to_string(i), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
    }
  }
  const char* last = std::getenv("DOLV_FUZZ_LAST");
  auto run = [&](const Bytes& input) {
    if (last) std::ofstream(last, std::ios::binary | std::ios::trunc)
                  .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    entry(input.data(), input.size());
  };
  for (const Bytes& s : seeds) run(s);
  std::mt19937 rng(seed);
  for (int i = 0; i < iterations; ++i) run(Mutate(seeds[size_t(i) % seeds.size()], tokens, rng));
}

}  // namespace fuzzdriver
