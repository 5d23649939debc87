// Internal: the strings' current sensors (values, versions, communication-loss counting) and the
// relay/auxiliary units, read over the module bus.
#pragma once
#include <cstdint>

struct DOLVContext;

// First number of a revision text such as "04.01"; -1 when the text holds none ("-1", empty).
int revisionMajor(const char* text, unsigned size);

// The sensor's further values (pair value, commands 116 and 118), read only for sensors with a hardware
// revision above 4 and nSysCfgFlags 0x200. Outputs in A; 1 when all three reads succeeded and value B or
// the second word of command 118 is not 0.
int readCurrentSensor(DOLVContext* ctx, uint16_t string, double* magnitude, double* peak, double* valueA,
                      double* valueB);
// The string's current from the host (capability 0x1) or its sensor (command 116 for hardware revisions
// above 3, else 112), with communication-loss counting: after sysAlarmDelay failures in a row each further
// one sets 0x2 in *alarm. 1 on success. AC is 4294967295.0 where the source gives none.
int readStringCurrent(DOLVContext* ctx, uint16_t string, double* dc, double* ac, uint32_t* alarm);
// Fills the strings' sensor revision texts (commands 32 and 33); 0 when a read failed.
int readCurrentSensorVersions(DOLVContext* ctx);

// Takes the configured relay/aux units into the slots; 1 (also without the option).
int relayAuxInit(DOLVContext* ctx);
// Reads inputs and relays of every used slot; 0 once a unit failed more than sysAlarmDelay times in a row.
int relayAuxPoll(DOLVContext* ctx);
