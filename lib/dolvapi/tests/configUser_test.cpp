// Tests of the user, module-threshold, baseline and offset configuration records.
#include <functional>

#include "lib/dolvapi/tests/configTestUtil.h"

namespace {

using UserConfig = ContextFixture;
using ModConfig = ContextFixture;
using BaselineConfig = ContextFixture;
using OffsetConfig = ContextFixture;

// One row is a single edit to a default user record together with the text that verification must
// trace for it. Because the edit runs on a record already filled by defaultUserConfig, a row names
// just the fields that depart from the defaults.
struct UserRow {
  const char* what;
  std::function<void(userCONFIG&)> change;
  const char* message;  // first verification message; "" when the record is valid
};

TEST_F(UserConfig, VerifyTable) {
  // The rows sit on both sides of each limit, and 0xFFFF counts as "unset": capacity 9999 passes,
  // 10000 and 65534 fail, 65535 passes again. Unset modules also skip the ratio check: 65535
  // leaves remainder 1 over 7 strings and is still accepted, while 10 modules over 3 strings, also
  // remainder 1, are refused. The row with 17 strings raises modules to 17 as well, so that the
  // ratio is even and the string count alone is at fault.
  const UserRow rows[] = {
      {"defaults", [](userCONFIG&) {}, ""},
      {"tag 43", [](userCONFIG& u) { u.cbSize = 43; }, "Wrong struct size!\n"},
      {"strings 0", [](userCONFIG& u) { u.strings = 0; }, "Wrong String count!\n"},
      {"strings 17", [](userCONFIG& u) { u.strings = 17; u.modules = 17; }, "Wrong String count!\n"},
      {"16 strings, 512 modules", [](userCONFIG& u) { u.strings = 16; u.modules = 512; }, ""},
      {"modules 0", [](userCONFIG& u) { u.modules = 0; }, "Module Count out of Range!\n"},
      {"modules 513", [](userCONFIG& u) { u.modules = 513; }, "Module Count out of Range!\n"},
      {"10 modules, 3 strings", [](userCONFIG& u) { u.modules = 10; u.strings = 3; }, "Illegal Module/String ratio!\n"},
      {"modules unset, 7 strings", [](userCONFIG& u) { u.modules = 0xFFFF; u.strings = 7; }, ""},
      {"modules unset, 16 strings", [](userCONFIG& u) { u.modules = 0xFFFF; u.strings = 16; }, ""},
      {"capacity 9999", [](userCONFIG& u) { u.battCapacity = 9999; }, ""},
      {"capacity 10000", [](userCONFIG& u) { u.battCapacity = 10000; }, "Battery Capacity out of Range(10000)!\n"},
      {"capacity 65534", [](userCONFIG& u) { u.battCapacity = 65534; }, "Battery Capacity out of Range(65534)!\n"},
      {"capacity 0", [](userCONFIG& u) { u.battCapacity = 0; }, "Battery Capacity out of Range(0)!\n"},
      {"capacity unset", [](userCONFIG& u) { u.battCapacity = 0xFFFF; }, ""},
      {"type 7", [](userCONFIG& u) { u.moduleType = 7; }, ""},
      {"type 22", [](userCONFIG& u) { u.moduleType = 22; }, ""},
      {"type 23", [](userCONFIG& u) { u.moduleType = 23; }, "Module type out of Range!\n"},
      {"voltage 0", [](userCONFIG& u) { u.moduleVolt = 0; }, "Module voltage out of Range!\n"},
      {"voltage 7", [](userCONFIG& u) { u.moduleVolt = 7; }, "Module voltage out of Range!\n"},
      {"voltage 6", [](userCONFIG& u) { u.moduleVolt = 6; }, ""},
      {"first failure wins", [](userCONFIG& u) { u.strings = 0; u.moduleType = 99; }, "Wrong String count!\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A valid row stores its record in the context that the whole loop shares, so the reset comes
    // first in every round. The snapshot is read after it, which makes the later comparison
    // measure the put alone.
    DOLVResetUserConfig(ctx);
    userCONFIG before;
    DOLVGetUserConfig(ctx, &before);
    userCONFIG u;
    defaultUserConfig(&u);
    row.change(u);
    // Cleared as the last step before the put, so that the list compared below holds nothing from
    // the reset or the get.
    trace.clear();
    bool valid = row.message[0] == '\0';
    EXPECT_EQ(DOLVPutUserConfig(ctx, &u), valid ? 1 : 0);
    userCONFIG after;
    DOLVGetUserConfig(ctx, &after);
    if (valid) {
      EXPECT_TRUE(trace.messages().empty());
      EXPECT_TRUE(after == u);
    } else {
      // The whole list is compared, not just its first entry. A verification that went on after
      // its first failure would add a message and fail the row, which is what gives "first failure
      // wins" its meaning.
      EXPECT_EQ(trace.messages(), failure(row.message, "ERR: verifyUsrConfig() failed\n"));
      // A refused put must leave the stored record exactly as it was, with no field copied over
      // before the check failed.
      EXPECT_TRUE(after == before);
    }
  }
}

// The type selects the defaults a row starts from and is also handed to the put, where it decides
// the limits. The metric flag is context state rather than part of the record, so it travels
// separately and is written into the locale before the put.
struct ModRow {
  const char* what;
  uint32_t type;
  int metric;
  std::function<void(moduleCONFIG&)> change;
  const char* message;
};

// Each limit of the module thresholds at its edge and just beyond, in the order verification checks them.
TEST_F(ModConfig, VerifyTable) {
  auto none = [](moduleCONFIG&) {};
  // Limits depend on the module type: an impedance minimum of 0.49 fails for C20, while C40 goes
  // down to 0.02. Temperature limits also depend on the unit: a maximum of 100 fails in Celsius
  // but passes in Fahrenheit, and the lower bound of -20 Celsius is -20 * 9 / 5 + 32 = -4
  // Fahrenheit, so -4.1 is refused there. Unlike the user record's capacity, a deviation of 0xFFFF
  // gets no exemption as unset. Texts are compared exactly, so a reworded library message has to
  // be changed here too.
  const ModRow rows[] = {
      {"C20 defaults", ModuleC20, 1, none, ""},
      {"C21 defaults", ModuleC21, 1, none, ""},
      {"C23 defaults", ModuleC23, 1, none, ""},
      {"C30 defaults", ModuleC30, 1, none, ""},
      {"C40 defaults", ModuleC40, 1, none, ""},
      {"C41 defaults", ModuleC41, 1, none, ""},
      {"C42 defaults", ModuleC42, 1, none, ""},
      {"tag 0", ModuleC20, 1, [](moduleCONFIG& m) { m.cbSize = 0; }, "Wrong struct size!\n"},
      {"deviation 200", ModuleC20, 1, [](moduleCONFIG& m) { m.impcDeviation = 200; }, ""},
      {"deviation 201", ModuleC20, 1, [](moduleCONFIG& m) { m.impcDeviation = 201; },
       "Auto Impedance deviation Alarm ouf of Range!\n"},
      {"deviation unset", ModuleC20, 1, [](moduleCONFIG& m) { m.impcDeviation = 0xFFFF; },
       "Auto Impedance deviation Alarm ouf of Range!\n"},
      {"warning deviation 201", ModuleC20, 1, [](moduleCONFIG& m) { m.impcDeviationWarn = 201; },
       "Auto Impedance deviation Warning out of Range!\n"},
      {"impedance min 0.5", ModuleC20, 1, [](moduleCONFIG& m) { m.impcThresholds[0] = 0.5; }, ""},
      {"impedance min 0.49", ModuleC20, 1, [](moduleCONFIG& m) { m.impcThresholds[0] = 0.49; },
       "Impedance Minimum out of Range!\n"},
      {"impedance min 50.1", ModuleC20, 1, [](moduleCONFIG& m) { m.impcThresholds[0] = 50.1; },
       "Impedance Minimum out of Range!\n"},
      {"C40 impedance min 0.02", ModuleC40, 1, [](moduleCONFIG& m) { m.impcThresholds[0] = 0.02; }, ""},
      {"C40 impedance min 0.019", ModuleC40, 1, [](moduleCONFIG& m) { m.impcThresholds[0] = 0.019; },
       "Impedance Minimum out of Range!\n"},
      {"impedance max 60", ModuleC20, 1, [](moduleCONFIG& m) { m.impcThresholds[1] = 60.0; }, ""},
      {"impedance max 60.1", ModuleC20, 1, [](moduleCONFIG& m) { m.impcThresholds[1] = 60.1; },
       "Impedance Maximum out of Range!\n"},
      {"C40 impedance max 6.1", ModuleC40, 1, [](moduleCONFIG& m) { m.impcThresholds[1] = 6.1; },
       "Impedance Maximum out of Range!\n"},
      {"C41 impedance max 30", ModuleC41, 1, [](moduleCONFIG& m) { m.impcThresholds[1] = 30.0; }, ""},
      {"C41 impedance max 30.1", ModuleC41, 1, [](moduleCONFIG& m) { m.impcThresholds[1] = 30.1; },
       "Impedance Maximum out of Range!\n"},
      {"impedance warning min 0.4", ModuleC20, 1, [](moduleCONFIG& m) { m.impcWarnThresholds[0] = 0.4; },
       "Impedance Warning Minimum out of Range!\n"},
      {"impedance warning max 61", ModuleC20, 1, [](moduleCONFIG& m) { m.impcWarnThresholds[1] = 61.0; },
       "Impedance Warning Maximum out of Range!\n"},
      {"voltage min 13.25", ModuleC20, 1, [](moduleCONFIG& m) { m.voltThresholds[0] = 13.25; }, ""},
      {"voltage min 13.26", ModuleC20, 1, [](moduleCONFIG& m) { m.voltThresholds[0] = 13.26; },
       "Voltage Minimum out of Range!\n"},
      {"voltage min 0.9", ModuleC20, 1, [](moduleCONFIG& m) { m.voltThresholds[0] = 0.9; },
       "Voltage Minimum out of Range!\n"},
      {"C23 voltage min 18", ModuleC23, 1, [](moduleCONFIG& m) { m.voltThresholds[0] = 18.0; }, ""},
      {"C23 voltage min 18.1", ModuleC23, 1, [](moduleCONFIG& m) { m.voltThresholds[0] = 18.1; },
       "Voltage Minimum out of Range!\n"},
      {"voltage max 16.1", ModuleC20, 1, [](moduleCONFIG& m) { m.voltThresholds[1] = 16.1; },
       "Voltage Maximum out of Range!\n"},
      {"C23 voltage max 21", ModuleC23, 1, [](moduleCONFIG& m) { m.voltThresholds[1] = 21.0; }, ""},
      {"C23 voltage max 21.1", ModuleC23, 1, [](moduleCONFIG& m) { m.voltThresholds[1] = 21.1; },
       "Voltage Maximum out of Range!\n"},
      {"CSYM voltage max 50", ModuleCSYM, 1, [](moduleCONFIG& m) { m.voltThresholds[1] = 50.0; }, ""},
      {"CSYM voltage max 50.1", ModuleCSYM, 1, [](moduleCONFIG& m) { m.voltThresholds[1] = 50.1; },
       "Voltage Maximum out of Range!\n"},
      {"temperature min -20", ModuleC20, 1, [](moduleCONFIG& m) { m.tempThresholds[0] = -20.0; }, ""},
      {"temperature min -20.1", ModuleC20, 1, [](moduleCONFIG& m) { m.tempThresholds[0] = -20.1; },
       "Temperature Minimum out of Range!\n"},
      {"temperature max 100 Celsius", ModuleC20, 1, [](moduleCONFIG& m) { m.tempThresholds[1] = 100.0; },
       "Temperature Maximum out of Range!\n"},
      {"temperature max 100 Fahrenheit", ModuleC20, 0, [](moduleCONFIG& m) { m.tempThresholds[1] = 100.0; }, ""},
      {"temperature max 150 Fahrenheit", ModuleC20, 0, [](moduleCONFIG& m) { m.tempThresholds[1] = 150.0; },
       "Temperature Maximum out of Range!\n"},
      {"temperature min -4.1 Fahrenheit", ModuleC20, 0, [](moduleCONFIG& m) { m.tempThresholds[0] = -4.1; },
       "Temperature Minimum out of Range!\n"},
      {"charge min -1", ModuleC20, 1, [](moduleCONFIG& m) { m.chargeThresholds[0] = -1.0; },
       "Charge Minimum out of Range!\n"},
      {"charge max not limited", ModuleC20, 1, [](moduleCONFIG& m) { m.chargeThresholds[1] = 500.0; }, ""},
      {"voltage warning min 14.1", ModuleC20, 1, [](moduleCONFIG& m) { m.voltWarnThresholds[0] = 14.1; },
       "Voltage Warning Minimum out of Range!\n"},
      {"voltage warning max 16.5", ModuleC20, 1, [](moduleCONFIG& m) { m.voltWarnThresholds[1] = 16.5; },
       "Voltage Warning Maximum out of Range!\n"},
      {"CSYM voltage warning max 40.1", ModuleCSYM, 1, [](moduleCONFIG& m) { m.voltWarnThresholds[1] = 40.1; },
       "Voltage Warning Maximum out of Range!\n"},
      {"temperature warning min -21", ModuleC20, 1, [](moduleCONFIG& m) { m.tempWarnThresholds[0] = -21.0; },
       "Temperature Warning Minimum out of Range!\n"},
      {"temperature warning max 61", ModuleC20, 1, [](moduleCONFIG& m) { m.tempWarnThresholds[1] = 61.0; },
       "Temperature Warning Maximum out of Range!\n"},
      {"charge warning min 101", ModuleC20, 1, [](moduleCONFIG& m) { m.chargeWarnThresholds[0] = 101.0; },
       "Charge Warning Minimum out of Range!\n"},
      {"temperature offset 5", ModuleC20, 1, [](moduleCONFIG& m) { m.offsets[0] = 5.0; }, ""},
      {"temperature offset 5.1", ModuleC20, 1, [](moduleCONFIG& m) { m.offsets[0] = 5.1; },
       "Temperature Offset out of Range!\n"},
      {"impedance offset -3.1", ModuleC20, 1, [](moduleCONFIG& m) { m.offsets[1] = -3.1; },
       "Impedance Offset out of Range!\n"},
      {"voltage difference 0 (C40)", ModuleC40, 1, [](moduleCONFIG& m) { m.voltDiffThreshold = 0.0; }, ""},
      {"voltage difference -1", ModuleC20, 1, [](moduleCONFIG& m) { m.voltDiffThreshold = -1.0; }, ""},
      {"voltage difference 1.5", ModuleC20, 1, [](moduleCONFIG& m) { m.voltDiffThreshold = 1.5; },
       "Voltage Difference out of Range!\n"},
      {"disable time 1440", ModuleC20, 1, [](moduleCONFIG& m) { m.disableVoltAlarmDuration = 1440; }, ""},
      {"disable time 1441", ModuleC20, 1, [](moduleCONFIG& m) { m.disableVoltAlarmDuration = 1441; },
       "Voltage Alarm Disable Time out of Range!\n"},
      {"disable time -1", ModuleC20, 1, [](moduleCONFIG& m) { m.disableVoltAlarmDuration = -1; },
       "Voltage Alarm Disable Time out of Range!\n"},
      {"discharge detection 0", ModuleC20, 1, [](moduleCONFIG& m) { m.detectDischargeThresholds[0] = 0.0; }, ""},
      {"discharge detection -20.5", ModuleC20, 1, [](moduleCONFIG& m) { m.detectDischargeThresholds[0] = -20.5; },
       "Discharge detection lower threshold out of Range!\n\tis:-20.500000 range:-20.000000-20.000000\n"},
      {"charge detection 21", ModuleC20, 1, [](moduleCONFIG& m) { m.detectDischargeThresholds[1] = 21.0; },
       "Discharge detection upper threshold out of Range!\n"},
      {"first failure wins", ModuleC20, 1,
       [](moduleCONFIG& m) {
         // Both values are out of range, 300 above the deviation limit of 200 and 0.0 below the
         // impedance limit of 0.5. Only the deviation text is expected because that field is
         // checked earlier.
         m.impcDeviation = 300;
         m.impcThresholds[0] = 0.0;
       },
       "Auto Impedance deviation Alarm ouf of Range!\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The flag stays in the shared context from one row to the next, so each round sets it again;
    // otherwise a Celsius row after a Fahrenheit one would be judged by the wrong limits.
    ctx->config.locale.metricSystem = row.metric;
    moduleCONFIG m;
    defaultModConfig(&m, row.type, 4, 0);
    row.change(m);
    // There is no reset in this loop, so the snapshot holds whatever the last accepted row stored.
    // A refused put has to preserve that, not the defaults.
    moduleCONFIG before = ctx->config.module;
    trace.clear();
    bool valid = row.message[0] == '\0';
    // The type and voltage code must match those used for the defaults above, since the limits are
    // chosen from these arguments. A C23 record with its 18.7 V maximum would fail under the C20
    // limits.
    EXPECT_EQ(DOLVPutModConfigEx(ctx, row.type, 4, &m), valid ? 1 : 0);
    if (valid) {
      EXPECT_TRUE(trace.messages().empty());
      EXPECT_TRUE(ctx->config.module == m);
    } else {
      EXPECT_EQ(trace.messages(), failure(row.message, "ERR: verifyModConfig() failed\n"));
      EXPECT_TRUE(ctx->config.module == before);
    }
  }
}

// Checks the default thresholds for combinations of type, voltage code and jar setting against
// written-out numbers, then the values that all the rows have in common.
TEST_F(ModConfig, DefaultsByType) {
  // In each pair, index 0 is the minimum and index 1 the maximum, the same layout as the threshold
  // arrays of the module record.
  struct Row {
    uint32_t type, volt;
    int twoJars;
    double impc[2], impcWarn[2], volts[2], voltWarn[2];
  };
  // Several rows are multiples of one pair, 1.65 .. 2.45 for the alarm and 1.75 .. 2.35 for the
  // warning: C41 has twice that (3.3 .. 4.9), C30 three times (4.95 .. 7.35), C21 with code 3 six
  // times (9.9 .. 14.7), C20 and CSYM with code 6 twelve times (19.8 .. 29.4). C40, C42 and C23 do
  // not follow this for their alarm pairs. For C40 the jar setting alone moves the pair from 1.65
  // .. 2.42 to 1.8 .. 3.15.
  const Row rows[] = {
      {ModuleC40, 4, 0, {0.05, 5.0}, {0.08, 4.0}, {1.65, 2.42}, {1.75, 2.35}},
      {ModuleC40, 4, 1, {0.05, 5.0}, {0.08, 4.0}, {1.8, 3.15}, {1.95, 3.0}},
      {ModuleC42, 4, 1, {1.1, 50.0}, {1.2, 40.0}, {1.8, 3.15}, {1.95, 3.0}},
      {ModuleC41, 4, 1, {0.5, 25.0}, {1.0, 20.0}, {3.3, 4.9}, {3.5, 4.7}},
      {ModuleC30, 4, 0, {0.9, 20.0}, {1.1, 15.0}, {4.95, 7.35}, {5.25, 7.05}},
      {ModuleC23, 4, 0, {1.0, 35.0}, {1.1, 25.0}, {13.9, 18.7}, {14.5, 18.1}},
      {ModuleC20, 6, 0, {1.1, 50.0}, {1.2, 40.0}, {19.8, 29.4}, {21.0, 28.2}},
      {ModuleCSYM, 6, 0, {1.1, 50.0}, {1.2, 40.0}, {19.8, 29.4}, {21.0, 28.2}},
      {ModuleC21, 3, 1, {1.1, 50.0}, {1.2, 40.0}, {9.9, 14.7}, {10.5, 14.1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << " volt " << r.volt << " jars " << r.twoJars);
    moduleCONFIG m;
    // Set before the call and compared at the end of the round: filling in the defaults must write
    // around this field, which belongs to the caller.
    m.impcThresholdModes = DOLV_IMPC_STATIC | DOLV_IMPC_BASELINE;
    ASSERT_EQ(DOLVGetDefaultModConfig(ctx, r.type, r.volt, r.twoJars, &m), 1);
    // These are exact comparisons of doubles. They hold as long as the library yields the very
    // same value as the literal; a default worked out by multiplication, such as 3 * 1.65, could
    // differ from 4.95 in the last bit and fail.
    EXPECT_EQ(m.impcThresholds[0], r.impc[0]);
    EXPECT_EQ(m.impcThresholds[1], r.impc[1]);
    EXPECT_EQ(m.impcWarnThresholds[0], r.impcWarn[0]);
    EXPECT_EQ(m.impcWarnThresholds[1], r.impcWarn[1]);
    EXPECT_EQ(m.voltThresholds[0], r.volts[0]);
    EXPECT_EQ(m.voltThresholds[1], r.volts[1]);
    EXPECT_EQ(m.voltWarnThresholds[0], r.voltWarn[0]);
    EXPECT_EQ(m.voltWarnThresholds[1], r.voltWarn[1]);
    // Common part, and the user's mode bits untouched.
    EXPECT_EQ(m.tempWarnThresholds[0], 10.0);
    EXPECT_EQ(m.tempThresholds[1], 35.0);
    EXPECT_EQ(m.chargeThresholds[0], 39.0);
    EXPECT_EQ(m.chargeWarnThresholds[0], 70.0);
    EXPECT_EQ(m.detectDischargeThresholds[0], -1.0);
    EXPECT_EQ(m.disableVoltAlarmDuration, 1);
    EXPECT_EQ(m.impcThresholdModes, DOLV_IMPC_STATIC | DOLV_IMPC_BASELINE);
  }
}

// Walks through the two ways a module call can decline, a wrong size tag and an unknown type or
// voltage code, and shows which of them leave a message in the trace.
TEST_F(ModConfig, TagAndUnknownTypeRules) {
  moduleCONFIG m;
  m.cbSize = 0;
  EXPECT_EQ(DOLVGetModConfig(ctx, &m), 0);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"Wrong struct size!\n"});
  // With the tag at 200 the same get succeeds, and the 14.7 read below shows that the C20 defaults
  // held by the context really were copied.
  m.cbSize = 200;
  EXPECT_EQ(DOLVGetModConfig(ctx, &m), 1);
  EXPECT_EQ(m.voltThresholds[1], 14.7);

  trace.clear();
  moduleCONFIG d;
  // An unknown type or a voltage code without defaults returns 0 but traces nothing. The
  // empty-trace check further down covers these calls as well as the limit queries and the put.
  EXPECT_EQ(DOLVGetDefaultModConfig(ctx, ModuleUnknown, 4, 0, &d), 0);
  EXPECT_EQ(DOLVGetDefaultModConfig(ctx, ModuleC20, 7, 0, &d), 0);
  // A wrong tag is handled differently here than in DOLVGetModConfig: the call still returns 1 and
  // prints nothing, but the record is not filled. A caller cannot tell from the result alone that
  // the defaults are missing.
  d.cbSize = 199;
  EXPECT_EQ(DOLVGetDefaultModConfig(ctx, ModuleC20, 4, 0, &d), 1);
  EXPECT_EQ(d.voltThresholds[1], 0.0);  // not a module record: left alone
  moduleCONFIG lo, hi;
  EXPECT_EQ(DOLVGetModConfigLimits(ctx, ModuleUnknown, 4, &lo, &hi), 0);
  EXPECT_EQ(DOLVGetModConfigLimits(ctx, ModuleC20, 7, &lo, &hi), 0);
  // The record was filled by a successful get and carries the right tag, so the type is the only
  // reason for this refusal.
  EXPECT_EQ(DOLVPutModConfigEx(ctx, ModuleUnknown, 4, &m), 0);
  EXPECT_TRUE(trace.messages().empty());

  // The deprecated put takes anything.
  moduleCONFIG bad;
  // 999 is far above the limit of 200 that DOLVPutModConfigEx enforces, so finding it in the
  // context afterwards proves that this path does not verify.
  bad.impcDeviation = 999;
  EXPECT_EQ(DOLVPutModConfig(ctx, &bad), 1);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"Deprecated: DOLVPutModConfig()\n"});
  EXPECT_EQ(ctx->config.module.impcDeviation, 999);

  // The reset writes C20 defaults only into a record that carries the module tag.
  ctx->config.module.cbSize = 0;
  DOLVResetModConfig(ctx);
  EXPECT_EQ(ctx->config.module.impcDeviation, 999);
  // The record still holds 999 from the skipped reset, and only the tag changes between the two
  // calls. The drop to 50 therefore comes from the tag check and nothing else.
  ctx->config.module.cbSize = 200;
  DOLVResetModConfig(ctx);
  EXPECT_EQ(ctx->config.module.impcDeviation, 50);
}

TEST_F(BaselineConfig, DumpAndTag) {
  baselineCONFIG b;
  defaultBaselineConfig(&b);
  b.count = 2;
  // Baselines are held in hundredths and printed as decimals: 1234 comes out as 12.340000 and 2000
  // as 20.000000. Numbering in the dump starts at 1, while the array starts at 0.
  b.baselines[0] = 1234;
  b.baselines[1] = 2000;
  dumpBaselineConfig(&b);
  EXPECT_EQ(trace.text(), "baselineCONFIG:\n2 Values:\n1:12.340000 , 2:20.000000 \nWarning(%):25\nAlarm(%):50\n");
  trace.clear();
  // With no values the item line vanishes completely, including its line end, so "Warning" follows
  // directly on the "0 Values:" line.
  b.count = 0;
  dumpBaselineConfig(&b);
  EXPECT_EQ(trace.text(), "baselineCONFIG:\n0 Values:\nWarning(%):25\nAlarm(%):50\n");

  // A count beyond the array dumps 512 items, no more.
  trace.clear();
  b.count = 0xFFFF;
  dumpBaselineConfig(&b);
  EXPECT_EQ(trace.messages().size(), 2u + 512u + 2u);

  trace.clear();
  baselineCONFIG out;
  out.cbSize = 0;
  EXPECT_EQ(DOLVGetBaselineConfig(ctx, &out), 0);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"Wrong struct size!\n"});
  trace.clear();
  // One less than the expected 2056, which shows that the tag is tested for equality and not just
  // for being non-zero.
  b.cbSize = 2055;
  EXPECT_EQ(DOLVPutBaselineConfig(ctx, &b), 0);
  EXPECT_EQ(trace.messages(), failure("Wrong struct size!\n", "ERR: verifyBaselineConfig() failed\n"));
  b.cbSize = 2056;
  // The count of 0xFFFF set for the dump is still in the record, so this also pins that such a
  // count is no reason to refuse the put.
  EXPECT_EQ(DOLVPutBaselineConfig(ctx, &b), 1);
  // The tag was zeroed for the refused get above and has to be put back, or this get would be
  // refused in the same way.
  out.cbSize = 2056;
  EXPECT_EQ(DOLVGetBaselineConfig(ctx, &out), 1);
  EXPECT_TRUE(out == b);
}

// Copies handed out keep their texts, whatever happens to the context afterwards.
TEST_F(OffsetConfig, CopiesKeepTheirTexts) {
  // The texts are placed both in the context's own fields and in its offset record, so that the
  // reset below can be seen to drop them from both.
  ctx->impcOffsetText = "1;-2;3";
  ctx->tempOffsetText = "0.5;0.5";
  ctx->config.offsets.impedance = ctx->impcOffsetText;
  ctx->config.offsets.temperature = ctx->tempOffsetText;
  ctx->config.offsets.stringOffset = 4;

  dolvCONFIG copy;
  ASSERT_EQ(DOLVGetConfig(ctx, &copy), 1);
  // Defaulting a caller's copy leaves the library-held texts alone.
  offsetCONFIG other = copy.offsets;
  // Defaulting clears the texts but keeps stringOffset, here 4. The record is a copy of a copy, so
  // the context must still hold "1;-2;3" afterwards.
  ASSERT_EQ(DOLVGetDefaultOffsetConfig(ctx, &other), 1);
  EXPECT_FALSE(other.impedance.has_value());
  EXPECT_EQ(other.stringOffset, 4);
  EXPECT_EQ(ctx->impcOffsetText, "1;-2;3");

  // Resetting the context's own record drops the library's texts; the copy is unaffected.
  ASSERT_EQ(DOLVResetOffsetConfig(ctx), 1);
  EXPECT_FALSE(ctx->impcOffsetText.has_value());
  EXPECT_FALSE(ctx->config.offsets.temperature.has_value());
  // The test wrote 4 only into the configuration record, yet it is expected in curStringOffset
  // too: the offset survives a reset although the texts do not.
  EXPECT_EQ(ctx->curStringOffset, 4);
  // Falling back to an empty text turns a lost value into a plain mismatch, where reading an empty
  // optional directly would be undefined or throw.
  EXPECT_EQ(copy.offsets.impedance.value_or(""), "1;-2;3");
  EXPECT_EQ(copy.offsets.temperature.value_or(""), "0.5;0.5");

  trace.clear();
  // Runs after the reset on purpose: the dump must print from the copy's own texts, which no
  // longer exist in the context.
  dumpOffsetConfig(&copy.offsets);
  EXPECT_EQ(trace.text(), "offsetCONFIG:\n impedance: 1;-2;3\n temperature: 0.5;0.5\n stringOffset: 4\n");

  offsetCONFIG wrong;
  wrong.cbSize = 33;
  trace.clear();
  EXPECT_EQ(DOLVPutOffsetConfig(ctx, &wrong), 0);
  EXPECT_EQ(trace.messages(), failure("Wrong struct size!\n", "ERR: verifyOffsetConfig() failed\n"));
}

}  // namespace
