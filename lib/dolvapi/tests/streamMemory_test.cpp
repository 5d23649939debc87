// Log stream files read from memory: the same walk as through the file for good, cut, lying and mutated files, and
// the whole-row decoder equal to the per-module one for every stored value.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvStream.h"
#include "lib/dolvapi/tests/streamFixtures.h"
#include "lib/dolvapi/tests/testFiles.h"

namespace {

using fixture::Bytes;

void put(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
template <class T>
void put(std::string& out, const T& v) {
  put(out, &v, sizeof v);
}

// Everything a reader gets from a file: whether it opens, both streams' info and format, every chunk's bytes and
// every value decoded from them. From memory, chunks are viewed in place and rows decoded whole.
std::string walk(const Bytes& file, const std::string& path, bool memory, uint32_t flags = DOLV_STREAM_READ) {
  DOLVStreamFile* f =
      memory ? DOLVStreamOpenMemory(file.data(), file.size(), flags) : DOLVStreamOpen(path.c_str(), flags);
  if (!f) return "refused";
  std::string out;
  for (int k = 0; k < 2; ++k) {
    DOLVStream* s = DOLVStreamGetStream(f, k == 0 ? DOLV_FCC_MODS : DOLV_FCC_AMPS, uint16_t(k));
    put(out, s != nullptr);
    if (!s) continue;
    streamINFO info{};
    modStreamFORMAT mf{};
    ampStreamFORMAT af{};
    put(out, DOLVStreamGetInfo(s, &info));
    put(out, DOLVStreamGetModFormat(s, &mf));
    put(out, DOLVStreamGetAmpFormat(s, &af));
    put(out, info);
    put(out, mf);
    put(out, af);
    const uint32_t length = DOLVStreamGetChunkBufferSize(s);
    std::vector<uint8_t> buf(length ? length : 1);
    for (uint32_t n = 0; n < info.nLength; ++n) {
      const uint8_t* data = buf.data();
      uint32_t got = 0;
      int ok = memory ? DOLVStreamViewChunk(s, length, &data, &got)
                      : DOLVStreamReadChunk(s, -1, buf.data(), length, &got);
      put(out, ok);
      if (!ok) break;
      put(out, got);
      put(out, data, got);
      if (k == 0) {
        uint32_t hdr[3] = {};
        put(out, DOLVStreamGetModChunkHeader(s, data, got, hdr));
        put(out, hdr);
        std::vector<moduleVALUES> row(mf.nModules + 1u);
        if (memory && DOLVStreamDecodeModRow(s, data, got, mf.nModules, row.data())) {
          put(out, int(1));
          put(out, row.data(), sizeof(moduleVALUES) * mf.nModules);
        } else if (memory) {
          put(out, int(0));
        } else {
          // Per module; the row counts as decoded when every module is.
          int all = 1;
          for (uint16_t m = 0; m < mf.nModules; ++m) all &= DOLVStreamGetModValues(s, data, got, m, &row[m]);
          put(out, all);
          if (all) put(out, row.data(), sizeof(moduleVALUES) * mf.nModules);
        }
      } else {
        uint32_t hdr[2] = {};
        put(out, DOLVStreamGetAmpChunkHeader(s, data, got, hdr));
        put(out, hdr);
        for (uint16_t i = 0; i < af.nStrings; ++i) {
          double dc = 0, ac = 0;
          put(out, DOLVStreamGetAmpValues(s, data, got, i, &dc, &ac));
          put(out, dc);
          put(out, ac);
        }
      }
    }
  }
  DOLVStreamClose(f);
  return out;
}

std::vector<size_t> headerOffsets(const Bytes& file) {
  std::vector<size_t> out;
  size_t pos = 0;
  while (pos + 8 <= file.size()) {
    out.push_back(pos);
    bool container = std::memcmp(&file[pos], "RIFF", 4) == 0 || std::memcmp(&file[pos], "LIST", 4) == 0;
    pos += container ? 12 : 8 + riffGet32(&file[pos + 4]);
  }
  return out;
}

TEST(StreamMemory, WalksLikeTheFile) {
  std::vector<std::pair<std::string, Bytes>> files;
  fixture::Spec spec = fixture::standardSpec();
  const Bytes good = fixture::build(spec);
  files.push_back({"good", good});
  spec.modFlags = 0x03;
  files.push_back({"big-endian", fixture::build(spec)});
  spec = fixture::standardSpec();
  spec.modFlags = 0x00;
  files.push_back({"no state word", fixture::build(spec)});
  spec = fixture::standardSpec();
  spec.withAmps = false;
  files.push_back({"no currents", fixture::build(spec)});
  spec = fixture::standardSpec();
  spec.modules = 512;
  spec.cbChunkMaxMods = 20;
  files.push_back({"short chunks", fixture::build(spec)});
  files.push_back({"empty", {}});
  for (size_t cut = 0; cut < good.size(); ++cut)
    files.push_back({"cut " + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut))});
  for (size_t h : headerOffsets(good))
    for (uint32_t size : {0u, 1u, 2u, 3u, 4u, 21u, 0x7FFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
      Bytes b = good;
      riffPut32(&b[h + 4], size);
      files.push_back({"size " + std::to_string(size) + " at " + std::to_string(h), b});
    }
  // Seeded mutations of the good file: flips, sizes, cuts.
  std::mt19937 rng(4711);
  for (int i = 0; i < 600; ++i) {
    Bytes b = good;
    for (int step = 0; step < 1 + i % 3 && !b.empty(); ++step) {
      size_t at = rng() % b.size();
      switch (rng() % 3) {
        case 0: b[at] = uint8_t(rng()); break;
        case 1:
          if ((at & ~size_t(3)) + 4 <= b.size()) riffPut32(&b[at & ~size_t(3)], uint32_t(rng() % 400));
          break;
        default: b.resize(at);
      }
    }
    files.push_back({"mutation " + std::to_string(i), b});
  }

  TempDir dir;
  const std::string path = dir.file("f.dat");
  int opened = 0;
  for (const auto& [name, bytes] : files) {
    writeAll(path, bytes);
    for (uint32_t flags : {DOLV_STREAM_READ, DOLV_STREAM_READ | DOLV_STREAM_FAHRENHEIT}) {
      const std::string want = walk(bytes, path, false, flags);
      ASSERT_EQ(walk(bytes, path, true, flags), want) << name;
      opened += want != "refused";
    }
  }
  EXPECT_GT(opened, 100);  // the mutations must not all be refusals
  EXPECT_EQ(DOLVStreamOpenMemory(good.data(), good.size(), DOLV_STREAM_WRITE), nullptr);
}

// Every stored voltage, impedance and temperature word, in both byte orders and both units.
TEST(StreamMemory, RowDecoderEqualsModuleDecoderForEveryValue) {
  for (uint16_t flags : {uint16_t(0x02), uint16_t(0x03)}) {
    for (uint32_t open : {DOLV_STREAM_READ, DOLV_STREAM_READ | DOLV_STREAM_FAHRENHEIT}) {
      fixture::Spec spec = fixture::standardSpec();
      spec.modFlags = flags;
      spec.modules = 256;
      spec.modChunks.clear();
      const Bytes file = fixture::build(spec);
      DOLVStreamFile* f = DOLVStreamOpenMemory(file.data(), file.size(), open);
      ASSERT_NE(f, nullptr);
      DOLVStream* s = DOLVStreamGetStream(f, DOLV_FCC_MODS, 0);
      // One chunk of 256 modules per 256 words: module m of chunk c holds word 256 c + m in each field.
      std::vector<uint8_t> chunk(12 + 10 * 256);
      std::vector<moduleVALUES> row(256);
      for (uint32_t c = 0; c < 256; ++c) {
        for (uint32_t m = 0; m < 256; ++m) {
          const uint16_t w = uint16_t(256 * c + m);
          uint8_t* p = &chunk[12 + 10 * m];
          const uint8_t hi = uint8_t(w >> 8), lo = uint8_t(w);
          const bool big = flags & 0x01;
          p[0] = big ? hi : lo;
          p[1] = big ? lo : hi;
          p[2] = uint8_t(w);
          p[3] = 0;
          p[4] = p[0];
          p[5] = p[1];
          p[6] = uint8_t(w * 7);
          p[7] = 0;
          p[8] = p[0];
          p[9] = p[1];
        }
        ASSERT_TRUE(DOLVStreamDecodeModRow(s, chunk.data(), uint32_t(chunk.size()), 256, row.data()));
        // Into memory that is not on a 16-byte boundary: the same bytes.
        alignas(16) static uint8_t odd[sizeof(moduleVALUES) * 256 + 8];
        ASSERT_TRUE(DOLVStreamDecodeModRow(s, chunk.data(), uint32_t(chunk.size()), 255, odd + 8));
        ASSERT_EQ(std::memcmp(odd + 8, row.data(), sizeof(moduleVALUES) * 255), 0);
        for (uint16_t m = 0; m < 256; ++m) {
          moduleVALUES one;
          ASSERT_TRUE(DOLVStreamGetModValues(s, chunk.data(), uint32_t(chunk.size()), m, &one));
          ASSERT_EQ(std::memcmp(&one, &row[m], sizeof one), 0) << "word " << 256 * c + m;
        }
      }
      // A chunk one byte short of the modules asked for decodes nothing.
      EXPECT_FALSE(DOLVStreamDecodeModRow(s, chunk.data(), uint32_t(chunk.size() - 1), 256, row.data()));
      EXPECT_FALSE(DOLVStreamDecodeModRow(s, chunk.data(), uint32_t(chunk.size()), 257, row.data()));
      DOLVStreamClose(f);
    }
  }
}

}  // namespace
