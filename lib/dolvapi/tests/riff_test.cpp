// RIFF chunk layer: size patching without pad bytes, bounded searches, small buffers, corrupt sizes.
#include "lib/dolvapi/src/dolvRiff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/dolvapi/tests/testFiles.h"

namespace {

// Exercises the chunk layer on small files in a temporary directory, with expected bytes spelled
// out in hex. The writing test creates chunks, ascends to settle their sizes and compares the
// closed file. The reading tests build a file first and then search it through an OpenFile.
// Searches start at the current file position and move it, so the tests seek back before they
// search the same bytes again.
constexpr FOURCC kData = riffMakeFourCC('d', 'a', 't', 'a');
constexpr FOURCC kNext = riffMakeFourCC('n', 'e', 'x', 't');

// Opens a file and attaches a chunk handle to it for one scope. The destructor closes the FILE,
// which also flushes buffered writes, so a test must leave the scope before it reads back what it
// wrote.
struct OpenFile {
  explicit OpenFile(const std::string& path, const char* mode) : fp(std::fopen(path.c_str(), mode)) {
    riffAttach(&h, fp);
  }
  ~OpenFile() {
    if (fp) std::fclose(fp);
  }
  FILE* fp;
  QP_RIFF h;
};

TEST(Riff, FourCCText) {
  // Four characters plus the terminating zero.
  char buf[5];
  EXPECT_STREQ(riffFourCCToString(buf, riffStringToFourCC("ab")), "ab  ");
  EXPECT_EQ(riffStringToFourCC(nullptr), riffMakeFourCC(' ', ' ', ' ', ' '));
  // The first character sits in the lowest byte: 'R' is 0x52, the last two digits of 0x46464952.
  EXPECT_EQ(riffStringToFourCC("RIFF"), 0x46464952u);
  EXPECT_EQ(RIFF_FCC_LIST, 0x5453494Cu);
  EXPECT_EQ(RIFF_FCC_NULL, 0x4C4C554Eu);
  EXPECT_EQ(riffStringToFourCC("abcdef"), riffStringToFourCC("abcd"));
}

TEST(Riff, WritingPatchesSizesWithoutPadBytes) {
  TempDir dir;
  std::string path = dir.file("w.riff");
  {
    OpenFile f(path, "wb");
    QP_RIFF_CKINFO a;
    riffInitChunk(&a, kData, 0);
    ASSERT_TRUE(riffCreateChunk(&f.h, &a));
    ASSERT_TRUE(riffWrite(&f.h, "12345", 5));
    // Ascending replaces the initial size 0 with the 5 bytes written. The next header then starts
    // at offset 8 + 5 = 13, an odd position.
    ASSERT_TRUE(riffAscend(&f.h, &a));
    EXPECT_EQ(a.cbSize, 5u);
    EXPECT_EQ(a.nFlags, 0u);

    QP_RIFF_CKINFO list;
    riffInitChunk(&list, 0, riffMakeFourCC('t', 'w', 'o', ' '));
    // Mode 2 makes the chunk a LIST although its id was passed as 0, as the expected bytes show.
    ASSERT_TRUE(riffCreateChunkEx(&f.h, &list, 2));
    for (int i = 0; i < 2; ++i) {
      QP_RIFF_CKINFO c;
      riffInitChunk(&c, kNext, 0);
      uint32_t n = 0;
      ASSERT_TRUE(riffWriteChunk(&f.h, &c, "thirteen byte", 13, &n));
    }
    ASSERT_TRUE(riffAscend(&f.h, &list));
    // 4 bytes of type code plus two chunks of 8 + 13 bytes: 4 + 42 = 46, stored as 2E000000.
    EXPECT_EQ(list.cbSize, 46u);

    // A preset size that is already right leaves the header as written.
    QP_RIFF_CKINFO p;
    riffInitChunk(&p, kData, 0);
    p.cbSize = 3;
    ASSERT_TRUE(riffCreateChunk(&f.h, &p));
    ASSERT_TRUE(riffWrite(&f.h, "abc", 3));
    p.fccId = kNext;  // would show in the file if the header were rewritten
    ASSERT_TRUE(riffAscend(&f.h, &p));
  }
  EXPECT_EQ(readAll(path), fromHex("64617461 05000000 3132333435"
                                   "4C495354 2E000000 74776F20"
                                   "6E657874 0D000000 74686972746565 6E2062797465"
                                   "6E657874 0D000000 74686972746565 6E2062797465"
                                   "64617461 03000000 616263"));
}

TEST(Riff, SearchesStayInsideTheParent) {
  using B = Bytes;
  // LIST "par " holding one chunk, then a "data" chunk behind the list.
  B file = fromHex("4C495354 11000000 70617220 78787878 05000000 3132333435 64617461 02000000 6869");
  TempDir dir;
  std::string path = dir.file("p.riff");
  writeAll(path, file);
  OpenFile f(path, "rb");
  QP_RIFF_CKINFO parent;
  // RIFF_FIND_NEXT takes whatever chunk comes next, so the descriptor needs no id beforehand.
  ASSERT_TRUE(riffDescend(&f.h, &parent, nullptr, RIFF_FIND_NEXT));
  EXPECT_EQ(parent.cbOffset, 8u);
  // The size field holds 17, of which 4 bytes are the type code, leaving 13 for the inner chunk.
  EXPECT_EQ(riffDataSize(&parent), 13u);
  QP_RIFF_CKINFO want;
  riffInitChunk(&want, kData, 0);
  // The list ends at 8 + 17 = 25, exactly where the "data" header begins, so a bounded search has
  // to stop there.
  EXPECT_FALSE(riffDescend(&f.h, &want, &parent, RIFF_FIND_ID)) << "the match lies behind the parent";
  EXPECT_EQ(want.cbOffset, 0u) << "a failed search leaves the descriptor alone";
  // Offset 12 is the first header inside the list. Without a parent, the same search passes the
  // list's end and finds the header at 25, whose data starts at 33.
  ASSERT_TRUE(riffSeek(&f.h, 12, SEEK_SET));
  ASSERT_TRUE(riffDescend(&f.h, &want, nullptr, RIFF_FIND_ID));
  EXPECT_EQ(want.cbOffset, 33u);
}

TEST(Riff, ReadIntoSmallerBuffer) {
  TempDir dir;
  std::string path = dir.file("s.riff");
  writeAll(path, fromHex("64617461 05000000 3132333435 6E657874 00000000"));
  OpenFile f(path, "rb");
  char buf[3];
  QP_RIFF_CKINFO ck;
  riffInitChunk(&ck, kData, 0);
  EXPECT_FALSE(riffReadChunk(&f.h, &ck, nullptr, buf, 3)) << "without a count the chunk must fit";
  // Even the refused read leaves the position behind the whole chunk, at 8 + 5 = 13, so the file
  // must be rewound before the next try.
  EXPECT_EQ(riffTell(&f.h), 13);
  ASSERT_TRUE(riffSeek(&f.h, 0, SEEK_SET));
  uint32_t n = 0;
  // With a count to report through, a short buffer is accepted: 3 of 5 bytes are copied, and the
  // position still moves to 13 rather than 11.
  ASSERT_TRUE(riffReadChunk(&f.h, &ck, nullptr, buf, 3, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::memcmp(buf, "123", 3), 0);
  EXPECT_EQ(riffTell(&f.h), 13);
  ASSERT_TRUE(riffSeek(&f.h, 0, SEEK_SET));
  char five[5];
  EXPECT_TRUE(riffReadChunkById(&f.h, nullptr, kData, five, 5));
  ASSERT_TRUE(riffSeek(&f.h, 0, SEEK_SET));
  std::vector<uint8_t> whole;
  // An empty chunk loads successfully, so the return value, not the vector's size, tells it from
  // one that was not found.
  ASSERT_TRUE(riffLoadChunk(&f.h, nullptr, kNext, whole));
  EXPECT_TRUE(whole.empty());
}

TEST(Riff, CorruptSizesEndEverySearch) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Sizes are stored low byte first. In the first case, header plus size is 8 + 0xFFFFFFF8, which
  // wraps to 0 in 32 bits and could send a search back to its start. A container size below 4
  // cannot even hold the type code.
  const Case cases[] = {
      {"size 0xFFFFFFF8", "78787878 F8FFFFFF 3132333435363738"},
      {"size 0x80000000", "78787878 00000080 3132333435363738"},
      {"container size 2", "4C495354 02000000 61626364 78787878 00000000"},
      {"container size 0", "4C495354 00000000 61626364 78787878 00000000"},
      {"size beyond the end", "78787878 40000000 313233"},
      {"truncated header", "787878"},
      {"empty", ""},
      {"claims 0x7FFFFFFF", "64617461 FFFFFF7F 00000000000000000000000000000000000000000000000000000000000000"},
  };
  TempDir dir;
  std::string path = dir.file("c.riff");
  for (const Case& c : cases) {
    writeAll(path, fromHex(c.hex));
    OpenFile f(path, "rb");
    for (int mode : {RIFF_FIND_ID, RIFF_FIND_LIST, RIFF_FIND_RIFF}) {
      ASSERT_TRUE(riffSeek(&f.h, 0, SEEK_SET));
      QP_RIFF_CKINFO ck;
      riffInitChunk(&ck, kNext, riffMakeFourCC('z', 'z', 'z', 'z'));
      EXPECT_FALSE(riffDescend(&f.h, &ck, nullptr, mode)) << c.name;
    }
    ASSERT_TRUE(riffSeek(&f.h, 0, SEEK_SET));
    std::vector<uint8_t> data;
    // In the last case the id does match, so here the claimed size has to be rejected, with the
    // vector left empty.
    EXPECT_FALSE(riffLoadChunk(&f.h, nullptr, kData, data)) << c.name;
    EXPECT_TRUE(data.empty());
  }
}

TEST(Riff, ZeroFilledFileEndsTheSearchAtOnce) {
  // 256 MiB of zeros, sparse: read 8 bytes at a time, a search would take minutes.
  TempDir dir;
  std::string path = dir.file("zeros.riff");
  {
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    // Seeking to the last byte and writing just that one gives the full length without writing the
    // rest.
    ASSERT_EQ(std::fseek(fp, (256L << 20) - 1, SEEK_SET), 0);
    std::fputc(0, fp);
    std::fclose(fp);
  }
  OpenFile f(path, "rb");
  QP_RIFF_CKINFO ck;
  riffInitChunk(&ck, riffMakeFourCC('R', 'I', 'F', 'F'), riffMakeFourCC('D', 'O', 'L', 'V'));
  EXPECT_FALSE(riffDescend(&f.h, &ck, nullptr, RIFF_FIND_RIFF));
  // Each zero header would describe an empty chunk and advance the search by 8 bytes, over 33
  // million steps in all. A position below 64 shows that it gave up within the first few.
  EXPECT_LT(riffTell(&f.h), 64);
}

}  // namespace
