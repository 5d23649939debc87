// Test helper: a bus port object opened on a pty pair, with a settable pacing clock that records its sleeps.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvBusTesting.h"
#include "lib/dolvapi/tests/ptyPair.h"

// How long the bus waits for a simulated device's answer. Silence costs this much per case, but the simulator's
// thread may be kept from running for a good part of a second on a loaded machine, and an answer that comes after
// it counts as silence.
constexpr uint32_t kSimAnswerTimeoutMs = 1000;

struct FakePaceClock {
  static uint64_t& now() {
    static uint64_t t = 0;
    return t;
  }
  static int& reads() {
    static int n = 0;
    return n;
  }
  static std::vector<uint32_t>& sleeps() {
    static std::vector<uint32_t> s;
    return s;
  }
  static uint64_t Now() {
    ++reads();
    return now();
  }
  static void Sleep(uint32_t ms) {
    sleeps().push_back(ms);
    now() += ms;
  }
  static void install(uint64_t start) {
    now() = start;
    reads() = 0;
    sleeps().clear();
    busSetPaceClock(&Now, &Sleep);
  }
  static void uninstall() { busSetPaceClock(nullptr, nullptr); }
};

// Event and frame callbacks collected for checks.
struct BusEvent {
  uint32_t event;
  uint16_t address;
  uint8_t command;
  uint16_t value;
  uint16_t receivedAddress;
  uint8_t receivedCommand;
  bool operator==(const BusEvent&) const = default;
};

struct BusRecorder {
  static std::vector<BusEvent>& events() {
    static std::vector<BusEvent> e;
    return e;
  }
  static std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& frames() {
    static std::vector<std::pair<uint32_t, std::vector<uint8_t>>> f;
    return f;
  }
  static void OnEvent(uint32_t event, uint16_t address, uint8_t command, uint16_t value, uint16_t ra, uint8_t rc) {
    events().push_back({event, address, command, value, ra, rc});
  }
  static void OnFrame(uint32_t direction, const uint8_t* bytes, uint16_t count) {
    frames().emplace_back(direction, std::vector<uint8_t>(bytes, bytes + count));
  }
  static void clear() {
    events().clear();
    frames().clear();
  }
};

class BusOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    FakePaceClock::install(1000000);
    BusRecorder::clear();
    busUseRealPortOpen(true);
    port = busOpen("COM3:9600,N,8,1", &interval, &counters);
    busUseRealPortOpen(false);
    ASSERT_NE(port, nullptr);
    busSetTimeout(port, kSimAnswerTimeoutMs);
    busInstallFrameCallback(port, &BusRecorder::OnFrame);
    busInstallEventCallback(port, &BusRecorder::OnEvent, 7);
  }
  void TearDown() override {
    busClose(port);
    FakePaceClock::uninstall();
  }

  PtyPair pty;
  uint32_t interval = 20;
  DOLVBusCounters counters{};
  DOLVBusPort* port = nullptr;
};
