// Benchmark: reading a whole configuration from a 1.5 MB "dolv.ini" beside the plain fixture. The large file is
// the fixture as an older adapter writes it (without the sections from [Info] on, so every key of those is asked
// of a missing topic), each section padded with keys of its own ahead of the real ones.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvConfigFile.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "support/profile.h"

namespace {

const std::string kFixture = std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/data/device-dolv.ini";

std::string paddedFile() {
  static const std::string path = [] {
    std::ifstream in(kFixture);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    int sections = 0;
    for (size_t p = 0; (p = text.find("\n[", p)) != std::string::npos; ++p) ++sections;
    const size_t perSection = 1500000 / (sections + 1) / 34;
    std::string out;
    std::istringstream lines(text);
    std::string line;
    unsigned n = 0;
    while (std::getline(lines, line)) {
      if (line == "[Info]") break;
      out += line + "\n";
      if (!line.empty() && line[0] == '[') {
        for (size_t i = 0; i < perSection; ++i) {
          char pad[64];
          std::snprintf(pad, sizeof pad, "Pad%07u=0123456789abcdef012345\n", n++);
          out += pad;
        }
      }
    }
    std::string p = "/tmp/dolvini_bench_" + std::to_string(getpid()) + ".ini";
    std::ofstream(p, std::ios::binary) << out;
    return p;
  }();
  return path;
}

void readWhole(benchmark::State& state, const std::string& path) {
  DOLVContext* ctx = DOLVCreateContext();
  for (auto _ : state) benchmark::DoNotOptimize(DOLVReadConfigFile(ctx, path.c_str()));
  DOLVDestroyContext(ctx);
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  state.counters["bytes"] = double(f.tellg());
}

void BM_ReadDolvIniFixture(benchmark::State& state) { readWhole(state, kFixture); }
void BM_ReadDolvIni1_5MB(benchmark::State& state) { readWhole(state, paddedFile()); }

// Every key of the 1.5 MB file asked once through the INI engine: a look-up that scans its topic makes this
// quadratic in the topic's length.
void BM_GetEveryKeyOf1_5MB(benchmark::State& state) {
  const std::string path = paddedFile();
  size_t gets = 0;
  for (auto _ : state) {
    PROFILE ini;
    _open_profile(&ini, path.c_str(), PROFILE_READ);
    std::vector<std::string> topics, keys;
    enum_profile_topics(&ini, &topics);
    std::string value;
    gets = 0;
    for (const std::string& topic : topics) {
      enum_profile_keys(&ini, topic.c_str(), &keys);
      for (const std::string& key : keys) gets += _get_profile_string(&ini, topic.c_str(), key.c_str(), &value);
    }
    _close_profile(&ini);
  }
  state.counters["gets"] = double(gets);
}

}  // namespace

BENCHMARK(BM_ReadDolvIniFixture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDolvIni1_5MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetEveryKeyOf1_5MB)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(paddedFile().c_str());
  return 0;
}
