// Fuzz target: any bytes as a log file, keyed and read the way the device loader reads a format-1 file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "logdata/dolvData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Readers open files by path: an anonymous memory file keeps the run off the disk.
  int fd = memfd_create("dolvfuzz1", 0);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  CDolvHeader header;
  if (header.Open(path)) {
    CDolvData set;
    if (set.Open(path)) {
      set.AddFile(0, path);
      set.AddFile(0, path);  // a second copy interleaves with the first
      for (const CDolvRecord& r : set.Samples())
        if (r.values.size() != set.Header().modules) __builtin_trap();
      set.GetDescription(0, 0);
      set.SmoothSteps();
    }
  }
  close(fd);
  return 0;
}
