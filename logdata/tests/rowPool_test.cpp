// Row pool: rows of many sizes never overlap, freed rows are reused, and the memory of a set goes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <random>
#include <vector>

#include "logdata/dolvRowPool.h"

namespace {

struct Live {
  unsigned char* p;
  size_t bytes;
  unsigned char mark;
};

TEST(RowPool, RowsNeverOverlapAcrossReuse) {
  std::mt19937 rng(11);
  std::vector<Live> live;
  const size_t sizes[] = {100, 16 * 1024, 20480, 20480 + 40, 64 << 20, (64 << 20) + 1};
  auto check = [&] {
    for (const Live& l : live)
      for (size_t i = 0; i < l.bytes; i += 4093) ASSERT_EQ(l.p[i], l.mark) << l.bytes;
  };
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 400; ++i) {
      size_t bytes = sizes[rng() % 4];
      if (i == 0) bytes = sizes[4 + round % 2];  // now and then a row larger than a block
      auto* p = static_cast<unsigned char*>(DolvRowAlloc(bytes));
      unsigned char mark = static_cast<unsigned char>(rng());
      std::memset(p, mark, bytes);
      live.push_back({p, bytes, mark});
    }
    check();
    // Free a random half; the next round reuses their places.
    std::shuffle(live.begin(), live.end(), rng);
    for (size_t i = 0; i < live.size() / 2; ++i) DolvRowFree(live[i].p, live[i].bytes);
    live.erase(live.begin(), live.begin() + long(live.size() / 2));
    check();
  }
  for (const Live& l : live) DolvRowFree(l.p, l.bytes);
}

// The device loader's reading threads take rows at the same time.
TEST(RowPool, ThreadsTakeAndGiveBackRowsTogether) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &bad] {
      std::vector<unsigned char*> mine;
      for (int i = 0; i < 2000; ++i) {
        auto* p = static_cast<unsigned char*>(DolvRowAlloc(20480));
        p[0] = p[20479] = static_cast<unsigned char>(t);
        mine.push_back(p);
        if (i % 3 == 2) {
          DolvRowFree(mine.front(), 20480);
          mine.erase(mine.begin());
        }
      }
      for (unsigned char* p : mine) {
        if (p[0] != t || p[20479] != t) ++bad;
        DolvRowFree(p, 20480);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// Reading threads cut rows (and list nodes) from their own arenas; the rows outlive the threads and are freed
// on another one, mixed with rows from the heap and the shared blocks. No row overlaps another.
TEST(RowPool, ArenaRowsOutliveTheirThreads) {
  struct Row {
    unsigned char* p;
    size_t bytes;
    unsigned char mark;
  };
  std::vector<std::vector<Row>> made(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &made] {
      CDolvRowArena arena;
      std::mt19937 rng{unsigned(t)};
      for (int i = 0; i < 5000; ++i) {
        const size_t bytes = i % 7 == 0 ? 20480 : 1 + rng() % 600;
        auto* p = static_cast<unsigned char*>(DolvRowAlloc(bytes));
        const unsigned char mark = static_cast<unsigned char>(rng());
        std::memset(p, mark, bytes);
        made[size_t(t)].push_back({p, bytes, mark});
        if (i == 2500) {
          CDolvRowArena inner;  // nested: its rows are its own, the outer arena goes on after it
          auto* q = static_cast<unsigned char*>(DolvRowAlloc(100));
          std::memset(q, 0xAB, 100);
          made[size_t(t)].push_back({q, 100, 0xAB});
        }
      }
    });
  for (auto& th : threads) th.join();
  std::vector<Row> shared;
  for (int i = 0; i < 300; ++i) {
    const size_t bytes = i % 2 ? 20480 : 200;
    auto* p = static_cast<unsigned char*>(DolvRowAlloc(bytes));
    std::memset(p, 0x5A, bytes);
    shared.push_back({p, bytes, 0x5A});
  }
  for (auto& rows : made)
    for (const Row& r : rows) {
      ASSERT_EQ(r.p[0], r.mark);
      ASSERT_EQ(r.p[r.bytes - 1], r.mark);
      DolvRowFree(r.p, r.bytes);
    }
  for (const Row& r : shared) {
    ASSERT_EQ(r.p[r.bytes / 2], 0x5A);
    DolvRowFree(r.p, r.bytes);
  }
}

TEST(RowPool, VectorsOfRowsUseIt) {
  std::vector<std::vector<double, DolvRowAllocator<double>>> rows(300);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].assign(2560 + i % 3, double(i));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].front(), double(i));
    EXPECT_EQ(rows[i].back(), double(i));
  }
  rows.clear();
  std::vector<double, DolvRowAllocator<double>> again(2560, 1.0);
  EXPECT_EQ(again[2559], 1.0);
}

}  // namespace
