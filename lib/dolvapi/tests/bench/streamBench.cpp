// Benchmark: writing and reading back one day of a large installation (16 strings, 512 modules, one record per 10 s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvStream.h"
#include "lib/dolvapi/tests/streamFixtures.h"

namespace {

// Measures reading a prepared day file and, separately, appending single records to a growing
// file. The day file is written once, on first use, and main deletes it after the last run. One
// record per 10 s makes 86400 / 10 = 8640 records.
constexpr int kRecords = 8640;

// The static initializer runs on the first call only; later calls return the stored path.
std::string dayFile() {
  static const std::string path = [] {
    std::string p = "/tmp/dolvstream_bench_" + std::to_string(getpid()) + ".512";
    std::remove(p.c_str());
    DOLVStreamFile* f = DOLVStreamOpenEx(p.c_str(), DOLV_STREAM_WRITE, 1);
    DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
    DOLVStream* amps = DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1);
    modStreamFORMAT mf{16, 512, 0, 0};
    ampStreamFORMAT af{16, 0};
    DOLVStreamPutModFormat(mods, &mf);
    DOLVStreamPutAmpFormat(amps, &af);
    // A module record is 12 bytes plus 10 per module, so 5132 bytes for 512; a current record is 8
    // + 4 * 16 = 72 bytes.
    std::vector<uint8_t> m(12 + 10 * 512), a(8 + 4 * 16);
    for (int i = 0; i < 512; ++i) DOLVStreamEncodeModRecord(&m[12 + 10 * i], 0, 20.0 + i % 10, 12.6, 0, 4.5);
    for (int i = 0; i < kRecords; ++i) {
      DOLVStreamWriteChunk(mods, -1, m.data(), uint32_t(m.size()));
      DOLVStreamWriteChunk(amps, -1, a.data(), uint32_t(a.size()));
    }
    DOLVStreamClose(f);
    return p;
  }();
  return path;
}

void BM_ReadDayOf512Modules(benchmark::State& state) {
  std::string path = dayFile();
  for (auto _ : state) benchmark::DoNotOptimize(fixture::walk(path.c_str()));
  // One pass counts 8640 * 512 = 4423680 module values.
  state.SetItemsProcessed(state.iterations() * int64_t(kRecords) * 512);
}
BENCHMARK(BM_ReadDayOf512Modules)->Unit(benchmark::kMillisecond);

void BM_AppendRecord(benchmark::State& state) {
  std::string p = "/tmp/dolvstream_bench_append_" + std::to_string(getpid());
  // Opening for writing keeps existing records, so an old file has to go first.
  std::remove(p.c_str());
  std::vector<uint8_t> m(12 + 10 * 512);
  for (auto _ : state) {
    // Open, append and close per record, as the logger does.
    DOLVStreamFile* f = DOLVStreamOpenEx(p.c_str(), DOLV_STREAM_WRITE, 1);
    DOLVStreamWriteChunk(DOLVStreamGetStream(f, DOLV_FCC_MODS, 0), -1, m.data(), uint32_t(m.size()));
    DOLVStreamClose(f);
  }
  std::remove(p.c_str());
}
BENCHMARK(BM_AppendRecord);

}  // namespace

// Written out instead of using the library's macro, so that the day file can be removed at the
// end.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(dayFile().c_str());
  return 0;
}
