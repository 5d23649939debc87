// Memory for large arrays in blocks backed by huge pages, reused array by array of one size.
#pragma once
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

// Arrays of hundreds of kilobytes written whole right after they are taken: taken page by page from the system,
// the first touch of each 4 KiB page costs many times more than writing it; blocks of 64 MiB asked to be backed
// by 2 MiB pages cut those faults 512-fold. An array freed is kept for the next of exactly its size. A block whose
// last array is freed is kept for the next arrays while no more than four are kept so (arrays of this kind are
// freed and taken again whole, as a chart is built anew), else it goes back to the system. Thread-safe. Smaller
// arrays, and AddressSanitizer builds (so that every array keeps its red zones), use the ordinary heap.
class CHugePagePool {
 public:
  void* Alloc(std::size_t bytes);
  void Free(void* p, std::size_t bytes) noexcept;

 private:
  struct Block {
    char* base = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
    std::size_t live = 0;
    std::unordered_map<std::size_t, std::vector<char*>> free;
  };
  std::mutex m_lock;
  std::vector<Block*> m_blocks;  // the last one is the one being filled
  std::vector<Block*> m_spare;   // empty blocks of the standard size, their pages still there
};
