// Value conversions of the device library: raw codes to physical values, rounding, module types.
#pragma once
#include <cstdint>
#include <string_view>

struct DOLVContext;
struct moduleRECORD;

enum ModuleType : uint32_t {
  ModuleC20 = 0,
  ModuleC21 = 1,
  ModuleCSYM = 2,
  ModuleC23 = 3,
  ModuleC30 = 10,
  ModuleC40 = 20,
  ModuleC41 = 21,
  ModuleC42 = 22,
  ModuleUnknown = 255,
};

// Module-voltage codes 1..6 = 2, 4, 6, 12, 16, 24 V; 7 means unknown.
inline constexpr uint32_t DOLV_VOLT_UNKNOWN = 7;

const char* moduleTypeName(uint32_t type);             // "" for an unknown code
uint32_t moduleTypeFromName(std::string_view name);    // 255 for an empty or unknown name
const char* moduleVoltText(uint32_t voltCode);         // "" for an unknown code
uint32_t moduleVoltFromText(std::string_view text);    // 7 for an unknown text
uint32_t cellsPerModule(uint32_t type, uint32_t voltCode);  // 0 when not known
uint32_t impcScale(uint32_t type, uint32_t capacity);
// Raw impedance byte as percent of the scale of the context's system-information module type and
// the working configuration's capacity (the controller's view); 0 for a null context.
uint32_t impcPercent(const DOLVContext* ctx, uint8_t raw);
// The same for an explicit module type and capacity (a device's own configuration).
uint32_t impcPercentFor(uint32_t type, uint32_t capacity, uint8_t raw);
int checkModuleStringRatio(uint16_t strings, uint16_t modules);
// impcPercent for the last raw bypass byte of a run-time module record; 0 for a null argument.
uint32_t impcPercentOfModule(const DOLVContext* ctx, const moduleRECORD* module);

// Look-ups in the context's string records. The serial index is string x (modules of that string) + module,
// or 0xFFFF when either index is out of range.
uint16_t moduleSerialIndex(const DOLVContext* ctx, uint16_t string, uint16_t module);
// First module with the bus address, strings and modules in order: 1 and both indexes, else 0 and both 0xFFFF.
int findModuleByAddress(const DOLVContext* ctx, uint16_t address, uint16_t* string, uint16_t* module);

// Rounding halves away from zero; the unset real 4294967295.0 comes back unchanged.
double roundTenth(double x);
double roundHundredth(double x);
double roundThousandth(double x);
double roundWhole(double x);

// Raw to physical.
double tempFromRaw(uint8_t raw);            // (raw - 78) / 2 degrees, to 0.1
double halfDegreesFromSigned(int8_t s);     // s / 2, to 0.1
double voltFromMilli(uint16_t milli);       // to 0.001
double impcFromRaw(uint16_t hundredths);    // to 0.01
double signedHundredths(int16_t r);         // to 0.01
double signedToReal(int16_t r);

// Physical to raw. The unset real (and NaN) gives the unset value of the result's width;
// anything else outside the result's range saturates at its ends.
uint8_t tempToRaw(double degrees);          // 2t + 78
uint16_t voltToMilli(double volts);
uint16_t impcToRaw(double value);           // 100 x
int32_t tempToHalfDegrees(double degrees);  // 2t; unset gives 0xFFFFFFFF (-1)
int32_t valueToTenths(double x);            // 10 x; unset gives 0xFFFFFFFF (-1)
uint32_t roundToUInt(double x);             // unset gives 0xFFFFFFFF
// 10 x truncated toward zero as a 32-bit two's complement word; 0xFFFFFFFF when 10 x lies
// outside -32768..32767 (and for unset or NaN).
uint32_t valueToSignedTenths(double x);

int valueInRange(const double range[2], double value);  // range[0] <= value <= range[1]
