// Tests of the module readings (quirks, offsets, the impedance hold-once and discard filter), the module
// evaluation into alarm words, and the state of charge from a battery-model database built with sqlite3.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvImpedance.h"
#include "lib/dolvapi/src/dolvapi.h"
#include "lib/dolvapi/tests/ctlRecords.h"
#include "lib/dolvapi/tests/testFiles.h"
#include "support/tests/trace_capture.h"

namespace {

// The marker for "no value", both as an input (no cached impedance, a threshold left out) and as
// an expected result. It is compared exactly, so it must never go through arithmetic.
constexpr double U = DOLV_UNSET_REAL;

// Module 7 with an impedance window of five samples unless told otherwise.
struct Module : TestModule {
  // Windows of one sample make the stored temperature and voltage equal to the last reading, so
  // most tests need no averaging. The impedance window is five because the discard filter compares
  // with the ring's average.
  explicit Module(uint8_t tempWnd = 1, uint8_t voltWnd = 1, uint8_t impcWnd = 5) : TestModule(tempWnd, voltWnd, impcWnd) {
    // The address shows up in the expected messages ("module 7", "Mod 7") and selects the baseline
    // entry, which sits at address minus one.
    m.header.addr = 7;
  }
};

// The defaults are the "not measured" codes, 0xFFFF for words and 255 for bytes, so a test that
// passes one quantity leaves the other rings alone. The arguments are ordered by how often tests
// need them and not in the order of the struct.
moduleREADING reading(uint16_t impedance = 0xFFFF, uint16_t mv = 0xFFFF, uint8_t temp = 255, uint8_t byps = 255) {
  return moduleREADING{0x0010, temp, mv, byps, impedance};
}

// Builds the expected filter message. The value is in units and not in raw words: the word 1250
// must appear as 12.500.
std::string discarded(double value, bool cached, int count) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "module 7: Discarded impc of %.3f: cached(%s) discards(%d)\n", value,
                cached ? "true" : "false", count);
  return buf;
}

// The impedance reading sequence of one impc-hack module: the discard filter holds a jump of 2.00 ten times
// and takes it the eleventh time; a first out-of-upper-range word is held back once.
TEST(ModuleReading, ImpedanceSequence) {
  // One row per stored reading, holding the input and the state expected afterwards. The rows
  // build on each other, because a single module runs through the whole list.
  struct Step {
    uint16_t word;
    // Nonzero when the reading comes from a cache. Such a reading does not update the last raw
    // word and does not count as a discard.
    int cached;
    double cachedImpc;
    uint16_t newest;  // the impedance ring's newest sample after the step (0xFFFF: empty)
    double average;   // the ring's sum / count, 0.01 units
    int discards;
    bool held;  // flag 0x800
    // Follows uncached words even when the filter discards them; an out-of-upper-range word gets
    // here only on its second arrival.
    uint16_t lastRaw;
    std::string message;
  };
  // The first sample fills all five slots, so the average is 1000 at once and later averages
  // follow from replacing one slot at a time.
  std::vector<Step> steps = {
      // An empty ring with no cached value has no reference: the first reading stands and fills the ring.
      {1000, 0, U, 1000, 1000, 0, false, 1000, ""},
  };
  // 1250 is 250 away from the average of 1000, at or over the limit of 200, so the ring stays as
  // it is while the count climbs from 1 to 10.
  for (int k = 1; k <= 10; ++k) steps.push_back({1250, 0, U, 1000, 1000, k, false, 1250, discarded(12.5, false, k)});
  // Only one slot is replaced: (4 * 1000 + 1250) / 5 = 1050. The count returns to 0, so the next
  // jump has to pass the full ten discards again.
  steps.push_back({1250, 0, U, 1250, 1050, 0, false, 1250, ""});          // the 11th is taken
  steps.push_back({1500, 0, U, 1250, 1050, 1, false, 1500, discarded(15.0, false, 1)});  // 1500 - 1050 >= 200
  // The distance is taken from the average 1050 and not from the newest sample 1250. The new
  // average is (3 * 1000 + 1250 + 1100) / 5 = 1070.
  steps.push_back({1100, 0, U, 1100, 1070, 0, false, 1100, ""});          // within 2.00: taken, count reset
  steps.push_back({900, 1, U, 1100, 1070, 0, false, 1100, ""});           // cached word on a full ring: ignored
  // While the word is held, the last raw word stays at 1100; only the flag records that something
  // arrived.
  steps.push_back({0xFFFE, 0, U, 1100, 1070, 0, true, 1100, ""});         // first upper-range word: held once
  steps.push_back({0xFFFE, 0, U, 1100, 1070, 0, true, 0xFFFE, ""});       // the second one counts
  // The lower-range word has no hold: it becomes the last raw word on its first arrival and clears
  // the held flag.
  steps.push_back({0xFFFD, 0, U, 1100, 1070, 0, false, 0xFFFD, ""});      // never averaged
  // An ordinary word resumes averaging as if the condition words had not come: 900 is 170 from
  // 1070 and is taken, giving (2 * 1000 + 1250 + 1100 + 900) / 5 = 1050.
  steps.push_back({900, 0, U, 900, 1050, 0, false, 900, ""});

  Module mod;
  mod.m.moduleFlags = MODF_IMPC_HACK;
  TraceCapture trace;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " word " << s.word);
    // Drops the text of earlier steps, so that a step which should be silent is compared with an
    // empty string.
    trace.clear();
    const moduleREADING r = reading(s.word);
    moduleStoreReading(&mod.m, &r, nullptr, nullptr, s.cached, s.cachedImpc, 0);
    EXPECT_EQ(sumGet(&mod.m.impcRing, 0xFFFF), s.newest);
    // The division needs a filled ring, which the first step provides.
    EXPECT_DOUBLE_EQ(sumTotal(&mod.m.impcRing) / sumCount(&mod.m.impcRing), s.average);
    EXPECT_EQ(mod.m.impcDiscards, s.discards);
    EXPECT_EQ((mod.m.moduleFlags & MODF_IMPC_HELD) != 0, s.held);
    EXPECT_EQ(mod.m.lastImpcRaw, s.lastRaw);
    EXPECT_EQ(trace.text(), s.message);
  }
}

// With an empty ring a cached value is the reference; held cached readings do not count.
TEST(ModuleReading, CachedReferenceOnAnEmptyRing) {
  Module mod;
  mod.m.moduleFlags = MODF_IMPC_HACK;
  TraceCapture trace;
  moduleREADING r = reading(1250);
  // The cached 10.0 stands for the word 1000. 1250 is 250 away, so the reading is dropped, yet the
  // counter stays 0 and the message reports that 0.
  moduleStoreReading(&mod.m, &r, nullptr, nullptr, 1, 10.0, 0);
  EXPECT_EQ(sumCount(&mod.m.impcRing), 0);
  EXPECT_EQ(mod.m.impcDiscards, 0);
  EXPECT_EQ(trace.text(), discarded(12.5, true, 0));
  // 1150 is only 150 from the same reference, so it is accepted and fills all five slots of the
  // empty ring.
  r = reading(1150);
  moduleStoreReading(&mod.m, &r, nullptr, nullptr, 1, 10.0, 0);
  EXPECT_EQ(sumCount(&mod.m.impcRing), 5);
  EXPECT_EQ(mod.m.lastImpcRaw, 0xFFFF);  // cached words do not become the last raw word
  // Modules without the quirk never hold anything back.
  Module plain;
  // 5000 is far from the reference of 1.0 and would be discarded with MODF_IMPC_HACK set; without
  // the flag it goes straight into the ring.
  r = reading(5000);
  moduleStoreReading(&plain.m, &r, nullptr, nullptr, 0, 1.0, 0);
  EXPECT_EQ(sumGet(&plain.m.impcRing, 0xFFFF), 5000);
}

// One reading each: firmware quirks, offsets (which saturate instead of wrapping), no-reading, bypass, aux.
TEST(ModuleReading, QuirksAndOffsets) {
  // The two kinds of offset differ in scale. Module offsets are added in raw steps, so 4 turns
  // temperature code 100 into 104. Global offsets are in degrees and impedance units, so 2.5
  // degrees adds 5 codes and -0.25 takes 25 from the word. Saturation stops at 254 and 0xFFFB
  // because the codes above carry special meanings.
  struct Case {
    const char* name;
    uint16_t flags;
    int8_t tempOffset;
    int16_t impcOffset;
    moduleOFFSETS global;
    moduleREADING r;
    // When set, only the voltage of the reading is stored; the module then shows state 4096 and
    // not the 0x10 that came with the reading.
    int noReading;
    uint16_t volt, temp, impc;  // newest ring samples, 0xFFFF for an empty ring
    uint16_t state;
  } cases[] = {
      {"plain", 0, 0, 0, {0, 0}, {0x10, 128, 12000, 255, 500}, 0, 12000, 128, 500, 0x10},
      {"firmware 2.2.7 reads 130 mV more", MODF_VOLT_HACK, 0, 0, {0, 0}, {0x10, 255, 12000, 255, 0xFFFF}, 0, 12130, 0xFFFF, 0xFFFF, 0x10},
      {"no reading: voltage kept, the rest not", 0, 0, 0, {0, 0}, {0x10, 128, 12000, 255, 500}, 1, 12000, 0xFFFF, 0xFFFF, 4096},
      {"module temperature offset", MODF_TEMP_OFFSET, 4, 0, {0, 0}, {0, 100, 0xFFFF, 255, 0xFFFF}, 0, 0xFFFF, 104, 0xFFFF, 0},
      {"negative temperature offset saturates at 0", MODF_TEMP_OFFSET, -20, 0, {0, 0}, {0, 10, 0xFFFF, 255, 0xFFFF}, 0, 0xFFFF, 0, 0xFFFF, 0},
      {"high temperature offset saturates at 254", MODF_TEMP_OFFSET, 20, 0, {0, 0}, {0, 250, 0xFFFF, 255, 0xFFFF}, 0, 0xFFFF, 254, 0xFFFF, 0},
      {"global temperature offset in degrees", MODF_GLOBAL_TEMP_OFFSET, 0, 0, {2.5, 0}, {0, 100, 0xFFFF, 255, 0xFFFF}, 0, 0xFFFF, 105, 0xFFFF, 0},
      {"global negative offset saturates", MODF_GLOBAL_TEMP_OFFSET, 0, 0, {-12.0, 0}, {0, 10, 0xFFFF, 255, 0xFFFF}, 0, 0xFFFF, 0, 0xFFFF, 0},
      {"module offset wins over the global one", MODF_TEMP_OFFSET | MODF_GLOBAL_TEMP_OFFSET, 4, 0, {10, 0}, {0, 100, 0xFFFF, 255, 0xFFFF}, 0, 0xFFFF, 104, 0xFFFF, 0},
      {"module impedance offset", MODF_IMPC_OFFSET, 0, -25, {0, 0}, {0, 255, 0xFFFF, 255, 1000}, 0, 0xFFFF, 0xFFFF, 975, 0},
      {"negative impedance offset saturates at 0", MODF_IMPC_OFFSET, 0, -10, {0, 0}, {0, 255, 0xFFFF, 255, 5}, 0, 0xFFFF, 0xFFFF, 0, 0},
      {"global impedance offset stays below the condition words", MODF_GLOBAL_IMPC_OFFSET, 0, 0, {0, 1.0}, {0, 255, 0xFFFF, 255, 0xFFF0}, 0, 0xFFFF, 0xFFFF, 0xFFFB, 0},
      {"global impedance offset in units", MODF_GLOBAL_IMPC_OFFSET, 0, 0, {0, -0.25}, {0, 255, 0xFFFF, 255, 1000}, 0, 0xFFFF, 0xFFFF, 975, 0},
      {"offsets without their flags do nothing", 0, 5, 5, {3, 3}, {0, 100, 0xFFFF, 255, 1000}, 0, 0xFFFF, 100, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh module for each row, since stored samples and flags would otherwise carry over into
    // the next expectation.
    Module mod;
    mod.m.moduleFlags = c.flags;
    mod.m.tempOffset = c.tempOffset;
    mod.m.impcOffset = c.impcOffset;
    // The cached value is unset and MODF_IMPC_HACK is off, so the impedance results here show the
    // offsets alone, without the discard filter.
    moduleStoreReading(&mod.m, &c.r, nullptr, &c.global, 0, U, c.noReading);
    EXPECT_EQ(sumGet(&mod.m.voltRing, 0xFFFF), c.volt);
    EXPECT_EQ(sumGet(&mod.m.tempRing, 0xFFFF), c.temp);
    EXPECT_EQ(sumGet(&mod.m.impcRing, 0xFFFF), c.impc);
    EXPECT_EQ(mod.m.moduleState, c.state);
  }

  // Bypass and auxiliary words; a word of 0xFFFF keeps what was there.
  Module mod;
  // The bypass ring is three samples long and, like the others, is filled completely by its first
  // sample; hence the count of 3 after one reading.
  moduleREADING r = reading(0xFFFF, 0xFFFF, 255, 30);
  moduleAUX aux{{300, 1000, 3, 4}};
  moduleStoreReading(&mod.m, &r, &aux, nullptr, 0, U, 0);
  EXPECT_EQ(mod.m.lastByps, 30);
  EXPECT_EQ(sumGet(&mod.m.bypsRing, 0xFFFF), 30);
  EXPECT_EQ(sumCount(&mod.m.bypsRing), 3);
  // Only the third word carries a value, so 3 becomes 33 while 300, 1000 and 4 must survive from
  // the first call.
  aux = {{0xFFFF, 0xFFFF, 33, 0xFFFF}};
  moduleStoreReading(&mod.m, &r, &aux, nullptr, 0, U, 0);
  EXPECT_EQ(mod.m.impcAux1, 300);
  EXPECT_EQ(mod.m.impcAux2, 1000);
  EXPECT_EQ(mod.m.impcAux3, 33);
  EXPECT_EQ(mod.m.impcAux4, 4);
}

TEST(ModuleReading, VersionAndQuirkFlags) {
  // Flags already on the module matter as well as the version: with MODF_CELLS_DIFFER set, the
  // same firmware 2.2.7 no longer gets the boost flag or its message. A version of 255 means
  // unknown, which yields "-1" for both revisions and no quirks.
  struct Case {
    moduleVERSION v;
    uint16_t flagsBefore;
    const char* hw;
    const char* sw;
    uint16_t flags;
    std::vector<std::string> lines;
  } cases[] = {
      {{7, 20, 3, 4, {1, 2, 26}}, 0, "03.04", "01.02.26", MODF_IMPC_HACK | MODF_IMPC_BOOST,
       {"module 7: fw needs impc-hack\n", "module 7: fw can impc-boost\n"}},
      {{7, 0, 2, 0, {2, 2, 7}}, 0, "02.00", "02.02.07", MODF_IMPC_BOOST | MODF_VOLT_HACK,
       {"module 7: fw can impc-boost\n", "module 7: fw needs volt-hack\n"}},
      {{7, 0, 2, 0, {2, 2, 7}}, MODF_CELLS_DIFFER, "02.00", "02.02.07", MODF_CELLS_DIFFER | MODF_VOLT_HACK,
       {"module 7: fw needs volt-hack\n"}},
      {{7, 0, 255, 0, {255, 0, 0}}, 0, "-1", "-1", 0, {}},
  };
  for (const auto& c : cases) {
    Module mod;
    mod.m.moduleFlags = c.flagsBefore;
    TraceCapture trace;
    moduleSetVersion(&mod.m, &c.v);
    EXPECT_EQ(mod.m.header.addr, 7);
    EXPECT_EQ(mod.m.header.type, c.v.type);
    // The length is bounded because a revision such as "01.02.26" takes up all eight characters,
    // leaving no room for a terminator within them.
    EXPECT_EQ(std::string(mod.m.header.hwRev, strnlen(mod.m.header.hwRev, 8)), c.hw);
    EXPECT_EQ(std::string(mod.m.header.swRev, strnlen(mod.m.header.swRev, 8)), c.sw);
    EXPECT_EQ(mod.m.moduleFlags, c.flags);
    // The order of the lines counts too: boost is reported after impc-hack and before volt-hack.
    EXPECT_EQ(trace.messages(), c.lines);
  }
}

TEST(ModuleReading, VoltageRingHelpers) {
  Module mod(1, 4, 1);
  // An empty voltage ring has nothing to compare, so there is no drop.
  EXPECT_FALSE(voltDropTest(&mod.m, 0.1));
  for (uint16_t mv : {13000, 12950, 12700}) {
    moduleREADING r = reading(0xFFFF, mv);
    moduleStoreReading(&mod.m, &r, nullptr, nullptr, 0, U, 0);
  }
  // The drop is measured between the last two samples, 12950 and 12700, and the limit itself
  // counts. Measured from 13000 it would be 0.30 and the check with 0.26 would succeed too.
  EXPECT_TRUE(voltDropTest(&mod.m, 0.25));
  EXPECT_FALSE(voltDropTest(&mod.m, 0.26));
  // Overwrites the whole ring with the newest sample, so the older, higher voltages no longer
  // weigh in the sum.
  refillVoltRing(&mod.m);
  EXPECT_EQ(sumTotal(&mod.m.voltRing), 4 * 12700.0);
  double a = 10, b = U;
  mod.m.cellCount = 3;
  // Scales by 3 / 6, so 10 becomes 5. The unset value must pass through unchanged, or it would
  // stop being recognized as unset. The helper does not look at MODF_CELLS_DIFFER, which is not
  // set here.
  scaleByCells(&mod.m, 6, &a, &b);
  EXPECT_EQ(a, 5.0);
  EXPECT_EQ(b, U);
}

// ---- evaluation ----

struct Eval {
  // Index 0 is the low limit and index 1 the high one, with the warning limits lying inside the
  // alarm limits. A case overrides only what it tests.
  Eval() {
    cfg.module.impcThresholds[0] = 2.0;
    cfg.module.impcThresholds[1] = 8.0;
    cfg.module.impcWarnThresholds[0] = 3.0;
    cfg.module.impcWarnThresholds[1] = 7.0;
    // Percentages around the system average, used in the automatic mode: for an average of 5.0
    // they give alarms outside 2.5 to 7.5 and warnings outside 3.5 to 6.5.
    cfg.module.impcDeviation = 50;
    cfg.module.impcDeviationWarn = 30;
    cfg.module.voltThresholds[0] = 10.5;
    cfg.module.voltThresholds[1] = 14.4;
    cfg.module.voltWarnThresholds[0] = 11.0;
    cfg.module.voltWarnThresholds[1] = 14.0;
    cfg.module.tempThresholds[0] = 5.0;
    cfg.module.tempThresholds[1] = 35.0;
    cfg.module.tempWarnThresholds[0] = 10.0;
    cfg.module.tempWarnThresholds[1] = 30.0;
    cfg.module.chargeThresholds[0] = 39.0;
    cfg.module.chargeWarnThresholds[0] = 70.0;
    cfg.module.impcThresholdModes = DOLV_IMPC_STATIC;
    // Without this the evaluation raises no impedance bits and writes no impedance messages, as
    // the "debug off" case shows.
    cfg.debug.debug = 1;
    cfg.locale.metricSystem = 1;
    // This type never asks for a state of charge, so the cases can run with a null database and
    // expect -1.
    std::strcpy(cfg.user.batteryType, "Other");
    cfg.baselines.warnPercent = 25;
    cfg.baselines.alarmPercent = 50;
    // Stores pointers to this object's own info and cfg, so an Eval must not be copied: the copy
    // would still evaluate with the original's configuration. The 6 is the cell count that modules
    // with 3 cells are scaled against, and the zeros mean there is no system average yet.
    eval = moduleEVAL{&info, &cfg, 6, 50, 0, 0};
  }
  dolvCONFIG cfg;
  systemINFO info{};
  moduleEVAL eval;
};

// Feeds one reading (temperature code, mV, impedance word, bypass) into a fresh module and evaluates it.
struct EvalCase {
  const char* name;
  // Half-degree steps starting at -39 C: 128 is 128 / 2 - 39 = 25 C, 142 is 32 C and 158 is 40 C.
  uint8_t temp;
  uint16_t mv;
  uint16_t impc;
  uint8_t byps;
  // Runs after the reading is stored and just before the evaluation, so it changes what is
  // evaluated and not how the reading was filtered.
  std::function<void(Eval&, moduleRECORD&)> setup;
  // Temperature and voltage set the warning bit together with the alarm bit, while impedance sets
  // only the more severe one: 9.00 gives 0x40 without 0x2000.
  uint16_t alarm;
  uint16_t alarm2;
  // In units for ordinary words. Condition words come out negative, as the word read as a signed
  // 16-bit number: 0xFFFE is -2.
  double impcValue;
  std::vector<std::string> lines;
};

TEST(ModuleEvaluate, InputsToAlarmWords) {
  auto none = [](Eval&, moduleRECORD&) {};
  const EvalCase cases[] = {
      {"all within", 128, 13000, 500, 10, none, 0, 0, 5.0, {}},
      {"temperature below both lows", 0, 13000, 500, 10, none, 0x20 | 0x1000, 0, 5.0, {}},
      {"temperature above both highs", 158, 13000, 500, 10, none, 0x10 | 0x800, 0, 5.0, {}},
      {"temperature above the warning only", 142, 13000, 500, 10, none, 0x800, 0, 5.0, {}},
      {"voltage above both highs", 128, 15000, 500, 10, none, 0x04 | 0x200, 0, 5.0, {}},
      {"voltage below both lows", 128, 10000, 500, 10, none, 0x08 | 0x400, 0, 5.0, {}},
      {"voltage below the warning only", 128, 10800, 500, 10, none, 0x400, 0, 5.0, {}},
      {"half the cells: voltage thresholds scaled", 128, 6500, 300, 10,
       [](Eval&, moduleRECORD& m) { m.moduleFlags |= MODF_CELLS_DIFFER; m.cellCount = 3; }, 0, 0, 3.0, {}},
      {"half the cells: impedance thresholds scaled", 128, 6500, 500, 10,
       [](Eval&, moduleRECORD& m) { m.moduleFlags |= MODF_CELLS_DIFFER; m.cellCount = 3; }, 0x40, 0, 5.0,
       {"ALARM: impc too high 5.000 (max: 4.000) in Module 7\n"}},
      {"same voltage with the cells not flagged", 128, 6500, 500, 10,
       [](Eval&, moduleRECORD& m) { m.cellCount = 3; }, 0x08 | 0x400, 0, 5.0, {}},
      {"impedance too high", 128, 13000, 900, 10, none, 0x40, 0, 9.0,
       {"ALARM: impc too high 9.000 (max: 8.000) in Module 7\n"}},
      {"impedance rather high", 128, 13000, 750, 10, none, 0x2000, 0, 7.5,
       {"WARNING: impc rather high 7.500 (max: 7.000) in Module 7\n"}},
      {"impedance too low", 128, 13000, 150, 10, none, 0x80, 0, 1.5,
       {"ALARM: impc too low 1.500 (min: 2.000) in Module 7\n"}},
      {"impedance rather low", 128, 13000, 250, 10, none, 0x4000, 0, 2.5,
       {"WARNING: impc rather low 2.500 (min: 3.000) in Module 7\n"}},
      {"debug off: no impedance bits, temperature still", 0, 13000, 900, 10,
       [](Eval& e, moduleRECORD&) { e.cfg.debug.debug = 0; }, 0x20 | 0x1000, 0, 9.0, {}},
      {"static ranges missing", 128, 13000, 900, 10,
       [](Eval& e, moduleRECORD&) { e.cfg.module.impcThresholds[1] = U; }, 0, 0, 9.0,
       {"ERROR: System is missing ranges for static Impc thresholds.\n"}},
      {"relative to the system average 5.00", 128, 13000, 700, 10,
       [](Eval& e, moduleRECORD&) {
         // The average is 50 / 10 = 5.0, so 7.0 is over the warning limit of 6.5 but under the
         // alarm limit of 7.5. The static limits would give a warning as well, but with 7.000 as
         // the maximum they would not be exceeded.
         e.cfg.module.impcThresholdModes = DOLV_IMPC_AUTO;
         e.eval.impcSum = 50;
         e.eval.impcCount = 10;
       },
       0x2000, 0, 7.0, {"WARNING: impc rather high 7.000 (max: 6.500) in Module 7\n"}},
      {"relative alarm low", 128, 13000, 200, 10,
       [](Eval& e, moduleRECORD&) {
         e.cfg.module.impcThresholdModes = DOLV_IMPC_AUTO;
         e.eval.impcSum = 50;
         e.eval.impcCount = 10;
       },
       0x80, 0, 2.0, {"ALARM: impc too low 2.000 (min: 2.500) in Module 7\n"}},
      {"no system average yet", 128, 13000, 900, 10,
       [](Eval& e, moduleRECORD&) { e.cfg.module.impcThresholdModes = DOLV_IMPC_AUTO; }, 0, 0, 9.0,
       {"WARNING: System has no average of Impc (yet?)\n"}},
      {"baseline alarm, from the entry of module 7", 128, 13000, 650, 10,
       [](Eval& e, moduleRECORD&) {
         // Baselines are kept in hundredths, so 400 is 4.000 Ohm. The deviation is (6.5 - 4.0) /
         // 4.0 = 62.5 %, over the 50 % alarm limit, and it is reported in the second alarm word.
         e.cfg.module.impcThresholdModes = DOLV_IMPC_BASELINE;
         e.cfg.baselines.baselines[6] = 400;
       },
       0, 0x01, 6.5, {"ALARM: Baseline impc[4.000Ohm] deviation too high 62.500%[6.500Ohm] (max:50%) in Mod 7\n"}},
      {"baseline warning", 128, 13000, 520, 10,
       [](Eval& e, moduleRECORD&) {
         e.cfg.module.impcThresholdModes = DOLV_IMPC_BASELINE;
         e.cfg.baselines.baselines[6] = 400;
       },
       0, 0x02, 5.2, {"WARNING: Baseline impc[4.000Ohm] deviation rather high 30.000%[5.200Ohm] (max:25%) in Mod 7\n"}},
      {"baseline of the next module is not this one's", 128, 13000, 450, 10,
       [](Eval& e, moduleRECORD&) {
         // 4.5 against 4.0 deviates by 12.5 % and stays quiet. Measured against entry 7, which is
         // 1.0, it would be 350 % and raise an alarm, so an index shifted by one is noticed.
         e.cfg.module.impcThresholdModes = DOLV_IMPC_BASELINE;
         e.cfg.baselines.baselines[6] = 400;
         e.cfg.baselines.baselines[7] = 100;
       },
       0, 0, 4.5, {}},
      {"baseline of the last module", 128, 13000, 650, 10,
       [](Eval& e, moduleRECORD& m) {
         // Address 512 must read entry 511; using the address itself as the index would reach one
         // entry further.
         e.cfg.module.impcThresholdModes = DOLV_IMPC_BASELINE;
         e.cfg.baselines.baselines[511] = 400;
         m.header.addr = 512;
       },
       0, 0x01, 6.5, {"ALARM: Baseline impc[4.000Ohm] deviation too high 62.500%[6.500Ohm] (max:50%) in Mod 512\n"}},
      {"bypass above the limit while equalizing", 128, 13000, 500, 60,
       [](Eval& e, moduleRECORD&) { e.info.header.options = 0x1; }, 0x100, 0, 5.0, {}},
      {"bypass above the limit without equalizing", 128, 13000, 500, 60, none, 0, 0, 5.0, {}},
      {"upper range, held and repeated", 128, 13000, 0xFFFE, 10,
       [](Eval&, moduleRECORD& m) { m.moduleFlags |= MODF_IMPC_HELD; }, 0x41, 0, -2.0,
       {"mod[7]: IMPEDANCE_OUT_OF_UPPER_MEASUREMENT_RANGE\n"}},
      {"lower range", 128, 13000, 0xFFFD, 10, none, 0x81, 0, -3.0, {"mod[7]: IMPEDANCE_OUT_OF_LOWER_MEASUREMENT_RANGE\n"}},
      {"blown fuse", 128, 13000, 0xFFFC, 10, none, 0, 0x04, -4.0, {"mod[7]: IMPEDANCE_BLOWN_FUSE\n"}},
      {"C40 estimate 3.0 from 300 and 1000", 128, 13000, 0xFFFE, 10,
       [](Eval& e, moduleRECORD& m) {
         // With 1000 in the second auxiliary word, 300 gives the estimate 3.0, which replaces -2.0
         // and clears the alarm bits 0x41. The range message is still written.
         m.moduleFlags |= MODF_IMPC_HELD;
         m.header.type = 20;
         m.impcAux1 = 300;
         m.impcAux2 = 1000;
         e.cfg.system.impVerication = 1;
       },
       0, 0, 3.0, {"mod[7]: IMPEDANCE_OUT_OF_UPPER_MEASUREMENT_RANGE\n"}},
      {"C40 estimate keeps its fraction", 128, 13000, 0xFFFE, 10,
       [](Eval& e, moduleRECORD& m) {
         // As an ordinary reading 2.5 would raise the low warning 0x4000; as an estimate it raises
         // nothing.
         m.moduleFlags |= MODF_IMPC_HELD;
         m.header.type = 20;
         m.impcAux1 = 250;
         m.impcAux2 = 1000;
         e.cfg.system.impVerication = 1;
       },
       0, 0, 2.5, {"mod[7]: IMPEDANCE_OUT_OF_UPPER_MEASUREMENT_RANGE\n"}},
      {"C40 with an auxiliary word of 0: no estimate", 128, 13000, 0xFFFE, 10,
       [](Eval& e, moduleRECORD& m) {
         m.moduleFlags |= MODF_IMPC_HELD;
         m.header.type = 20;
         m.impcAux1 = 300;
         e.cfg.system.impVerication = 1;
       },
       0x41, 0, -2.0, {"mod[7]: IMPEDANCE_OUT_OF_UPPER_MEASUREMENT_RANGE\n"}},
      {"C40 estimate of 6 or more is no estimate", 128, 13000, 0xFFFE, 10,
       [](Eval& e, moduleRECORD& m) {
         // These words would give exactly 6.0, which is already outside the accepted range, so the
         // value stays -2.0 with its alarm bits.
         m.moduleFlags |= MODF_IMPC_HELD;
         m.header.type = 20;
         m.impcAux1 = 600;
         m.impcAux2 = 1000;
         e.cfg.system.impVerication = 1;
       },
       0x41, 0, -2.0, {"mod[7]: IMPEDANCE_OUT_OF_UPPER_MEASUREMENT_RANGE\n"}},
      {"configuration bit missing (C40, firmware 3.3)", 128, 13000, 500, 10,
       [](Eval&, moduleRECORD& m) {
         // Six bytes take in the terminator of the five-character revision. From 03.03 on, a
         // module of this type whose state lacks 0x1000 gets 0x8000.
         m.header.type = 20;
         std::memcpy(m.header.hwRev, "03.03", 6);
       },
       0x8000, 0, 5.0, {}},
      {"configuration bit set", 128, 13000, 500, 10,
       [](Eval&, moduleRECORD& m) {
         m.header.type = 20;
         std::memcpy(m.header.hwRev, "03.03", 6);
         m.moduleState = 0x1000;
       },
       0, 0, 5.0, {}},
      {"older firmware counts the bit as set", 128, 13000, 500, 10,
       [](Eval&, moduleRECORD& m) {
         m.header.type = 20;
         std::memcpy(m.header.hwRev, "03.02", 6);
       },
       0, 0, 5.0, {}},
      {"Fahrenheit: 25 C is 77 F, within", 128, 13000, 500, 10,
       [](Eval& e, moduleRECORD&) {
         // The limits are the defaults 5, 35, 10 and 30 C written in Fahrenheit. The module value
         // has to be converted before comparing: a plain 25 would fall below 41 and raise the low
         // alarm.
         e.cfg.locale.metricSystem = 0;
         e.cfg.module.tempThresholds[0] = 41;
         e.cfg.module.tempThresholds[1] = 95;
         e.cfg.module.tempWarnThresholds[0] = 50;
         e.cfg.module.tempWarnThresholds[1] = 86;
       },
       0, 0, 5.0, {}},
      {"Fahrenheit: 40 C is 104 F, above both", 158, 13000, 500, 10,
       [](Eval& e, moduleRECORD&) {
         e.cfg.locale.metricSystem = 0;
         e.cfg.module.tempThresholds[0] = 41;
         e.cfg.module.tempThresholds[1] = 95;
         e.cfg.module.tempWarnThresholds[0] = 50;
         e.cfg.module.tempWarnThresholds[1] = 86;
       },
       0x10 | 0x800, 0, 5.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Eval e;
    Module mod;
    mod.m.moduleState = 0;
    const moduleREADING r{0, c.temp, c.mv, c.byps, c.impc};
    // The condition words are stored on their second arrival, as the held-once rule has them.
    moduleStoreReading(&mod.m, &r, nullptr, nullptr, 0, U, 0);
    // Condition words are the top of the range, starting with the blown fuse. 0xFFFF is excluded
    // because it means no reading.
    if (c.impc >= IMPC_BLOWN_FUSE && c.impc != 0xFFFF) moduleStoreReading(&mod.m, &r, nullptr, nullptr, 0, U, 0);
    mod.m.moduleState = r.state;
    c.setup(e, mod.m);
    // Capturing starts only after the readings are stored, so the expected lines are those of the
    // evaluation alone.
    TraceCapture trace;
    moduleEvaluate(&e.eval, &mod.m, nullptr);
    EXPECT_EQ(mod.m.values.alarm, c.alarm);
    EXPECT_EQ(mod.m.values.alarm2, c.alarm2);
    EXPECT_DOUBLE_EQ(mod.m.values.impc, c.impcValue);
    EXPECT_EQ(mod.m.values.soc, -1);
    EXPECT_EQ(trace.messages(), c.lines);
  }
}

TEST(ModuleEvaluate, ValuesFromTheRingsAndTheSystemLimits) {
  Eval e;
  e.cfg.module.impcThresholdModes = DOLV_IMPC_AUTO;
  e.eval.impcSum = 40;
  e.eval.impcCount = 8;
  Module mod(2, 2, 2);
  // The first reading fills both slots and the second replaces one, leaving one sample of each in
  // the ring. The means are chosen to fall on a half step, which shows the rounding.
  for (auto r : {moduleREADING{0, 128, 13001, 10, 400}, moduleREADING{0, 129, 13004, 13, 401}})
    moduleStoreReading(&mod.m, &r, nullptr, nullptr, 0, U, 0);
  moduleEvaluate(&e.eval, &mod.m, nullptr);
  EXPECT_DOUBLE_EQ(mod.m.values.temp, 25.3);   // (128 + 129 - 156) / 2 / 2 = 25.25, rounded away from zero
  EXPECT_DOUBLE_EQ(mod.m.values.volt, 13.003);  // 13.0025
  EXPECT_DOUBLE_EQ(mod.m.values.impc, 4.01);    // 4.005
  EXPECT_EQ(mod.m.values.byps, 11);             // (10 + 10 + 13) / 3
  // The evaluation also writes the limits it used back to the system record: 40 / 8 = 5.0, with 50
  // % either way giving 2.5 and 7.5.
  EXPECT_EQ(e.info.values.impcAverage, 5.0);
  EXPECT_EQ(e.info.values.impcAlarmLow, 2.5);
  EXPECT_EQ(e.info.values.impcAlarmHigh, 7.5);

  // An empty module evaluates to unset values and no alarms.
  Module empty;
  moduleEvaluate(&e.eval, &empty.m, nullptr);
  EXPECT_EQ(empty.m.values.temp, U);
  EXPECT_EQ(empty.m.values.volt, U);
  EXPECT_EQ(empty.m.values.impc, U);
  EXPECT_EQ(empty.m.values.byps, 255);
  EXPECT_EQ(empty.m.values.alarm, 0);
}

// The evaluation on current values stops at a voltage below the warning threshold.
TEST(ModuleEvaluate, AlarmBitsOnCurrentValues) {
  Eval e;
  Module mod;
  // The values are set directly and the rings stay empty, because this function judges the values
  // as they stand.
  mod.m.values.temp = 40;
  mod.m.values.volt = 10.8;
  mod.m.values.impc = 9.0;
  // 10.8 V is under the warning limit of 11.0, so the impedance of 9.0 is not judged and 0x40 is
  // absent.
  EXPECT_EQ(moduleAlarmBits(&e.eval, &mod.m), 0x10 | 0x800 | 0x400);
  mod.m.values.volt = 14.2;
  TraceCapture trace;
  // 14.2 V is only a high warning and does not stop the evaluation, so the impedance alarm appears
  // now. The word is built anew: 0x400 from the first call is gone.
  EXPECT_EQ(moduleAlarmBits(&e.eval, &mod.m), 0x10 | 0x800 | 0x200 | 0x40);
  EXPECT_EQ(mod.m.values.alarm, 0x10 | 0x800 | 0x200 | 0x40);
  const double warn[2] = {3, 7}, alarm[2] = {U, 8};
  // An unset low alarm limit is skipped, so even 1.0 gives only the low warning.
  EXPECT_EQ(impcPairCheck(1.0, warn, alarm, 3), 0x4000);
}

// ---- state of charge ----

class StateOfCharge : public ::testing::Test {
 protected:
  // Builds a new database for each test with the sqlite3 command-line tool, which must be
  // installed. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    const std::string script = std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/data/battery_curves.sql";
    const std::string path = dir.file("DOLV_Battery.db");
    const std::string cmd = "sqlite3 '" + path + "' < '" + script + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Opened after the script has finished and only for reading, so the lookup has to manage
    // without writing.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::strcpy(battery.batteryType, "All Lead Acid based");
    battery.moduleVolt = 4;  // 12 V
    battery.jars = 1;
  }
  // Also runs when SetUp stopped early; db is then still null, which sqlite3_close accepts without
  // effect.
  void TearDown() override { sqlite3_close(db); }
  // Sets the values directly, bypassing the rings, so voltage and temperature reach the lookup
  // without rounding.
  int soc(double volt, double temp, int metric = 1) {
    Module mod;
    mod.m.values.volt = volt;
    mod.m.values.temp = temp;
    return moduleStateOfCharge(&battery, &mod.m, db, metric);
  }
  TempDir dir;
  sqlite3* db = nullptr;
  userCONFIG battery;
};

TEST_F(StateOfCharge, LookedUpInTheChargeCurve) {
  // The battery type, the voltage code and the number of jars together choose the curve, and the
  // temperature chooses the band within it. A combination without a curve gives -1, which differs
  // from 0, the result for a voltage below every row of an existing curve.
  struct Case {
    const char* name;
    const char* type;
    uint32_t voltCode;
    uint8_t jars;
    double volt, temp;
    int metric;
    int percent;
  } cases[] = {
      {"between two rows (12.00 and 12.02 V)", "All Lead Acid based", 4, 1, 12.01, 25, 1, 50},
      {"on a row: only rows below count", "All Lead Acid based", 4, 1, 12.00, 25, 1, 49},
      {"below every row", "All Lead Acid based", 4, 1, 10.5, 25, 1, 0},
      {"above every row", "All Lead Acid based", 4, 1, 14.0, 25, 1, 100},
      {"hot band from 60 C", "All Lead Acid based", 4, 1, 11.01, 70, 1, 50},
      {"Fahrenheit 77 F is 25 C", "All Lead Acid based", 4, 1, 12.01, 77, 0, 50},
      {"Fahrenheit 158 F is 70 C", "All Lead Acid based", 4, 1, 11.01, 158, 0, 50},
      {"unset voltage: none", "All Lead Acid based", 4, 1, U, 25, 1, -1},
      {"2 V family has no curve here", "All Lead Acid based", 1, 1, 12.01, 25, 1, -1},
      {"a longer curve is read to 100 %", "All NiCd based", 4, 1, 5.0, 25, 1, 100},
      {"two jars: another curve", "All NiCd based", 4, 2, 5.0, 25, 1, -1},
      {"unknown family", "All Alien based", 4, 1, 12.01, 25, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the whole field first, so that a shorter type name leaves no tail of a longer one
    // behind its terminator.
    std::memset(battery.batteryType, 0, sizeof battery.batteryType);
    std::strcpy(battery.batteryType, c.type);
    battery.moduleVolt = c.voltCode;
    battery.jars = c.jars;
    EXPECT_EQ(soc(c.volt, c.temp, c.metric), c.percent);
  }
}

// Bound parameters: a German numeric locale (decimal comma) changes nothing.
TEST_F(StateOfCharge, UnderAGermanNumericLocale) {
  // Copied into a string because the buffer that setlocale returns may be overwritten by the next
  // call.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
  char buf[16];
  // Shows that the decimal comma is really in force; otherwise the lookups below would prove
  // nothing.
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  // The fractions matter: written into the query as text, 12.01 and 25.5 would contain a comma in
  // this locale.
  const int a = soc(12.01, 25.5);
  const int b = soc(11.01, 70.5);
  // The old locale is restored before the checks, so neither they nor later tests run under the
  // German one.
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_STREQ(buf, "1,5");
  EXPECT_EQ(a, 50);
  EXPECT_EQ(b, 50);
}

TEST_F(StateOfCharge, DatabaseErrorsAndTheEvaluation) {
  // A database without the view: the error goes to the standard output, the result is -1.
  sqlite3* empty = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &empty), SQLITE_OK);
  Module mod;
  mod.m.values.volt = 12.01;
  mod.m.values.temp = 25;
  testing::internal::CaptureStdout();
  EXPECT_EQ(moduleStateOfCharge(&battery, &mod.m, empty, 1), -1);
  // The whole output is compared, so the error text ends without a line break.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: no such table: DOLV_BATTERY_CHARGE_LEVEL_VIEW");
  // Without a database the result is the same -1.
  EXPECT_EQ(moduleStateOfCharge(&battery, &mod.m, nullptr, 1), -1);

  // In the evaluation: with nSysCfgFlags 0x01 the state of charge is asked and judged.
  struct Case {
    const char* type;
    // Either 0x01 or 0x20 is enough to have the state of charge looked up.
    uint16_t flags;
    uint16_t mv;
    int soc;
    // Only the more severe bit is set: 30 is below both 39 and 70, yet gives 0x08 alone.
    uint16_t alarm2;
  } cases[] = {
      {"All Lead Acid based", 0x01, 12010, 50, 0x10},   // below "Charge Warning Minimum" 70
      {"All Lead Acid based", 0x20, 11610, 30, 0x08},   // below "Charge Minimum" 39
      {"All Lead Acid based", 0x01, 12810, 90, 0},
      {"All Lead Acid based", 0x00, 12010, -1, 0},      // not asked
      {"Other", 0x01, 12010, -1, 0},                    // never asks: the empty database would print
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.flags << " " << c.mv);
    Eval e;
    std::strcpy(e.cfg.user.batteryType, c.type);
    e.cfg.user.moduleVolt = 4;
    e.cfg.system.nSysCfgFlags = c.flags;
    Module m;
    // Bypass and impedance are left unmeasured so that only the charge can set bits in the second
    // alarm word.
    const moduleREADING r{0, 128, c.mv, 255, 0xFFFF};
    moduleStoreReading(&m.m, &r, nullptr, nullptr, 0, U, 0);
    testing::internal::CaptureStdout();
    // Rows that expect -1 get the database without the view. If the lookup ran after all, its
    // error would appear in the captured output, which must be empty.
    moduleEvaluate(&e.eval, &m.m, c.soc < 0 ? empty : db);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(m.m.values.soc, c.soc);
    EXPECT_EQ(m.m.values.alarm2, c.alarm2);
  }
  sqlite3_close(empty);
}

}  // namespace
