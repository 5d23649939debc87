// Tests of the configuration file "dolv.ini": device fixture, round trips, units, failures, locale, outside reader.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvConfigImpl.h"
#include "lib/dolvapi/src/dolvapi.h"
#include "lib/dolvapi/tests/configTestUtil.h"
#include "lib/dolvapi/tests/testFiles.h"
#include "support/profile.h"

namespace {

// Checks that configuration records survive the way through an ini file: values are put into a
// context, written, read back and compared record by record. Two builders supply the expected
// data, fixtureConfig for the device's own file and changedConfig for values away from the
// defaults. Other tests call single section readers with small texts, force write failures, and
// compare the file with what Python reads. Messages go to the fixture's trace, which the tests
// clear before a step whose messages they check. Each test writes into its own temporary folder,
// because the writer merges with a file that already exists.
std::string fixturePath() { return std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/data/device-dolv.ini"; }

// Goes through the byte reader and turns the bytes into a string one for one, so that CR LF line
// ends remain visible to the tests that search for them.
std::string readText(const std::string& path) {
  Bytes b = readAll(path);
  return std::string(b.begin(), b.end());
}

void writeText(const std::string& path, const std::string& text) { writeAll(path, Bytes(text.begin(), text.end())); }

// The device fixture, optionally with its out-of-range string delay replaced by an acceptable one.
std::string copyFixture(const TempDir& dir, bool goodDelay) {
  // The text is edited in memory and written to the temporary folder, so tests may overwrite the
  // copy while the fixture in the source tree stays as it is.
  std::string text = readText(fixturePath());
  if (goodDelay) {
    // The search text includes the line end, so only a value of exactly 200 matches. Its
    // replacement of 2 minutes becomes the 120 seconds that fixtureConfig expects.
    const std::string bad = "CurrentDeviationDelay=200\r\n";
    const size_t at = text.find(bad);
    if (at != std::string::npos) text.replace(at, bad.size(), "CurrentDeviationDelay=2\r\n");
  }
  const std::string path = dir.file("dolv.ini");
  writeText(path, text);
  return path;
}

// Each record on its own, so a failure names the record.
void expectSameConfig(const dolvCONFIG& want, const dolvCONFIG& got) {
  // EXPECT rather than ASSERT lets the comparison go on after a difference, so one run names every
  // record that differs and not just the first.
  EXPECT_TRUE(want.user == got.user) << "user";
  EXPECT_TRUE(want.module == got.module) << "module";
  EXPECT_TRUE(want.system == got.system) << "system";
  EXPECT_TRUE(want.status == got.status) << "status";
  EXPECT_TRUE(want.logger == got.logger) << "logger";
  EXPECT_TRUE(want.debug == got.debug) << "debug";
  EXPECT_TRUE(want.view == got.view) << "view";
  EXPECT_TRUE(want.info == got.info) << "info";
  EXPECT_TRUE(want.strings == got.strings) << "strings";
  EXPECT_TRUE(want.record == got.record) << "record";
  EXPECT_TRUE(want.offsets == got.offsets) << "offsets";
  EXPECT_TRUE(want.locale == got.locale) << "locale";
  EXPECT_TRUE(want.relayAux == got.relayAux) << "relayAux";
  EXPECT_TRUE(want.trs == got.trs) << "trs";
  EXPECT_TRUE(want.baselines == got.baselines) << "baselines";
}

dolvCONFIG configOf(DOLVContext* ctx) {
  dolvCONFIG c;
  // Only EXPECT works here, because the ASSERT macros return without a value and so cannot be used
  // in a function that returns a record.
  EXPECT_EQ(DOLVGetConfig(ctx, &c), 1);
  return c;
}

void setName(char* field, size_t size, const char* text) { dolvCopyText(field, size, text); }
// This has to be a macro: sizeof must see the array member itself to give its capacity. Passed
// through a function as char*, the same expression would give the size of a pointer. Use it only
// on char arrays, not on pointers.
#define SET_TEXT(field, text) setName(field, sizeof(field), text)

// What the device fixture reads as. Temperatures in the file are Celsius; imperial turns them to Fahrenheit.
dolvCONFIG fixtureConfig(DOLVContext* ctx, bool metric, bool goodDelay) {
  dolvCONFIG c;
  // Starting from the defaults means that a field not assigned below is expected to keep its
  // default after the read. A key added to the fixture file therefore needs its line here too.
  DOLVGetDefaultConfig(ctx, &c);
  userCONFIG& u = c.user;
  u.modules = 24;
  u.strings = 2;
  u.battCapacity = 120;
  u.moduleType = ModuleC41;  // "c41"
  // The field holds an index and not volts: the file's 2 V is index 1, 4 V is 2, 12 V is 4 and 24
  // V is 6.
  u.moduleVolt = 2;          // 4 V
  u.jars = 1;
  SET_TEXT(u.batteryType, "Sonnenschein A412/120 G6");  // first 24 characters

  c.offsets.impedance = "0.10,0.20,0.15";
  c.offsets.temperature = "-1.0,0.5";
  c.offsets.stringOffset = 3;

  moduleCONFIG& m = c.module;
  // This call fills the whole record for the module type and voltage index set in u above, so it
  // has to come before the single assignments, which it would otherwise overwrite.
  defaultModConfig(&m, ModuleC41, 2, 0);
  m.impcThresholds[0] = 0.5;  // 0.200 clamped to the C41 minimum
  m.impcThresholds[1] = 22.5;
  m.impcWarnThresholds[0] = 1.0;
  m.impcWarnThresholds[1] = 18.0;
  m.impcDeviation = 60;
  m.impcDeviationWarn = 40;
  m.impcThresholdModes = DOLV_IMPC_STATIC | DOLV_IMPC_BASELINE;
  m.voltThresholds[0] = 3.4;  // from [User]
  m.voltThresholds[1] = 4.8;
  m.voltWarnThresholds[0] = 3.5;
  m.voltWarnThresholds[1] = 4.6;
  m.chargeWarnThresholds[0] = 60.0;
  m.chargeThresholds[0] = 30.0;
  // Absolute temperatures convert as C * 1.8 + 32, so the file's 0 becomes 32 and its 50 becomes
  // 122. All four limits are set for both unit systems, so no default temperature enters the
  // comparison.
  m.tempThresholds[0] = metric ? 0.0 : 32.0;
  m.tempThresholds[1] = metric ? 50.0 : 122.0;
  m.tempWarnThresholds[0] = metric ? 5.0 : 41.0;
  m.tempWarnThresholds[1] = metric ? 40.0 : 104.0;
  // The first offset is the temperature offset. It is expected as 1.5 in both unit systems, so it
  // is not converted like the limits above.
  m.offsets[0] = 1.5;
  m.offsets[1] = -0.25;
  m.voltDiffThreshold = 0.3;
  m.voltDiffThresholdEnabled = 1;
  m.detectDischargeThresholds[0] = -2.0;
  m.detectDischargeThresholds[1] = 2.0;
  m.disableChargeVoltAlarm = 1;
  m.disableVoltAlarmDuration = 30;

  // The string record is accepted or refused as a whole. With the 200 minute delay in the file
  // none of these values arrive, not even the valid names, and the record is expected to equal its
  // defaults.
  if (goodDelay) {
    stringCONFIG& s = c.strings;
    SET_TEXT(s.stringNames[0], "Rack A");
    SET_TEXT(s.stringNames[1], "Rack B");  // names 3..16 stay numbered
    s.ampMultiplier = 2;
    // The file gives the delays in minutes and the record holds seconds: 2 * 60 = 120.
    s.currentDeviationDelay = 120;
    s.currentDeviationWarningDelay = 60;
    s.voltAlarmThresholds[0] = 24.0;
    s.voltAlarmThresholds[1] = 30.0;
    s.voltWarningThresholds[0] = 25.0;
    s.voltWarningThresholds[1] = 29.0;
    s.bVoltThresholdsEnabled = 1;
    s.bCurrentThresholdsEnabled = 0;
    s.bCurrentDeviationEnabled = 1;
    s.currentAlarmThresholds[0] = -50.0;
    s.currentAlarmThresholds[1] = 50.0;
    s.currentWarningThresholds[0] = -40.0;
    s.currentWarningThresholds[1] = 40.0;
    s.chargeAlarmThresholds[0] = 40.0;
    s.chargeWarningThresholds[0] = 75.0;
    s.currentDeviationAlarm[0] = 15.0;  // discharge
    s.currentDeviationAlarm[1] = 12.0;  // charge
    s.currentDeviationWarning[0] = 8.0;
    s.currentDeviationWarning[1] = 6.0;
    s.groundFaultRelative = 5;  // the absolute value 5000 is ignored
  }

  systemCONFIG& y = c.system;
  y.equalize = 1;
  y.equalizingDiffs[0] = 20.0;
  y.equalizingDiffs[1] = 1.5;
  y.eqBroadcastDiff = 0.5;
  y.equalizeRate = 1;
  y.pollDelay = 68;  // the schedule "0 */5 * * * *" is refused: the default stays
  y.tempAvgWnd = 10;
  y.voltAvgWnd = 20;
  y.impAvgWnd = 4;
  y.sysAlarmDelay = 0;
  // sensor, second sensor kind, ground fault, reverse sensor, UPS detector, relay/aux devices
  y.nSysCfgFlags = 0x01 | 0x20 | 0x200 | 0x40 | 0x08 | 0x10;
  y.tEqualizeCutoffDelay = 120;
  y.bEnableEqualizeCutoff = 1;
  y.nEqualizeCutoffMeasurements = 5;
  y.fEqFinishedDiff = 0.4;
  // This is the largest unsigned 32-bit number, expected as a positive value. It differs from the
  // default, which is written to the file as -1.
  y.tEqualizePauseEnd = 4294967295LL;
  y.impVerication = 0;

  statusCONFIG& st = c.status;
  st.n1ModDischargeDiff = 3;
  st.th1ValDischargeDiff = 0.2;
  st.th2SumDischargeDiffMax = 0.1;
  st.g1SumAvgWnd = 1;
  st.th3AvgDischargeDiffMin = 0.15;
  st.th4Stop2ChargeDiff = 0.02;
  st.th5Stop2DischargeDiff = 0.03;
  st.t1DischargeStopTimer = 120;
  st.th6Charge2FloatDiff = 0.004;
  st.t2FloatChargeTimer = 7200;

  loggerCONFIG& l = c.logger;
  l.logger = 1;
  l.logRate = 600;
  l.logRateMin = 1;
  l.logRateDischarge = 900;
  SET_TEXT(l.szWorkingPath, "/var/log/dolv/work");
  SET_TEXT(l.szArchivePath, "/flash/logfiles");
  l.cbMaxFileSize = 5000000;
  l.cbMaxFolderSize = 20000000;
  l.nMaxRotationFiles = 730;

  c.record.record = 0;
  SET_TEXT(c.record.szWorkingPath, "/var/lib/dolv");
  SET_TEXT(c.record.szArchivePath, "/flash/rec");

  debugCONFIG& d = c.debug;
  d.debug = 0;
  d.impcBoost = 6;
  d.tImpcBootRate = 30;
  d.comPort = 1;
  d.stateProc = 1;
  d.startupMods = 1;
  d.verboseOutput = 0;
  d.ignoreCompat = 1;
  d.nBypVoltPcRef = 7;
  d.nBypVoltPcRefDyn = 0;
  d.fBypVoltOffset = 0.0005;
  d.nBypAvgCount = 3;
  d.busTrace = DOLV_TRACE_WRONG_RESP | DOLV_TRACE_FLASH_WRITE;
  d.busErrorCounters = 1;

  c.view.enumPerString = 1;
  SET_TEXT(c.info.manufacturer, "Hoppecke");
  SET_TEXT(c.info.batteryType, "grid | power VR L 2-500");
  // The fixture text has 70 characters and the field takes 63 plus the terminator, so the expected
  // value breaks off inside the last words, at "left of t".
  SET_TEXT(c.info.location, std::string("Building 3, room 12, second rack row from the window, left of the door")
                                .substr(0, 63)
                                .c_str());
  SET_TEXT(c.info.contactPerson, "J. Doe");
  SET_TEXT(c.info.installDate, "2021-03-15");
  SET_TEXT(c.info.phone, "+49 30 1234567");

  c.locale.metricSystem = metric ? 1 : 0;

  QP_R_AUX& a = c.relayAux;
  a.count = 1;
  // Array indexes start at zero while the numbers in the file's keys start at one, so
  // devices[0].inputs[0] stands for device 1, input 1.
  SET_TEXT(a.devices[0].inputs[0].name, "Door");
  a.devices[0].inputs[0].ncContact = 1;
  SET_TEXT(a.devices[0].inputs[1].name, "Smoke detector");
  SET_TEXT(a.devices[0].outputs[0].name, "Horn");
  a.devices[0].outputs[1].ncContact = 1;

  // A temperature difference is only scaled by 1.8, without the 32 degree shift: 25 becomes 45.
  // Converting it like a limit would give 77.
  c.trs.TempDiff = metric ? 25.0 : 45.0;
  c.trs.Current = 0.0;
  c.trs.Minutes = 15.0;
  c.trs.BattBreak = 2;

  // The skipped item still counts. Only three values are assigned below, so the fourth is expected
  // to keep its default.
  c.baselines.count = 4;  // four items, the one for module 600 skipped
  // Baselines are whole numbers in hundredths of the file's value, so 12.34 in the file is 1234
  // here.
  c.baselines.baselines[0] = 1234;
  c.baselines.baselines[1] = 435;
  c.baselines.baselines[2] = 2000;
  c.baselines.warnPercent = 20;
  c.baselines.alarmPercent = 40;
  return c;
}

// A configuration that differs from the defaults in every section, within what the file can hold.
dolvCONFIG changedConfig(DOLVContext* ctx) {
  dolvCONFIG c;
  // Fields not changed below keep their defaults on the writing side. That matters for values the
  // writer leaves out of the file, because the reader can only fill those from the defaults.
  DOLVGetDefaultConfig(ctx, &c);
  // The unset marks are chosen because they take a path of their own: the writer puts -1 for the
  // module count and 65535 for the capacity, and the reader has to turn both back into the unset
  // value.
  c.user.modules = DOLV_UNSET_U16;
  c.user.strings = 4;
  c.user.battCapacity = DOLV_UNSET_U16;
  c.user.moduleType = ModuleC40;
  c.user.moduleVolt = 1;
  c.user.jars = 2;
  SET_TEXT(c.user.batteryType, "OPzV 2-1000");

  c.offsets.impedance = "0.1;0.2";
  c.offsets.temperature = "0.5";
  c.offsets.stringOffset = 2;

  moduleCONFIG& m = c.module;
  // The type and voltage index repeat those in c.user. The call fills the record, so it stands
  // before the assignments.
  defaultModConfig(&m, ModuleC40, 1, 0);
  m.impcThresholds[0] = 0.05;
  m.impcThresholds[1] = 5.5;
  m.impcWarnThresholds[0] = 0.08;
  m.impcWarnThresholds[1] = 4.5;
  m.impcDeviation = 70;
  m.impcDeviationWarn = 35;
  m.impcThresholdModes = DOLV_IMPC_AUTO | DOLV_IMPC_STATIC | DOLV_IMPC_BASELINE;
  m.voltThresholds[0] = 1.7;
  m.voltThresholds[1] = 2.45;
  m.voltWarnThresholds[0] = 1.8;
  m.voltWarnThresholds[1] = 2.4;
  m.chargeWarnThresholds[0] = 65.0;
  m.chargeThresholds[0] = 35.0;
  m.tempThresholds[0] = -5.0;
  m.tempThresholds[1] = 45.0;
  m.tempWarnThresholds[0] = 0.0;
  m.tempWarnThresholds[1] = 40.0;
  m.offsets[0] = -1.5;
  m.offsets[1] = 0.75;
  // A negative difference with the switch on checks that the sign comes back together with the
  // enable flag.
  m.voltDiffThreshold = -0.25;
  m.voltDiffThresholdEnabled = 1;
  m.detectDischargeThresholds[0] = -3.5;
  m.detectDischargeThresholds[1] = 4.25;
  m.disableChargeVoltAlarm = 1;
  m.disableVoltAlarmDuration = 120;

  stringCONFIG& s = c.strings;
  SET_TEXT(s.stringNames[0], "North");
  SET_TEXT(s.stringNames[1], "South");
  SET_TEXT(s.stringNames[2], "East");
  SET_TEXT(s.stringNames[3], "West");
  s.ampMultiplier = 3;
  // Both delays are multiples of 60, because the file holds minutes: 600 seconds are written as
  // 10. A value such as 610 could not return exactly from whole minutes.
  s.currentDeviationDelay = 600;
  s.currentDeviationWarningDelay = 300;
  s.voltAlarmThresholds[0] = 40.0;
  s.voltAlarmThresholds[1] = 58.0;
  s.voltWarningThresholds[0] = 42.0;
  s.voltWarningThresholds[1] = 56.0;
  s.bVoltThresholdsEnabled = 1;
  s.bCurrentThresholdsEnabled = 1;
  s.bCurrentDeviationEnabled = 0;
  s.currentAlarmThresholds[0] = -100.0;
  s.currentAlarmThresholds[1] = 80.0;
  s.currentWarningThresholds[0] = -90.0;
  s.currentWarningThresholds[1] = 70.0;
  s.chargeAlarmThresholds[0] = 30.0;
  s.chargeWarningThresholds[0] = 60.0;
  s.currentDeviationAlarm[0] = 20.0;
  s.currentDeviationAlarm[1] = 25.0;
  s.currentDeviationWarning[0] = 10.0;
  s.currentDeviationWarning[1] = 12.0;
  s.groundFaultAbsolute = 12.5;
  s.groundFaultRelative = 7;

  systemCONFIG& y = c.system;
  y.equalize = 0;
  y.equalizingDiffs[0] = 12.5;
  y.equalizingDiffs[1] = 2.25;
  SET_TEXT(y.pollRateImp, "0 30 6/12 * * *");
  y.tempAvgWnd = 3;
  y.voltAvgWnd = 15;
  y.impAvgWnd = 8;
  y.sysAlarmDelay = 9;
  // The bits add up to 0x2D5. Bit 0x04 is the one written as the text CS for the discharge
  // detector.
  y.nSysCfgFlags = 0x01 | 0x200 | 0x40 | 0x04 | 0x80 | 0x10;  // 0x10: relay/aux devices below
  y.tEqualizeCutoffDelay = 86400;
  y.bEnableEqualizeCutoff = 0;
  y.nEqualizeCutoffMeasurements = 20;
  y.fEqFinishedDiff = 0.25;
  y.tEqualizePauseEnd = 1700000000;
  y.impVerication = 1;

  statusCONFIG& st = c.status;
  st.n1ModDischargeDiff = 6;
  st.th1ValDischargeDiff = 0.3;
  st.th2SumDischargeDiffMax = 0.05;
  st.g1SumAvgWnd = 12;
  st.th3AvgDischargeDiffMin = 0.12;
  st.th4Stop2ChargeDiff = 0.05;
  st.th5Stop2DischargeDiff = 0.06;
  st.t1DischargeStopTimer = 200;
  st.th6Charge2FloatDiff = 0.01;
  st.t2FloatChargeTimer = 86400;

  c.logger.logRate = 300;
  c.logger.logRateMin = 60;
  // The unset value is written as the plain number 4294967295, which the reader has to take
  // without overflow or sign change.
  c.logger.cbMaxFileSize = DOLV_UNSET_U32;  // no limit
  c.logger.cbMaxFolderSize = 50000000;
  c.logger.nMaxRotationFiles = 100;

  c.debug.busTrace = DOLV_TRACE_WRONG_RESP | DOLV_TRACE_MISSING_RESP;
  c.debug.busErrorCounters = 1;
  c.view.enumPerString = 1;
  SET_TEXT(c.info.manufacturer, "Exide");
  SET_TEXT(c.info.batteryType, "Sonnenschein A600");
  SET_TEXT(c.info.location, "Substation 7");
  SET_TEXT(c.info.contactPerson, "M. Muster");
  SET_TEXT(c.info.installDate, "2019-11-02");
  SET_TEXT(c.info.phone, "0123 456");

  c.relayAux.count = 3;
  SET_TEXT(c.relayAux.devices[0].inputs[3].name, "Fan");
  c.relayAux.devices[0].inputs[3].ncContact = 1;
  // In the file this is OutputName_3_1, as keys count from one. The comma inside the text checks
  // that a name is read as one value and not split like a list.
  SET_TEXT(c.relayAux.devices[2].outputs[0].name, "Siren, hall 2");
  // Device 16 lies beyond the count of 3. Setting its last contact checks that the writer and
  // reader handle the whole array and not just the counted devices.
  c.relayAux.devices[15].outputs[3].ncContact = 1;

  c.trs.TempDiff = 15.5;
  c.trs.Current = 12.25;
  c.trs.Minutes = 45.0;
  c.trs.BattBreak = 1;

  c.baselines.count = 512;
  // The formula gives varied values from 100 to 9099, that is 1.00 to 90.99 in the file. For i = 0
  // it is 100, written as 1:1.000000, and for i = 1 it is 137, written as 2:1.370000. Later checks
  // search for these two items.
  for (int i = 0; i < 512; ++i) c.baselines.baselines[i] = static_cast<uint32_t>((i * 37) % 9000 + 100);
  c.baselines.warnPercent = 30;
  c.baselines.alarmPercent = 60;
  return c;
}

using ConfigFile = ContextFixture;

// ---- the device's own file ----

TEST_F(ConfigFile, ReadsDeviceFixtureAndReportsTheBadValue) {
  TempDir dir;
  const std::string path = copyFixture(dir, false);
  // The return value is 0 although most of the file was taken over. The comparison at the end
  // shows that one refused record does not discard the others.
  EXPECT_EQ(DOLVReadConfigFile(ctx, path.c_str()), 0);
  // 200 minutes are 12000 seconds, more than the string record allows: that record keeps its defaults.
  const std::vector<std::string> messages = {
      "Current Deviation delay value out of Range!\n\tis:   12000 range:       0-   10000\n",
      "ERR: verifyStrConfig() failed\n",
      "ERR: DOLVConfig: Failed to read file(" + path + ")\n",
  };
  // The full list is compared, so an extra message or a changed order fails the test as well. The
  // messages go from the value to the record to the file.
  EXPECT_EQ(trace.messages(), messages);
  expectSameConfig(fixtureConfig(ctx, false, false), configOf(ctx));
}

TEST_F(ConfigFile, ReadsDeviceFixtureInEachUnitSystem) {
  TempDir dir;
  const std::string path = copyFixture(dir, true);
  struct Case {
    int mode;
    bool metric;
  };
  // The first case expects imperial because the fixture file itself selects it. The metric case
  // then shows that the mode argument overrides the file.
  for (const Case c : {Case{DOLV_UNITS_FROM_FILE, false}, Case{DOLV_UNITS_METRIC, true},
                       Case{DOLV_UNITS_IMPERIAL, false}}) {
    SCOPED_TRACE(c.mode);
    // The same context serves all three passes, so messages of an earlier pass have to go before
    // the check for an empty trace. Reusing it also shows that a new read replaces the values of
    // the one before.
    trace.clear();
    EXPECT_EQ(DOLVReadConfigFileEx(ctx, path.c_str(), c.mode), 1);
    EXPECT_TRUE(trace.messages().empty()) << trace.text();
    expectSameConfig(fixtureConfig(ctx, c.metric, true), configOf(ctx));
  }
  // The library keeps its own copies of the offset texts.
  ASSERT_TRUE(ctx->impcOffsetText.has_value());
  EXPECT_EQ(*ctx->impcOffsetText, "0.10,0.20,0.15");
}

// ---- round trips ----

TEST_F(ConfigFile, DefaultsRoundTripInBothUnitSystems) {
  for (int metric : {1, 0}) {
    SCOPED_TRACE(metric);
    // A new folder in each pass gives the writer no earlier file to merge with, so the second pass
    // cannot find lines left over from the first.
    TempDir dir;
    const std::string path = dir.file("dolv.ini");
    DOLVContext* source = DOLVCreateContext();
    localeCONFIG locale;
    defaultLocaleConfig(&locale);
    locale.metricSystem = static_cast<uint32_t>(metric);
    // Setting the locale switches the source context's unit system before the write. In the
    // imperial pass the context holds 95 for the high temperature limit, and the file still has to
    // say 35.000.
    ASSERT_EQ(DOLVPutLocaleConfig(source, &locale), 1);
    ASSERT_EQ(DOLVWriteConfigFile(source, path.c_str()), 1);

    // The file holds Celsius whatever the context runs in.
    const std::string text = readText(path);
    // The line feeds on both sides tie the match to a complete line. Without them a longer key
    // with the same ending, or a value with more digits, would match too.
    EXPECT_NE(text.find("\nHighTempAlarm=35.000\n"), std::string::npos);
    EXPECT_NE(text.find("\nLowTempWarning=10.000\n"), std::string::npos);
    EXPECT_NE(text.find("\nTempDiff=20.000\n"), std::string::npos);

    trace.clear();
    ASSERT_EQ(DOLVReadConfigFile(ctx, path.c_str()), 1) << trace.text();
    dolvCONFIG want = configOf(source);
    // The defaults name no threshold kind; the reader turns that into the automatic one.
    want.module.impcThresholdModes = DOLV_IMPC_AUTO;
    expectSameConfig(want, configOf(ctx));
    DOLVDestroyContext(source);
  }
}

TEST_F(ConfigFile, ChangedValuesRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("dolv.ini");
  DOLVContext* source = DOLVCreateContext();
  const dolvCONFIG changed = changedConfig(source);
  // The record is put into a context first, so the values written are those that DOLVPutConfig
  // accepted. A refused record would end the test here, with its message.
  ASSERT_EQ(DOLVPutConfig(source, &changed), 1) << trace.text();
  ASSERT_EQ(DOLVWriteConfigFile(source, path.c_str()), 1);

  const std::string text = readText(path);
  // Unset counts and capacity are written in the device's form and come back unset.
  EXPECT_NE(text.find("\nNumModules=-1\n"), std::string::npos);
  EXPECT_NE(text.find("\nModuleCapacity=65535\n"), std::string::npos);
  EXPECT_NE(text.find("\nModuleType=C40\n"), std::string::npos);
  // Index 1 is written as 2 volts, the reverse of the mapping used on reading.
  EXPECT_NE(text.find("\nModuleVolt=2\n"), std::string::npos);
  EXPECT_NE(text.find("\nFileMax=4294967295\n"), std::string::npos);
  EXPECT_NE(text.find("\nEqualizePauseEnd=1700000000\n"), std::string::npos);
  EXPECT_NE(text.find("\nCurrentDeviationDelay=10\n"), std::string::npos);
  EXPECT_NE(text.find("\nDischargeDetector=CS\n"), std::string::npos);
  EXPECT_GT(text.find("\nImpedance=1:1.000000,2:1.370000,"), text.find("[Baselines]"));
  EXPECT_EQ(text.find("[Recorder]"), std::string::npos);

  trace.clear();
  ASSERT_EQ(DOLVReadConfigFile(ctx, path.c_str()), 1) << trace.text();
  // Not in the file, so at their defaults on both sides: equalizing rate, poll rate and delay, broadcast
  // difference, logger switch and folders, the recorder, the debug values other than the trace switches.
  expectSameConfig(configOf(source), configOf(ctx));
  EXPECT_EQ(ctx->config.baselines.count, 512);
  DOLVDestroyContext(source);
}

// A file whose lines end in CR CR LF (converted twice on its way), and texts longer than their fields (cut
// where a blank follows): what is read can be written, and the written file reads back the same.
TEST_F(ConfigFile, DoubleLineEndsAndCutTextsStillWriteBack) {
  TempDir dir;
  std::string text = readText(copyFixture(dir, true));
  // Each CR LF becomes CR CR LF, which is three characters long, so the step of 3 lands behind it.
  // A step of 1 would find the second CR with its LF again and the loop would never end.
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 3) text.insert(at, "\r");
  const std::string location = "BatteryLocation=";
  const size_t at = text.find(location);
  ASSERT_NE(at, std::string::npos);
  // 63 characters fit; the 63rd is a blank that would otherwise end the field.
  text.insert(at + location.size(), std::string(62, 'x') + " and more");
  const std::string model = "BatteryModelType=";  // 24 characters fit
  // The same cut one field smaller: 23 letters and a blank fill the 24 characters, and 23 letters
  // remain.
  text.insert(text.find(model) + model.size(), std::string(23, 'y') + " z ");
  const std::string path = dir.file("double.ini"), first = dir.file("first.ini"), second = dir.file("second.ini");
  writeText(path, text);
  ASSERT_EQ(DOLVReadConfigFile(ctx, path.c_str()), 1) << trace.text();
  EXPECT_EQ(std::string(ctx->config.info.location), std::string(62, 'x'));
  EXPECT_EQ(std::string(ctx->config.user.batteryType), std::string(23, 'y'));
  // The first file is written from the odd input and the second from reading the first. Equal
  // texts show that one pass reaches a stable form and that nothing more is lost or trimmed later.
  ASSERT_EQ(DOLVWriteConfigFile(ctx, first.c_str()), 1) << trace.text();
  ASSERT_EQ(DOLVReadConfigFile(ctx, first.c_str()), 1) << trace.text();
  ASSERT_EQ(DOLVWriteConfigFile(ctx, second.c_str()), 1) << trace.text();
  EXPECT_EQ(readText(first), readText(second));
}

// An empty value is what the writer leaves out: it reads as a missing key, so the value keeps its default and
// writing and reading again changes nothing.
TEST_F(ConfigFile, EmptyValuesReadAsMissingKeys) {
  TempDir dir;
  const std::string path = dir.file("empty.ini"), first = dir.file("first.ini"), second = dir.file("second.ini");
  // Only the battery type is empty. The other keys carry ordinary values, so the read succeeds and
  // the check below depends on the empty key alone.
  writeText(path, "[User]\nNumModules=4\nNumStrings=1\nModuleType=C20\nModuleVolt=12\nBatteryModelType=\n");
  ASSERT_EQ(DOLVReadConfigFile(ctx, path.c_str()), 1) << trace.text();
  EXPECT_EQ(std::string(ctx->config.user.batteryType), "Other");
  ASSERT_EQ(DOLVWriteConfigFile(ctx, first.c_str()), 1);
  ASSERT_EQ(DOLVReadConfigFile(ctx, first.c_str()), 1);
  ASSERT_EQ(DOLVWriteConfigFile(ctx, second.c_str()), 1);
  EXPECT_EQ(readText(first), readText(second));
}

TEST_F(ConfigFile, ImperialWriteAndReadConvertOnlyAtTheEdges) {
  TempDir dir;
  const std::string path = dir.file("dolv.ini");
  localeCONFIG imperial;
  defaultLocaleConfig(&imperial);
  imperial.metricSystem = 0;
  // The switch converts the module record already held by the context, so the 35 degree default
  // reads as 95.0 below.
  ASSERT_EQ(DOLVPutLocaleConfig(ctx, &imperial), 1);
  moduleCONFIG m;
  DOLVGetModConfig(ctx, &m);
  EXPECT_EQ(m.tempThresholds[1], 95.0);
  m.tempThresholds[1] = 122.0;
  // The arguments name the C20 type and voltage index 4, which is 12 V. The new limit of 122
  // Fahrenheit has to appear in the file as 50.000 Celsius.
  ASSERT_EQ(DOLVPutModConfigEx(ctx, ModuleC20, 4, &m), 1);
  ASSERT_EQ(DOLVWriteConfigFile(ctx, path.c_str()), 1);
  EXPECT_NE(readText(path).find("\nHighTempAlarm=50.000\n"), std::string::npos);
  EXPECT_NE(readText(path).find("\nUseMetricSystem=0\n"), std::string::npos);

  // A second context starts out with the default units, so it can know about imperial only from
  // the UseMetricSystem=0 line in the file.
  DOLVContext* other = DOLVCreateContext();
  ASSERT_EQ(DOLVReadConfigFile(other, path.c_str()), 1);
  DOLVGetModConfig(other, &m);
  EXPECT_EQ(m.tempThresholds[0], 41.0);
  EXPECT_EQ(m.tempThresholds[1], 122.0);
  // The default difference of 20 Celsius is scaled to 36, without adding 32.
  EXPECT_EQ(other->config.trs.TempDiff, 36.0);

  // A following read of a missing file leaves the Celsius defaults, converted once, not twice.
  trace.clear();
  const std::string missing = dir.file("missing.ini");
  EXPECT_EQ(DOLVReadConfigFile(other, missing.c_str()), 0);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"ERR: DOLVConfig: Failed to read file(" + missing + ")\n"});
  // The defaults are requested from the same context after the failed read. Values still in
  // Fahrenheit, or converted a second time, would differ from them.
  dolvCONFIG defaults;
  DOLVGetDefaultConfig(other, &defaults);
  expectSameConfig(defaults, configOf(other));

  // Forced imperial on a missing file: the defaults in Fahrenheit.
  ASSERT_EQ(DOLVReadConfigFile(other, path.c_str()), 1);
  EXPECT_EQ(DOLVReadConfigFileEx(other, missing.c_str(), DOLV_UNITS_IMPERIAL), 0);
  DOLVGetModConfig(other, &m);
  EXPECT_EQ(m.tempThresholds[0], 41.0);
  EXPECT_EQ(m.tempThresholds[1], 95.0);
  EXPECT_EQ(m.tempWarnThresholds[0], 50.0);
  EXPECT_EQ(other->config.trs.TempDiff, 36.0);
  EXPECT_EQ(other->config.locale.metricSystem, 0u);
  DOLVDestroyContext(other);
}

// ---- failures ----

TEST_F(ConfigFile, FailedRewriteIsReportedAndKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("dolv.ini");
  const std::string old = "; kept\n[Other]\nKey=1\n";
  writeText(path, old);

  // The file-size limit makes the rewrite fail (root is not exempt, unlike folder permissions).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the file-size limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the write call returns an error that the library can report.
  auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft limit
  // back to its saved value without special rights.
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is stored and checked later. The limit applies to the whole process, so it is
  // lifted before any assertion can print or leave the test.
  const int result = DOLVWriteConfigFile(ctx, path.c_str());
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedHandler);

  EXPECT_EQ(result, 0);
  EXPECT_TRUE(trace.contains("ERR: DOLVConfig: Failed to write file(" + path + ")\n")) << trace.text();
  // The old content has to be there in full. A writer that cut the file to zero before writing
  // would leave a partial text here.
  EXPECT_EQ(readText(path), old);

  // A folder cannot be opened as the file.
  trace.clear();
  EXPECT_EQ(DOLVWriteConfigFile(ctx, dir.path().c_str()), 0);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"ERR: DOLVConfig: Failed to write file(" + dir.path() + ")\n"});
  // Without a context both calls return 0 and do not reach the file.
  EXPECT_EQ(DOLVWriteConfigFile(nullptr, path.c_str()), 0);
  EXPECT_EQ(DOLVReadConfigFile(nullptr, path.c_str()), 0);
}

TEST_F(ConfigFile, SectionReadersRefuseMissingRecords) {
  struct Case {
    // The calls are wrapped in functions so that each runs inside the loop, after the trace is
    // cleared. Run while the table is built, their messages would mix.
    std::function<int()> call;
    const char* message;  // empty: silent
  };
  const Case cases[] = {
      {[&] { return readUserConfig(ctx, nullptr, nullptr, "x.ini"); }, "ERR: readUserConfig: Failed to get default config\n"},
      {[&] { return readBaselineConfig(nullptr, nullptr, nullptr, "x.ini"); },
       "ERR: readBaselineConfig: Failed to get default config\n"},
      {[&] { return readModuleConfig(ctx, 0, 4, nullptr, nullptr, "x.ini"); },
       "ERR: readModuleConfig: Failed to get default config\n"},
      {[&] { return readDebugConfig(ctx, nullptr, nullptr, "x.ini"); }, "ERR: readDebugConfig: Failed to get default config\n"},
      {[&] { return readOffsetConfig(ctx, nullptr, nullptr, "x.ini"); }, ""},
      {[&] { return readInfoConfig(ctx, nullptr, nullptr, "x.ini"); }, ""},
      {[&] { return readTRSConfig(ctx, nullptr, nullptr, "x.ini"); }, ""},
  };
  for (const Case& c : cases) {
    trace.clear();
    EXPECT_EQ(c.call(), 0);
    // The whole trace text is compared, so an empty expected message also proves that the reader
    // stayed silent.
    EXPECT_EQ(trace.text(), c.message);
  }
  trace.clear();
  EXPECT_EQ(dumpContextSysConfig(nullptr), 0);
  EXPECT_EQ(dumpContextSysConfig(ctx), 1);
  EXPECT_EQ(trace.first(), "systemCONFIG:\n");
}

// ---- single sections ----

TEST_F(ConfigFile, UserValuesAreMappedAndClamped) {
  struct Case {
    const char* line;
    std::function<uint32_t(const userCONFIG&)> field;
    uint32_t expected;
  };
  // The getters widen fields of different sizes to one type, so a single table can cover them all.
  auto modules = [](const userCONFIG& u) { return u.modules; };
  auto capacity = [](const userCONFIG& u) { return u.battCapacity; };
  auto type = [](const userCONFIG& u) { return u.moduleType; };
  auto volt = [](const userCONFIG& u) { return u.moduleVolt; };
  auto jars = [](const userCONFIG& u) { return u.jars; };
  // Out of range numbers move to the nearest limit: 600 modules become 512 and 0 becomes 1.
  // Exactly -1 means unset, while a huge negative number is clamped to 1. Unknown texts and
  // voltages fall back to a default, so C99 gives C20 and 7 volts gives index 4, the one for 12 V.
  const Case cases[] = {
      {"NumModules=-1", modules, DOLV_UNSET_U16}, {"NumModules=0", modules, 1},
      {"NumModules=600", modules, 512},           {"ModuleCapacity=0", capacity, 1},
      {"ModuleCapacity=10000", capacity, 9999},   {"ModuleCapacity=65535", capacity, DOLV_UNSET_U16},
      {"ModuleCapacity=-1", capacity, DOLV_UNSET_U16}, {"ModuleType=C41", type, ModuleC41},
      {"ModuleType=CSYM", type, ModuleCSYM},      {"ModuleType=csym", type, ModuleCSYM},
      {"ModuleType=X23", type, ModuleC23},        {"ModuleType=C99", type, ModuleC20},
      {"ModuleVolt=24", volt, 6},                 {"ModuleVolt=7", volt, 4},
      {"JarsPerModule=0", jars, 1},               {"JarsPerModule=5", jars, 2},
      // Numbers beyond 64 bits saturate instead of overflowing.
      {"NumModules=999999999999999999999999", modules, 512}, {"ModuleCapacity=-99999999999999999999", capacity, 1},
      {"NumStrings=twelve", [](const userCONFIG& u) { return uint32_t(u.strings); }, 1},
  };
  TempDir dir;
  const std::string path = dir.file("user.ini");
  for (const Case& c : cases) {
    // Each case replaces the file with a single key, so no other line can influence the field
    // being checked.
    writeText(path, std::string("[User]\n") + c.line + "\n");
    userCONFIG u;
    // The third argument is null, so the reader works from the path alone.
    ASSERT_EQ(readUserConfig(ctx, &u, nullptr, path.c_str()), 1);
    EXPECT_EQ(c.field(u), c.expected) << c.line;
  }
}

TEST_F(ConfigFile, ModuleValuesAreClampedByTheirLimits) {
  struct Case {
    const char* line;
    std::function<double(const moduleCONFIG&)> field;
    double c20;       // clamped by the C20 limits (metric)
    double unclamped;  // type 255: no limits to clamp by
  };
  auto impcLow = [](const moduleCONFIG& m) { return m.impcThresholds[0]; };
  auto impcHigh = [](const moduleCONFIG& m) { return m.impcThresholds[1]; };
  auto tempLow = [](const moduleCONFIG& m) { return m.tempThresholds[0]; };
  auto tempOffset = [](const moduleCONFIG& m) { return m.offsets[0]; };
  // The two whole-number fields are converted to double, so that they fit the same table column as
  // the limits.
  auto minutes = [](const moduleCONFIG& m) { return double(m.disableVoltAlarmDuration); };
  auto deviation = [](const moduleCONFIG& m) { return double(m.impcDeviation); };
  auto voltHigh = [](const moduleCONFIG& m) { return m.voltThresholds[1]; };
  // The first two rows use the same number to tell the limits apart: 55 is cut to 50 for the low
  // alarm but stays 55 for the high alarm, whose limit is 60.
  const Case cases[] = {
      {"[Module]\nLowImpcAlarm=55\n", impcLow, 50.0, 55.0},  // a Low key: the lower record's pair
      {"[Module]\nHighImpcAlarm=55\n", impcHigh, 55.0, 55.0},  // a High key: the upper record's pair
      {"[Module]\nHighImpcAlarm=70\n", impcHigh, 60.0, 70.0},
      {"[Module]\nLowTempAlarm=-30\n", tempLow, -20.0, -30.0},
      {"[Module]\nTempOffset=9\n", tempOffset, 5.0, 9.0},
      {"[Module]\nDisableChargeVoltAlarmMinutes=2000\n", minutes, 1440.0, 2000.0},
      {"[Module]\nAutoImpcAlarm=300\n", deviation, 200.0, 300.0},
      {"[User]\nHighVoltAlarm=15.5\n[Module]\n", voltHigh, 15.5, 15.5},  // taken from [User] when missing
      {"[User]\nHighVoltAlarm=15.5\n[Module]\nHighVoltAlarm=13\n", voltHigh, 13.0, 13.0},
  };
  TempDir dir;
  const std::string path = dir.file("module.ini");
  for (const Case& c : cases) {
    writeText(path, c.line);
    moduleCONFIG m;
    ASSERT_EQ(readModuleConfig(ctx, ModuleC20, 4, &m, nullptr, path.c_str()), 1);
    EXPECT_EQ(c.field(m), c.c20) << c.line;
    // The same file is read again into the same record, this time with a type that has no limits.
    // A value left over from the clamped read would show up here.
    ASSERT_EQ(readModuleConfig(ctx, ModuleUnknown, 4, &m, nullptr, path.c_str()), 1);
    EXPECT_EQ(c.field(m), c.unclamped) << c.line;
  }
}

TEST_F(ConfigFile, BaselineCountNeverExceedsTheArray) {
  TempDir dir;
  const std::string path = dir.file("base.ini");
  userCONFIG u;
  DOLVGetUserConfig(ctx, &u);
  u.modules = DOLV_UNSET_U16;
  // The context has to hold the unset module count before the read, because the baseline reader
  // takes its module count from there.
  ASSERT_EQ(DOLVPutUserConfig(ctx, &u), 1);

  // An unset module count is no count: six items give six baselines. Decimals round to the nearest count;
  // negative, huge and NaN values saturate.
  writeText(path, "[Baselines]\nImpedance=1:12.34,2:4.350000,3:0.29,4:-5,5:1e30,6:nan\n");
  baselineCONFIG b;
  ASSERT_EQ(readBaselineConfig(ctx, &b, nullptr, path.c_str()), 1);
  EXPECT_EQ(b.count, 6);
  const uint32_t want[] = {1234, 435, 29, 0, 0xFFFFFFFFu, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.baselines[i], want[i]) << i;

  // 600 items: only the first 512 are read.
  std::string list;
  // The items after the 512th name module 1 again, with values from 513 to 600. If they were read
  // they would overwrite the first baseline, so the expected 100 below shows that reading stops in
  // time.
  for (int i = 1; i <= 600; ++i) list += (i > 1 ? "," : "") + std::to_string(i > 512 ? 1 : i) + ":" + std::to_string(i);
  writeText(path, "[Baselines]\nImpedance=" + list + "\n");
  ASSERT_EQ(readBaselineConfig(ctx, &b, nullptr, path.c_str()), 1);
  EXPECT_EQ(b.count, 512);
  EXPECT_EQ(b.baselines[0], 100u);
  EXPECT_EQ(b.baselines[511], 51200u);

  // A record whose count lies beyond the array writes and compares 512 values and reads back whole.
  baselineCONFIG big = b;
  big.count = 0xFFFF;
  const std::string out = dir.file("out.ini");
  ASSERT_EQ(writeBaselineConfig(&big, nullptr, out.c_str()), 1);
  EXPECT_EQ(compareBaselineConfig(&big, &big), 1);
  baselineCONFIG back;
  ASSERT_EQ(readBaselineConfig(ctx, &back, nullptr, out.c_str()), 1);
  // The reader reports the 512 values it found, so the count has to be brought in line before the
  // two records can compare equal.
  big.count = 512;
  EXPECT_EQ(compareBaselineConfig(&big, &back), 1);
  // A change in one element has to be noticed. This shows that the comparison looks at the values
  // and not only at the counts.
  back.baselines[7] += 1;
  EXPECT_EQ(compareBaselineConfig(&big, &back), 0);
}

TEST_F(ConfigFile, SystemFlagsAndDetectorTexts) {
  struct Case {
    const char* lines;
    uint16_t flags;
    const char* detector;  // written back
  };
  // Detector names are accepted in any letter case and written back in one spelling. In the last
  // row the reverse switch has the value 2 and bit 0x40 stays clear, so that value does not count
  // as on.
  const Case cases[] = {
      {"DischargeDetector=ups\n", 0x08, "UPS"},
      {"DischargeDetector=Cs\n", 0x04, "CS"},
      {"DischargeDetector=DOLV\n", 0x100, "DOLV"},
      {"DischargeDetector=AUTOMATIC\n", 0x00, "AUTOMATIC"},
      {"UseDolvCurrentSensor=2\nUseGroundFaultDetection=1\n", 0x221, "AUTOMATIC"},
      {"UseDolvCurrentSensor=1\nReverseCurrentSensor=2\nOnlyVoltageOnDischarge=7\n", 0x81, "AUTOMATIC"},
  };
  TempDir dir;
  const std::string path = dir.file("sys.ini");
  for (const Case& c : cases) {
    writeText(path, std::string("[System]\n") + c.lines);
    systemCONFIG s;
    ASSERT_EQ(readSystemConfig(ctx, &s, nullptr, path.c_str()), 1);
    EXPECT_EQ(s.nSysCfgFlags, c.flags) << c.lines;
    const std::string out = dir.file("out.ini");
    ASSERT_EQ(writeSystemConfig(&s, nullptr, out.c_str()), 1);
    EXPECT_NE(readText(out).find(std::string("\nDischargeDetector=") + c.detector + "\n"), std::string::npos) << c.lines;
    // The writer keeps the lines of an existing file, so the output is removed to give the next
    // case an empty start.
    std::remove(out.c_str());
  }
}

TEST_F(ConfigFile, WritingOverADeviceFileKeepsItsOtherLines) {
  TempDir dir;
  const std::string path = copyFixture(dir, true);
  ASSERT_EQ(DOLVReadConfigFile(ctx, path.c_str()), 1);
  // This copy is taken before the write, so the final comparison is against what the device's own
  // file gave.
  const dolvCONFIG before = configOf(ctx);
  ASSERT_EQ(DOLVWriteConfigFile(ctx, path.c_str()), 1);
  const std::string text = readText(path);
  // Comments, the read-only recorder section and keys that are never written stay as they were, CR LF included.
  EXPECT_EQ(text.rfind("; DOLV configuration, as saved by the monitoring unit\r\n", 0), 0u);
  EXPECT_NE(text.find("[Recorder]\r\nRecorder=0\r\nWorkingDir=/var/lib/dolv\r\nArchiveDir=/flash/rec\r\n"), std::string::npos);
  EXPECT_NE(text.find("\nPollDelay=50\r\n"), std::string::npos);
  // Keys at their default are taken out.
  EXPECT_EQ(text.find("RotateMax"), std::string::npos);
  EXPECT_EQ(text.find("FileMax"), std::string::npos);

  ASSERT_EQ(DOLVReadConfigFile(ctx, path.c_str()), 1);
  expectSameConfig(before, configOf(ctx));

  // The device file has this switch at 1, so writing 0 is a real change to an existing section.
  viewCONFIG view{0};
  ASSERT_EQ(writeViewConfigFile(&view, path.c_str()), 1);
  // The 9 is a marker. The 0 expected below can then come only from the file and not from the
  // record's earlier content.
  view.enumPerString = 9;
  ASSERT_EQ(readViewConfigFile(ctx, &view, path.c_str()), 1);
  EXPECT_EQ(view.enumPerString, 0);
  EXPECT_EQ(readViewConfigFile(ctx, &view, dir.file("missing.ini").c_str()), 0);
}

// ---- outside reader and locale ----

// The file as the engine sees it, in the form the Python peer prints.
std::string engineView(const std::string& path) {
  PROFILE p;
  EXPECT_EQ(_open_profile(&p, path.c_str(), PROFILE_READ), 1);
  std::vector<std::string> topics;
  // Topics and keys are listed in the engine's order, and the text is later compared as a whole,
  // so a different order counts as a difference just like a different value.
  enum_profile_topics(&p, &topics);
  std::string out;
  for (const std::string& topic : topics) {
    // The engine's temporary topic is left out of the text that is compared with Python's view.
    if (topic == PROFILE_TMP_TOPIC) continue;
    out += "[" + topic + "]\n";
    std::vector<std::string> keys;
    enum_profile_keys(&p, topic.c_str(), &keys);
    for (const std::string& key : keys) {
      std::string value;
      _get_profile_string(&p, topic.c_str(), key.c_str(), &value);
      out += key + "=" + value + "\n";
    }
  }
  _close_profile(&p);
  return out;
}

std::string pythonView(const std::string& path) {
  // The script writes its result to a file beside the ini file, because std::system returns only a
  // status and not the printed text.
  const std::string outPath = path + ".py.txt";
  const std::string script = std::string(DOLV_SOURCE_DIR) + "/lib/dolvapi/tests/ini_dump.py";
  // The quotes keep paths with blanks together as one argument. A path containing a single quote
  // would break the command.
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + path + "' '" + outPath + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return readText(outPath);
}

TEST_F(ConfigFile, WrittenFileReadsTheSameInPython) {
  TempDir dir;
  const std::string changedPath = dir.file("changed.ini");
  const dolvCONFIG changed = changedConfig(ctx);
  ASSERT_EQ(DOLVPutConfig(ctx, &changed), 1);
  ASSERT_EQ(DOLVWriteConfigFile(ctx, changedPath.c_str()), 1);
  const std::string py = pythonView(changedPath);
  EXPECT_EQ(py, engineView(changedPath));
  // Only four names were changed. The other twelve are written as their numbers, so the list
  // always has its full 16 entries in this file.
  EXPECT_NE(py.find("\nNames=North,South,East,West,5,6,7,8,9,10,11,12,13,14,15,16\n"), std::string::npos);
  EXPECT_NE(py.find("\nOutputName_3_1=Siren, hall 2\n"), std::string::npos);
  EXPECT_NE(py.find("\nPollRateImp=0 30 6/12 * * *\n"), std::string::npos);

  // ctx already holds the changed values, so the defaults have to come from a new context.
  DOLVContext* fresh = DOLVCreateContext();
  const std::string defaultsPath = dir.file("defaults.ini");
  ASSERT_EQ(DOLVWriteConfigFile(fresh, defaultsPath.c_str()), 1);
  DOLVDestroyContext(fresh);
  const std::string dflt = pythonView(defaultsPath);
  EXPECT_EQ(dflt, engineView(defaultsPath));
  // Sections in writing order; keys at their default left out, so no [Logger] and no [Info] (all texts empty);
  // no [Recorder] ever.
  std::vector<size_t> at;
  // The position of each heading is collected in the order the writer should use. Ascending
  // positions then prove the order without comparing the whole file.
  for (const char* s : {"[User]", "[Offsets]", "[Module]", "[String]", "[System]", "[Status]", "[View]", "[Locale]",
                        "[Debug]", "[QP_R_AUX]", "[ThermalRunaway]", "[Baselines]"}) {
    at.push_back(dflt.find(std::string(s) + "\n"));
    EXPECT_NE(at.back(), std::string::npos) << s;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  // A leading line feed limits a search to keys that begin with the text. Entries without it, such
  // as InputName_, must not occur anywhere in the output.
  for (const char* absent : {"[Recorder]", "[Logger]", "[Info]", "EqualizeLowVoltDiff", "EqualizeHighVoltDiff", "AvgWndTemp", "SysAlarmDelay",
                             "\nLogRate=", "FileMax", "BatteryPhone", "InputName_", "\nImpedance="})
    EXPECT_EQ(dflt.find(absent), std::string::npos) << absent;
  // These keys are written even at their default, unlike the ones above. The contact key for
  // device 16, input 4 shows that the list runs to the end of the array.
  for (const char* present : {"\nNumModules=1\n", "\nModuleVolt=12\n", "\nModuleCapacity=65535\n",
                              "\nLowImpcAlarm=1.100\n", "\nEqualizeFinishDiff=0.500000\n", "\nEqualizePauseEnd=-1\n",
                              "\nDischargeDetector=AUTOMATIC\n", "\nInputIsNCContact_16_4=0\n", "\nUseMetricSystem=1\n"})
    EXPECT_NE(dflt.find(present), std::string::npos) << present;
}

// Sets LC_NUMERIC for one scope, as a German desktop does through Qt.
class NumericLocale {
 public:
  // Calling setlocale with a null name only asks for the current setting. The answer is copied
  // into a string, because a later setlocale call may overwrite the buffer it points to.
  explicit NumericLocale(const char* name) : old_(std::setlocale(LC_NUMERIC, nullptr)) {
    // An unknown locale gives null and leaves the setting unchanged, so ok() tells the caller
    // whether the switch took place.
    ok_ = std::setlocale(LC_NUMERIC, name) != nullptr;
  }
  // Restoring in the destructor also covers the early returns of ASSERT and GTEST_SKIP. The locale
  // belongs to the whole process, so later tests would otherwise run with a decimal comma.
  ~NumericLocale() { std::setlocale(LC_NUMERIC, old_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

TEST_F(ConfigFile, GermanNumericLocaleChangesNothing) {
  NumericLocale german("de_DE.UTF-8");
  if (!german.ok()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  char probe[16];
  // This proves that the C library really prints 1.5 with a comma. Without that, the test would
  // pass without having tried anything.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the locale really has a decimal comma

  TempDir dir;
  const std::string path = dir.file("dolv.ini");
  const dolvCONFIG changed = changedConfig(ctx);
  ASSERT_EQ(DOLVPutConfig(ctx, &changed), 1);
  ASSERT_EQ(DOLVWriteConfigFile(ctx, path.c_str()), 1);
  const std::string text = readText(path);
  // Each expected line has a decimal point. Between them they cover three and six decimals as well
  // as the baseline list, where a decimal comma would also clash with the separator.
  for (const char* line : {"\nHighImpcAlarm=5.500\n", "\nHighVoltAlarm=2.450\n", "\nEqualizeLowVoltDiff=12.500000\n",
                           "\nth6Charge2FloatDiff=0.010000\n", "\nTempDiff=15.500\n", "\nImpedance=1:1.000000,2:1.370000,"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("1,000000"), std::string::npos);

  DOLVContext* other = DOLVCreateContext();
  // The reading side runs under the same locale. A parser that follows it would stop at the point
  // and take 5.500 as 5, which the check for 5.5 below would catch.
  ASSERT_EQ(DOLVReadConfigFile(other, path.c_str()), 1);
  expectSameConfig(configOf(ctx), configOf(other));
  EXPECT_EQ(other->config.module.impcThresholds[1], 5.5);
  EXPECT_EQ(other->config.baselines.baselines[1], 137u);
  DOLVDestroyContext(other);
}

}  // namespace
