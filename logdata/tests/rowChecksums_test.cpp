// Rows as loaded, pinned by checksum: every log fixture (both formats, cut and lying files, garbled times, a
// generated year) must load to exactly the rows the readers gave when these sums were taken, through the loader on
// one and on several threads, through a set's own AddFile, and with files read through the stream functions.
//
// The sums were taken with the readers that walked files through stdio. To take them again after an intended
// change of the rows, run
//   DOLV_PRINT_ROW_CHECKSUMS=1 build/logdata/logdata_tests --gtest_filter='RowChecksums.*'
// and paste the printed table over kGolden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "logdata/dolvDeviceLoader.h"
#include "logdata/tests/devgen.h"
#include "logdata/tests/logFixtures.h"
#include "logdata/tests/rowChecksum.h"

using namespace logtest;

namespace {

// The two sums of a row can't be compared with each other: the loader's covers the number of sets
// before their contents, the direct one covers a single set without a count.
struct Golden {
  const char* name;
  uint64_t loader;  // all files through the device loader
  uint64_t direct;  // a set opened on the first file that opens, every file added to it in name order
};

// clang-format off
const Golden kGolden[] = {
    {"f1 version 1", 0x442ec7b5a97cae1aull, 0x5a479997c7b5aea9ull},
    {"f1 version 129", 0x433036af743996f5ull, 0x8ffecad2b4dffeaaull},
    {"f1 type 14 impedance", 0x86a1bbd3ff6e9898ull, 0xf57ab1f4a2899d6full},
    {"f1 capacity 0", 0x89b1fa7f67fe9018ull, 0x804e802372dd816bull},
    {"f1 capacity 1", 0xc40033e9e870102aull, 0x60631aeaf65350a1ull},
    {"f1 no rows", 0x0dc075c5167d0cc5ull, 0xb594cbe8c7c7993aull},
    {"f1 partial record", 0xacfdca67dd546f78ull, 0x3aebab580a1305cfull},
    {"f1 short header", 0xa8c7f832281a39c5ull, 0x3c3567f95a56d7ddull},
    {"f1 unknown type", 0xa8c7f832281a39c5ull, 0x50c7261e1c3df9b0ull},
    {"f1 bad counts", 0xa8c7f832281a39c5ull, 0x3df7c3ecc1fb07eaull},
    {"f1 garbled times", 0xd43f8f447d5d8d4full, 0x3ae8421f68b00118ull},
    {"f1 two garbled files", 0x2dc5851bb2e36f63ull, 0x3a8b4d051c69a012ull},
    {"f1 files out of order", 0xe5cfb001b248b994ull, 0xcf70ca3a75b06b5full},
    {"f2 logger layout", 0x017489a1becc039aull, 0x0d3b9b2f3369f3c1ull},
    {"f2 all modules first", 0x017489a1becc039aull, 0x0d3b9b2f3369f3c1ull},
    {"f2 fahrenheit", 0x52cd8471c41328d0ull, 0x84d244910dcdac5bull},
    {"f2 device unit not metric", 0x3bdcea8cfa881c6dull, 0x20b71dcdbbb213d2ull},
    {"f2 no state word", 0x2231dba2b8d9115bull, 0x7adf9b85f6b9d1d8ull},
    {"f2 big-endian", 0xd536e483fdf385e8ull, 0x99a91884d758491bull},
    {"f2 currents hundredths pairs", 0x5ec5b8088af89a6full, 0x544fd8cdbab5ae50ull},
    {"f2 currents no pairs", 0x9e4fb029b54d1d8full, 0x43f56122efae2464ull},
    {"f2 currents whole", 0x588f3a4faa0469c3ull, 0x33ac811daaf22d94ull},
    {"f2 currents tenths", 0x9cd91c491dd62d8dull, 0x06cdcce85b36350aull},
    {"f2 no current stream", 0x1da29b73f7382accull, 0x90cc6de178f7bca7ull},
    {"f2 extreme values", 0x400bb0710bc7295dull, 0x8f24229d310907aeull},
    {"f2 no chunks", 0x1d34fbc5de789535ull, 0x8cefcea835d4f98aull},
    {"f2 short chunks", 0x3bb46f7efb6fb35eull, 0x7087812c891de3e5ull},
    {"f2 cbChunkMax too small", 0x1d34fbc5de789535ull, 0x8cefcea835d4f98aull},
    {"f2 cbChunkMax too large", 0xe09634d8d1f1613eull, 0x7c0150dc5d7b8811ull},
    {"f2 chunk longer than its record", 0xea6af2205f62e0a9ull, 0x7b51d8c990c8e9b2ull},
    {"f2 riff size huge", 0xdb77df1a4f8f8a0dull, 0x2fe0fe4cb860bdc6ull},
    {"f2 riff size small", 0xa8c7f832281a39c5ull, 0x3c3567f95a56d7ddull},
    {"f2 blog size huge", 0xdb77df1a4f8f8a0dull, 0x2fe0fe4cb860bdc6ull},
    {"f2 blog size short", 0x42bb4bbe8bd88a71ull, 0x20806f8cfafce576ull},
    {"f2 chunk size huge", 0xed13459c147119e1ull, 0x86b1633a390f51c6ull},
    {"f2 chunk size zero", 0xd5adb2988cae6ff2ull, 0x3b855925d9ce4321ull},
    {"f2 chunk size past end", 0xed13459c147119e1ull, 0x86b1633a390f51c6ull},
    {"f2 nLength huge", 0xdb77df1a4f8f8a0dull, 0x2fe0fe4cb860bdc6ull},
    {"f2 nLength short", 0x9458009fbeffac15ull, 0x8a141d6c81f0ed9aull},
    {"f2 nLength zero", 0x45cad7771e1679d3ull, 0x0a93d0ca05ea9648ull},
    {"f2 cbChunkMax huge", 0xdb77df1a4f8f8a0dull, 0x2fe0fe4cb860bdc6ull},
    {"f2 junk chunk id", 0xd5adb2988cae6ff2ull, 0x3b855925d9ce4321ull},
    {"f2 cut at 8", 0xa8c7f832281a39c5ull, 0x3c3567f95a56d7ddull},
    {"f2 cut at 12", 0xa8c7f832281a39c5ull, 0x3c3567f95a56d7ddull},
    {"f2 cut at 40", 0xa8c7f832281a39c5ull, 0x3c3567f95a56d7ddull},
    {"f2 cut at 150", 0xa8c7f832281a39c5ull, 0x3c3567f95a56d7ddull},
    {"f2 cut at 168", 0xa8c7f832281a39c5ull, 0x3c3567f95a56d7ddull},
    {"f2 cut at 176", 0x45cad7771e1679d3ull, 0x0a93d0ca05ea9648ull},
    {"f2 cut at 341", 0xd5adb2988cae6ff2ull, 0x3b855925d9ce4321ull},
    {"f2 cut at 346", 0xd5adb2988cae6ff2ull, 0x3b855925d9ce4321ull},
    {"f2 cut at 358", 0xd5adb2988cae6ff2ull, 0x3b855925d9ce4321ull},
    {"f2 cut at 378", 0xd5adb2988cae6ff2ull, 0x3b855925d9ce4321ull},
    {"f2 cut at 841", 0x4f907bce3c05f24full, 0xf1a9aed90f106c64ull},
    {"f2 overlapping files with holds", 0x4fd1aed44051c9c3ull, 0x4ab7ddd19371c828ull},
    {"generated days", 0x837cb804974bbb6aull, 0xbc5593206640b163ull},
    {"generated days interpolated", 0x837cb804974bbb6aull, 0xbc5593206640b163ull},
    {"generated year", 0x1e70b79d7102637cull, 0xb0324754cb5a3bfdull},
    {"generated year interpolated fahrenheit", 0xa1665b82c51bc0b1ull, 0xb0324754cb5a3bfdull},
};
// clang-format on

struct Settings {
  // Handed to the services unchanged. The fixture named for Fahrenheit passes 2 and the one named
  // for the device unit passes 0.
  int tempUnit = 1;
  // Read by SmoothSteps, which returns false and leaves the rows alone while this is off.
  bool interpolate = false;
  bool metric = true;
};

// The name is the key into kGolden, so it must be unique, and a renamed or new fixture needs a
// matching row there before the test can pass.
struct Fixture {
  std::string name;
  // Runs when the test reaches the fixture, after fixtures() has returned, so what it needs must
  // be captured by value.
  std::function<void(const TempDir&)> write;
  Settings settings;
};

// The argument order differs from ModRec's own (alarm, temp, mv, byps, impc): the values that the
// fixtures vary most come first and the rest have defaults.
ModRec rec(uint16_t mv, uint8_t temp = 128, uint16_t impc = 450, uint8_t byps = 0, uint16_t alarm = 0) {
  return ModRec{alarm, temp, mv, byps, impc};
}

// A format-2 file of `rows` rows 60 s apart, module and current chunks interleaved as the logger writes them.
Format2 stream(uint16_t strings, uint16_t modules, int rows, uint32_t t0 = 1700000000) {
  Format2 f;
  f.strings = strings;
  f.modules = modules;
  for (int i = 0; i < rows; ++i) {
    // Rows 2, 5, 8 and so on carry flag 8, the others 1. The current chunk of the same row follows
    // the same rhythm with its large negative first words.
    ModChunk c{uint32_t(i % 3 == 2 ? 8 : 1), t0 + 60 * uint32_t(i), {}, -1};
    // Modules and rows step by different amounts, so a swapped module or row changes the sum.
    // Module 2 in row 3 gets 12000 + 194 + 39 = 12233 mv. The alarm word 0x0101 on module 1 reads
    // the same in either byte order.
    for (int m = 0; m < modules; ++m)
      c.mods.push_back(rec(uint16_t(12000 + 97 * m + 13 * i), uint8_t(60 + 7 * m + i), uint16_t(300 + 11 * m),
                           uint8_t((m + i) % 5 == 0 ? 20 : 0), uint16_t(m == 1 ? 0x0101 : 0)));
    f.modChunks.push_back(c);
    AmpChunk a{t0 + 60 * uint32_t(i), {}};
    // Two words per string, so row 2 with two strings holds -600, 12, -601, 12. Fixtures whose
    // flags lack the pair bit have to shorten this list themselves.
    for (int s = 0; s < strings; ++s) {
      a.words.push_back(int16_t(i % 3 == 2 ? -600 - s : 4 + s));
      a.words.push_back(int16_t(10 + i));
    }
    f.ampChunks.push_back(a);
  }
  return f;
}

// The module and current chunks of `f` interleaved (the builder writes all module chunks first).
Bytes interleaved(const Format2& f) {
  // Only the order of whole chunks changes below. Everything up to the first chunk is copied as
  // built and the total length stays the same, so the enclosing sizes remain correct.
  Bytes all = build(f);
  // Gives all.size() when the id does not occur.
  auto at = [&](const char* id, size_t from) {
    return size_t(std::search(all.begin() + long(from), all.end(), id, id + 4) - all.begin());
  };
  // The chunks start right behind the four letters of the list type.
  const size_t blogType = at("blog", 0), firstMb = blogType + 4;
  std::vector<Bytes> mb, cb;
  size_t p = firstMb;
  // Relies on stored sizes that match the data, because nothing checks them against the end of the
  // buffer. Lying sizes are therefore patched into the finished bytes, after interleaving.
  while (p + 8 <= all.size()) {
    // Chunk sizes are taken low byte first for the big-endian fixture too; its flags concern the
    // two streams.
    uint32_t size = uint32_t(all[p + 4]) | uint32_t(all[p + 5]) << 8 | uint32_t(all[p + 6]) << 16 |
                    uint32_t(all[p + 7]) << 24;
    Bytes ck(all.begin() + long(p), all.begin() + long(p + 8 + size));
    (std::memcmp(ck.data(), "00mb", 4) == 0 ? mb : cb).push_back(ck);
    // Steps over exactly the stored size, with no padding byte after an odd one.
    p += 8 + size;
  }
  Bytes out(all.begin(), all.begin() + long(firstMb));
  // Runs to the longer list, so leftover chunks follow at the end: four module chunks and one
  // current chunk give module, current, module, module, module.
  for (size_t i = 0; i < std::max(mb.size(), cb.size()); ++i) {
    if (i < mb.size()) out.insert(out.end(), mb[i].begin(), mb[i].end());
    if (i < cb.size()) out.insert(out.end(), cb[i].begin(), cb[i].end());
  }
  return out;
}

// Counts from 0, so nth = 2 is the third occurrence. A missing occurrence gives b.size(), which a
// caller must not use as an offset to patch.
size_t find(const Bytes& b, const char* id, size_t nth = 0) {
  size_t from = 0;
  for (;;) {
    size_t at = size_t(std::search(b.begin() + long(from), b.end(), id, id + 4) - b.begin());
    // The miss is tested along with the count, so the search ends there and `from` can't move past
    // the end.
    if (at == b.size() || nth == 0) return at;
    --nth;
    from = at + 1;
  }
}

// Works on a copy, which lets many fixtures patch the same base. The value goes in low byte first:
// 400 becomes 90 01 00 00 in hex. All four bytes must lie inside the buffer.
Bytes patched32(Bytes b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  return b;
}

// Every fourth row (3, 7, 11 and so on) has flag 8, the others 0.
std::vector<Record1> records(int n, int modules, uint32_t t0 = 1000000000, uint32_t step = 60) {
  std::vector<Record1> out;
  for (int i = 0; i < n; ++i) {
    Record1 r{t0 + step * uint32_t(i), uint32_t(i % 4 == 3 ? 8 : 0), {}};
    // The casts keep the low 8 bits, so long runs wrap: with module 0, the first value is 255 in
    // row 135 and 0 in row 136. The result is the same on each run.
    for (int m = 0; m < modules; ++m)
      r.blocks.push_back(
          Block{uint8_t(120 + m + i), uint8_t(90 + 3 * m), 0, uint8_t(10 * m), uint8_t(15 + 9 * m + i), 0});
    out.push_back(r);
  }
  return out;
}

// Times that jump back and forth with many repeats: the order of equal times shows how rows were inserted.
std::vector<Record1> garbled(int n, int modules, uint32_t seed) {
  std::vector<Record1> out = records(n, modules);
  uint32_t x = seed;
  for (int i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same sequence everywhere. Changing
    // the constants or the seed changes the rows and with them the sums.
    x = x * 1664525u + 1013904223u;
    // Picks one of 997 minutes, from 1000000000 to 1000059760. With 5000 rows, some minute must
    // occur at least six times.
    out[size_t(i)].time = 1000000000u + (x >> 8) % 997u * 60u;
    out[size_t(i)].blocks[0].byps = uint8_t(i);  // tells rows of equal times apart
  }
  return out;
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> fx;
  // The file name is part of the checksum, so renaming log.dat would change the sums of the sets
  // that list it. The bytes are built only when the fixture is written.
  auto one = [&](const std::string& name, std::function<Bytes()> bytes, Settings s = {}) {
    fx.push_back({name, [bytes](const TempDir& d) { writeAll(d.file("log.dat"), bytes()); }, s});
  };
  // Format 1.
  one("f1 version 1", [] { return build1(1, 4, 2, 3, 100, records(9, 4)); });
  one("f1 version 129", [] { return build1(129, 6, 3, 5, 400, records(7, 6)); });
  one("f1 type 14 impedance", [] { return build1(1, 2, 1, 14, 250, records(12, 2)); });
  one("f1 capacity 0", [] { return build1(1, 2, 2, 3, 0, records(3, 2)); });
  one("f1 capacity 1", [] { return build1(1, 2, 2, 3, 1, records(3, 2)); });
  one("f1 no rows", [] { return build1(1, 4, 2, 3, 100, {}); });
  one("f1 partial record", [] {
    Bytes b = build1(1, 4, 2, 3, 100, records(5, 4));
    // Seven bytes are less than one record, so the first four records stay whole and the fifth is
    // incomplete.
    b.resize(b.size() - 7);
    return b;
  });
  one("f1 short header", [] { return Bytes{'D', 'O', 'L', 'V', 1, 0, 0}; });
  one("f1 unknown type", [] { return build1(1, 4, 2, 200, 100, records(2, 4)); });
  // In the other format-1 fixtures the second argument is a multiple of the third; 4 and 3 break
  // that. The loader sum is the same as for the file with a short header.
  one("f1 bad counts", [] { return build1(1, 4, 3, 3, 100, records(2, 4)); });
  one("f1 garbled times", [] { return build1(1, 3, 1, 3, 100, garbled(5000, 3, 7)); });
  fx.push_back({"f1 two garbled files",
                [](const TempDir& d) {
                  // Both files draw their times from the same 997 minutes, so the sums also pin
                  // the order of rows with equal times that come from different files.
                  writeAll(d.file("a.dat"), build1(1, 2, 1, 3, 100, garbled(700, 2, 1)));
                  writeAll(d.file("b.dat"), build1(129, 2, 1, 3, 100, garbled(900, 2, 2)));
                },
                {}});
  fx.push_back({"f1 files out of order",
                [](const TempDir& d) {
                  // By name this file comes first, yet its rows start at 1000006000, after the
                  // last row of b.dat at 1000000000 + 19 * 30 = 1000000570. The rows of b.dat
                  // therefore have to go in front. The third file has four modules instead of two,
                  // a different configuration.
                  writeAll(d.file("a.dat"), build1(1, 2, 2, 3, 100, records(20, 2, 1000006000)));
                  writeAll(d.file("b.dat"), build1(1, 2, 2, 3, 100, records(20, 2, 1000000000, 30)));
                  writeAll(d.file("c.dat"), build1(1, 4, 2, 3, 100, records(4, 4)));
                },
                {}});

  // Format 2.
  one("f2 logger layout", [] { return interleaved(stream(2, 4, 12)); });
  // The table holds the same sums as for the logger layout: the order of module and current chunks
  // in the file must not influence the loaded rows.
  one("f2 all modules first", [] { return build(stream(2, 4, 12)); });
  one("f2 fahrenheit", [] { return interleaved(stream(2, 4, 6)); }, Settings{2, false, true});
  one("f2 device unit not metric", [] { return interleaved(stream(1, 3, 6)); }, Settings{0, false, false});
  one("f2 no state word", [] {
    Format2 f = stream(1, 2, 5);
    f.modFlags = 0;
    return build(f);
  });
  one("f2 big-endian", [] {
    Format2 f = stream(2, 2, 5);
    f.modFlags = 0x03;
    // Contains the pair bit 0x20, so the two words per string from stream() still fit.
    f.ampFlags = 0x73;
    return interleaved(f);
  });
  struct AmpFlags {
    const char* name;
    uint16_t flags;
  };
  for (AmpFlags a : {AmpFlags{"f2 currents hundredths pairs", 0x22}, AmpFlags{"f2 currents no pairs", 0x02},
                     AmpFlags{"f2 currents whole", 0x12}, AmpFlags{"f2 currents tenths", 0x52}}) {
    one(a.name, [a] {
      Format2 f = stream(3, 3, 4);
      f.ampFlags = a.flags;
      // Without the pair bit a string has one word, so the six words of the three strings are cut
      // to three. Row 0 keeps 4, 10 and 5, which now stand for one string each.
      if (!(a.flags & 0x20))
        for (AmpChunk& c : f.ampChunks) c.words.resize(3);
      return interleaved(f);
    });
  }
  one("f2 no current stream", [] {
    Format2 f = stream(1, 2, 5);
    // Both steps are needed for a file without currents: the stream itself is switched off and its
    // chunks are dropped.
    f.withAmps = false;
    f.ampChunks.clear();
    return build(f);
  });
  one("f2 extreme values", [] {
    Format2 f = stream(1, 4, 1);
    // Values at the ends of their range or next to each other (65000 and 65001, 78 and 79, 254 and
    // 255), so a limit between two neighbours that moves by one shows in the sum.
    f.modChunks[0].mods = {rec(0, 0, 0, 255, 0xFFFF), rec(65535, 255, 65535, 254), rec(1, 78, 65000, 1),
                           rec(13999, 79, 65001, 2)};
    return build(f);
  });
  one("f2 no chunks", [] { return build(Format2{}); });
  one("f2 short chunks", [] {
    Format2 f = stream(1, 2, 6);
    // Chunks 0, 2 and 5 keep their length, so the sums also pin how loading goes on after a short
    // chunk, and after two in a row.
    f.modChunks[1].cut = 25;
    f.modChunks[3].cut = 0;
    f.modChunks[4].cut = 11;
    return interleaved(f);
  });
  one("f2 cbChunkMax too small", [] {
    Format2 f = stream(1, 2, 3);
    // Less than the 32 bytes that a chunk of two modules takes (12, plus 10 per module). The sums
    // equal those of the file with no chunks, so no rows are loaded.
    f.cbChunkMaxMods = 20;
    return build(f);
  });
  one("f2 cbChunkMax too large", [] {
    Format2 f = stream(1, 2, 3);
    f.cbChunkMaxMods = 1000000;
    return build(f);
  });
  one("f2 chunk longer than its record", [] {
    Bytes b = interleaved(stream(1, 2, 4));
    // The second module chunk claims 8 bytes more: the next chunk header is taken as part of it.
    size_t at = find(b, "00mb", 1);
    // The size field follows the four letters of the id. The correct size is 12 + 2 * 10 = 32; the
    // extra 8 make it 40.
    return patched32(b, at + 4, 12 + 20 + 8);
  });
  // Sizes that lie, and files cut anywhere.
  const Bytes base = interleaved(stream(2, 4, 8));
  // Offsets of the first stream header, the type word of the chunk list and the third module
  // chunk. Two complete rows lie in front of that chunk, so damage there leaves something to load.
  const size_t strh = find(base, "strh"), blog = find(base, "blog"), mb2 = find(base, "00mb", 2);
  struct Lie {
    const char* name;
    size_t at;
    uint32_t value;
  };
  // A list's size field sits just before its type word, hence blog - 4. For the stream header, + 8
  // skips the chunk's id and size, and the rest is the offset inside it. A list size of 400 counts
  // from the type word: 4 + 4 * 84 + 60, so the list ends right after the fifth module chunk,
  // before its currents. The four huge values outside the chunks share one pair of sums.
  for (Lie l : {Lie{"f2 riff size huge", 4, 0xFFFFFFF8}, Lie{"f2 riff size small", 4, 100},
                Lie{"f2 blog size huge", blog - 4, 0xFFFFFFF8}, Lie{"f2 blog size short", blog - 4, 400},
                Lie{"f2 chunk size huge", mb2 + 4, 0x7FFFFFFF}, Lie{"f2 chunk size zero", mb2 + 4, 0},
                Lie{"f2 chunk size past end", mb2 + 4, uint32_t(base.size())},
                Lie{"f2 nLength huge", strh + 8 + 8, 0xFFFFFFFF}, Lie{"f2 nLength short", strh + 8 + 8, 3},
                Lie{"f2 nLength zero", strh + 8 + 8, 0}, Lie{"f2 cbChunkMax huge", strh + 8 + 16, 0xFFFFFFF0}})
    one(l.name, [base, l] { return patched32(base, l.at, l.value); });
  one("f2 junk chunk id", [base, mb2] {
    Bytes b = base;
    // Spoils the id of the third module chunk. The sums equal those of a file cut inside that
    // chunk, so the intact rows behind it are not loaded either.
    b[mb2] = 0x01;
    return b;
  });
  // The resulting offset becomes part of the fixture name. With the type word at 166, the third
  // module chunk at 338 and 842 bytes in all, the computed cuts are 168, 176, 341, 346, 358, 378
  // and 841. A change in the layout written by the builder changes these names, and the table then
  // has no matching row.
  for (size_t cut : {size_t(8), size_t(12), size_t(40), size_t(150), blog + 2, blog + 10, mb2 + 3, mb2 + 8,
                     mb2 + 20, mb2 + 40, base.size() - 1})
    one("f2 cut at " + std::to_string(cut), [base, cut] { return Bytes(base.begin(), base.begin() + long(cut)); });

  // Several files: overlapping times, hold rows across files, a second configuration, currents missing.
  fx.push_back({"f2 overlapping files with holds",
                [](const TempDir& d) {
                  // The last four rows of a.dat (300 to 480 s after its start) have the same times
                  // as the first four of b.dat, but different values and flags.
                  writeAll(d.file("a.dat"), interleaved(stream(2, 4, 9, 1700000000)));
                  writeAll(d.file("b.dat"), interleaved(stream(2, 4, 9, 1700000300)));
                  Format2 c = stream(2, 4, 4, 1699999000);
                  // Keeps the current chunk of the first row only, so three module rows have no
                  // currents. This file is also the earliest of the four although it is third by
                  // name.
                  c.ampChunks.resize(1);
                  writeAll(d.file("c.dat"), interleaved(c));
                  // One string with two modules: a configuration that doesn't match the other
                  // three files.
                  writeAll(d.file("d.dat"), interleaved(stream(1, 2, 5, 1700000100)));
                },
                {}});

  // Generated devices: a few days of both formats, and a year.
  auto generated = [&](const std::string& name, devgen::DeviceSpec spec, Settings s) {
    spec.fileBase = "dolv";  // the names the sums were taken with (file names are part of them)
    fx.push_back({name, [spec](const TempDir& d) { devgen::WriteDevice(d.path(), spec); }, s});
  };
  devgen::DeviceSpec days;
  days.days = 6;
  days.format1Days = 3;
  days.dischargeDay = 2;
  generated("generated days", days, {});
  // Same files as above, and the table holds the same sums: smoothing must leave these rows as
  // they are.
  generated("generated days interpolated", days, Settings{1, true, true});
  devgen::DeviceSpec year;
  year.strings = 2;
  year.modules = 8;
  year.days = 365;
  year.format1Days = 2;
  year.dischargeDay = 200;
  generated("generated year", year, {});
  // Same files as the plain year. In the table the loader sum differs from that year's and the
  // direct sum is equal.
  generated("generated year interpolated fahrenheit", year, Settings{2, true, true});
  return fx;
}

// One object serves all four loads of a fixture, so a difference between them can't come from the
// settings.
struct Services : TestServices {
  explicit Services(const Settings& s) {
    tempUnit = s.tempUnit;
    interpolate = s.interpolate;
    metric = s.metric;
  }
};

// The thread count must be set before loading. The sum covers the sets in the order the loader
// returns them, so that order has to be independent of the number of threads.
uint64_t loadAll(const std::string& folder, const CDolvLogServices& sv, unsigned threads) {
  CDolvDeviceLoader loader(sv);
  loader.SetThreads(threads);
  std::vector<std::unique_ptr<CDolvData>> sets;
  loader.LoadFiles(folder, "*.*", 3600, sets);
  return HashSets(sets);
}

uint64_t addEach(const std::string& folder, const CDolvLogServices& sv) {
  CDolvData set(sv);
  const std::vector<std::string> paths = CDolvDeviceLoader::ListFiles(folder, "*.*");
  // Opening takes over the header but adds no rows, which is why the loop below starts again with
  // the first path and includes the opened file.
  for (const std::string& p : paths)
    if (set.Open(p)) break;
  for (const std::string& p : paths) set.AddFile(3600, p);
  // The cached first and last times are part of the checksum, so they have to be brought up to
  // date before hashing.
  set.CacheTimes();
  set.SmoothSteps();
  RowHash h;
  HashSet(h, set);
  return h.get();
}

// The same as addEach with every file read through the stream functions (how a file too large to be read whole
// is read); headers from disk and from memory must agree too.
uint64_t addEachFromDisk(const std::string& folder, const CDolvLogServices& sv) {
  CDolvData set(sv);
  const std::vector<std::string> paths = CDolvDeviceLoader::ListFiles(folder, "*.*");
  // A limit of 0 keeps files out of memory and forces the stream functions; the default limit of
  // the other buffer gives the in-memory counterpart.
  CDolvFileBuffer none(0), whole;
  for (const std::string& p : paths) {
    // Fresh headers for each file, so a failed open is not compared with fields left over from the
    // file before.
    CDolvHeader disk, memory;
    const bool opened = disk.Open(none.Load(p), sv);
    EXPECT_EQ(memory.Open(whole.Load(p), sv), opened) << p;
    EXPECT_EQ(disk.strings, memory.strings);
    EXPECT_EQ(disk.modules, memory.modules);
    EXPECT_EQ(disk.moduleType, memory.moduleType);
    EXPECT_EQ(disk.streamFlags, memory.streamFlags);
    EXPECT_EQ(disk.currentFormat, memory.currentFormat);
    EXPECT_EQ(disk.version, memory.version);
    // Only the presence of a reader is compared, not which object it is.
    EXPECT_EQ(disk.reader == nullptr, memory.reader == nullptr);
  }
  for (const std::string& p : paths)
    if (set.Open(p)) break;
  for (const std::string& p : paths) {
    // The reader is dereferenced below. Stopping here matches AddFile, which adds nothing to a set
    // without a reader.
    if (!set.Header().reader) break;
    const CDolvFile file = none.Load(p);
    // Proves that the stream path is really taken. An empty file may count as being in memory.
    EXPECT_FALSE(file.inMemory && file.size > 0);
    // Reading and adding are done as separate steps here, and the result must equal what AddFile
    // does in one call.
    set.AddRows(p, CDolvFileRows::Read(*set.Header().reader, 3600, file));
  }
  set.CacheTimes();
  set.SmoothSteps();
  RowHash h;
  HashSet(h, set);
  return h.get();
}

TEST(RowChecksums, RowsAsBefore) {
  // Any value counts, even an empty one, since only the existence of the variable is tested.
  const bool print = std::getenv("DOLV_PRINT_ROW_CHECKSUMS") != nullptr;
  std::map<std::string, Golden> golden;
  for (const Golden& g : kGolden) golden[g.name] = g;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    f.write(dir);
    Services sv(f.settings);
    const uint64_t one = loadAll(dir.path(), sv, 1), many = loadAll(dir.path(), sv, 4);
    const uint64_t direct = addEach(dir.path(), sv);
    // These two comparisons need no table, so they also run while printing: new sums can't be
    // taken unnoticed from loads that disagree among themselves.
    EXPECT_EQ(many, one);
    EXPECT_EQ(addEachFromDisk(dir.path(), sv), direct);
    if (print) {
      // Prints a complete row in the syntax of kGolden.
      std::printf("    {\"%s\", 0x%016llxull, 0x%016llxull},\n", f.name.c_str(),
                  static_cast<unsigned long long>(one), static_cast<unsigned long long>(direct));
      continue;
    }
    auto g = golden.find(f.name);
    // Must come before the iterator is used. A failure here ends the whole test, so later fixtures
    // are not checked, whereas a wrong sum lets the loop go on.
    ASSERT_NE(g, golden.end()) << "no checksum for this fixture";
    EXPECT_EQ(one, g->second.loader) << std::hex << one;
    EXPECT_EQ(direct, g->second.direct) << std::hex << direct;
  }
}

}  // namespace
