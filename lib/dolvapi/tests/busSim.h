// Test helper: a simulated bus device on the master side of a pty pair. It logs every request frame and
// answers each with the next scripted reply (a proper frame, raw, possibly corrupt bytes, or silence), or,
// when none is scripted, through its responder (a device model such as SimBattery).
#pragma once
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/dolvapi/tests/ptyPair.h"

// CRC-8/MAXIM written out on its own (reflected polynomial 0x8C), so that the simulator does not borrow the
// library's routine.
inline uint8_t simCrc8(const uint8_t* p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
  }
  return crc;
}

inline std::vector<uint8_t> simFrame(uint16_t address, uint8_t command, std::vector<uint8_t> data) {
  std::vector<uint8_t> f = {0x23, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), command};
  data.resize(6, 0);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(simCrc8(f.data(), 10));
  return f;
}

struct SimReply {
  enum Kind { Answer, Raw, Silence } kind = Silence;
  std::vector<uint8_t> bytes;          // Answer: the data bytes; Raw: the bytes sent as they are
  std::optional<uint16_t> address;     // Answer: another address than the request's
  std::optional<uint8_t> command;      // Answer: another command than the request's

  static SimReply answer(std::vector<uint8_t> data) { return {Answer, std::move(data), {}, {}}; }
  static SimReply from(uint16_t address, uint8_t command, std::vector<uint8_t> data) {
    return {Answer, std::move(data), address, command};
  }
  static SimReply raw(std::vector<uint8_t> bytes) { return {Raw, std::move(bytes), {}, {}}; }
  static SimReply silence() { return {}; }
};

class BusSim {
 public:
  explicit BusSim(const PtyPair& pty) : fd_(pty.master()), thread_([this] { run(); }) {}
  ~BusSim() {
    stop_ = true;
    thread_.join();
  }
  BusSim(const BusSim&) = delete;
  BusSim& operator=(const BusSim&) = delete;

  void script(std::vector<SimReply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }
  // Answers each request that finds no scripted reply: the bytes to send back, none for silence. Runs on
  // the simulator's thread, outside its lock.
  using Responder = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;
  void respond(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
  }
  std::vector<std::vector<uint8_t>> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The requests seen once `count` have come in, or after `ms` whatever came (frames that await no reply
  // may still be on their way when the operation returns). A short `ms` looks for frames that should not come.
  std::vector<std::vector<uint8_t>> waitRequests(size_t count, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (requests_.size() >= count || std::chrono::steady_clock::now() >= end) return requests_;
      }
      ::usleep(1000);
    }
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    replies_.clear();
  }

 private:
  void run() {
    std::vector<uint8_t> pending;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      uint8_t buf[64];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      pending.insert(pending.end(), buf, buf + n);
      while (pending.size() >= 11) {
        std::vector<uint8_t> request(pending.begin(), pending.begin() + 11);
        pending.erase(pending.begin(), pending.begin() + 11);
        std::vector<uint8_t> out;
        Responder responder;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(request);
          if (replies_.empty()) {
            responder = responder_;
          } else {
            SimReply r = replies_.front();
            replies_.pop_front();
            if (r.kind == SimReply::Answer) {
              const uint16_t address = r.address ? *r.address : static_cast<uint16_t>(request[1] << 8 | request[2]);
              out = simFrame(address, r.command ? *r.command : request[3], r.bytes);
            } else if (r.kind == SimReply::Raw) {
              out = r.bytes;
            }
          }
        }
        if (responder) out = responder(request);
        size_t done = 0;
        while (done < out.size()) {
          ssize_t w = ::write(fd_, out.data() + done, out.size() - done);
          if (w > 0) done += static_cast<size_t>(w);
        }
      }
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<SimReply> replies_;
  std::vector<std::vector<uint8_t>> requests_;
  Responder responder_;
  std::thread thread_;  // last: starts once the members above exist
};
