// Test helper: a pipe (FIFO) at a file's name that counts the opens of it, for the writers that must never open one.
#pragma once
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

// Counts the opens for reading of a pipe (FIFO) that it makes at path: the ones that would wait for a writer. A thread
// opens the pipe for writing again and again, so that such an open does not wait for ever where the code under test
// makes one. The count comes from the kernel's close events (inotify), queued before the close returns: once the code
// under test has returned, it is 0 exactly when that code opened the pipe for reading not once (opens in a row may
// count as one, as the kernel merges equal events). A second name of the pipe, keep, lets the destructor end the
// thread's last wait even when path is gone.
//
// opens() counts every open of the pipe, for reading or writing, from the kernel's open events: the thread's own
// opens go through only while another process or thread holds the pipe open to read, so a count of 0 once the code
// under test has returned says that it never opened the pipe in any way.
class PipeOpens {
 public:
  PipeOpens(const std::string& path, const std::string& keep) : keep_(keep) {
    made_ = mkfifo(path.c_str(), 0644) == 0 && link(path.c_str(), keep.c_str()) == 0;
    notify_ = made_ ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    made_ = notify_ >= 0 && inotify_add_watch(notify_, keep.c_str(), IN_CLOSE_NOWRITE | IN_OPEN) >= 0;
    if (made_) thread_ = std::thread([this] {
        while (!stop_) {
          const int fd = ::open(keep_.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0) return;
          ::close(fd);
        }
      });
  }
  ~PipeOpens() {
    if (thread_.joinable()) {
      stop_ = true;
      const int fd = ::open(keep_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // ends a waiting open
      thread_.join();
      if (fd >= 0) ::close(fd);
    }
    if (notify_ >= 0) ::close(notify_);
    ::unlink(keep_.c_str());
  }
  PipeOpens(const PipeOpens&) = delete;
  PipeOpens& operator=(const PipeOpens&) = delete;

  bool made() const { return made_; }
  // The opens for reading closed so far, as above (the thread opens for writing only).
  int count() {
    drain();
    return count_;
  }
  // Every open so far, as above.
  int opens() {
    drain();
    return opens_;
  }

 private:
  void drain() {
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(notify_, events, sizeof events)) > 0;)
      for (const char* p = events; p < events + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->mask & IN_CLOSE_NOWRITE) ++count_;
        if (e->mask & IN_OPEN) ++opens_;
        p += sizeof(inotify_event) + e->len;
      }
  }

  std::string keep_;
  bool made_ = false;
  int notify_ = -1;
  int count_ = 0;
  int opens_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
