// Tests of the controller's initialisation and the poll of one module against the simulated battery: layout,
// module versions and quirks, offsets, refused configurations, failing modules, the periodic module check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvCtrl.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/tests/ctlFixture.h"

namespace {

template <size_t N>
std::string text(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

using CtlInit = CtlOnPty;

// Two strings of four: module 5 runs firmware 2.2.7 (reads 130 mV low), module 7 is a two-cell C41 among
// six-cell modules. Offsets lists name modules by number; fields that do not fit are ignored.
TEST_F(CtlInit, TwoStringsOfFourModules) {
  dolvCONFIG cfg = batteryConfig();
  cfg.offsets.impedance = "3:1.5, 9:2, 4:400";
  cfg.offsets.temperature = "2:-1.5,6:70";
  bat.edit([](SimBatteryState& s) {
    s.modules[4].sw[2] = 7;
    s.modules[4].sw[1] = 2;
    s.modules[6].type = ModuleC41;
    for (auto& sensor : s.sensors) sensor.sw[1] = 2;
  });
  ASSERT_EQ(openBus(), 1);
  bat.sim().clear();
  ASSERT_EQ(DOLVInitialize(ctx, &cfg), 1);
  EXPECT_EQ(DOLVGetState(ctx) & (DOLV_STATE_INITIALIZED | DOLV_STATE_BUS_OPEN | 0xF000),
            DOLV_STATE_INITIALIZED | DOLV_STATE_BUS_OPEN);

  // Layout: string 0 holds addresses 1..4, string 1 holds 5..8; adding stopped before address 9.
  ASSERT_EQ(ctx->nModules, 8);
  ASSERT_EQ(dolvStringCount(ctx), 2);
  for (uint16_t s = 0; s < 2; ++s) {
    ASSERT_EQ(dolvGetString(ctx, s)->modules.count, 4);
    for (uint16_t k = 0; k < 4; ++k) EXPECT_EQ(dolvGetModule(ctx, s, k)->header.addr, s * 4 + k + 1);
  }
  EXPECT_EQ(count("WARN: Init stopped by config before address 9\n"), 1u);
  EXPECT_TRUE(bat.requestsFor(0x22, 9).empty());
  EXPECT_EQ(host.of(1, 4).size(), 8u);

  // Versions and quirks.
  EXPECT_EQ(ctx->moduleRevision, 2);
  const moduleRECORD* m1 = dolvGetModule(ctx, 0xFFFF, 0);
  EXPECT_EQ(text(m1->header.hwRev), "03.04");
  EXPECT_EQ(text(m1->header.swRev), "02.01.00");
  EXPECT_EQ(std::string(ctx->sysInfo.header.hwVersion, 5), "03.04");
  const moduleRECORD* m5 = dolvGetModule(ctx, 0xFFFF, 4);
  EXPECT_EQ(text(m5->header.swRev), "02.02.07");
  EXPECT_TRUE(m5->moduleFlags & MODF_VOLT_HACK);
  const moduleRECORD* m7 = dolvGetModule(ctx, 0xFFFF, 6);
  EXPECT_EQ(m7->header.type, static_cast<uint32_t>(ModuleC41));
  EXPECT_EQ(m7->cellCount, 2);
  EXPECT_TRUE(m7->moduleFlags & MODF_CELLS_DIFFER);
  EXPECT_EQ(m1->cellCount, 6);
  EXPECT_FALSE(m1->moduleFlags & (MODF_VOLT_HACK | MODF_CELLS_DIFFER));
  EXPECT_EQ(ctx->stringPoll[1].cells, 3 * 6 + 2);
  EXPECT_EQ(count("INFO: Str01.Mod002 module C41 has 02 cells\n"), 1u);
  EXPECT_EQ(count("VRS Mode: Switching equalizing broadcast OFF\n"), 1u);
  EXPECT_EQ(ctx->working.system.eqBroadcastDiff, 0.0);
  EXPECT_EQ(count("INFO: Configured module C20 (12V) has 06 cells\n"), 1u);

  // Offsets: module 3 +1.50, module 2 -1.5 degrees; module 9 does not exist, 400 and 70 do not fit.
  EXPECT_EQ(dolvGetModule(ctx, 0xFFFF, 2)->impcOffset, 150);
  EXPECT_TRUE(dolvGetModule(ctx, 0xFFFF, 2)->moduleFlags & MODF_IMPC_OFFSET);
  EXPECT_FALSE(dolvGetModule(ctx, 0xFFFF, 3)->moduleFlags & MODF_IMPC_OFFSET);
  EXPECT_EQ(dolvGetModule(ctx, 0xFFFF, 1)->tempOffset, -3);
  EXPECT_TRUE(dolvGetModule(ctx, 0xFFFF, 1)->moduleFlags & MODF_TEMP_OFFSET);
  EXPECT_FALSE(dolvGetModule(ctx, 0xFFFF, 5)->moduleFlags & MODF_TEMP_OFFSET);

  // The modules' registers follow the derived values; equalizing starts off everywhere.
  const auto sim = bat.snapshot();
  for (const auto& m : sim.modules) {
    EXPECT_EQ(m.registers.at(0x37), ctx->eqMax);
    EXPECT_EQ(m.registers.at(0x42), cfg.debug.nBypAvgCount);
  }
  EXPECT_NE(ctx->eqMax, 0);
  ASSERT_EQ(bat.requestsFor(0x15, 0xFFFF).size(), 1u);
  EXPECT_EQ(bat.requestsFor(0x15, 0xFFFF)[0][4], 2);
  EXPECT_EQ(count("Initial switching equalizing OFF\n"), 1u);

  // Current sensors, strings, log and recorder.
  EXPECT_EQ(text(dolvGetString(ctx, 1)->header.szCurrentSensorHwRev), "04.00");
  EXPECT_EQ(text(dolvGetString(ctx, 1)->header.szCurrentSensorSwRev), "01.02.00");
  EXPECT_EQ(text(dolvGetString(ctx, 0)->header.szName), "1");
  EXPECT_EQ(count("DOLVLogInit succeeded.\n"), 1u);
  EXPECT_EQ(count("DOLVRecInit succeeded.\n"), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir.file("rec/dolvrec.dat")));
  EXPECT_EQ(ctx->impcPassLength, 8);

  // The first poll: the volt-hack module reads 130 mV higher, the offset module 1.5 degrees lower.
  int notDue = 1;
  EXPECT_EQ(DOLVPollEx(ctx, &notDue), 1);
  EXPECT_EQ(notDue, 0);
  EXPECT_DOUBLE_EQ(dolvGetModule(ctx, 0xFFFF, 0)->values.volt, 13.5);
  EXPECT_DOUBLE_EQ(dolvGetModule(ctx, 0xFFFF, 4)->values.volt, 13.63);
  EXPECT_DOUBLE_EQ(dolvGetModule(ctx, 0xFFFF, 0)->values.temp, 25.0);
  EXPECT_DOUBLE_EQ(dolvGetModule(ctx, 0xFFFF, 1)->values.temp, 23.5);
}

// A configuration that fails its records' verification is refused before anything changes: the running
// controller stays initialised and nothing goes out on the bus.
TEST_F(CtlInit, RefusesConfigurationsThatFailVerification) {
  const dolvCONFIG good = batteryConfig();
  ASSERT_EQ(openBus(), 1);
  ASSERT_EQ(DOLVInitialize(ctx, &good), 1);
  const std::vector<std::pair<const char*, std::function<void(dolvCONFIG&)>>> cases = {
      {"17 strings", [](dolvCONFIG& c) { c.user.strings = 17; }},
      {"no string", [](dolvCONFIG& c) { c.user.strings = 0; }},
      {"modules not a multiple of the strings", [](dolvCONFIG& c) { c.user.modules = 9; }},
      {"temperature window of 0", [](dolvCONFIG& c) { c.system.tempAvgWnd = 0; }},
      {"voltage window of 0", [](dolvCONFIG& c) { c.system.voltAvgWnd = 0; }},
      {"impedance window of 0", [](dolvCONFIG& c) { c.system.impAvgWnd = 0; }},
      {"total-voltage window of 0", [](dolvCONFIG& c) { c.status.g1SumAvgWnd = 0; }},
      {"wrong record size", [](dolvCONFIG& c) { c.system.cbSize = 12; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    dolvCONFIG bad = good;
    change(bad);
    bat.sim().clear();
    trace.clear();
    EXPECT_EQ(DOLVInitialize(ctx, &bad), 0);
    EXPECT_EQ(count("ERR: Initializing canceled: the configuration did not pass its verification\n"), 1u);
    EXPECT_EQ(DOLVGetState(ctx) & (DOLV_STATE_INITIALIZED | 0xF000), DOLV_STATE_INITIALIZED);
    EXPECT_TRUE(bat.sim().waitRequests(1, 50).empty());
    EXPECT_EQ(ctx->nModules, 8);
  }
  EXPECT_EQ(DOLVInitialize(ctx, nullptr), 0);
  EXPECT_EQ(DOLVInitialize(nullptr, &good), 0);
}

// A module that does not answer, or runs another revision than module 1, fails the initialisation unless the
// configuration starts with the modules it finds; the module stays in the list with its alarm bit.
TEST_F(CtlInit, FailingModules) {
  struct Case {
    const char* name;
    std::function<void(SimBatteryState&)> change;
    uint32_t startupMods;
    int result;
    uint16_t alarm;  // module 4's alarm word
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"silent module", [](SimBatteryState& s) { s.modules[3].present = false; }, 0, 0, 0x0002,
       {"Err: Failed to query module 4 inital params\n", "Failed to query modules. nErr=[2]\n"}},
      {"silent module, started anyway", [](SimBatteryState& s) { s.modules[3].present = false; }, 1, 1, 0x0002,
       {"Err: Failed to query module 4 inital params\n"}},
      {"other revision", [](SimBatteryState& s) { s.modules[3].sw[0] = 3; }, 0, 0, 0x8000,
       {"Err: module 4 revision number is incompatible\n", "Failed to query modules. nErr=[32768]\n"}},
      {"configuration bit missing", [](SimBatteryState& s) { s.modules[3].state = 0; s.modules[3].hw[1] = 5; }, 0,
       1, 0x8000, {"Err: Failed to verify config bit is set in module 4\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DOLVDestroyContext(ctx);
    ctx = DOLVCreateContext();
    dolvCONFIG cfg = batteryConfig(1, 4);
    cfg.debug.startupMods = c.startupMods;
    bat.edit(c.change);
    ASSERT_EQ(openBus(), 1);
    trace.clear();
    EXPECT_EQ(DOLVInitialize(ctx, &cfg), c.result);
    EXPECT_EQ((DOLVGetState(ctx) & DOLV_STATE_INITIALIZED) != 0, c.result == 1);
    EXPECT_EQ(DOLVGetState(ctx) & 0xF000, 0u);
    ASSERT_EQ(ctx->nModules, 4);
    EXPECT_EQ(dolvGetModule(ctx, 0xFFFF, 3)->values.alarm & c.alarm, c.alarm);
    if (!c.result) {
      EXPECT_EQ(DOLVGetAlarm(ctx) & c.alarm, c.alarm);
    }
    for (const auto& m : c.messages) EXPECT_EQ(count(m), 1u) << m;
  }
}

// Past 512 lie the converter, the sensors, the relay/aux devices and the broadcast: with no module count
// configured, adding still stops there.
TEST_F(CtlInit, AddingStopsAt512) {
  dolvCONFIG cfg = batteryConfig(1, 1);
  cfg.user.modules = 0xFFFF;
  ASSERT_EQ(openBus(), 1);
  ctx->working = cfg;
  uint32_t error = 0;
  bat.sim().clear();
  EXPECT_EQ(internalAddModule(ctx, 513, &error), 0xFFFF);
  EXPECT_EQ(count("WARN: Init stopped by config before address 513\n"), 1u);
  EXPECT_EQ(ctx->nModules, 0);
  EXPECT_TRUE(bat.sim().waitRequests(1, 50).empty());
  EXPECT_EQ(internalAddModule(ctx, 512, &error), 1);
  EXPECT_EQ(ctx->modules[0].header.addr, 512);
}

// The discard filter of firmware 1.2.26 (impc-hack) holds an impedance 2.00 or more above its reference back, at
// most ten times in a row. Before the module has any impedance the reference is its impedance alarm maximum, so
// that a wild first reading does not become the module's impedance at once; afterwards it is the average.
TEST_F(CtlInit, ImpedanceDiscardFilterOfTheFirstReading) {
  constexpr double U = DOLV_UNSET_REAL;
  dolvCONFIG cfg = batteryConfig(1, 2);
  bat.edit([](SimBatteryState& s) {
    for (auto& m : s.modules) {
      m.sw[0] = 1;
      m.sw[1] = 2;
      m.sw[2] = 26;
    }
    s.modules[1].type = ModuleC41;  // two cells where the strings' modules have six
  });
  ASSERT_EQ(openBus(), 1);
  ASSERT_EQ(DOLVInitialize(ctx, &cfg), 1);
  ASSERT_TRUE(dolvGetModule(ctx, 0xFFFF, 0)->moduleFlags & MODF_IMPC_HACK);
  struct Case {
    const char* name;
    uint16_t module;
    double maximum;    // impedance alarm maximum
    uint16_t earlier;  // an accepted reading before, 0: none
    uint16_t reading;
    int held;  // polls held back before the reading stands
  };
  const std::vector<Case> cases = {
      {"far above the maximum: held ten times, the eleventh stands", 0, 50.0, 0, 8000, 10},
      {"2.00 above the maximum is held", 0, 50.0, 0, 5200, 10},
      {"less than 2.00 above stands at once", 0, 50.0, 0, 5199, 0},
      {"an ordinary first reading stands at once", 0, 50.0, 0, 450, 0},
      {"no maximum configured: nothing to compare with", 0, U, 0, 8000, 0},
      {"a two-cell module: its maximum scaled to 16.67", 1, 50.0, 0, 2000, 10},
      {"once the ring holds values its average is the reference", 0, 50.0, 1000, 1250, 10},
  };
  auto reading = [&](uint16_t module, uint16_t value, bool cached) {
    bat.edit([&](SimBatteryState& s) {
      s.modules[module].impedance = value;
      s.modules[module].impedanceCached = cached;
    });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    moduleRECORD* m = dolvGetModule(ctx, 0xFFFF, c.module);
    sumClear(&m->impcRing);
    m->impcDiscards = 0;
    ctx->working.module.impcThresholds[1] = c.maximum;
    if (c.earlier) {
      reading(c.module, c.earlier, false);
      ASSERT_EQ(internalPollModule(ctx, m, 0, 1, 0), 1);
      ASSERT_EQ(sumGet(&m->impcRing, 0xFFFF), c.earlier);
    }
    reading(c.module, c.reading, false);
    trace.clear();
    for (int poll = 1; poll <= c.held + 1; ++poll) {
      ASSERT_EQ(internalPollModule(ctx, m, 0, 1, 0), 1);
      const bool held = poll <= c.held;
      EXPECT_EQ(m->impcDiscards, held ? poll : 0) << poll;
      if (held && !c.earlier) {
        EXPECT_EQ(sumCount(&m->impcRing), 0) << poll;
        EXPECT_EQ(m->values.impc, U) << poll;
      }
      if (held && c.earlier) {
        EXPECT_EQ(sumGet(&m->impcRing, 0xFFFF), c.earlier) << poll;
      }
      if (!held) {
        EXPECT_EQ(sumGet(&m->impcRing, 0xFFFF), c.reading);
      }
    }
    char last[96];
    std::snprintf(last, sizeof last, "module %u: Discarded impc of %.3f: cached(false) discards(10)\n",
                  static_cast<unsigned>(c.module + 1), c.reading / 100.0);
    EXPECT_EQ(count(last), c.held ? 1u : 0u);
  }

  // A cached first reading is held back without counting; a fresh one counts.
  moduleRECORD* m = dolvGetModule(ctx, 0xFFFF, 0);
  sumClear(&m->impcRing);
  m->impcDiscards = 0;
  ctx->working.module.impcThresholds[1] = 50.0;
  reading(0, 8000, true);
  trace.clear();
  for (int poll = 0; poll < 12; ++poll) ASSERT_EQ(internalPollModule(ctx, m, 0, 1, 0), 1);
  EXPECT_EQ(sumCount(&m->impcRing), 0);
  EXPECT_EQ(m->impcDiscards, 0);
  EXPECT_EQ(count("module 1: Discarded impc of 80.000: cached(true) discards(0)\n"), 12u);
  reading(0, 8000, false);
  ASSERT_EQ(internalPollModule(ctx, m, 0, 1, 0), 1);
  EXPECT_EQ(m->impcDiscards, 1);
}

class CtlModulePoll : public CtlOnPty {
 protected:
  void SetUp() override {
    CtlOnPty::SetUp();
    cfg = batteryConfig(1, 4);
    cfg.system.sysAlarmDelay = 3;
    ASSERT_EQ(openBus(), 1);
    ASSERT_EQ(DOLVInitialize(ctx, &cfg), 1);
    bat.sim().clear();
    trace.clear();
  }
  moduleRECORD* module(uint16_t i) { return dolvGetModule(ctx, 0xFFFF, i); }
  dolvCONFIG cfg;
};

// With sysAlarmDelay 3 a module is marked lost at its fourth failure in a row; its next answer clears it.
TEST_F(CtlModulePoll, LostAfterTheAlarmDelay) {
  moduleRECORD* m = module(1);
  bat.edit([](SimBatteryState& s) { s.modules[1].silent = 4; });
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(internalPollModule(ctx, m, 0, 0, 0), 0);
    EXPECT_EQ((m->values.alarm & 0x0002) != 0, i == 4) << i;
  }
  EXPECT_EQ(count("ERR(4): Failed to query module with address 2\n"), 1u);
  EXPECT_EQ(internalPollModule(ctx, m, 0, 0, 0), 1);
  EXPECT_EQ(m->counter, 0);
  EXPECT_EQ(m->values.alarm & 0x0002, 0);
}

// During a discharge with the fast option, only voltages are asked, after one broadcast before module 1.
TEST_F(CtlModulePoll, FastVoltageOnlyDuringDischarge) {
  ctx->working.system.nSysCfgFlags |= 0x80;
  ctx->firstPoll = 0;
  bat.edit([](SimBatteryState& s) { s.modules[0].voltage = 12100; });
  EXPECT_EQ(internalPollModule(ctx, module(0), 1, 1, 0), 1);
  EXPECT_EQ(internalPollModule(ctx, module(1), 1, 1, 0), 1);
  EXPECT_EQ(frames(3), (std::vector<std::pair<uint16_t, uint8_t>>{{0xFFFF, 0x02}, {1, 0x12}, {2, 0x12}}));
  EXPECT_EQ(count("* Fast voltage only query during discharge\n"), 1u);
  EXPECT_EQ(module(0)->moduleState, 0x1000);
  EXPECT_EQ(sumGet(&module(0)->voltRing, 0xFFFF), 12100);
}

// An impedance poll asks the value and the four further values, and holds the bypass out of the string minimum.
TEST_F(CtlModulePoll, ImpedanceQuery) {
  bat.edit([](SimBatteryState& s) {
    s.modules[2].impedance = 512;
    s.modules[2].ext[0] = 300;
    s.modules[2].ext[1] = 1000;
  });
  EXPECT_EQ(internalPollModule(ctx, module(2), 0, 1, 0), 1);
  EXPECT_EQ(frames(3), (std::vector<std::pair<uint16_t, uint8_t>>{{3, 0x14}, {3, 0x13}, {3, 0x44}}));
  EXPECT_DOUBLE_EQ(module(2)->values.impc, 5.12);
  EXPECT_EQ(module(2)->impcAux1, 300);
  EXPECT_EQ(module(2)->impcAux2, 1000);
  EXPECT_EQ(module(2)->field1, 5);
  EXPECT_EQ(count("* Queried impedance for module (3): val(512) cached(false) boost(0x0)\n"), 1u);
  EXPECT_EQ(avgCount(&ctx->allImpcAvg), 1);
}

// The periodic check puts thresholds set to working values back and clears their status bits.
TEST_F(CtlModulePoll, CheckResetsThresholds) {
  bat.edit([](SimBatteryState& s) {
    s.modules[0].registers[0x34] = 11500;
    s.modules[0].registers[0x30] = 100;
    s.modules[0].registers[0x42] = 3;
    s.modules[0].state = 0x1000 | 0x08 | 0x01;
  });
  EXPECT_EQ(internalPollModule(ctx, module(0), 0, 0, 1), 1);
  const auto s = bat.snapshot().modules[0];
  EXPECT_EQ(s.registers.at(0x34), 10);
  EXPECT_EQ(s.registers.at(0x30), 255);
  EXPECT_EQ(s.registers.at(0x42), 8);
  EXPECT_EQ(s.state & 0x09, 0);
  EXPECT_EQ(count("INFO: Module [1] voltage low alam and threshold reset\n"), 1u);
  EXPECT_EQ(count("INFO: Module [1] temperature ext high alarm and threshold reset\n"), 1u);
  EXPECT_EQ(count("INFO: Module [1] bypass average reset to 8.\n"), 1u);
  EXPECT_EQ(count("INFO: Module [1] voltage high alarm and threshold reset\n"), 0u);
}

// While a return to charging suppresses the high-voltage alarm, a revision-3 module above its limit neither
// carries the alarm nor gets its LED switched on; once the suppression has run out, both follow the voltage.
TEST_F(CtlInit, SuppressedHighVoltageLeavesTheLedOff) {
  dolvCONFIG cfg = batteryConfig(1, 4);
  cfg.module.disableChargeVoltAlarm = 1;
  cfg.module.disableVoltAlarmDuration = 10;
  bat.edit([](SimBatteryState& s) {
    for (auto& m : s.modules) m.sw[0] = 3;
    s.modules[1].voltage = 15000;  // above the 14.7 V alarm limit
  });
  ASSERT_EQ(openBus(), 1);
  ASSERT_EQ(DOLVInitialize(ctx, &cfg), 1);
  ASSERT_EQ(ctx->moduleRevision, 3);
  timerStart(&ctx->voltAlarmSuppressTimer, 0);  // as the change from discharging to charging starts it
  moduleRECORD* m = dolvGetModule(ctx, 0xFFFF, 1);
  bat.sim().clear();
  trace.clear();
  ASSERT_EQ(internalPollModule(ctx, m, 0, 0, 0), 1);
  EXPECT_EQ(m->values.alarm & 0x1FF, 0);
  EXPECT_EQ(count("suppressing xAlarm high Volt alarm for 600 more seconds...\n"), 1u);
  EXPECT_EQ(frames(1), (std::vector<std::pair<uint16_t, uint8_t>>{{2, 0x14}}));
  EXPECT_EQ(bat.snapshot().modules[1].state & 0x800, 0);

  clock.advance(601);
  bat.sim().clear();
  ASSERT_EQ(internalPollModule(ctx, m, 0, 0, 0), 1);
  EXPECT_EQ(m->values.alarm & 0x1FF, 0x4);
  EXPECT_EQ(frames(2), (std::vector<std::pair<uint16_t, uint8_t>>{{2, 0x14}, {2, 0x24}}));
  EXPECT_EQ(bat.snapshot().modules[1].state & 0x800, 0x800);
}

// A module that did not answer at start-up is set up when it first answers.
TEST_F(CtlModulePoll, LateModuleIsInitialisedDynamically) {
  moduleRECORD* m = module(3);
  moduleResetHeader(&m->header);
  m->header.addr = 4;
  EXPECT_EQ(internalPollModule(ctx, m, 0, 0, 0), 1);
  EXPECT_EQ(count("INFO: Module [4] initialized dynamically\n"), 1u);
  EXPECT_EQ(m->header.type, 0u);
  EXPECT_EQ(ctx->allModulesInit, 1);
}

}  // namespace
