// Tests of the value conversions, rounding and module-type helpers of the device library.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "lib/dolvapi/src/dolvapi.h"
#include "support/tests/trace_capture.h"

namespace {

// Checks the library's pure conversion helpers against tables of inputs and expected results, then
// the impedance percentage in both its forms. In the large table, each row holds a call's source
// text, a closure that makes the call and the expected value, so one loop can run helpers of
// different signatures and name the one that failed. Results are compared as doubles, exactly and
// without a tolerance. Only the percentage test needs a device context; it creates one, changes
// its fields step by step and destroys it at the end. The constant below has all 32 bits set, a
// value a double holds exactly.
constexpr double kUnset = 4294967295.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Row {
  const char* call;
  std::function<double()> run;
  double expected;
};
// The lambda captures nothing, so an input must be a literal or a constant such as kUnset; a local
// variable would not compile. Stringizing keeps the argument as written, so a failure shows
// "kUnset" and not its number. The cast to double preserves the sign of the helper's return type:
// an unset result reads -1 from a signed helper and 4294967295 from an unsigned one.
#define ROW(fn, input, expected) Row{#fn "(" #input ")", [] { return static_cast<double>(fn(input)); }, expected}
#define ROW2(fn, a, b, expected) Row{#fn "(" #a ", " #b ")", [] { return static_cast<double>(fn(a, b)); }, expected}

// The edge cases of the conversions and their neighbours; out-of-range and unset inputs are defined:
// unset stays unset in the result's width, anything else saturates.
TEST(Conversions, Table) {
  // Halves round away from zero, but the temperature offset is added first: -0.25 gives (-0.25 +
  // 39) * 2 = 77.5, so 78. valueToSignedTenths truncates instead, -0.29 giving -2, and 3276.8
  // makes 32768 tenths, past a signed 16-bit value, so the unset word comes back. The impcScale
  // rows fit capacity * 100 / 150 for C20 and / 275 for C30, rounded and held within 20 to 100: 31
  // gives 20.67, so 21. "012" must read as decimal 12, not as octal.
  const Row rows[] = {
      ROW(tempFromRaw, 78, 0.0),
      ROW(tempFromRaw, 79, 0.5),
      ROW(tempFromRaw, 128, 25.0),
      ROW(tempFromRaw, 0, -39.0),
      ROW(tempFromRaw, 255, 88.5),
      ROW(tempToRaw, 25.0, 128),
      ROW(tempToRaw, 0.25, 79),
      ROW(tempToRaw, -0.25, 78),
      ROW(tempToRaw, -39.0, 0),
      ROW(tempToRaw, -40.0, 0),
      ROW(tempToRaw, 88.5, 255),
      ROW(tempToRaw, 100.0, 255),
      ROW(tempToRaw, kUnset, 255),
      ROW(tempToRaw, kNaN, 255),
      ROW(tempToHalfDegrees, 1.25, 3),
      ROW(tempToHalfDegrees, -1.25, -3),
      ROW(tempToHalfDegrees, 2e9, 2147483647),
      ROW(tempToHalfDegrees, kUnset, -1),
      ROW(halfDegreesFromSigned, -128, -64.0),
      ROW(halfDegreesFromSigned, 127, 63.5),
      ROW(halfDegreesFromSigned, -1, -0.5),
      ROW(voltFromMilli, 12345, 12.345),
      ROW(voltFromMilli, 65535, 65.535),
      ROW(voltToMilli, 12.3456, 12346),
      ROW(voltToMilli, 12.3454, 12345),
      ROW(voltToMilli, -1.0, 0),
      ROW(voltToMilli, 70.0, 65535),
      ROW(voltToMilli, kUnset, 65535),
      ROW(impcFromRaw, 1234, 12.34),
      ROW(impcFromRaw, 65535, 655.35),
      ROW(impcToRaw, 1.5, 150),
      ROW(impcToRaw, -0.01, 0),
      ROW(impcToRaw, 1000.0, 65535),
      ROW(impcToRaw, kUnset, 65535),
      ROW(signedHundredths, -32768, -327.68),
      ROW(signedHundredths, -1, -0.01),
      ROW(signedToReal, -5, -5.0),
      ROW(valueToTenths, 2.25, 23),
      ROW(valueToTenths, -2.25, -23),
      ROW(valueToTenths, 1e12, 2147483647),
      ROW(valueToTenths, -1e12, -2147483648.0),
      ROW(valueToTenths, kUnset, -1),
      ROW(valueToSignedTenths, 3276.7, 32767),
      ROW(valueToSignedTenths, 3276.8, 0xFFFFFFFFu),
      ROW(valueToSignedTenths, -3276.8, 0xFFFF8000u),
      ROW(valueToSignedTenths, -3276.9, 0xFFFFFFFFu),
      ROW(valueToSignedTenths, 0.19, 1),
      ROW(valueToSignedTenths, -0.29, 0xFFFFFFFEu),
      ROW(valueToSignedTenths, kUnset, 0xFFFFFFFFu),
      ROW(roundTenth, kUnset, kUnset),
      ROW(roundTenth, -2.25, -2.3),
      ROW(roundTenth, 2.25, 2.3),
      ROW(roundTenth, 2.24, 2.2),
      ROW(roundTenth, 1e300, 1e300),
      ROW(roundHundredth, 1.125, 1.13),
      ROW(roundHundredth, -1.125, -1.13),
      ROW(roundHundredth, kUnset, kUnset),
      ROW(roundThousandth, 1.0625, 1.063),
      ROW(roundThousandth, 3e9, 3e9),
      ROW(roundThousandth, kUnset, kUnset),
      ROW(roundWhole, 2.5, 3.0),
      ROW(roundWhole, -2.5, -3.0),
      ROW(roundWhole, 0.49, 0.0),
      ROW(roundWhole, 1e19, 1e19),
      ROW(roundWhole, kUnset, kUnset),
      ROW(roundToUInt, 2.5, 3),
      ROW(roundToUInt, -1.0, 0),
      ROW(roundToUInt, 5e9, 4294967295.0),
      ROW(roundToUInt, kUnset, 4294967295.0),
      ROW(roundToUInt, kNaN, 4294967295.0),
      ROW2(impcScale, ModuleC20, 30, 20),
      ROW2(impcScale, ModuleC20, 31, 21),
      ROW2(impcScale, ModuleC20, 149, 99),
      ROW2(impcScale, ModuleC20, 150, 100),
      ROW2(impcScale, ModuleC42, 0, 20),
      ROW2(impcScale, ModuleC30, 55, 20),
      ROW2(impcScale, ModuleC30, 56, 20),
      ROW2(impcScale, ModuleC30, 100, 36),
      ROW2(impcScale, ModuleC30, 274, 100),
      ROW2(impcScale, ModuleC30, 275, 100),
      ROW2(impcScale, ModuleC41, 1, 100),
      ROW2(impcScale, ModuleC41, 500, 100),
      ROW2(impcScale, ModuleUnknown, 31, 100),
      ROW2(cellsPerModule, ModuleC20, 4, 6),
      ROW2(cellsPerModule, ModuleC21, 4, 6),
      ROW2(cellsPerModule, ModuleCSYM, 4, 6),
      ROW2(cellsPerModule, ModuleCSYM, 5, 0),
      ROW2(cellsPerModule, ModuleCSYM, 6, 12),
      ROW2(cellsPerModule, ModuleC23, 4, 8),
      ROW2(cellsPerModule, ModuleC30, 4, 3),
      ROW2(cellsPerModule, ModuleC40, 4, 1),
      ROW2(cellsPerModule, ModuleC41, 4, 2),
      ROW2(cellsPerModule, ModuleC42, 4, 1),
      ROW2(cellsPerModule, 7, 4, 0),
      ROW(moduleTypeFromName, "C40", 20),
      ROW(moduleTypeFromName, "c41", 21),
      ROW(moduleTypeFromName, "CSYM", 2),
      ROW(moduleTypeFromName, "X20", 0),
      ROW(moduleTypeFromName, "CSYMx", 255),
      ROW(moduleTypeFromName, "C22", 255),
      ROW(moduleTypeFromName, "C", 255),
      ROW(moduleTypeFromName, "", 255),
      ROW(moduleVoltFromText, "12", 4),
      ROW(moduleVoltFromText, "13", 7),
      ROW(moduleVoltFromText, "2", 1),
      ROW(moduleVoltFromText, "24", 6),
      ROW(moduleVoltFromText, "012", 4),
      ROW(moduleVoltFromText, "", 7),
      ROW2(checkModuleStringRatio, 0, 10, 0),
      ROW2(checkModuleStringRatio, 3, 10, 0),
      ROW2(checkModuleStringRatio, 2, 10, 1),
      ROW2(checkModuleStringRatio, 16, 512, 1),
  };
  for (const Row& r : rows) {
    // Expected decimals are the doubles nearest to their literals, so a helper that computes the
    // same value by another route, say times 0.001 instead of divided by 1000, can miss by the
    // last bit and fail here.
    double got = r.run();
    // NaN never equals itself, so EXPECT_EQ could not pass for a row that expects it.
    if (std::isnan(r.expected))
      EXPECT_TRUE(std::isnan(got)) << r.call;
    else
      EXPECT_EQ(got, r.expected) << r.call;
  }
}

TEST(Conversions, NamesAndRanges) {
  struct TextRow {
    const char* got;
    const char* expected;
  };
  // All the pointers are collected before the first comparison, so the helpers must not return one
  // shared buffer that the next call overwrites.
  const TextRow rows[] = {
      {moduleTypeName(0), "C20"},  {moduleTypeName(1), "C21"},  {moduleTypeName(2), "CSYM"},
      {moduleTypeName(3), "C23"},  {moduleTypeName(10), "C30"}, {moduleTypeName(20), "C40"},
      {moduleTypeName(21), "C41"}, {moduleTypeName(22), "C42"}, {moduleTypeName(4), ""},
      {moduleTypeName(255), ""},   {moduleVoltText(1), "2"},    {moduleVoltText(4), "12"},
      {moduleVoltText(6), "24"},   {moduleVoltText(0), ""},     {moduleVoltText(7), ""},
  };
  // EXPECT_STREQ treats a null pointer and "" as different, so unknown codes must yield an empty
  // string, not null.
  for (const auto& r : rows) EXPECT_STREQ(r.got, r.expected);
  const double range[2] = {1.0, 2.0};
  // Both ends belong to the range.
  EXPECT_EQ(valueInRange(range, 1.0), 1);
  EXPECT_EQ(valueInRange(range, 2.0), 1);
  EXPECT_EQ(valueInRange(range, 2.0001), 0);
  // Every ordered comparison with NaN is false, so a check rewritten as "not below and not above"
  // would wrongly accept it.
  EXPECT_EQ(valueInRange(range, kNaN), 0);
}

// The controller's form reads the module type of the system information and the capacity of the working
// configuration; a viewer that never runs the controller passes its device's own type and capacity.
TEST(Conversions, ImpedancePercentForms) {
  TraceCapture trace;
  DOLVContext* ctx = DOLVCreateContext();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(impcPercent(nullptr, 10), 0u);
  // A fresh context: type C20, capacity 0 -> scale 20, whatever the configuration in force says.
  ctx->config.user.moduleType = ModuleC41;
  // With these two values the scale would be 100 and the next result 10 instead of 50.
  ctx->config.user.battCapacity = 200;
  // 10 * 100 / 20 = 50.
  EXPECT_EQ(impcPercent(ctx, 10), 50u);
  ctx->sysInfo.header.moduleType = ModuleC30;
  // 100 * 100 / 275 = 36.4, rounded to 36; then 18 * 100 / 36 = 50.
  ctx->working.user.battCapacity = 100;  // scale 36
  EXPECT_EQ(impcPercent(ctx, 18), 50u);
  EXPECT_EQ(impcPercentFor(ModuleC41, 200, 10), 10u);
  // The scale is 21 and 25500 / 21 = 1214.3, so the percentage is neither capped at 100 nor cut to
  // 8 bits.
  EXPECT_EQ(impcPercentFor(ModuleC20, 31, 255), 1214u);
  // The largest 16-bit capacity still gives a scale of 100, which leaves the value unchanged.
  EXPECT_EQ(impcPercentFor(ModuleC20, 0xFFFF, 255), 255u);
  DOLVDestroyContext(ctx);
}

}  // namespace
