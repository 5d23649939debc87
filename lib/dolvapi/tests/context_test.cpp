// Tests of the device library's context: creation with the defaults, version texts, teardown.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "lib/dolvapi/src/dolvapi.h"
#include "support/tests/trace_capture.h"
#include "support/clock.h"

namespace {

// Pins the clock for one scope. The release sits in the destructor because a failed ASSERT returns
// from the test early, and a clock left fixed would leak into the tests that run afterwards.
struct ClockGuard {
  explicit ClockGuard(int64_t t) { qstd::ClockSetFixed(t); }
  ~ClockGuard() { qstd::ClockClearFixed(); }
};

TEST(Context, NewContextHoldsDefaults) {
  // Has to come before the context is created, since startTime is taken at creation and compared
  // with this number below.
  ClockGuard clock(1700000000);
  TraceCapture trace;
  DOLVContext* ctx = DOLVCreateContext();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(trace.messages(), std::vector<std::string>{"Initialized DOLV, API Version 0.4.54\n"});

  dolvCONFIG got, want;
  got.module.cbSize = 0;  // the whole-record get sets every tag itself
  ASSERT_EQ(DOLVGetConfig(ctx, &got), 1);
  ASSERT_EQ(DOLVGetDefaultConfig(ctx, &want), 1);
  // Equality alone would also pass if both records were wrong in the same way, which is why the
  // literal values are checked one by one after it.
  EXPECT_TRUE(got == want);

  // The defaults themselves, as the records define them.
  EXPECT_EQ(got.cbSize, 13632);
  EXPECT_EQ(got.user.modules, 1);
  EXPECT_EQ(got.user.strings, 1);
  // 0xFFFF stands for "not set" in 16-bit fields; 4294967295, the largest 32-bit value, does the
  // same for pollRate below. The dump test shows both marked with (nil).
  EXPECT_EQ(got.user.battCapacity, 0xFFFF);
  EXPECT_EQ(got.user.moduleType, 0u);
  EXPECT_EQ(got.user.moduleVolt, 4u);
  EXPECT_EQ(got.user.jars, 1);
  EXPECT_STREQ(got.user.batteryType, "Other");
  // C20 with 12 V and one jar.
  EXPECT_EQ(got.module.impcThresholds[0], 1.1);
  EXPECT_EQ(got.module.impcThresholds[1], 50.0);
  EXPECT_EQ(got.module.voltThresholds[0], 9.9);
  EXPECT_EQ(got.module.voltThresholds[1], 14.7);
  EXPECT_EQ(got.module.voltWarnThresholds[0], 10.5);
  EXPECT_EQ(got.module.voltWarnThresholds[1], 14.1);
  EXPECT_EQ(got.module.tempThresholds[0], 5.0);
  EXPECT_EQ(got.module.tempThresholds[1], 35.0);
  EXPECT_EQ(got.module.impcDeviation, 50);
  EXPECT_EQ(got.module.impcDeviationWarn, 30);
  EXPECT_STREQ(got.strings.stringNames[0], "1");
  EXPECT_STREQ(got.strings.stringNames[15], "16");
  EXPECT_STREQ(got.system.pollRateImp, "0 0 8/12 * * *");
  EXPECT_EQ(got.system.pollRate, 4294967295LL);
  EXPECT_EQ(got.status.t2FloatChargeTimer, 43200u);
  EXPECT_EQ(got.logger.logRate, 1200);
  EXPECT_EQ(got.logger.nMaxRotationFiles, 730);
  EXPECT_EQ(got.debug.fBypVoltOffset, 0.0002);
  EXPECT_EQ(got.locale.metricSystem, 1u);
  EXPECT_EQ(got.trs.TempDiff, 20.0);
  EXPECT_EQ(got.baselines.warnPercent, 25);
  EXPECT_EQ(got.baselines.alarmPercent, 50);
  EXPECT_FALSE(got.offsets.impedance.has_value());
  EXPECT_TRUE(got.info == infoCONFIG{});

  // The rest of the context.
  systemINFO* info = DOLVGetSystemInfo(ctx);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->header.swVersion, "0.4.54");
  EXPECT_EQ(info->header.moduleType, 0u);
  EXPECT_EQ(info->header.options, 0u);
  EXPECT_EQ(info->values.cbSize, 96u);
  EXPECT_EQ(ctx->startTime, 1700000000);
  EXPECT_EQ(ctx->rippleVolt, 4294967295.0);
  ASSERT_NE(ctx->impcPoll, nullptr);
  EXPECT_EQ(ctx->impcPoll->nextRun, -1);
  for (const auto& slot : ctx->relayAux) {
    EXPECT_EQ(slot.index, 0xFFFF);  // free
    EXPECT_EQ(slot.failures, 0);
  }
  // The working configuration stays empty but for its module tag.
  EXPECT_EQ(ctx->working.module.cbSize, 200);
  EXPECT_EQ(ctx->working.module.voltThresholds[1], 0.0);
  DOLVDestroyContext(ctx);
}

// Null contexts are answered with a null pointer or 0. The destroy call has no result to compare,
// so it passes simply by returning.
TEST(Context, VersionAndNullArguments) {
  EXPECT_STREQ(DOLVGetApiVersion(), "0.4.54");
  EXPECT_EQ(DOLVGetSystemInfo(nullptr), nullptr);
  DOLVDestroyContext(nullptr);
  dolvCONFIG c;
  EXPECT_EQ(DOLVGetConfig(nullptr, &c), 0);
  EXPECT_EQ(DOLVPutConfig(nullptr, &c), 0);
  EXPECT_EQ(DOLVGetDefaultConfig(nullptr, &c), 0);
  EXPECT_EQ(DOLVResetConfig(nullptr), 0);
}

// Run under AddressSanitizer/LeakSanitizer in the sanitizer build: every round frees all it took.
TEST(Context, CreateDestroyLoopIsClean) {
  // One capture spans all the rounds, so the checks after the loop see every message that creation
  // and teardown traced.
  TraceCapture trace;
  for (int i = 0; i < 200; ++i) {
    DOLVContext* ctx = DOLVCreateContext();
    ASSERT_NE(ctx, nullptr);
    ctx->impcOffsetText = std::string(300, 'x');  // owned texts are freed too
    ctx->config.offsets.temperature = "1;2;3";
    ctx->logBuffer.resize(1000);
    DOLVDestroyContext(ctx);
  }
  EXPECT_FALSE(trace.contains("DOLVLogTerm: logCloseFile failed!\n"));
  // Creating a context traces exactly one message, so 200 rounds account for all 200 and teardown
  // must stay silent.
  EXPECT_EQ(trace.messages().size(), 200u);
}

TEST(Context, DumpOfDefaultsMarksUnsetValues) {
  TraceCapture trace;
  DOLVContext* ctx = DOLVCreateContext();
  dolvCONFIG c;
  DOLVGetConfig(ctx, &c);
  // Drops the creation message, so that the first entry is the title of the dump.
  trace.clear();
  DOLVDumpConfig(&c);
  const auto& m = trace.messages();
  // Must be fatal, because front() and back() on an empty list are undefined.
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.front(), "dolvCONFIG:\n");
  // An unset number is printed with (nil) after it, a set one with just a space, as in the modules
  // line that follows. Coded fields show the hex code and then its meaning, so 0x4 reads as 12.
  EXPECT_TRUE(trace.contains(" battCapacity: 65535 (nil)\n"));
  EXPECT_TRUE(trace.contains(" modules: 1 \n"));
  EXPECT_TRUE(trace.contains(" moduleType: 0x0 C20\n"));
  EXPECT_TRUE(trace.contains(" moduleVolt: 0x4 12\n"));
  EXPECT_TRUE(trace.contains(" impedance: <nul>\n"));
  EXPECT_TRUE(trace.contains(" voltThresholds: 9.900 .. 14.700 \n"));
  EXPECT_TRUE(trace.contains(" pollRate                   : 4294967295 (nil)\n"));
  EXPECT_TRUE(trace.contains(" tEqualizePauseEnd          : 4294967295 (nil)\n"));
  EXPECT_TRUE(trace.contains(" cbMaxFileSize    : 5000000 \n"));
  EXPECT_TRUE(trace.contains(" BattBreak: none\n"));
  EXPECT_EQ(m.back(), " metricSystem : on\n");
  // Record titles in the order of the whole dump.
  std::vector<std::string> titles;
  // Picks out the record titles: field lines begin with a space and are skipped, so " modules: 1 "
  // is dropped and "userCONFIG:" stays. A record added to the dump needs its title at the matching
  // place in the list below.
  for (const auto& line : m)
    if (line.size() > 2 && line[0] != ' ' && line.find("CONFIG") != std::string::npos) titles.push_back(line);
  EXPECT_EQ(titles, (std::vector<std::string>{"dolvCONFIG:\n", "userCONFIG:\n", "offsetCONFIG:\n", "moduleCONFIG:\n",
                                              "stringCONFIG:\n", "systemCONFIG:\n", "statusCONFIG:\n",
                                              "loggerCONFIG:\n", "recordCONFIG:\n", "debugCONFIG:\n",
                                              "viewCONFIG:\n", "infoCONFIG:\n", "QP_R_AUX CONFIG:\n",
                                              "ThermalRunawaySettings CONFIG:\n", "baselineCONFIG:\n",
                                              "localeCONFIG:\n"}));
  DOLVDestroyContext(ctx);
}

// A German desktop locale must not turn "9.900" into "9,900" in messages and dumps.
TEST(Context, DumpsIgnoreTheNumericLocale) {
  // A null argument only queries the current locale. The result is copied into a string at once,
  // because the next setlocale call may overwrite the returned buffer.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous ? previous : "C";
  // A failed setlocale changes nothing, so skipping here leaves no locale to restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
  TraceCapture trace;
  moduleCONFIG m;
  defaultModConfig(&m, ModuleC20, 4, 0);
  dumpModConfig(&m);
  // The locale belongs to the whole process, so it is put back as soon as the dump is done and
  // before the result is checked.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_TRUE(trace.contains(" voltThresholds: 9.900 .. 14.700 \n")) << trace.text();
}

}  // namespace
