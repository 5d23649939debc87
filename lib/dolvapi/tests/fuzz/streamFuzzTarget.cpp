// Fuzz target: any bytes as a log stream file, opened, walked chunk by chunk and decoded as the viewer does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/dolvapi/tests/streamFixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The library opens files by path: an anonymous memory file keeps the run off the disk.
  int fd = memfd_create("dolvfuzz", 0);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  fixture::walk(path.c_str(), DOLV_STREAM_READ);
  fixture::walk(path.c_str(), DOLV_STREAM_READ | DOLV_STREAM_FAHRENHEIT);
  close(fd);
  return 0;
}
