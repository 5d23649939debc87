// Tests of the device configuration readers and the voltage warning limits derived from the alarm limits.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "app/device_config.h"
#include "app/tests/app_test_util.h"
#include "support/strutil.h"

using namespace dolv;

namespace {

// Stand-in for the library's file reader: "key=value" lines; defaults first, as the library's reader does.
// Remembers the unit systems it was asked for.
std::vector<int> g_units;

int FakeReader(DOLVContext* ctx, const char* path, int units) {
  g_units.push_back(units);
  std::ifstream in(path);
  if (!in) return 0;
  DOLVResetConfig(ctx);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    auto pair = [&](double (&p)[2]) {
      p[0] = qstd::StrToDouble(qstd::StrGetField(value, ";", 1, false));
      p[1] = qstd::StrToDouble(qstd::StrGetField(value, ";", 2, false));
    };
    if (key == "metric") ctx->config.locale.metricSystem = qstd::StrToLong32(value);
    if (key == "voltAlarm") pair(ctx->config.module.voltThresholds);
    if (key == "voltWarn") pair(ctx->config.module.voltWarnThresholds);
    if (key == "manufacturer") std::strncpy(ctx->config.info.manufacturer, value.c_str(), 63);
    if (key == "modules") ctx->config.user.modules = static_cast<uint16_t>(qstd::StrToLong32(value));
    if (key == "enum") ctx->config.view.enumPerString = static_cast<uint8_t>(qstd::StrToLong32(value));
  }
  return 1;
}

struct ConfigFixture {
  TempDir tmp;
  DOLVContext* ctx = DOLVCreateContext();
  ConfigFixture() {
    g_units.clear();
    SetConfigFileReader(&FakeReader);
  }
  ~ConfigFixture() {
    SetConfigFileReader(nullptr);
    DOLVDestroyContext(ctx);
  }
  void Write(const std::string& body) { WriteText(tmp.file("dolv.ini"), body); }
};

ModuleConfigSettings Settings(int temp, int low, int high) {
  ModuleConfigSettings s;
  s.temperatureUnit = temp;
  s.warnPercentLow = low;
  s.warnPercentHigh = high;
  return s;
}

}  // namespace

TEST(DeviceConfig, WarningLimitsFromAlarmLimits) {
  struct Case {
    const char* warn;  // stored warning limits
    int low, high;     // "treshwarnperc" second and first values
    double wantLow, wantHigh;
  };
  const std::vector<Case> cases = {
      // Missing warnings (unset reals): derived, 5 % inside each alarm limit.
      {"4294967295;4294967295", 5, 5, 1.89, 2.28},
      // The lower warning uses the second percentage, the upper one the first.
      {"4294967295;4294967295", 20, 10, 2.16, 2.16},
      // Percentages below 1 count as 1.
      {"4294967295;4294967295", 0, -4, 1.818, 2.376},
      // Usable warnings stay as stored.
      {"1.9;2.3", 5, 5, 1.9, 2.3},
      {"2.4;2.5", 5, 5, 2.4, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warn);
    ConfigFixture f;
    f.Write(std::string("metric=1\nvoltAlarm=1.8;2.4\nvoltWarn=") + c.warn + "\n");
    moduleCONFIG m;
    ASSERT_TRUE(ReadDeviceModuleConfig(f.ctx, Settings(0, c.low, c.high), ModuleC40, f.tmp.path(), &m));
    EXPECT_NEAR(m.voltWarnThresholds[0], c.wantLow, 1e-12);
    EXPECT_NEAR(m.voltWarnThresholds[1], c.wantHigh, 1e-12);
    EXPECT_DOUBLE_EQ(m.voltThresholds[0], 1.8);
    EXPECT_DOUBLE_EQ(m.voltThresholds[1], 2.4);
    EXPECT_EQ(m.cbSize, DOLV_TAG_MODULE);
  }
}

// The unit system of the read: the setting, else the device's own locale record, else metric.
TEST(DeviceConfig, UnitSystemOfTheModuleRead) {
  struct Case {
    int temp;
    const char* file;  // nullptr: no file
    int units;
  };
  const std::vector<Case> cases = {
      {0, "metric=0\n", 2}, {0, "metric=1\n", 1}, {1, "metric=0\n", 1},
      {2, "metric=1\n", 2}, {0, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp);
    ConfigFixture f;
    if (c.file) f.Write(c.file);
    moduleCONFIG m;
    ReadDeviceModuleConfig(f.ctx, Settings(c.temp, 5, 5), ModuleC20, f.tmp.path(), &m);
    ASSERT_FALSE(g_units.empty());
    EXPECT_EQ(g_units.back(), c.units);
  }
}

// A device without a readable "dolv.ini" gets its module type's defaults (with the derivation applied).
TEST(DeviceConfig, MissingFileGivesTheTypeDefaults) {
  const std::vector<uint32_t> types = {ModuleC20, ModuleC30, ModuleC40, ModuleC41, ModuleC42};
  for (uint32_t type : types) {
    SCOPED_TRACE(type);
    ConfigFixture f;
    moduleCONFIG m, want;
    ASSERT_TRUE(ReadDeviceModuleConfig(f.ctx, Settings(1, 5, 5), type, f.tmp.path(), &m));
    ASSERT_TRUE(DOLVGetDefaultModConfig(f.ctx, type, DefaultVoltCodeForType(type), 0, &want));
    EXPECT_EQ(m.voltThresholds[0], want.voltThresholds[0]);
    EXPECT_EQ(m.voltThresholds[1], want.voltThresholds[1]);
    EXPECT_EQ(m.tempThresholds[1], want.tempThresholds[1]);
  }
  EXPECT_EQ(DefaultVoltCodeForType(ModuleC30), 3u);
  EXPECT_EQ(DefaultVoltCodeForType(ModuleC40), 2u);
  EXPECT_EQ(DefaultVoltCodeForType(ModuleC42), 2u);
  EXPECT_EQ(DefaultVoltCodeForType(ModuleC41), 1u);
  EXPECT_EQ(DefaultVoltCodeForType(ModuleC20), 4u);
  // No defaults exist for the unknown type.
  ConfigFixture f;
  moduleCONFIG m;
  EXPECT_FALSE(ReadDeviceModuleConfig(f.ctx, Settings(1, 5, 5), ModuleUnknown, f.tmp.path(), &m));
  EXPECT_FALSE(ReadDeviceModuleConfig(f.ctx, Settings(1, 5, 5), ModuleC20, f.tmp.path(), nullptr));
}

TEST(DeviceConfig, SimpleReadersHandBackTheContextRecords) {
  ConfigFixture f;
  f.Write("metric=0\nmanufacturer=ACME\nmodules=24\nenum=1\n");
  infoCONFIG info;
  ASSERT_TRUE(ReadDeviceInfoConfig(f.ctx, f.tmp.path(), &info));
  EXPECT_STREQ(info.manufacturer, "ACME");
  localeCONFIG locale;
  ASSERT_TRUE(ReadDeviceLocaleConfig(f.ctx, f.tmp.path(), &locale));
  EXPECT_EQ(locale.metricSystem, 0u);
  EXPECT_EQ(locale.cbSize, DOLV_TAG_LOCALE);
  userCONFIG user;
  ASSERT_TRUE(ReadDeviceUserConfig(f.ctx, f.tmp.path(), &user));
  EXPECT_EQ(user.modules, 24);
  uint8_t perString = 0;
  ASSERT_TRUE(ReadDeviceViewConfig(f.ctx, f.tmp.path(), &perString));
  EXPECT_EQ(perString, 1);
  EXPECT_EQ(g_units, (std::vector<int>{0, 0, 0, 0}));

  // A null context gives false and cleared outputs.
  EXPECT_FALSE(ReadDeviceInfoConfig(nullptr, f.tmp.path(), &info));
  EXPECT_STREQ(info.manufacturer, "");
  EXPECT_FALSE(ReadDeviceViewConfig(nullptr, f.tmp.path(), &perString));
  EXPECT_EQ(perString, 0);
}

// Temperature limits come in the unit the temperatures are read in: Fahrenheit when the setting (or the device's
// locale) asks for it, from the file as from the type's Celsius defaults.
TEST(DeviceConfig, TemperatureLimitsInTheReadUnit) {
  struct Case {
    const char* what;
    int temp;          // "temp" setting
    const char* file;  // nullptr: no "dolv.ini"
    double alarmLow, alarmHigh;
  };
  ConfigFixture probe;
  moduleCONFIG defaults;
  ASSERT_TRUE(DOLVGetDefaultModConfig(probe.ctx, ModuleC20, DefaultVoltCodeForType(ModuleC20), 0, &defaults));
  const double low = defaults.tempThresholds[0], high = defaults.tempThresholds[1];
  const char* file = "[Module]\nLowTempAlarm=10\nHighTempAlarm=40\n";
  const std::vector<Case> cases = {
      {"defaults, Celsius", 1, nullptr, low, high},
      {"defaults, Fahrenheit", 2, nullptr, low * 1.8 + 32, high * 1.8 + 32},
      {"file, Celsius", 1, file, 10, 40},
      {"file, Fahrenheit", 2, file, 50, 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigFixture f;
    SetConfigFileReader(nullptr);  // the library's own reader
    if (c.file) f.Write(c.file);
    moduleCONFIG m;
    ASSERT_TRUE(ReadDeviceModuleConfig(f.ctx, Settings(c.temp, 5, 5), ModuleC20, f.tmp.path(), &m));
    EXPECT_NEAR(m.tempThresholds[0], c.alarmLow, 1e-9);
    EXPECT_NEAR(m.tempThresholds[1], c.alarmHigh, 1e-9);
    // The warnings lie inside the alarms in either unit.
    EXPECT_GE(m.tempWarnThresholds[0], m.tempThresholds[0]);
    EXPECT_LE(m.tempWarnThresholds[1], m.tempThresholds[1]);
  }
}
