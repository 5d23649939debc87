// A scripted day of the simulated battery on the test clock: charge states at the right moments, alarms raised
// and cleared, equalizing by broadcast and module by module, the equalizing pause, fast logging and the
// voltage-only queries of a discharge.
#include <gtest/gtest.h>

#include "lib/dolvapi/src/dolvCounter.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/tests/ctlDay.h"

namespace {

constexpr uint32_t C = DOLV_STATE_CHARGING, D = DOLV_STATE_DISCHARGING, F = DOLV_STATE_FLOAT_CHARGING;
constexpr int64_t H = 3600;

class BatteryDay : public CtlDay {
 protected:
  void SetUp() override {
    CtlDay::SetUp();
    runDay();
  }
};

TEST_F(BatteryDay, ChargeStatesFollowTheCurrents) {
  for (const auto& p : day) ASSERT_EQ(p.result, 1) << p.t;
  struct Span {
    int64_t from, to;
    uint32_t state;
  };
  for (const Span& s : {Span{0, 1800, C}, Span{1801, 12 * H, F}, Span{12 * H, 13 * H, D},
                        Span{13 * H, 16 * H + 1800, C}, Span{16 * H + 1801, 24 * H, F}}) {
    const auto polls = between(s.from, s.to);
    ASSERT_FALSE(polls.empty()) << s.from;
    for (const DayPoll* p : polls) EXPECT_EQ(p->state & DOLV_STATE_CHARGE_MASK, s.state) << p->t;
  }
  // One discharge, counted and stored.
  EXPECT_EQ(DOLVGetDischargeCount(ctx), 1u);
  DOLVCounterFile* c = DOLVCounterOpen(dir.file("rec/dolvrec.dat").c_str());
  ASSERT_NE(c, nullptr);
  uint64_t word = 0;
  DOLVCounterGet(c, &word);
  DOLVCounterClose(c);
  EXPECT_EQ(word >> 32, 1u);
  // Float charging at night: the ripple voltage from the strings' AC currents (2.5 A each) and the sums of
  // their module impedances (4.00..4.30 and 4.40..4.70).
  EXPECT_NEAR(DOLVGetRippleVoltage(ctx), 5.0 / (1 / 16.6 + 1 / 18.2), 1e-9);
}

// A discharge asks only voltages (after one broadcast) and logs every minute, string by string; fast logging
// holds for 900 s after the voltages are back.
TEST_F(BatteryDay, DischargeLogsFastWithVoltageOnlyQueries) {
  const auto discharge = between(12 * H + 61, 13 * H);
  ASSERT_GT(discharge.size(), 50u);
  for (const DayPoll* p : discharge) {
    EXPECT_EQ(p->framesWith(0x02, 0xFFFF), 1u) << p->t;
    EXPECT_EQ(p->framesWith(0x12), 8u) << p->t;
    EXPECT_EQ(p->framesWith(0x14), 0u) << p->t;
    EXPECT_EQ(p->said("DOLV logging data (fast) now\n"), 2u) << p->t;
  }
  for (const DayPoll* p : between(0, 1800)) EXPECT_EQ(p->framesWith(0x12), 0u) << p->t;
  size_t fastAfter = 0, normalAfter = 0;
  for (const DayPoll* p : between(13 * H, 14 * H)) {
    fastAfter += p->said("DOLV logging data (fast) now\n") ? 1 : 0;
    normalAfter += p->said("DOLV logging data (normal) now\n");
  }
  EXPECT_GE(fastAfter, 14u);  // 900 s of hold
  EXPECT_LE(fastAfter, 17u);
  EXPECT_GE(normalAfter, 4u);
  size_t normalMorning = 0;
  for (const DayPoll* p : between(0, 1800)) normalMorning += p->said("DOLV logging data (normal) now\n");
  EXPECT_EQ(normalMorning, 3u);  // at 0, then every 600 s
}

// Module 3's voltage alarm comes at 12:40 and goes with the charge; module 6's temperature alarm comes and goes.
TEST_F(BatteryDay, AlarmsRaisedAndCleared) {
  for (const DayPoll* p : between(12 * H, 12 * H + 40 * 60)) EXPECT_EQ(p->state & 0x200, 0u) << p->t;
  const DayPoll& low = firstAt(12 * H + 40 * 60);
  EXPECT_EQ(low.state & 0x200, 0x200u);
  EXPECT_EQ(low.alarm & 0x08, 0x08);
  for (const DayPoll* p : between(13 * H, 14 * H)) EXPECT_EQ(p->state & 0x200, 0u) << p->t;

  for (const DayPoll* p : between(13 * H, 14 * H)) EXPECT_EQ(p->state & 0x400, 0u) << p->t;
  for (const DayPoll* p : between(14 * H, 14 * H + 1800)) {
    EXPECT_EQ(p->state & 0x400, 0x400u) << p->t;
    EXPECT_EQ(p->alarm & 0x10, 0x10) << p->t;
  }
  for (const DayPoll* p : between(14 * H + 1800, 24 * H)) EXPECT_EQ(p->state & 0x400, 0u) << p->t;
}

// Equalizing starts once the first impedance boost pass is done, by one broadcast while the strings agree, then
// module by module once they drift apart; it stops for the discharge and while paused, and comes back.
TEST_F(BatteryDay, EqualizingAndItsPause) {
  auto onFrames = [](const DayPoll* p, uint16_t address) {
    size_t n = 0;
    for (const auto& f : p->frames)
      if (f[3] == 0x15 && (f[1] << 8 | f[2]) == address && f[4] == 1) ++n;
    return n;
  };
  // The boost pass measures every module at once, three minutes in; the next cycle completes it.
  const DayPoll* boost = nullptr;
  for (const DayPoll* p : between(0, 600))
    if (p->framesWith(0x13) == 8 && !boost) boost = p;
  ASSERT_NE(boost, nullptr);
  EXPECT_GE(boost->t, 180);
  const DayPoll* firstOn = nullptr;
  for (const DayPoll* p : between(0, 600))
    if (onFrames(p, 0xFFFF) && !firstOn) firstOn = p;
  ASSERT_NE(firstOn, nullptr);
  EXPECT_EQ(firstOn->t, boost->t + 61);
  EXPECT_EQ(firstOn->state & 0x80, 0x80u);
  for (const DayPoll* p : between(0, firstOn->t)) EXPECT_EQ(p->state & 0x80, 0u) << p->t;

  // After 00:10 the strings differ by 0.15 V: each module gets its string's target.
  size_t perModule = 0;
  for (const DayPoll* p : between(600, 1800)) {
    EXPECT_EQ(onFrames(p, 0xFFFF), 0u) << p->t;
    for (uint16_t a = 1; a <= 8; ++a) perModule += onFrames(p, a);
  }
  EXPECT_GE(perModule, 8u);
  for (const DayPoll* p : between(600, 1800))
    for (const auto& f : p->frames)
      if (f[3] == 0x15 && f[4] == 1) {
        EXPECT_EQ(f[5] << 8 | f[6], (f[2] <= 4 ? 13500 : 13650));
      }

  // Off during the discharge; on again after it.
  for (const DayPoll* p : between(12 * H + 61, 13 * H)) {
    EXPECT_EQ(p->state & 0x80, 0u) << p->t;
    for (uint16_t a = 1; a <= 8; ++a) EXPECT_EQ(onFrames(p, a), 0u) << p->t;
  }
  EXPECT_EQ(firstAt(13 * H).state & 0x80, 0x80u);

  // The pause from 15:00 for an hour: off (by broadcast, the strings agree), then on again at the first cycle
  // after it ends.
  for (const DayPoll* p : between(15 * H + 1, 16 * H)) {
    EXPECT_EQ(p->state & 0x80, 0u) << p->t;
    EXPECT_EQ(p->framesWith(0x15, 0xFFFF), 2u) << p->t;
    EXPECT_EQ(onFrames(p, 0xFFFF), 0u) << p->t;
  }
  // Revision 2 modules hear a new command only every equalizeRate (120 s) seconds.
  const DayPoll* resumed = nullptr;
  for (const DayPoll* p : between(16 * H, 16 * H + 1800))
    if (onFrames(p, 0xFFFF) && !resumed) resumed = p;
  ASSERT_NE(resumed, nullptr);
  EXPECT_LE(resumed->t, 16 * H + 120 + 61);
  EXPECT_EQ(resumed->state & 0x80, 0x80u);
}

}  // namespace
