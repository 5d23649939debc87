// The polling cycle: its schedule, the module polls string by string with the string currents, the string values,
// thermal runaway, logging, the state word and the ripple voltage.
#include <algorithm>
#include <cmath>

#include "lib/dolvapi/src/dolvAlarms.h"
#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/src/dolvCtrl.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvImpedance.h"
#include "lib/dolvapi/src/dolvLogRing.h"
#include "lib/dolvapi/src/dolvRecorder.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvSensors.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"
#include "support/cron.h"

namespace {

// Runs one polling cycle over the strings and their modules and turns the readings into values,
// alarms and state bits. internalPollModules asks checkPollSchedule whether a cycle is due, then
// polls module by module and adds up voltages, temperatures and charge levels. After a string's
// last module the helpers work on these sums; stringValues must come before voltageDifference and
// logging, which read the averages it stores. Findings for the whole system gather in Cycle and
// reach the state word after the last string.
constexpr double U = DOLV_UNSET_REAL;

bool expired(libTimer* t) { return timerIsRunning(t) && timerElapsed(t) > timerGetPeriod(t); }

// Started so that it is due at once.
void startDue(libTimer* t) {
  // A timer already running is left alone, so repeated calls do no harm. The start lies two
  // periods back because the tests ask for more than one period to have elapsed.
  if (!timerIsRunning(t)) timerStart(t, -2 * timerGetPeriod(t));
}

libTimer* timer(DOLVContext* ctx, DOLVTimerIndex i) { return &ctx->timers[i]; }

bool scheduleArmed(const DOLVContext* ctx) { return ctx->impcPoll && ctx->impcPoll->word; }

// Stores the next fire time after the given moment, and the moment of arming, which scheduleDue
// compares with the clock. If cronNext finds no time (-1), the holder stays as it was.
void armSchedule(DOLVContext* ctx, int64_t after) {
  DOLVImpcPollHolder* h = ctx->impcPoll;
  if (!h || !h->schedule) return;
  const int64_t next = cronNext(h->schedule, after);
  if (next == -1) return;
  h->nextRun = next;
  h->word64 = static_cast<uint64_t>(utilNow());
  h->word = 1;
}

// A scheduled impedance pass is due once its fire time has come; a clock set back re-arms it from now.
bool scheduleDue(DOLVContext* ctx) {
  DOLVImpcPollHolder* h = ctx->impcPoll;
  if (!scheduleArmed(ctx)) return false;
  const int64_t now = utilNow();
  if (now < static_cast<int64_t>(h->word64)) {
    armSchedule(ctx, now);
    return false;
  }
  // The fire time is not moved on until the pass has ended, so this stays true over the cycles a
  // pass takes.
  return h->nextRun != -1 && now >= h->nextRun;
}

// The check timer restarts with its start checkRate seconds ahead, so the check falls due every 2 x checkRate.
// The timers' usual rule would take a start in the future for a clock set back; here only a start further ahead
// than that counts as one.
bool checkDue(DOLVContext* ctx) {
  libTimer* t = timer(ctx, DOLV_TIMER_CHECK);
  if (!timerIsRunning(t)) return false;
  const int64_t now = utilNow();
  // With a period and checkRate of 60, a restart at 1000 puts the start at 1060 and the check
  // falls due after 1120. A clock set back to 990 is below 1060 - 60, so the start becomes 990.
  if (now < t->start - t->period) t->start = now;
  return now - t->start > t->period;
}

// Everything one cycle gathers besides the string records.
struct Cycle {
  bool check = false;
  bool passActive = false;
  bool boostPass = false;
  bool anyValues = false;
  bool sensorLost = false;
  bool relayFailed = false;
  bool voltDiffRaised = false;
  bool thermalRunaway = false;
  int alarmRaised = 0;
  int warningRaised = 0;
  int64_t start = 0;
};

// Steps 5e and 6: the string's current from the host or its sensor.
void readCurrent(DOLVContext* ctx, uint16_t s, Cycle& cycle) {
  stringRECORD* st = dolvGetString(ctx, s);
  double dc = U, ac = U;
  uint32_t alarm = 0;
  if (readStringCurrent(ctx, s, &dc, &ac, &alarm)) {
    st->values.ampDC = dc;
    st->values.ampAC = ac;
    stringCurrentAlarms(ctx, s);
    StringCurrentDeviationSuppressionTimer(ctx, s, &cycle.alarmRaised, &cycle.warningRaised);
    double magnitude = U, peak = U, a = U, b = U;
    if (readCurrentSensor(ctx, s, &magnitude, &peak, &a, &b) && magnitude != U) {
      st->values.ampMagnitude = magnitude;
      st->values.ampPeak = peak;
      st->values.ampB = b;
    } else {
      st->values.ampMagnitude = st->values.ampPeak = st->values.ampB = U;
    }
    return;
  }
  // Of the failed reads, one with alarm bit 0x2 wipes the current; after another failure the last
  // values stay.
  if (alarm & 0x2) {
    cycle.sensorLost = true;
    st->values.ampDC = st->values.ampAC = U;
    st->values.ampMagnitude = st->values.ampPeak = st->values.ampB = U;
    ctx->rippleVolt = U;
  }
}

bool readsCurrent(const DOLVContext* ctx) {
  if (!(ctx->sysInfo.header.options & 0x2)) return false;
  // Decides on the reads between modules; the read after a string's last module needs option 0x2
  // alone. Detector bit 0x04 is enough here, otherwise none of the flags 0x004, 0x008 and 0x100
  // may be set.
  return (getDischargeDetector(ctx) & 0x04) || !(ctx->working.system.nSysCfgFlags & 0x10C);
}

// Thermal runaway of one string (while CHARGING): the hottest module against the mean of the others.
void thermalRunaway(DOLVContext* ctx, uint16_t s, Cycle& cycle) {
  stringRECORD* st = dolvGetString(ctx, s);
  const DOLVStringPoll& p = ctx->stringPoll[s];
  if (!p.tempCount) return;
  const ThermalRunawaySettings& trs = ctx->working.trs;
  bool holds = false;
  if (p.tempCount >= 2 && trs.TempDiff > 0 && (ctx->state & DOLV_STATE_CHARGING)) {
    // value10 is the sum of the temperatures. For 25, 26 and 40 the others' mean is (91 - 40) / 2
    // = 25.5, and 40 lies 14.5 above it. With fewer than two temperatures the divisor would be 0.
    const double others = utilRoundTo((st->stats.value10 - st->stats.max2) / (p.tempCount - 1), 3);
    holds = st->stats.max2 - others >= trs.TempDiff && (trs.Current <= 0 || st->values.ampDC >= trs.Current);
  }
  const int64_t now = utilNow();
  if (holds) {
    // word1 keeps the time at which the condition began, with 0 for not running. One cycle without
    // the condition sets it back to 0, so the minutes must pass without a break.
    if (!st->stats.word1) st->stats.word1 = static_cast<uint64_t>(now);
    if (now - static_cast<int64_t>(st->stats.word1) >= static_cast<int64_t>(trs.Minutes * 60))
      st->values.state |= 0x80000;
  } else {
    st->stats.word1 = 0;
    st->values.state &= ~0x80000u;
  }
  if (st->values.state & 0x80000) cycle.thermalRunaway = true;
}

// Step 7: the string's sums, voltage bits, average module voltage and charge level.
void stringValues(DOLVContext* ctx, uint16_t s, double sum, double avgSum, double socSum) {
  stringRECORD* st = dolvGetString(ctx, s);
  DOLVStringPoll& p = ctx->stringPoll[s];
  const bool measured = p.measuredCells > 0;
  // value2 takes the total of the cycle before, so it has to be saved before totalVolt is
  // overwritten.
  st->stats.value2 = st->stats.totalVolt;
  st->stats.totalVolt = measured ? sum : U;
  st->stats.thresholdVolt = st->stats.totalVolt;
  st->stats.value3 = measured ? avgSum : U;
  st->stats.value9 = socSum;
  st->values.totalVolt = st->stats.totalVolt;
  stringVoltageAlarms(ctx, s);
  // A string of which no module gave a voltage has no average; it would otherwise be a division by zero.
  double avg = U;
  if (measured) {
    // The average is taken over the cells that gave a voltage, so a silent module does not pull it
    // down. A sum of 26.4 over 12 measured cells with 6 cells per module gives 13.2.
    const uint16_t cells = std::min(p.cells, p.measuredCells);
    avg = utilRoundTo(sum / cells * ctx->cellsPerModule, 3);
    if (ctx->lowestAvgModuleVolt == U || avg < ctx->lowestAvgModuleVolt) ctx->lowestAvgModuleVolt = avg;
  }
  st->stats.avgModuleVolt = avg;
  st->values.avgVolt = avg;

  st->values.alarm2 &= ~0x3000u;
  if (socSum > 0 && p.socCount) {
    const double level = socSum / p.socCount;
    st->stats.value11 = level;
    const stringCONFIG& sc = ctx->working.strings;
    // The alarm limit is tested first, so a level below both limits raises the alarm bit and not
    // the warning bit. Levels 60 and 70 average 65, which with limits 50 and 70 is a warning.
    if (level < sc.chargeAlarmThresholds[0]) {
      st->values.alarm2 |= 0x1000;
      ctx->sysFlags |= 0x1000;
    } else if (level < sc.chargeWarningThresholds[0]) {
      st->values.alarm2 |= 0x2000;
      ctx->sysFlags |= 0x2000;
    }
  }
}

// The string's alarm word, which equalizing control reads, follows its modules' alarm words of this cycle; the mark
// of a module whose revision or configuration bit failed at initialisation (0x8000) stays for the run.
void stringAlarmFromModules(stringRECORD* st) {
  uint32_t alarms = st->values.alarm & 0x8000;
  for (uint16_t k = 0; k < st->modules.count; ++k) alarms |= st->modules.records[k].values.alarm;
  st->values.alarm = alarms;
}

// Step 10: modules whose average lies too far from the string's average module voltage.
void voltageDifference(DOLVContext* ctx, uint16_t s, Cycle& cycle) {
  const moduleCONFIG& mc = ctx->working.module;
  dolvGetString(ctx, s)->values.state &= ~0x20000u;
  if (!mc.voltDiffThresholdEnabled || mc.voltDiffThreshold == 0) return;
  if (mc.disableChargeVoltAlarm && timerIsRunning(&ctx->voltAlarmSuppressTimer)) return;
  stringRECORD* st = dolvGetString(ctx, s);
  const double avg = st->stats.avgModuleVolt;
  if (avg == U) return;
  for (uint16_t k = 0; k < st->modules.count; ++k) {
    const moduleRECORD* m = &st->modules.records[k];
    if (m->values.volt == U || moduleVoltWithin(m, avg, mc.voltDiffThreshold)) continue;
    cycle.voltDiffRaised = true;
    st->values.state |= 0x20000;
    // The system bit goes up at once but is taken back at the end of the cycle, and then just if
    // voltDiffRaised stayed false: a string within its limit must not clear what another one
    // raised.
    if (!(ctx->state & 0x20000)) updateStateFlags(ctx, 0, 0x20000);
  }
}

// Step 12: fast logging during a discharge or a low voltage, normal logging otherwise.
void logging(DOLVContext* ctx, uint16_t s, Cycle& cycle) {
  if (!ctx->working.logger.logger) return;
  const bool low = (ctx->state & DOLV_STATE_DISCHARGING) ||
                   (ctx->lowestAvgModuleVolt != U && ctx->lowestAvgModuleVolt < ctx->eqVoltLow);
  libTimer* hold = timer(ctx, DOLV_TIMER_FAST_LOG_HOLD);
  if (low) {
    ctx->fastLog = 1;
    // Each call with a discharge or low voltage restarts the hold, so fast logging goes on until
    // more than 900 seconds have passed without one.
    timerStart(hold, 0);
  } else if (ctx->fastLog && timerElapsed(hold) > 900) {
    ctx->fastLog = 0;
  }
  const int64_t now = utilNow();
  if (ctx->fastLog) {
    // The log timers are restarted after the string loop, not here. Once the fast timer has
    // expired, the strings still to come in the cycle therefore each get a record of their own.
    if (expired(timer(ctx, DOLV_TIMER_LOG_FAST))) {
      dolvTrace("DOLV logging data (fast) now\n");
      logWriteRecord(ctx, ctx->stringPoll[s].pollStart, now);
    }
  } else if (s + 1 == dolvStringCount(ctx) && expired(timer(ctx, DOLV_TIMER_LOG_NORMAL))) {
    dolvTrace("DOLV logging data (normal) now\n");
    logWriteRecord(ctx, cycle.start, now);
  }
}

}  // namespace

void ctrlPace(DOLVContext* ctx) {
  if (ctx && ctx->port) busPace(ctx->port);
}

// Answers 0 when a cycle is due, otherwise 1. The call has effects: it starts missing timers, arms
// the impedance schedule after the boost passes and restarts a poll timer that is due.
int checkPollSchedule(DOLVContext* ctx, int* notDue) {
  if (!ctx) return 1;
  for (DOLVTimerIndex i : {DOLV_TIMER_LOG_NORMAL, DOLV_TIMER_LOG_FAST, DOLV_TIMER_FAST_LOG_HOLD, DOLV_TIMER_POLL})
    startDue(timer(ctx, i));

  libTimer* boost = timer(ctx, DOLV_TIMER_IMPC_BOOST);
  const int64_t boostRate = ctx->working.debug.tImpcBootRate;
  bool boostRuns = timerIsRunning(boost);
  if (boostRuns && ctx->boostPasses >= 3) {
    timerStop(boost);
    boostRuns = false;
  }
  if (!boostRuns) {
    if (ctx->boostPasses == 0) {
      // The first boost pass falls due after the smaller of the rate and 180 seconds.
      const int64_t offset = boostRate <= 180 ? 0 : 180 - boostRate;
      dolvTrace("PollTimerImpBoot starts with off(%d)\n", static_cast<int>(offset));
      // With a rate of 600 the offset is 180 - 600 = -420, so 420 seconds count as elapsed and 180
      // are left.
      timerStart(boost, offset);
    } else if (!scheduleArmed(ctx)) {
      armSchedule(ctx, utilNow() + boostRate);
    }
  }

  startDue(timer(ctx, DOLV_TIMER_CHECK));

  libTimer* poll = timer(ctx, DOLV_TIMER_POLL);
  const bool due = timerElapsed(poll) > timerGetPeriod(poll);
  // Restarted before the modules are polled, so the period runs from start to start and the
  // elapsed time at the end of the cycle is its duration.
  if (due) timerStart(poll, 0);
  if (notDue) *notDue = due ? 0 : 1;
  return due ? 0 : 1;
}

// Answers the number of modules that replied, 0 on a setup error or a stop by the host, and the
// module count when no cycle was due; notDue marks this last case.
uint16_t internalPollModules(DOLVContext* ctx, int* notDue) {
  if (notDue) *notDue = 0;
  if (!ctx || !ctx->port) return 0;
  const uint16_t nStrings = dolvStringCount(ctx);
  if (!nStrings || !ctx->nModules) {
    dolvTrace("Ops: syserr or zero strings/modules to poll\n");
    return 0;
  }
  if (ctx->nModules % nStrings) {
    dolvTrace("Err: %u strings are not valid with %u modules\n", static_cast<unsigned>(nStrings),
              static_cast<unsigned>(ctx->nModules));
    return 0;
  }
  if (checkPollSchedule(ctx, notDue)) return ctx->nModules;

  Cycle cycle;
  cycle.start = utilNow();
  // A timed pause of equalizing ends here, and one pending from the configured end time starts.
  DOLVUpdateEqualizingTimer(ctx);
  ctx->sysFlags &= static_cast<uint16_t>(~0x10u);
  if (checkDue(ctx)) {
    cycle.check = true;
    timerStart(timer(ctx, DOLV_TIMER_CHECK), ctx->working.system.checkRate);
  }

  // Impedance pass.
  if (!(ctx->state & DOLV_STATE_DISCHARGING) && ctx->allModulesInit) {
    // During a pass the boost timer stays expired, as it is restarted when the pass ends. So the
    // pass goes on in the next cycle at impcPassIndex, also after a discharge that held it up.
    const bool boostDue = ctx->boostPasses < 3 && expired(timer(ctx, DOLV_TIMER_IMPC_BOOST));
    const bool due = boostDue || scheduleDue(ctx);
    if (due && (ctx->sysInfo.header.options & 0x4)) {
      cycle.passActive = true;
      cycle.boostPass = boostDue;
      // An index at the pass length means an earlier cycle did the last step. This cycle just
      // closes the pass: it tells the host, sets the next due time and measures nothing.
      if (ctx->impcPassIndex >= ctx->impcPassLength) {
        ctx->impcPassIndex = 0;
        notifyHost(ctx, 1024);
        if (boostDue) {
          ++ctx->boostPasses;
          timerStart(timer(ctx, DOLV_TIMER_IMPC_BOOST), 0);
        } else {
          armSchedule(ctx, utilNow());
        }
        cycle.passActive = false;
      } else if (ctx->impcPassIndex == 0) {
        notifyHost(ctx, 512);
      }
      if (cycle.passActive && ctx->boostPasses == 3 && ctx->impcPassIndex + 1 == ctx->impcPassLength)
        ctx->boostPasses = 6;
    }
  }

  // In the first boost pass the index moves on inside the module loop, so one cycle can measure a
  // whole pass; later passes measure one address per cycle.
  const bool firstBoostPass = cycle.passActive && ctx->boostPasses == 0;
  ctx->status4000Count = 0;
  ctx->lowestAvgModuleVolt = U;
  uint16_t answered = 0;
  const bool currents = readsCurrent(ctx);

  for (uint16_t s = 0; s < nStrings; ++s) {
    stringRECORD* st = dolvGetString(ctx, s);
    DOLVStringPoll& p = ctx->stringPoll[s];
    p.pollStart = utilNow();
    p.measuredCells = p.tempCount = p.socCount = 0;
    if (s == 0) ctx->sysFlags &= static_cast<uint16_t>(~0x3000u);
    st->stats.minModuleVolt = 9999.0;
    st->stats.maxModuleVolt = 0;
    st->stats.minBypsPercent = 100;
    st->stats.maxBypsPercent = 0;
    st->stats.min2 = 9999.0;
    st->stats.max2 = -9999.0;
    st->stats.value10 = 0;
    double sum = 0, avgSum = 0, socSum = 0;

    for (uint16_t k = 0; k < st->modules.count; ++k) {
      moduleRECORD* m = &st->modules.records[k];
      const bool last = s + 1 == nStrings && k + 1 == st->modules.count;
      const bool impedance = cycle.passActive && m->header.addr == ctx->impcPassIndex + 1;
      const int ok = internalPollModule(ctx, m, (ctx->state & DOLV_STATE_DISCHARGING) ? 1 : 0, impedance ? 1 : 0,
                                        cycle.check ? 1 : 0);
      // The last module does not move the index, because the step after the string loop does. With
      // addresses 1 to 4 it goes 0, 1, 2, 3 in the loop and reaches 4 afterwards.
      if (impedance && firstBoostPass && !last) ++ctx->impcPassIndex;
      updateSystemAlarm(ctx, 0, m->values.alarm, 0, 0);

      if (ok) {
        ++answered;
        cycle.anyValues = true;
        if (m->moduleState & 0x4000) ++ctx->status4000Count;
        if (m->values.byps != 255 && ctx->eqMax) {
          // A byps of 51 with an eqMax of 204 gives 25 percent. The clamp keeps the result inside
          // the 8 bits it is stored in.
          const int percent = utilRoundInt(m->values.byps * 100.0 / ctx->eqMax);
          const uint8_t pc = static_cast<uint8_t>(std::clamp(percent, 0, 255));
          // A module whose field1 is not 0 is left out of the minimum but not the maximum. The
          // count drops after this test, so a value of 1 still leaves it out of this poll.
          if (m->field1 == 0 && pc < st->stats.minBypsPercent) st->stats.minBypsPercent = pc;
          if (pc > st->stats.maxBypsPercent) st->stats.maxBypsPercent = pc;
          dolvTrace("* s[%u]m[%2u]: modBypVPc(%3d->%3d), strMinMaxBypVPc(%3d,%3d,%1u)\n", static_cast<unsigned>(s),
                    static_cast<unsigned>(k), static_cast<int>(m->values.byps), percent,
                    static_cast<int>(st->stats.minBypsPercent), static_cast<int>(st->stats.maxBypsPercent),
                    static_cast<unsigned>(m->field1));
        }
        if (m->field1) --m->field1;
        if (m->values.volt != U && sumCount(&m->voltRing)) {
          const double newest = sumGet(&m->voltRing, DOLV_UNSET_U16) / 1000.0;
          st->stats.minModuleVolt = std::min(st->stats.minModuleVolt, newest);
          st->stats.maxModuleVolt = std::max(st->stats.maxModuleVolt, newest);
          p.measuredCells = static_cast<uint16_t>(p.measuredCells + m->cellCount);
          sum += newest;
          avgSum += m->values.volt;
        }
        if (m->values.soc >= 0 && m->values.soc <= 100) {
          socSum += m->values.soc;
          ++p.socCount;
        }
        const uint16_t raw = sumCount(&m->tempRing) ? sumGet(&m->tempRing, DOLV_UNSET_U16) : 0;
        if (m->values.temp != U && raw != 0) {
          // Raw 128 gives (128 - 78) * 0.5 = 25.0, or 77 after the conversion when the metric
          // system is off. The string's figures are thus in the unit of the locale.
          double t = utilRoundTo((raw - 78) * 0.5, 1);
          if (!ctx->working.locale.metricSystem) t = t * 1.8 + 32;
          st->stats.min2 = std::min(st->stats.min2, t);
          st->stats.max2 = std::max(st->stats.max2, t);
          st->stats.value10 += t;
          ++p.tempCount;
        }
      }
      if (currents && k % 20 == 0) readCurrent(ctx, s, cycle);
      updateChargeState(ctx, DOLV_CHARGE_MODULE_MODE);
      // The fourth argument counts modules from 1 across the strings: with 40 in each, string 1
      // and module 4 give 45. An answer of 0 ends the cycle without the steps after the loops.
      if (!notifyProgress8(ctx, s, k, static_cast<uint32_t>(s) * st->modules.count + k + 1, 0, 0)) {
        dolvTrace("* string[%u]: stopped polling by progress notify\n", static_cast<unsigned>(s));
        return 0;
      }
    }
    if (ctx->sysInfo.header.options & 0x2) readCurrent(ctx, s, cycle);

    // The relay/aux devices are read with each string's values; the last read of the cycle sets or clears the
    // failure flag at its end. Their failure counts therefore count reads, as the current sensors' do.
    if (ctx->sysInfo.header.options & 0x10) cycle.relayFailed = !relayAuxPoll(ctx);
    thermalRunaway(ctx, s, cycle);
    stringValues(ctx, s, sum, avgSum, socSum);
    stringAlarmFromModules(st);
    updateChargeState(ctx, DOLV_CHARGE_STRING_MODE);
    if (ctx->state & DOLV_STATE_DISCHARGING)
      for (uint16_t k = 0; k < st->modules.count; ++k) refillVoltRing(&st->modules.records[k]);
    voltageDifference(ctx, s, cycle);
    eqFinishAndCutoff(ctx, s);
    logging(ctx, s, cycle);
    // The converter's bus-error blocks, read again with each string.
    if (ctx->working.debug.busErrorCounters && ctx->converterVersion > 4) {
      busQueryConverterCounters(ctx->port, 1, ctx->converterErrors[0]);
      busQueryConverterCounters(ctx->port, 0, ctx->converterErrors[1]);
    }
  }

  // The index moves on whether or not the module answered, so one silent module does not hold up
  // the pass.
  if (cycle.passActive) ++ctx->impcPassIndex;
  calcRippleVoltage(ctx);
  for (DOLVTimerIndex i : {DOLV_TIMER_LOG_FAST, DOLV_TIMER_LOG_NORMAL})
    if (expired(timer(ctx, i))) timerStart(timer(ctx, i), 0);

  // A cycle without one answer skips this block, so a silent bus does not clear state bits raised
  // before.
  if (cycle.anyValues) {
    ctx->firstPoll = 0;
    ctx->sysFlags = static_cast<uint16_t>(cycle.sensorLost ? ctx->sysFlags | 0x400 : ctx->sysFlags & ~0x400);
    ctx->sysFlags = static_cast<uint16_t>(cycle.relayFailed ? ctx->sysFlags | 0x800 : ctx->sysFlags & ~0x800);

    uint32_t voltBits = 0, stringStates = 0, alarm2 = 0;
    uint16_t moduleAlarms = 0;
    for (uint16_t s = 0; s < nStrings; ++s) {
      const stringRECORD* st = dolvGetString(ctx, s);
      voltBits |= st->values.state & 0x1E00000;
      stringStates |= st->values.state;
      alarm2 |= st->values.alarm2;
    }
    for (uint16_t i = 0; i < ctx->nModules; ++i) moduleAlarms |= ctx->modules[i].values.alarm;
    uint32_t set = voltBits;
    if (cycle.sensorLost) set |= 0x80000000u;
    if (cycle.thermalRunaway) set |= 0x80000;
    // Bits 0x1 and 0x2 share 0x20000000 and add one bit of their own, 0x2000000 or 0x4000000.
    if (alarm2 & 0x1) set |= 0x22000000;
    if (alarm2 & 0x2) set |= 0x24000000;
    if (alarm2 & 0x4) set |= 0x8000000;
    if (alarm2 & 0x8) set |= 0x10000000;
    // Names the bits that set may carry, so one whose cause is gone does not stay on. A new bit
    // for set has to be added here too.
    uint32_t clear = 0x80000000u | 0x80000 | 0x1E00000 | 0x3E000000;
    if (!cycle.voltDiffRaised) clear |= 0x20000;
    updateStateFlags(ctx, clear, set);
    systemAlarmSummary(ctx, moduleAlarms, stringStates, static_cast<uint16_t>(alarm2));

    // Counts a discharge once, in the cycle where the state turns; prevState must therefore not be
    // updated before this test.
    if ((ctx->state & DOLV_STATE_DISCHARGING) && !(ctx->prevState & DOLV_STATE_DISCHARGING)) {
      ++ctx->dischargeCounter;
      recStoreCount(ctx, ctx->dischargeCounter);
    }
    ctx->prevState = ctx->state;
    if (ctx->allModulesInit) {
      if (eqCtl(ctx, ctx->moduleRevision))
        updateStateFlags(ctx, 0, 0x80);
      else
        updateStateFlags(ctx, 0x80, 0);
    }
  }

  printPollDuration(timerElapsed(timer(ctx, DOLV_TIMER_POLL)));
  return answered;
}

// Multiplies the total alternating current by the battery's impedance, with modules in series and
// strings in parallel. The result is unset first, so an early return leaves no value rather than
// an old one.
void calcRippleVoltage(DOLVContext* ctx) {
  if (!ctx) return;
  ctx->rippleVolt = U;
  if (!(ctx->working.system.nSysCfgFlags & 0x01)) return;
  if (!(ctx->state & (DOLV_STATE_CHARGING | DOLV_STATE_FLOAT_CHARGING))) return;
  const uint16_t n = dolvStringCount(ctx);
  const uint16_t sensors = (ctx->working.system.nSysCfgFlags & 0x20) ? std::min<uint16_t>(n, 1) : n;
  double current = 0;
  for (uint16_t s = 0; s < sensors; ++s) {
    const double ac = dolvGetString(ctx, s)->values.ampAC;
    if (ac == U) {
      dolvTrace(":::<<<calc ripple voltage: no current>>>:::\n");
      return;
    }
    current += ac;
  }
  double conductance = 0;
  for (uint16_t s = 0; s < n; ++s) {
    const stringRECORD* st = dolvGetString(ctx, s);
    double impedance = 0;
    for (uint16_t k = 0; k < st->modules.count; ++k) {
      const double v = st->modules.records[k].values.impc;
      if (v == U || v <= 0) return;
      impedance += v;
    }
    if (impedance <= 0) return;
    conductance += 1.0 / impedance;
  }
  // Two strings of impedance 20 give 1/20 + 1/20 = 0.1; a current of 4 then yields 4 / 0.1 = 40.
  if (conductance > 0) ctx->rippleVolt = current / conductance;
}
