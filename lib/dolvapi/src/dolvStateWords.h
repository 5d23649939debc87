// Internal: the controller's state word, system alarm word and string-alarm summary. Every change is
// reported to the host (class 1, code 128 begin, the words mirrored into systemVALUES, code 128 end).
#pragma once
#include <cstdint>

struct DOLVContext;

// State word bits that the alarm summary derives.
inline constexpr uint32_t DOLV_STATE_INITIALIZED = 0x1;
inline constexpr uint32_t DOLV_STATE_BUS_OPEN = 0x2;
inline constexpr uint32_t DOLV_STATE_DISCHARGING = 0x08;
inline constexpr uint32_t DOLV_STATE_CHARGING = 0x10;
inline constexpr uint32_t DOLV_STATE_DISCHARGING_STOPPED = 0x20;
inline constexpr uint32_t DOLV_STATE_FLOAT_CHARGING = 0x40;
inline constexpr uint32_t DOLV_STATE_CHARGE_MASK = 0x78;
// Operation in progress (the guard of the public operations): 0x1000 addressing, 0x2000 scanning and flashing,
// 0x4000 initialising, 0x8000 polling.
inline constexpr uint32_t DOLV_STATE_BUSY_MASK = 0xF000;

void setStateWord(DOLVContext* ctx, uint32_t state);
// state = set | (state & ~clear).
void updateStateFlags(DOLVContext* ctx, uint32_t clearMask, uint32_t setMask);
void setAlarmAndState(DOLVContext* ctx, uint16_t alarm, uint32_t state, uint16_t stringAlarm);
// Alarm word = set | (alarm & ~clear), summary likewise; the state's summary bits follow (set bits win).
void updateSystemAlarm(DOLVContext* ctx, uint16_t clearMask, uint16_t setBits, uint16_t stringClearMask,
                       uint16_t stringSetBits);
// The alarm word and summary from the unions of the module alarm words, string state words and string
// alarm2 words; the state's summary bits follow.
void systemAlarmSummary(DOLVContext* ctx, uint16_t moduleAlarms, uint32_t stringStates, uint16_t stringAlarm2);
