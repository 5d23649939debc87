// Runtime records of the controller: per-module and per-string values, their unset marks, arrays and dumps.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/dolvapi/src/dolvUtil.h"

struct DOLVContext;
struct systemCONFIG;
struct stringCONFIG;

inline constexpr uint16_t DOLV_TAG_STRING_HEADER = 54;
inline constexpr uint32_t DOLV_TAG_STRING_VALUES = 80;

// Values of one module. The viewer's sample copies these 40 bytes whole, so the layout is fixed.
struct moduleVALUES {
  double temp;     // degrees Celsius, or Fahrenheit when the locale is imperial; DOLV_UNSET_REAL when none
  double volt;     // V
  double impc;     // internal impedance; -2, -3, -4 mark measurement-range states
  int32_t soc;     // state of charge 0..100 %, -1 when none
  uint16_t alarm;  // module alarm bits
  uint8_t byps;    // averaged bypass value; 255 unset
  uint8_t reserved1;
  uint16_t alarm2;  // baseline, state-of-charge and blown-fuse bits
  uint8_t reserved2[6];
};
static_assert(sizeof(moduleVALUES) == 40);
static_assert(offsetof(moduleVALUES, temp) == 0);
static_assert(offsetof(moduleVALUES, volt) == 8);
static_assert(offsetof(moduleVALUES, impc) == 16);
static_assert(offsetof(moduleVALUES, soc) == 24);
static_assert(offsetof(moduleVALUES, alarm) == 28);
static_assert(offsetof(moduleVALUES, byps) == 30);
static_assert(offsetof(moduleVALUES, alarm2) == 32);

struct moduleHEADER {
  uint16_t addr;  // bus address 1..512; 0xFFFF unset
  uint32_t type;  // module type code; 0xFFFFFFFF unset
  char hwRev[8];  // "%02hu.%02hu", or "-1"
  char swRev[8];  // "%02hu.%02hu.%02hu", or "-1"
  uint32_t info;  // not touched by the reset
  uint8_t reserved[4];
};

struct moduleINFO {
  moduleHEADER header;
  moduleVALUES values;
};

// Quirk flags of a module.
inline constexpr uint16_t MODF_GLOBAL_TEMP_OFFSET = 0x0010;
inline constexpr uint16_t MODF_GLOBAL_IMPC_OFFSET = 0x0020;
inline constexpr uint16_t MODF_IMPC_OFFSET = 0x0040;
inline constexpr uint16_t MODF_TEMP_OFFSET = 0x0080;
inline constexpr uint16_t MODF_IMPC_HACK = 0x0100;
inline constexpr uint16_t MODF_IMPC_BOOST = 0x0200;
inline constexpr uint16_t MODF_VOLT_HACK = 0x0400;
inline constexpr uint16_t MODF_IMPC_HELD = 0x0800;
inline constexpr uint16_t MODF_CELLS_DIFFER = 0x1000;

// The controller's record of one module. Records are moved with memcpy when an array grows:
// everything in it is plain data, the ring buffers are owned through their pointers.
struct moduleRECORD {
  uint16_t moduleFlags;
  uint8_t counter;
  moduleHEADER header;
  moduleVALUES values;
  uint64_t userValue;  // kept for the caller, never interpreted
  libSumWindow tempRing;  // temperature codes, tempAvgWnd samples
  libSumWindow voltRing;  // mV, voltAvgWnd samples
  libSumWindow impcRing;  // 0.01 units, impAvgWnd samples
  libSumWindow bypsRing;  // 3 samples
  uint8_t field1;
  uint8_t impcDiscards;
  uint16_t moduleState;  // 4096 when the module gave no reading; 0x800 mirrors its LED
  uint8_t lastByps;
  int16_t impcOffset;  // 0.01 units
  int8_t tempOffset;   // half degrees
  uint16_t lastImpcRaw;
  uint8_t field2;
  uint8_t cellCount;
  uint16_t impcAux1, impcAux2, impcAux4, impcAux3;  // reading words 3 and 4 are stored crosswise
};

struct moduleARRAY {
  uint16_t count;
  moduleRECORD* records;
};

struct stringHEADER {
  uint16_t cbSize;  // always 54
  char szName[32];
  char szCurrentSensorHwRev[8];
  char szCurrentSensorSwRev[8];
};

struct stringVALUES {
  uint32_t cbSize;  // always 80
  uint32_t state;
  double ampDC;
  double ampB;  // the current sensor's second value
  double totalVolt;
  double avgVolt;
  double extra;
  double ampMagnitude;
  double ampPeak;  // not touched by the reset
  uint32_t alarm;
  uint32_t alarm2;  // not touched by the reset
  double ampAC;
};
static_assert(sizeof(stringVALUES) == DOLV_TAG_STRING_VALUES);

struct stringINFO {
  stringHEADER header;
  stringVALUES values;
};

// Equalising statistics of one string; their meaning belongs to the equalising control.
struct stringEQSTATS {
  double totalVolt;
  double value2, value3;
  double thresholdVolt;
  double avgModuleVolt;
  double minModuleVolt;  // 9999.0 after reset
  double maxModuleVolt;  // 0 after reset
  double value8, value9;
  uint8_t minBypsPercent;  // 100 after reset
  uint8_t maxBypsPercent;  // 0 after reset
  double value10, value11;
  double min2;  // 9999.0 after reset
  double max2;  // 0 after reset
  uint64_t word1, word2;
};

struct stringRECORD {
  uint16_t lead;
  stringHEADER header;
  stringVALUES values;
  moduleARRAY modules;  // a view of the context's flat module array; not owned
  int32_t index1;       // -1 after reset
  uint16_t index2;      // 0xFFFF after reset
  stringEQSTATS stats;
};

// Resets (each ignores null).
void moduleResetValues(moduleRECORD* m);
void moduleResetInfo(moduleINFO* info);
void moduleResetHeader(moduleHEADER* h);
void moduleResetVALUES(moduleVALUES* v);
void moduleFreeRings(moduleRECORD* m);
// Ring sizes come from the system configuration; 0 when an allocation (or a window of 0) fails.
int moduleAllocRings(moduleRECORD* m, const systemCONFIG* sys);
void stringReset(stringRECORD* s);
void stringResetHeader(stringHEADER* h);
void stringResetValues(stringVALUES* v);
void stringResetInfo(stringINFO* info);
void stringResetWithModules(stringRECORD* s, const moduleARRAY* modules);

// Module arrays. Append grows by one record and returns its index, or 0xFFFF with the array unchanged.
uint16_t moduleArrayAppend(moduleARRAY* a, const systemCONFIG* sys, const uint8_t* header16);
void moduleArrayFree(moduleARRAY* a);
void moduleArrayReset(moduleARRAY* a);
uint16_t moduleArrayCount(const moduleARRAY* a);
moduleRECORD* moduleArrayGet(const moduleARRAY* a, uint16_t index);
using moduleCALLBACK = int (*)(moduleRECORD* m, void* user);
int moduleArrayForEach(const moduleARRAY* a, moduleCALLBACK cb, void* user);

// The context's flat module array (bus order).
uint16_t dolvAppendModule(DOLVContext* ctx, const uint8_t* header16);
void dolvFreeModules(DOLVContext* ctx);
// String index 0xFFFF addresses the flat array, any other the modules of that string; null when out of range.
moduleRECORD* dolvGetModule(const DOLVContext* ctx, uint16_t string, uint16_t module);

// String array of the context. Counts of 0 or above 16 are refused.
int dolvAllocStrings(DOLVContext* ctx, uint16_t n, const stringCONFIG* cfg);
void dolvFreeStrings(DOLVContext* ctx);
uint16_t dolvStringCount(const DOLVContext* ctx);
stringRECORD* dolvGetString(const DOLVContext* ctx, uint16_t index);
using stringCALLBACK = int (*)(stringRECORD* s, void* user);
int dolvForEachString(const DOLVContext* ctx, stringCALLBACK cb, void* user);
uint32_t stringVoltAlarmBits(const stringRECORD* s);    // state & 0x600000
uint32_t stringVoltWarningBits(const stringRECORD* s);  // state & 0x1800000

// Accessors; 0 for a null module.
moduleHEADER* moduleGetHeader(moduleRECORD* m);
moduleVALUES* moduleGetValues(moduleRECORD* m);
uint32_t moduleGetType(const moduleRECORD* m);
uint16_t moduleGetAddr(const moduleRECORD* m);
uint16_t moduleGetAlarm(const moduleRECORD* m);
void moduleSetAlarm(moduleRECORD* m, uint16_t alarm);
void moduleOrAlarm(moduleRECORD* m, uint16_t bits);
double moduleGetTemp(const moduleRECORD* m);
double moduleGetVolt(const moduleRECORD* m);
uint8_t moduleGetByps(const moduleRECORD* m);
double moduleGetImpc(const moduleRECORD* m);

// Trace dumps, one line per field.
void dumpStringHeader(const stringHEADER* h);
void dumpStringValues(const stringVALUES* v);
void dumpStringInfo(const stringINFO* info);
void dumpModuleHeader(const moduleHEADER* h);
void dumpModuleValues(const moduleVALUES* v);
void dumpModuleInfo(const moduleINFO* info);
