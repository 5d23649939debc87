// Whole-file reads for the loader: contents exact whatever the buffer held before; files that are not read whole.
#include <gtest/gtest.h>

#include <cstring>

#include "logdata/dolvReader.h"
#include "logdata/tests/logFixtures.h"

using namespace logtest;

namespace {

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 9));
  return b;
}

TEST(FileBuffer, WholeFilesOneAfterAnother) {
  TempDir dir;
  // Sizes around the buffer's growth steps, smaller after larger (the buffer is reused), and empty.
  const size_t sizes[] = {1, 4095, 4096, 4097, 300000, 17, 0, 1 << 20, 6143, 6144};
  CDolvFileBuffer buffer;
  uint8_t seed = 1;
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const Bytes want = pattern(n, seed++);
    writeAll(dir.file("f"), want);
    const CDolvFile f = buffer.Load(dir.file("f"));
    EXPECT_EQ(f.path, dir.file("f"));
    ASSERT_TRUE(f.inMemory);
    ASSERT_EQ(f.size, n);
    EXPECT_TRUE(n == 0 || std::memcmp(f.data, want.data(), n) == 0);
  }
}

TEST(FileBuffer, FilesNotReadWhole) {
  TempDir dir;
  writeAll(dir.file("big"), pattern(5000, 3));
  std::filesystem::create_directory(dir.file("folder"));
  struct Case {
    const char* name;
    size_t limit;
  };
  // Above the limit, missing, a folder: read through the stream functions, as before, if at all.
  for (Case c : {Case{"big", 4999}, Case{"missing", CDolvFileBuffer::kWholeFileLimit},
                 Case{"folder", CDolvFileBuffer::kWholeFileLimit}}) {
    SCOPED_TRACE(c.name);
    CDolvFileBuffer buffer(c.limit);
    const CDolvFile f = buffer.Load(dir.file(c.name));
    EXPECT_FALSE(f.inMemory);
    EXPECT_EQ(f.path, dir.file(c.name));
  }
  CDolvFileBuffer exact(5000);
  EXPECT_TRUE(exact.Load(dir.file("big")).inMemory);
}

}  // namespace
