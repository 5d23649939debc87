// Test helper: a pseudo-terminal pair that stands in for a serial line. The library opens the slave as "COMn";
// the test (or its simulated device) talks through the master.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvXpl.h"

class PtyPair {
 public:
  PtyPair() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    slavePath_ = name;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    Path() = slavePath_;
    previous_ = XPLSetSerialPathResolver(&Resolve);
  }
  ~PtyPair() {
    XPLSetSerialPathResolver(previous_);
    Path().clear();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

  void send(const std::vector<uint8_t>& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
    ::tcdrain(master_);
  }

  // Reads from the master until `count` bytes came or `ms` passed.
  std::vector<uint8_t> receive(size_t count, int ms = 30000) const {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t buf[256];
      ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
      if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  // Waits until the slave side has `count` bytes ready to read (or `ms` passed).
  static bool waitAvailable(int handle, int count, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (XPLGetAvailable(handle) < count) {
      if (std::chrono::steady_clock::now() >= end) return false;
      ::usleep(1000);
    }
    return true;
  }

 private:
  static std::string& Path() {
    static std::string path;
    return path;
  }
  static const char* Resolve(int) { return Path().c_str(); }

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  XPLSerialPathResolver previous_ = nullptr;
};
