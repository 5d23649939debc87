// Memory for the values of log rows: large blocks backed by huge pages, reused row by row.
#pragma once
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

// A year of a large installation is hundreds of megabytes of rows. Taken page by page from the system, the
// first touch of each 4 KiB page costs more than reading and decoding it; blocks of 64 MiB asked to be backed by
// 2 MiB pages cut those faults 512-fold. Rows of one size are reused exactly; a block goes back to the system when
// its last row is freed. Thread-safe. AddressSanitizer builds use the ordinary heap so every row keeps its red zones.
void* DolvRowAlloc(std::size_t bytes);
void DolvRowFree(void* p, std::size_t bytes) noexcept;

// While alive, every row (and row-list node) its thread allocates is cut from the arena's own blocks, one after
// the other and without a lock: what a reading thread uses for the rows of the files it reads. Rows cut from an
// arena are not reused one by one; each block goes back to the system once the arena has left it and its last
// row is freed, on whatever thread. Arenas nest; one is used only by the thread that made it.
class CDolvRowArena {
 public:
  CDolvRowArena();
  ~CDolvRowArena();
  CDolvRowArena(const CDolvRowArena&) = delete;
  CDolvRowArena& operator=(const CDolvRowArena&) = delete;
  void* Alloc(std::size_t bytes);

 private:
  CDolvRowArena* m_previous;
  void* m_block = nullptr;
  char* m_next = nullptr;
  char* m_end = nullptr;
  std::size_t m_cut = 0;
};

template <class T>
struct DolvRowAllocator {
  using value_type = T;
  DolvRowAllocator() = default;
  template <class U>
  DolvRowAllocator(const DolvRowAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(DolvRowAlloc(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { DolvRowFree(p, n * sizeof(T)); }
  // Values made without arguments (resize, a count given to the constructor) are default-initialised: left
  // unset for the plain value structs of a row, which the readers fill right after. Writing them twice would
  // cost as much as decoding them.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const DolvRowAllocator<U>&) const noexcept {
    return true;
  }
};
