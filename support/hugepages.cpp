// Memory for large arrays in blocks backed by huge pages: shared blocks reused by size, whole blocks for
// arenas, empty blocks kept or given back.
#include "support/hugepages.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace {

constexpr std::size_t kBlock = CHugePagePool::kBlock;
constexpr std::size_t kHuge = 2u << 20;
constexpr std::size_t kAlign = 64;  // arrays on cache lines

std::size_t Rounded(std::size_t bytes, std::size_t to) { return (bytes + to - 1) & ~(to - 1); }

std::uintptr_t KeyOf(const void* p) { return reinterpret_cast<std::uintptr_t>(p) / kBlock; }

// A mapping of size bytes starting at a multiple of kBlock, so that an address finds its block by division:
// over-mapped by a block, the ends cut off.
char* MapBlock(std::size_t size) {
  void* raw = mmap(nullptr, size + kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = Rounded(start, kBlock);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + size + kBlock, stop = aligned + size;
  if (end > stop) munmap(reinterpret_cast<void*>(stop), end - stop);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint: without it, 4 KiB pages
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

struct CHugePagePool::Block {
  char* base = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;  // shared block: bytes handed out from its start
  std::size_t live = 0;  // shared block: arrays not freed
  // Taken block: pieces cut (known once handed back) and pieces freed.
  bool taken = false;
  bool handedBack = false;
  std::size_t cut = 0;
  std::size_t freed = 0;
  // Shared block: the freed arrays of each size handed out from it, a list linked through the arrays' first bytes.
  // The entry of a size is made when an array of that size is cut, so that freeing one never allocates.
  std::unordered_map<std::size_t, char*> free;
};

namespace {

char*& NextFreed(char* array) { return *reinterpret_cast<char**>(array); }

}  // namespace

CHugePagePool::CHugePagePool(HugePagePoolLimits limits) : m_limits(limits) {
  m_spare.reserve(m_limits.spareBlocks);  // keeping a block never allocates, so Free cannot fail
}

CHugePagePool::~CHugePagePool() {
  for (const auto& [key, b] : m_byKey) {
    if (KeyOf(b->base) != key) continue;  // a block larger than kBlock stands under several keys
    munmap(b->base, b->size);
    delete b;
  }
  for (Block* b : m_spare) {
    munmap(b->base, b->size);
    delete b;
  }
}

CHugePagePool::Block* CHugePagePool::NewBlock(std::size_t size) {
  Block* b = nullptr;
  if (size == kBlock && !m_spare.empty()) {
    b = m_spare.back();
    m_spare.pop_back();
  } else {
    char* base = MapBlock(size);
    if (!base) throw std::bad_alloc();
    b = new Block;
    b->base = base;
    b->size = size;
  }
  for (std::uintptr_t k = KeyOf(b->base), last = KeyOf(b->base + b->size - 1); k <= last; ++k) m_byKey[k] = b;
  return b;
}

CHugePagePool::Block* CHugePagePool::Find(const void* p) const {
  auto it = m_byKey.find(KeyOf(p));
  if (it == m_byKey.end()) return nullptr;
  // Past the end of a block larger than kBlock, the rest of its last key's range may be anyone's memory.
  const char* c = static_cast<const char*>(p);
  return c >= it->second->base && c < it->second->base + it->second->size ? it->second : nullptr;
}

void CHugePagePool::Forget(Block* b) noexcept {
  for (std::uintptr_t k = KeyOf(b->base), last = KeyOf(b->base + b->size - 1); k <= last; ++k) m_byKey.erase(k);
  auto it = std::find(m_shared.begin(), m_shared.end(), b);
  if (it != m_shared.end()) m_shared.erase(it);
}

void CHugePagePool::Emptied(Block* b) noexcept {
  Forget(b);
  if (b->size == kBlock && m_spare.size() < m_limits.spareBlocks) {
    b->used = b->live = b->cut = b->freed = 0;
    b->taken = b->handedBack = false;
    b->free.clear();
    m_spare.push_back(b);
  } else {
    munmap(b->base, b->size);
    delete b;
  }
}

void* CHugePagePool::Alloc(std::size_t bytes) {
  if (!kEnabled || bytes < m_limits.heapBelow || bytes > m_limits.heapAbove) return ::operator new(bytes);
  bytes = Rounded(bytes, kAlign);
  std::lock_guard<std::mutex> g(m_lock);
  for (auto it = m_shared.rbegin(); it != m_shared.rend(); ++it) {  // the block being filled first
    auto f = (*it)->free.find(bytes);
    if (f != (*it)->free.end() && f->second) {
      char* p = f->second;
      f->second = NextFreed(p);
      ++(*it)->live;
      return p;
    }
  }
  Block* b = m_shared.empty() ? nullptr : m_shared.back();
  if (!b || b->size - b->used < bytes) {
    // A block that still has arrays stays until its last one goes.
    b = NewBlock(bytes > kBlock ? Rounded(bytes, kHuge) : kBlock);
    m_shared.push_back(b);
  }
  b->free.try_emplace(bytes, nullptr);
  char* p = b->base + b->used;
  b->used += bytes;
  ++b->live;
  return p;
}

void CHugePagePool::Free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  const bool heap = !kEnabled || bytes > m_limits.heapAbove ||
                    (bytes < m_limits.heapBelow && !m_taken.load(std::memory_order_acquire));
  if (!heap) {
    std::lock_guard<std::mutex> g(m_lock);
    if (Block* b = Find(p)) {
      if (b->taken) {
        ++b->freed;
        if (b->handedBack && b->freed == b->cut) Emptied(b);
      } else if (--b->live == 0) {
        Emptied(b);
      } else if (auto f = b->free.find(Rounded(bytes, kAlign)); bytes && f != b->free.end()) {
        char* array = static_cast<char*>(p);
        NextFreed(array) = f->second;
        f->second = array;
      }  // else a size this block never handed out: the array is not taken again before its block goes
      return;
    }
  }
  ::operator delete(p);
}

char* CHugePagePool::TakeBlock() {
  std::lock_guard<std::mutex> g(m_lock);
  Block* b = NewBlock(kBlock);
  b->taken = true;
  m_taken.store(true, std::memory_order_release);
  return b->base;
}

void CHugePagePool::HandBack(char* block, std::size_t pieces) noexcept {
  std::lock_guard<std::mutex> g(m_lock);
  Block* b = Find(block);
  if (!b) return;
  b->handedBack = true;
  b->cut = pieces;
  if (b->freed == pieces) Emptied(b);
}
