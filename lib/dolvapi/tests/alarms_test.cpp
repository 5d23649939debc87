// Tests of the controller's alarm rules: configuration take-over and derived limits (both unit systems),
// capabilities, module version and evaluation with the LED, string voltage and current alarms, the
// string-current deviation check with its timers, equalizing targets and accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvAlarms.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvImpedance.h"
#include "lib/dolvapi/tests/ctlRecords.h"
#include "lib/dolvapi/tests/ctlTestUtil.h"
#include "lib/dolvapi/tests/hostRecorder.h"

namespace {

// Drives the controller's alarm functions directly, on contexts, module records and string records
// that the tests fill by hand. Configuration reaches a context through fetchConfigChanges, which
// fills the working copy and the derived limits that the evaluation then reads, so tests either
// call it first or write into the working copy themselves. Tests that send bus commands script the
// simulator's reply before the call and read the frames afterwards. The string tests share one
// context with three allocated strings, and the deviation tests move a test clock to let the
// delays run out. The constant below stands for a value that was not measured.
constexpr double U = DOLV_UNSET_REAL;
using Bytes = std::vector<uint8_t>;

// The comparison is clipped to the text's own length, so a text shorter than the prefix compares
// unequal and gives false.
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The window is the high threshold less each difference in percent: 14.4 V less 15 and 0 % gives
// 12.24..14.4. In the option word 0x1 is equalizing and 0x4 is impedance. The equalizing maximum
// depends on module type as well as capacity: at a capacity of 100, C40 gives 67 and CSYM gives
// 100.
TEST(FetchConfig, DerivedValues) {
  struct Case {
    const char* name;
    uint32_t type;
    uint16_t capacity;
    uint32_t equalize;
    uint16_t flags;
    double voltHigh, d1, d2;
    uint32_t optionsBefore, options;
    uint8_t eqMax;
    double low, high;
  } cases[] = {
      {"14.4 V less 2 and 3 %: 14.112..13.968 (inverted)", ModuleC40, 100, 1, 0, 14.4, 2, 3, 0, 0x5, 67, 14.112, 13.968},
      {"default differences give a proper window", ModuleC40, 20, 1, 0, 14.4, 15, 0, 0, 0x5, 20, 12.24, 14.4},
      {"CSYM clears equalizing and impedance", ModuleCSYM, 100, 1, 0, 14.4, 15, 0, 0x5, 0x0, 100, 12.24, 14.4},
      {"C42 has no impedance", ModuleC42, 200, 1, 0, 2.4, 15, 0, 0x4, 0x1, 100, 2.04, 2.4},
      {"equalizing off", ModuleC30, 110, 0, 0, 14.4, 15, 0, 0x1, 0x4, 40, 12.24, 14.4},
      {"sensor, UPS and relay/aux from the flags", ModuleC20, 30, 0, 0x13, 14.4, 15, 0, 0, 0x1E, 20, 12.24, 14.4},
      {"those options are never cleared", ModuleC20, 30, 0, 0, 14.4, 15, 0, 0x1A, 0x1E, 20, 12.24, 14.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuietContext ctx;
    // Works on a copy of the context's defaults, so fields that a case does not name keep valid
    // values.
    dolvCONFIG cfg = ctx.ctx->config;
    cfg.user.moduleType = c.type;
    cfg.user.battCapacity = c.capacity;
    cfg.system.equalize = c.equalize;
    cfg.system.nSysCfgFlags = c.flags;
    cfg.module.voltThresholds[1] = c.voltHigh;
    cfg.system.equalizingDiffs[0] = c.d1;
    cfg.system.equalizingDiffs[1] = c.d2;
    // Bits set before the call show which options are recomputed and which are kept: CSYM turns
    // 0x5 into 0, while 0x1A survives and only gains 0x4.
    ctx.ctx->sysInfo.header.options = c.optionsBefore;
    TraceCapture trace;
    fetchConfigChanges(ctx.ctx, &cfg);
    // The working copy must equal the record that was passed in; the derived limits go into fields
    // of the context, not back into the configuration.
    EXPECT_TRUE(ctx.ctx->working == cfg);
    EXPECT_EQ(ctx.ctx->sysInfo.header.options, c.options);
    EXPECT_EQ(ctx.ctx->sysInfo.header.moduleType, c.type);
    EXPECT_EQ(ctx.ctx->eqMax, c.eqMax);
    EXPECT_NEAR(ctx.ctx->eqVoltLow, c.low, 1e-9);
    EXPECT_NEAR(ctx.ctx->eqVoltHigh, c.high, 1e-9);
    char line[80];
    // The expected text is built from the same numbers as the limits, with three decimals, so the
    // first case also fixes the order low..high when the window is inverted.
    std::snprintf(line, sizeof line, "* Equalizing within voltage range %.3f..%.3f\n", c.low, c.high);
    // A failed assertion leaves the test here, before the messages are indexed.
    ASSERT_EQ(trace.messages().size(), 2u);
    EXPECT_EQ(trace.messages()[0], line);
    EXPECT_TRUE(startsWith(trace.messages()[1], "DEBUG: "));
    EXPECT_NE(trace.messages()[1].find(":fetchConfigChanges("), std::string::npos);
  }
}

// The same configuration record is changed step by step and handed over again, so each block
// builds on the settings of the one before it.
TEST(FetchConfig, PauseTimersAndSchedule) {
  // The fixed time makes the remaining pause exact: an end at 1700000000 + 3600 leaves 3600
  // seconds.
  TestClock clock(1700000000);
  QuietContext ctx, other;  // made first: a trace capture does not nest
  dolvCONFIG cfg = ctx.ctx->config;
  cfg.user.moduleType = ModuleC40;
  cfg.system.equalize = 1;
  cfg.system.pollRate = 30;
  cfg.system.checkRate = 600;
  cfg.logger.logRate = 1200;
  cfg.logger.logRateMin = 60;
  cfg.strings.currentDeviationDelay = 120;

  // The default end time is unset (4294967295): no pause, not one until 2106.
  TraceCapture trace;
  fetchConfigChanges(ctx.ctx, &cfg);
  EXPECT_EQ(ctx.ctx->equalizingPaused, 0);
  EXPECT_EQ(ctx.ctx->equalizeEndTimer.period, 0);
  EXPECT_NE(trace.messages()[1].find("Is equalizing paused?(NO) for how many Seconds more?(0)"), std::string::npos);
  EXPECT_EQ(ctx.ctx->timers[DOLV_TIMER_POLL].period, 30);
  EXPECT_EQ(ctx.ctx->timers[DOLV_TIMER_CHECK].period, 600);
  EXPECT_EQ(ctx.ctx->timers[DOLV_TIMER_LOG_NORMAL].period, 1200);
  EXPECT_EQ(ctx.ctx->timers[DOLV_TIMER_LOG_FAST].period, 60);
  EXPECT_EQ(ctx.ctx->deviationTimer.period, 120);
  ASSERT_NE(ctx.ctx->impcPoll->schedule, nullptr);
  // The pointer is kept to compare identity later: an unreadable schedule text must leave this
  // very object in place.
  const CronSchedule* first = ctx.ctx->impcPoll->schedule;

  // An end an hour ahead pauses equalizing for the remaining seconds; a bad schedule keeps the old one.
  cfg.system.tEqualizePauseEnd = 1700000000 + 3600;
  std::strcpy(cfg.system.pollRateImp, "not a schedule");
  // Empties the capture so that index 1 is again the second message of the next call.
  trace.clear();
  fetchConfigChanges(ctx.ctx, &cfg);
  EXPECT_EQ(ctx.ctx->equalizingPaused, 1);
  EXPECT_EQ(ctx.ctx->equalizeEndTimer.period, 3600);
  EXPECT_EQ(ctx.ctx->impcPoll->schedule, first);
  EXPECT_NE(trace.messages()[1].find("Is equalizing paused?(YES) for how many Seconds more?(3600)"), std::string::npos);

  // Without the equalizing option the paused flag is not set.
  cfg.user.moduleType = ModuleCSYM;
  // The pause end still lies an hour ahead here, so only the module type, which takes the
  // equalizing option away, can keep the flag at 0. A second context is used because the first one
  // already has the flag set.
  fetchConfigChanges(other.ctx, &cfg);
  EXPECT_EQ(other.ctx->equalizingPaused, 0);

  // Without a configuration only the messages come.
  trace.clear();
  fetchConfigChanges(nullptr, nullptr);
  EXPECT_EQ(trace.messages().size(), 2u);
}

// The same module evaluates alike in both unit systems; the window does not depend on the unit.
TEST(FetchConfig, BothUnitSystems) {
  QuietContext ctx;
  TestModule module;
  moduleRECORD& m = module.m;
  m.header.addr = 3;
  const moduleREADING r{0, 158, 13000, 255, 0xFFFF};  // 40 degrees Celsius
  // The reading is stored once, before any change of unit. Both evaluations therefore start from
  // the same raw values, and the temperature in the record has to be converted anew each time.
  moduleStoreReading(&m, &r, nullptr, nullptr, 0, U, 0);
  TraceCapture quiet;
  struct Result {
    uint16_t alarm;
    double temp, low, high, thresholdHigh;
  };
  // Takes the context's current configuration, derives the limits from it and then evaluates the
  // module. The order matters: the evaluation uses the working copy, which would still hold the
  // previous unit system if the configuration were not taken over first.
  auto evaluate = [&]() {
    dolvCONFIG cfg = ctx.ctx->config;
    fetchConfigChanges(ctx.ctx, &cfg);
    moduleEvaluateAndLed(ctx.ctx, &m);
    return Result{m.values.alarm, m.values.temp, ctx.ctx->eqVoltLow, ctx.ctx->eqVoltHigh,
                  ctx.ctx->working.module.tempThresholds[1]};
  };
  const Result metric = evaluate();
  localeCONFIG imperial;
  imperial.metricSystem = 0;
  // Changes the context's configuration only; the working copy follows at the next evaluate call.
  ASSERT_EQ(DOLVPutLocaleConfig(ctx.ctx, &imperial), 1);
  const Result fahrenheit = evaluate();
  EXPECT_EQ(metric.temp, 40.0);
  // 40 * 1.8 + 32 = 104 for the reading, and 35 * 1.8 + 32 = 95 for the threshold below, so both
  // sides of the comparison change together.
  EXPECT_EQ(fahrenheit.temp, 104.0);
  EXPECT_EQ(metric.thresholdHigh, 35.0);
  EXPECT_EQ(fahrenheit.thresholdHigh, 95.0);
  // The mask picks four bits: 0x10 and 0x800 must be set, 0x20 and 0x1000 must be clear. Other
  // alarm bits are not judged here, but the next check requires the whole word to be the same in
  // both systems.
  EXPECT_EQ(metric.alarm & 0x1830, 0x10 | 0x800);
  EXPECT_EQ(fahrenheit.alarm, metric.alarm);
  EXPECT_EQ(fahrenheit.low, metric.low);
  EXPECT_EQ(fahrenheit.high, metric.high);
}

// The host's capability answer, both ways.
TEST(Capabilities, AnsweredAndUnanswered) {
  QuietContext ctx;
  HostRecorder host;
  TraceCapture trace;
  systemHEADER& h = ctx.ctx->sysInfo.header;
  // An option set beforehand must survive both calls, with and without an answer.
  h.options = 0x4;
  updateCapabilities(ctx.ctx, &h);
  EXPECT_EQ(ctx.ctx->capabilities, 0u);
  EXPECT_EQ(h.options, 0x4u);
  // From here on the host answers event class 16: it writes the flags through the data pointer and
  // sets the reply to 1 to mark the question as answered.
  host.onCall([](const HostCall& c, void* data, uint32_t* reply) {
    if (c.eventClass == 16) {
      *static_cast<uint32_t*>(data) = 0x3;
      *reply = 1;
    }
  });
  updateCapabilities(ctx.ctx, &h);
  EXPECT_EQ(ctx.ctx->capabilities, 3u);
  // The flags 0x3 add the options 0x8 and 0x2 to the 0x4 already there, which makes 0xE.
  EXPECT_EQ(h.options, 0x4u | 0x8u | 0x2u);
  EXPECT_EQ(trace.messages(), (std::vector<std::string>{"Capability flags 0x0\n", "Capability flags 0x3\n"}));
  // The host is asked on each call; an unanswered question does not stop the next one.
  EXPECT_EQ(host.of(16, 0).size(), 2u);
}

TEST(ModuleVersion, NotifiedAndTakenIntoTheSystem) {
  QuietContext ctx;
  moduleRECORD m{};
  // Four different bytes, so that their order shows when they are found again behind the version
  // texts.
  m.header.info = 0x04030201;
  ctx.ctx->working.system.eqBroadcastDiff = 0.05;
  HostRecorder host;
  TraceCapture quiet;
  const moduleVERSION v{1, 20, 3, 4, {2, 2, 7}};
  moduleSetVersionNotify(ctx.ctx, &m, &v);
  // The host gets one notification that opens the update, with 1 in the second word, and one that
  // closes it, with 0. The first word is the module's address.
  ASSERT_EQ(host.all().size(), 2u);
  EXPECT_EQ(host.all()[0].data, (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(host.all()[1].data, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ctx.ctx->working.system.eqBroadcastDiff, 0.0);  // volt-hack: no broadcast
  // The revision is the leading number of the software version 2.2.7; the LED handling depends on
  // it.
  EXPECT_EQ(ctx.ctx->moduleRevision, 2);
  const char* hw = ctx.ctx->sysInfo.header.hwVersion;
  // Each number is written with two digits, so 3 and 4 become 03.04 and 2, 2, 7 become 02.02.07.
  EXPECT_EQ(std::string(hw, 5), "03.04");
  EXPECT_EQ(std::string(hw + 8, 8), "02.02.07");
  EXPECT_EQ(Bytes(hw + 16, hw + 20), (Bytes{1, 2, 3, 4}));

  // Another address leaves the system's texts alone.
  QuietContext other;
  moduleRECORD m2{};
  // The address comes from the version record, as the module record is all zero here; with 2
  // instead of 1 the system's revision stays 0.
  const moduleVERSION v2{2, 20, 3, 4, {4, 0, 1}};
  moduleSetVersionNotify(other.ctx, &m2, &v2);
  EXPECT_EQ(other.ctx->moduleRevision, 0);
  EXPECT_EQ(other.ctx->sysInfo.header.hwVersion[0], 0);
}

// ---- on the simulated bus ----

class Alarms : public CtlOnBus {
 protected:
  // Frames may still be on their way when the call under test returns, so the tests wait for the
  // expected number before they look at the simulator's list.
  std::vector<std::vector<uint8_t>> waitFrames(size_t n) { return sim->waitRequests(n); }
};

// The evaluation compares the module's reported state with its alarm bits and sends a command only
// where the two differ. Three situations follow: alarm with the LED off, no alarm with the LED on,
// and no command at all.
TEST_F(Alarms, LedFollowsTheAlarmBits) {
  TestModule module;
  moduleRECORD& m = module.m;
  m.header.addr = 5;
  ctx->working.module.voltThresholds[1] = 14.4;
  ctx->working.module.voltWarnThresholds[1] = 14.0;
  // Revision 3 is needed for the LED command; with 2 or less the evaluation sends nothing, as the
  // last block shows.
  ctx->moduleRevision = 3;
  HostRecorder host;
  TraceCapture trace;

  // Voltage alarm (0x4) with the LED off: switched on.
  moduleREADING r{0x0000, 255, 15000, 255, 0xFFFF};
  moduleStoreReading(&m, &r, nullptr, nullptr, 0, U, 0);
  // The reply is scripted before the evaluation, because the command goes out during that call and
  // expects the module to echo the state.
  sim->script({SimReply::answer({0x08, 0x00})});
  moduleEvaluateAndLed(ctx, &m);
  EXPECT_EQ(m.values.alarm, 0x0204);
  ASSERT_EQ(waitFrames(1).size(), 1u);
  // The leading 1 asks for a write, and the state 0x0800 follows with its high byte first.
  EXPECT_EQ(sim->requests()[0], simFrame(5, 0x24, {1, 0x08, 0x00}));
  EXPECT_TRUE(trace.contains("* setLED[005] to 0x800\n"));
  // The new state is entered in the record at once, without waiting for the next reading.
  EXPECT_EQ(m.moduleState, 0x800);

  // Alarm bits gone (0x4 -> 0): switched off at the next evaluation.
  sim->clear();
  // 13 V is under the warning limit of 14.0 V, while the state word says that the LED is still on.
  r = {0x0800, 255, 13000, 255, 0xFFFF};
  moduleStoreReading(&m, &r, nullptr, nullptr, 0, U, 0);
  sim->script({SimReply::answer({0x00, 0x00})});
  moduleEvaluateAndLed(ctx, &m);
  EXPECT_EQ(m.values.alarm, 0);
  ASSERT_EQ(waitFrames(1).size(), 1u);
  EXPECT_EQ(sim->requests()[0], simFrame(5, 0x24, {1, 0x00, 0x00}));
  EXPECT_TRUE(trace.contains("* setLED[005] to 0x0\n"));
  // Module update begin/end around each evaluation.
  const auto updates = host.of(1, 64);
  // Two evaluations with a begin and an end each give four notifications; the check guards the
  // index 3 below.
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates[0].data, (Bytes{5, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(updates[3].data, (Bytes{5, 0, 0, 0, 0, 0, 0, 0}));

  // LED and alarms agree, or the revision is 2 or less: nothing is sent.
  sim->clear();
  // Evaluates the same reading again. The switch-off has already set the recorded state to 0, so
  // alarm and LED agree, although the reading itself said 0x0800.
  moduleEvaluateAndLed(ctx, &m);
  ctx->moduleRevision = 2;
  r = {0x0000, 255, 15000, 255, 0xFFFF};
  moduleStoreReading(&m, &r, nullptr, nullptr, 0, U, 0);
  moduleEvaluateAndLed(ctx, &m);
  EXPECT_EQ(m.values.alarm, 0x0204);
  // Waits 50 ms for a frame that must not come. This covers both evaluations since the simulator
  // was cleared, and the second has a real voltage alarm, held back by the revision alone.
  EXPECT_TRUE(sim->waitRequests(1, 50).empty());
}

TEST_F(Alarms, WakeUpAndEqualizingTargets) {
  TestClock clock(1000);
  TraceCapture trace;
  // The module stays silent, yet the wake-up reports success: the request itself matters, not its
  // answer.
  sim->script({SimReply::silence()});
  EXPECT_EQ(wakeupDOLVModules(ctx), 1);
  EXPECT_EQ(sim->requests(), (std::vector<std::vector<uint8_t>>{simFrame(1, 0x22, {})}));
  // The pause of 4000 ms is read from the test clock's record and matches the 4 seconds named in
  // the message.
  EXPECT_EQ(TestClock::sleeps(), (std::vector<uint32_t>{4000}));
  ASSERT_EQ(trace.messages().size(), 1u);
  EXPECT_NE(trace.messages()[0].find("wakeupDOLVModules: waking up DOLV-module SUCCEEDED. Now waiting 4 secs"),
            std::string::npos);

  // The data is both the request's payload and the module's echo. 6 cells at 2.25 V make 13500 mV,
  // which is 0x34BC, and 130 mV less gives 13370 or 0x343A.
  struct Case {
    uint16_t flags;
    uint8_t cells;
    double perCell;
    int result;
    std::vector<uint8_t> data;
  } cases[] = {
      {0, 6, 2.25, 1, {1, 0x34, 0xBC}},               // 13.500 V
      {MODF_VOLT_HACK, 6, 2.25, 1, {1, 0x34, 0x3A}},  // 13.370 V: the module's scale is 0.13 V low
      {0, 0, 2.25, 0, {}},                            // nothing to send
  };
  moduleRECORD m{};
  m.header.addr = 9;
  for (const auto& c : cases) {
    sim->clear();
    m.moduleFlags = c.flags;
    m.cellCount = c.cells;
    // A reply is scripted only where a request is expected; otherwise it would stay in the queue.
    if (c.result) sim->script({SimReply::answer(c.data)});
    EXPECT_EQ(moduleEqualizeVoltage(ctx, &m, c.perCell), c.result);
    if (c.result) EXPECT_EQ(sim->requests(), (std::vector<std::vector<uint8_t>>{simFrame(9, 0x15, c.data)}));
    else EXPECT_TRUE(sim->waitRequests(1, 50).empty());
  }
  sim->clear();
  sim->script({SimReply::answer({2})});
  EXPECT_EQ(moduleEqualizeOff(ctx, &m), 1);
  EXPECT_EQ(sim->requests(), (std::vector<std::vector<uint8_t>>{simFrame(9, 0x15, {2})}));
}

// ---- string alarms ----

class Strings : public ::testing::Test {
 protected:
  // Three strings, so the valid indexes are 0 to 2. The fatal assertion keeps a test body from
  // touching strings that were not allocated.
  void SetUp() override { ASSERT_EQ(dolvAllocStrings(ctx, 3, &ctx->working.strings), 1); }
  QuietContext context;
  // Members are initialized in the order of their declaration, so the context object must stay
  // above this pointer.
  DOLVContext* const ctx = context.ctx;
};

// The bits 0x400000 and 0x200000 are the low and high alarm, 0x1000000 and 0x800000 the low and
// high warning. An alarm takes the place of the warning: 190 is below both 200 and 210 but sets
// only 0x400000.
TEST_F(Strings, VoltageAlarms) {
  stringCONFIG& sc = ctx->working.strings;
  sc.bVoltThresholdsEnabled = 1;
  sc.voltAlarmThresholds[0] = 200;
  sc.voltAlarmThresholds[1] = 280;
  sc.voltWarningThresholds[0] = 210;
  sc.voltWarningThresholds[1] = 270;
  struct Case {
    double volt;
    uint32_t before, after;
  } cases[] = {
      {190, 0x1, 0x400001}, {290, 0x400000, 0x200000}, {205, 0x200000, 0x1000000}, {275, 0, 0x800000},
      {240, 0x1E00000 | 0x8, 0x8}, {U, 0x400000, 0},
  };
  for (const auto& c : cases) {
    ctx->strings[1].stats.thresholdVolt = c.volt;
    // The state starts with bits from an earlier evaluation: the four voltage bits must be
    // replaced, while others such as 0x1 and 0x8 must stay. An unset voltage clears the old alarm
    // too.
    ctx->strings[1].values.state = c.before;
    stringVoltageAlarms(ctx, 1);
    EXPECT_EQ(ctx->strings[1].values.state, c.after) << c.volt;
  }
  // 190 would raise the low alarm if the thresholds were still enabled.
  sc.bVoltThresholdsEnabled = 0;
  ctx->strings[1].stats.thresholdVolt = 190;
  stringVoltageAlarms(ctx, 1);
  EXPECT_EQ(ctx->strings[1].values.state, 0u);
}

// Limits are signed, so -120 passes the lower alarm limit of -100 and 120 the upper one of 100. As
// with the voltage, a current beyond the alarm limit sets no warning bit.
TEST_F(Strings, CurrentAlarms) {
  stringCONFIG& sc = ctx->working.strings;
  sc.bCurrentThresholdsEnabled = 1;
  sc.currentAlarmThresholds[0] = -100;
  sc.currentAlarmThresholds[1] = 100;
  sc.currentWarningThresholds[0] = -80;
  sc.currentWarningThresholds[1] = 80;
  struct Case {
    double dc;
    uint32_t alarm2, state;
  } cases[] = {
      {-120, 0x2, 0x4000000}, {120, 0x1, 0x2000000}, {-90, 0x8, 0x10000000}, {90, 0x4, 0x8000000}, {0, 0, 0}, {U, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dc);
    // The summary word belongs to the context, not to the string, so it is emptied for each case
    // to show this case's bits alone.
    ctx->stringAlarm = 0;
    ctx->strings[0].values.ampDC = c.dc;
    ctx->strings[0].values.alarm2 = 0x4010 | 0x3E0F;  // kept: 0x4010; replaced: the rest
    // Sets the bits that the evaluation owns in the state word, and 0x1, which it must leave
    // alone.
    ctx->strings[0].values.state = 0x1 | 0xDE000000;
    stringCurrentAlarms(ctx, 0);
    EXPECT_EQ(ctx->strings[0].values.alarm2, 0x4010 | c.alarm2);
    EXPECT_EQ(ctx->strings[0].values.state, 0x1 | c.state);
    EXPECT_EQ(ctx->stringAlarm, c.alarm2);
  }
}

// The 0x200 option: the magnitude above its limit with a ratio to the peak of at least the percent, more
// than sysAlarmDelay times in a row.
TEST_F(Strings, Option200Check) {
  ctx->working.system.nSysCfgFlags = 0x200;
  ctx->working.system.sysAlarmDelay = 2;
  ctx->working.strings.groundFaultAbsolute = 5.0;
  ctx->working.strings.groundFaultRelative = 50;
  stringVALUES& v = ctx->strings[2].values;
  // The steps depend on each other, since the count carries over. 6 of 10 is 60 %, above the 50 %
  // limit, and counts up to the delay of 2; the next hit raises the alarm and leaves the count at
  // 2. 6 of 20 is 30 %: the alarm drops but the count stays, so the following hit raises it again
  // at once.
  struct Step {
    double magnitude, peak;
    uint16_t count;
    bool raised;
  } steps[] = {
      {6, 10, 1, false}, {6, 10, 2, false}, {6, 10, 2, true},  // third in a row: raised
      {6, 20, 2, false},                                       // ratio below the percent: count kept
      {6, 10, 2, true},  {4, 10, 0, false},                    // at or below the limit: count reset
      {6, 0, 0, false},                                        // no peak: ratio 0
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    v.ampMagnitude = steps[i].magnitude;
    v.ampPeak = steps[i].peak;
    stringCurrentAlarms(ctx, 2);
    // The count is kept per string in the context, outside the string's own values.
    EXPECT_EQ(ctx->failures.option200[2], steps[i].count);
    // The bit in alarm2 and the one in the state word must rise and fall together.
    EXPECT_EQ((v.alarm2 & 0x200) != 0, steps[i].raised);
    EXPECT_EQ((v.state & 0x40000000) != 0, steps[i].raised);
  }
}

// Adds deviation limits and delays to the three strings. Index 0 of a limit pair applies while
// discharging and index 1 while charging.
class Deviation : public Strings {
 protected:
  void SetUp() override {
    Strings::SetUp();
    stringCONFIG& sc = ctx->working.strings;
    sc.bCurrentDeviationEnabled = 1;
    sc.currentDeviationAlarm[0] = 5;    // discharge
    sc.currentDeviationAlarm[1] = 8;    // charge
    sc.currentDeviationWarning[0] = 4;
    sc.currentDeviationWarning[1] = 4;
    sc.currentDeviationDelay = 60;
    sc.currentDeviationWarningDelay = 120;
  }
  void currents(double a, double b, double c) {
    ctx->strings[0].values.ampDC = a;
    ctx->strings[1].values.ampDC = b;
    ctx->strings[2].values.ampDC = c;
  }
  // One pass over all strings; the alarm2 words after it.
  std::vector<uint32_t> pass() {
    // Both flags start at 0 for each pass and are handed from string to string, so a later call
    // knows what an earlier one found.
    int alarmRaised = 0, warningRaised = 0;
    for (uint16_t i = 0; i < ctx->nStrings; ++i) StringCurrentDeviationSuppressionTimer(ctx, i, &alarmRaised, &warningRaised);
    // Collected in a second loop, after the last string was judged, so the result shows what the
    // whole pass left behind.
    std::vector<uint32_t> out;
    for (uint16_t i = 0; i < ctx->nStrings; ++i) out.push_back(ctx->strings[i].values.alarm2);
    return out;
  }
};

// 10, 10 and 16 A while discharging, alarm at 5 A: string 3 deviates by 6 A. The summary gets 0x20 at
// once, alarm2 only after the 60 s delay; when the deviation goes, the timers stop and the bits clear.
TEST_F(Deviation, AlarmAfterTheDelay) {
  TestClock clock(5000);
  ctx->state = 0x08;
  currents(10, 10, 16);
  TraceCapture trace;
  EXPECT_EQ(pass(), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(ctx->stringAlarm, 0x20);
  EXPECT_TRUE(timerIsRunning(&ctx->deviationTimer));
  // String(2) in the message is the zero-based index of the third string.
  EXPECT_TRUE(trace.contains(
      "String deviation: started StringCurrentDeviationSuppressionTimer due to alarm value(0x20) in String(2)...\n"));
  clock.advance(60);
  EXPECT_EQ(pass(), (std::vector<uint32_t>{0, 0, 0}));  // not longer than the period yet
  // 61 seconds exceed the delay of 60, so only now does the alarm reach the string itself.
  clock.advance(1);
  trace.clear();
  EXPECT_EQ(pass(), (std::vector<uint32_t>{0, 0, 0x20}));
  EXPECT_TRUE(trace.contains(
      "String deviation: timeout in StringCurrentDeviationSuppressionTimer. Triggered alarm value(0x20) in String(2)...\n"));

  // Back in line: the timers stop and the bit clears at once.
  currents(10, 10, 10);
  trace.clear();
  EXPECT_EQ(pass(), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_FALSE(timerIsRunning(&ctx->deviationTimer));
  EXPECT_FALSE(timerIsRunning(&ctx->deviationWarningTimer));
  EXPECT_TRUE(trace.contains(
      "String deviation: stopped StringCurrentDeviationSuppressionTimer due to absent alarm value(0) in String(2)...\n"));
}

// The limits depend on the system state: 5 A off would reach the discharge alarm limit of 5, but
// while charging it lies between the warning at 4 and the alarm at 8.
TEST_F(Deviation, WarningWhileChargingAndOtherStates) {
  TestClock clock(5000);
  ctx->working.strings.currentDeviationWarningDelay = 30;
  ctx->state = 0x10;
  currents(-10, -10, -15);  // magnitudes count: 5 A off while charging is a warning (alarm at 8)
  TraceCapture trace;
  // This pass starts the warning delay; only the summary shows the warning yet.
  pass();
  EXPECT_EQ(ctx->stringAlarm, 0x100);
  // One second more than the warning delay of 30, so the next pass puts the warning into the
  // string.
  clock.advance(31);
  EXPECT_EQ(pass(), (std::vector<uint32_t>{0, 0, 0x100}));
  EXPECT_FALSE(timerIsRunning(&ctx->deviationTimer));

  ctx->state = 0x40;  // float charging: not judged, bits cleared
  trace.clear();
  EXPECT_EQ(pass(), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_TRUE(trace.contains("Ignore String Deviation Alarm, when System in uninteresting state (0x40)\n"));
}

// A string whose sensor lost communication (current unset) is left out: no false deviation elsewhere.
TEST_F(Deviation, LostSensorRaisesNothing) {
  TestClock clock(5000);
  ctx->state = 0x08;
  currents(10, U, 10);
  pass();
  // Longer than the alarm delay of 60, so a timer wrongly started by the first pass would have run
  // out and shown its bit.
  clock.advance(100);
  EXPECT_EQ(pass(), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(ctx->stringAlarm, 0);
  EXPECT_FALSE(timerIsRunning(&ctx->deviationTimer));
  // With every other string lost there is nothing to compare with.
  currents(10, U, U);
  pass();
  EXPECT_EQ(ctx->stringAlarm, 0);
}

TEST_F(Deviation, OneStringOrNone) {
  ctx->state = 0x08;
  TraceCapture trace;
  // Allocates again with one string in place of the three from SetUp.
  ASSERT_EQ(dolvAllocStrings(ctx, 1, &ctx->working.strings), 1);
  ctx->strings[0].values.ampDC = 50;
  // An old alarm bit shows that the early return leaves the string's values as they are.
  ctx->strings[0].values.alarm2 = 0x20;
  int a = 0, w = 0;
  StringCurrentDeviationSuppressionTimer(ctx, 0, &a, &w);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"Ignore String Deviation Alarm, when only one String present\n"});
  EXPECT_EQ(ctx->strings[0].values.alarm2, 0x20u);  // unchanged
  EXPECT_EQ(ctx->stringAlarm, 0);
  dolvFreeStrings(ctx);
  trace.clear();
  // With the strings freed, index 0 no longer exists; the call must end with its message before it
  // reaches for a string.
  StringCurrentDeviationSuppressionTimer(ctx, 0, &a, &w);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"Ops: syserr or zero strings\n"});
}

TEST_F(Strings, Accessors) {
  EXPECT_EQ(stringSetState(ctx, 1, 0x11), 1);
  // The update clears the first mask and then sets the second: 0x11 without 0x1 and with 0x100 is
  // 0x110. In the alarm word below, 0x7 without 0x2 and with 0x8 is 0xD.
  EXPECT_EQ(stringUpdateState(ctx, 1, 0x1, 0x100), 1);
  EXPECT_EQ(stringGetState(ctx, 1), 0x110u);
  EXPECT_EQ(stringSetAlarm(ctx, 2, 0x7), 1);
  EXPECT_EQ(stringUpdateAlarm(ctx, 2, 0x2, 0x8), 1);
  EXPECT_EQ(stringGetAlarm(ctx, 2), 0xDu);
  EXPECT_EQ(stringUpdateAlarm2(ctx, 0, 0, 0x10), 1);
  EXPECT_EQ(ctx->strings[0].values.alarm2, 0x10u);
  // Index 3 is one past the last string, so the call refuses it and returns 0.
  EXPECT_EQ(stringSetState(ctx, 3, 1), 0);
  EXPECT_EQ(stringGetState(nullptr, 0), 0u);
  EXPECT_EQ(stringModuleCount(ctx, 0), 0);
  EXPECT_EQ(dolvModuleCount(ctx), 0);
  EXPECT_EQ(dolvModuleHeader(ctx, 0xFFFF, 0), nullptr);

  TestModule module;
  moduleRECORD& m = module.m;
  EXPECT_EQ(moduleSetUserValue(&m, 0x1122334455667788ull), 1);
  EXPECT_EQ(moduleGetUserValue(&m), 0x1122334455667788ull);
  EXPECT_EQ(moduleFillBypass(&m, 40), 1);
  // The fill puts 40 into the ring's three entries, hence a total of 120.
  EXPECT_EQ(sumTotal(&m.bypsRing), 120.0);
  m.values.volt = 13.2;
  EXPECT_TRUE(moduleVoltWithin(&m, 13.0, 0.2));
  EXPECT_FALSE(moduleVoltWithin(&m, 13.0, 0.1));
  // A tolerance of 0 switches the check off, so 13.2 V counts as within 20.0 V. In the lines
  // above, a difference of 0.2 V passes at a tolerance of 0.2 but not at 0.1.
  EXPECT_TRUE(moduleVoltWithin(&m, 20.0, 0));
  m.values.volt = U;
  EXPECT_FALSE(moduleVoltWithin(&m, 13.0, 0.5));

  systemINFO info{};
  // The reset must clear old options and state, and fill in the library's version text and the
  // size of the values record.
  info.header.options = 7;
  info.values.state = 9;
  resetSystemInfo(&info);
  EXPECT_STREQ(info.header.swVersion, "0.4.54");
  EXPECT_EQ(info.header.options, 0u);
  EXPECT_EQ(info.values.cbSize, 96u);
  EXPECT_EQ(info.values.state, 0u);
}

}  // namespace
