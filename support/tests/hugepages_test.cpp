// Tests of the huge-page pool: arrays keep their bytes, one size is reused, threads share the pool, empty blocks
// go back to the system.
#include "support/hugepages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {

// While set, every allocation of this thread through the global operator new fails, as when memory runs out.
thread_local bool t_failAllocations = false;

// Fills an array with a pattern of its own and checks it later.
void Fill(unsigned char* p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>((i * 2654435761u + seed) >> 13);
}
bool Holds(const unsigned char* p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != static_cast<unsigned char>((i * 2654435761u + seed) >> 13)) return false;
  return true;
}

// Whether the page at p is mapped in this process: mincore fails on an unmapped range, and allocates nothing
// that could take the range again in between.
bool Mapped(const void* p) {
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095)), 4096, &resident) == 0;
}

}  // namespace

#if !DOLV_HUGE_PAGES_ASAN
// This program's global operator new, so that a test can make allocations fail; AddressSanitizer builds keep their
// own, which the pool does not use for its arrays there anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t bytes) {
  if (t_failAllocations) throw std::bad_alloc();
  if (void* p = std::malloc(bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

TEST(HugePagePool, ArraysKeepTheirBytesAndAFreedOneIsTakenAgainBySize) {
  CHugePagePool pool;
  // Sizes around the block size and the small-array limit, and many arrays of a chart's points.
  const size_t sizes[] = {100, 64 * 1024 - 1, 64 * 1024, 420480, 420480, 3u << 20, 70u << 20};
  std::vector<unsigned char*> arrays;
  for (size_t k = 0; k < std::size(sizes); ++k) {
    arrays.push_back(static_cast<unsigned char*>(pool.Alloc(sizes[k])));
    Fill(arrays.back(), sizes[k], uint32_t(k));
  }
  for (size_t k = 0; k < std::size(sizes); ++k) EXPECT_TRUE(Holds(arrays[k], sizes[k], uint32_t(k))) << sizes[k];
  unsigned char* freed = arrays[3];
  pool.Free(freed, sizes[3]);
  arrays[3] = static_cast<unsigned char*>(pool.Alloc(sizes[3]));
  if (CHugePagePool::kEnabled) {
    EXPECT_EQ(arrays[3], freed);  // the same size takes the freed array
  }
  EXPECT_TRUE(Holds(arrays[4], sizes[4], 4));
  for (size_t k = 0; k < std::size(sizes); ++k) pool.Free(arrays[k], sizes[k]);
}

TEST(HugePagePool, ThreadsTakeAndFreeArraysTogether) {
  CHugePagePool pool;
  std::vector<std::thread> threads;
  std::vector<int> bad(6);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      struct Held {
        unsigned char* p;
        size_t n;
        uint32_t seed;
      };
      std::vector<Held> mine;
      for (int round = 0; round < 40; ++round) {
        const Held h{nullptr, 70000 + size_t((t * 7 + round) % 5) * 50000, uint32_t(t * 100 + round)};
        mine.push_back(h);
        mine.back().p = static_cast<unsigned char*>(pool.Alloc(h.n));
        Fill(mine.back().p, h.n, h.seed);
        if (round % 3 == 2) {  // the oldest goes back, still holding its bytes: no other array overlapped it
          bad[size_t(t)] += !Holds(mine.front().p, mine.front().n, mine.front().seed);
          pool.Free(mine.front().p, mine.front().n);
          mine.erase(mine.begin());
        }
      }
      for (const Held& h : mine) {
        bad[size_t(t)] += !Holds(h.p, h.n, h.seed);
        pool.Free(h.p, h.n);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

// A block whose last array is freed goes back to the system unless the pool keeps it as a spare, and a spare is
// where the next block's arrays go. An array larger than a block has a block of its own, never kept.
TEST(HugePagePool, EmptyBlocksGoBackUnlessKeptAsSpares) {
  if (!CHugePagePool::kEnabled) GTEST_SKIP() << "AddressSanitizer build: every array is the heap's";
  const size_t big = 40u << 20;  // two do not fit one block
  for (size_t spares : {0, 1}) {
    SCOPED_TRACE(spares);
    CHugePagePool pool({.spareBlocks = spares});
    auto* a = static_cast<unsigned char*>(pool.Alloc(big));
    auto* b = static_cast<unsigned char*>(pool.Alloc(big));
    Fill(a, big, 1);
    Fill(b, big, 2);
    pool.Free(a, big);
    EXPECT_EQ(Mapped(a), spares == 1);
    pool.Free(b, big);  // no room for a second spare
    EXPECT_FALSE(Mapped(b));
    void* again = pool.Alloc(big);
    if (spares == 1) {
      EXPECT_EQ(again, a);
    }
    pool.Free(again, big);
    void* huge = pool.Alloc(CHugePagePool::kBlock + 1);
    EXPECT_TRUE(Mapped(huge));
    pool.Free(huge, CHugePagePool::kBlock + 1);
    EXPECT_FALSE(Mapped(huge));
  }
}

// A block taken whole (a thread's arena) stays while its pieces live and goes with the last of them once it is
// handed back, on whatever thread; a small heap array freed meanwhile is told apart by its address.
TEST(HugePagePool, ATakenBlockGoesWithItsLastPieceAfterItIsHandedBack) {
  if (!CHugePagePool::kEnabled) GTEST_SKIP() << "AddressSanitizer build: every array is the heap's";
  CHugePagePool pool({.heapBelow = 16 * 1024, .heapAbove = CHugePagePool::kBlock / 8});
  char* block = pool.TakeBlock();
  unsigned char* pieces[3] = {reinterpret_cast<unsigned char*>(block), reinterpret_cast<unsigned char*>(block) + 112,
                              reinterpret_cast<unsigned char*>(block) + 224};
  for (int k = 0; k < 3; ++k) Fill(pieces[k], 100, uint32_t(k));
  pool.Free(pieces[0], 100);
  auto* heap = static_cast<unsigned char*>(pool.Alloc(100));
  Fill(heap, 100, 7);
  std::thread([&] {
    pool.HandBack(block, 3);
    EXPECT_TRUE(Holds(pieces[1], 100, 1));
    pool.Free(pieces[1], 100);
  }).join();
  EXPECT_TRUE(Mapped(block));
  EXPECT_TRUE(Holds(pieces[2], 100, 2));
  pool.Free(heap, 100);
  EXPECT_TRUE(Mapped(block));
  pool.Free(pieces[2], 100);
  EXPECT_FALSE(Mapped(block));
}

// Giving memory back never allocates: Free cannot report a failure, so one there would end the program. With every
// allocation failing, arrays go back into their block's lists of freed arrays (of a size not freed before, too), as
// the last array of a block, and as pieces of a taken block; afterwards each freed array is taken again by its size.
TEST(HugePagePool, FreeingNeverAllocates) {
  if (!CHugePagePool::kEnabled) GTEST_SKIP() << "AddressSanitizer build: every array is the heap's";
  EXPECT_EXIT(
      {
        CHugePagePool pool({.heapBelow = 16 * 1024, .heapAbove = CHugePagePool::kBlock / 8, .spareBlocks = 1});
        void* a[3];
        void* b[2];
        for (void*& p : a) p = pool.Alloc(420480);
        for (void*& p : b) p = pool.Alloc(100000);
        [[maybe_unused]] void* filler = pool.Alloc(40u << 20);  // fills the block: the next array takes a block of its own
        void* last = pool.Alloc(40u << 20);
        char* block = pool.TakeBlock();
        t_failAllocations = true;
        pool.Free(a[0], 420480);
        pool.Free(b[0], 100000);
        pool.Free(a[1], 420480);
        pool.Free(last, 40u << 20);  // its block's last array
        pool.Free(block, 100);
        pool.HandBack(block, 2);
        pool.Free(block + 112, 100);
        t_failAllocations = false;
        int bad = 0;
        if (pool.Alloc(420480) != a[1]) bad |= 1;
        if (pool.Alloc(420480) != a[0]) bad |= 2;
        if (pool.Alloc(100000) != b[0]) bad |= 4;
        if (pool.Alloc(40u << 20) != last) bad |= 8;  // the block kept as a spare
        std::exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
}
