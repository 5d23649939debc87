// Device folder loader: keying into sets, status texts, progress and cancel, and a folder full of junk files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <random>
#include <thread>

#include "lib/dolvapi/src/dolvUtil.h"
#include "logdata/dolvDeviceLoader.h"
#include "logdata/tests/devgen.h"
#include "logdata/tests/logFixtures.h"
#include "support/workfiles.h"

using namespace logtest;

namespace {

devgen::DeviceSpec smallSpec() {
  devgen::DeviceSpec spec;
  spec.strings = 2;
  spec.modules = 8;
  spec.days = 3;
  spec.dischargeDay = 1;
  return spec;
}

TEST(Loader, GeneratedDeviceGivesOneSetPerConfigurationInFirstSeenOrder) {
  TempDir dir;
  devgen::DeviceSpec spec = smallSpec();
  spec.format1Days = 2;  // an older device generation: a configuration of its own
  devgen::Device dev = devgen::WriteDevice(dir.path(), spec);
  ASSERT_EQ(dev.format2Files.size(), 3u);
  ASSERT_EQ(dev.format1Files.size(), 2u);

  CDolvDeviceLoader loader;
  std::vector<std::unique_ptr<CDolvData>> sets;
  std::vector<std::string> reading;
  std::vector<std::pair<size_t, size_t>> steps;
  DolvLoadCallbacks cb;
  cb.reading = [&](const std::string& status, const std::string&) { reading.push_back(status); };
  cb.step = [&](size_t pos, size_t total) {
    steps.emplace_back(pos, total);
    return true;
  };
  TraceCapture trace;
  unsigned n = loader.LoadFiles(dir.path(), "*.*", 0, sets, cb);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(loader.StatusText(n, dir.path()), "Ready");
  EXPECT_TRUE(trace.has("Skipping <" + dir.file("dolvlog.ini") + ">"));
  EXPECT_TRUE(trace.has("LoadFiles took "));
  // Six names (the ring file too), each with a step; five were read.
  ASSERT_EQ(steps.size(), 6u);
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], std::make_pair(i, size_t(6)));
  ASSERT_EQ(reading.size(), 5u);
  EXPECT_EQ(reading[0], "Reading file 20231230.008 - press ESC to cancel loading.");
  EXPECT_EQ(reading[2], "Reading file 20240101.008 - press ESC to cancel loading.");

  ASSERT_EQ(sets.size(), 2u);
  const CDolvData& f1 = *sets[0];
  const CDolvData& f2 = *sets[1];
  EXPECT_EQ(f1.GetTypeName(), "DOLV");
  EXPECT_EQ(f1.Header().moduleType, spec.format1Type + 50);
  EXPECT_EQ(f1.Samples().size(), dev.format1Rows);
  EXPECT_EQ(f2.GetTypeName(), "DOLV 2");
  EXPECT_EQ(f2.Header().strings, 2);
  EXPECT_EQ(f2.Header().modules, 8);
  EXPECT_EQ(f2.Samples().size(), dev.format2Rows);
  EXPECT_EQ(f2.FileNames(), dev.format2Files);
  EXPECT_EQ(f2.firstSampleTime, spec.firstDay);
  EXPECT_EQ(f2.lastSampleTime, spec.firstDay + 3 * 86400 - spec.interval);
  EXPECT_EQ(f2.validCurrents, int32_t(2 * f2.Samples().size()));  // read values; hold rows are not counted

  // Values as generated (the logger keeps millivolts and half degrees).
  int discharge = 0;
  for (const CDolvRecord& r : f2.Samples()) {
    EXPECT_EQ(r.IsDischarge(), devgen::InDischarge(spec, r.time));
    discharge += r.IsDischarge();
    for (unsigned m = 0; m < 8; ++m) {
      devgen::ModuleValues v = devgen::ValuesAt(spec, r.time, m);
      ASSERT_NEAR(r.values[m].voltage, v.volt, 0.0006);
      ASSERT_NEAR(r.values[m].temperature, v.tempC, 0.26);
      ASSERT_NEAR(r.values[m].impedance, v.impc, 0.006);
      ASSERT_EQ(r.values[m].bypass, v.byps);
    }
  }
  EXPECT_EQ(discharge, spec.dischargeLength / spec.interval);
  // One hold row for the one discharge: one current row more than sample rows.
  EXPECT_EQ(f2.Currents().size(), f2.Samples().size() + 1);
}

// Files are read ahead on threads; the sets must come out exactly as when everything is read in turn.
TEST(Loader, SameSetsOnOneOrManyThreads) {
  TempDir dir;
  devgen::DeviceSpec spec = smallSpec();
  spec.days = 12;
  spec.format1Days = 3;
  devgen::WriteDevice(dir.path(), spec);
  TestServices sv;
  sv.tempUnit = 0;  // the device's own unit, asked once on this thread
  sv.metric = false;
  auto load = [&](unsigned threads) {
    CDolvDeviceLoader loader(sv);
    loader.SetThreads(threads);
    std::vector<std::unique_ptr<CDolvData>> sets;
    EXPECT_EQ(loader.LoadFiles(dir.path(), "*.*", 0, sets), 15u);
    return sets;
  };
  auto one = load(1), many = load(8);
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(many.size(), one.size());
  for (size_t k = 0; k < one.size(); ++k) {
    EXPECT_EQ(many[k]->FileNames(), one[k]->FileNames());
    ASSERT_EQ(many[k]->Samples().size(), one[k]->Samples().size());
    ASSERT_EQ(many[k]->Currents().size(), one[k]->Currents().size());
    EXPECT_EQ(many[k]->validCurrents, one[k]->validCurrents);
    auto a = one[k]->Samples().begin();
    for (const CDolvRecord& r : many[k]->Samples()) {
      ASSERT_EQ(r.time, a->time);
      ASSERT_EQ(std::memcmp(r.values.data(), a->values.data(), r.values.size() * sizeof(CDolvSample)), 0);
      ++a;
    }
    auto c = one[k]->Currents().begin();
    for (const CDolvCurrentRecord& r : many[k]->Currents()) {
      ASSERT_EQ(r.time, c->time);
      ASSERT_EQ(r.values[0].current, c->values[0].current);
      ++c;
    }
  }
  // Format 2 decoded in Fahrenheit for a device that is not metric.
  devgen::ModuleValues v = devgen::ValuesAt(spec, many[1]->Samples().front().time, 0);
  EXPECT_NEAR(many[1]->Samples().front().values[0].temperature, v.tempC * 1.8 + 32, 0.5);
}

TEST(Loader, EscapeKeepsWhatWasRead) {
  TempDir dir;
  devgen::DeviceSpec spec = smallSpec();
  spec.days = 10;
  spec.ringFile = false;
  devgen::WriteDevice(dir.path(), spec);
  CDolvDeviceLoader loader;
  std::vector<std::unique_ptr<CDolvData>> sets;
  DolvLoadCallbacks cb;
  cb.step = [](size_t pos, size_t) { return pos != 1; };  // Escape while the second file is read
  EXPECT_EQ(loader.LoadFiles(dir.path(), "*.*", 0, sets, cb), 2u);
  EXPECT_TRUE(loader.Cancelled());
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]->FileNames().size(), 2u);
  EXPECT_EQ(sets[0]->lastSampleTime, spec.firstDay + 2 * 86400 - spec.interval);
}

// Escape while one large file is read (format 1, garbled times): the pump is asked within the file, the read
// stops there keeping the rows read so far, and no later file is read. On threads, the readers are held before
// their first row until the window has pumped twice: the second pump comes after the first one's Escape was taken,
// so the reader meets it within the file however the machine schedules the threads.
TEST(Loader, EscapeWithinALargeFile) {
  struct HeldReaders : TestServices {
    const std::thread::id caller = std::this_thread::get_id();
    mutable std::mutex lock;
    mutable std::condition_variable pumped;
    int pumps = 0;
    double ModuleRawToScaled(uint8_t type, uint8_t raw) const override {
      if (std::this_thread::get_id() != caller) {
        std::unique_lock<std::mutex> l(lock);
        pumped.wait(l, [this] { return pumps >= 2; });
      }
      return TestServices::ModuleRawToScaled(type, raw);
    }
    bool Pump() {
      {
        std::lock_guard<std::mutex> g(lock);
        ++pumps;
      }
      pumped.notify_all();
      return false;
    }
  };
  TempDir dir;
  std::vector<Record1> recs;
  uint32_t x = 1;
  for (int i = 0; i < 30000; ++i) {
    x = x * 1664525u + 1013904223u;
    recs.push_back(Record1{1000000000u + x % 86400u, 0, {Block{}, Block{}}});
  }
  writeAll(dir.file("a.dat"), build1(1, 2, 1, 3, 100, recs));
  writeAll(dir.file("b.dat"), build1(1, 2, 1, 3, 100, {recs.begin(), recs.begin() + 10}));
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    HeldReaders services;
    CDolvDeviceLoader loader(services);
    loader.SetThreads(threads);
    std::vector<std::unique_ptr<CDolvData>> sets;
    DolvLoadCallbacks cb;
    cb.pump = [&services] { return services.Pump(); };
    loader.LoadFiles(dir.path(), "*.*", 0, sets, cb);
    // On the calling thread the first pump stops the read; on threads the window pumps on while it waits.
    if (threads == 1) {
      EXPECT_EQ(services.pumps, 1);
    } else {
      EXPECT_GE(services.pumps, 2);
    }
    EXPECT_TRUE(loader.Cancelled());
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->FileNames(), std::vector<std::string>{dir.file("a.dat")});
    const size_t rows = sets[0]->Samples().size();
    EXPECT_LT(rows, recs.size());
    EXPECT_GT(rows, 0u);
    int64_t last = 0;
    for (const CDolvRecord& r : sets[0]->Samples()) {
      EXPECT_LE(last, r.time);
      last = r.time;
    }
  }
}

TEST(Loader, EmptyFoldersAndPatterns) {
  TempDir dir;
  CDolvDeviceLoader loader;
  std::vector<std::unique_ptr<CDolvData>> sets;
  EXPECT_EQ(loader.LoadFiles(dir.path(), "*.*", 0, sets), 0u);
  EXPECT_EQ(loader.StatusText(0, dir.path()), "No logfiles found in <" + dir.path() + ">");
  EXPECT_EQ(loader.LoadFiles(dir.file("missing"), "*.*", 0, sets), 0u);
  EXPECT_TRUE(sets.empty());

  std::filesystem::create_directory(dir.file("sub.008"));
  writeAll(dir.file("b"), {});
  writeAll(dir.file("C.008"), {});
  writeAll(dir.file("a.008"), {});
  std::filesystem::create_symlink(dir.file("a.008"), dir.file("link.008"));
  writeAll(dir.file(qstd::WorkName("a.008")), {});  // a download on its way
  // Every plain file (also one without a dot), sorted by name ignoring case; no folders, no links, no work files.
  EXPECT_EQ(CDolvDeviceLoader::ListFiles(dir.path(), "*.*"),
            (std::vector<std::string>{dir.file("a.008"), dir.file("b"), dir.file("C.008")}));
  EXPECT_EQ(CDolvDeviceLoader::ListFiles(dir.path(), "*.008"),
            (std::vector<std::string>{dir.file("a.008"), dir.file("C.008")}));
}

// Format-1 files whose module type the catalogue does not hold are left out, counted and named with their types
// (in the status text and the trace); files of known types beside them load.
TEST(Loader, FormatOneFilesOfUnknownModuleTypesAreCountedAndNamed) {
  struct Catalogue : TestServices {
    bool IsKnownModuleType(uint8_t id) const override { return id == 3; }
  } services;
  TempDir dir;
  devgen::DeviceSpec spec = smallSpec();
  spec.days = 1;
  spec.format1Days = 2;  // type 3: known
  spec.ringFile = false;
  devgen::WriteDevice(dir.path(), spec);
  writeAll(dir.file("old-a.dat"), build1(1, 4, 2, 9, 100, {}));
  writeAll(dir.file("old-b.dat"), build1(129, 4, 2, 9, 100, {}));
  writeAll(dir.file("old-c.dat"), build1(1, 4, 2, 12, 100, {}));

  TraceCapture trace;
  CDolvDeviceLoader loader(services);
  std::vector<std::unique_ptr<CDolvData>> sets;
  const unsigned n = loader.LoadFiles(dir.path(), "*.*", 0, sets);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(loader.SkippedUnknownType(), 3u);
  EXPECT_EQ(loader.SkippedText(), "3 log file(s) not loaded: module type 9, 12 is not in the module-type catalogue.");
  EXPECT_EQ(loader.StatusText(n, dir.path()), "Ready - " + loader.SkippedText());
  EXPECT_TRUE(trace.has("Skipping <" + dir.file("old-b.dat") + ">: module type 9 is not in the module-type catalogue"));
  EXPECT_TRUE(trace.has("3 log file(s) not loaded"));

  // Only such files: nothing found, and why.
  TempDir only;
  writeAll(only.file("old.dat"), build1(1, 4, 2, 9, 100, {}));
  std::vector<std::unique_ptr<CDolvData>> none;
  EXPECT_EQ(loader.LoadFiles(only.path(), "*.*", 0, none), 0u);
  EXPECT_EQ(loader.StatusText(0, only.path()),
            "No logfiles found in <" + only.path() +
                "> - 1 log file(s) not loaded: module type 9 is not in the module-type catalogue.");
  // The next load starts counting afresh.
  EXPECT_EQ(loader.LoadFiles(dir.file("missing"), "*.*", 0, none), 0u);
  EXPECT_EQ(loader.SkippedText(), "");
}

// Junk beside a good device: nothing crashes or hangs, the good files load, every bad file is traced.
TEST(Loader, JunkFilesAreSkippedAndTraced) {
  TempDir dir;
  devgen::DeviceSpec spec = smallSpec();
  spec.days = 2;
  spec.ringFile = false;
  devgen::Device good = devgen::WriteDevice(dir.path(), spec);

  // A device of another size supplies whole files to cut and corrupt, so its rows never mix with the good set.
  TempDir other;
  devgen::DeviceSpec o = smallSpec();
  o.modules = 4;
  o.days = 1;
  o.ringFile = false;
  Bytes riff;
  {
    devgen::Device d = devgen::WriteDevice(other.path(), o);
    std::ifstream in(d.format2Files[0], std::ios::binary);
    riff.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(riff.size(), 1000u);
  auto patched = [&](size_t at, uint32_t v) {
    Bytes b = riff;
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    return b;
  };
  auto find = [&](const char* id) {
    return size_t(std::search(riff.begin(), riff.end(), id, id + 4) - riff.begin());
  };
  const size_t strh = find("strh"), blog = find("blog"), mb = find("00mb");

  std::map<std::string, Bytes> junk;
  std::mt19937 rng(7);
  for (size_t size : {1, 15, 16, 17, 4096, 100000}) {
    Bytes b(size);
    for (auto& x : b) x = uint8_t(rng());
    junk["random" + std::to_string(size)] = b;
  }
  junk["empty"] = {};
  for (size_t cut : {size_t(8), size_t(12), size_t(40), size_t(200), mb + 6, mb + 30, riff.size() - 3})
    junk["cut" + std::to_string(cut)] = Bytes(riff.begin(), riff.begin() + long(cut));
  junk["riffsize"] = patched(4, 0xFFFFFFF8);
  junk["bloglist"] = patched(blog - 8, 0xFFFFFFF8);
  junk["chunkhuge"] = patched(mb + 4, 0x7FFFFFFF);
  junk["chunkzero"] = patched(mb + 4, 0);
  junk["nlength"] = patched(strh + 8 + 8, 0xFFFFFFFF);
  junk["cbchunkmax"] = patched(strh + 8 + 16, 0xFFFFFFF0);
  junk["format1nostrings"] = build1(1, 4, 0, 3, 100, {});
  junk["format1version2"] = [] {
    Bytes b = build1(1, 4, 2, 3, 100, {});
    b[4] = 2;
    return b;
  }();
  for (const auto& [name, bytes] : junk) writeAll(dir.file("junk-" + name), bytes);
  // Sizes beyond 32 bits: sparse files of 5 GB, one all zeros, one starting like a stream file.
  for (const char* name : {"junk-huge", "junk-hugeriff"}) {
    std::string p = dir.file(name);
    writeAll(p, std::string(name) == "junk-hugeriff" ? Bytes(riff.begin(), riff.begin() + 64) : Bytes{});
    ASSERT_EQ(truncate(p.c_str(), 5LL << 30), 0);
  }

  TraceCapture trace;
  CDolvDeviceLoader loader;
  std::vector<std::unique_ptr<CDolvData>> sets;
  loader.LoadFiles(dir.path(), "*.*", 0, sets);
  const CDolvData* main = nullptr;
  for (const auto& s : sets)
    if (s->Header().modules == 8) main = s.get();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->Samples().size(), good.format2Rows);
  EXPECT_EQ(main->FileNames(), good.format2Files);
  for (const auto& s : sets) {
    for (const CDolvRecord& r : s->Samples()) ASSERT_EQ(r.values.size(), s->Header().modules);
  }
  std::vector<std::string> junkNames;
  for (const auto& [name, bytes] : junk) junkNames.push_back("junk-" + name);
  junkNames.push_back("junk-huge");
  junkNames.push_back("junk-hugeriff");
  // Sizes that the device library bounds by the file itself: the rows are whole and are read.
  const std::set<std::string> repaired = {"junk-riffsize", "junk-cbchunkmax"};
  const CDolvData* small = nullptr;
  for (const auto& s : sets)
    if (s->Header().modules == 4) small = s.get();
  ASSERT_NE(small, nullptr);
  for (const std::string& name : repaired) EXPECT_TRUE(small->HasFile(name)) << name;
  for (const std::string& name : junkNames) {
    if (repaired.count(name)) continue;
    // Any other junk file either opens no set (traced as skipped) or is read only in part (traced so).
    EXPECT_TRUE(trace.has("<" + dir.file(name) + ">")) << name;
  }
}

}  // namespace
