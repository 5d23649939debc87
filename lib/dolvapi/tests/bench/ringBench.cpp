// Benchmark: a pop of the ring's oldest day, of a few bytes and of 2 GiB (sparse). The pop takes the day aside and
// deletes it without reading it, so both take about as long, most of it the index's write-back and its sync.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvLogRing.h"

namespace {

namespace fs = std::filesystem;

void BM_PopDay(benchmark::State& state) {
  const int64_t bytes = state.range(0);
  const std::string folder = "/tmp/dolvring_bench_" + std::to_string(getpid());
  fs::remove_all(folder);
  fs::create_directory(folder);
  loggerCONFIG cfg;
  std::snprintf(cfg.szArchivePath, sizeof cfg.szArchivePath, "%s", folder.c_str());
  cfg.nMaxRotationFiles = 3;
  const std::string name = "dolv20260301.004";
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(folder + "/" + name, uintmax_t(bytes));
    std::ofstream(folder + "/dolvlog.ini", std::ios::binary | std::ios::trunc)
        << "[folder]\nsize=" << bytes << "\n[pax]\nsize=1\nhead=0\ntail=1\n[files]\nf0000=" << name << "\n";
    logRING ring;
    const bool loaded = paxLoad(&cfg, &ring) == 1 && ring.count == 1;
    state.ResumeTiming();
    if (!loaded || paxPop(&cfg, &ring) != 1) {
      state.SkipWithError("the pop failed");
      break;
    }
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_PopDay)->ArgName("bytes")->Arg(64)->Arg(int64_t(2) << 30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
