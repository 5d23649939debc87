// Tests of equalizing control: broadcast or per-module targets, what switches a string off, the delay between
// commands, the progress watch with its trend over time and the cutoff.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/src/dolvCtrl.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/tests/ctlFixture.h"

namespace {

constexpr double U = DOLV_UNSET_REAL;

struct EqFrame {
  uint16_t address;
  uint8_t how;  // 1 on, 2 off
  uint16_t millivolts;
  bool operator==(const EqFrame&) const = default;
};
std::ostream& operator<<(std::ostream& o, const EqFrame& f) {
  return o << "{" << f.address << "," << int(f.how) << "," << f.millivolts << "}";
}

class CtlEqualize : public CtlOnPty {
 protected:
  void SetUp() override {
    CtlOnPty::SetUp();
    cfg = batteryConfig(3, 2);
    ASSERT_EQ(openBus(), 1);
    ASSERT_EQ(DOLVInitialize(ctx, &cfg), 1);
    ctx->boostPasses = 1;  // a boost pass has been completed
  }
  // Fresh equalizing state and the strings' average module voltages (each module at its string's average).
  void strings(std::vector<double> averages) {
    timerStop(&ctx->timers[DOLV_TIMER_EQUALIZE_DELAY]);
    ctx->equalizingPaused = 0;
    ctx->state &= ~DOLV_STATE_DISCHARGING;
    for (uint16_t i = 0; i < dolvStringCount(ctx); ++i) {
      stringRECORD* s = dolvGetString(ctx, i);
      s->stats.avgModuleVolt = s->stats.minModuleVolt = s->stats.maxModuleVolt = averages[i];
      s->stats.totalVolt = averages[i] * 2;
      s->stats.value8 = U;
      s->values.alarm = 0;
      s->values.alarm2 = 0;
      for (uint16_t k = 0; k < s->modules.count; ++k) s->modules.records[k].values.volt = averages[i];
    }
    bat.sim().clear();
    trace.clear();
  }
  std::vector<EqFrame> eqFrames(size_t expected) {
    std::vector<EqFrame> out;
    bat.sim().waitRequests(expected);
    for (const auto& r : bat.requestsFor(0x15))
      out.push_back({static_cast<uint16_t>(r[1] << 8 | r[2]), r[4], static_cast<uint16_t>(r[5] << 8 | r[6])});
    return out;
  }
  dolvCONFIG cfg;
};

// Revision 2 modules: strings within eqBroadcastDiff of each other get one broadcast; otherwise each module gets
// its string's target. Mixed cutoff flags and revision 3 modules never broadcast.
TEST_F(CtlEqualize, BroadcastOrPerModule) {
  struct Case {
    const char* name;
    double broadcastDiff;
    uint8_t revision;
    std::function<void()> change;
    int result;
    std::vector<EqFrame> frames;
  };
  const std::vector<Case> cases = {
      {"within 0.05: one broadcast", 0.05, 2, [] {}, 1, {{0xFFFF, 1, 13500}}},
      {"-1 broadcasts without the spread test", -1, 2, [] {}, 1, {{0xFFFF, 1, 13500}}},
      {"spread above 0.02: every module", 0.02, 2, [] {}, 1,
       {{1, 1, 13500}, {2, 1, 13500}, {3, 1, 13520}, {4, 1, 13520}, {5, 1, 13530}, {6, 1, 13530}}},
      {"0: no broadcast", 0, 2, [] {}, 1,
       {{1, 1, 13500}, {2, 1, 13500}, {3, 1, 13520}, {4, 1, 13520}, {5, 1, 13530}, {6, 1, 13530}}},
      {"mixed cutoff: no broadcast, the cut string off", 0.05, 2,
       [&] { dolvGetString(ctx, 1)->values.alarm2 = 0x10; }, 1,
       {{1, 1, 13500}, {2, 1, 13500}, {3, 2, 0}, {4, 2, 0}, {5, 1, 13530}, {6, 1, 13530}}},
      {"revision 3 starts at the lowest module voltage, module by module", 0.05, 3, [] {}, 1,
       {{1, 1, 13500}, {2, 1, 13500}, {3, 1, 13520}, {4, 1, 13520}, {5, 1, 13530}, {6, 1, 13530}}},
      {"a string above the window is switched off", 0, 2, [&] {
         stringRECORD* s = dolvGetString(ctx, 2);
         s->stats.avgModuleVolt = 14.9;
       },
       0, {{1, 1, 13500}, {2, 1, 13500}, {3, 1, 13520}, {4, 1, 13520}, {5, 2, 0}, {6, 2, 0}}},
      {"a module voltage alarm switches its string off", 0, 2, [&] { dolvGetString(ctx, 0)->values.alarm = 0x08; }, 1,
       {{1, 2, 0}, {2, 2, 0}, {3, 1, 13520}, {4, 1, 13520}, {5, 1, 13530}, {6, 1, 13530}}},
      // A broadcast would reach the held string's modules too: with mixed decisions every module is addressed.
      {"a module voltage alarm holds its string off within the broadcast spread", 0.05, 2,
       [&] { dolvGetString(ctx, 0)->values.alarm = 0x08; }, 1,
       {{1, 2, 0}, {2, 2, 0}, {3, 1, 13520}, {4, 1, 13520}, {5, 1, 13530}, {6, 1, 13530}}},
      {"a bypass above the limit holds its string off within the broadcast spread", 0.05, 2,
       [&] { dolvGetString(ctx, 2)->values.alarm = 0x0100; }, 0,
       {{1, 1, 13500}, {2, 1, 13500}, {3, 1, 13520}, {4, 1, 13520}, {5, 2, 0}, {6, 2, 0}}},
      {"paused: all off by broadcast", 0.05, 2, [&] { ctx->equalizingPaused = 1; }, 0,
       {{0xFFFF, 2, 0}, {0xFFFF, 2, 0}, {0xFFFF, 2, 0}}},
      {"discharging: all off", 0, 2, [&] { ctx->state |= DOLV_STATE_DISCHARGING; }, 0,
       {{1, 2, 0}, {2, 2, 0}, {3, 2, 0}, {4, 2, 0}, {5, 2, 0}, {6, 2, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    strings({13.50, 13.52, 13.53});
    ctx->working.system.eqBroadcastDiff = c.broadcastDiff;
    c.change();
    EXPECT_EQ(eqCtl(ctx, c.revision), c.result);
    EXPECT_EQ(eqFrames(c.frames.size()), c.frames);
  }
  EXPECT_EQ(count("* string[2]: switching equalizing OFF, bc= 0, byp= 0.000V\n"), 1u);
}

// Revision 3 strings that equalize already move their target by the bypass percentages of the last cycle: "min"
// mode for a narrow spread, "gen" otherwise, bounded by the reference in use (the dynamic one until a cycle had
// every bypass below 100 % and none at 0 %); a string near full bypass jumps up ("jpu"), one without any bypass
// drops to its lowest module ("jpd").
TEST_F(CtlEqualize, Revision3TargetSteps) {
  struct Case {
    const char* name;
    uint8_t minPc, maxPc;
    double lowestVolt;
    const char* mode;
    double target;
    uint8_t refAfter;
  };
  // ref 10 %, dynamic reference 30 %, 1 mV per percent; the previous target 13.500 V.
  const std::vector<Case> cases = {
      {"narrow spread: down by min% - ref", 5, 20, 13.50, "min", 13.495, 10},
      {"narrow spread: the step is bounded by ref", 40, 60, 13.50, "min", 13.510, 10},
      {"wide spread", 15, 99, 13.50, "gen", 13.505, 10},
      {"a full bypass keeps the dynamic reference as the bound", 50, 100, 13.50, "gen", 13.530, 30},
      {"near full bypass: up to the lowest module + 5 mV", 80, 100, 13.60, "jpu", 13.605, 30},
      {"near full bypass, lowest module below the step: 2 mV more", 80, 100, 13.40, "jpu", 13.532, 30},
      {"no bypass at all: down to the lowest module + 5 mV", 0, 0, 13.40, "jpd", 13.405, 30},
  };
  ctx->working.debug.nBypVoltPcRef = 10;
  ctx->working.debug.nBypVoltPcRefDyn = 30;
  ctx->working.debug.fBypVoltOffset = 0.001;
  ctx->working.system.eqBroadcastDiff = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    strings({13.50, 13.52, 13.53});
    stringRECORD* s = dolvGetString(ctx, 0);
    s->stats.value8 = 13.5;
    s->stats.minModuleVolt = c.lowestVolt;
    s->stats.minBypsPercent = c.minPc;
    s->stats.maxBypsPercent = c.maxPc;
    ctx->stringPoll[0].bypassRef = 30;  // as switching on set it
    eqCtl(ctx, 3);
    std::string mode;
    for (const auto& m : trace.messages())
      if (m.rfind("eqCtl[0](", 0) == 0) mode = m.substr(9, m.find(')') - 9);
    EXPECT_EQ(mode, c.mode);
    EXPECT_NEAR(s->stats.value8, c.target, 1e-9);
    EXPECT_EQ(ctx->stringPoll[0].bypassRef, c.refAfter);
    const auto frames = eqFrames(6);
    const uint16_t mv = static_cast<uint16_t>(std::lround(c.target * 1000));
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], (EqFrame{1, 1, mv}));
    EXPECT_EQ(frames[1], (EqFrame{2, 1, mv}));
  }
}

// A module that reads 130 mV low gets its target less 0.13 V; its string's target stays.
TEST_F(CtlEqualize, VoltHackModuleTarget) {
  strings({13.60, 13.52, 13.53});
  dolvGetModule(ctx, 0, 1)->moduleFlags |= MODF_VOLT_HACK;
  ctx->working.system.eqBroadcastDiff = 0;
  EXPECT_EQ(eqCtl(ctx, 2), 1);
  const auto frames = eqFrames(6);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0], (EqFrame{1, 1, 13600}));
  EXPECT_EQ(frames[1], (EqFrame{2, 1, 13470}));
  EXPECT_DOUBLE_EQ(dolvGetString(ctx, 0)->stats.value8, 13.60);
}

// Revision 2 strings keep their targets until equalizeRate seconds have passed; then the command goes again.
TEST_F(CtlEqualize, CommandsRepeatAfterTheEqualizeRate) {
  strings({13.50, 13.52, 13.53});
  ctx->working.system.eqBroadcastDiff = 0.05;
  EXPECT_EQ(eqCtl(ctx, 2), 1);
  EXPECT_EQ(eqFrames(1).size(), 1u);
  bat.sim().clear();
  clock.advance(ctx->working.system.equalizeRate);
  EXPECT_EQ(eqCtl(ctx, 2), 1);
  EXPECT_TRUE(bat.sim().waitRequests(1, 50).empty());
  clock.advance(1);
  EXPECT_EQ(eqCtl(ctx, 2), 1);
  EXPECT_EQ(eqFrames(1).size(), 1u);
}

// The progress watch samples every tEqualizeCutoffDelay / window seconds and judges once the window is full.
TEST_F(CtlEqualize, ProgressWatch) {
  ctx->working.system.tEqualizeCutoffDelay = 3600;
  stringRECORD* s = dolvGetString(ctx, 0);
  auto deviation = [&](double d) {
    s->stats.avgModuleVolt = 13.5;
    s->modules.records[0].values.volt = 13.5 + d;
    s->modules.records[1].values.volt = 13.5 - d;
  };
  struct Case {
    const char* name;
    uint16_t configured;  // nEqualizeCutoffMeasurements
    std::vector<double> deviations;
    std::vector<int> results;  // one per sample
  };
  const std::vector<Case> cases = {
      {"equal sums do not fall: cutoff at the tenth sample", 10, std::vector<double>(10, 0.2),
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {"falling sums across the ring's wrap stay effective", 5, {0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1},
       {1, 1, 1, 1, 1, 1, 1, 1}},
      {"rising sums", 5, {0.1, 0.2, 0.3, 0.4, 0.5}, {1, 1, 1, 1, 0}},
      {"a window of 0 counts as 5", 0, std::vector<double>(5, 0.2), {1, 1, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx->working.system.nEqualizeCutoffMeasurements = c.configured;
    const int64_t period = 3600 / (c.configured < 5 ? 5 : c.configured);
    checkEqProgress(ctx, s, 0, 1);
    for (size_t i = 0; i < c.deviations.size(); ++i) {
      deviation(c.deviations[i]);
      EXPECT_EQ(checkEqProgress(ctx, s, 0, 0), c.results[i]) << i;
      clock.advance(period);
      EXPECT_EQ(checkEqProgress(ctx, s, 0, 0), 1) << "between samples " << i;  // not yet: a sample every period
      clock.advance(1);
    }
  }
  // Windows above the ring's 50 slots are bounded to 50.
  ctx->working.system.nEqualizeCutoffMeasurements = 200;
  checkEqProgress(ctx, s, 0, 1);
  deviation(0.2);
  for (int i = 1; i <= 50; ++i) {
    EXPECT_EQ(checkEqProgress(ctx, s, 0, 0), i < 50 ? 1 : 0) << i;
    clock.advance(3600 / 50 + 1);
  }
  EXPECT_EQ(checkEqProgress(ctx, nullptr, 0, 0), 0);
  EXPECT_EQ(count("ERROR in checkEqProgress: invalid parameter\n"), 1u);
}

// The same trend test on a ring of its own: the oldest value sits at the write index.
TEST(EqualizeTrend, RingOrderIsTimeOrder) {
  eqSAMPLES falling{2, 5, {}};
  const double bySlot[5] = {0.4, 0.2, 1.0, 0.8, 0.6};  // oldest in slot 2
  std::copy(bySlot, bySlot + 5, falling.values);
  EXPECT_EQ(voltDiffTrendFalling(&falling), 1);
  eqSAMPLES rising{2, 5, {}};
  const double up[5] = {0.8, 1.0, 0.2, 0.4, 0.6};
  std::copy(up, up + 5, rising.values);
  EXPECT_EQ(voltDiffTrendFalling(&rising), 0);
  EXPECT_EQ(voltDiffTrendFalling(nullptr), 0);
}

// The cycle's finish and cutoff test: voltages together end it as finished; deviations that do not fall set
// the string's cutoff flag, and the next control switches that string off for good.
TEST_F(CtlEqualize, FinishedAndCutoff) {
  ctx->working.system.tEqualizeCutoffDelay = 500;
  ctx->working.system.nEqualizeCutoffMeasurements = 5;
  ctx->working.system.fEqFinishedDiff = 0.05;
  strings({13.50, 13.52, 13.53});
  stringRECORD* s = dolvGetString(ctx, 0);
  s->modules.records[0].values.volt = 13.52;
  s->modules.records[1].values.volt = 13.48;
  eqFinishAndCutoff(ctx, 0);
  EXPECT_EQ(count("dolvCtrl[3695]: internalPollModules string[0] equalizing is finished. Voltages are within "
                  "desired range[avg:13.500; maxDiff:0.020].\n"),
            1u);
  s->modules.records[0].values.volt = 13.6;
  s->modules.records[1].values.volt = 13.4;
  for (int i = 0; i < 5; ++i) {
    eqFinishAndCutoff(ctx, 0);
    clock.advance(101);
  }
  EXPECT_EQ(count("dolvCtrl: equalizing cutoff enganged. Equalizing (s0) is ineffective, stopping equalizing\n"), 1u);
  EXPECT_EQ(s->values.alarm2 & 0x10, 0x10u);
  EXPECT_EQ(ctx->sysFlags & 0x10, 0x10);
  ctx->working.system.eqBroadcastDiff = 0;
  eqCtl(ctx, 2);
  EXPECT_EQ(count("Err: switching equalizing off for string 1: system automatic\n"), 1u);
  EXPECT_EQ(eqFrames(6)[0], (EqFrame{1, 2, 0}));
}

}  // namespace
