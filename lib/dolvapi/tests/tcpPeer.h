// Test helper: a peer on a loopback TCP port, played by the test.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

// A listening socket on 127.0.0.1 with an ephemeral port, and its one accepted peer.
class TcpPeer {
 public:
  TcpPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    // The bind left the port at zero, so the kernel chose one; getsockname reads it back for
    // port().
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TcpPeer() {
    dropPeer();
    ::close(listen_);
  }
  int port() const { return port_; }
  bool accept(int ms = 30000) {
    pollfd p{listen_, POLLIN, 0};
    // A timeout returns before dropPeer, so an earlier peer stays connected until a new connection
    // replaces it.
    if (::poll(&p, 1, ms) != 1) return false;
    dropPeer();
    fd_ = ::accept(listen_, nullptr, nullptr);
    return fd_ >= 0;
  }
  void dropPeer() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 keeps a second drop, such as the destructor's, from closing a descriptor
    // number that is in use again.
    fd_ = -1;
  }
  void send(const std::vector<uint8_t>& b) { ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
  std::vector<uint8_t> receive(size_t count, int ms = 30000) { return receiveFrom(fd_, count, ms); }
  static std::vector<uint8_t> receiveFrom(int fd, size_t count, int ms) {
    std::vector<uint8_t> out;
    // One deadline covers the whole read, so bytes trickling in do not extend the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) != 1) break;
      uint8_t buf[64];
      // Takes no more than is still wanted, at most 64 bytes at a time; later bytes stay in the
      // socket for the next read.
      ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    // Shorter than count after a timeout, a closed connection or an error.
    return out;
  }

 private:
  int listen_ = -1;
  int fd_ = -1;
  int port_ = 0;
};
