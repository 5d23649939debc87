// Row memory pool: huge-page blocks with exact-size reuse, returned to the system when empty.
#include "logdata/dolvRowPool.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define DOLV_ROW_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOLV_ROW_POOL 0
#endif
#endif
#ifndef DOLV_ROW_POOL
#define DOLV_ROW_POOL 1
#endif

namespace {

constexpr std::size_t kSmall = 16 * 1024;  // smaller rows (small installations) use the ordinary heap
constexpr std::size_t kBlock = 64u << 20;
constexpr std::size_t kHuge = 2u << 20;
constexpr std::size_t kAlign = 64;

struct Block {
  char* base = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
  std::size_t live = 0;
  std::unordered_map<std::size_t, std::vector<char*>> free;
};

struct Pool {
  std::mutex lock;
  std::vector<Block*> blocks;  // the last one is the one being filled

  static char* map(std::size_t size) {
    // Over-map by one huge page and cut the ends so the block starts on a huge-page boundary.
    void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + kHuge - 1) & ~uintptr_t(kHuge - 1);
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = start + size + kHuge, stop = aligned + size;
    if (end > stop) munmap(reinterpret_cast<void*>(stop), end - stop);
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(aligned);
  }

  void* alloc(std::size_t bytes) {
    std::lock_guard<std::mutex> g(lock);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      auto f = (*it)->free.find(bytes);
      if (f != (*it)->free.end() && !f->second.empty()) {
        char* p = f->second.back();
        f->second.pop_back();
        ++(*it)->live;
        return p;
      }
    }
    Block* b = blocks.empty() ? nullptr : blocks.back();
    if (!b || b->size - b->used < bytes) {
      std::size_t size = bytes > kBlock ? (bytes + kHuge - 1) & ~(kHuge - 1) : kBlock;
      char* base = map(size);
      if (!base) throw std::bad_alloc();
      b = new Block;
      b->base = base;
      b->size = size;
      blocks.push_back(b);
    }
    char* p = b->base + b->used;
    b->used += bytes;
    ++b->live;
    return p;
  }

  void release(void* p, std::size_t bytes) {
    std::lock_guard<std::mutex> g(lock);
    char* c = static_cast<char*>(p);
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
      Block* b = *it;
      if (c < b->base || c >= b->base + b->size) continue;
      if (--b->live == 0) {
        munmap(b->base, b->size);
        delete b;
        blocks.erase(it);
      } else {
        b->free[bytes].push_back(c);
      }
      return;
    }
  }
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: rows of static objects may be freed at exit
  return *p;
}

std::size_t rounded(std::size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

void* DolvRowAlloc(std::size_t bytes) {
  if (!DOLV_ROW_POOL || bytes < kSmall) return ::operator new(bytes);
  return pool().alloc(rounded(bytes));
}

void DolvRowFree(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (!DOLV_ROW_POOL || bytes < kSmall) {
    ::operator delete(p);
    return;
  }
  pool().release(p, rounded(bytes));
}
