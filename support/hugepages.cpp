// Memory for large arrays in blocks backed by huge pages.
#include "support/hugepages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define DOLV_HUGE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOLV_HUGE_POOL 0
#endif
#endif
#ifndef DOLV_HUGE_POOL
#define DOLV_HUGE_POOL 1
#endif

namespace {

constexpr std::size_t kSmall = 64 * 1024;
constexpr std::size_t kBlock = 64u << 20;
constexpr std::size_t kHuge = 2u << 20;
constexpr std::size_t kAlign = 64;
constexpr std::size_t kSpare = 4;  // empty blocks kept: a year of a 512-module chart's points

std::size_t Rounded(std::size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }

// A mapping of size bytes starting on a huge-page boundary: over-mapped by one huge page, the ends cut off.
char* MapBlock(std::size_t size) {
  void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHuge - 1) & ~uintptr_t(kHuge - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + size + kHuge, stop = aligned + size;
  if (end > stop) munmap(reinterpret_cast<void*>(stop), end - stop);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint: without it, 4 KiB pages
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

void* CHugePagePool::Alloc(std::size_t bytes) {
  if (!DOLV_HUGE_POOL || bytes < kSmall) return ::operator new(bytes);
  bytes = Rounded(bytes);
  std::lock_guard<std::mutex> g(m_lock);
  for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
    auto f = (*it)->free.find(bytes);
    if (f != (*it)->free.end() && !f->second.empty()) {
      char* p = f->second.back();
      f->second.pop_back();
      ++(*it)->live;
      return p;
    }
  }
  Block* b = m_blocks.empty() ? nullptr : m_blocks.back();
  if (!b || b->size - b->used < bytes) {
    if (bytes <= kBlock && !m_spare.empty()) {
      b = m_spare.back();
      m_spare.pop_back();
    } else {
      const std::size_t size = bytes > kBlock ? (bytes + kHuge - 1) & ~(kHuge - 1) : kBlock;
      char* base = MapBlock(size);
      if (!base) throw std::bad_alloc();
      b = new Block;
      b->base = base;
      b->size = size;
    }
    m_blocks.push_back(b);
  }
  char* p = b->base + b->used;
  b->used += bytes;
  ++b->live;
  return p;
}

void CHugePagePool::Free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (!DOLV_HUGE_POOL || bytes < kSmall) {
    ::operator delete(p);
    return;
  }
  bytes = Rounded(bytes);
  std::lock_guard<std::mutex> g(m_lock);
  char* c = static_cast<char*>(p);
  for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
    Block* b = *it;
    if (c < b->base || c >= b->base + b->size) continue;
    if (--b->live == 0) {
      m_blocks.erase(it);
      if (b->size == kBlock && m_spare.size() < kSpare) {
        b->used = 0;
        b->free.clear();
        m_spare.push_back(b);
      } else {
        munmap(b->base, b->size);
        delete b;
      }
    } else {
      b->free[bytes].push_back(c);
    }
    return;
  }
}
