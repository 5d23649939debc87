// Module evaluation: values from the rings, temperature, voltage and impedance alarm bits, baseline
// deviation, state of charge, bypass and measurement-range conditions, and the configuration bit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvImpedance.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"

namespace {

// Threshold tests skip an unset threshold (and an unset value) silently.
bool below(double v, double t) { return v != DOLV_UNSET_REAL && t != DOLV_UNSET_REAL && v < t; }
bool above(double v, double t) { return v != DOLV_UNSET_REAL && t != DOLV_UNSET_REAL && v > t; }

// Scales limits meant for a standard module to one with another cell count: 3 cells against a
// standard 6 gives 0.5. A standard of 0 gives 1.0, which also avoids dividing by zero.
double cellFactor(const moduleRECORD* m, const moduleEVAL* eval) {
  if (!(m->moduleFlags & MODF_CELLS_DIFFER) || eval->cellsPerModule == 0) return 1.0;
  return static_cast<double>(m->cellCount) / eval->cellsPerModule;
}

// The unset marker must pass through unmultiplied, or below() and above() would take the product
// for a real limit.
double scaled(double t, double f) { return t == DOLV_UNSET_REAL ? t : t * f; }

// The alarm pair and the warning pair are tested separately, so a temperature beyond both limits
// sets two bits. A value exactly on a limit sets none.
uint16_t temperatureBits(const moduleCONFIG& mc, double temp) {
  uint16_t bits = 0;
  if (below(temp, mc.tempThresholds[0]))
    bits |= 0x20;
  else if (above(temp, mc.tempThresholds[1]))
    bits |= 0x10;
  if (below(temp, mc.tempWarnThresholds[0]))
    bits |= 0x1000;
  else if (above(temp, mc.tempWarnThresholds[1]))
    bits |= 0x800;
  return bits;
}

}  // namespace

// Automatic limits (around the system average) and static limits are separate modes; with both on,
// their bits are combined.
uint16_t impcThresholdCheck(moduleRECORD* m, moduleEVAL* eval) {
  if (!m || !eval || !eval->config) return 0;
  const double impc = m->values.impc;
  if (impc == DOLV_UNSET_REAL || !eval->config->debug.debug) return 0;
  const moduleCONFIG& mc = eval->config->module;
  const uint16_t address = m->header.addr;
  const double f = cellFactor(m, eval);

  const bool ranges = mc.impcThresholds[0] != DOLV_UNSET_REAL && mc.impcThresholds[1] != DOLV_UNSET_REAL &&
                      mc.impcWarnThresholds[0] != DOLV_UNSET_REAL && mc.impcWarnThresholds[1] != DOLV_UNSET_REAL;
  if (!ranges) dolvTrace("ERROR: System is missing ranges for static Impc thresholds.\n");

  uint16_t bits = 0;
  if (mc.impcThresholdModes & DOLV_IMPC_AUTO) {
    // With nothing summed yet the average becomes NaN instead of a division by zero, and the next
    // test skips it together with an average of 0.
    const double a = eval->impcCount ? eval->impcSum / eval->impcCount : std::nan("");
    if (a == 0.0 || std::isnan(a)) {
      dolvTrace("WARNING: System has no average of Impc (yet?)\n");
    } else {
      const double p = mc.impcDeviation, w = mc.impcDeviationWarn;
      // An average of 5.0 with a deviation of 30 gives limits of 3.5 and 6.5. A deviation above
      // 100 would make the low limit negative, so it is held at 0.
      double alarm[2] = {std::max(0.0, a * (100 - p) / 100), std::max(0.0, a * (100 + p) / 100)};
      double warn[2] = {std::max(0.0, a * (100 - w) / 100), std::max(0.0, a * (100 + w) / 100)};
      // Stored before the cell factor is applied below, so the system record holds limits for a
      // standard module, not for the module being checked.
      if (eval->sysInfo) {
        eval->sysInfo->values.impcAverage = a;
        eval->sysInfo->values.impcAlarmLow = alarm[0];
        eval->sysInfo->values.impcAlarmHigh = alarm[1];
      }
      for (double* t : {&alarm[0], &alarm[1], &warn[0], &warn[1]}) *t *= f;
      bits |= impcPairCheck(impc, warn, alarm, address);
    }
  }
  // Static limits count only when all four are set; one unset value turns off the whole static
  // check.
  if ((mc.impcThresholdModes & DOLV_IMPC_STATIC) && ranges) {
    const double alarm[2] = {mc.impcThresholds[0] * f, mc.impcThresholds[1] * f};
    const double warn[2] = {mc.impcWarnThresholds[0] * f, mc.impcWarnThresholds[1] * f};
    bits |= impcPairCheck(impc, warn, alarm, address);
  }
  return bits;
}

// Answers 1 once the impedance has risen by the configured percentage: a stored 500 is a baseline
// of 5.00, so 6.50 is a deviation of 30%. A fall gives a negative deviation and never triggers.
int impcBaselineCheck(const moduleRECORD* m, const moduleEVAL* eval, int alarm) {
  if (!m || !eval || !eval->config) return 0;
  const baselineCONFIG& bc = eval->config->baselines;
  const uint16_t address = m->header.addr;
  // Baselines are numbered from module 1; an address beyond the table has none.
  if (!(eval->config->module.impcThresholdModes & DOLV_IMPC_BASELINE) || address == 0 || address > DOLV_MAX_MODULES)
    return 0;
  const uint32_t raw = bc.baselines[address - 1];
  const double impc = m->values.impc;
  // An alarm percentage of 0 switches off the warning as well. A raw baseline of 0 means none is
  // stored and would otherwise be a divisor below.
  if (raw == 0 || impc == DOLV_UNSET_REAL || bc.alarmPercent == 0) return 0;
  const uint16_t percent = alarm ? bc.alarmPercent : bc.warnPercent;
  if (percent == 0) return 0;
  const double baseline = raw / 100.0;
  const double deviation = (impc - baseline) / baseline * 100.0;
  if (deviation < percent) return 0;
  if (alarm)
    dolvTrace("ALARM: Baseline impc[%.3fOhm] deviation too high %.3f%%[%.3fOhm] (max:%d%%) in Mod %d\n", baseline,
              deviation, impc, static_cast<int>(percent), static_cast<int>(address));
  else
    dolvTrace("WARNING: Baseline impc[%.3fOhm] deviation rather high %.3f%%[%.3fOhm] (max:%d%%) in Mod %d\n",
              baseline, deviation, impc, static_cast<int>(percent), static_cast<int>(address));
  return 1;
}

// Works from the values already stored, without averaging the rings again, and replaces the whole
// alarm word; bits that moduleEvaluate adds for bypass, measurement range or configuration are not
// carried over. alarm2 stays as it was.
uint16_t moduleAlarmBits(moduleEVAL* eval, moduleRECORD* m) {
  if (!eval || !eval->config || !m) return 0;
  const moduleCONFIG& mc = eval->config->module;
  uint16_t bits = temperatureBits(mc, m->values.temp);
  const double f = cellFactor(m, eval);
  const double volt = m->values.volt;
  if (below(volt, scaled(mc.voltThresholds[0], f)))
    bits |= 0x08;
  else if (above(volt, scaled(mc.voltThresholds[1], f)))
    bits |= 0x04;
  if (below(volt, scaled(mc.voltWarnThresholds[0], f))) {
    bits |= 0x400;
    m->values.alarm = bits;
    return bits;
  }
  if (above(volt, scaled(mc.voltWarnThresholds[1], f))) bits |= 0x200;
  bits |= impcThresholdCheck(m, eval);
  m->values.alarm = bits;
  return bits;
}

// Averages the rings first, then derives the alarm bits from those averages, and last lets special
// raw impedance readings override the result.
void moduleEvaluate(moduleEVAL* eval, moduleRECORD* m, sqlite3* db) {
  if (!eval || !eval->config || !m) return;
  const dolvCONFIG& cfg = *eval->config;
  const moduleCONFIG& mc = cfg.module;
  moduleVALUES& v = m->values;
  v.alarm2 = 0;

  v.temp = sumAvgTemp(&m->tempRing);
  // Converted before the threshold tests, so the temperature limits must be in the same unit as
  // the locale setting: 25 becomes 77.0. The unset marker is left alone.
  if (v.temp != DOLV_UNSET_REAL && !cfg.locale.metricSystem) v.temp = utilRoundTo(v.temp * 1.8 + 32, 1);
  v.volt = sumAvgVolt(&m->voltRing);
  v.impc = sumAvgImpc(&m->impcRing);
  const int32_t byps = sumAvgRaw(&m->bypsRing);
  v.byps = static_cast<uint8_t>(byps < 0 ? 0 : byps > 255 ? 255 : byps);

  uint16_t alarm = temperatureBits(mc, v.temp);
  const double f = cellFactor(m, eval);
  if (below(v.volt, scaled(mc.voltThresholds[0], f)))
    alarm |= 0x08;
  else if (above(v.volt, scaled(mc.voltThresholds[1], f)))
    alarm |= 0x04;
  if (below(v.volt, scaled(mc.voltWarnThresholds[0], f)))
    alarm |= 0x400;
  else if (above(v.volt, scaled(mc.voltWarnThresholds[1], f)))
    alarm |= 0x200;
  // Must run while v.impc still holds the average; further down it may be replaced by a negative
  // code.
  alarm |= impcThresholdCheck(m, eval);

  // The warning is tried only when the alarm has not triggered, so at most one of the two bits is
  // set.
  if (impcBaselineCheck(m, eval, 1))
    v.alarm2 |= 0x01;
  else if (impcBaselineCheck(m, eval, 0))
    v.alarm2 |= 0x02;

  // Stays -1 when the state of charge is switched off, the battery type is "Other" or the result
  // lies outside 0 to 100; the charge limits are then not tested.
  v.soc = -1;
  if ((cfg.system.nSysCfgFlags & (0x01 | 0x20)) && std::strncmp(cfg.user.batteryType, "Other", sizeof cfg.user.batteryType) != 0) {
    const int soc = moduleStateOfCharge(&cfg.user, m, db, cfg.locale.metricSystem ? 1 : 0);
    if (soc >= 0 && soc <= 100) {
      v.soc = soc;
      if (below(soc, mc.chargeThresholds[0]))
        v.alarm2 |= 0x08;
      else if (below(soc, mc.chargeWarnThresholds[0]))
        v.alarm2 |= 0x10;
    }
  }

  const uint32_t options = eval->sysInfo ? eval->sysInfo->header.options : 0;
  // A bypass of 255 is exempt from the limit.
  if ((options & 0x1) && v.byps != 255 && v.byps > eval->bypassLimit) alarm |= 0x100;

  const unsigned address = m->header.addr;
  if (m->lastImpcRaw == IMPC_UPPER_RANGE && (m->moduleFlags & MODF_IMPC_HELD)) {
    dolvTrace("mod[%u]: IMPEDANCE_OUT_OF_UPPER_MEASUREMENT_RANGE\n", address);
    bool estimated = false;
    // A C40 estimates from its auxiliary words; a word of 0 (never delivered) gives no estimate.
    if (m->header.type == ModuleC40 && cfg.system.impVerication && m->impcAux1 != 0 && m->impcAux2 != 0) {
      // Words of 1000 and 2500 give 10.0 / 2.5 = 4.0, which is accepted because it is below 6.0
      // and the numerator is at most 650.
      const double numerator = m->impcAux1 / 100.0;
      const double estimate = numerator / (m->impcAux2 / 1000.0);
      if (estimate < 6.0 && numerator <= 650.0) {
        v.impc = estimate;
        estimated = true;
      }
    }
    // Without a usable estimate the impedance becomes the code -2 instead of a measurement.
    if (!estimated) {
      v.impc = -2;
      alarm |= 0x41;
    }
  } else if (m->lastImpcRaw == IMPC_LOWER_RANGE) {
    dolvTrace("mod[%u]: IMPEDANCE_OUT_OF_LOWER_MEASUREMENT_RANGE\n", address);
    v.impc = -3;
    alarm |= 0x81;
  } else if (m->lastImpcRaw == IMPC_BLOWN_FUSE) {
    dolvTrace("mod[%u]: IMPEDANCE_BLOWN_FUSE\n", address);
    // A blown fuse is flagged in alarm2 only; the main alarm word gets no bit for it here.
    v.alarm2 |= 0x04;
    v.impc = -4;
  }

  // Stored before the revision is read, because an unreadable revision ends the function early;
  // the alarm word is then complete except for the configuration bit.
  v.alarm = alarm;
  int major = 0, minor = 0;
  if (!moduleHwRevision(&m->header, &major, &minor)) return;
  if (!moduleConfigBitSet(m->header.type, static_cast<uint8_t>(major), static_cast<uint8_t>(minor), m->moduleState))
    v.alarm |= 0x8000;
}
