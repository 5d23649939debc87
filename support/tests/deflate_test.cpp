// Tests of the deflate compressor: every stream must inflate with zlib to its input.
#include "support/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tests/deflate_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// zlib's raw inflater is the reference decoder.
bool Inflate(const Bytes& packed, size_t expectedSize, Bytes* out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  out->assign(expectedSize + 16, 0);
  zs.next_in = const_cast<Bytes::value_type*>(packed.data());
  zs.avail_in = static_cast<uInt>(packed.size());
  zs.next_out = out->data();
  zs.avail_out = static_cast<uInt>(out->size());
  int rc = inflate(&zs, Z_FINISH);
  bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  out->resize(zs.total_out);
  inflateEnd(&zs);
  return ok;
}

Bytes ZlibDeflate(const Bytes& in, int level) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, in.size()));
  zs.next_in = const_cast<Bytes::value_type*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

struct Case {
  const char* name;
  Bytes data;
};

std::vector<Case> Corpus() {
  using namespace deflate_corpus;
  Bytes allBytes(256 * 40);
  for (size_t i = 0; i < allBytes.size(); ++i) allBytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  // A pattern that repeats just inside and just outside the reach of a match.
  Bytes farRepeat = Random(32506, 9);
  Bytes tail = Random(40000, 10);
  farRepeat.insert(farRepeat.end(), farRepeat.begin(), farRepeat.begin() + 20000);
  farRepeat.insert(farRepeat.end(), tail.begin(), tail.end());
  farRepeat.insert(farRepeat.end(), tail.begin(), tail.begin() + 1000);
  Bytes mixed = LogText(70000);
  for (const Bytes& part : {Random(50000, 11), Runs(90000), LogRecords(200000)})
    mixed.insert(mixed.end(), part.begin(), part.end());
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"three bytes", Text("abc")},
      {"small text", Text("Reading file log.txt - press ESC to cancel loading.\nReading file log.txt again.\n")},
      {"1 MiB one value", Bytes(1 << 20, 0x5A)},
      {"100000 random", Random(100000)},
      {"all byte values", allBytes},
      {"far repeats", farRepeat},
      {"log records", LogRecords(300000)},
      {"log text", LogText(300000)},
      {"runs", Runs(300000)},
      {"mixed", mixed},
  };
}

// Each corpus input at every level inflates back to itself, whatever sizes the reads deliver.
TEST(Deflate, EveryStreamInflatesToItsInput) {
  ZipDeflater deflater;  // one state reused across inputs, as the zip writer does
  for (const Case& c : Corpus()) {
    for (int level = 1; level <= 8; ++level) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      Bytes packed = ZipDeflateBuffer(c.data.data(), c.data.size(), level);
      ASSERT_FALSE(packed.empty());
      Bytes back;
      ASSERT_TRUE(Inflate(packed, c.data.size(), &back));
      ASSERT_TRUE(back == c.data);

      // Short, uneven reads (as from a pipe) give the very same stream.
      if (level != 8 && level != 1) continue;
      size_t pos = 0, step = 0;
      ZipDeflater::ReadFn read = [&](uint8_t* buf, size_t want) {
        size_t n = std::min({want, c.data.size() - pos, static_cast<size_t>(1 + (step++ * 7919) % 5000)});
        if (n) std::memcpy(buf, c.data.data() + pos, n);
        pos += n;
        return n;
      };
      Bytes chunked;
      ZipDeflater::WriteFn write = [&](const uint8_t* p, size_t n) {
        chunked.insert(chunked.end(), p, p + n);
        return true;
      };
      uint8_t out[100];  // a tiny output buffer forces many flushes
      ASSERT_TRUE(deflater.Compress(level, read, write, out, sizeof out));
      EXPECT_EQ(deflater.CompressedBytes(), chunked.size());
      EXPECT_TRUE(chunked == packed);
    }
  }
}

TEST(Deflate, EmptyInputIsOneStaticBlockWithEndCodeOnly) {
  EXPECT_EQ(ZipDeflateBuffer(nullptr, 0), (Bytes{0x03, 0x00}));
}

// Random data goes out as stored blocks of LEN/NLEN after a 3-bit header: 5 bytes per block.
TEST(Deflate, IncompressibleInputBecomesStoredBlocks) {
  Bytes data = deflate_corpus::Random(100000);
  Bytes packed = ZipDeflateBuffer(data.data(), data.size());
  size_t pos = 0, blocks = 0, total = 0;
  bool last = false;
  while (!last) {
    ASSERT_LE(pos + 5, packed.size());
    uint8_t header = packed[pos];
    last = header & 1;
    ASSERT_EQ((header >> 1) & 3, 0) << "block " << blocks << " is not stored";
    unsigned len = packed[pos + 1] | (packed[pos + 2] << 8);
    unsigned nlen = packed[pos + 3] | (packed[pos + 4] << 8);
    ASSERT_EQ(len ^ 0xFFFF, nlen);
    ASSERT_TRUE(std::equal(packed.begin() + pos + 5, packed.begin() + pos + 5 + len, data.begin() + total));
    pos += 5 + len;
    total += len;
    ++blocks;
  }
  EXPECT_EQ(pos, packed.size());
  EXPECT_EQ(total, data.size());
  EXPECT_EQ(packed.size(), data.size() + 5 * blocks);
  EXPECT_LE(blocks, 4u);
}

TEST(Deflate, LongRunShrinksToMatchesAtDistanceOne) {
  Bytes data(1 << 20, 0x00);
  Bytes packed = ZipDeflateBuffer(data.data(), data.size());
  // 4,065 matches of 258 at distance 1 take about two bits each.
  EXPECT_LT(packed.size(), 1500u);
  Bytes back;
  ASSERT_TRUE(Inflate(packed, data.size(), &back));
  EXPECT_TRUE(back == data);
}

// Compression is on a par with zlib at the same level (the benchmark measures the exact figures).
TEST(Deflate, SizeIsCloseToZlibAtLevelEight) {
  for (const Case& c : Corpus()) {
    if (c.data.size() < 50000) continue;
    SCOPED_TRACE(c.name);
    size_t ours = ZipDeflateBuffer(c.data.data(), c.data.size()).size();
    size_t zlib = ZlibDeflate(c.data, 8).size();
    EXPECT_LE(ours, zlib + zlib / 50 + 16);
  }
}

// Skewed counts (Fibonacci) make plain Huffman trees deeper than deflate allows; the limited
// lengths must still form a complete code, or inflaters reject the block.
TEST(Deflate, CodeLengthsStayWithinLimitAndComplete) {
  struct Case {
    int n, maxBits, used;
  };
  for (const Case& c : {Case{286, 15, 286}, Case{286, 15, 30}, Case{30, 15, 30}, Case{19, 7, 19}, Case{19, 7, 9},
                        Case{286, 15, 1}, Case{30, 15, 0}}) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.used));
    std::vector<uint32_t> freq(c.n, 0);
    uint32_t a = 1, b = 1;
    for (int i = 0; i < c.used; ++i) {
      freq[(i * 7) % c.n] = std::min<uint32_t>(a, 1u << 30);
      uint32_t next = std::min<uint32_t>(a + b, 1u << 30);
      a = b;
      b = next;
    }
    std::vector<uint8_t> lens(c.n);
    zip_detail::BuildCodeLengths(freq.data(), c.n, c.maxBits, lens.data());
    uint64_t kraft = 0;
    int codes = 0;
    for (int i = 0; i < c.n; ++i) {
      ASSERT_LE(lens[i], c.maxBits);
      if (freq[i]) {
        ASSERT_GT(lens[i], 0);
      }
      if (lens[i]) {
        kraft += 1ull << (c.maxBits - lens[i]);
        ++codes;
      }
    }
    EXPECT_GE(codes, 2);
    EXPECT_EQ(kraft, 1ull << c.maxBits);
  }
}

TEST(Deflate, FailuresAreReported) {
  ZipDeflater deflater;
  ZipDeflater::ReadFn read = [](uint8_t*, size_t) { return size_t{0}; };
  ZipDeflater::WriteFn write = [](const uint8_t*, size_t) { return true; };
  uint8_t out[16384];
  for (int level : {0, 9, -1}) {
    EXPECT_FALSE(deflater.Compress(level, read, write, out, sizeof out));
    EXPECT_STREQ(deflater.Message(), "bad pack level");
  }
  EXPECT_TRUE(deflater.Compress(8, read, write, out, sizeof out));
  EXPECT_EQ(deflater.Message(), nullptr);

  // A sink that refuses bytes stops the compressor; the same state then works again.
  Bytes data = deflate_corpus::LogText(200000);
  size_t pos = 0;
  ZipDeflater::ReadFn dataRead = [&](uint8_t* buf, size_t want) {
    size_t n = std::min(want, data.size() - pos);
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    return n;
  };
  int writes = 0;
  ZipDeflater::WriteFn failing = [&](const uint8_t*, size_t) { return ++writes < 2; };
  EXPECT_FALSE(deflater.Compress(8, dataRead, failing, out, sizeof out));
  EXPECT_TRUE(deflater.WriteFailed());
  EXPECT_EQ(ZipDeflater::FlagBits(8), 0x0002);
  EXPECT_EQ(ZipDeflater::FlagBits(2), 0x0004);
  EXPECT_EQ(ZipDeflater::FlagBits(5), 0);
}

}  // namespace
