// Tests of the locale, thermal-runaway, relay/aux and unverified records, and of the whole-record put.
#include <cstring>
#include <functional>

#include "lib/dolvapi/tests/configTestUtil.h"

namespace {

using Locale = ContextFixture;
using TRSConfig = ContextFixture;
using RelayAux = ContextFixture;
using PlainRecords = ContextFixture;
using WholeConfig = ContextFixture;

// The expected numbers start from the fixture's metric settings: 5 and 35 as temperature limits,
// 10 as the lower warning limit and 20 as the runaway difference. Each put with a new unit
// rewrites these stored values in place.
TEST_F(Locale, PutConvertsBothWays) {
  // This value has to be in place before the first put, because the test shows that conversion
  // passes over it. Treated as a temperature it would become 4294967295 * 1.8 + 32, about 7.7e9,
  // and the way back could not be trusted to restore it exactly.
  ctx->config.module.tempWarnThresholds[1] = 4294967295.0;
  localeCONFIG imperial;
  imperial.metricSystem = 0;
  ASSERT_EQ(DOLVPutLocaleConfig(ctx, &imperial), 1);
  // A reference into the live context, not a copy, so the checks after each later put see the new
  // values without another get.
  const moduleCONFIG& m = ctx->config.module;
  // Temperatures are scaled and shifted: 5 * 1.8 + 32 = 41, 35 * 1.8 + 32 = 95 and 10 * 1.8 + 32 =
  // 50.
  EXPECT_EQ(m.tempThresholds[0], 41.0);
  EXPECT_EQ(m.tempThresholds[1], 95.0);
  EXPECT_EQ(m.tempWarnThresholds[0], 50.0);
  EXPECT_EQ(m.tempWarnThresholds[1], 4294967295.0);
  // TempDiff is a difference between temperatures, so it is only scaled: 20 * 1.8 = 36. Adding the
  // offset of 32 would give 68.
  EXPECT_EQ(ctx->config.trs.TempDiff, 36.0);
  localeCONFIG got;
  ASSERT_EQ(DOLVGetLocaleConfig(ctx, &got), 1);
  EXPECT_EQ(got.metricSystem, 0u);

  // The same unit again converts nothing.
  ASSERT_EQ(DOLVPutLocaleConfig(ctx, &imperial), 1);
  // A second conversion would show here as 95 * 1.8 + 32 = 203, and in the difference as 36 * 1.8
  // = 64.8.
  EXPECT_EQ(m.tempThresholds[1], 95.0);
  EXPECT_EQ(ctx->config.trs.TempDiff, 36.0);

  // The way back subtracts before it scales, (95 - 32) / 1.8 = 35, while the difference is only
  // divided, 36 / 1.8 = 20. The comparisons are exact, so a conversion that leaves a rounding
  // remainder for these values fails.
  localeCONFIG metric;
  metric.metricSystem = 1;
  ASSERT_EQ(DOLVPutLocaleConfig(ctx, &metric), 1);
  EXPECT_EQ(m.tempThresholds[0], 5.0);
  EXPECT_EQ(m.tempThresholds[1], 35.0);
  EXPECT_EQ(m.tempWarnThresholds[0], 10.0);
  EXPECT_EQ(m.tempWarnThresholds[1], 4294967295.0);
  EXPECT_EQ(ctx->config.trs.TempDiff, 20.0);
  // String thresholds are not temperatures and stay.
  EXPECT_EQ(ctx->config.strings.voltAlarmThresholds[1], 1000.0);
  EXPECT_TRUE(trace.messages().empty());
}

// The allowed range follows the unit set in the context: 2 to 100 in metric, 3.6 to 180 otherwise.
// That is why 150 is refused in one unit and accepted in the other, and 2.0 the other way round.
TEST_F(TRSConfig, VerifyTable) {
  struct Row {
    double tempDiff;
    int metric;
    uint16_t tag;
    int valid;
  };
  const Row rows[] = {
      {2.0, 1, 40, 1},   {1.9, 1, 40, 0},   {100.0, 1, 40, 1}, {100.1, 1, 40, 0}, {150.0, 1, 40, 0},
      {2.0, 0, 40, 0},   {3.6, 0, 40, 1},   {150.0, 0, 40, 1}, {180.0, 0, 40, 1}, {180.1, 0, 40, 0},
      {20.0, 1, 39, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.tempDiff << (r.metric ? " C" : " F") << " tag " << r.tag);
    // The unit is written straight into the context. Going through DOLVPutLocaleConfig would also
    // convert the stored thresholds and the stored TempDiff whenever the unit changes between
    // rows.
    ctx->config.locale.metricSystem = r.metric;
    ThermalRunawaySettings t;
    // Every row starts from a fresh default record, so a refusal can only come from the two fields
    // set below.
    defaultTRSConfig(&t);
    t.TempDiff = r.tempDiff;
    t.cbSize = r.tag;
    // Captured messages pile up across rows, so they are dropped before the put whose output is
    // compared.
    trace.clear();
    EXPECT_EQ(DOLVPutTRSConfig(ctx, &t), r.valid);
    if (r.valid) {
      EXPECT_TRUE(trace.messages().empty());
      EXPECT_EQ(ctx->config.trs.TempDiff, r.tempDiff);
    } else if (r.tag != 40) {
      // A wrong size tag gives two lines, first the verifier's own and then the one from the put.
      EXPECT_EQ(trace.messages(), failure("Wrong struct size!\n", "ERR: verifyTRSConfig() failed\n"));
    } else {
      // A range failure prints only the put's line.
      EXPECT_EQ(trace.messages(), failure("", "ERR: verifyTRSConfig() failed\n"));
    }
  }
  // The limits are handed out in the context's current unit: 2 * 1.8 = 3.6 and 100 * 1.8 = 180,
  // the same edges the table above probes.
  ThermalRunawaySettings lo, hi;
  ctx->config.locale.metricSystem = 0;
  ASSERT_EQ(DOLVGetTRSConfigLimits(ctx, &lo, &hi), 1);
  EXPECT_EQ(lo.cbSize, 40);
  EXPECT_EQ(lo.TempDiff, 3.6);
  EXPECT_EQ(hi.TempDiff, 180.0);
}

TEST_F(TRSConfig, DumpNamesTheBreaker) {
  struct Row {
    uint32_t battBreak;
    const char* line;
  };
  const Row rows[] = {{0, " BattBreak: none\n"},
                      {1, " BattBreak: one for all strings\n"},
                      {2, " BattBreak: seperate for each string\n"},
                      {3, " BattBreak: invalid config: 3\n"}};
  for (const auto& r : rows) {
    // The record goes straight to the dump and never through a put, so the out-of-range value 3
    // can reach it and must be printed as a number.
    ThermalRunawaySettings t;
    defaultTRSConfig(&t);
    t.BattBreak = r.battBreak;
    trace.clear();
    dumpTRSConfig(&t);
    EXPECT_EQ(trace.text(), std::string("ThermalRunawaySettings CONFIG:\n TempDiff : 20.000\n Current  : 10.000\n"
                                        " Minutes  : 30.000\n") + r.line);
  }
}

// The dump has to hold two bounds by itself: the size of the device array when count is larger,
// and the size of a name field when it has no terminator.
TEST_F(RelayAux, DumpIsBounded) {
  QP_R_AUX r;
  dumpRelayAuxConfig(&r);
  EXPECT_EQ(trace.text(), "QP_R_AUX CONFIG:\n number of configured devices : 0\n");

  std::strcpy(r.devices[0].inputs[0].name, "Door");
  r.devices[0].inputs[0].ncContact = 1;
  // The last name the dump reaches is filled to its full size, so reading on to a zero byte would
  // run past the field.
  std::memset(r.devices[15].outputs[3].name, 'x', sizeof r.devices[15].outputs[3].name);  // no terminator
  r.count = 40;
  trace.clear();
  dumpRelayAuxConfig(&r);
  const auto& m = trace.messages();
  // Two heading lines, then 25 for each device: its own heading and three lines for each of four
  // inputs and four outputs, 1 + 8 * 3 = 25.
  ASSERT_EQ(m.size(), 2u + 16u * 25u);  // never beyond 16 devices
  // The heading shows count as stored, 40, although only 16 devices are listed. Devices, inputs
  // and outputs are numbered from 1 in the text, so devices[0] appears as 1.
  EXPECT_EQ(m[1], " number of configured devices : 40\n");
  EXPECT_EQ(m[2], " QP_R_AUX 1 :\n");
  EXPECT_EQ(m[3], "  input 1 :\n");
  EXPECT_EQ(m[4], "   name          : Door\n");
  EXPECT_EQ(m[5], "   is NC contact : yes\n");
  EXPECT_EQ(m[6], "  output 1 :\n");
  EXPECT_EQ(m[8], "   is NC contact : no\n");
  // The last message is the contact line of output 4 on device 16, so its name is the one before.
  // It must end after exactly 64 characters.
  EXPECT_EQ(m[m.size() - 2], "   name          : " + std::string(64, 'x') + "\n");
}

// Records without verification are copied as they come; their dumps show the fields.
TEST_F(PlainRecords, CopiedAsTheyCome) {
  // A negative rate makes the point: the verifier answers 1 for it, and put and get hand it
  // through unchanged.
  loggerCONFIG l;
  defaultLoggerConfig(&l);
  l.logRate = -5;
  std::strcpy(l.szFileBase, "dolv");
  EXPECT_EQ(verifyLoggerConfig(&l), 1);
  ASSERT_EQ(DOLVPutLoggerConfig(ctx, &l), 1);
  loggerCONFIG lg;
  ASSERT_EQ(DOLVGetLoggerConfig(ctx, &lg), 1);
  EXPECT_TRUE(lg == l);

  infoCONFIG info;
  std::strcpy(info.manufacturer, "Maker");
  std::strcpy(info.installDate, "2020-01-02");
  std::strcpy(info.phone, "+49 1");
  ASSERT_EQ(DOLVPutInfoConfig(ctx, &info), 1);
  infoCONFIG ig;
  ASSERT_EQ(DOLVGetInfoConfig(ctx, &ig), 1);
  EXPECT_TRUE(ig == info);

  viewCONFIG v{1};
  ASSERT_EQ(DOLVPutViewConfig(ctx, &v), 1);
  viewCONFIG vg;
  ASSERT_EQ(DOLVGetViewConfig(ctx, &vg), 1);
  EXPECT_EQ(vg.enumPerString, 1);
  // A null record or a null context answers 0, and the check on the trace below shows that this
  // happens silently.
  EXPECT_EQ(DOLVGetViewConfig(ctx, nullptr), 0);
  EXPECT_EQ(DOLVGetInfoConfig(nullptr, &ig), 0);
  EXPECT_TRUE(trace.messages().empty());

  // The three fields left unset here still get their line, with nothing after the label.
  dumpInfoConfig(&info);
  EXPECT_EQ(trace.text(),
            "infoCONFIG:\n battery manufacturer   : Maker\n battery type           : \n"
            " battery location       : \n battery contact Person : \n battery install Date   : 2020-01-02\n"
            " battery phone          : +49 1\n");
  trace.clear();
  dumpLoggerConfig(&lg);
  EXPECT_TRUE(trace.contains(" logger           : on\n"));
  EXPECT_TRUE(trace.contains(" logRate          : -5\n"));
  EXPECT_TRUE(trace.contains(" szFileBase       : dolv\n"));
  EXPECT_TRUE(trace.contains(" szWorkingPath    : ./\n"));
  EXPECT_TRUE(trace.contains(" nMaxRotationFiles: 730 \n"));
  trace.clear();
  debugCONFIG d;
  defaultDebugConfig(&d);
  // Only one trace value is set, so the dump must show that switch as on and the other as off.
  d.busTrace = DOLV_TRACE_MISSING_RESP;
  dumpDebugConfig(&d);
  EXPECT_TRUE(trace.contains(" traceWrongResp.  : off\n"));
  EXPECT_TRUE(trace.contains(" traceMissingResp.: on\n"));
  EXPECT_TRUE(trace.contains(" fBypVoltOffset   : 0.000200\n"));
}

// The first put stores a known good state. The second mixes one bad part with two good changes,
// which shows that sub-records are accepted one by one and not as a whole.
TEST_F(WholeConfig, PutDefaultsAndPartialAccept) {
  dolvCONFIG c;
  ASSERT_EQ(DOLVGetDefaultConfig(ctx, &c), 1);
  EXPECT_EQ(DOLVPutConfig(ctx, &c), 1);
  EXPECT_TRUE(trace.messages().empty());

  // One bad sub-record: the put answers 0 and the others still arrive.
  c.user.strings = 0;
  c.logger.logRate = 600;
  c.module.voltThresholds[0] = 10.2;
  trace.clear();
  EXPECT_EQ(DOLVPutConfig(ctx, &c), 0);
  EXPECT_EQ(trace.messages(), (std::vector<std::string>{"Wrong String count!\n", "ERR: verifyUsrConfig() failed\n"}));
  // Still the 1 stored by the first put, since the refused user part leaves the context's own user
  // part alone.
  EXPECT_EQ(ctx->config.user.strings, 1);
  EXPECT_EQ(ctx->config.logger.logRate, 600);
  EXPECT_EQ(ctx->config.module.voltThresholds[0], 10.2);
}

// Every verified sub-record wrong at once: each prints its lines, in the order of the put.
TEST_F(WholeConfig, FailuresInPutOrder) {
  dolvCONFIG c;
  ASSERT_EQ(DOLVGetDefaultConfig(ctx, &c), 1);
  // Each line breaks one sub-record in a single field, so the list below shows the order in which
  // the put visits them. The system part adds just one line, because its verifier prints nothing
  // itself.
  c.user.strings = 0;
  c.offsets.cbSize = 33;
  c.module.impcDeviation = 300;
  c.strings.ampMultiplier = 0;
  c.system.pollDelay = 1;
  c.status.n1ModDischargeDiff = 0;
  c.trs.cbSize = 39;
  c.baselines.cbSize = 1;
  dolvCONFIG before;
  DOLVGetConfig(ctx, &before);
  EXPECT_EQ(DOLVPutConfig(ctx, &c), 0);
  EXPECT_EQ(trace.messages(), (std::vector<std::string>{
                                  "Wrong String count!\n",
                                  "ERR: verifyUsrConfig() failed\n",
                                  "Wrong struct size!\n",
                                  "ERR: verifyOffsetConfig() failed\n",
                                  "Auto Impedance deviation Alarm ouf of Range!\n",
                                  "ERR: verifyModConfig() failed\n",
                                  "Wrong Ampere Multiplier!\n",
                                  "ERR: verifyStrConfig() failed\n",
                                  "ERR: verifySysConfig() failed\n",
                                  "n1_nModDischargeDiff[0] out of Range!\n",
                                  "ERR: verifyStatConfig() failed\n",
                                  "Wrong struct size!\n",
                                  "ERR: verifyTRSConfig() failed\n",
                                  "Wrong struct size!\n",
                                  "ERR: verifyBaselineConfig() failed\n",
                              }));
  dolvCONFIG after;
  DOLVGetConfig(ctx, &after);
  // The parts that are not broken carry the defaults the context already holds, so even accepting
  // them leaves the whole record equal to the snapshot.
  EXPECT_TRUE(after == before);
}

// The module part is judged by the record's own user part, and the locale step converts it last.
TEST_F(WholeConfig, ModulePartFollowsUserPartAndLocale) {
  dolvCONFIG c;
  ASSERT_EQ(DOLVGetDefaultConfig(ctx, &c), 1);
  c.user.moduleType = ModuleUnknown;
  // Differs from the stored 35 on purpose, so a module part that was wrongly taken over would be
  // noticed.
  c.module.tempThresholds[1] = 40.0;
  EXPECT_EQ(DOLVPutConfig(ctx, &c), 0);
  // Type 255 fails the user check; the module part is refused without a message of its own.
  EXPECT_EQ(trace.messages(), (std::vector<std::string>{"Module type out of Range!\n", "ERR: verifyUsrConfig() failed\n"}));
  EXPECT_EQ(ctx->config.module.tempThresholds[1], 35.0);

  // A C40 threshold passes only under the record's own type.
  ASSERT_EQ(DOLVGetDefaultConfig(ctx, &c), 1);
  c.user.moduleType = ModuleC40;
  defaultModConfig(&c.module, ModuleC40, 4, 0);
  // The record brings its temperatures in metric together with the imperial unit. The module and
  // runaway parts are stored first and converted afterwards, 35 to 95 and 20 to 36. With the
  // locale step first, the unconverted numbers would overwrite the result.
  c.locale.metricSystem = 0;
  trace.clear();
  EXPECT_EQ(DOLVPutConfig(ctx, &c), 1);
  EXPECT_TRUE(trace.messages().empty());
  EXPECT_EQ(ctx->config.module.impcThresholds[0], 0.05);
  EXPECT_EQ(ctx->config.module.tempThresholds[0], 41.0);
  EXPECT_EQ(ctx->config.module.tempThresholds[1], 95.0);
  EXPECT_EQ(ctx->config.trs.TempDiff, 36.0);
}

}  // namespace
