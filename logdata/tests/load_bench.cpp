// Benchmark: loading a generated device of 16 strings x 32 modules with a year of daily files (all threads, one,
// two) against merely reading the same files from the page cache, the peak memory against the rows' own size,
// and format-1 files of garbled record times.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/mman.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "logdata/dolvDeviceLoader.h"
#include "logdata/tests/devgen.h"
#include "logdata/tests/rowChecksum.h"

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

// A format-1 file of garbled record times (random over a year), loaded on the calling thread as the window
// does: time per MB shows how insertion by time grows with the file.
void BM_LoadGarbledFormat1(benchmark::State& state) {
  const size_t megabytes = size_t(state.range(0));
  const unsigned modules = 32;
  const size_t recSize = CDolv1Reader::RecordSize(1, modules);
  std::vector<devgen::Format1Row> rows(megabytes * 1000000 / recSize);
  uint32_t x = 12345;
  for (devgen::Format1Row& r : rows) {
    x = x * 1664525u + 1013904223u;
    r.time = 1704067200u + x % (365u * 86400u);
    r.blocks.assign(6 * modules, 100);
  }
  const std::vector<uint8_t> bytes = devgen::Format1Bytes(1, modules, 2, 3, 100, rows);
  const fs::path dir = fs::temp_directory_path() / ("logdata-garbled-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream((dir / "garbled.dat").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  double ms = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<CDolvData>> sets;
    CDolvDeviceLoader loader;
    loader.SetThreads(1);
    auto t0 = std::chrono::steady_clock::now();
    loader.LoadFiles(dir.string(), "*.*", 0, sets);
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    state.counters["rows"] = double(sets.empty() ? 0 : sets[0]->Samples().size());
    sets.clear();
    state.ResumeTiming();
  }
  state.counters["ms_per_MB"] = ms / (double(bytes.size()) / 1e6);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_LoadGarbledFormat1)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor under any load that keeps rows of this size: memory fresh from the system (2 MiB pages asked for),
// written once by `threads` threads the way the loader writes rows, with stores that bypass the cache.
double freshWriteMs(uint64_t bytes, unsigned threads) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  std::vector<char*> maps(threads);
  const size_t each = size_t(bytes / threads + 4095) & ~size_t(4095);
  for (unsigned i = 0; i < threads; ++i)
    workers.emplace_back([&, i] {
      void* m = mmap(nullptr, each, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) return;
      char* p = static_cast<char*>(m);
      madvise(p, each, MADV_HUGEPAGE);
#if defined(__x86_64__)
      for (size_t o = 0; o < each; o += 8) _mm_stream_si64(reinterpret_cast<long long*>(p + o), (long long)o);
      _mm_sfence();
#else
      std::memset(p, 1, each);
#endif
      maps[i] = p;
    });
  for (auto& w : workers) w.join();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  for (char* p : maps)
    if (p) munmap(p, each);
  return ms;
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
  uint64_t rowBytes = 0, rows = 0, checksum = 0;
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
    checksum = logtest::HashSets(l.sets);
  }

  benchmark::RunSpecifiedBenchmarks();

  // Summary: best of three for the read and the load on all threads, of two for one and two threads; freeing the
  // rows is not part of the load. Memory goes back to the system before each run, as in a fresh viewer: page
  // faults are part of a load.
  std::vector<char> buf(1 << 20);
  uint64_t bytes = 0;
  double readMs = bestMs([&] { bytes = readAllBytes(device().files, buf); }, 3);
  auto loadMs = [&](unsigned threads, int runs) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
      malloc_trim(0);
      Loaded l;
      best = std::min(best, bestMs([&] { load(l, threads); }, 1));
    }
    return best;
  };
  const double allMs = loadMs(0, 3), oneMs = loadMs(1, 2), twoMs = loadMs(2, 2);
  auto floorMs = [&](unsigned threads) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) best = std::min(best, freshWriteMs(rowBytes, threads));
    return best;
  };
  const unsigned allThreads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  const double floorAll = floorMs(allThreads), floorOne = floorMs(1), floorTwo = floorMs(2);
  const double peakRatio = peakMB * 1e6 / double(rowBytes);
  std::printf("\nfiles: %zu, %.1f MB; rows: %llu; rows' own size: %.1f MB; rows checksum: %016llx\n",
              device().files.size(), double(bytes) / 1e6, static_cast<unsigned long long>(rows),
              double(rowBytes) / 1e6, static_cast<unsigned long long>(checksum));
  std::printf("bare read: %.1f ms; load on all threads: %.1f ms, on one thread: %.1f ms, on two threads: %.1f ms\n",
              readMs, allMs, oneMs, twoMs);
  std::printf("writing as much fresh memory as the rows, the floor of any load: on all threads %.1f ms (%.2f x the "
              "read), on one %.1f ms (%.2f), on two %.1f ms (%.2f)\n",
              floorAll, floorAll / readMs, floorOne, floorOne / readMs, floorTwo, floorTwo / readMs);
  std::printf("peak memory of the load: %.1f MB\n", peakMB);
  std::printf("load / read: %.2f (goal 1.5), one thread: %.2f, two threads: %.2f, peak / rows: %.2f\n",
              allMs / readMs, oneMs / readMs, twoMs / readMs, peakRatio);
  benchmark::Shutdown();
  return 0;
}
