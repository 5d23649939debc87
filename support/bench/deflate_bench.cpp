// Benchmark: our deflate compressor against zlib level 8 on a fixed corpus (size and throughput).
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/deflate.h"
#include "support/tests/deflate_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the corpus on the first call and keeps it for the whole run. Both benchmarks call this
// before their timed loop, so making the data is not measured. The index is not checked and must
// be 0 to 4.
const Bytes& Input(int which) {
  static const std::vector<Bytes> corpus = [] {
    using namespace deflate_corpus;
    const size_t size = 4 << 20;
    Bytes mixed = LogRecords(size / 4, 21);
    for (const Bytes& part : {LogText(size / 4, 22), Random(size / 4, 23), Runs(size / 4, 24)})
      mixed.insert(mixed.end(), part.begin(), part.end());
    return std::vector<Bytes>{LogRecords(size), LogText(size), Random(size), Runs(size), mixed};
  }();
  return corpus[static_cast<size_t>(which)];
}

// Same order as the vector in Input(): a new corpus needs its name here at the same index and a
// wider DenseRange below.
const char* const kNames[] = {"log_records", "log_text", "random", "runs", "mixed"};

// Same shape as the zip writer's use: the input is read in 64 KiB requests into the window and the
// output leaves through a 16 KiB buffer.
void BM_Ours(benchmark::State& state) {
  const Bytes& in = Input(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  // Made once and reused by each iteration, so its construction is not timed; BM_Zlib8 times
  // deflateInit2 and deflateEnd too.
  ZipDeflater deflater;
  uint8_t out[16384];
  uint64_t packed = 0;
  for (auto _ : state) {
    size_t pos = 0;
    ZipDeflater::ReadFn read = [&](uint8_t* buf, size_t want) {
      size_t n = std::min(want, in.size() - pos);
      std::memcpy(buf, in.data() + pos, n);
      pos += n;
      return n;
    };
    uint64_t sum = 0;
    ZipDeflater::WriteFn write = [&](const uint8_t* p, size_t n) {
      // The sum mixes in a byte of the output, so it is no size; the packed size comes from
      // CompressedBytes().
      sum += n + p[0];
      return true;
    };
    deflater.Compress(8, read, write, out, sizeof out);
    benchmark::DoNotOptimize(sum);
    packed = deflater.CompressedBytes();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["in_bytes"] = static_cast<double>(in.size());
  state.counters["out_bytes"] = static_cast<double>(packed);
  state.counters["ratio_pct"] = 100.0 * static_cast<double>(packed) / static_cast<double>(in.size());
}

void BM_Zlib8(benchmark::State& state) {
  const Bytes& in = Input(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  uint8_t out[16384];
  uint64_t packed = 0;
  for (auto _ : state) {
    z_stream zs{};
    // Window bits of -15 give raw deflate with a 32 KiB window, so total_out counts no zlib header
    // or checksum.
    deflateInit2(&zs, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    size_t pos = 0;
    uint64_t sum = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      // Refills only once zlib has used up the last piece. With 100000 bytes the pieces are 65536
      // and 34464; the second brings pos to the end, so the same pass already asks for Z_FINISH,
      // and later passes repeat it until Z_STREAM_END.
      if (zs.avail_in == 0 && pos < in.size()) {
        size_t n = std::min<size_t>(65536, in.size() - pos);
        zs.next_in = const_cast<uint8_t*>(in.data() + pos);
        zs.avail_in = static_cast<uInt>(n);
        pos += n;
      }
      zs.next_out = out;
      zs.avail_out = sizeof out;
      rc = deflate(&zs, pos == in.size() ? Z_FINISH : Z_NO_FLUSH);
      sum += sizeof out - zs.avail_out;
    }
    packed = zs.total_out;
    deflateEnd(&zs);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["in_bytes"] = static_cast<double>(in.size());
  state.counters["out_bytes"] = static_cast<double>(packed);
  // Packed size as a percentage of the input, so smaller is better: 1 MiB from 4 MiB gives 25.
  state.counters["ratio_pct"] = 100.0 * static_cast<double>(packed) / static_cast<double>(in.size());
}

// DenseRange includes both ends: five runs, one for each corpus.
BENCHMARK(BM_Ours)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib8)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
