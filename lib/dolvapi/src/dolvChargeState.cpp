// Charge-state detection: the UPS, current-sensor and own-rule detectors, their resolution and the state change.
#include <string>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvCtrl.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/src/dolvTrace.h"

namespace {

// Decides whether the batteries are charging, discharging, stopped or floating. updateChargeState
// collects recommendations from the UPS, the current sensor and the library's own voltage rule,
// each a set of charge bits where 0 means no opinion. It ORs them, resolves conflicts in mode 1,
// handles the timers tied to a change and hands the result to updateStateFlags. The detectors
// themselves leave the stored state alone, but the module-level check keeps a drop counter between
// calls, so its answer depends on earlier calls.
constexpr uint32_t kDischarging = DOLV_STATE_DISCHARGING;
constexpr uint32_t kCharging = DOLV_STATE_CHARGING;
constexpr uint32_t kStopped = DOLV_STATE_DISCHARGING_STOPPED;
constexpr uint32_t kFloat = DOLV_STATE_FLOAT_CHARGING;

// Consecutive module-level voltage drops of the standard rule; one counter for every caller.
uint16_t g_moduleDropCount = 0;

uint32_t currentBits(const DOLVContext* ctx) { return ctx->state & DOLV_STATE_CHARGE_MASK; }

// Needs both the debug switch and stateProc exactly 1; otherwise the standard voltage-drop rule
// applies.
bool useSimpleRule(const DOLVContext* ctx) { return ctx->working.debug.debug && ctx->working.debug.stateProc == 1; }

// Strings whose current sensor judges the state: only the first when one sensor serves all.
uint16_t sensorStrings(const DOLVContext* ctx) {
  // With flag 0x20 set, 4 strings give 1, while 0 strings stay 0 so that the caller's loop does
  // not run.
  const uint16_t n = dolvStringCount(ctx);
  return (ctx->working.system.nSysCfgFlags & 0x20) && n > 0 ? 1 : n;
}

const char* lowerName(uint32_t bits) {
  if (bits & kCharging) return "charging";
  if (bits & kDischarging) return "discharging";
  if (bits & kStopped) return "discharging stopped";
  return "float charging";
}

void printIfDiffers(const DOLVContext* ctx, uint32_t recommendation, const char* tag) {
  if (recommendation && recommendation != currentBits(ctx)) printChargeState(recommendation, tag);
}

}  // namespace

// Configured detector bits replace the automatic choice entirely, so 0x04 alone switches the own
// rule (0x100) off. With none configured, the own rule is on and the options add the sensor and
// the UPS: options 0x0A gives 0x10C.
uint32_t getDischargeDetector(const DOLVContext* ctx) {
  if (!ctx) return 0;
  const uint32_t configured = ctx->working.system.nSysCfgFlags & 0x10C;
  if (configured) return configured;
  const uint32_t options = ctx->sysInfo.header.options;
  return 0x100 | ((options & 0x2) ? 0x04 : 0) | ((options & 0x8) ? 0x08 : 0);
}

void printChargeState(uint32_t bits, const char* tag) {
  std::string names;
  if (bits & kCharging) names += "CHARGING ";
  if (bits & kDischarging) names += "DISCHARGING ";
  if (bits & kStopped) names += "DISCHARGING-STOPPED ";
  if (bits & kFloat) names += "FLOAT-CHARGING ";
  if (tag)
    dolvTrace("%s charge state: %s", tag, names.c_str());
  else
    dolvTrace("charge state: %s", names.c_str());
}

uint32_t upsChargeState(DOLVContext* ctx) {
  uint16_t ups = 0;
  // A failed query gives no opinion rather than being read as charging.
  if (!ctx || !queryUpsState(ctx, &ups)) return 0;
  // Either bit of 0x48 is enough for a discharge.
  return (ups & 0x48) ? kDischarging : kCharging;
}

uint32_t currentChargeState(const DOLVContext* ctx, uint16_t string) {
  const stringRECORD* s = dolvGetString(ctx, string);
  if (!s) return 0;
  const double amps = s->values.ampDC;
  // The unset marker is a huge positive number and would otherwise pass for a charging current.
  if (amps == DOLV_UNSET_REAL) return 0;
  const double* limits = ctx->working.module.detectDischargeThresholds;
  // Both comparisons are strict, so a current equal to a limit counts as float: with limits -2 and
  // 2, -2.1 is a discharge but -2.0 is float.
  if (amps < limits[0]) return kDischarging;
  if (amps > limits[1]) return kCharging;
  return kFloat;
}

uint32_t simpleChargeState(const DOLVContext* ctx, uint16_t string) {
  const stringRECORD* s = dolvGetString(ctx, string);
  if (!s) return 0;
  return ctx->eqVoltLow > s->stats.avgModuleVolt ? kDischarging : kCharging;
}

// Level 1 compares the string's voltage sum with the previous cycle and ignores index; level 2
// counts successive module drops. Any other level gives 0, and so does the absence of a drop, as
// this rule cannot recognise charging.
uint32_t checkStateStandard(DOLVContext* ctx, int level, uint16_t string, uint16_t index) {
  const stringRECORD* s = dolvGetString(ctx, string);
  if (!s) return 0;
  if (level == 1) {
    const double previous = s->stats.value2;  // the string's voltage sum of the previous cycle
    const double now = s->stats.totalVolt;
    // Without these tests an unset previous sum would look like an enormous drop and report a
    // discharge.
    if (previous != DOLV_UNSET_REAL && now != DOLV_UNSET_REAL &&
        previous - now >= ctx->working.status.th2SumDischargeDiffMax) {
      dolvTrace("String[%u] is DISCHARGING", static_cast<unsigned>(string));
      return kDischarging;
    }
    return 0;
  }
  if (level != 2) return 0;
  const moduleRECORD* m = dolvGetModule(ctx, string, index);
  const libSumWindow* ring = m ? &m->voltRing : nullptr;
  if (ring && sumCount(ring) >= 2) {
    const uint16_t newest = sumGet(ring, DOLV_UNSET_U16);
    // The second newest sample, index 3 when the ring holds 5.
    const uint16_t before = sumGet(ring, static_cast<uint16_t>(sumCount(ring) - 2));
    // The subtraction is done in int, so a rising voltage gives a negative difference instead of
    // wrapping. Samples of 13200 then 13150 give a drop of 0.05.
    if (newest != DOLV_UNSET_U16 && before != DOLV_UNSET_U16 &&
        (before - newest) / 1000.0 >= ctx->working.status.th1ValDischargeDiff) {
      // With a limit of 3, the first two drops return 0 and the third reports. The count is not
      // cleared on reporting, so a further drop reports at once.
      if (++g_moduleDropCount >= ctx->working.status.n1ModDischargeDiff) {
        dolvTrace("Modules upto index[%u] are DISCHARGING", static_cast<unsigned>(index));
        return kDischarging;
      }
      return 0;
    }
  }
  // A missing module, fewer than two samples or an unset sample also ends the run, just like a
  // drop that is too small.
  g_moduleDropCount = 0;
  return 0;
}

uint32_t checkStateUps(DOLVContext* ctx, int mode) {
  if (!ctx || mode != 1) return 0;
  if (!(ctx->sysInfo.header.options & 0x8) || !(getDischargeDetector(ctx) & 0x08)) return 0;
  if (!(ctx->capabilities & DOLV_CAP_UPS)) return 0;
  const uint32_t r = upsChargeState(ctx);
  printIfDiffers(ctx, r, "UpsDevice recommends");
  return r;
}

// Unlike the UPS check this takes no mode, so updateChargeState consults it on every call.
uint32_t checkStateCurrentSensor(DOLVContext* ctx) {
  if (!ctx) return 0;
  if (!(ctx->sysInfo.header.options & 0x2) || !(getDischargeDetector(ctx) & 0x04)) return 0;
  uint32_t r = 0;
  const uint16_t n = sensorStrings(ctx);
  // One discharging string settles the answer. Otherwise strings may disagree and leave charging
  // and float set together, which updateChargeState resolves in mode 1.
  for (uint16_t i = 0; i < n && !(r & kDischarging); ++i) r |= currentChargeState(ctx, i);
  printIfDiffers(ctx, r, "currentsensor recommends");
  return r;
}

namespace {
// The own rule; without a recommendation of its own the current charge bits stand when `keepCurrent` is set.
uint32_t ownRule(DOLVContext* ctx, bool keepCurrent) {
  const bool simple = useSimpleRule(ctx);
  uint32_t r = 0;
  // Only level 1 is used here, so this path leaves the module drop counter untouched.
  for (uint16_t i = 0; i < dolvStringCount(ctx) && !(r & kDischarging); ++i)
    r |= simple ? simpleChargeState(ctx, i) : checkStateStandard(ctx, 1, i, 0);
  if (!r && keepCurrent) r = currentBits(ctx);
  printIfDiffers(ctx, r, simple ? "checkStateSimple recommends" : "checkStateStandard recommends");
  return r;
}
}  // namespace

// Asked on its own, the rule falls back to the current bits whenever it has no finding;
// updateChargeState allows that only if the other detectors are silent too.
uint32_t checkStateOwn(DOLVContext* ctx, int mode) {
  if (!ctx || mode != 1 || !(getDischargeDetector(ctx) & 0x100)) return 0;
  return ownRule(ctx, true);
}

void updateChargeState(DOLVContext* ctx, int mode) {
  if (!ctx) return;
  // Taken before the state is written, since the timer decisions below compare old with new.
  const uint32_t current = currentBits(ctx);
  uint32_t result = 0;
  if (mode == 1) result |= checkStateUps(ctx, mode);
  result |= checkStateCurrentSensor(ctx);
  // The standard rule only ever recognises a discharge. Letting the current bits stand beside another
  // detector's recommendation would keep a finished discharge for ever (DISCHARGING wins the resolution), so
  // they stand only when no detector recommends anything.
  if (mode == 1 && !(result & kDischarging) && (getDischargeDetector(ctx) & 0x100)) result |= ownRule(ctx, !result);

  // Discharging beats stopped, stopped beats charging, and charging beats float: charging with
  // float becomes charging alone.
  if (mode == 1) {
    if (result & kDischarging)
      result = kDischarging;
    else if (result & kStopped)
      result = kStopped;
    else if (result & kCharging)
      result &= ~kFloat;
    // Guarantees that mode 1 ends with a state even when nothing was recommended.
    if (!result) result = kCharging;
  }

  const moduleCONFIG& mc = ctx->working.module;
  // Applies only when charging resumes after a discharge or a stop; a duration of 15 minutes
  // becomes a 900-second period.
  if ((result & kCharging) && (current & (kDischarging | kStopped)) && mc.disableChargeVoltAlarm &&
      mc.disableVoltAlarmDuration >= 1) {
    const int seconds = mc.disableVoltAlarmDuration * 60;
    timerSetPeriod(&ctx->voltAlarmSuppressTimer, seconds);
    timerStart(&ctx->voltAlarmSuppressTimer, 0);
    dolvTrace("SET TIMER for suppressing xModState high Volt alarm to %d seconds!\n", seconds);
  }

  const uint32_t flow = kCharging | kDischarging;
  // Only a switch between charging and discharging counts. Coming from float or stopped, the old
  // flow bits are 0 and the deviation timers run on.
  if ((result & flow) && (current & flow) && (result & flow) != (current & flow)) {
    dolvTrace("DEBUG change of state: new(%s) old(%s); Stopping deviations timers (alarm&warning)\n",
              (result & kCharging) ? "charging" : "discharging", lowerName(current));
    timerStop(&ctx->deviationTimer);
    timerStop(&ctx->deviationWarningTimer);
  }

  // A zero result, possible only outside mode 1, leaves the stored state as it was.
  if (result) updateStateFlags(ctx, DOLV_STATE_CHARGE_MASK, result);
}
