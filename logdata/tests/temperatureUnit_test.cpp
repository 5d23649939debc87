// Temperature units: the chosen unit, the readings' unit of a format-1 set, reading filters and limit conversion.
#include <gtest/gtest.h>

#include "logdata/dolvData.h"
#include "logdata/temperatureUnit.h"
#include "logdata/tests/devgen.h"
#include "logdata/tests/logFixtures.h"

using namespace dolv;

TEST(TemperatureUnit, ChosenUnitAndReadingsInEitherUnit) {
  struct Case {
    int setting;
    bool metric, known, fahrenheit;
  };
  for (Case c : {Case{2, true, true, true}, Case{1, false, true, false}, Case{0, true, true, false},
                 Case{0, false, true, true}, Case{0, true, false, true}})
    EXPECT_EQ(ChosenUnitIsFahrenheit(c.setting, c.metric, c.known), c.fahrenheit) << c.setting;

  // The raw byte 255 (88.5 °C) is no reading in its own unit; 100 °F is a real one (37.8 °C).
  struct Reading {
    double value;
    bool fromF, toF, real;
    double shown;
  };
  for (Reading r : {Reading{25, false, true, true, 77}, Reading{77, true, false, true, 25},
                    Reading{100, true, true, true, 100}, Reading{88.5, false, true, false, 0},
                    Reading{88.4, false, false, true, 88.4}, Reading{191.3, true, true, false, 0},
                    Reading{DOLV_MISSING, true, false, false, 0}, Reading{-10, false, true, true, 14}}) {
    double out = -1;
    EXPECT_EQ(TemperatureReadingInUnit(r.value, r.fromF, r.toF, &out), r.real) << r.value;
    if (r.real) {
      EXPECT_NEAR(out, r.shown, 1e-9) << r.value;
    }
  }
}

TEST(TemperatureUnit, ModuleLimitsFollowTheUnitAndFormatOneReadsCelsius) {
  moduleCONFIG m{};
  m.tempThresholds[0] = 5;
  m.tempThresholds[1] = 35;
  m.tempWarnThresholds[0] = 10;
  m.tempWarnThresholds[1] = DOLV_UNSET_REAL;  // an unset limit stays unset
  ModuleTemperatureLimitsInUnit(m, false, true);
  EXPECT_DOUBLE_EQ(m.tempThresholds[0], 41);
  EXPECT_DOUBLE_EQ(m.tempThresholds[1], 95);
  EXPECT_DOUBLE_EQ(m.tempWarnThresholds[0], 50);
  EXPECT_DOUBLE_EQ(m.tempWarnThresholds[1], DOLV_UNSET_REAL);
  ModuleTemperatureLimitsInUnit(m, true, true);  // already there
  EXPECT_DOUBLE_EQ(m.tempThresholds[1], 95);
  ModuleTemperatureLimitsInUnit(m, true, false);
  EXPECT_DOUBLE_EQ(m.tempThresholds[0], 5);
  EXPECT_DOUBLE_EQ(m.tempWarnThresholds[0], 10);

  // Format-1 readings are Celsius whatever the unit setting.
  logtest::TempDir dir;
  logtest::writeAll(dir.file("f1.dat"), devgen::Format1Bytes(1, 4, 2, 3, 100, {}));
  logtest::TestServices sv;
  sv.tempUnit = 2;
  CDolvData set(sv);
  ASSERT_TRUE(set.Open(dir.file("f1.dat")));
  EXPECT_FALSE(ReadingsInFahrenheit(set.Header()));
  EXPECT_FALSE(ReadingsInFahrenheit(CDolvHeader()));
}
