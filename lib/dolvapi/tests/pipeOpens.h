// Test helper: a pipe (FIFO) at a file's name that counts the opens of it, for the writers that must never open one.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

// Counts the opens of a pipe (FIFO) that it makes at path: a thread opens it for writing again and again, each open
// waiting for a reader, so that an open for reading neither waits nor goes unseen. A second name of the pipe, keep,
// lets the destructor end the last wait even when path is gone.
class PipeOpens {
 public:
  PipeOpens(const std::string& path, const std::string& keep) : keep_(keep) {
    made_ = mkfifo(path.c_str(), 0644) == 0 && link(path.c_str(), keep.c_str()) == 0;
    if (made_) thread_ = std::thread([this] {
        while (!stop_) {
          const int fd = ::open(keep_.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0) return;
          if (!stop_) ++count_;
          ::close(fd);
        }
      });
  }
  ~PipeOpens() {
    if (!made_) return;
    stop_ = true;
    const int fd = ::open(keep_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // ends a waiting open
    thread_.join();
    if (fd >= 0) ::close(fd);
    ::unlink(keep_.c_str());
  }
  bool made() const { return made_; }
  int count() const { return count_; }

 private:
  std::string keep_;
  bool made_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};
