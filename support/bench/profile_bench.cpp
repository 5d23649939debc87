// Benchmark: the INI engine on large files. Loading and editing files of 50,000 to 500,000 topics (the time per
// topic stays flat when the engine is linear in the file), and refusing a file of one 300 MB line and one of a
// 60 MB line (both must be quick and take no memory in proportion to the line).
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "support/profile.h"

namespace {

// The generated files, in a folder of their own that goes when the program ends.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "profile_bench.XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

// A settings file of n topics, each with three keys and a blank line after it (about 70 bytes a topic).
const std::string& TopicsFile(int64_t n) {
  static std::map<int64_t, std::string> made;
  auto found = made.find(n);
  if (found != made.end()) return found->second;
  const std::string path = Folder().file("topics" + std::to_string(n) + ".ini");
  std::ofstream out(path, std::ios::binary);
  char line[160];
  for (int64_t i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "[Module%07lld]\nName=battery %lld\nLimit=2.25\nCount=%lld\n\n",
                  static_cast<long long>(i), static_cast<long long>(i), static_cast<long long>(i * 7));
    out << line;
  }
  return made.emplace(n, path).first->second;
}

std::string TopicName(int64_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "Module%07lld", static_cast<long long>(i));
  return name;
}

void PerTopic(benchmark::State& state, int64_t topics) {
  state.counters["topics"] = static_cast<double>(topics);
  // Seconds per topic: flat across the sizes when the work grows linearly with the file.
  state.counters["per_topic"] =
      benchmark::Counter(static_cast<double>(topics), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Open, read a key of the last topic, close.
void BM_LoadTopics(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string& path = TopicsFile(n);
  const std::string last = TopicName(n - 1);
  for (auto _ : state) {
    PROFILE h;
    if (!_open_profile(&h, path.c_str(), PROFILE_READ)) state.SkipWithError("open failed");
    std::string value;
    benchmark::DoNotOptimize(_get_profile_string(&h, last.c_str(), "Count", &value));
    _close_profile(&h);
  }
  PerTopic(state, n);
}
// Several rounds at every size: a single round of a large file mostly measures the heap's first page faults.
BENCHMARK(BM_LoadTopics)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(500000)->MinTime(3.0)->Unit(benchmark::kMillisecond);

// Open writable, change a key of the last topic, add a topic, write back; the file keeps its size between rounds.
void BM_EditTopics(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string path = Folder().file("edit" + std::to_string(n) + ".ini");
  std::filesystem::copy_file(TopicsFile(n), path, std::filesystem::copy_options::overwrite_existing);
  const std::string last = TopicName(n - 1);
  int round = 0;
  for (auto _ : state) {
    PROFILE h;
    if (!_open_profile(&h, path.c_str(), PROFILE_WRITE)) state.SkipWithError("open failed");
    _put_profile_string(&h, last.c_str(), "Count", std::to_string(round++).c_str());
    _put_profile_string(&h, "Added", "Round", std::to_string(round).c_str());
    if (!_close_profile(&h)) state.SkipWithError("write-back failed");
  }
  PerTopic(state, n);
}
BENCHMARK(BM_EditTopics)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(500000)->MinTime(3.0)->Unit(benchmark::kMillisecond);

// A file of one line of the given size (a sparse file: no disk space for its bytes), refused in a writable mode.
void BM_RefuseOneLongLine(benchmark::State& state) {
  const int64_t megabytes = state.range(0);
  const std::string path = Folder().file("line" + std::to_string(megabytes) + ".ini");
  { std::ofstream(path, std::ios::binary) << "[s]\nk="; }
  if (truncate(path.c_str(), megabytes << 20) != 0) state.SkipWithError("truncate failed");
  for (auto _ : state) {
    PROFILE h;
    if (_open_profile(&h, path.c_str(), PROFILE_WRITE)) state.SkipWithError("a long line was loaded");
  }
  state.counters["bytes"] = static_cast<double>(megabytes << 20);
}
BENCHMARK(BM_RefuseOneLongLine)->Arg(60)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The heap keeps its pages between rounds: a round then measures the engine, not the first touch of pages that the
  // previous round handed back (costly on a virtual machine, and larger than the engine's work on the large files).
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
