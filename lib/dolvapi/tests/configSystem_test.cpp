// Tests of the string, system and charge-state configuration records and the impedance-poll schedule check.
#include <cstring>
#include <ctime>
#include <functional>

#include "lib/dolvapi/tests/configTestUtil.h"
#include "support/clock.h"
#include "support/tests/zone_guard.h"

namespace {

using StrConfig = ContextFixture;
using StatConfig = ContextFixture;

// 2026-03-10 at the given UTC time of day.
int64_t marchTenth(int hour, int minute) {
  // The fields not set below must be zero. tm_year counts from 1900, so 126 is 2026, and tm_mon
  // counts from 0, so 2 is March.
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 2;
  tm.tm_mday = 10;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // timegm reads the fields as UTC, where mktime would apply the local zone and shift the result
  // with the machine.
  return static_cast<int64_t>(timegm(&tm));
}

// Holds the library clock at one moment for the length of a scope, also when an ASSERT leaves the
// test early. The destructor clears the fixed time and does not bring back an earlier one, so
// guards should follow each other and not nest.
struct ClockGuard {
  explicit ClockGuard(int64_t t) { qstd::ClockSetFixed(t); }
  ~ClockGuard() { qstd::ClockClearFixed(); }
};

// The check looks at the next two runs after the library clock, so an irregular schedule passes or
// fails by the time of day; the fixed clock makes that visible and repeatable.
TEST(ImpcPollSchedule, UsesTheLibraryClock) {
  // Keeps the hours written in a schedule in the same zone as the UTC times from marchTenth.
  ZoneGuard zone("UTC");
  struct Row {
    const char* schedule;
    int hour, minute;
    int expected;
  };
  // The schedules have six fields with seconds first. The two runs must lie at least 900 s apart.
  // With minutes 0 and 14 at 10:20 the next runs are 11:00 and 11:14, only 840 s, so the check
  // fails. With minutes 0 and 15 they are exactly 900 s apart and it passes.
  const Row rows[] = {
      {"0 0 8/12 * * *", 10, 5, 1},   // 20:00 then 08:00
      {"0 */5 * * * *", 10, 5, 0},
      {"0 0,10 * * * *", 10, 5, 1},   // 10:10 then 11:00
      {"0 0,10 * * * *", 10, 55, 0},  // 11:00 then 11:10
      {"0 0,15 * * * *", 10, 20, 1},  // exactly 900 s
      {"0 0,14 * * * *", 10, 20, 0},  // 840 s
      {"0 0 30 2 * *", 10, 5, 0},     // never runs
      {"not a schedule", 10, 5, 0},
      {"", 10, 5, 0},
  };
  for (const auto& r : rows) {
    // Made anew in each round, so the fixed time of one row is cleared before the next is set.
    ClockGuard clock(marchTenth(r.hour, r.minute));
    EXPECT_EQ(checkImpcPollSchedule(r.schedule), r.expected) << r.schedule << " at " << r.hour << ":" << r.minute;
  }
  // A null schedule is refused like an empty one and must not be read.
  EXPECT_EQ(checkImpcPollSchedule(nullptr), 0);
}

// One case: change alters a default record, and valid is the answer expected from both the
// verifier and the put. The text in what labels a failing row.
struct SysRow {
  const char* what;
  std::function<void(systemCONFIG&)> change;
  int valid;
};

// Unlike the fixture tests, this one creates its own context and must destroy it at the end.
TEST(SysConfig, VerifyTable) {
  ZoneGuard zone("UTC");
  // The time matters for the row with minutes 0 and 10: at 10:55 the next runs are 11:00 and
  // 11:10, 600 s apart, so it is refused. At 10:05 the same schedule would pass.
  ClockGuard clock(marchTenth(10, 55));
  TraceCapture trace;
  DOLVContext* ctx = DOLVCreateContext();
  ASSERT_NE(ctx, nullptr);
  // Most limits are probed by a pair of rows, the last accepted value and the first refused one,
  // such as poll delay 68 and 67. The value 0x1FFFFFFFF has the same low 32 bits as 4294967295 and
  // must be accepted as well.
  const SysRow rows[] = {
      {"defaults", [](systemCONFIG&) {}, 1},
      {"tag 175", [](systemCONFIG& s) { s.cbSize = 175; }, 0},
      {"low difference 100", [](systemCONFIG& s) { s.equalizingDiffs[0] = 100.0; }, 1},
      {"low difference 100.1", [](systemCONFIG& s) { s.equalizingDiffs[0] = 100.1; }, 0},
      {"high difference -0.1", [](systemCONFIG& s) { s.equalizingDiffs[1] = -0.1; }, 0},
      {"equalize rate 1", [](systemCONFIG& s) { s.equalizeRate = 1; }, 1},
      {"equalize rate 0", [](systemCONFIG& s) { s.equalizeRate = 0; }, 0},
      {"poll rate unset", [](systemCONFIG& s) { s.pollRate = 4294967295LL; }, 1},
      {"poll rate unset, high bits set", [](systemCONFIG& s) { s.pollRate = 0x1FFFFFFFFLL; }, 1},
      {"poll rate 1", [](systemCONFIG& s) { s.pollRate = 1; }, 1},
      {"poll rate 0", [](systemCONFIG& s) { s.pollRate = 0; }, 0},
      {"poll delay 68", [](systemCONFIG& s) { s.pollDelay = 68; }, 1},
      {"poll delay 67", [](systemCONFIG& s) { s.pollDelay = 67; }, 0},
      {"schedule every five minutes", [](systemCONFIG& s) { std::strcpy(s.pollRateImp, "0 */5 * * * *"); }, 0},
      {"schedule 11:00 and 11:10", [](systemCONFIG& s) { std::strcpy(s.pollRateImp, "0 0,10 * * * *"); }, 0},
      {"schedule not parsable", [](systemCONFIG& s) { std::strcpy(s.pollRateImp, "every hour"); }, 0},
      {"temperature window 0", [](systemCONFIG& s) { s.tempAvgWnd = 0; }, 0},
      {"temperature window 10", [](systemCONFIG& s) { s.tempAvgWnd = 10; }, 1},
      {"temperature window 11", [](systemCONFIG& s) { s.tempAvgWnd = 11; }, 0},
      {"voltage window 0", [](systemCONFIG& s) { s.voltAvgWnd = 0; }, 0},
      {"voltage window 30", [](systemCONFIG& s) { s.voltAvgWnd = 30; }, 1},
      {"voltage window 31", [](systemCONFIG& s) { s.voltAvgWnd = 31; }, 0},
      {"impedance window 0", [](systemCONFIG& s) { s.impAvgWnd = 0; }, 0},
      {"impedance window 20", [](systemCONFIG& s) { s.impAvgWnd = 20; }, 1},
      {"impedance window 21", [](systemCONFIG& s) { s.impAvgWnd = 21; }, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Puts the stored record back to its defaults, so a value accepted in one row cannot hide a
    // wrong result in the next.
    DOLVResetSysConfig(ctx);
    systemCONFIG s;
    defaultSysConfig(&s);
    row.change(s);
    // A copy taken before the put. A refused record must leave the context equal to it.
    systemCONFIG before = ctx->config.system;
    trace.clear();
    // The verifier is called alone first, so that its silence can be told apart from the output of
    // the put that follows.
    EXPECT_EQ(verifySysConfig(&s), row.valid);
    EXPECT_TRUE(trace.messages().empty());  // verification itself prints nothing
    EXPECT_EQ(DOLVPutSysConfig(ctx, &s), row.valid);
    if (row.valid) {
      EXPECT_TRUE(trace.messages().empty());
      EXPECT_TRUE(ctx->config.system == s);
    } else {
      // The verifier stays silent for every failure, even a wrong size tag, so the put's line is
      // the only one.
      EXPECT_EQ(trace.messages(), std::vector<std::string>{"ERR: verifySysConfig() failed\n"});
      EXPECT_TRUE(ctx->config.system == before);
    }
  }
  DOLVDestroyContext(ctx);
}

// The pause line appears only once an end time is set. With the defaults, the impedance setting is
// the last line of the dump.
TEST(SysConfig, DumpShowsPauseEndAsUtc) {
  TraceCapture trace;
  systemCONFIG s;
  defaultSysConfig(&s);
  dumpSysConfig(&s);
  EXPECT_EQ(trace.messages().back(), " impVerication              : off\n");
  trace.clear();
  // Any end time would add the line; this one gives a known text to compare, 10:05 UTC on
  // 2026-03-10.
  s.tEqualizePauseEnd = marchTenth(10, 5);
  dumpSysConfig(&s);
  const std::string last = trace.messages().back();
  // rfind with position 0 can match only at the start of the text, so this compares the beginning
  // and leaves open what follows the seconds.
  EXPECT_EQ(last.rfind(" Equalize Pause Ends on: 2026-03-10T10:05:00", 0), 0u) << last;
}

// One case, with the expected answer held in message: an empty text means the record is accepted,
// any other text is the verifier's line for a refused one.
struct StrRow {
  const char* what;
  std::function<void(stringCONFIG&)> change;
  const char* message;
};

TEST_F(StrConfig, VerifyTable) {
  // A range failure of a current or delay field is one message that holds a line break and a
  // second line with value and limits, so it counts as a single entry. When several fields are
  // wrong only the first is reported: multiplier 0 together with delay 99999 names just the
  // multiplier.
  const StrRow rows[] = {
      {"defaults", [](stringCONFIG&) {}, ""},
      {"tag 711", [](stringCONFIG& s) { s.cbSize = 711; }, "Wrong struct size!\n"},
      {"multiplier 0", [](stringCONFIG& s) { s.ampMultiplier = 0; }, "Wrong Ampere Multiplier!\n"},
      {"multiplier 16", [](stringCONFIG& s) { s.ampMultiplier = 16; }, ""},
      {"multiplier 17", [](stringCONFIG& s) { s.ampMultiplier = 17; }, "Wrong Ampere Multiplier!\n"},
      {"voltage alarm min -0.1", [](stringCONFIG& s) { s.voltAlarmThresholds[0] = -0.1; },
       "String Voltage Alarm Minimum out of Range!\n"},
      {"voltage alarm max 1000.1", [](stringCONFIG& s) { s.voltAlarmThresholds[1] = 1000.1; },
       "String Voltage Alarm Maximum out of Range!\n"},
      {"voltage warning min 1001", [](stringCONFIG& s) { s.voltWarningThresholds[0] = 1001.0; },
       "String Voltage Warning Minimum out of Range!\n"},
      {"voltage warning max -1", [](stringCONFIG& s) { s.voltWarningThresholds[1] = -1.0; },
       "String Voltage Warning Maximum out of Range!\n"},
      {"current alarm low -9999", [](stringCONFIG& s) { s.currentAlarmThresholds[0] = -9999.0; }, ""},
      {"current alarm low -9999.1", [](stringCONFIG& s) { s.currentAlarmThresholds[0] = -9999.1; },
       "Current sensor low alarm threshold out of Range!\n\tis:-9999.100000 range:-9999.000000-9999.000000\n"},
      {"current alarm high 9999.1", [](stringCONFIG& s) { s.currentAlarmThresholds[1] = 9999.1; },
       "Current sensor high alarm threshold out of Range!\n\tis:9999.100000 range:-9999.000000-9999.000000\n"},
      {"current warning low -10000", [](stringCONFIG& s) { s.currentWarningThresholds[0] = -10000.0; },
       "Current sensor low warning threshold out of Range!\n\tis:-10000.000000 range:-9999.000000-9999.000000\n"},
      {"current warning high 10000", [](stringCONFIG& s) { s.currentWarningThresholds[1] = 10000.0; },
       "Current sensor high warning threshold out of Range!\n\tis:10000.000000 range:-9999.000000-9999.000000\n"},
      {"deviation discharge -1", [](stringCONFIG& s) { s.currentDeviationAlarm[0] = -1.0; },
       "Current Deviation discharge value out of Range!\n\tis:-1.000000 range:0.000000-9999.000000\n"},
      {"deviation charge 10000", [](stringCONFIG& s) { s.currentDeviationAlarm[1] = 10000.0; },
       "Current Deviation charge value out of Range!\n\tis:10000.000000 range:0.000000-9999.000000\n"},
      {"deviation warning not checked", [](stringCONFIG& s) { s.currentDeviationWarning[0] = -5.0; }, ""},
      {"delay 10000", [](stringCONFIG& s) { s.currentDeviationDelay = 10000; }, ""},
      {"delay 10001", [](stringCONFIG& s) { s.currentDeviationDelay = 10001; },
       "Current Deviation delay value out of Range!\n\tis:   10001 range:       0-   10000\n"},
      {"warning delay 10001", [](stringCONFIG& s) { s.currentDeviationWarningDelay = 10001; },
       "Current Deviation Warning delay value out of Range!\n\tis:   10001 range:       0-   10000\n"},
      {"first failure wins", [](stringCONFIG& s) { s.ampMultiplier = 0; s.currentDeviationDelay = 99999; },
       "Wrong Ampere Multiplier!\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row begins with default strings in the context, whatever the row before it stored.
    DOLVResetStrConfig(ctx);
    stringCONFIG s;
    defaultStrConfig(&s);
    row.change(s);
    stringCONFIG before = ctx->config.strings;
    trace.clear();
    // The expected answer comes from the row's text, so a new row needs no separate flag, but a
    // case that fails without a message cannot be written in this table.
    bool valid = row.message[0] == '\0';
    EXPECT_EQ(DOLVPutStrConfig(ctx, &s), valid ? 1 : 0);
    if (valid) {
      EXPECT_TRUE(trace.messages().empty());
      EXPECT_TRUE(ctx->config.strings == s);
    } else {
      // Two lines are expected in this order: the verifier's reason, then the line of the put.
      EXPECT_EQ(trace.messages(), failure(row.message, "ERR: verifyStrConfig() failed\n"));
      EXPECT_TRUE(ctx->config.strings == before);
    }
  }
}

// An empty name is replaced by the string's position counted from 1, so index 2 becomes "3" and
// index 6 becomes "7", while a name that is set stays as given.
TEST_F(StrConfig, EmptyNamesAreFilledAndLimitsHanded) {
  stringCONFIG s;
  defaultStrConfig(&s);
  s.stringNames[2][0] = '\0';
  s.stringNames[6][0] = '\0';
  std::strcpy(s.stringNames[0], "North");
  ASSERT_EQ(DOLVPutStrConfig(ctx, &s), 1);
  stringCONFIG got;
  ASSERT_EQ(DOLVGetStrConfig(ctx, &got), 1);
  EXPECT_STREQ(got.stringNames[0], "North");
  EXPECT_STREQ(got.stringNames[2], "3");
  EXPECT_STREQ(got.stringNames[6], "7");

  // The limits come as two complete records with a valid size tag, and their fields repeat the
  // edges tested in the table above, such as -9999 and 10000.
  stringCONFIG lo, hi;
  ASSERT_EQ(DOLVGetStrConfigLimits(ctx, &lo, &hi), 1);
  EXPECT_EQ(lo.cbSize, 712);
  EXPECT_EQ(hi.cbSize, 712);
  EXPECT_EQ(lo.currentAlarmThresholds[0], -9999.0);
  EXPECT_EQ(hi.currentDeviationAlarm[1], 9999.0);
  EXPECT_EQ(lo.currentDeviationDelay, 0u);
  EXPECT_EQ(hi.currentDeviationWarningDelay, 10000u);

  trace.clear();
  dumpStrConfig(&got);
  // The dump shows the index counted from 0 beside the name filled in counting from 1, hence [2]
  // with 3.
  EXPECT_TRUE(trace.contains("  [2]= 3\n"));
  EXPECT_TRUE(trace.contains(" current deviation delay:       60 Seconds\n"));
  EXPECT_TRUE(trace.contains(" bCurrentDeviationEnabled: false\n"));
}

// One case, where message has three meanings: empty for an accepted record, a text for a refusal
// with its own line, and null for a refusal in which the verifier prints nothing.
struct StatRow {
  const char* what;
  std::function<void(statusCONFIG&)> change;
  const char* message;
};

TEST_F(StatConfig, VerifyTable) {
  // The messages repeat the refused value in brackets, whole numbers as they are and fractions
  // with six decimals, so 0.51 is expected as 0.510000. The timers are accepted at both ends of
  // their range: 60 and 300 for t1, 3600 and 259200 for t2.
  const StatRow rows[] = {
      {"defaults", [](statusCONFIG&) {}, ""},
      {"tag 79 (no message of its own)", [](statusCONFIG& s) { s.cbSize = 79; }, nullptr},
      {"n1 0", [](statusCONFIG& s) { s.n1ModDischargeDiff = 0; }, "n1_nModDischargeDiff[0] out of Range!\n"},
      {"n1 10", [](statusCONFIG& s) { s.n1ModDischargeDiff = 10; }, ""},
      {"n1 11", [](statusCONFIG& s) { s.n1ModDischargeDiff = 11; }, "n1_nModDischargeDiff[11] out of Range!\n"},
      {"th1 0.5", [](statusCONFIG& s) { s.th1ValDischargeDiff = 0.5; }, ""},
      {"th1 0.51", [](statusCONFIG& s) { s.th1ValDischargeDiff = 0.51; },
       "th1_fValDischargeDiff[0.510000] out of Range!\n"},
      {"th2 0.11", [](statusCONFIG& s) { s.th2SumDischargeDiffMax = 0.11; },
       "th2_fSumDischargeDiffMax[0.110000] out of Range!\n"},
      {"g1 0", [](statusCONFIG& s) { s.g1SumAvgWnd = 0; }, "g1_nSumAvgWnd[0] out of Range!\n"},
      {"g1 30", [](statusCONFIG& s) { s.g1SumAvgWnd = 30; }, ""},
      {"g1 31", [](statusCONFIG& s) { s.g1SumAvgWnd = 31; }, "g1_nSumAvgWnd[31] out of Range!\n"},
      {"th3 0.21", [](statusCONFIG& s) { s.th3AvgDischargeDiffMin = 0.21; },
       "th3_fAvgDischargeDiffMin[0.210000] out of Range!\n"},
      {"th4 -0.01", [](statusCONFIG& s) { s.th4Stop2ChargeDiff = -0.01; },
       "th4_fStop2ChargeDiff[-0.010000] out of Range!\n"},
      {"th5 0.2", [](statusCONFIG& s) { s.th5Stop2DischargeDiff = 0.2; },
       "th5_fStop2DischargeDiff[0.200000] out of Range!\n"},
      {"t1 59", [](statusCONFIG& s) { s.t1DischargeStopTimer = 59; },
       "t1_tDischargeStopTimer[59] out of Range[60-300]!\n"},
      {"t1 60", [](statusCONFIG& s) { s.t1DischargeStopTimer = 60; }, ""},
      {"t1 300", [](statusCONFIG& s) { s.t1DischargeStopTimer = 300; }, ""},
      {"t1 301", [](statusCONFIG& s) { s.t1DischargeStopTimer = 301; },
       "t1_tDischargeStopTimer[301] out of Range[60-300]!\n"},
      {"th6 0.11", [](statusCONFIG& s) { s.th6Charge2FloatDiff = 0.11; },
       "th6_fCharge2FloatDiff[0.110000] out of Range!\n"},
      {"t2 3599", [](statusCONFIG& s) { s.t2FloatChargeTimer = 3599; }, "t2_tFloatChargeTimer[3599] out of Range!\n"},
      {"t2 3600", [](statusCONFIG& s) { s.t2FloatChargeTimer = 3600; }, ""},
      {"t2 259200", [](statusCONFIG& s) { s.t2FloatChargeTimer = 259200; }, ""},
      {"t2 259201", [](statusCONFIG& s) { s.t2FloatChargeTimer = 259201; },
       "t2_tFloatChargeTimer[259201] out of Range!\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DOLVResetStatConfig(ctx);
    statusCONFIG s;
    defaultStatConfig(&s);
    row.change(s);
    statusCONFIG before = ctx->config.status;
    trace.clear();
    // Null has to be tested before the first character is read. For the row with tag 79 this gives
    // false, so the put is expected to answer 0.
    bool valid = row.message && row.message[0] == '\0';
    EXPECT_EQ(DOLVPutStatConfig(ctx, &s), valid ? 1 : 0);
    if (valid) {
      EXPECT_TRUE(trace.messages().empty());
      EXPECT_TRUE(ctx->config.status == s);
    } else {
      // A null message is turned into an empty text, which leaves just the put's line in the
      // expected list. Passing null on would break the building of a string.
      EXPECT_EQ(trace.messages(), failure(row.message ? row.message : "", "ERR: verifyStatConfig() failed\n"));
      // Refusal changes nothing: the stored record still equals the copy taken before the put.
      EXPECT_TRUE(ctx->config.status == before);
    }
  }
}

}  // namespace
