// Row memory: the rows' huge-page pool, and the arenas that cut its blocks without a lock.
#include "logdata/dolvRowPool.h"

#include <algorithm>

#include "support/hugepages.h"

namespace {

constexpr std::size_t kLarge = CHugePagePool::kBlock / 8;  // larger rows always use the heap
constexpr std::size_t kArenaAlign = 16;                    // arenas: also list nodes and small rows, packed

CHugePagePool& RowPool() {
  // Without an arena, smaller rows (small installations) use the heap. No spare blocks: a set's memory goes back
  // when it is closed. Never destroyed: rows of static objects may be freed at exit.
  static CHugePagePool* pool = new CHugePagePool({.heapBelow = 16 * 1024, .heapAbove = kLarge, .spareBlocks = 0});
  return *pool;
}

thread_local CDolvRowArena* t_arena = nullptr;

}  // namespace

CDolvRowArena::CDolvRowArena() : m_previous(t_arena) { t_arena = this; }

CDolvRowArena::~CDolvRowArena() {
  t_arena = m_previous;
  if (m_block) RowPool().HandBack(m_block, m_cut);
}

void* CDolvRowArena::Alloc(std::size_t bytes) {
  bytes = (std::max<std::size_t>(bytes, 1) + kArenaAlign - 1) & ~(kArenaAlign - 1);
  if (std::size_t(m_end - m_next) < bytes) {
    char* block = RowPool().TakeBlock();
    if (m_block) RowPool().HandBack(m_block, m_cut);
    m_block = block;
    m_cut = 0;
    m_next = block;
    m_end = block + CHugePagePool::kBlock;
  }
  char* p = m_next;
  m_next += bytes;
  ++m_cut;
  return p;
}

void* DolvRowAlloc(std::size_t bytes) {
  if (CHugePagePool::kEnabled && t_arena && bytes <= kLarge) return t_arena->Alloc(bytes);
  return RowPool().Alloc(bytes);
}

void DolvRowFree(void* p, std::size_t bytes) noexcept { RowPool().Free(p, bytes); }
