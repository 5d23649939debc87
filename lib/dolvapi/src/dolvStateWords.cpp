// The controller's state and alarm words, and their report to the host.
#include "lib/dolvapi/src/dolvStateWords.h"

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvHost.h"

namespace {

// Applies a change of the words between the host's two code-128 notifications.
template <typename Change>
void reportChange(DOLVContext* ctx, Change change) {
  notifyStateChange(ctx, 1);
  change();
  ctx->sysInfo.values.state = ctx->state;
  ctx->sysInfo.values.alarm = ctx->sysAlarm;
  notifyStateChange(ctx, 0);
}

// State summary bits set by alarm word bits and by string alarm2 bits.
uint32_t summarySetBits(uint16_t alarm, uint16_t strings) {
  uint32_t set = 0;
  if (alarm & 0xC) set |= 0x200;    // voltage
  if (alarm & 0x30) set |= 0x400;   // temperature
  if (alarm & 0xC0) set |= 0x800;   // impedance
  if (alarm & 0x2) set |= 0x100;    // module lost
  if (alarm & 0x1) set |= 0x10000;  // general
  if (strings & 0x1) set |= 0x22010000;
  if (strings & 0x2) set |= 0x24010000;
  if (strings & 0x4) set |= 0x8000000;
  if (strings & 0x8) set |= 0x10000000;
  return set;
}

// Voltage, temperature and impedance summary bits that the new alarm word no longer carries.
uint32_t summaryClearBits(uint16_t alarm, uint16_t stringAlarm) {
  uint32_t clear = 0;
  if (!(alarm & 0xC)) clear |= 0x200;
  if (!(alarm & 0x30)) clear |= 0x400;
  if (!(alarm & 0xC0)) clear |= 0x800;
  if (stringAlarm == 0) clear |= 0x2000000;
  return clear;
}

}  // namespace

void setStateWord(DOLVContext* ctx, uint32_t state) {
  if (!ctx) return;
  reportChange(ctx, [&] { ctx->state = state; });
}

void updateStateFlags(DOLVContext* ctx, uint32_t clearMask, uint32_t setMask) {
  if (!ctx) return;
  reportChange(ctx, [&] { ctx->state = setMask | (ctx->state & ~clearMask); });
}

void setAlarmAndState(DOLVContext* ctx, uint16_t alarm, uint32_t state, uint16_t stringAlarm) {
  if (!ctx) return;
  reportChange(ctx, [&] {
    ctx->sysAlarm = alarm;
    ctx->state = state;
    ctx->stringAlarm = stringAlarm;
  });
}

void updateSystemAlarm(DOLVContext* ctx, uint16_t clearMask, uint16_t setBits, uint16_t stringClearMask,
                       uint16_t stringSetBits) {
  if (!ctx) return;
  reportChange(ctx, [&] {
    ctx->sysAlarm = static_cast<uint16_t>(setBits | (ctx->sysAlarm & ~clearMask));
    ctx->stringAlarm = static_cast<uint16_t>(stringSetBits | (ctx->stringAlarm & ~stringClearMask));
    uint32_t clear = summaryClearBits(ctx->sysAlarm, ctx->stringAlarm);
    if (clearMask & 0x2) clear |= 0x100;
    if (clearMask & 0x1) clear |= 0x10000;
    ctx->state = (ctx->state & ~clear) | summarySetBits(setBits, stringSetBits);
  });
}

void systemAlarmSummary(DOLVContext* ctx, uint16_t moduleAlarms, uint32_t stringStates, uint16_t stringAlarm2) {
  if (!ctx) return;
  reportChange(ctx, [&] {
    uint16_t alarm = moduleAlarms;
    if ((stringStates & 0x600000) || (stringAlarm2 & 0x263)) alarm |= 0x1;
    ctx->sysAlarm = alarm;
    ctx->stringAlarm = static_cast<uint16_t>((ctx->stringAlarm & 0xFC00) | (stringAlarm2 & 0x3FF));
    uint32_t clear = summaryClearBits(alarm, ctx->stringAlarm);
    if (!(alarm & 0x2)) clear |= 0x100;
    if (!(alarm & 0x1)) clear |= 0x10000;
    ctx->state = (ctx->state | summarySetBits(alarm, stringAlarm2)) & ~clear;
  });
}
