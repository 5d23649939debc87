// Device folder generator: format-2 days through the device library's writer, format-1 days as bytes.
#include "logdata/tests/devgen.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "lib/dolvapi/src/dolvStream.h"

namespace devgen {

namespace {

// A small deterministic hash so every value depends only on (seed, time, module): files can be written in any
// order and tests can recompute what a row holds.
double noise(uint32_t seed, int64_t t, unsigned m, unsigned salt) {
  // The module number sits above bit 20 and salt below it, so module 1 with salt 2 and module 2
  // with salt 1 give different inputs. Callers pass a different salt for each quantity, and t = 0
  // where a value must stay fixed for a module over time.
  uint64_t x = uint64_t(seed) * 0x9E3779B97F4A7C15ull ^ uint64_t(t) * 0xBF58476D1CE4E5B9ull ^
               (uint64_t(m) << 20 | salt) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  x *= 0xD6E8FEB86CA6B6D5ull;
  x ^= x >> 29;
  // Dropping 11 bits leaves 53, which a double holds exactly, so the result cannot round up to 1.
  return double(x >> 11) / double(1ull << 53);  // [0, 1)
}

// Appends the highest byte first: 0x01020304 goes in as 01 02 03 04. Format 1 is big-endian, while
// the format-2 records below use the little-endian helpers.
void put32be(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// Writes in place at p, lowest byte first; the caller provides the four bytes of room.
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void putLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

// With an empty base, 1704067200 and 8 modules give "20240101.008". The date and extension take 12
// characters, so the 64-byte buffer has room for a base of up to 51.
std::string LogFileName(const std::string& base, int64_t time, unsigned modules) {
  std::time_t t = std::time_t(time);
  std::tm utc{};
  // UTC keeps the name independent of the time zone of the machine that runs the generator.
  gmtime_r(&t, &utc);
  char name[64];
  std::snprintf(name, sizeof name, "%s%04d%02d%02d.%03u", base.c_str(), utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, modules);
  return name;
}

bool InDischarge(const DeviceSpec& spec, int64_t time) {
  if (spec.dischargeDay < 0) return false;
  int64_t start = spec.firstDay + int64_t(spec.dischargeDay) * 86400 + spec.dischargeStart;
  // The end is exclusive. With the default spec the discharge runs from 1704189600 up to, but not
  // including, 1704200400. A length of 0 therefore matches no time, which also keeps the division
  // by dischargeLength in ValuesAt from seeing zero.
  return time >= start && time < start + spec.dischargeLength;
}

// Depends on nothing but its arguments, so a test can call it with a row's time and compare the
// result with what was read from the file.
ModuleValues ValuesAt(const DeviceSpec& spec, int64_t time, unsigned m) {
  ModuleValues v{};
  // Float charge around 13.6 V per 12 V block, each module a little off; a discharge pulls it down to 11.4 V.
  double off = (noise(spec.seed, 0, m, 1) - 0.5) * 0.2;
  // off lies within 0.1 V and the jitter within 0.01 V, so float values stay between 13.49 and
  // 13.71 V.
  v.volt = 13.60 + off + (noise(spec.seed, time, m, 2) - 0.5) * 0.02;
  if (InDischarge(spec, time)) {
    int64_t start = spec.firstDay + int64_t(spec.dischargeDay) * 86400 + spec.dischargeStart;
    double f = double(time - start) / double(spec.dischargeLength);
    // Replaces the float value with a straight line from 12.6 V. Halfway through, f is 0.5 and the
    // module reads 12.0 V plus half of its own offset.
    v.volt = 12.60 - 1.2 * f + off * 0.5;
  }
  // Room temperature with a daily swing.
  double hour = double((time % 86400 + 86400) % 86400) / 3600.0;
  // The sine peaks at hour 15, where (15 - 9) / 24 is a quarter turn, and is lowest at hour 3. The
  // double remainder above keeps hour from going negative for times before 1970.
  v.tempC = 21.0 + 2.5 * std::sin((hour - 9.0) / 24.0 * 2 * M_PI) + noise(spec.seed, 0, m, 3) * 1.5;
  // The last term changes with the day number only, so a module's impedance is constant within a
  // day and drifts by less than 0.05 between days.
  v.impc = 4.5 + noise(spec.seed, 0, m, 4) * 1.2 + noise(spec.seed, time / 86400, m, 5) * 0.05;
  // About one row in five gets a value, from 5 to 34 after truncation; the others get 0.
  v.byps = uint8_t(noise(spec.seed, time, m, 6) < 0.2 ? 5 + noise(spec.seed, time, m, 7) * 30 : 0);
  return v;
}

// Blocks are copied as given and their length is not checked, so the caller must supply 6 bytes
// per module in each row or the records lose their fixed size.
std::vector<uint8_t> Format1Bytes(uint8_t version, uint8_t modules, uint8_t strings, uint8_t type,
                                  uint16_t capacity, const std::vector<Format1Row>& rows) {
  std::vector<uint8_t> b = {'D', 'O', 'L', 'V', version, 0, 0, 0, 0, 0, 0, modules, strings, type,
                            uint8_t(capacity >> 8), uint8_t(capacity)};
  // The padding follows the two 4-byte fields. With 8 modules a record takes 4 + 4 + 1 + 48 = 57
  // bytes, or 59 in version 129.
  const size_t pad = version == 129 ? 3 : 1;
  for (const Format1Row& r : rows) {
    put32be(b, r.time);
    put32be(b, r.flags);
    b.insert(b.end(), pad, 0);
    b.insert(b.end(), r.blocks.begin(), r.blocks.end());
  }
  return b;
}

namespace {

bool writeFormat2Day(const std::string& path, const DeviceSpec& spec, int64_t day, uint64_t& rows) {
  // A file left by an earlier run goes first, so the day starts without old content.
  std::filesystem::remove(path);
  DOLVStreamFile* f = DOLVStreamOpenEx(path.c_str(), DOLV_STREAM_WRITE, spec.currents ? 1 : 0);
  if (!f) return false;
  DOLVStream* mods = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
  // Stays null when the spec has no currents; the later steps for this stream test the pointer.
  DOLVStream* amps = spec.currents ? DOLVStreamGetStream(f, DOLV_FCC_AMPS, 1) : nullptr;
  modStreamFORMAT mf{spec.strings, spec.modules, spec.moduleType, 0};
  bool ok = mods && DOLVStreamPutModFormat(mods, &mf) && DOLVStreamPutModConfig(mods, 0.0, 0.0);
  if (ok && amps) {
    ampStreamFORMAT af{spec.strings, 0};
    ok = DOLVStreamPutAmpFormat(amps, &af);
  }
  // With 8 modules and 2 strings these are 92 and 16 bytes. Both buffers are reused from row to
  // row.
  std::vector<uint8_t> m(12 + 10 * size_t(spec.modules)), a(8 + 4 * size_t(spec.strings));
  // The default interval of 1200 gives 72 rows, from midnight to 23:40. An interval of 0 would
  // never end the loop, and a failed write stops it.
  for (int64_t t = day; ok && t < day + 86400; t += spec.interval) {
    const bool dis = InDischarge(spec, t);
    const uint32_t state = dis ? 0x08 : 0x01;  // discharging, else float charge
    putLe32(m.data(), state);
    // Both the module and the current record carry the pair t - 2 and t, so the two rows belong
    // together by time.
    putLe32(m.data() + 4, uint32_t(t - 2));
    putLe32(m.data() + 8, uint32_t(t));
    for (unsigned i = 0; i < spec.modules; ++i) {
      ModuleValues v = ValuesAt(spec, t, i);
      DOLVStreamEncodeModRecord(m.data() + 12 + 10 * i, 0, v.tempC, v.volt, v.byps, v.impc);
    }
    ok = DOLVStreamWriteChunk(mods, -1, m.data(), uint32_t(m.size()));
    if (ok && amps) {
      putLe32(a.data(), uint32_t(t - 2));
      putLe32(a.data() + 4, uint32_t(t));
      for (unsigned s = 0; s < spec.strings; ++s) {
        // Current drawn is negative: 60 A per string becomes -58.2 to -61.8 A, against 0.4 to 0.6
        // A on float.
        double dc = dis ? -spec.dischargeCurrent * (0.97 + 0.06 * noise(spec.seed, t, s, 8))
                        : 0.4 + 0.2 * noise(spec.seed, t, s, 9);
        double ac = 1.0 + noise(spec.seed, t, s, 10);
        putLe16(a.data() + 8 + 4 * s, uint16_t(DOLVStreamEncodeCurrent(dc)));
        putLe16(a.data() + 10 + 4 * s, uint16_t(DOLVStreamEncodeCurrent(ac)));
      }
      ok = DOLVStreamWriteChunk(amps, -1, a.data(), uint32_t(a.size()));
    }
    // Counted only once the module record, and the current record if there is one, has been
    // written.
    if (ok) ++rows;
  }
  DOLVStreamClose(f);
  return ok;
}

}  // namespace

// 512 modules over 16 strings make 32 each, and 365 days of 72 rows make 26280 rows. format1Days
// stays 0, which suits a module count that format 1 cannot hold.
DeviceSpec BenchmarkDeviceSpec() {
  DeviceSpec spec;
  spec.strings = 16;
  spec.modules = 512;
  spec.days = 365;
  spec.interval = 1200;
  spec.firstDay = 1704067200;
  spec.dischargeDay = 200;
  return spec;
}

Device WriteDevice(const std::string& folder, const DeviceSpec& spec) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  Device dev;
  // Format 1 holds the module count in one byte.
  for (int d = 0; spec.modules < 256 && d < spec.format1Days; ++d) {
    // With two format-1 days these fall two days and one day before firstDay, so their names never
    // meet those of the format-2 days.
    int64_t day = spec.firstDay - int64_t(spec.format1Days - d) * 86400;
    std::vector<Format1Row> rows;
    for (int64_t t = day; t < day + 86400; t += spec.interval) {
      Format1Row r{uint32_t(t), 0, {}};
      for (unsigned i = 0; i < spec.modules; ++i) {
        ModuleValues v = ValuesAt(spec, t, i);
        // Raw bytes of the default catalogue record: volts x 10, degrees + 100, impedance / 0.05.
        r.blocks.push_back(uint8_t(std::lround(v.volt * 10)));
        // Rounding rather than truncating keeps the nearest step. A module at 13.6 V, 21.0 degrees
        // and impedance 4.5 becomes 136, 121 and 90.
        r.blocks.push_back(uint8_t(std::lround(v.tempC + 100)));
        r.blocks.push_back(0);
        r.blocks.push_back(v.byps);
        r.blocks.push_back(uint8_t(std::lround(v.impc / 0.05)));
        r.blocks.push_back(0);
      }
      rows.push_back(std::move(r));
    }
    std::string path = (fs::path(folder) / LogFileName(spec.fileBase, day, spec.modules)).string();
    std::vector<uint8_t> bytes = Format1Bytes(spec.format1Version, uint8_t(spec.modules), uint8_t(spec.strings),
                                              spec.format1Type, 100, rows);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    dev.format1Files.push_back(path);
    dev.format1Rows += rows.size();
  }
  uint64_t totalSize = 0;
  for (int d = 0; d < spec.days; ++d) {
    int64_t day = spec.firstDay + int64_t(d) * 86400;
    std::string path = (fs::path(folder) / LogFileName(spec.fileBase, day, spec.modules)).string();
    // A day that fails is left out of the file list and the size, and the remaining days are still
    // written.
    if (!writeFormat2Day(path, spec, day, dev.format2Rows)) continue;
    dev.format2Files.push_back(path);
    totalSize += fs::file_size(path);
  }
  if (spec.ringFile) {
    // The ring's bookkeeping as the device keeps it; the viewer must pass over it.
    std::ofstream ini((fs::path(folder) / "dolvlog.ini").string());
    // Three files give size=3, head=0, tail=3 and the keys f0000 to f0002, in day order.
    ini << "[folder]\nsize=" << totalSize << "\n[pax]\nsize=" << dev.format2Files.size() << "\nhead=0\ntail="
        << dev.format2Files.size() << "\n[files]\n";
    for (size_t i = 0; i < dev.format2Files.size(); ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "f%04u", unsigned(i));
      ini << key << "=" << fs::path(dev.format2Files[i]).filename().string() << "\n";
    }
  }
  return dev;
}

}  // namespace devgen
