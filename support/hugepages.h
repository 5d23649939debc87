// Memory for large arrays in blocks backed by huge pages, reused array by array of one size.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define DOLV_HUGE_PAGES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOLV_HUGE_PAGES_ASAN 1
#endif
#endif
#ifndef DOLV_HUGE_PAGES_ASAN
#define DOLV_HUGE_PAGES_ASAN 0
#endif

// What a pool leaves to the ordinary heap, and how many empty blocks it keeps.
struct HugePagePoolLimits {
  std::size_t heapBelow = 64 * 1024;  // smaller arrays
  std::size_t heapAbove = SIZE_MAX;   // larger arrays; one larger than a block otherwise gets a block of its own
  std::size_t spareBlocks = 0;        // empty blocks kept for the next arrays instead of going back to the system
};

// Arrays of hundreds of kilobytes written whole right after they are taken (a chart's points, the values of log
// rows): taken page by page from the system, the first touch of each 4 KiB page costs many times more than
// writing it; blocks of 64 MiB asked to be backed by 2 MiB pages cut those faults 512-fold. An array freed is kept
// for the next of exactly its size. A block whose last array is freed goes back to the system, unless it is kept
// as one of the limits' spare blocks (for arrays freed and taken again whole, as a chart built anew). Thread-safe.
// AddressSanitizer builds use the ordinary heap for every array, so that each keeps its red zones.
class CHugePagePool {
 public:
  static constexpr std::size_t kBlock = 64u << 20;
  static constexpr bool kEnabled = !DOLV_HUGE_PAGES_ASAN;

  explicit CHugePagePool(HugePagePoolLimits limits = {});
  // Gives every block back: no array of the pool may be in use any more.
  ~CHugePagePool();
  CHugePagePool(const CHugePagePool&) = delete;
  CHugePagePool& operator=(const CHugePagePool&) = delete;

  void* Alloc(std::size_t bytes);
  // Any array of the pool, including pieces of a taken block; memory that is not the pool's goes to the heap. Never
  // allocates: what keeping a freed array needs is made when the array is handed out.
  void Free(void* p, std::size_t bytes) noexcept;

  // A whole block of kBlock bytes for a caller that cuts it itself without the lock (a thread's arena); only
  // where kEnabled. Its pieces, none larger than heapAbove, are freed through Free, on any thread. Once handed
  // back with the number of pieces cut from it, the block goes when the last of them is freed.
  char* TakeBlock();
  void HandBack(char* block, std::size_t pieces) noexcept;

 private:
  struct Block;
  Block* NewBlock(std::size_t size);  // under the lock
  void Emptied(Block* b) noexcept;    // under the lock
  void Forget(Block* b) noexcept;     // under the lock: drops it from the address table
  Block* Find(const void* p) const;   // under the lock

  const HugePagePoolLimits m_limits;
  std::mutex m_lock;
  std::unordered_map<std::uintptr_t, Block*> m_byKey;  // every block in use, under each kBlock it covers
  std::vector<Block*> m_shared;  // blocks of arrays in order of making; the last one is being filled
  std::vector<Block*> m_spare;   // empty blocks of the standard size, their pages still there
  std::atomic<bool> m_taken{false};  // once set, small pieces may be the pool's: Free looks them up
};
