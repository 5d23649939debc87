// Fixed, generated inputs for the deflate tests and benchmark: log records, log text, random bytes, runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace deflate_corpus {

// Small deterministic generator so every run sees the same bytes.
struct Rng {
  uint64_t s;
  // A state of zero would stay zero through all shifts and yield only zeros. Adding 1 turns seed 0
  // into state 1.
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    // The three shift distances belong together. Altering one, or the bits returned below, changes
    // all inputs built on this generator.
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 16);
  }
  // Gives 0 to n - 1. n must not be 0, as it is the divisor.
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Binary log records as the monitoring system writes them: a sample header (time, string currents)
// followed by one 10-byte record per module whose values drift slowly.
inline std::vector<uint8_t> LogRecords(size_t size, uint64_t seed = 1) {
  Rng rng(seed);
  const int modules = 96;
  std::vector<uint16_t> volt(modules), imp(modules);
  std::vector<uint8_t> temp(modules);
  // Starting values lie in 13200-13499, 400-599 and 120-129. The arrays are filled from one
  // generator, so reordering these draws changes the whole output.
  for (int m = 0; m < modules; ++m) {
    volt[m] = static_cast<uint16_t>(13200 + rng.Below(300));
    imp[m] = static_cast<uint16_t>(400 + rng.Below(200));
    temp[m] = static_cast<uint8_t>(120 + rng.Below(10));
  }
  std::vector<uint8_t> out;
  // A sample takes 8 + 96 * 10 = 968 bytes, so the loop passes the wanted size by 967 at most and
  // the vector does not have to grow.
  out.reserve(size + 1024);
  uint32_t time = 1700000000;
  int16_t current = 150;
  // Low byte first: 13200, which is 0x3390, goes out as 0x90, 0x33.
  auto put16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  while (out.size() < size) {
    time += 60;
    // Moves by -10 to +10 per sample.
    current = static_cast<int16_t>(current + static_cast<int>(rng.Below(21)) - 10);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(time >> (8 * b)));
    put16(static_cast<uint16_t>(current));
    put16(static_cast<uint16_t>(-current));
    for (int m = 0; m < modules; ++m) {
      // About one module in four changes per sample, by -2 to +2, and the other two values change
      // more rarely still. Most bytes thus repeat those 968 earlier, which gives the compressor
      // long matches.
      if (rng.Below(4) == 0) volt[m] = static_cast<uint16_t>(volt[m] + rng.Below(5) - 2);
      if (rng.Below(16) == 0) imp[m] = static_cast<uint16_t>(imp[m] + rng.Below(3) - 1);
      if (rng.Below(64) == 0) temp[m] = static_cast<uint8_t>(temp[m] + rng.Below(3) - 1);
      put16(static_cast<uint16_t>(m));
      put16(volt[m]);
      out.push_back(temp[m]);
      put16(imp[m]);
      out.push_back(static_cast<uint8_t>(volt[m] > 13400 ? 1 : 0));  // equalising
      put16(0xFFFF);                                                  // unset field
    }
  }
  // Cuts to the exact size, possibly in the middle of a record.
  out.resize(size);
  return out;
}

// Trace-like text lines.
inline std::vector<uint8_t> LogText(size_t size, uint64_t seed = 2) {
  static const char* const kWords[] = {"Reading", "file", "module", "string", "voltage", "temperature",
                                       "impedance", "alarm", "equalizing", "paused", "started", "Ready",
                                       "WARNING:", "ERR:", "poll", "cycle", "charge", "state", "float",
                                       "discharge", "bus", "timeout", "retry", "config", "dolv.ini"};
  Rng rng(seed);
  std::string text;
  // A line is at most 20 characters of time stamp and ten words of up to 18 with number and
  // separator, 200 in all, so 256 spare bytes cover the last one.
  text.reserve(size + 256);
  uint32_t t = 8 * 3600;
  char line[256];
  while (text.size() < size) {
    // Steps of 0 to 4 seconds, so neighbouring lines may share a time stamp.
    t += rng.Below(5);
    // The day wraps after 28 back to 1, which keeps the field at two digits for large sizes.
    int n = std::snprintf(line, sizeof line, "2026-12-%02u %02u:%02u:%02u ", 1 + (t / 86400) % 28, (t / 3600) % 24,
                          (t / 60) % 60, t % 60);
    text.append(line, static_cast<size_t>(n));
    int words = 3 + static_cast<int>(rng.Below(8));
    for (int w = 0; w < words; ++w) {
      text += kWords[rng.Below(sizeof kWords / sizeof kWords[0])];
      if (rng.Below(3) == 0) {
        // Reuses the line buffer, whose time stamp has already been copied into the text.
        n = std::snprintf(line, sizeof line, " %u.%02u", rng.Below(20), rng.Below(100));
        text.append(line, static_cast<size_t>(n));
      }
      text += w + 1 < words ? ' ' : '\n';
    }
  }
  text.resize(size);
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> Random(size_t size, uint64_t seed = 3) {
  Rng rng(seed);
  std::vector<uint8_t> out(size);
  // One draw per byte, of which only the low eight bits are kept.
  for (auto& b : out) b = static_cast<uint8_t>(rng.Next());
  return out;
}

// Long runs of one byte value with random lengths and values.
inline std::vector<uint8_t> Runs(size_t size, uint64_t seed = 4) {
  // Runs are 1 to 2000 bytes long, many beyond the 258 bytes one deflate match can cover. With
  // only eight values, neighbouring runs can merge.
  Rng rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) out.insert(out.end(), 1 + rng.Below(2000), static_cast<uint8_t>(rng.Below(8)));
  // The last run may go past the wanted size and is cut here.
  out.resize(size);
  return out;
}

}  // namespace deflate_corpus
