// Public operations of the controller: bus open and close, initialisation, polling, addressing, scanning,
// flashing, log flushing, relay/aux outputs, converter commands and small getters.
#pragma once
#include <cstdint>
#include <ctime>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvContext.h"

// Opens the bus on the port text and the battery database (read-only); 1 when a port is open.
// Opening again and closing free the open port: while a guarded operation runs, or from inside a host
// notification, both refuse with their message ("Opening bus", "Closing bus") and change nothing.
int DOLVOpenBus(DOLVContext* ctx, const char* portName);
void DOLVCloseBus(DOLVContext* ctx);
int DOLVIsBusOpen(const DOLVContext* ctx);
int DOLVIsBusOpen2(const DOLVContext* ctx);
// Sends one frame as it stands (no reply awaited).
int DOLVBusWrite(DOLVContext* ctx, uint16_t address, uint8_t command, const uint8_t* data, uint8_t length);

// Guarded: while one of these runs (state bits 0xF000), every other refuses with its message and 0.
int DOLVInitialize(DOLVContext* ctx, const dolvCONFIG* config);
int DOLVInitializeDefault(DOLVContext* ctx);
int DOLVPoll(DOLVContext* ctx);
int DOLVPollEx(DOLVContext* ctx, int* notDue);
uint16_t DOLVPollCount(DOLVContext* ctx, int* notDue);
uint32_t DOLVClearAddresses(DOLVContext* ctx);
uint16_t DOLVAddressAll(DOLVContext* ctx, int* stopped);
// `first` is the first address handed out.
uint16_t DOLVAddressAll2(DOLVContext* ctx, int* stopped, uint16_t first);
int DOLVAddressSingle(DOLVContext* ctx, uint16_t address, uint16_t newAddress);
int DOLVQuerySingle(DOLVContext* ctx, uint16_t* address);
uint32_t DOLVScan(DOLVContext* ctx);
int DOLVFlash(DOLVContext* ctx, int flag, uint16_t string, uint16_t module);
int DOLVFlash2(DOLVContext* ctx, int flag, uint16_t address);
int DOLVFlushFiles(DOLVContext* ctx);

// Unguarded.
int DOLVLogFlush(DOLVContext* ctx);
uint32_t DOLVGetState(const DOLVContext* ctx);
uint16_t DOLVGetAlarm(const DOLVContext* ctx);
double DOLVGetRippleVoltage(const DOLVContext* ctx);
uint32_t DOLVGetDischargeCount(const DOLVContext* ctx);
int DOLVResetDischargeCount(DOLVContext* ctx);
// A string index at or above the string count is refused.
int DOLVCurrentSensorCommand(DOLVContext* ctx, uint16_t string, int flag);
// The slot, or null when the index is 16 or more or the slot is free.
const DOLVRelayAuxSlot* DOLVGetRelayAux(const DOLVContext* ctx, uint16_t index);
int DOLVSetRelayAux(DOLVContext* ctx, uint16_t index, uint8_t offMask, uint8_t onMask);
uint16_t DOLVGetRelayAuxCount(const DOLVContext* ctx);
int DOLVGetClock(DOLVContext* ctx, std::tm* out);
int DOLVSetClock(DOLVContext* ctx, const std::tm* in);
int32_t DOLVSetBusTimeout(DOLVContext* ctx, int32_t milliseconds);
uint32_t DOLVGetBusValue(const DOLVContext* ctx, int kind);
bool DOLVCheckBusValue(const DOLVContext* ctx, int kind, uint32_t value);

// What DOLVGetBusCounters copies out.
struct DOLVBusCOUNTERS {
  DOLVBusCounters bus;            // wrong, missing responses, flash writes
  uint16_t converterErrors[2][3];  // the converter's two bus-error blocks
  uint16_t status4000Count;        // modules with status bit 0x4000 in the last cycle
};
int DOLVGetBusCounters(const DOLVContext* ctx, DOLVBusCOUNTERS* out);
