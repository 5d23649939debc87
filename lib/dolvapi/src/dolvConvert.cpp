// Value conversions of the device library: raw codes to physical values, rounding, module types.
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvUtil.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvContext.h"

namespace {

// Half away from zero at 10^-decimals; the unset real comes back unchanged.
double roundAt(double x, int decimals) { return utilRoundTo(x, decimals); }

// Rounds half away from zero and clamps into lo..hi (callers have taken out unset and NaN).
double roundClamp(double x, double lo, double hi) {
  // Halves move away from zero, so 2.5 gives 3 and -2.5 gives -3. The clamp is done while the
  // value is still a double, because casting one outside the integer type's range is undefined.
  double r = x > 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
  if (r < lo) return lo;
  if (r > hi) return hi;
  return r;
}

template <typename T>
T toRawUnsigned(double x, T unset) {
  // NaN has to leave here: both comparisons in roundClamp are false for it, so it would reach the
  // cast. The unset real would otherwise saturate like any large number.
  if (x == DOLV_UNSET_REAL || std::isnan(x)) return unset;
  return static_cast<T>(roundClamp(x, 0.0, static_cast<double>(std::numeric_limits<T>::max())));
}

int32_t toRawSigned(double x) {
  if (x == DOLV_UNSET_REAL || std::isnan(x)) return static_cast<int32_t>(DOLV_UNSET_U32);
  return static_cast<int32_t>(roundClamp(x, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// atoi-like: leading blanks, optional sign, digits; anything else ends the number (0 when none).
long leadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  // from_chars takes a minus sign but no plus sign, so a plus is stepped over by hand.
  if (i < s.size() && s[i] == '+') ++i;
  long value = 0;
  auto res = std::from_chars(s.data() + i, s.data() + s.size(), value);
  // Covers a number too large for long as well as text without digits; trailing text is no error,
  // so "12V" reads as 12.
  if (res.ec != std::errc()) return 0;
  return value;
}

}  // namespace

const char* moduleTypeName(uint32_t type) {
  switch (type) {
    case ModuleC20: return "C20";
    case ModuleC21: return "C21";
    case ModuleCSYM: return "CSYM";
    case ModuleC23: return "C23";
    case ModuleC30: return "C30";
    case ModuleC40: return "C40";
    case ModuleC41: return "C41";
    case ModuleC42: return "C42";
    default: return "";
  }
}

uint32_t moduleTypeFromName(std::string_view name) {
  // Must come first, since substr(1) throws on an empty view.
  if (name.empty()) return ModuleUnknown;
  // Compared whole because it has no digits: "SYM" would read as 0 and end as unknown.
  if (name == "CSYM") return ModuleCSYM;
  // The letter in front of the digits is not looked at.
  switch (leadingNumber(name.substr(1))) {
    case 20: return ModuleC20;
    case 21: return ModuleC21;
    case 23: return ModuleC23;
    case 30: return ModuleC30;
    case 40: return ModuleC40;
    case 41: return ModuleC41;
    case 42: return ModuleC42;
    default: return ModuleUnknown;
  }
}

const char* moduleVoltText(uint32_t voltCode) {
  static const char* const texts[] = {"2", "4", "6", "12", "16", "24"};
  if (voltCode >= 1 && voltCode <= 6) return texts[voltCode - 1];
  return "";
}

uint32_t moduleVoltFromText(std::string_view text) {
  // Text without a leading number reads as 0 and so falls to the unknown code.
  switch (leadingNumber(text)) {
    case 2: return 1;
    case 4: return 2;
    case 6: return 3;
    case 12: return 4;
    case 16: return 5;
    case 24: return 6;
    default: return DOLV_VOLT_UNKNOWN;
  }
}

uint32_t cellsPerModule(uint32_t type, uint32_t voltCode) {
  switch (type) {
    case ModuleC20:
    case ModuleC21: return 6;
    // Only this type needs the voltage: code 4 (12 V) gives 6 cells, code 6 (24 V) gives 12.
    case ModuleCSYM: return voltCode == 4 ? 6 : voltCode == 6 ? 12 : 0;
    case ModuleC23: return 8;
    case ModuleC30: return 3;
    case ModuleC40: return 1;
    case ModuleC41: return 2;
    case ModuleC42: return 1;
    default: return 0;
  }
}

// The result stays within 20..100 and is never 0, which impcPercentFor relies on when it divides.
// The linear part meets the fixed ends: 30 / 1.5 = 20 and 150 / 1.5 = 100, while a capacity of 100
// gives 66.7, rounded to 67.
uint32_t impcScale(uint32_t type, uint32_t capacity) {
  switch (type) {
    case ModuleC20:
    case ModuleC23:
    case ModuleC40:
    case ModuleC42:
      if (capacity <= 30) return 20;
      if (capacity >= 150) return 100;
      return static_cast<uint32_t>(roundAt(capacity / 1.5, 0));
    case ModuleC30:
      if (capacity < 56) return 20;
      if (capacity > 274) return 100;
      return static_cast<uint32_t>(roundAt(capacity / 2.75, 0));
    default: return 100;
  }
}

uint32_t impcPercentFor(uint32_t type, uint32_t capacity, uint8_t raw) {
  // Integer division drops the fraction: raw 50 on scale 67 is 5000 / 67 = 74. A raw byte above
  // the scale gives more than 100, up to 1275 on scale 20.
  return (static_cast<uint32_t>(raw) * 100u) / impcScale(type, capacity);
}

uint32_t impcPercent(const DOLVContext* ctx, uint8_t raw) {
  if (!ctx) return 0;
  return impcPercentFor(ctx->sysInfo.header.moduleType, ctx->working.user.battCapacity, raw);
}

int checkModuleStringRatio(uint16_t strings, uint16_t modules) {
  // The zero test guards the modulo. No modules at all still passes when there are strings.
  return strings != 0 && modules % strings == 0 ? 1 : 0;
}

double roundTenth(double x) { return roundAt(x, 1); }
double roundHundredth(double x) { return roundAt(x, 2); }
double roundThousandth(double x) { return roundAt(x, 3); }
double roundWhole(double x) { return roundAt(x, 0); }

// Raw 128 gives 25.0 degrees; the byte spans -39.0 to 88.5.
double tempFromRaw(uint8_t raw) { return roundAt((static_cast<int>(raw) - 78) * 0.5, 1); }
double halfDegreesFromSigned(int8_t s) { return roundAt(s * 0.5, 1); }
double voltFromMilli(uint16_t milli) { return roundAt(milli / 1000.0, 3); }
double impcFromRaw(uint16_t hundredths) { return roundAt(hundredths / 100.0, 2); }
double signedHundredths(int16_t r) { return roundAt(r / 100.0, 2); }
double signedToReal(int16_t r) { return static_cast<double>(r); }

uint8_t tempToRaw(double degrees) {
  // Tested before scaling, because 2t + 78 would no longer equal the unset real. 25.0 degrees
  // gives 128, and anything below -39 ends at 0.
  if (degrees == DOLV_UNSET_REAL || std::isnan(degrees)) return DOLV_UNSET_U8;
  return toRawUnsigned<uint8_t>(2.0 * degrees + 78.0, DOLV_UNSET_U8);
}

uint16_t voltToMilli(double volts) {
  // Only the unset real needs testing before the multiplication; NaN stays NaN and is caught in
  // toRawUnsigned.
  if (volts == DOLV_UNSET_REAL) return DOLV_UNSET_U16;
  return toRawUnsigned<uint16_t>(1000.0 * volts, DOLV_UNSET_U16);
}

uint16_t impcToRaw(double value) {
  if (value == DOLV_UNSET_REAL) return DOLV_UNSET_U16;
  return toRawUnsigned<uint16_t>(100.0 * value, DOLV_UNSET_U16);
}

int32_t tempToHalfDegrees(double degrees) {
  if (degrees == DOLV_UNSET_REAL) return static_cast<int32_t>(DOLV_UNSET_U32);
  return toRawSigned(2.0 * degrees);
}

int32_t valueToTenths(double x) {
  if (x == DOLV_UNSET_REAL) return static_cast<int32_t>(DOLV_UNSET_U32);
  return toRawSigned(10.0 * x);
}

uint32_t roundToUInt(double x) { return toRawUnsigned<uint32_t>(x, DOLV_UNSET_U32); }

uint32_t valueToSignedTenths(double x) {
  // Truncates where valueToTenths rounds: -1.25 becomes -12 here and -13 there.
  double v = std::trunc(10.0 * x);
  // The unset real needs no test of its own, as ten times it lies far above the upper limit.
  if (std::isnan(v) || v > 32767.0 || v < -32768.0) return DOLV_UNSET_U32;
  // Goes through int32_t because casting a negative double straight to an unsigned type is
  // undefined.
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

int valueInRange(const double range[2], double value) {
  if (!range) return 0;
  // Both ends count as inside; NaN fails the comparisons and gives 0.
  return range[0] <= value && value <= range[1] ? 1 : 0;
}
