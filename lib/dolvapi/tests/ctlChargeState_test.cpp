// Tests of charge-state detection: the three detectors, their resolution, the timers a change starts or stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvCtrl.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/tests/hostRecorder.h"
#include "support/tests/trace_capture.h"

namespace {

// Charge bits of the state word, which can be combined: the module mode case below ends with C |
// D, that is 0x18.
constexpr uint32_t D = 0x08, C = 0x10, S = 0x20, F = 0x40;
constexpr double U = DOLV_UNSET_REAL;

// The rows fill this by position, so {10.0} sets only the current and leaves the sum at 54.0 with
// no previous sum to compare it with, while {U, 53.5, 54.0} takes the sensor out and lets the
// voltages speak.
struct StringIn {
  double amps = U;        // DC current
  double sum = 13.5 * 4;  // this cycle's voltage sum
  double previous = U;    // the previous cycle's
  double avgModule = 13.5;
};

// Rows are positional as well: a field added or moved here shifts the values of every row in the
// table and of the single case in the suppression test.
struct Case {
  const char* name;
  uint32_t options;  // 0x2 current sensor, 0x8 UPS
  uint16_t sysFlags;
  uint32_t capabilities;
  std::optional<uint16_t> ups;  // the host's UPS answer
  bool simpleRule;
  std::vector<StringIn> strings;
  uint32_t before;  // charge bits before
  int mode;
  uint32_t after;
  // Messages that are not listed are not checked, so an empty list does not prove that nothing was
  // printed.
  std::vector<std::string> messages;  // each printed once
};

class ChargeState : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.set(1000000);
    ctx = DOLVCreateContext();
    ctx->working = ctx->config;
    // Currents between the two thresholds mean float charging: the rows use -5.0 A for
    // discharging, 0.5 A for float and 10.0 A for charging.
    ctx->working.module.detectDischargeThresholds[0] = -2.0;
    ctx->working.module.detectDischargeThresholds[1] = 2.0;
    // 54.0 - 53.5 is exactly 0.5 in binary floating point too, so the row at the threshold really
    // tests equality.
    ctx->working.status.th2SumDischargeDiffMax = 0.5;
    // The simple rule's row lies on both sides of this limit: 13.2 V gives charging, 12.9 V gives
    // discharging.
    ctx->eqVoltLow = 13.0;
    trace.clear();
  }
  void TearDown() override { DOLVDestroyContext(ctx); }

  // Not the gtest hook SetUp, which runs once per test: the tests call this for each case on the
  // same context, so it must set again whatever a case can vary.
  void setUp(const Case& c) {
    ASSERT_EQ(dolvAllocStrings(ctx, static_cast<uint16_t>(c.strings.size()), &ctx->working.strings), 1);
    for (size_t i = 0; i < c.strings.size(); ++i) {
      stringRECORD* s = dolvGetString(ctx, static_cast<uint16_t>(i));
      s->values.ampDC = c.strings[i].amps;
      s->stats.totalVolt = c.strings[i].sum;
      s->stats.value2 = c.strings[i].previous;
      s->stats.avgModuleVolt = c.strings[i].avgModule;
    }
    ctx->sysInfo.header.options = c.options;
    ctx->working.system.nSysCfgFlags = c.sysFlags;
    ctx->capabilities = c.capabilities;
    ctx->working.debug.debug = c.simpleRule ? 1 : 0;
    ctx->working.debug.stateProc = c.simpleRule ? 1 : 0;
    ctx->state = c.before;
    // The answer is captured by value, so the callback does not depend on the case's lifetime.
    // Without an answer it leaves both data and reply untouched, which is how a silent UPS is
    // played.
    host.onCall([ups = c.ups](const HostCall& call, void* data, uint32_t* reply) {
      if (call.eventClass == 32 && ups) {
        *static_cast<uint16_t*>(data) = *ups;
        *reply = 1;
      }
    });
  }

  TraceCapture trace;
  TestClock clock{0};
  HostRecorder host;
  DOLVContext* ctx = nullptr;
};

TEST_F(ChargeState, DetectorsAndResolution) {
  // Steady voltages recommend nothing, so D, S and F stand in their rows and only a start from 0
  // ends in C. In the row with flag 0x04 the sum falls by 14 V, far beyond the 0.5 V threshold,
  // yet C stays because the own rule is not asked.
  const std::vector<Case> cases = {
      {"no detector but the own rule, steady voltages: charging", 0, 0, 0, {}, false,
       {{U, 54.0, 54.0}}, 0, 1, C, {}},
      {"the sum falls by exactly the threshold", 0, 0, 0, {}, false,
       {{U, 53.5, 54.0}}, C, 1, D,
       {"String[0] is DISCHARGING", "checkStateStandard recommends charge state: DISCHARGING "}},
      {"sensor 0 floats, sensor 1 discharges: the loop stops at string 1", 0x2, 0, 0, {}, false,
       {{0.5}, {-5.0}, {10.0}}, C, 1, D, {"currentsensor recommends charge state: DISCHARGING FLOAT-CHARGING "}},
      {"one sensor for all strings reads only sensor 0", 0x2, 0x20, 0, {}, false,
       {{0.5}, {-5.0}}, 0, 1, F, {"currentsensor recommends charge state: FLOAT-CHARGING "}},
      {"after a discharge the sensor's charging is taken", 0x2, 0, 0, {}, false,
       {{10.0, 54.0, 54.0}}, D, 1, C, {"currentsensor recommends charge state: CHARGING "}},
      {"nobody recommends anything: the discharge stands", 0x2, 0, 0, {}, false,
       {{U, 54.0, 54.0}}, D, 1, D, {}},
      {"the UPS on battery wins over charging sensors", 0xA, 0, 0x2, uint16_t{0x40}, false,
       {{10.0}, {10.0}}, C, 1, D, {"UpsState: 0x40\n", "UpsDevice recommends charge state: DISCHARGING "}},
      {"the UPS on mains, sensors float: charging", 0xA, 0, 0x2, uint16_t{0x01}, false,
       {{0.5}}, 0, 1, C, {"UpsDevice recommends charge state: CHARGING "}},
      {"a UPS that does not answer recommends nothing", 0x8, 0, 0x2, std::nullopt, false,
       {{U, 54.0, 54.0}}, F, 1, F, {}},
      {"the simple rule: average below the lower equalizing voltage", 0, 0, 0, {}, true,
       {{U, 50.0, U, 13.2}, {U, 50.0, U, 12.9}}, C, 1, D, {"checkStateSimple recommends charge state: CHARGING DISCHARGING "}},
      {"the current sensor alone is configured: the own rule keeps quiet", 0x2, 0x04, 0, {}, false,
       {{U, 40.0, 54.0}}, C, 1, C, {}},
      {"discharging stopped stays while nothing else is recommended", 0, 0, 0, {}, false,
       {{U, 54.0, 54.0}}, S, 1, S, {}},
      {"module mode keeps both bits until the next string decision", 0x2, 0, 0, {}, false,
       {{10.0}, {-5.0}}, C, 2, C | D, {"currentsensor recommends charge state: CHARGING DISCHARGING "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(c);
    // Cleared after the preparation, so the counts below cover only what updateChargeState prints.
    trace.clear();
    updateChargeState(ctx, c.mode);
    EXPECT_EQ(ctx->state & DOLV_STATE_CHARGE_MASK, c.after);
    for (const auto& m : c.messages)
      EXPECT_EQ(trace.count(m), 1u) << m << "\n" << trace.text();
  }
}

// Back to charging from a discharge starts the voltage-alarm suppression for the configured minutes (none with 0),
// and a change between charging and discharging stops both current-deviation timers.
TEST_F(ChargeState, ChangeStartsTheSuppressionAndStopsTheDeviationTimers) {
  for (int minutes : {10, 0}) {
    SCOPED_TRACE(minutes);
    const Case c{"", 0x2, 0, 0, {}, false, {{10.0}}, D, 1, C, {}};
    setUp(c);
    ctx->working.module.disableChargeVoltAlarm = 1;
    ctx->working.module.disableVoltAlarmDuration = minutes;
    // Both rounds share one context: a timer left running by the 10 minute round would make the
    // round with 0 fail.
    ctx->voltAlarmSuppressTimer = libTimer{};
    // Both deviation timers must be running beforehand, or the checks that they were stopped would
    // pass without any stop.
    timerStart(&ctx->deviationTimer, 0);
    timerStart(&ctx->deviationWarningTimer, 0);
    trace.clear();
    updateChargeState(ctx, 1);
    EXPECT_EQ(ctx->state & DOLV_STATE_CHARGE_MASK, C);
    EXPECT_EQ(timerIsRunning(&ctx->voltAlarmSuppressTimer), minutes > 0);
    if (minutes) {
      // The setting is in minutes and the timer in seconds: 10 * 60 = 600.
      EXPECT_EQ(timerGetPeriod(&ctx->voltAlarmSuppressTimer), 600);
      EXPECT_TRUE(trace.contains("SET TIMER for suppressing xModState high Volt alarm to 600 seconds!\n"));
    }
    EXPECT_TRUE(trace.contains(
        "DEBUG change of state: new(charging) old(discharging); Stopping deviations timers (alarm&warning)\n"));
    EXPECT_FALSE(timerIsRunning(&ctx->deviationTimer));
    EXPECT_FALSE(timerIsRunning(&ctx->deviationWarningTimer));
  }
}

// The standard rule at module level counts consecutive drops of a module's voltage and answers DISCHARGING once
// the configured number is reached; anything else resets the count.
TEST_F(ChargeState, StandardRuleCountsModuleDrops) {
  // The window is changed in a copy that only sizes the module's rings; the context keeps its own
  // setting.
  systemCONFIG sys = ctx->working.system;
  sys.voltAvgWnd = 5;
  ASSERT_EQ(dolvAllocStrings(ctx, 1, &ctx->working.strings), 1);
  ASSERT_NE(dolvAppendModule(ctx, nullptr), 0xFFFF);
  moduleRECORD* m = dolvGetModule(ctx, 0xFFFF, 0);
  ASSERT_EQ(moduleAllocRings(m, &sys), 1);
  stringRECORD* s = dolvGetString(ctx, 0);
  // The string is pointed at the module by hand, so that the rule finds it by way of string 0.
  s->modules.count = 1;
  s->modules.records = m;
  // The limit is in volts, the ring in millivolts: 13500 to 13400 is a drop of 0.1 V and just
  // counts, 13300 to 13290 is only 0.01 V and does not.
  ctx->working.status.th1ValDischargeDiff = 0.1;
  ctx->working.status.n1ModDischargeDiff = 2;

  EXPECT_EQ(checkStateStandard(ctx, 2, 0, 0), 0u);  // fewer than two voltages
  for (uint16_t mv : {13500, 13400}) sumAdd(&m->voltRing, mv);
  EXPECT_EQ(checkStateStandard(ctx, 2, 0, 0), 0u);  // the first drop
  sumAdd(&m->voltRing, 13300);
  EXPECT_EQ(checkStateStandard(ctx, 2, 0, 0), D);   // the second in a row
  EXPECT_TRUE(trace.contains("Modules upto index[0] are DISCHARGING"));
  sumAdd(&m->voltRing, 13290);                      // a smaller drop resets the count
  EXPECT_EQ(checkStateStandard(ctx, 2, 0, 0), 0u);
  // This drop of 190 mV is large enough, but after the reset it is again the first of the two
  // needed, so the answer stays 0.
  sumAdd(&m->voltRing, 13100);
  EXPECT_EQ(checkStateStandard(ctx, 2, 0, 0), 0u);
}

}  // namespace
