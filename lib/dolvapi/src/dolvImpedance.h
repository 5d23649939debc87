// Internal: one module reading into the module's rings (firmware quirks, offsets, the impedance discard
// filter), the module's version and quirk flags, and the evaluation of its values into alarm bits and a
// state of charge.
#pragma once
#include <cstdint>

#include "lib/dolvapi/src/dolvRecords.h"

struct sqlite3;
struct systemINFO;
struct dolvCONFIG;
struct userCONFIG;

// Impedance words that are conditions, not values.
inline constexpr uint16_t IMPC_UPPER_RANGE = 0xFFFE;
inline constexpr uint16_t IMPC_LOWER_RANGE = 0xFFFD;
inline constexpr uint16_t IMPC_BLOWN_FUSE = 0xFFFC;

// One raw reading as the bus delivers it; 255 / 0xFFFF mean no value.
struct moduleREADING {
  uint16_t state;
  uint8_t temperature;  // (code - 78) / 2 degrees Celsius
  uint16_t voltage;     // mV
  uint8_t bypass;
  uint16_t impedance;  // 0.01 units, or one of the condition words
};

// The four auxiliary words of a reading; 0xFFFF when not delivered.
struct moduleAUX {
  uint16_t words[4];
};

// The global offsets of the module configuration: degrees and impedance units.
struct moduleOFFSETS {
  double temperature;
  double impedance;
};

// A module's identity as read from it; 255 means none.
struct moduleVERSION {
  uint16_t addr;
  uint32_t type;
  uint8_t hwMajor, hwMinor;
  uint8_t sw[3];
};

// What an evaluation needs besides the module, built by the caller each time.
struct moduleEVAL {
  systemINFO* sysInfo;       // options read; impedance average and relative limits written
  const dolvCONFIG* config;  // the controller's configuration
  uint8_t cellsPerModule;
  uint8_t bypassLimit;
  double impcSum;  // the system's impedance average: sum and count
  uint16_t impcCount;
};

// `cachedImpc` (ohms) is what the discard filter compares the first impedance reading with while the module's
// impedance ring is empty; unset: nothing to compare with, the reading stands.
void moduleStoreReading(moduleRECORD* m, const moduleREADING* reading, const moduleAUX* aux,
                        const moduleOFFSETS* offsets, int cached, double cachedImpc, int noReading);
// 1 when the impedance value (0.01 units, offsets applied) is to be held back (impc-hack modules only).
int impcDiscardCheck(moduleRECORD* m, uint16_t value, double cachedImpc, int cached);
void moduleSetVersion(moduleRECORD* m, const moduleVERSION* version);
// The hardware revision text ("%02hu.%02hu", as moduleSetVersion writes it) as two numbers; false when the text
// does not read so ("-1").
bool moduleHwRevision(const moduleHEADER* header, int* major, int* minor);
void moduleEvaluate(moduleEVAL* eval, moduleRECORD* m, sqlite3* db);
uint16_t impcThresholdCheck(moduleRECORD* m, moduleEVAL* eval);
// 1 when the deviation from the module's baseline reaches the alarm (flag 1) or warning (flag 0) percent.
int impcBaselineCheck(const moduleRECORD* m, const moduleEVAL* eval, int alarm);
// 0..100, or -1 (no curve, no voltage, no rows, database error).
int moduleStateOfCharge(const userCONFIG* battery, const moduleRECORD* m, sqlite3* db, int metric);

// Impedance value against a warning pair and an alarm pair (low, high): bits 0x40/0x2000/0x80/0x4000.
uint16_t impcPairCheck(double impc, const double warn[2], const double alarm[2], uint16_t address);
// a and b times cellCount / cellsPerModule.
void scaleByCells(const moduleRECORD* m, uint8_t cellsPerModule, double* a, double* b);
// True when the second-newest minus the newest voltage sample is at least `volts`.
bool voltDropTest(const moduleRECORD* m, double volts);
// Every voltage sample becomes the newest one.
void refillVoltRing(moduleRECORD* m);
// Temperature, voltage and impedance bits from the module's current values (no recomputation); a voltage
// below the warning threshold ends the evaluation there. Returns the module's new alarm word.
uint16_t moduleAlarmBits(moduleEVAL* eval, moduleRECORD* m);
