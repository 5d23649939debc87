// Test helper: watches the program's fsync calls, for writers whose data or new names must reach the disk. This test
// program has an fsync of its own (syncWatch.cpp) that stands before the C library's for every call the program and
// its static libraries make; it passes each call to the kernel unchanged unless a watch says otherwise.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace syncwatch {

struct Call {
  dev_t dev = 0;
  ino_t ino = 0;
  bool folder = false;  // the descriptor was a folder's
  bool probe = false;   // what the watch's probe answered at that moment
  bool failed = false;  // the watch failed the call
};

// While alive, records every fsync: the file or folder it was for, and the answer of probe (when given), asked just
// before the call. A call for refuse (a file's path, when given) fails with EIO, as a disk that cannot write does,
// and never reaches the kernel. One watch at a time.
class Watch {
 public:
  explicit Watch(std::function<bool()> probe = {}, const std::string& refuse = {});
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  std::vector<Call> calls() const;
  // Whether a call was for what stands at path (compared by device and inode) and found the probe true.
  bool syncedWhile(const std::string& path) const;
  // Whether any call was for what stands at path.
  bool synced(const std::string& path) const;
};

}  // namespace syncwatch
