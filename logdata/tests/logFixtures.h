// Test helpers: temporary folders, trace capture, settable services and byte-exact log files of both formats.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "logdata/dolvLogServices.h"
#include "support/tests/trace_capture.h"

namespace logtest {

using Bytes = std::vector<uint8_t>;

// Owns a fresh folder for the life of the object, so it must outlive everything that still uses
// its paths.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dolv-logdata-XXXXXX").string();
    // mkdtemp replaces the six X characters inside tmpl's own buffer, so tmpl holds the real path
    // only after this call. When it throws, the destructor does not run, and no folder exists to
    // remove.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    m_path = tmpl;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  // Only joins the strings: nothing is created, and name may itself hold a subpath such as
  // "src/a.log".
  std::string file(const std::string& name) const { return m_path + "/" + name; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Replaces earlier content. Empty data still leaves a file of zero bytes, because opening with
// trunc creates or empties it before the write.
inline void writeAll(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Services whose settings a test sets.
struct TestServices : CDolvLogServices {
  bool interpolate = false;
  // The thread comparison test sets 0 together with metric = false and then expects Fahrenheit
  // from format 2.
  int tempUnit = 1;
  bool loadAll = true;
  int maxDays = 0;
  bool metric = true;
  bool Interpolate() const override { return interpolate; }
  int TempUnit() const override { return tempUnit; }
  bool LoadAllFiles() const override { return loadAll; }
  int MaxFileAgeDays() const override { return maxDays; }
  bool DeviceIsMetric(const std::string&) const override { return metric; }
};

// Low byte first: 13600 (0x3520) becomes 20 35.
inline void le16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// High byte first, for format 1: 1000000000 (0x3B9ACA00) becomes 3B 9A CA 00.
inline void be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
// Copies exactly four characters without the terminating zero, so id must have at least four.
inline void fourcc(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
inline Bytes chunk(const char* id, const Bytes& data) {
  Bytes b;
  fourcc(b, id);
  // The size counts the data alone, not the eight bytes of id and size before it.
  le32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
inline Bytes list(const char* id, const char* type, const Bytes& body) {
  Bytes b;
  fourcc(b, id);
  // The type counts towards a list's size: a body of 12 bytes gives 16, and the whole list takes
  // 24.
  le32(b, uint32_t(body.size() + 4));
  fourcc(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Format 2 as stored: RIFF "DOLV" { LIST hdrl { bhdr, LIST strl {strh, sfmt, scfg} (mods), LIST strl {strh, sfmt}
// (amps) }, LIST blog { "00mb" and "01cb" chunks } }; little-endian, no pad bytes.
struct ModRec {
  uint16_t alarm = 0;
  // The default 128 gives (128 - 78) / 2 = 25 degrees.
  uint8_t tempCode = 128;  // (code - 78) / 2 degrees
  uint16_t mv = 13600;
  uint8_t byps = 0;
  uint16_t impc = 450;     // hundredths
};
struct ModChunk {
  uint32_t state = 0;
  uint32_t time = 0;
  std::vector<ModRec> mods;
  int32_t cut = -1;  // when >= 0, the chunk's data is cut to this many bytes
};
struct AmpChunk {
  uint32_t time = 0;
  std::vector<int16_t> words;  // DC, AC per string with the pairs flag
};
struct Format2 {
  uint16_t strings = 1;
  uint16_t modules = 2;
  uint16_t moduleType = 0;
  // build writes a chunk's state only when bit 0x02 is set here.
  uint16_t modFlags = 0x02;  // state word
  uint16_t ampFlags = 0x72;  // the logger's: state word, tenths, pairs
  // False drops only the amps header list; chunks in ampChunks are still written to blog.
  bool withAmps = true;
  int64_t cbChunkMaxMods = -1;  // -1: the true largest size
  std::vector<ModChunk> modChunks;
  std::vector<AmpChunk> ampChunks;
};

// The chunks are built first, since the headers need their number and largest size. The number of
// mods in a chunk is not checked against modules, so the caller keeps the two in step.
inline Bytes build(const Format2& f) {
  Bytes blog;
  uint32_t maxMod = 0, maxAmp = 0;
  for (const ModChunk& c : f.modChunks) {
    Bytes d;
    if (f.modFlags & 0x02) le32(d, c.state);
    // A time of 0 wraps here to 0xFFFFFFFF.
    le32(d, c.time - 1);
    le32(d, c.time);
    // Each module takes 10 bytes, two of them zero fill. With the state word, a chunk of two
    // modules holds 4 + 8 + 20 = 32 bytes of data.
    for (const ModRec& r : c.mods) {
      le16(d, r.alarm);
      d.push_back(r.tempCode);
      d.push_back(0);
      le16(d, r.mv);
      d.push_back(r.byps);
      d.push_back(0);
      le16(d, r.impc);
    }
    // Cutting before the chunk is wrapped keeps its stored size and the largest size true to the
    // shortened data. A cut beyond the data's end would lengthen it with zeros.
    if (c.cut >= 0) d.resize(size_t(c.cut));
    maxMod = std::max<uint32_t>(maxMod, uint32_t(d.size()));
    Bytes ck = chunk("00mb", d);
    blog.insert(blog.end(), ck.begin(), ck.end());
  }
  for (const AmpChunk& c : f.ampChunks) {
    Bytes d;
    le32(d, c.time - 1);
    le32(d, c.time);
    // The cast keeps the bits of a negative word: -1 is stored as FF FF.
    for (int16_t w : c.words) le16(d, uint16_t(w));
    maxAmp = std::max<uint32_t>(maxAmp, uint32_t(d.size()));
    Bytes ck = chunk("01cb", d);
    blog.insert(blog.end(), ck.begin(), ck.end());
  }
  auto strh = [](const char* type, uint32_t n, uint32_t max) {
    Bytes b;
    fourcc(b, type);
    le32(b, 0);
    le32(b, n);
    le32(b, max);
    le32(b, max);
    return b;
  };
  Bytes modFmt, cfg, ampFmt, bhdr;
  le16(modFmt, f.strings);
  le16(modFmt, f.modules);
  le16(modFmt, f.moduleType);
  le16(modFmt, f.modFlags);
  le16(cfg, 6);
  cfg.push_back(0);
  cfg.push_back(0);
  le16(cfg, 0);
  le16(ampFmt, f.strings);
  le16(ampFmt, f.ampFlags);
  le32(bhdr, 0);
  // An override changes only what the header claims; the chunks keep their real sizes.
  uint32_t modMax = f.cbChunkMaxMods >= 0 ? uint32_t(f.cbChunkMaxMods) : maxMod;
  Bytes mods = list("LIST", "strl",
                    cat({chunk("strh", strh("mods", uint32_t(f.modChunks.size()), modMax)), chunk("sfmt", modFmt),
                         chunk("scfg", cfg)}));
  Bytes amps = list("LIST", "strl",
                    cat({chunk("strh", strh("amps", uint32_t(f.ampChunks.size()), maxAmp)), chunk("sfmt", ampFmt)}));
  Bytes hdrl = list("LIST", "hdrl", f.withAmps ? cat({chunk("bhdr", bhdr), mods, amps}) : cat({chunk("bhdr", bhdr), mods}));
  return list("RIFF", "DOLV", cat({hdrl, list("LIST", "blog", blog)}));
}

// Format 1 as stored: 16-byte big-endian header, then records of time, flags, 1 (or 3 for version 129) unused
// bytes and 6 bytes per module.
struct Block {
  uint8_t volt = 136, temp = 121, unused = 0, byps = 0, impc = 90, unused2 = 0;
};
struct Record1 {
  uint32_t time = 0;
  uint32_t flags = 0;
  std::vector<Block> blocks;
};
// The arguments are written unchecked, so a test can build invalid headers, such as one with 0
// strings. Without records the result is the bare 16-byte header.
inline Bytes build1(uint8_t version, uint8_t modules, uint8_t strings, uint8_t type, uint16_t capacity,
                    const std::vector<Record1>& recs) {
  Bytes b = {'D', 'O', 'L', 'V', version, 0, 0, 0, 0, 0, 0, modules, strings, type, uint8_t(capacity >> 8),
             uint8_t(capacity)};
  for (const Record1& r : recs) {
    be32(b, r.time);
    be32(b, r.flags);
    // With two blocks a record takes 8 + 1 + 12 = 21 bytes, or 23 for version 129.
    b.insert(b.end(), version == 129 ? 3 : 1, 0xEE);
    for (const Block& k : r.blocks) b.insert(b.end(), {k.volt, k.temp, k.unused, k.byps, k.impc, k.unused2});
  }
  return b;
}

}  // namespace logtest
