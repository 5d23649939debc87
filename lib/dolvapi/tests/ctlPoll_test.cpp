// Tests of the polling cycle against the simulated battery on the test clock: its schedule, impedance boost
// passes, the periodic check, cancelling, the discharge counter, strings without a measured cell, thermal
// runaway and the voltage difference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvCounter.h"
#include "lib/dolvapi/src/dolvCtrl.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/tests/ctlFixture.h"

namespace {

class CtlPoll : public CtlOnPty {
 protected:
  void SetUp() override {
    CtlOnPty::SetUp();
    cfg = batteryConfig(2, 4);
  }
  void start() {
    ASSERT_EQ(openBus(), 1);
    ASSERT_EQ(DOLVInitialize(ctx, &cfg), 1) << trace.text();
    bat.sim().clear();
    trace.clear();
    host.clear();
  }
  // One poll `seconds` after the previous one.
  int pollAfter(int64_t seconds) {
    clock.advance(seconds);
    return DOLVPoll(ctx);
  }
  // Sensor values in tenths of an ampere (revision 4 sensors, multiplier 1).
  void currents(double amps) {
    bat.edit([&](SimBatteryState& s) {
      for (auto& sensor : s.sensors) sensor.value = static_cast<int32_t>(std::lround(amps * 10));
    });
  }
  dolvCONFIG cfg;
};

// A poll before `pollRate` seconds have passed sends nothing and reports the module count as not due.
TEST_F(CtlPoll, NotDueSendsNothing) {
  start();
  int notDue = 1;
  EXPECT_EQ(DOLVPollCount(ctx, &notDue), 8);
  EXPECT_EQ(notDue, 0);
  bat.sim().clear();
  clock.advance(30);
  EXPECT_EQ(DOLVPollCount(ctx, &notDue), 8);
  EXPECT_EQ(notDue, 1);
  EXPECT_EQ(DOLVPollEx(ctx, &notDue), 1);
  EXPECT_TRUE(bat.sim().waitRequests(1, 50).empty());
  clock.advance(31);
  EXPECT_EQ(DOLVPollCount(ctx, &notDue), 8);
  EXPECT_EQ(notDue, 0);
  EXPECT_EQ(bat.requestsFor(0x14).size(), 8u);
}

TEST_F(CtlPoll, RefusesALayoutThatDoesNotDivide) {
  start();
  ASSERT_EQ(dolvAllocStrings(ctx, 3, &cfg.strings), 1);
  EXPECT_EQ(DOLVPoll(ctx), 0);
  EXPECT_EQ(count("Err: 3 strings are not valid with 8 modules\n"), 1u);
  dolvFreeModules(ctx);
  EXPECT_EQ(DOLVPoll(ctx), 0);
  EXPECT_EQ(count("Ops: syserr or zero strings/modules to poll\n"), 1u);
}

// With tImpcBootRate 600 the boost timer starts 420 s in the past: the first boost pass falls due 180 s after
// the start and measures every module in one cycle; the next due cycle ends it. Later passes measure one module
// per cycle.
TEST_F(CtlPoll, ImpedanceBoostPasses) {
  cfg.debug.tImpcBootRate = 600;
  start();
  ASSERT_EQ(pollAfter(0), 1);
  EXPECT_EQ(count("PollTimerImpBoot starts with off(-420)\n"), 1u);
  for (int64_t t : {61, 61}) ASSERT_EQ(pollAfter(t), 1);
  EXPECT_TRUE(bat.requestsFor(0x13).empty());
  ASSERT_EQ(pollAfter(61), 1);  // 183 s after the start
  EXPECT_EQ(bat.requestsFor(0x13).size(), 8u);
  EXPECT_EQ(bat.requestsFor(0x44).size(), 8u);
  EXPECT_EQ(host.of(1, 512).size(), 1u);
  EXPECT_EQ(ctx->boostPasses, 0);
  bat.sim().clear();
  ASSERT_EQ(pollAfter(61), 1);
  EXPECT_TRUE(bat.requestsFor(0x13).empty());
  EXPECT_EQ(host.of(1, 1024).size(), 1u);
  EXPECT_EQ(ctx->boostPasses, 1);
  EXPECT_GT(avgCount(&ctx->allImpcAvg), 0);

  // The second boost pass, 600 s later, goes one module per cycle.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(pollAfter(61), 1);
  bat.sim().clear();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pollAfter(61), 1);
  EXPECT_EQ(bat.requestsFor(0x13).size(), 3u);
}

// After three boost passes the boost timer stops and the impedance schedule takes over: its first pass comes at
// the schedule's first fire time at least tImpcBootRate after that, measures one module per cycle, ends the boost
// passes for good (the counter becomes 6 at its last module) and moves the schedule to its next fire time.
TEST_F(CtlPoll, ScheduledImpedancePassAfterTheBoostPasses) {
  cfg = batteryConfig(1, 2);
  cfg.debug.tImpcBootRate = 120;
  std::snprintf(cfg.system.pollRateImp, sizeof cfg.system.pollRateImp, "%s", "0 */15 * * * *");
  start();
  struct Cycle {
    int64_t at;  // seconds after the start
    std::vector<uint16_t> measured;
    size_t passStarts, passEnds;
    uint8_t boostPasses;
  };
  const std::vector<Cycle> expected = {
      {0, {}, 0, 0, 0},      {61, {}, 0, 0, 0},     {122, {1, 2}, 1, 0, 0},  // the first pass: all at once
      {183, {}, 0, 1, 1},    {244, {}, 0, 0, 1},    {305, {1}, 1, 0, 1},     {366, {2}, 0, 0, 1},
      {427, {}, 0, 1, 2},    {488, {}, 0, 0, 2},    {549, {1}, 1, 0, 2},     {610, {2}, 0, 0, 2},
      {671, {}, 0, 1, 3},    {732, {}, 0, 0, 3},  // the schedule is armed: 00:12:12 + 120 s -> 00:15:00
      {793, {}, 0, 0, 3},    {854, {}, 0, 0, 3},    {915, {1}, 1, 0, 3},     {976, {2}, 0, 0, 6},
      {1037, {}, 0, 1, 6},   {1098, {}, 0, 0, 6},   {1770, {}, 0, 0, 6},     {1831, {1}, 1, 0, 6},
  };
  const int64_t base = clock.get();  // the schedule fires on the wall clock's quarter hours
  ASSERT_LT(base - kCtlStart, 12);
  for (const auto& c : expected) {
    SCOPED_TRACE(c.at);
    bat.sim().clear();
    host.clear();
    clock.set(base + c.at);
    ASSERT_EQ(DOLVPoll(ctx), 1);
    std::vector<uint16_t> measured;
    for (const auto& r : bat.requestsFor(0x13)) measured.push_back(static_cast<uint16_t>(r[1] << 8 | r[2]));
    EXPECT_EQ(measured, c.measured);
    EXPECT_EQ(host.of(1, 512).size(), c.passStarts);
    EXPECT_EQ(host.of(1, 1024).size(), c.passEnds);
    EXPECT_EQ(ctx->boostPasses, c.boostPasses);
    if (c.at == 732) {
      EXPECT_FALSE(timerIsRunning(&ctx->timers[DOLV_TIMER_IMPC_BOOST]));
      EXPECT_EQ(ctx->impcPoll->nextRun, kCtlStart + 900);
    }
    if (c.at == 1037) {
      EXPECT_EQ(ctx->impcPoll->nextRun, kCtlStart + 1800);
    }
  }
}

// The relay/aux devices and the converter's bus-error blocks are read with each string's values: the relay read
// follows the string's modules.
TEST_F(CtlPoll, RelaysAndConverterCountersAreReadWithEachString) {
  cfg.system.nSysCfgFlags |= 0x10;
  cfg.relayAux.count = 2;
  cfg.debug.busErrorCounters = 1;
  bat.edit([](SimBatteryState& s) { s.relays.assign(2, SimRelay{}); });
  start();
  ASSERT_EQ(pollAfter(0), 1);
  EXPECT_EQ(bat.requestsFor(0x14, 0x8000).size(), 2u);
  EXPECT_EQ(bat.requestsFor(0x14, 0x8001).size(), 2u);
  EXPECT_EQ(bat.requestsFor(0xE0, 1000).size(), 4u);
  std::vector<uint16_t> order;  // modules and relay devices as their values were asked
  for (const auto& r : bat.requestsFor(0x14)) order.push_back(static_cast<uint16_t>(r[1] << 8 | r[2]));
  EXPECT_EQ(order, (std::vector<uint16_t>{1, 2, 3, 4, 0x8000, 0x8001, 5, 6, 7, 8, 0x8000, 0x8001}));
}

// A relay/aux device that fails more than sysAlarmDelay reads in a row raises system flag 0x800 at the end of the
// cycle; its next answer clears it. With two strings it is read twice a cycle.
TEST_F(CtlPoll, FailingRelayAuxDeviceRaisesTheSystemFlag) {
  cfg.system.nSysCfgFlags |= 0x10;
  cfg.system.sysAlarmDelay = 3;
  cfg.relayAux.count = 1;
  bat.edit([](SimBatteryState& s) { s.relays.assign(1, SimRelay{0x1, 0x2, false}); });
  start();
  ASSERT_EQ(pollAfter(0), 1);  // reads 1 and 2 fail
  EXPECT_EQ(ctx->sysFlags & 0x800, 0);
  ASSERT_EQ(pollAfter(61), 1);  // read 3 fails, read 4 is one more than the delay
  EXPECT_EQ(ctx->sysFlags & 0x800, 0x800);
  EXPECT_EQ(count("dolvRAux[0]: failed to query states\n"), 4u);
  bat.edit([](SimBatteryState& s) { s.relays[0].present = true; });
  ASSERT_EQ(pollAfter(61), 1);
  EXPECT_EQ(ctx->sysFlags & 0x800, 0);
  EXPECT_EQ(count("dolvRAux[0]: digiIn=0x1 relais=0x2\n"), 2u);
}

// The return from a discharge to charging opens the voltage-alarm suppression window: within it a module's own
// high-voltage status and the voltage-difference state raised during the discharge are suppressed with their
// messages, and no new voltage difference is raised. Outside the window nothing is suppressed.
TEST_F(CtlPoll, VoltageAlarmSuppressionWindow) {
  cfg.module.disableChargeVoltAlarm = 1;
  cfg.module.disableVoltAlarmDuration = 10;
  cfg.module.voltDiffThresholdEnabled = 1;
  cfg.module.voltDiffThreshold = 0.2;
  cfg.system.voltAvgWnd = 1;
  bat.edit([](SimBatteryState& s) {
    s.modules[5].voltage = 15000;  // above the 14.7 V alarm limit and the string's other modules
    s.modules[5].state |= 0x0004;  // the module's own high-voltage status
  });
  start();
  const moduleRECORD* m = dolvGetModule(ctx, 1, 1);
  auto suppressions = [&] {
    size_t n = 0;
    for (const auto& message : trace.messages()) n += message.rfind("suppressing ", 0) == 0;
    return n;
  };
  ASSERT_EQ(pollAfter(0), 1);
  currents(-20);
  ASSERT_EQ(pollAfter(61), 1);
  ASSERT_EQ(pollAfter(61), 1);
  ASSERT_TRUE(DOLVGetState(ctx) & DOLV_STATE_DISCHARGING);
  EXPECT_EQ(DOLVGetState(ctx) & 0x20000, 0x20000u);
  EXPECT_EQ(m->moduleState & 0x0004, 0x0004);
  EXPECT_EQ(suppressions(), 0u);

  trace.clear();
  currents(10);
  ASSERT_EQ(pollAfter(61), 1);
  ASSERT_TRUE(DOLVGetState(ctx) & DOLV_STATE_CHARGING);
  EXPECT_EQ(count("suppressing nState Voltage Diff High Alarm for 600 more seconds...\n"), 1u);
  EXPECT_EQ(count("suppressing bmvAlarm high Volt alarm for 600 more seconds...\n"), 1u);
  EXPECT_EQ(count("suppressing xAlarm high Volt alarm for 600 more seconds...\n"), 1u);
  EXPECT_EQ(DOLVGetState(ctx) & 0x20000, 0u);
  EXPECT_EQ(m->moduleState & 0x0004, 0);
  EXPECT_EQ(m->values.alarm & 0x0004, 0);

  trace.clear();
  ASSERT_EQ(pollAfter(300), 1);
  EXPECT_EQ(count("suppressing bmvAlarm high Volt alarm for 300 more seconds...\n"), 1u);
  EXPECT_EQ(DOLVGetState(ctx) & 0x20000, 0u);

  trace.clear();
  ASSERT_EQ(pollAfter(301), 1);  // the window has run out
  EXPECT_EQ(suppressions(), 0u);
  EXPECT_EQ(DOLVGetState(ctx) & 0x20000, 0x20000u);
  EXPECT_EQ(m->moduleState & 0x0004, 0x0004);
  EXPECT_EQ(m->values.alarm & 0x0004, 0x0004);
  ASSERT_EQ(pollAfter(61), 1);
  EXPECT_EQ(suppressions(), 0u);
  EXPECT_EQ(m->moduleState & 0x0004, 0x0004);
}

// The module check runs at the first cycle, then every 2 x checkRate seconds.
TEST_F(CtlPoll, CheckEveryTwoCheckRates) {
  cfg.system.checkRate = 600;
  start();
  std::vector<int> checks;
  for (int i = 0; i < 25; ++i) {
    bat.sim().clear();
    ASSERT_EQ(pollAfter(i ? 61 : 0), 1);
    if (!bat.requestsFor(0x34, 1).empty()) checks.push_back(i);
  }
  EXPECT_EQ(checks, (std::vector<int>{0, 20}));  // 20 x 61 s = 1220 s > 1200 s
}

// A host that stops the cycle: the result is 0, and nothing is logged.
TEST_F(CtlPoll, HostStopsTheCycle) {
  start();
  host.onCall([](const HostCall& c, void*, uint32_t* reply) {
    if (c.eventClass == 1 && c.code == 8 && reply) *reply = 0;
  });
  EXPECT_EQ(DOLVPoll(ctx), 0);
  EXPECT_EQ(count("* string[0]: stopped polling by progress notify\n"), 1u);
  EXPECT_EQ(bat.requestsFor(0x14).size(), 1u);
  EXPECT_EQ(count("DOLV logging data (normal) now\n"), 0u);
  EXPECT_EQ(DOLVGetState(ctx) & 0xF000, 0u);
}

// Each change into DISCHARGING counts a discharge and stores the count in "dolvrec.dat".
TEST_F(CtlPoll, DischargeCounterIsStored) {
  start();
  auto stored = [&] {
    DOLVCounterFile* c = DOLVCounterOpen(dir.file("rec/dolvrec.dat").c_str());
    uint64_t word = 0;
    if (c) DOLVCounterGet(c, &word);
    DOLVCounterClose(c);
    return static_cast<uint32_t>(word >> 32);
  };
  ASSERT_EQ(pollAfter(0), 1);
  EXPECT_EQ(DOLVGetDischargeCount(ctx), 0u);
  for (int round = 1; round <= 2; ++round) {
    currents(-20);
    ASSERT_EQ(pollAfter(61), 1);
    ASSERT_EQ(pollAfter(61), 1);
    EXPECT_TRUE(DOLVGetState(ctx) & DOLV_STATE_DISCHARGING);
    EXPECT_EQ(DOLVGetDischargeCount(ctx), static_cast<uint32_t>(round));
    EXPECT_EQ(stored(), static_cast<uint32_t>(round));
    currents(10);
    ASSERT_EQ(pollAfter(61), 1);
    EXPECT_TRUE(DOLVGetState(ctx) & DOLV_STATE_CHARGING);
  }
}

// A string of which no module answered has no average module voltage (rather than a division by zero) and is
// left out of the lowest average.
TEST_F(CtlPoll, StringWithoutMeasuredCells) {
  cfg.system.sysAlarmDelay = 0;
  cfg.system.voltAvgWnd = 1;
  start();
  ASSERT_EQ(pollAfter(0), 1);  // with the module check, which would wait for every register of a silent module
  bat.edit([](SimBatteryState& s) {
    for (int i = 4; i < 8; ++i) s.modules[i].present = false;
    s.modules[0].voltage = 13300;
  });
  ASSERT_EQ(pollAfter(61), 1);
  const stringRECORD* s0 = dolvGetString(ctx, 0);
  const stringRECORD* s1 = dolvGetString(ctx, 1);
  EXPECT_EQ(s1->stats.avgModuleVolt, DOLV_UNSET_REAL);
  EXPECT_EQ(s1->values.avgVolt, DOLV_UNSET_REAL);
  EXPECT_EQ(s1->values.totalVolt, DOLV_UNSET_REAL);
  EXPECT_DOUBLE_EQ(s0->stats.avgModuleVolt, 13.45);
  EXPECT_DOUBLE_EQ(ctx->lowestAvgModuleVolt, 13.45);
  EXPECT_DOUBLE_EQ(s0->values.totalVolt, 53.8);
  EXPECT_EQ(dolvGetModule(ctx, 1, 0)->values.alarm & 0x0002, 0x0002);
  EXPECT_TRUE(DOLVGetAlarm(ctx) & 0x0002);
}

// Thermal runaway: while charging, a module 15 degrees above the others for a minute marks its string and the
// system; cooling down clears both.
TEST_F(CtlPoll, ThermalRunaway) {
  cfg.trs.TempDiff = 5;
  cfg.trs.Current = 0;
  cfg.trs.Minutes = 1;
  start();
  currents(10);
  bat.edit([](SimBatteryState& s) { s.modules[2].temperature = 78 + 2 * 40; });
  ASSERT_EQ(pollAfter(0), 1);  // charging from the first current reading: the condition starts to hold
  EXPECT_EQ(DOLVGetState(ctx) & 0x80000, 0u);
  ASSERT_EQ(pollAfter(61), 1);
  EXPECT_EQ(dolvGetString(ctx, 0)->values.state & 0x80000, 0x80000u);
  EXPECT_EQ(dolvGetString(ctx, 1)->values.state & 0x80000, 0u);
  EXPECT_EQ(DOLVGetState(ctx) & 0x80000, 0x80000u);
  bat.edit([](SimBatteryState& s) { s.modules[2].temperature = 128; });
  ASSERT_EQ(pollAfter(61), 1);
  EXPECT_EQ(DOLVGetState(ctx) & 0x80000, 0u);
}

// A module whose average lies outside the string's average module voltage by more than the threshold raises the
// voltage-difference bit of its string and of the system; it goes when the module comes back.
TEST_F(CtlPoll, VoltageDifference) {
  cfg.module.voltDiffThresholdEnabled = 1;
  cfg.module.voltDiffThreshold = 0.2;
  cfg.system.voltAvgWnd = 1;
  start();
  bat.edit([](SimBatteryState& s) { s.modules[5].voltage = 14000; });
  ASSERT_EQ(pollAfter(0), 1);
  EXPECT_EQ(DOLVGetState(ctx) & 0x20000, 0x20000u);
  EXPECT_EQ(dolvGetString(ctx, 1)->values.state & 0x20000, 0x20000u);
  EXPECT_EQ(dolvGetString(ctx, 0)->values.state & 0x20000, 0u);
  bat.edit([](SimBatteryState& s) { s.modules[5].voltage = 13500; });
  ASSERT_EQ(pollAfter(61), 1);
  EXPECT_EQ(DOLVGetState(ctx) & 0x20000, 0u);
}

// The state of charge comes from the battery database that the bus open found: each module's from its voltage on
// the charge curve (built by the sqlite3 tool from the test data), each string's charge level from its modules',
// with the string's and the system's low-charge bits below 39 % and 70 %.
TEST_F(CtlPoll, StateOfChargeFromTheBatteryDatabase) {
  const std::string script = std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/data/battery_curves.sql";
  const std::string cmd = "sqlite3 '" + dir.file("battery.db") + "' < '" + script + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::strcpy(cfg.user.batteryType, "All Lead Acid based");
  cfg.system.voltAvgWnd = 1;
  bat.edit([](SimBatteryState& s) {
    for (int i = 0; i < 4; ++i) s.modules[i].voltage = 11700;  // 34 %: the curve runs 11.00 .. 13.00 V
    for (int i = 4; i < 8; ++i) s.modules[i].voltage = 12300;  // 64 %
  });
  start();
  ASSERT_NE(ctx->batteryDb, nullptr);
  ASSERT_EQ(pollAfter(0), 1);
  EXPECT_EQ(dolvGetModule(ctx, 0, 0)->values.soc, 34);
  EXPECT_EQ(dolvGetModule(ctx, 1, 3)->values.soc, 64);
  EXPECT_DOUBLE_EQ(dolvGetString(ctx, 0)->stats.value11, 34.0);
  EXPECT_DOUBLE_EQ(dolvGetString(ctx, 1)->stats.value11, 64.0);
  EXPECT_EQ(dolvGetString(ctx, 0)->values.alarm2 & 0x3000, 0x1000u);
  EXPECT_EQ(dolvGetString(ctx, 1)->values.alarm2 & 0x3000, 0x2000u);
  EXPECT_EQ(ctx->sysFlags & 0x3000, 0x3000);

  bat.edit([](SimBatteryState& s) {
    for (auto& m : s.modules) m.voltage = 12500;  // 74 %
  });
  ASSERT_EQ(pollAfter(61), 1);
  EXPECT_DOUBLE_EQ(dolvGetString(ctx, 0)->stats.value11, 74.0);
  EXPECT_EQ(dolvGetString(ctx, 0)->values.alarm2 & 0x3000, 0u);
  EXPECT_EQ(ctx->sysFlags & 0x3000, 0);

  // Without the test's path the bus open goes to the monitoring system's own database.
  dolvSetBatteryDbPath(nullptr);
  EXPECT_STREQ(dolvBatteryDbPath(), "/etc/vududiv/DOLV_Battery.db");
}

// Equalizing control reads the string's alarm word: a module alarm that comes during the run holds its string's
// equalizing off, and the string equalizes again once the alarm has gone.
TEST_F(CtlPoll, ModuleAlarmDuringTheRunHoldsItsStringOff) {
  cfg.system.tempAvgWnd = 1;
  start();
  ctx->boostPasses = 1;  // equalizing waits for the first impedance boost pass
  auto equalizing = [&] {
    std::vector<bool> on;
    for (const auto& m : bat.snapshot().modules) on.push_back(m.equalizing);
    return on;
  };
  ASSERT_EQ(pollAfter(0), 1);
  ASSERT_EQ(equalizing(), std::vector<bool>(8, true));

  bat.edit([](SimBatteryState& s) { s.modules[5].temperature = 78 + 2 * 40; });  // 40 degrees: too warm
  ASSERT_EQ(pollAfter(61), 1);
  EXPECT_EQ(dolvGetModule(ctx, 1, 1)->values.alarm & 0x10, 0x10);
  EXPECT_EQ(dolvGetString(ctx, 1)->values.alarm & 0x10, 0x10u);
  EXPECT_EQ(equalizing(), (std::vector<bool>{true, true, true, true, false, false, false, false}));

  bat.edit([](SimBatteryState& s) { s.modules[5].temperature = 128; });
  ASSERT_EQ(pollAfter(121), 1);
  EXPECT_EQ(dolvGetString(ctx, 1)->values.alarm & 0x10, 0u);
  EXPECT_EQ(equalizing(), std::vector<bool>(8, true));
}

}  // namespace
