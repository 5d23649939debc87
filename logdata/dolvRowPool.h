// Memory for the values of log rows: large blocks backed by huge pages, reused row by row.
#pragma once
#include <cstddef>
#include <new>

// A year of a large installation is hundreds of megabytes of rows. Taken page by page from the system, the
// first touch of each 4 KiB page costs more than reading and decoding it; blocks of 64 MiB asked to be backed by
// 2 MiB pages cut those faults 512-fold. Rows of one size are reused exactly; a block goes back to the system when
// its last row is freed. Thread-safe. AddressSanitizer builds use the ordinary heap so every row keeps its red zones.
void* DolvRowAlloc(std::size_t bytes);
void DolvRowFree(void* p, std::size_t bytes) noexcept;

template <class T>
struct DolvRowAllocator {
  using value_type = T;
  DolvRowAllocator() = default;
  template <class U>
  DolvRowAllocator(const DolvRowAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(DolvRowAlloc(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { DolvRowFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const DolvRowAllocator<U>&) const noexcept {
    return true;
  }
};
