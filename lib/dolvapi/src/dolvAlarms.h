// Internal: the controller's alarm rules. Taking over a configuration and deriving the run-time limits,
// the host's capabilities, waking the modules, the module evaluation with its LED, the string voltage and
// current alarms, the string-current deviation check, and the small string and module accessors.
#pragma once
#include <cstdint>

#include "lib/dolvapi/src/dolvRecords.h"

struct DOLVContext;
struct dolvCONFIG;
struct systemHEADER;
struct systemVALUES;
struct systemINFO;
struct moduleVERSION;

// A time whose low 16 bits are all ones is unset ("dolv.ini" writes 4294967295): no pause end.
bool pauseEndSet(int64_t end);

// Asks module 1 for its type (which wakes the modules) and waits 4 s; 1.
int wakeupDOLVModules(DOLVContext* ctx);
// Asks the host for its capabilities; an answer is stored and the UPS (0x8) and current-sensor (0x2)
// options follow it where they are not set already. Prints "Capability flags 0x%lx\n".
void updateCapabilities(DOLVContext* ctx, systemHEADER* header);
// Takes the configuration over as the working one and derives options, eqMax, the equalizing window, timer
// periods, the impedance-poll schedule and the equalizing pause.
void fetchConfigChanges(DOLVContext* ctx, const dolvCONFIG* cfg);

void resetSystemHeader(systemHEADER* h);  // version "0.4.54", the rest zero
void resetSystemValues(systemVALUES* v);  // size 96, the rest zero
void resetSystemInfo(systemINFO* info);

// moduleSetVersion between two module notifications; module 1 also sets the system's hardware text and the
// module revision; a volt-hack module switches the equalizing broadcast off.
void moduleSetVersionNotify(DOLVContext* ctx, moduleRECORD* m, const moduleVERSION* version);
// moduleEvaluate with the working configuration, the voltage-alarm suppression, then the LED follows alarm bits
// 0x1FF (revision above 2).
void moduleEvaluateAndLed(DOLVContext* ctx, moduleRECORD* m);

void stringVoltageAlarms(DOLVContext* ctx, uint16_t string);
void stringCurrentAlarms(DOLVContext* ctx, uint16_t string);
// One string of a pass over all strings; the two flags collect whether any string raised an alarm or a
// warning in the pass (the caller clears them before the first string).
void StringCurrentDeviationSuppressionTimer(DOLVContext* ctx, uint16_t string, int* alarmRaised,
                                            int* warningRaised);

// Sends the module its equalizing target (cellCount x per-cell volts); 0 when nothing was sent.
int moduleEqualizeVoltage(DOLVContext* ctx, moduleRECORD* m, double perCellVolt);
int moduleEqualizeOff(DOLVContext* ctx, moduleRECORD* m);

// Accessors; 0 or null for a null context or an index out of range.
uint16_t stringModuleCount(const DOLVContext* ctx, uint16_t string);
uint16_t dolvModuleCount(const DOLVContext* ctx);
uint32_t stringGetState(const DOLVContext* ctx, uint16_t string);
int stringSetState(DOLVContext* ctx, uint16_t string, uint32_t state);
int stringUpdateState(DOLVContext* ctx, uint16_t string, uint32_t clearMask, uint32_t setBits);
uint32_t stringGetAlarm(const DOLVContext* ctx, uint16_t string);
int stringSetAlarm(DOLVContext* ctx, uint16_t string, uint32_t alarm);
int stringUpdateAlarm(DOLVContext* ctx, uint16_t string, uint32_t clearMask, uint32_t setBits);
int stringUpdateAlarm2(DOLVContext* ctx, uint16_t string, uint32_t clearMask, uint32_t setBits);
moduleHEADER* dolvModuleHeader(const DOLVContext* ctx, uint16_t string, uint16_t module);
uint64_t moduleGetUserValue(const moduleRECORD* m);
int moduleSetUserValue(moduleRECORD* m, uint64_t value);
// Every bypass sample becomes `value`.
int moduleFillBypass(moduleRECORD* m, uint8_t value);
// True when volt lies within centre +- width; a width of 0 always passes.
bool moduleVoltWithin(const moduleRECORD* m, double centre, double width);
