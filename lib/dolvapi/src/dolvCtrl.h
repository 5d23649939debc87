// Internal: the controller's bus operations, initialisation, module poll, polling cycle, charge-state detection
// and equalizing control. The public operations over them are in dolvOperations.h.
#pragma once
#include <cstdint>

struct DOLVContext;
struct dolvCONFIG;
struct moduleRECORD;
struct stringRECORD;

// The polling cycle keeps its per-string sums in the string record's equalising statistics:
//   totalVolt      this cycle's sum of the newest module voltages (V); value2 the previous cycle's sum
//   value3         sum of the module voltage averages (V)
//   thresholdVolt  the total voltage judged by the string voltage thresholds
//   avgModuleVolt  average module voltage (V); unset while no cell was measured
//   min/maxModuleVolt  lowest and highest newest module voltage of the cycle
//   min/maxBypsPercent bypass percentages of the cycle, for equalizing control
//   value8         equalizing target (V per module); unset while equalizing is off
//   value9         state-of-charge sum; value10 temperature sum; value11 the string's charge level
//   min2/max2      lowest and highest module temperature of the cycle
//   word1          when the thermal-runaway condition first held (seconds since 1970; 0: not holding)

// The path of the controller source file, printed in its retry and wake-up messages.
const char* dolvCtrlSource();

// ---- bus open and module addressing ----
int internalFlashModule(DOLVContext* ctx, int flag, uint16_t string, uint16_t module);
int internalFlashModule2(DOLVContext* ctx, int flag, uint16_t address);
int internalAddressModule(DOLVContext* ctx, uint16_t oldAddress, uint16_t newAddress);
int internalQueryModuleAddress(DOLVContext* ctx, uint16_t* address);
// Assigns addresses from `first` up to 512; *stopped is set when the host stopped the run or the range
// ended. The last address assigned.
uint16_t addressModules(DOLVContext* ctx, int* stopped, uint16_t first);
uint16_t addressAllModules(DOLVContext* ctx, int* stopped);
uint32_t clearModuleAddresses(DOLVContext* ctx);
uint32_t scanModules(DOLVContext* ctx);
int queryModuleAlarmState(DOLVContext* ctx, const moduleRECORD* module, uint16_t address);

// ---- initialisation and the poll of one module ----
int internalInitPolling(DOLVContext* ctx, const dolvCONFIG* config);
int internalPollModule(DOLVContext* ctx, moduleRECORD* module, int discharging, int queryImpedance, int check);
uint16_t internalAddModule(DOLVContext* ctx, uint16_t address, uint32_t* error);
int internalInitModule(DOLVContext* ctx, moduleRECORD* module, uint32_t* error);
void resetModuleThresholds(DOLVContext* ctx, moduleRECORD* module);
// kind 64 impedance, 128 temperature; fields "n:value" separated by ",". Fields whose module number or value
// does not fit are ignored.
void applyModuleOffsets(uint32_t kind, DOLVContext* ctx, const char* text);
uint16_t suppressHighVoltStatus(DOLVContext* ctx, uint16_t status);
void checkVoltAlarmSuppression(DOLVContext* ctx, moduleRECORD* module);

// Module record fields the controller uses: `counter` counts consecutive failed polls, `field1` holds the bypass
// out of the string's minimum for a few cycles after an impedance measurement.

// ---- the polling cycle ----
uint16_t internalPollModules(DOLVContext* ctx, int* notDue);
int checkPollSchedule(DOLVContext* ctx, int* notDue);
void calcRippleVoltage(DOLVContext* ctx);
// The pacing of requests the controller sends itself.
void ctrlPace(DOLVContext* ctx);

// ---- charge-state detection ----
inline constexpr int DOLV_CHARGE_STRING_MODE = 1;
inline constexpr int DOLV_CHARGE_MODULE_MODE = 2;
void updateChargeState(DOLVContext* ctx, int mode);
uint32_t getDischargeDetector(const DOLVContext* ctx);
uint32_t checkStateStandard(DOLVContext* ctx, int level, uint16_t string, uint16_t index);
// "%s charge state: %s" (or without the tag); no line end.
void printChargeState(uint32_t bits, const char* tag);
uint32_t checkStateUps(DOLVContext* ctx, int mode);
uint32_t checkStateCurrentSensor(DOLVContext* ctx);
uint32_t checkStateOwn(DOLVContext* ctx, int mode);
uint32_t upsChargeState(DOLVContext* ctx);
uint32_t currentChargeState(const DOLVContext* ctx, uint16_t string);
uint32_t simpleChargeState(const DOLVContext* ctx, uint16_t string);

// ---- equalizing control ----
int eqCtl(DOLVContext* ctx, uint8_t revision);
int checkEqProgress(DOLVContext* ctx, stringRECORD* string, uint16_t index, int reset);
// The polling cycle's finish and cutoff test of one string.
void eqFinishAndCutoff(DOLVContext* ctx, uint16_t string);
// The trend test on a ring of its own (index, window, values); 1 when the values fall over time.
struct eqSAMPLES {
  uint16_t index;  // next slot to write
  uint16_t window;
  double values[50];
};
int voltDiffTrendFalling(const eqSAMPLES* samples);
