// Benchmark: loading a generated device of 16 strings x 32 modules with a year of daily files, against merely
// reading the same files' bytes from the page cache; also the peak memory against the rows' own size.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "logdata/dolvDeviceLoader.h"
#include "logdata/tests/devgen.h"

namespace {

namespace fs = std::filesystem;

// The device folder: DOLV_BENCH_DIR when set (kept, reused when already filled), else a temporary one.
struct BenchDevice {
  std::string folder;
  bool temporary = false;
  std::vector<std::string> files;
  BenchDevice() {
    const char* env = std::getenv("DOLV_BENCH_DIR");
    folder = env ? env : (fs::temp_directory_path() / ("logdata-bench-" + std::to_string(::getpid()))).string();
    temporary = !env;
    if (!fs::exists(fs::path(folder) / "dolvlog.ini")) devgen::WriteDevice(folder, devgen::BenchmarkDeviceSpec());
    files = CDolvDeviceLoader::ListFiles(folder, "*.*");
  }
  ~BenchDevice() {
    std::error_code ec;
    if (temporary) fs::remove_all(folder, ec);
  }
};

BenchDevice& device() {
  static BenchDevice d;
  return d;
}

uint64_t readAllBytes(const std::vector<std::string>& files, std::vector<char>& buf) {
  uint64_t total = 0;
  for (const std::string& f : files) {
    FILE* fp = std::fopen(f.c_str(), "rb");
    if (!fp) continue;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), fp)) > 0) total += n;
    std::fclose(fp);
  }
  return total;
}

struct Loaded {
  std::vector<std::unique_ptr<CDolvData>> sets;
  uint64_t rowBytes = 0;
  uint64_t rows = 0;
};

void load(Loaded& out, unsigned threads = 0) {
  CDolvDeviceLoader loader;
  if (threads) loader.SetThreads(threads);
  loader.LoadFiles(device().folder, "*.*", 0, out.sets);
  for (const auto& s : out.sets) {
    for (const CDolvRecord& r : s->Samples()) out.rowBytes += r.values.size() * sizeof(CDolvSample);
    for (const CDolvCurrentRecord& r : s->Currents()) out.rowBytes += r.values.size() * sizeof(CDolvCurrent);
    out.rows += s->Samples().size();
  }
}

void BM_ReadBytes(benchmark::State& state) {
  std::vector<char> buf(1 << 20);
  readAllBytes(device().files, buf);  // into the page cache
  uint64_t bytes = 0;
  for (auto _ : state) bytes = readAllBytes(device().files, buf);
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadDevice(benchmark::State& state) {
  for (auto _ : state) {
    Loaded l;
    load(l);
    state.PauseTiming();
    state.counters["rows"] = double(l.rows);
    state.counters["rowMB"] = double(l.rowBytes) / 1e6;
    l.sets.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadDevice)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same files added newest first: every row goes before all rows read so far.
void BM_LoadNewestFirst(benchmark::State& state) {
  std::vector<std::string> files;
  for (const std::string& f : device().files)
    if (f.find("dolvlog.ini") == std::string::npos) files.push_back(f);
  std::reverse(files.begin(), files.end());
  for (auto _ : state) {
    auto set = std::make_unique<CDolvData>();
    set->Open(files.front());
    for (const std::string& f : files) set->AddFile(0, f);
    state.PauseTiming();
    state.counters["rows"] = double(set->Samples().size());
    set.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadNewestFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor under any loader that keeps 40-byte samples: allocating and writing rows of the same sizes once.
double fillRowsMs(uint64_t rows, unsigned modules) {
  malloc_trim(0);
  auto t0 = std::chrono::steady_clock::now();
  std::vector<CDolvSampleVector> all;
  all.reserve(rows);
  for (uint64_t r = 0; r < rows; ++r) {
    all.emplace_back();
    all.back().reserve(modules);
    for (unsigned m = 0; m < modules; ++m) all.back().push_back(CDolvSample::Missing());
  }
  benchmark::DoNotOptimize(all.data());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

double bestMs(const std::function<void()>& f, int runs) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // Peak memory first, in a fresh heap: later loads reuse memory the allocator kept from earlier ones.
  device();
  uint64_t rowBytes = 0, rows = 0;
  double peakMB = 0;
  {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size to the current one
    long baseKb = statusKb("VmRSS:");
    Loaded l;
    load(l);
    long peakKb = statusKb("VmHWM:");
    peakMB = double(peakKb - baseKb) * 1024.0 / 1e6;
    rowBytes = l.rowBytes;
    rows = l.rows;
  }

  benchmark::RunSpecifiedBenchmarks();

  // Summary: best of three for both; freeing the rows is not part of the load.
  std::vector<char> buf(1 << 20);
  uint64_t bytes = 0;
  double readMs = bestMs([&] { bytes = readAllBytes(device().files, buf); }, 3);
  double loadMs = 1e300;
  for (int i = 0; i < 3; ++i) {
    // Memory goes back to the system before each run, as in a fresh viewer: page faults are part of a load.
    malloc_trim(0);
    Loaded l;
    loadMs = std::min(loadMs, bestMs([&] { load(l); }, 1));
  }
  double oneThreadMs = 1e300;
  for (int i = 0; i < 2; ++i) {
    malloc_trim(0);
    Loaded l;
    oneThreadMs = std::min(oneThreadMs, bestMs([&] { load(l, 1); }, 1));
  }
  double fillMs = 1e300;
  for (int i = 0; i < 3; ++i) fillMs = std::min(fillMs, fillRowsMs(rows, 512));
  std::printf("\nfiles: %zu, %.1f MB; rows: %llu; rows' own size: %.1f MB\n", device().files.size(), bytes / 1e6,
              static_cast<unsigned long long>(rows), rowBytes / 1e6);
  std::printf("bare read: %.1f ms, load: %.1f ms, load / read: %.2f (goal 3)\n", readMs, loadMs, loadMs / readMs);
  std::printf("load reading on the calling thread only: %.1f ms (%.2f x the read)\n", oneThreadMs,
              oneThreadMs / readMs);
  std::printf("merely allocating and writing rows of that size: %.1f ms (%.2f x the read)\n", fillMs,
              fillMs / readMs);
  std::printf("peak memory of the load: %.1f MB, peak / rows: %.2f (goal 1.5)\n", peakMB, peakMB * 1e6 / rowBytes);
  benchmark::Shutdown();
  return 0;
}
