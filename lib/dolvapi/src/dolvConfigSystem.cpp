// String, system and charge-state (status) configuration records, and the impedance-poll schedule check.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvConfigImpl.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "support/clock.h"
#include "support/cron.h"

namespace {
const char* onOff(bool b) { return b ? "on" : "off"; }
const char* trueFalse(bool b) { return b ? "true" : "false"; }
// The format must take a real, a string, a real and a string in that order, because the dolvNil
// text follows each number. It is passed on at run time, so a mismatch may go unnoticed by the
// compiler.
void pairDump(const char* fmt, const double p[2]) {
  dolvTrace(fmt, p[0], dolvNil(dolvUnsetReal(p[0])), p[1], dolvNil(dolvUnsetReal(p[1])));
}
// Looks at the low 16 bits alone: 4294967295 ends in 0xFFFF and counts as unset, 43200 (0xA8C0)
// does not. The cast to unsigned keeps the mask well defined for negative values. Here it decides
// what the dumps show; verifySysConfig has its own test for pollRate.
bool low16Unset(int64_t v) { return (static_cast<uint64_t>(v) & 0xFFFF) == 0xFFFF; }
}  // namespace

// ---- stringCONFIG ----

void defaultStrConfig(stringCONFIG* rec) {
  if (!rec) return;
  *rec = stringCONFIG{};
  // Names count from 1 while the array counts from 0, so slot 0 is called "1". verifyStrConfig
  // gives an empty name the same text.
  for (int i = 0; i < DOLV_MAX_STRINGS; ++i) std::snprintf(rec->stringNames[i], sizeof rec->stringNames[i], "%d", i + 1);
  rec->ampMultiplier = 1;
  rec->voltAlarmThresholds[0] = 0.0;
  rec->voltAlarmThresholds[1] = 1000.0;
  rec->voltWarningThresholds[0] = 0.0;
  rec->voltWarningThresholds[1] = 1000.0;
  rec->chargeAlarmThresholds[0] = 39.0;
  rec->chargeAlarmThresholds[1] = 100.0;
  rec->chargeWarningThresholds[0] = 70.0;
  rec->chargeWarningThresholds[1] = 100.0;
  // Alarm and warning start with the same band of -10.0 to 10.0, well inside the -9999.0 to 9999.0
  // that verifyStrConfig accepts.
  rec->currentAlarmThresholds[0] = -10.0;
  rec->currentAlarmThresholds[1] = 10.0;
  rec->currentWarningThresholds[0] = -10.0;
  rec->currentWarningThresholds[1] = 10.0;
  // Not a minimum and a maximum: by the messages in verifyStrConfig, element 0 is the discharge
  // value and element 1 the charge value. Both may therefore be equal.
  rec->currentDeviationAlarm[0] = 10.0;
  rec->currentDeviationAlarm[1] = 10.0;
  rec->currentDeviationWarning[0] = 5.0;
  rec->currentDeviationWarning[1] = 5.0;
  // In seconds, as the dump labels it; up to 10000 is accepted.
  rec->currentDeviationDelay = 60;
  rec->currentDeviationWarningDelay = 60;
  rec->groundFaultAbsolute = 2.0;
  rec->groundFaultRelative = 2;
}

// Reports the limits as two records of the same type. The numbers are written out again in
// verifyStrConfig, so a changed limit has to be changed in both places.
void strConfigLimits(stringCONFIG* lower, stringCONFIG* upper) {
  if (!lower || !upper) return;
  *lower = stringCONFIG{};
  *upper = stringCONFIG{};
  // Both records get the same threshold pairs, because a pair already holds its lower limit in
  // element 0 and its upper limit in element 1. Reading just one of the two records is enough for
  // these fields.
  for (stringCONFIG* r : {lower, upper}) {
    r->voltAlarmThresholds[0] = r->voltWarningThresholds[0] = 0.0;
    r->voltAlarmThresholds[1] = r->voltWarningThresholds[1] = 1000.0;
    r->chargeAlarmThresholds[0] = 39.0;
    r->chargeAlarmThresholds[1] = 100.0;
    r->chargeWarningThresholds[0] = 70.0;
    r->chargeWarningThresholds[1] = 100.0;
    r->currentAlarmThresholds[0] = r->currentWarningThresholds[0] = -9999.0;
    r->currentAlarmThresholds[1] = r->currentWarningThresholds[1] = 9999.0;
    r->currentDeviationAlarm[0] = r->currentDeviationWarning[0] = 0.0;
    r->currentDeviationAlarm[1] = r->currentDeviationWarning[1] = 9999.0;
  }
  // The delays are single values with no room for a pair, so here the lower and the upper record
  // really differ.
  lower->currentDeviationDelay = lower->currentDeviationWarningDelay = 0;
  upper->currentDeviationDelay = upper->currentDeviationWarningDelay = 10000;
}

// Checks in sequence and stops at the first failure, with a trace that names it. It also writes to
// the record: empty names are filled before the ranges are tested, so even a refused record may
// come back changed. That is why DOLVPutStrConfig hands it a copy.
int verifyStrConfig(stringCONFIG* rec) {
  if (!rec) return 0;
  if (rec->cbSize != DOLV_TAG_STRING) {
    dolvTrace("Wrong struct size!\n");
    return 0;
  }
  // Accepts 1 to 16. Zero is tested by itself, as the upper comparison would let it through.
  if (rec->ampMultiplier == 0 || rec->ampMultiplier > 16) {
    dolvTrace("Wrong Ampere Multiplier!\n");
    return 0;
  }
  for (int i = 0; i < DOLV_MAX_STRINGS; ++i)
    if (rec->stringNames[i][0] == '\0') std::snprintf(rec->stringNames[i], sizeof rec->stringNames[i], "%d", i + 1);

  // Pairs a value with its message, so that one loop per limit can test several fields. In the
  // voltage table the message is plain text; in the two tables after it the message is a format.
  struct RangeCheck {
    double value;
    const char* message;
  };
  const RangeCheck volt[] = {
      {rec->voltAlarmThresholds[0], "String Voltage Alarm Minimum out of Range!\n"},
      {rec->voltAlarmThresholds[1], "String Voltage Alarm Maximum out of Range!\n"},
      {rec->voltWarningThresholds[0], "String Voltage Warning Minimum out of Range!\n"},
      {rec->voltWarningThresholds[1], "String Voltage Warning Maximum out of Range!\n"},
  };
  // Both limits are included, so the defaults of 0.0 and 1000.0 pass. A NaN fails the comparison
  // and is refused with the same message.
  for (const auto& c : volt)
    if (!dolvInRange(c.value, 0.0, 1000.0)) {
      // Printed through "%s" because this message takes no values and should not be read as a
      // format.
      dolvTrace("%s", c.message);
      return 0;
    }
  // Messages with the value and its range; the message text is the format.
  const RangeCheck current[] = {
      {rec->currentAlarmThresholds[0], "Current sensor low alarm threshold out of Range!\n\tis:%f range:%f-%f\n"},
      {rec->currentAlarmThresholds[1], "Current sensor high alarm threshold out of Range!\n\tis:%f range:%f-%f\n"},
      {rec->currentWarningThresholds[0], "Current sensor low warning threshold out of Range!\n\tis:%f range:%f-%f\n"},
      {rec->currentWarningThresholds[1], "Current sensor high warning threshold out of Range!\n\tis:%f range:%f-%f\n"},
  };
  // Each message here needs three %f, for the value and the two limits. An entry added to the
  // table with another set of placeholders would not match the arguments of the shared dolvTrace
  // call.
  for (const auto& c : current)
    if (!dolvInRange(c.value, -9999.0, 9999.0)) {
      dolvTrace(c.message, c.value, -9999.0, 9999.0);
      return 0;
    }
  const RangeCheck deviation[] = {
      {rec->currentDeviationAlarm[0], "Current Deviation discharge value out of Range!\n\tis:%f range:%f-%f\n"},
      {rec->currentDeviationAlarm[1], "Current Deviation charge value out of Range!\n\tis:%f range:%f-%f\n"},
  };
  // Both elements are magnitudes with the range 0.0 to 9999.0, so a negative discharge value is
  // refused too; the sign is not used to tell the directions apart.
  for (const auto& c : deviation)
    if (!dolvInRange(c.value, 0.0, 9999.0)) {
      dolvTrace(c.message, c.value, 0.0, 9999.0);
      return 0;
    }
  // 10000 itself is accepted, as strConfigLimits announces. The 0 in the message is the lower
  // limit from the same place.
  if (rec->currentDeviationDelay > 10000) {
    dolvTrace("Current Deviation delay value out of Range!\n\tis:%8" PRIu64 " range:%8d-%8d\n",
              rec->currentDeviationDelay, 0, 10000);
    return 0;
  }
  if (rec->currentDeviationWarningDelay > 10000) {
    dolvTrace("Current Deviation Warning delay value out of Range!\n\tis:%8" PRIu64 " range:%8d-%8d\n",
              rec->currentDeviationWarningDelay, 0, 10000);
    return 0;
  }
  return 1;
}

void dumpStrConfig(const stringCONFIG* rec) {
  if (!rec) return;
  dolvTrace("stringCONFIG:\n");
  dolvTrace(" stringNames:\n");
  for (int i = 0; i < DOLV_MAX_STRINGS; ++i) {
    // A name may fill its slot without a terminator, so it is copied into a buffer one byte longer
    // before it is printed with %s.
    char name[sizeof rec->stringNames[i] + 1];
    dolvCopyText(name, sizeof name, rec->stringNames[i]);
    dolvTrace("  [%u]= %s\n", static_cast<unsigned>(i), name);
  }
  dolvTrace(" ampMultiplier: %u\n", rec->ampMultiplier);
  pairDump(" voltAlarmThresholds: %.3f %s.. %.3f %s\n", rec->voltAlarmThresholds);
  pairDump(" voltWarningThresholds: %.3f %s.. %.3f %s\n", rec->voltWarningThresholds);
  dolvTrace(" bVoltThresholdsEnabled: %s\n", trueFalse(rec->bVoltThresholdsEnabled != 0));
  pairDump(" current sensor alarm Thresholds: %.3f %s.. %.3f %s\n", rec->currentAlarmThresholds);
  pairDump(" current sensor warning Thresholds: %.3f %s.. %.3f %s\n", rec->currentWarningThresholds);
  pairDump(" current deviation alarm Thresholds: %.3f %s.. %.3f %s\n", rec->currentDeviationAlarm);
  pairDump(" current deviation warning Thresholds: %.3f %s.. %.3f %s\n", rec->currentDeviationWarning);
  dolvTrace(" current deviation delay: %8" PRIu64 " Seconds\n", rec->currentDeviationDelay);
  dolvTrace(" current deviation warning delay: %8" PRIu64 " Seconds\n", rec->currentDeviationWarningDelay);
  dolvTrace(" bCurrentDeviationEnabled: %s\n", trueFalse(rec->bCurrentDeviationEnabled != 0));
}

int DOLVGetStrConfig(DOLVContext* ctx, stringCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::strings); }

int DOLVPutStrConfig(DOLVContext* ctx, const stringCONFIG* rec) {
  if (!ctx || !rec) return 0;
  stringCONFIG checked = *rec;  // verification fills empty names; the caller's record stays as it is
  if (!verifyStrConfig(&checked)) {
    dolvTrace("ERR: verifyStrConfig() failed\n");
    return 0;
  }
  // Stores the checked copy, not rec, so that the names filled in by the verification reach the
  // configuration. A record with an empty name in slot 2 is stored with "3" there, while the
  // caller still sees it empty.
  ctx->config.strings = checked;
  return 1;
}

int DOLVGetDefaultStrConfig(DOLVContext* ctx, stringCONFIG* out) {
  if (!ctx || !out) return 0;
  defaultStrConfig(out);
  return 1;
}

int DOLVResetStrConfig(DOLVContext* ctx) {
  if (!ctx) return 0;
  // Overwrites the live record in place, names included.
  defaultStrConfig(&ctx->config.strings);
  return 1;
}

int DOLVGetStrConfigLimits(DOLVContext* ctx, stringCONFIG* lower, stringCONFIG* upper) {
  if (!ctx || !lower || !upper) return 0;
  strConfigLimits(lower, upper);
  return 1;
}

// ---- systemCONFIG ----

int checkImpcPollSchedule(const char* schedule) {
  // Accepts a schedule only if its next two runs lie at least 900 apart. It returns 1 or 0 and
  // stores nothing, so it can be asked before a record is put.
  if (!schedule) return 0;
  // The text must be terminated, which verifySysConfig ensures with its own copy. A text that
  // cannot be parsed leaves the pointer empty, and the function returns before cronNext would need
  // a schedule.
  CronSchedulePtr parsed(cronParse(schedule, nullptr));
  if (!parsed) return 0;
  int64_t t1 = cronNext(parsed.get(), qstd::ClockNow());
  // The second run is searched from the first, not from now, so the difference is the gap between
  // two neighbouring runs. A negative result means there is no such run, and then no second search
  // is made.
  int64_t t2 = t1 < 0 ? -1 : cronNext(parsed.get(), t1);
  // A schedule with fewer than two runs ahead gets an interval of 0 and so fails the test below.
  // With runs at 1000 and 1900 the interval is 900 and passes; at 1000 and 1899 it is 899 and
  // fails.
  int64_t interval = (t1 < 0 || t2 < 0) ? 0 : t2 - t1;
  return interval >= 900 ? 1 : 0;
}

void defaultSysConfig(systemCONFIG* rec) {
  if (!rec) return;
  *rec = systemCONFIG{};
  rec->equalize = 1;
  rec->equalizingDiffs[0] = 15.0;
  rec->equalizingDiffs[1] = 0.0;
  rec->eqBroadcastDiff = 0.0;
  rec->equalizeRate = 120;
  // This is 2^32 - 1, with the low 32 bits all set, which verifySysConfig takes as unset and not
  // as a rate.
  rec->pollRate = 4294967295LL;
  // Just above the smallest value that verifySysConfig accepts, 68.
  rec->pollDelay = 70;
  // Six fields, seconds first, with runs at hours 8 and 20. The gap of twelve hours is far above
  // the minimum in checkImpcPollSchedule.
  dolvCopyText(rec->pollRateImp, sizeof rec->pollRateImp, "0 0 8/12 * * *");
  // The three windows must stay inside the ranges in verifySysConfig: up to 10, 30 and 20 in this
  // order.
  rec->tempAvgWnd = 5;
  rec->voltAvgWnd = 10;
  rec->impAvgWnd = 5;
  rec->sysAlarmDelay = 3;
  rec->nSysCfgFlags = 0;
  rec->checkRate = 259200;
  rec->tEqualizeCutoffDelay = 345600;
  rec->bEnableEqualizeCutoff = 1;
  rec->nEqualizeCutoffMeasurements = 10;
  rec->fEqFinishedDiff = 0.5;
  // Reads as unset in dumpSysConfig, which then prints no end date.
  rec->tEqualizePauseEnd = 4294967295LL;
  rec->impVerication = 0;
}

// Returns 0 at the first failed check without saying which one; the trace in DOLVPutSysConfig
// reports only that the verification failed.
int verifySysConfig(const systemCONFIG* rec) {
  if (!rec) return 0;
  if (rec->cbSize != DOLV_TAG_SYSTEM) return 0;
  // The two values are tested independently and no order between them is required: the defaults
  // are 15.0 and 0.0, the larger one first.
  if (!dolvInRange(rec->equalizingDiffs[0], 0.0, 100.0) || !dolvInRange(rec->equalizingDiffs[1], 0.0, 100.0))
    return 0;
  if (rec->equalizeRate < 1) return 0;
  // Compares the low 32 bits, so both 4294967295 and -1 count as unset. It has to be known before
  // the test for values below 1, which would refuse -1; a plain 0 is still refused.
  bool pollRateUnset = (static_cast<uint64_t>(rec->pollRate) & 0xFFFFFFFFu) == 0xFFFFFFFFu;
  if (!pollRateUnset && rec->pollRate < 1) return 0;
  if (rec->pollDelay < 68) return 0;
  // The field may be full and without a terminator, while the schedule check needs a terminated
  // text. The extra byte makes room for it without cutting the schedule.
  char schedule[sizeof rec->pollRateImp + 1];
  dolvCopyText(schedule, sizeof schedule, rec->pollRateImp);
  if (!checkImpcPollSchedule(schedule)) return 0;
  // Averaging windows of 0 would leave the controller's rings without room.
  if (rec->tempAvgWnd < 1 || rec->tempAvgWnd > 10) return 0;
  // The upper limits differ per window, 10 for temperature, 30 for voltage and 20 for impedance,
  // and both ends are accepted.
  if (rec->voltAvgWnd < 1 || rec->voltAvgWnd > 30) return 0;
  if (rec->impAvgWnd < 1 || rec->impAvgWnd > 20) return 0;
  return 1;
}

void dumpSysConfig(const systemCONFIG* rec) {
  if (!rec) return;
  char schedule[sizeof rec->pollRateImp + 1];
  dolvCopyText(schedule, sizeof schedule, rec->pollRateImp);
  dolvTrace("systemCONFIG:\n");
  dolvTrace(" equalize       : %s\n", onOff(rec->equalize != 0));
  pairDump(" equalizingDiffs: %.3f %s.. %.3f %s\n", rec->equalizingDiffs);
  dolvTrace(" eqBroadcastDiff: %.3f %s\n", rec->eqBroadcastDiff, dolvNil(dolvUnsetReal(rec->eqBroadcastDiff)));
  dolvTrace(" equalizeRate               : %" PRId64 "\n", rec->equalizeRate);
  // The dump marks the value by its low 16 bits, so the number printed beside the marker is what
  // tells the stored value.
  dolvTrace(" pollRate                   : %" PRId64 " %s\n", rec->pollRate, dolvNil(low16Unset(rec->pollRate)));
  dolvTrace(" pollDelay                  : %d\n", rec->pollDelay);
  dolvTrace(" pollRateImp                : %s\n", schedule);
  dolvTrace(" checkRate                  : %" PRId64 "\n", rec->checkRate);
  dolvTrace(" tempAvgWnd                 : %u\n", rec->tempAvgWnd);
  dolvTrace(" voltAvgWnd                 : %u\n", rec->voltAvgWnd);
  dolvTrace(" impAvgWnd                  : %u\n", rec->impAvgWnd);
  dolvTrace(" sysAlarmDelay              : %d\n", rec->sysAlarmDelay);
  dolvTrace(" nSysCfgFlags               : %#x\n", rec->nSysCfgFlags);
  dolvTrace(" tEqualizeCutoffDelay       : %" PRId64 "\n", rec->tEqualizeCutoffDelay);
  dolvTrace(" bEnableEqualizeCutoff      : %d\n", static_cast<int>(rec->bEnableEqualizeCutoff));
  dolvTrace(" nEqualizeCutoffMeasurements: %d\n", rec->nEqualizeCutoffMeasurements);
  dolvTrace(" fEqFinishedDiff            : %f\n", rec->fEqFinishedDiff);
  dolvTrace(" tEqualizePauseEnd          : %" PRId64 " %s\n", rec->tEqualizePauseEnd,
            dolvNil(low16Unset(rec->tEqualizePauseEnd)));
  dolvTrace(" impVerication              : %s\n", onOff(rec->impVerication != 0));
  // A date is printed only when an end is set. The time is converted as UTC: 86400 gives
  // 1970-01-02T00:00:00 followed by the zone name. If the conversion fails or the text does not
  // fit, the line is left out, and the raw number above is still there.
  if (!low16Unset(rec->tEqualizePauseEnd)) {
    time_t t = static_cast<time_t>(rec->tEqualizePauseEnd);
    struct tm tm {};
    char text[64];
    if (gmtime_r(&t, &tm) && std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%Z", &tm) > 0)
      dolvTrace(" Equalize Pause Ends on: %s\n", text);
  }
}

int DOLVGetSysConfig(DOLVContext* ctx, systemCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::system); }

int DOLVPutSysConfig(DOLVContext* ctx, const systemCONFIG* rec) {
  if (!ctx || !rec) return 0;
  // The schedule check depends on the clock and on the parser, so it runs here before anything is
  // stored. A refused record leaves the previous settings in force.
  if (!verifySysConfig(rec)) {
    dolvTrace("ERR: verifySysConfig() failed\n");
    return 0;
  }
  ctx->config.system = *rec;
  return 1;
}

int DOLVGetDefaultSysConfig(DOLVContext* ctx, systemCONFIG* out) {
  if (!ctx || !out) return 0;
  defaultSysConfig(out);
  return 1;
}

int DOLVResetSysConfig(DOLVContext* ctx) {
  if (!ctx) return 0;
  // Written straight into the context without a verification, so the defaults themselves have to
  // keep to the ranges in verifySysConfig.
  defaultSysConfig(&ctx->config.system);
  return 1;
}

// ---- statusCONFIG ----

void defaultStatConfig(statusCONFIG* rec) {
  if (!rec) return;
  *rec = statusCONFIG{};
  // Each default has to lie within the range that verifyStatConfig tests, or a record fetched as
  // default could not be put back. For instance 4 lies in 1 to 10, and 20 for g1SumAvgWnd in 1 to
  // 30.
  rec->n1ModDischargeDiff = 4;
  rec->th1ValDischargeDiff = 0.1;
  rec->th2SumDischargeDiffMax = 0.02;
  rec->g1SumAvgWnd = 20;
  rec->th3AvgDischargeDiffMin = 0.1;
  rec->th4Stop2ChargeDiff = 0.01;
  rec->th5Stop2DischargeDiff = 0.01;
  // Exactly the lower limit of 60 to 300, so it cannot be reduced without changing the check as
  // well.
  rec->t1DischargeStopTimer = 60;
  rec->th6Charge2FloatDiff = 0.002;
  rec->t2FloatChargeTimer = 43200;
}

int verifyStatConfig(const statusCONFIG* rec) {
  if (!rec || rec->cbSize != DOLV_TAG_STATUS) return 0;
  // Traces the offending value and returns 0, so that a failed check can report and leave in one
  // statement. The format must take exactly one real.
  auto realFail = [](const char* fmt, double v) {
    dolvTrace(fmt, v);
    return 0;
  };
  if (rec->n1ModDischargeDiff < 1 || rec->n1ModDischargeDiff > 10) {
    dolvTrace("n1_nModDischargeDiff[%u] out of Range!\n", rec->n1ModDischargeDiff);
    return 0;
  }
  // The ranges for the real values include both ends, so 0.0 is accepted. The upper limits differ
  // from field to field (0.5, 0.2 or 0.1), so a line copied for a new field needs its own limit.
  if (!dolvInRange(rec->th1ValDischargeDiff, 0.0, 0.5))
    return realFail("th1_fValDischargeDiff[%f] out of Range!\n", rec->th1ValDischargeDiff);
  if (!dolvInRange(rec->th2SumDischargeDiffMax, 0.0, 0.1))
    return realFail("th2_fSumDischargeDiffMax[%f] out of Range!\n", rec->th2SumDischargeDiffMax);
  if (rec->g1SumAvgWnd < 1 || rec->g1SumAvgWnd > 30) {
    dolvTrace("g1_nSumAvgWnd[%u] out of Range!\n", rec->g1SumAvgWnd);
    return 0;
  }
  if (!dolvInRange(rec->th3AvgDischargeDiffMin, 0.0, 0.2))
    return realFail("th3_fAvgDischargeDiffMin[%f] out of Range!\n", rec->th3AvgDischargeDiffMin);
  if (!dolvInRange(rec->th4Stop2ChargeDiff, 0.0, 0.1))
    return realFail("th4_fStop2ChargeDiff[%f] out of Range!\n", rec->th4Stop2ChargeDiff);
  if (!dolvInRange(rec->th5Stop2DischargeDiff, 0.0, 0.1))
    return realFail("th5_fStop2DischargeDiff[%f] out of Range!\n", rec->th5Stop2DischargeDiff);
  // The message prints the limits from separate literals, so a changed range has to be changed
  // there too.
  if (rec->t1DischargeStopTimer < 60 || rec->t1DischargeStopTimer > 300) {
    dolvTrace("t1_tDischargeStopTimer[%" PRIu64 "] out of Range[%d-%d]!\n", rec->t1DischargeStopTimer, 60, 300);
    return 0;
  }
  if (!dolvInRange(rec->th6Charge2FloatDiff, 0.0, 0.1))
    return realFail("th6_fCharge2FloatDiff[%f] out of Range!\n", rec->th6Charge2FloatDiff);
  // Accepts 3600 to 259200; the default of 43200 lies between them.
  if (rec->t2FloatChargeTimer < 3600 || rec->t2FloatChargeTimer > 259200) {
    dolvTrace("t2_tFloatChargeTimer[%" PRIu64 "] out of Range!\n", rec->t2FloatChargeTimer);
    return 0;
  }
  return 1;
}

void dumpStatConfig(const statusCONFIG* rec) {
  if (!rec) return;
  // Prints one real with its dolvNil text, so each format passed in needs a real followed by %s.
  auto real = [](const char* fmt, double v) { dolvTrace(fmt, v, dolvNil(dolvUnsetReal(v))); };
  dolvTrace("statusCONFIG:\n");
  // Compared with the full 16-bit unset value, unlike the timers below, which are tested with
  // low16Unset.
  dolvTrace(" n1ModDischargeDiff    : %u %s\n", rec->n1ModDischargeDiff,
            dolvNil(rec->n1ModDischargeDiff == DOLV_UNSET_U16));
  real(" th1ValDischargeDiff   : %.3f %s\n", rec->th1ValDischargeDiff);
  real(" th2SumDischargeDiffMax: %.3f %s\n", rec->th2SumDischargeDiffMax);
  dolvTrace(" g1SumAvgWnd           : %u\n", rec->g1SumAvgWnd);
  real(" th3AvgDischargeDiffMin: %.3f %s\n", rec->th3AvgDischargeDiffMin);
  real(" th4Stop2ChargeDiff    : %.3f %s\n", rec->th4Stop2ChargeDiff);
  real(" th5Stop2DischargeDiff : %.3f %s\n", rec->th5Stop2DischargeDiff);
  // The timer is cast to the signed type because both PRId64 and low16Unset expect one, while
  // verifyStatConfig prints the same field as unsigned.
  dolvTrace(" t1DischargeStopTimer  : %" PRId64 " %s\n", static_cast<int64_t>(rec->t1DischargeStopTimer),
            dolvNil(low16Unset(static_cast<int64_t>(rec->t1DischargeStopTimer))));
  real(" th6Charge2FloatDiff   : %.3f %s\n", rec->th6Charge2FloatDiff);
  dolvTrace(" t2FloatChargeTimer    : %" PRId64 " %s\n", static_cast<int64_t>(rec->t2FloatChargeTimer),
            dolvNil(low16Unset(static_cast<int64_t>(rec->t2FloatChargeTimer))));
}

int DOLVGetStatConfig(DOLVContext* ctx, statusCONFIG* out) { return dolvGetRecord(ctx, out, &dolvCONFIG::status); }

int DOLVPutStatConfig(DOLVContext* ctx, const statusCONFIG* rec) {
  if (!ctx || !rec) return 0;
  // The record is stored as a whole or not at all: a single value out of range keeps the previous
  // status settings, and the trace from verifyStatConfig names the field.
  if (!verifyStatConfig(rec)) {
    dolvTrace("ERR: verifyStatConfig() failed\n");
    return 0;
  }
  ctx->config.status = *rec;
  return 1;
}

int DOLVGetDefaultStatConfig(DOLVContext* ctx, statusCONFIG* out) {
  if (!ctx || !out) return 0;
  defaultStatConfig(out);
  return 1;
}

int DOLVResetStatConfig(DOLVContext* ctx) {
  if (!ctx) return 0;
  // Replaces the stored thresholds and timers together, so no value from an earlier put is left
  // mixed with the defaults.
  defaultStatConfig(&ctx->config.status);
  return 1;
}
