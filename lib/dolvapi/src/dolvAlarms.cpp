// The controller's alarm rules: configuration take-over with the derived limits, capabilities, module
// evaluation with the LED, string voltage and current alarms, the current deviation check, accessors.
#include "lib/dolvapi/src/dolvAlarms.h"

#include <cmath>
#include <cstring>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvCtrl.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvImpedance.h"
#include "lib/dolvapi/src/dolvSensors.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"
#include "support/cron.h"

namespace {

// Turns the configuration and the latest readings into alarm bits, option flags and module
// commands. fetchConfigChanges copies the configuration into ctx->working and derives limits and
// timer periods from it; the checks further down read their thresholds from that copy, so it has
// to run before them. Each string check replaces only its own bits in the string's state and
// alarm2 words, which lets the checks share those words. ctx->stringAlarm gathers the current and
// deviation bits of all strings and is only added to here. The deviation check also depends on the
// order in which strings are passed to it.
constexpr char kApiVersion[] = "0.4.54";

// NaN equals nothing, not even itself, so it needs its own test beside the marker value.
bool unset(double v) { return v == DOLV_UNSET_REAL || std::isnan(v); }

// Applies a change to the values of a string that exists; 0 for one that does not.
template <class Change>
int changeString(DOLVContext* ctx, uint16_t string, Change change) {
  stringRECORD* s = dolvGetString(ctx, string);
  if (!s) return 0;
  change(s->values);
  return 1;
}

}  // namespace

// Looks at the low 16 bits only: 4294967295 and -1 both end in 0xFFFF and so count as unset.
bool pauseEndSet(int64_t end) { return (static_cast<uint64_t>(end) & 0xFFFF) != 0xFFFF; }

// The result is 1 and the wait is the full four seconds whether or not the module answers, and
// even without a context; the answer changes only the trace text.
int wakeupDOLVModules(DOLVContext* ctx) {
  uint32_t type = 0;
  const int answered = ctx ? busQueryModuleType(ctx->port, 1, &type) : 0;
  dolvTrace("%s[%d]%s: waking up DOLV-module %s. Now waiting %d secs for module to wake up.\n", dolvCtrlSource(), __LINE__,
            "wakeupDOLVModules", answered ? "was unnecessary" : "SUCCEEDED", 4);
  utilSleep(4000);
  return 1;
}

// Without an answer the capabilities known so far stay in force. Header options are only added, so
// an option the configuration switched on is not lost when the hardware does not report it.
void updateCapabilities(DOLVContext* ctx, systemHEADER* header) {
  if (!ctx) return;
  DOLVCapabilityQuery q{};
  queryCapabilities(ctx, &q);
  if (q.answered == 1) {
    ctx->capabilities = q.capabilities;
    if (header) {
      if (!(header->options & 0x8) && (q.capabilities & DOLV_CAP_UPS)) header->options |= 0x8;
      if (!(header->options & 0x2) && (q.capabilities & DOLV_CAP_CURRENTS)) header->options |= 0x2;
    }
  }
  dolvTrace("Capability flags 0x%lx\n", static_cast<unsigned long>(ctx->capabilities));
}

// Without a context or a configuration nothing is taken over and only the traces are written. The
// time is read once, so the pause test and the length of the pause timer agree.
void fetchConfigChanges(DOLVContext* ctx, const dolvCONFIG* cfg) {
  const int64_t now = utilNow();
  if (ctx && cfg) {
    // The values below are derived from this copy, not from the caller's structure. The copy also
    // overwrites changes made to the working set at run time, such as the eqBroadcastDiff that
    // moduleSetVersionNotify sets to 0.
    ctx->working = *cfg;
    const dolvCONFIG& w = ctx->working;
    ctx->impcBoostCopy = w.debug.impcBoost;
    systemHEADER& h = ctx->sysInfo.header;
    h.moduleType = w.user.moduleType;
    h.moduleVolt = w.user.moduleVolt;
    const uint32_t type = w.user.moduleType;
    if (type == ModuleCSYM || type == ModuleC42 || type == ModuleUnknown)
      h.options &= ~0x4u;
    else
      h.options |= 0x4u;
    // Unlike option 0x4 above, equalizing stays possible for ModuleC42.
    if (w.system.equalize && type != ModuleUnknown && type != ModuleCSYM)
      h.options |= 0x1u;
    else
      h.options &= ~0x1u;
    // These options are set but not cleared here, because updateCapabilities may have added 0x2
    // and 0x8 from what the hardware reports.
    if (w.system.nSysCfgFlags & 0x01) h.options |= 0x2u;
    if (w.system.nSysCfgFlags & 0x02) h.options |= 0x8u;
    if (w.system.nSysCfgFlags & 0x10) h.options |= 0x10u;

    // An unset end time (4294967295 in "dolv.ini") is no pause, not one until 2106.
    const int64_t end = w.system.tEqualizePauseEnd;
    const bool pauseAhead = pauseEndSet(end) && now < end;
    // This only starts a pause; a configuration without one does not end a pause already running.
    if ((h.options & 0x1) && pauseAhead) ctx->equalizingPaused = 1;

    ctx->eqMax = static_cast<uint8_t>(impcScale(type, w.user.battCapacity));
    const double v = w.module.voltThresholds[1];
    // Both differences are percentages taken off the threshold: 13.5 V with 2 and 1 gives 13.23 to
    // 13.365 V. An upper limit above the threshold needs a negative second value.
    ctx->eqVoltLow = v - w.system.equalizingDiffs[0] / 100.0 * v;
    ctx->eqVoltHigh = v - w.system.equalizingDiffs[1] / 100.0 * v;

    timerSetPeriod(&ctx->timers[DOLV_TIMER_LOG_NORMAL], w.logger.logRate);
    timerSetPeriod(&ctx->timers[DOLV_TIMER_LOG_FAST], w.logger.logRateMin);
    timerSetPeriod(&ctx->timers[DOLV_TIMER_POLL], w.system.pollRate);
    timerSetPeriod(&ctx->timers[DOLV_TIMER_CHECK], w.system.checkRate);
    timerSetPeriod(&ctx->deviationTimer, static_cast<int64_t>(w.strings.currentDeviationDelay));
    timerSetPeriod(&ctx->deviationWarningTimer, static_cast<int64_t>(w.strings.currentDeviationWarningDelay));
    // The configured text may fill its array without a terminator; the extra zero byte ends it for
    // the parser.
    char text[sizeof w.system.pollRateImp + 1] = {};
    std::memcpy(text, w.system.pollRateImp, sizeof w.system.pollRateImp);
    // The new schedule is parsed before the old one is freed, so a text that does not parse leaves
    // the present schedule working. The poll record owns the schedule; without such a record the
    // parsed one is freed at once.
    if (CronSchedule* parsed = cronParse(text, nullptr)) {
      if (ctx->impcPoll) {
        cronFree(ctx->impcPoll->schedule);
        ctx->impcPoll->schedule = parsed;
      } else {
        cronFree(parsed);
      }
    }
    if (pauseAhead) timerSetPeriod(&ctx->equalizeEndTimer, end - now);
  }
  const double low = ctx ? ctx->eqVoltLow : 0, high = ctx ? ctx->eqVoltHigh : 0;
  dolvTrace("* Equalizing within voltage range %.3f..%.3f\n", low, high);
  const bool paused = ctx && ctx->equalizingPaused;
  // What is left of the pause: the period set from end - now, less the time already elapsed.
  const int64_t more = ctx ? timerGetPeriod(&ctx->equalizeEndTimer) - timerElapsed(&ctx->equalizeEndTimer) : 0;
  dolvTrace("DEBUG: %s:%s(%d): Is equalizing paused?(%s) for how many Seconds more?(%ld)\n", __FILE__,
            "fetchConfigChanges", __LINE__, paused ? "YES" : "NO", static_cast<long>(more));
}

void resetSystemHeader(systemHEADER* h) {
  if (!h) return;
  *h = systemHEADER{};
  // Copies the terminating zero as well. It must follow the clearing, which would wipe the text.
  std::memcpy(h->swVersion, kApiVersion, sizeof kApiVersion);
}

void resetSystemValues(systemVALUES* v) {
  if (!v) return;
  *v = systemVALUES{};
  // Clearing the structure also zeroes its size field, so the size is written back afterwards.
  v->cbSize = DOLV_SYSTEM_VALUES_SIZE;
}

void resetSystemInfo(systemINFO* info) {
  if (!info) return;
  resetSystemHeader(&info->header);
  resetSystemValues(&info->values);
}

// Both notifications enclose the change, so every path after the first one must reach the second.
// An early return belongs before them.
void moduleSetVersionNotify(DOLVContext* ctx, moduleRECORD* m, const moduleVERSION* version) {
  if (!ctx || !m || !version) return;
  notifyModule(ctx, version->addr, 1);
  moduleSetVersion(m, version);
  if (m->moduleFlags & MODF_VOLT_HACK) ctx->working.system.eqBroadcastDiff = 0;
  // Only the module at address 1 supplies the hardware text and the revision for the whole system.
  if (m->header.addr == 1) {
    // The header's two revision texts and the word after them fill the 20-byte hardware text.
    uint8_t* dst = reinterpret_cast<uint8_t*>(ctx->sysInfo.header.hwVersion);
    std::memcpy(dst, m->header.hwRev, 8);
    std::memcpy(dst + 8, m->header.swRev, 8);
    std::memcpy(dst + 16, &m->header.info, 4);
    // A revision that cannot be read comes back negative and is kept as 0, which also stops
    // moduleEvaluateAndLed from switching LEDs.
    const int revision = revisionMajor(m->header.swRev, sizeof m->header.swRev);
    ctx->moduleRevision = static_cast<uint8_t>(revision < 0 ? 0 : revision);
  }
  notifyModule(ctx, version->addr, 0);
}

void moduleEvaluateAndLed(DOLVContext* ctx, moduleRECORD* m) {
  if (!ctx || !m) return;
  const uint16_t address = m->header.addr;
  notifyModule(ctx, address, 1);
  moduleEVAL eval{&ctx->sysInfo,      &ctx->working,        ctx->cellsPerModule,
                  ctx->eqMax,         ctx->allImpcAvg.sum, ctx->allImpcAvg.count};
  moduleEvaluate(&eval, m, ctx->batteryDb);
  // A suppressed high-voltage alarm goes before the LED is judged: it must not light the LED either.
  checkVoltAlarmSuppression(ctx, m);
  // The revision is the one taken from module 1, and it decides for every module.
  if (ctx->moduleRevision > 2) {
    // The low nine alarm bits light the LED; higher ones do not.
    const bool ledOn = (m->values.alarm & 0x1FF) != 0;
    // Bit 0x800 of the state word is the LED, and the bus is used only when it has to change. With
    // alarm 0x4 and state 0x0001 the word sent is 0x0801. If sending fails the old word stays, so
    // the next evaluation tries again.
    if (((m->moduleState & 0x800) != 0) != ledOn) {
      const uint16_t state = static_cast<uint16_t>(m->moduleState ^ 0x800);
      // The module now holds the new word; the next reading confirms it.
      if (setLED(ctx->port, address, state)) m->moduleState = state;
      dolvTrace("* setLED[%03d] to 0x%x\n", static_cast<int>(address), static_cast<unsigned>(state));
    }
  }
  notifyModule(ctx, address, 0);
}

// Sets at most one of four bits, with alarms tested before warnings. With a low alarm at 10.8 and
// a low warning at 11.5, a voltage of 10.5 gives 0x400000 and 11.0 gives 0x1000000. A value
// exactly on a threshold raises nothing, and an unset threshold is skipped.
void stringVoltageAlarms(DOLVContext* ctx, uint16_t string) {
  stringRECORD* s = dolvGetString(ctx, string);
  if (!s) return;
  const stringCONFIG& sc = ctx->working.strings;
  uint32_t bits = 0;
  const double v = s->stats.thresholdVolt;
  if (sc.bVoltThresholdsEnabled && !unset(v)) {
    auto below = [&](double t) { return !unset(t) && v < t; };
    auto above = [&](double t) { return !unset(t) && v > t; };
    if (below(sc.voltAlarmThresholds[0]))
      bits = 0x400000;
    else if (above(sc.voltAlarmThresholds[1]))
      bits = 0x200000;
    else if (below(sc.voltWarningThresholds[0]))
      bits = 0x1000000;
    else if (above(sc.voltWarningThresholds[1]))
      bits = 0x800000;
  }
  // The four voltage bits are replaced even when the check is off or the voltage is unset, so an
  // old alarm does not linger. Other bits belong to other checks.
  s->values.state = (s->values.state & ~0x1E00000u) | bits;
}

void stringCurrentAlarms(DOLVContext* ctx, uint16_t string) {
  stringRECORD* s = dolvGetString(ctx, string);
  if (!s) return;
  const stringCONFIG& sc = ctx->working.strings;
  const systemCONFIG& sys = ctx->working.system;
  uint32_t alarm2 = 0, state = 0;

  if (sys.nSysCfgFlags & 0x200) {
    // The count lives in the context, one per string, because it has to survive from call to call.
    uint16_t& count = ctx->failures.option200[string];
    const double magnitude = s->values.ampMagnitude, peak = s->values.ampPeak;
    if (!unset(magnitude)) {
      // Only a magnitude within the absolute limit resets the count. A ratio below the relative
      // limit leaves it standing, and so does an unset magnitude.
      if (magnitude <= sc.groundFaultAbsolute) {
        count = 0;
      } else {
        // Percentage of the peak: 2 against 40 is 5. Without a usable peak the ratio is 0, which
        // also avoids the division by zero.
        const double ratio = (!unset(peak) && peak != 0) ? magnitude / peak * 100.0 : 0.0;
        if (ratio >= sc.groundFaultRelative) {
          // With a delay of 3, three calls over the limits count up and the fourth raises the
          // alarm. The count then stops growing, so it cannot overflow while the fault lasts.
          if (count < sys.sysAlarmDelay) {
            ++count;
          } else {
            alarm2 |= 0x200;
            state |= 0x40000000;
          }
        }
      }
    }
  }

  const double dc = s->values.ampDC;
  // The current is compared with its sign here, whereas the deviation check compares magnitudes.
  if (sc.bCurrentThresholdsEnabled && !unset(dc)) {
    auto below = [&](double t) { return !unset(t) && dc < t; };
    auto above = [&](double t) { return !unset(t) && dc > t; };
    if (below(sc.currentAlarmThresholds[0])) {
      alarm2 |= 0x2;
      state |= 0x4000000;
    } else if (above(sc.currentAlarmThresholds[1])) {
      alarm2 |= 0x1;
      state |= 0x2000000;
    } else if (below(sc.currentWarningThresholds[0])) {
      alarm2 |= 0x8;
      state |= 0x10000000;
    } else if (above(sc.currentWarningThresholds[1])) {
      alarm2 |= 0x4;
      state |= 0x8000000;
    }
  }
  ctx->stringAlarm = static_cast<uint16_t>(ctx->stringAlarm | alarm2);
  // The mask leaves out 0x1E0, the bits of the deviation check, which writes to the same word.
  s->values.alarm2 = (s->values.alarm2 & ~0x3E0Fu) | alarm2;
  s->values.state = (s->values.state & ~0xDE000000u) | state;
}

// Compares one string's current with the mean of the others and holds the result back until a
// delay has run out. All strings share the two timers, so a pass must go through the strings in
// ascending order with the same two flags, both set to 0 beforehand. The flags are only ever
// raised here, and they tell the last string whether any string still deviates.
void StringCurrentDeviationSuppressionTimer(DOLVContext* ctx, uint16_t string, int* alarmRaised,
                                            int* warningRaised) {
  if (!ctx || !alarmRaised || !warningRaised || !ctx->working.strings.bCurrentDeviationEnabled) return;
  const uint16_t n = ctx->nStrings;
  if (n == 0) {
    dolvTrace("Ops: syserr or zero strings\n");
    return;
  }
  if (n == 1) {
    dolvTrace("Ignore String Deviation Alarm, when only one String present\n");
    return;
  }
  stringRECORD* s = dolvGetString(ctx, string);
  if (!s) return;
  const stringCONFIG& sc = ctx->working.strings;
  const bool last = string == n - 1;
  timerSetPeriod(&ctx->deviationTimer, static_cast<int64_t>(sc.currentDeviationDelay));
  timerSetPeriod(&ctx->deviationWarningTimer, static_cast<int64_t>(sc.currentDeviationWarningDelay));

  // Strings without a current (a sensor that lost communication) are no part of the others' mean, and a
  // string without one of its own has no deviation: an unset current must not raise false alarms.
  uint32_t value = 0;
  const double own = s->values.ampDC;
  double sum = 0;
  int others = 0;
  for (uint16_t j = 0; j < n; ++j) {
    if (j == string || unset(ctx->strings[j].values.ampDC)) continue;
    sum += std::fabs(ctx->strings[j].values.ampDC);
    ++others;
  }
  // Needs at least one other string with a current, or the mean would divide by zero.
  const bool judged = !unset(own) && others > 0;
  // For currents of 20, 10 and -12 the first string is held against (10 + 12) / 2 = 11 and
  // deviates by 9. Magnitudes are used, so the sign plays no part.
  const double d = judged ? std::fabs(std::fabs(own) - sum / others) : 0;
  // Index 0 holds the limits for discharging, index 1 those for charging. Reaching a limit is
  // enough, and the alarm is tested before the warning, so value carries at most one bit.
  if (ctx->state & DOLV_STATE_DISCHARGING) {
    if (judged && !unset(sc.currentDeviationAlarm[0]) && d >= sc.currentDeviationAlarm[0])
      value = 0x20;
    else if (judged && !unset(sc.currentDeviationWarning[0]) && d >= sc.currentDeviationWarning[0])
      value = 0x80;
  } else if (ctx->state & DOLV_STATE_CHARGING) {
    if (judged && !unset(sc.currentDeviationAlarm[1]) && d >= sc.currentDeviationAlarm[1])
      value = 0x40;
    else if (judged && !unset(sc.currentDeviationWarning[1]) && d >= sc.currentDeviationWarning[1])
      value = 0x100;
  } else {
    // With value left at 0, the code below can still stop the timers and clear the string's old
    // deviation bits.
    dolvTrace("Ignore String Deviation Alarm, when System in uninteresting state (%#x)\n",
              static_cast<unsigned>(ctx->state));
  }
  // The collected word shows the deviation at once; only the string's own alarm2 waits for the
  // delay.
  if (value) ctx->stringAlarm = static_cast<uint16_t>(ctx->stringAlarm | value);
  const int idx = string;

  if (value & 0x60) {
    *alarmRaised = 1;
    if (!timerIsRunning(&ctx->deviationTimer)) {
      timerStart(&ctx->deviationTimer, 0);
      dolvTrace("String deviation: started StringCurrentDeviationSuppressionTimer due to alarm value(%#x) in String(%d)...\n",
                static_cast<unsigned>(value), idx);
    }
    if (timerOverdue(&ctx->deviationTimer) > 0) {
      s->values.alarm2 = (s->values.alarm2 & ~0x60u) | value;
      dolvTrace("String deviation: timeout in StringCurrentDeviationSuppressionTimer. Triggered alarm value(%#x) in String(%d)...\n",
                static_cast<unsigned>(value), idx);
    }
  } else if (last && !*alarmRaised && timerIsRunning(&ctx->deviationTimer)) {
    // Only the last string may stop the timer: an earlier one cannot know whether a later string
    // still deviates.
    timerStop(&ctx->deviationTimer);
    dolvTrace("String deviation: stopped StringCurrentDeviationSuppressionTimer due to absent alarm value(%#x) in String(%d)...\n",
              static_cast<unsigned>(value), idx);
  }

  // Alarm values count here too, so a deviation that grows from warning to alarm does not start
  // the warning delay afresh.
  if (value) {
    *warningRaised = 1;
    if (!timerIsRunning(&ctx->deviationWarningTimer)) {
      timerStart(&ctx->deviationWarningTimer, 0);
      dolvTrace("String deviation: started StringCurrentDeviationWarningSuppressionTimer due to warning value(%#x) in String(%d)...\n",
                static_cast<unsigned>(value & 0x19c), idx);
    }
    if (timerOverdue(&ctx->deviationWarningTimer) > 0) {
      s->values.alarm2 = (s->values.alarm2 & ~0x1E0u) | value;
      dolvTrace("String deviation: timeout in StringCurrentDeviationWarningSuppressionTimer. Triggered warning value(%#x) in String(%d)...\n",
                static_cast<unsigned>(value & 0x19c), idx);
    }
  } else if (last && !*warningRaised && timerIsRunning(&ctx->deviationWarningTimer)) {
    timerStop(&ctx->deviationWarningTimer);
    dolvTrace("String deviation: stopped StringCurrentDeviationWarningSuppressionTimer due to missing warning value(%#x) in String(%d)...\n",
              0u, idx);
  }
  // Clears the deviation bits that no longer apply. With value 0x80 the mask is 0x160, so a
  // warning already shown stays, while one still waiting for its delay is not set by this.
  s->values.alarm2 &= ~(0x1E0u & ~value);
}

// Turns a voltage per cell into the module's set point in millivolts. Six cells at 2.27 V make
// 13.62 V, sent as 13620, or as 13490 for a module with the shifted scale.
int moduleEqualizeVoltage(DOLVContext* ctx, moduleRECORD* m, double perCellVolt) {
  if (!ctx || !m) return 0;
  double target = utilRoundTo(m->cellCount * perCellVolt, 3);
  // The module's own scale lies 0.13 V below the true voltage.
  if ((m->moduleFlags & MODF_VOLT_HACK) && target > 0.13) target -= 0.13;
  // Written as a negation so that NaN is refused along with zero and negative targets; nothing
  // goes out on the bus then.
  if (!(target > 0)) return 0;
  const double mv = std::round(target * 1000.0);
  // The command carries 16 bits, so larger values are capped at 65535 instead of wrapping round.
  return busEqualizeOn(ctx->port, m->header.addr, static_cast<uint16_t>(mv > 0xFFFF ? 0xFFFF : mv));
}

int moduleEqualizeOff(DOLVContext* ctx, moduleRECORD* m) {
  if (!ctx || !m) return 0;
  return busEqualizeOff(ctx->port, m->header.addr);
}

// A string that does not exist gives 0, just like one without modules.
uint16_t stringModuleCount(const DOLVContext* ctx, uint16_t string) {
  const stringRECORD* s = dolvGetString(ctx, string);
  return s ? s->modules.count : 0;
}

uint16_t dolvModuleCount(const DOLVContext* ctx) { return ctx ? ctx->nModules : 0; }

// 0 means either no bits or no such string; the setters below tell the two apart by their result.
uint32_t stringGetState(const DOLVContext* ctx, uint16_t string) {
  const stringRECORD* s = dolvGetString(ctx, string);
  return s ? s->values.state : 0;
}

int stringSetState(DOLVContext* ctx, uint16_t string, uint32_t state) {
  return changeString(ctx, string, [&](stringVALUES& v) { v.state = state; });
}

// Clears first and then sets, so a bit in both masks ends up set: state 0x5 with clear 0x4 and set
// 0x2 becomes 0x3.
int stringUpdateState(DOLVContext* ctx, uint16_t string, uint32_t clearMask, uint32_t setBits) {
  return changeString(ctx, string, [&](stringVALUES& v) { v.state = (v.state & ~clearMask) | setBits; });
}

uint32_t stringGetAlarm(const DOLVContext* ctx, uint16_t string) {
  const stringRECORD* s = dolvGetString(ctx, string);
  return s ? s->values.alarm : 0;
}

int stringSetAlarm(DOLVContext* ctx, uint16_t string, uint32_t alarm) {
  return changeString(ctx, string, [&](stringVALUES& v) { v.alarm = alarm; });
}

int stringUpdateAlarm(DOLVContext* ctx, uint16_t string, uint32_t clearMask, uint32_t setBits) {
  return changeString(ctx, string, [&](stringVALUES& v) { v.alarm = (v.alarm & ~clearMask) | setBits; });
}

// The current and deviation checks keep their bits in this word too, so the clear mask should name
// only the caller's own.
int stringUpdateAlarm2(DOLVContext* ctx, uint16_t string, uint32_t clearMask, uint32_t setBits) {
  return changeString(ctx, string, [&](stringVALUES& v) { v.alarm2 = (v.alarm2 & ~clearMask) | setBits; });
}

// The pointer leads into the module's record, so writing through it changes the module itself.
moduleHEADER* dolvModuleHeader(const DOLVContext* ctx, uint16_t string, uint16_t module) {
  moduleRECORD* m = dolvGetModule(ctx, string, module);
  return m ? &m->header : nullptr;
}

uint64_t moduleGetUserValue(const moduleRECORD* m) { return m ? m->userValue : 0; }

int moduleSetUserValue(moduleRECORD* m, uint64_t value) {
  if (!m) return 0;
  m->userValue = value;
  return 1;
}

// Fails when the ring has no sample buffer.
int moduleFillBypass(moduleRECORD* m, uint8_t value) {
  if (!m || !m->bypsRing.samples) return 0;
  sumFill(&m->bypsRing, value);
  return 1;
}

// A width of 0 switches the check off, so even an unset voltage passes. Otherwise both ends count
// as inside: centre 13.5 and width 0.5 accept 13.0 to 14.0, and an unset voltage fails.
bool moduleVoltWithin(const moduleRECORD* m, double centre, double width) {
  if (!m) return false;
  if (width == 0) return true;
  const double v = m->values.volt;
  return !unset(v) && v >= centre - width && v <= centre + width;
}
