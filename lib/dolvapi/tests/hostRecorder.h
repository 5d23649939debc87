// Test helper: a host hook that records every call (class, code, a copy of the data record) and answers
// from a script; and a test clock whose sleep advances it, so the library's waits take no real time.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/src/dolvTesting.h"
#include "support/clock.h"

struct HostCall {
  DOLVContext* ctx;
  uint32_t eventClass;
  uint32_t code;
  std::vector<uint8_t> data;  // the record's bytes (as many as the test said the class carries)
  uint32_t replyIn;           // the reply word as the library preset it
  const void* dataPointer;
};

// While alive, the recorder is the process's host. `answer` may change the data and the reply.
class HostRecorder {
 public:
  using Answer = std::function<void(const HostCall& call, void* data, uint32_t* reply)>;
  HostRecorder() {
    calls().clear();
    answer() = nullptr;
    previous_ = DOLVSetHostHook(&Hook);
  }
  ~HostRecorder() {
    DOLVSetHostHook(previous_);
    answer() = nullptr;
  }
  HostRecorder(const HostRecorder&) = delete;
  HostRecorder& operator=(const HostRecorder&) = delete;

  void onCall(Answer a) { answer() = std::move(a); }
  const std::vector<HostCall>& all() const { return calls(); }
  std::vector<HostCall> of(uint32_t eventClass, uint32_t code) const {
    std::vector<HostCall> out;
    for (const auto& c : calls())
      if (c.eventClass == eventClass && c.code == code) out.push_back(c);
    return out;
  }
  void clear() { calls().clear(); }

  // Bytes of the data record by class and code, for the copy kept with each call.
  static size_t recordSize(uint32_t eventClass, uint32_t code) {
    if (eventClass == 1) {
      switch (code) {
        case 1: case 2: case 16: return 16;
        case 4: return 24;
        case 8: return 20;
        case 64: return 8;
        case 128: return 4;
        case 256: return 16;
        default: return 0;
      }
    }
    if (eventClass == 2 || eventClass == 4) return code;  // the frame bytes, code = count
    if (eventClass == 16) return 4;
    if (eventClass == 32) return 2;
    if (eventClass == 64) return 8;
    return 0;
  }

 private:
  static std::vector<HostCall>& calls() {
    static std::vector<HostCall> c;
    return c;
  }
  static Answer& answer() {
    static Answer a;
    return a;
  }
  static int Hook(DOLVContext* ctx, uint32_t eventClass, uint32_t code, void* data, uint32_t* reply) {
    HostCall call{ctx, eventClass, code, {}, reply ? *reply : 0xDEADBEEF, data};
    const size_t n = recordSize(eventClass, code);
    if (data && n) call.data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
    calls().push_back(call);
    if (answer()) answer()(call, data, reply);
    return 0;
  }
  DOLVHostHookProc previous_ = nullptr;
};

// A fixed test clock (seconds) that the library's sleep advances; the sleeps are recorded in ms.
class TestClock {
 public:
  explicit TestClock(int64_t start) {
    now() = start;
    sleeps().clear();
    subMs() = 0;
    qstd::ClockSetHook(&Now);
    previous_ = utilSetSleepHook(&Sleep);
  }
  ~TestClock() {
    utilSetSleepHook(previous_);
    qstd::ClockSetHook(nullptr);
  }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  void set(int64_t t) { now() = t; }
  void advance(int64_t seconds) { now() += seconds; }
  int64_t get() const { return now(); }
  static std::vector<uint32_t>& sleeps() {
    static std::vector<uint32_t> s;
    return s;
  }

 private:
  static int64_t& now() {
    static int64_t t = 0;
    return t;
  }
  static uint32_t& subMs() {
    static uint32_t ms = 0;
    return ms;
  }
  static int64_t Now() { return now(); }
  static void Sleep(uint32_t ms) {
    sleeps().push_back(ms);
    subMs() += ms;
    now() += subMs() / 1000;
    subMs() %= 1000;
  }
  UtilSleepHook previous_ = nullptr;
};
