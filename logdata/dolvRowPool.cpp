// Row memory pool: huge-page blocks, shared with exact-size reuse or cut without a lock by a thread's arena;
// returned to the system when empty.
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

constexpr std::size_t kSmall = 16 * 1024;  // without an arena, smaller rows (small installations) use the heap
constexpr std::size_t kBlock = 64u << 20;  // every block has this size and starts at a multiple of it
constexpr std::size_t kLarge = kBlock / 8;  // larger rows always use the heap
constexpr std::size_t kHuge = 2u << 20;
constexpr std::size_t kAlign = 64;       // shared blocks: rows on cache lines
constexpr std::size_t kArenaAlign = 16;  // arenas: also list nodes and small rows, packed

struct Block {
  char* base = nullptr;
  std::size_t used = 0;
  std::size_t live = 0;  // shared block: rows not freed
  // Arena block: rows cut (known once the arena has left it) and rows freed.
  bool arena = false;
  bool retired = false;
  std::size_t cut = 0;
  std::size_t freed = 0;
  std::unordered_map<std::size_t, std::vector<char*>> free;  // shared block: freed rows by size
};

uintptr_t keyOf(const void* p) { return reinterpret_cast<uintptr_t>(p) / kBlock; }

struct Pool {
  std::mutex lock;
  std::unordered_map<uintptr_t, Block*> blocks;  // by base / kBlock
  Block* filling = nullptr;                      // the shared block being filled

  // A block of kBlock bytes at a multiple of kBlock, asked to be backed by 2 MiB pages.
  static char* map() {
    void* raw = mmap(nullptr, 2 * kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kBlock - 1) & ~uintptr_t(kBlock - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + 2 * kBlock, stop = aligned + kBlock;
    if (end > stop) munmap(reinterpret_cast<void*>(stop), end - stop);
    madvise(reinterpret_cast<void*>(aligned), kBlock, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(aligned);
  }

  // Under the lock.
  void unmap(Block* b) {
    if (filling == b) filling = nullptr;
    blocks.erase(keyOf(b->base));
    munmap(b->base, kBlock);
    delete b;
  }

  Block* newBlock(bool arena) {
    char* base = map();
    if (!base) throw std::bad_alloc();
    Block* b = new Block;
    b->base = base;
    b->arena = arena;
    std::lock_guard<std::mutex> g(lock);
    blocks[keyOf(base)] = b;
    return b;
  }

  void* alloc(std::size_t bytes) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (filling) {
        auto f = filling->free.find(bytes);
        if (f != filling->free.end() && !f->second.empty()) {
          char* p = f->second.back();
          f->second.pop_back();
          ++filling->live;
          return p;
        }
      }
      for (auto& [key, b] : blocks) {
        if (b->arena || b == filling) continue;
        auto f = b->free.find(bytes);
        if (f != b->free.end() && !f->second.empty()) {
          char* p = f->second.back();
          f->second.pop_back();
          ++b->live;
          return p;
        }
      }
      if (filling && kBlock - filling->used >= bytes) {
        char* p = filling->base + filling->used;
        filling->used += bytes;
        ++filling->live;
        return p;
      }
    }
    Block* b = newBlock(false);
    std::lock_guard<std::mutex> g(lock);
    // A block left with no row is given back; one that still has rows stays until its last one goes.
    if (filling && filling->live == 0) unmap(filling);
    filling = b;
    char* p = b->base;
    b->used = bytes;
    b->live = 1;
    return p;
  }

  // False when the memory is not the pool's.
  bool release(void* p, std::size_t bytes) {
    std::lock_guard<std::mutex> g(lock);
    auto it = blocks.find(keyOf(p));
    if (it == blocks.end()) return false;
    Block* b = it->second;
    if (b->arena) {
      ++b->freed;
      if (b->retired && b->freed == b->cut) unmap(b);
    } else if (--b->live == 0) {
      unmap(b);
    } else {
      b->free[bytes].push_back(static_cast<char*>(p));
    }
    return true;
  }

  void retire(Block* b, std::size_t cut) {
    std::lock_guard<std::mutex> g(lock);
    b->retired = true;
    b->cut = cut;
    if (b->freed == cut) unmap(b);
  }
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: rows of static objects may be freed at exit
  return *p;
}

std::size_t rounded(std::size_t bytes, std::size_t align) { return (bytes + align - 1) & ~(align - 1); }

thread_local CDolvRowArena* t_arena = nullptr;

}  // namespace

CDolvRowArena::CDolvRowArena() : m_previous(t_arena) { t_arena = this; }

CDolvRowArena::~CDolvRowArena() {
  t_arena = m_previous;
  if (m_block) pool().retire(static_cast<Block*>(m_block), m_cut);
}

void* CDolvRowArena::Alloc(std::size_t bytes) {
  bytes = rounded(bytes ? bytes : 1, kArenaAlign);
  if (std::size_t(m_end - m_next) < bytes) {
    Block* b = pool().newBlock(true);
    if (m_block) pool().retire(static_cast<Block*>(m_block), m_cut);
    m_block = b;
    m_cut = 0;
    m_next = b->base;
    m_end = b->base + kBlock;
  }
  char* p = m_next;
  m_next += bytes;
  ++m_cut;
  return p;
}

void* DolvRowAlloc(std::size_t bytes) {
  if (!DOLV_ROW_POOL || bytes > kLarge) return ::operator new(bytes);
  if (t_arena) return t_arena->Alloc(bytes);
  if (bytes < kSmall) return ::operator new(bytes);
  return pool().alloc(rounded(bytes, kAlign));
}

void DolvRowFree(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (!DOLV_ROW_POOL || bytes > kLarge || !pool().release(p, rounded(bytes, kAlign))) ::operator delete(p);
}
