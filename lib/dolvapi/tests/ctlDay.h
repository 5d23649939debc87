// Test helper: a scripted day of a simulated battery of two strings of four modules, polled on the test clock
// and driven by its current sensors: charge, float, a discharge at noon, charge again with a temperature alarm
// and a paused equalizing, float into the night. Every poll is recorded with the state and the frames it sent.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/tests/ctlFixture.h"

struct DayPoll {
  int64_t t;  // seconds after the start of the day
  int result;
  uint32_t state;
  uint16_t alarm;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::string> messages;

  size_t framesWith(uint8_t command, uint16_t address = 0) const {
    size_t n = 0;
    for (const auto& f : frames)
      if (f[3] == command && (address == 0 || (f[1] << 8 | f[2]) == address)) ++n;
    return n;
  }
  size_t said(const std::string& m) const {
    size_t n = 0;
    for (const auto& s : messages) n += s == m;
    return n;
  }
};

class CtlDay : public CtlOnPty {
 protected:
  static constexpr int64_t kHour = 3600;
  static constexpr double kDischargeAmps = -30.0;

  // The simulated module i: its temperature and impedance differ a little from its neighbours'.
  static uint8_t temperatureCode(int i) { return static_cast<uint8_t>(126 + i); }  // 24.0 + i/2 degrees
  static uint16_t impedance(int i) { return static_cast<uint16_t>(400 + 10 * i); }

  void currents(double amps) {
    bat.edit([&](SimBatteryState& s) {
      for (auto& sensor : s.sensors) {
        sensor.value = static_cast<int32_t>(std::lround(amps * 10));
        sensor.second = 25;  // 2.5 A ripple
      }
    });
  }
  void voltages(uint16_t string0, uint16_t string1) {
    bat.edit([&](SimBatteryState& s) {
      for (int i = 0; i < 8; ++i) s.modules[i].voltage = i < 4 ? string0 : string1;
    });
  }
  // The frames of a poll are those the host was shown as sent (class 4): a broadcast awaits no reply and may
  // reach the simulator only after the poll returned.
  void poll() {
    host.clear();
    const int r = DOLVPoll(ctx);
    DayPoll p{clock.get() - kCtlStart, r, DOLVGetState(ctx), DOLVGetAlarm(ctx), {}, trace.messages()};
    for (const auto& c : host.of(4, 11)) p.frames.push_back(c.data);
    bat.sim().clear();
    trace.clear();
    day.push_back(std::move(p));
  }
  // Polls every `step` seconds while the next poll stays at or before `end` (seconds after the start).
  void pollUntil(int64_t end, int64_t step) {
    while (clock.get() - kCtlStart + step <= end) {
      clock.advance(step);
      poll();
    }
  }

  void runDay() {
    dolvCONFIG cfg = batteryConfig(2, 4);
    cfg.system.nSysCfgFlags = 0x01 | 0x04 | 0x80;  // sensors present, they alone judge the state, fast discharge
    cfg.system.eqBroadcastDiff = 0.05;
    cfg.system.voltAvgWnd = 1;
    cfg.system.tempAvgWnd = 1;
    bat.edit([](SimBatteryState& s) {
      for (int i = 0; i < 8; ++i) {
        s.modules[i].temperature = temperatureCode(i);
        s.modules[i].impedance = impedance(i);
      }
    });
    ASSERT_EQ(openBus(), 1);
    ASSERT_EQ(DOLVInitialize(ctx, &cfg), 1);
    bat.sim().clear();
    trace.clear();

    // 00:00 charging at 5 A.
    currents(5);
    voltages(13500, 13500);
    poll();
    pollUntil(600, 61);
    // 00:10 string 1 rises: the strings drift apart for one broadcast.
    voltages(13500, 13650);
    pollUntil(1800, 61);
    // 00:30 float charging until noon, polled every half hour.
    currents(0.5);
    pollUntil(12 * kHour - 1, 1800);
    // 12:00 discharge at 30 A; module 3 drops below its voltage alarm at 12:40.
    currents(kDischargeAmps);
    voltages(12400, 12400);
    pollUntil(12 * kHour + 40 * 60, 61);
    bat.edit([](SimBatteryState& s) { s.modules[2].voltage = 9800; });
    pollUntil(13 * kHour, 61);
    // 13:00 charging at 20 A; module 6 runs hot from 14:00 to 14:30.
    currents(20);
    voltages(13600, 13600);
    pollUntil(14 * kHour, 61);
    bat.edit([](SimBatteryState& s) { s.modules[5].temperature = 78 + 2 * 37; });
    pollUntil(14 * kHour + 30 * 60, 61);
    bat.edit([](SimBatteryState& s) { s.modules[5].temperature = temperatureCode(5); });
    pollUntil(15 * kHour, 61);
    // 15:00 the host pauses equalizing for an hour.
    DOLVPauseEqualizing(ctx, 1, 3600);
    pollUntil(16 * kHour + 30 * 60, 61);
    // 16:30 float charging into the night.
    currents(0.5);
    pollUntil(24 * kHour - 60, 1800);
  }

  // The polls at or after t (seconds after the start) and before `until`.
  std::vector<const DayPoll*> between(int64_t t, int64_t until) const {
    std::vector<const DayPoll*> out;
    for (const auto& p : day)
      if (p.t >= t && p.t < until) out.push_back(&p);
    return out;
  }
  const DayPoll& firstAt(int64_t t) const {
    for (const auto& p : day)
      if (p.t >= t) return p;
    return day.back();
  }

  std::vector<DayPoll> day;
};
