// Equalizing control: per string on or off at a target voltage, sent by broadcast or module by module, and the
// progress watch that stops equalizing which no longer brings the module voltages together.
#include <algorithm>
#include <cmath>

#include "lib/dolvapi/src/dolvAlarms.h"
#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvCtrl.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"

namespace {

// Decides for each string whether its modules equalize and at which voltage, and ends equalizing
// that has stopped helping. eqCtl first decides for all strings, then sends the commands; a
// string's stats.value8 holds its current target, or U while it is off. eqFinishAndCutoff looks at
// one string per call and lets checkEqProgress sample how far the module voltages lie from the
// string average. If that distance no longer falls, it sets the cutoff bit in alarm2, and the next
// eqCtl call reads the bit and switches the string off.
constexpr double U = DOLV_UNSET_REAL;
constexpr uint32_t kCutoff = 0x10;  // in the string's alarm2 word
constexpr int kLineFinished = 3695;  // as the monitoring system's own tools know the message

// Progress of one string's equalizing; one table for every context of the process.
struct eqPROGRESS {
  // Next slot to write in sums; once full is set, it is also the oldest one.
  int32_t writeIndex;
  libTimer sampleTimer;
  // Each entry is one sample: the sum over the string's modules of their distance from the string
  // average, in volts.
  double sums[50];
  double stringAvg;  // the string's average module voltage at the last sample
  int32_t full;
  // Copied from the configuration when a watch starts, so a later configuration change cannot
  // shift the ring while it is in use.
  uint16_t window;
  int32_t active;
};
eqPROGRESS g_progress[DOLV_MAX_STRINGS];

// The window as the configuration file reader bounds it: a record put through the interface could hold 0
// (a division by zero) or more than the 50 slots.
uint16_t cutoffWindow(const DOLVContext* ctx) {
  const uint16_t n = ctx->working.system.nEqualizeCutoffMeasurements;
  // For example, 3 becomes 5, 20 stays 20 and 80 becomes 50.
  return n <= 4 ? 5 : std::min<uint16_t>(n, 50);
}

// 1 when the values, taken oldest first, fall: the least-squares slope against their age is negative.
int trendFalling(const double* ring, uint16_t window, uint16_t oldest) {
  // One value shows no trend; answering 1 keeps equalizing going.
  if (window < 2) return 1;
  double meanX = (window - 1) / 2.0, meanY = 0;
  for (uint16_t i = 0; i < window; ++i) meanY += ring[i];
  meanY /= window;
  double numerator = 0, denominator = 0;
  for (uint16_t age = 0; age < window; ++age) {
    // Age 0 is the oldest value and the index wraps around the ring. Values 4, 3, 2 give a
    // numerator of -2 and a denominator of 2, so a slope of -1 and the answer 1; equal values give
    // slope 0 and the answer 0.
    const double y = ring[(oldest + age) % window];
    numerator += (age - meanX) * (y - meanY);
    denominator += (age - meanX) * (age - meanX);
  }
  const double slope = denominator != 0 ? numerator / denominator : numerator;
  return slope < 0 ? 1 : 0;
}

bool cutoff(const stringRECORD* s) { return (s->values.alarm2 & kCutoff) != 0; }

void switchOff(DOLVContext* ctx, uint16_t index, stringRECORD* s) {
  const char* name = s->header.szName;
  // One byte longer than the field and zeroed, so the text is terminated even when the name fills
  // the field.
  char text[sizeof s->header.szName + 1] = {};
  std::copy(name, name + sizeof s->header.szName, text);
  if (cutoff(s)) dolvTrace("Err: switching equalizing off for string %s: system automatic\n", text);
  if (s->values.alarm & 0x8000)
    dolvTrace("Err: switching equalizing off for string %s: Module revision incompatible/config bit not set\n", text);
  if (s->values.alarm & 0x0100) dolvTrace("Err: switching equalizing off for string %s: Equalizing exeeds limit\n", text);
  // Traced before value8 is cleared, as the message shows the target that is being given up.
  dolvTrace("* string[%u]: switching equalizing OFF, bc= %d, byp= %.3fV\n", static_cast<unsigned>(index),
            static_cast<int>(ctx->eqBroadcast), s->stats.value8 == U ? 0.0 : s->stats.value8);
  s->stats.value8 = U;
  bool sent = true;
  if (ctx->eqBroadcast) {
    sent = busEqualizeOff(ctx->port, BUS_ADDR_BROADCAST) != 0;
  } else {
    // Stops at the first module that fails. The bypass readings below are zeroed only when all
    // commands went out, so otherwise the last measured ones remain.
    for (uint16_t k = 0; k < s->modules.count && sent; ++k) sent = moduleEqualizeOff(ctx, &s->modules.records[k]) != 0;
  }
  if (!sent) return;
  for (uint16_t k = 0; k < s->modules.count; ++k) {
    moduleRECORD* m = &s->modules.records[k];
    moduleFillBypass(m, 0);
    m->values.byps = 0;
  }
}

// Candidate target of a string of revision-3 modules that equalizes already: moved by the bypass percentages.
double movedTarget(DOLVContext* ctx, uint16_t index, stringRECORD* s) {
  // Bypass percentages show how hard the modules work at the present target. The lowest one is
  // compared with a reference, and the limited difference times fBypVoltOffset is added to the old
  // target.
  const debugCONFIG& d = ctx->working.debug;
  DOLVStringPoll& p = ctx->stringPoll[index];
  const int minPc = s->stats.minBypsPercent, maxPc = s->stats.maxBypsPercent, ref = d.nBypVoltPcRef;
  // Renewed only while no module is at 100 percent and the lowest is not 0; otherwise the value
  // from an earlier pass, or the start value set by eqCtl, stays in force.
  if (maxPc < 100 && minPc != 0) p.bypassRef = d.nBypVoltPcRef;
  // With ref 20, percentages of 35 to 60 spread by 25, less than 100 - 40, so min mode applies and
  // diff is 15.
  const bool minMode = minPc != 0 && maxPc < 100 && maxPc - minPc < 100 - 2 * ref;
  // The inner maximum keeps the upper limit from dropping below -ref, since std::clamp is
  // undefined when its limits are reversed.
  const int diff = minMode ? std::clamp(minPc - ref, -ref, ref) : std::clamp(minPc - ref, -ref, std::max<int>(p.bypassRef, -ref));
  const double step = diff * d.fBypVoltOffset;
  double target = s->stats.value8 + step;
  const char* mode = minMode ? "min" : "gen";
  const double minV = s->stats.minModuleVolt;
  // Nearly all modules bypass strongly, so the target is raised further: with a lowest voltage of
  // 13.500, a target of 13.490 becomes 13.505, while 13.520 becomes 13.522.
  if (minPc > 70 && maxPc == 100) {
    mode = "jpu";
    target = minV + 0.005 >= target ? minV + 0.005 : target + 0.002;
  } else if (!minMode && minPc == 0 && maxPc == 0 && target >= 0.01) {
    mode = "jpd";
    // No module bypasses at all, so the target goes straight to just above the lowest module
    // voltage instead of approaching it in steps.
    target = minV + 0.005;
  }
  dolvTrace(
      "eqCtl[%u](%s): totStrV(%.3f), avgStrV(%.3f), minMaxStrV(%.3f,%.3f), minMaxBypVPc(%3d,%3d), "
      "minMaxBypVPcRef(%3d,%3d), bypVPcDiff(% .3f), bypOff(% .3f), bypVRes(%.3f)\n",
      static_cast<unsigned>(index), mode, s->stats.totalVolt, s->stats.avgModuleVolt, minV, s->stats.maxModuleVolt,
      minPc, maxPc, ref, static_cast<int>(p.bypassRef), static_cast<double>(diff), step, target);
  return target;
}

}  // namespace

int eqCtl(DOLVContext* ctx, uint8_t revision) {
  if (!ctx || !(ctx->sysInfo.header.options & 0x1) || !dolvStringCount(ctx) || ctx->boostPasses == 0) return 0;
  const uint16_t n = dolvStringCount(ctx);

  // Broadcast choice.
  const double diff = ctx->working.system.eqBroadcastDiff;
  // Only revisions below 3 can use broadcast. A difference setting of -1 asks for it regardless of
  // the voltages, 0 rules it out, and any other value is the permitted spread between string
  // averages: with 0.05, averages of 13.50 and 13.53 qualify.
  int broadcast = 0;
  if (revision < 3 && diff == -1) {
    broadcast = 1;
  } else if (revision < 3 && diff != 0) {
    double lo = U, hi = -U;
    uint16_t cut = 0;
    bool known = true;
    for (uint16_t i = 0; i < n; ++i) {
      const stringRECORD* s = dolvGetString(ctx, i);
      const double v = s->stats.avgModuleVolt;
      // One string without an average rules broadcast out, as the spread cannot be judged.
      if (v == U) known = false;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      if (cutoff(s)) ++cut;
    }
    broadcast = known && hi - lo < diff && (cut == 0 || cut == n) ? 1 : 0;
  }
  // Each string's decision first: one broadcast reaches every module, so it serves only when no string is to be
  // held off while another equalizes.
  const bool discharging = (ctx->state & DOLV_STATE_DISCHARGING) != 0;
  struct Decision {
    bool known;  // the string has a voltage sum
    bool on;
    double candidate;
  } decisions[DOLV_MAX_STRINGS] = {};
  bool anyOn = false, anyOff = false;
  for (uint16_t i = 0; i < n; ++i) {
    stringRECORD* s = dolvGetString(ctx, i);
    Decision& d = decisions[i];
    d.known = s->stats.totalVolt != U;
    // A string without a voltage sum is left alone: it gets neither an on nor an off command and
    // does not count in the mix test.
    if (!d.known) continue;
    const bool forcedOff = (s->values.alarm & 0x3E) || (s->values.alarm2 & 0x3) || discharging;
    if (!forcedOff) {
      if (revision < 3) {
        d.candidate = s->stats.avgModuleVolt;
        dolvTrace("* eqCtl[%u]: totStrV(%.3f), avgStrV(%.3f), minMaxStrV(%.3f,%.3f)\n", static_cast<unsigned>(i),
                  s->stats.totalVolt, s->stats.avgModuleVolt, s->stats.minModuleVolt, s->stats.maxModuleVolt);
      } else if (s->stats.value8 == U) {
        // A string of revision 3 or later starts at its lowest module voltage; once value8 is set,
        // later passes move the target through movedTarget.
        d.candidate = s->stats.minModuleVolt;
        ctx->stringPoll[i].bypassRef = ctx->working.debug.nBypVoltPcRefDyn;
      } else {
        d.candidate = movedTarget(ctx, i, s);
      }
    }
    // Both voltage limits are inclusive. The unset test comes before them, so an unknown voltage
    // is never compared as if it were real.
    d.on = !forcedOff && d.candidate != U && d.candidate >= ctx->eqVoltLow && d.candidate <= ctx->eqVoltHigh &&
           !ctx->equalizingPaused && !cutoff(s) && !(s->values.alarm & 0x8100);
    (d.on ? anyOn : anyOff) = true;
  }
  if (anyOn && anyOff) broadcast = 0;
  // Stored before the sending loop because switchOff reads it from ctx to choose between one
  // broadcast and single commands.
  ctx->eqBroadcast = broadcast;

  libTimer* delay = &ctx->timers[DOLV_TIMER_EQUALIZE_DELAY];
  bool broadcastSent = false;
  int result = 0;
  for (uint16_t i = 0; i < n; ++i) {
    stringRECORD* s = dolvGetString(ctx, i);
    const Decision& d = decisions[i];
    if (!d.known) continue;
    const double candidate = d.candidate;
    if (!d.on) {
      switchOff(ctx, i, s);
      result = 0;
      continue;
    }
    // Starting with minus twice the period makes the delay count as already over, so the first
    // pass sends at once.
    if (!timerIsRunning(delay)) timerStart(delay, -2 * timerGetPeriod(delay));
    // Older revisions get their command again only after the delay; until then the result tells
    // whether the string already has a target. Revision 3 and later are sent a new target on each
    // pass.
    if (revision < 3 && timerElapsed(delay) <= timerGetPeriod(delay)) {
      result = s->stats.value8 != U ? 1 : 0;
      continue;
    }
    dolvTrace("* string[%u]: switching equalizing ON, bc= %d, byp= %.3fV\n", static_cast<unsigned>(i), broadcast,
              candidate);
    // The broadcast carries millivolts per module, so 13.5 V is sent as 13500, whereas the single
    // commands take volts per cell, 2.25 V with six cells.
    if (broadcast) {
      // One command reaches every module; the strings' targets lie within eqBroadcastDiff of each other.
      if (!broadcastSent) busEqualizeOn(ctx->port, BUS_ADDR_BROADCAST, static_cast<uint16_t>(utilRoundInt(candidate * 1000)));
      broadcastSent = true;
    } else {
      const double perCell = candidate / ctx->cellsPerModule;
      for (uint16_t k = 0; k < s->modules.count; ++k)
        if (!moduleEqualizeVoltage(ctx, &s->modules.records[k], perCell)) break;
    }
    s->stats.value8 = candidate;
    result = 1;
  }
  // Restarted after the loop, not inside it: otherwise the first string would use up the delay and
  // hold back the ones after it.
  if (timerIsRunning(delay) && timerElapsed(delay) > timerGetPeriod(delay)) timerStart(delay, 0);
  return result;
}

namespace {
// Adds |module voltage average - string average| of one module; 0 when either is unknown.
int procOnModuleSumupVoltDiff(moduleRECORD* m, void* user) {
  auto* p = static_cast<eqPROGRESS*>(user);
  if (!m || m->values.volt == U || p->stringAvg == U) return 0;
  p->sums[p->writeIndex] += std::fabs(m->values.volt - p->stringAvg);
  return 1;
}
}  // namespace

// Returns 1 while progress is seen or cannot yet be judged, and 0 when a full ring no longer
// falls. With reset the samples collected so far are dropped and a new watch begins.
int checkEqProgress(DOLVContext* ctx, stringRECORD* string, uint16_t index, int reset) {
  if (!ctx || !string || index >= DOLV_MAX_STRINGS) {
    dolvTrace("ERROR in checkEqProgress: invalid parameter\n");
    return 0;
  }
  eqPROGRESS& p = g_progress[index];
  const systemCONFIG& sys = ctx->working.system;
  if (reset) p.active = 0;
  if (!p.active) {
    p.writeIndex = 0;
    p.window = cutoffWindow(ctx);
    // The samples are spread evenly over the cutoff delay: a delay of 3600 with a window of 20
    // gives one every 180.
    timerInit(&p.sampleTimer, sys.tEqualizeCutoffDelay / p.window);
    p.full = 0;
    if (!sys.bEnableEqualizeCutoff) return 1;
    p.active = 1;
    if (reset) return 1;
  }
  if (timerIsRunning(&p.sampleTimer) && timerElapsed(&p.sampleTimer) <= timerGetPeriod(&p.sampleTimer)) return 1;

  timerStart(&p.sampleTimer, 0);
  p.stringAvg = string->stats.avgModuleVolt;
  p.sums[p.writeIndex] = 0;
  // If a module voltage or the average is unknown, writeIndex does not advance, so the partial sum
  // is overwritten by the next sample, one period later.
  if (!moduleArrayForEach(&string->modules, &procOnModuleSumupVoltDiff, &p)) {
    dolvTrace("ERROR in checkEqProgress: equalizing procOnModuleSumupVoltDiff failed.\n");
    return 1;
  }
  // With a window of 5, the sample written to slot 4 fills the ring, and from then on each new
  // sample is judged.
  if (p.writeIndex >= p.window - 1) p.full = 1;
  p.writeIndex = (p.writeIndex + 1) % p.window;
  if (!p.full) return 1;
  // Once full, the slot about to be written holds the oldest sum.
  return trendFalling(p.sums, p.window, static_cast<uint16_t>(p.writeIndex));
}

int voltDiffTrendFalling(const eqSAMPLES* samples) {
  // A window outside the array gives 0, the same answer as values that do not fall.
  if (!samples || samples->window == 0 || samples->window > 50) return 0;
  return trendFalling(samples->values, samples->window, static_cast<uint16_t>(samples->index % samples->window));
}

void eqFinishAndCutoff(DOLVContext* ctx, uint16_t index) {
  stringRECORD* s = dolvGetString(ctx, index);
  if (!s) return;
  const systemCONFIG& sys = ctx->working.system;
  if (!sys.bEnableEqualizeCutoff || (ctx->state & DOLV_STATE_DISCHARGING) || (s->values.alarm & 0x8000) ||
      ctx->equalizingPaused) {
    // While equalizing is paused, blocked or not watched, the watch is restarted, so that samples
    // from before and after the gap are not mixed into one trend.
    checkEqProgress(ctx, s, index, 1);
    return;
  }
  if (cutoff(s)) {
    // The bit is set again on each call for as long as the string stays cut off.
    ctx->sysFlags |= 0x10;
    return;
  }
  const double avg = s->stats.avgModuleVolt;
  double maxDiff = 0;
  bool within = avg != U;
  for (uint16_t k = 0; k < s->modules.count; ++k) {
    const moduleRECORD* m = &s->modules.records[k];
    if (m->values.volt == U || avg == U) continue;
    // Serves only the trace message; whether the string is finished is decided by
    // moduleVoltWithin.
    maxDiff = std::max(maxDiff, std::fabs(m->values.volt - avg));
    if (sys.fEqFinishedDiff != 0 && !moduleVoltWithin(m, avg, sys.fEqFinishedDiff)) within = false;
  }
  if (within) {
    dolvTrace("dolvCtrl[%d]: internalPollModules string[%d] equalizing is finished. Voltages are within desired "
              "range[avg:%.3f; maxDiff:%.3f].\n",
              kLineFinished, static_cast<int>(index), avg, maxDiff);
    // Only the watch starts over here; no off command is sent and the cutoff bit is not set.
    checkEqProgress(ctx, s, index, 1);
    return;
  }
  if (!checkEqProgress(ctx, s, index, 0)) {
    dolvTrace("dolvCtrl: equalizing cutoff enganged. Equalizing (s%d) is ineffective, stopping equalizing\n",
              static_cast<int>(index));
    s->values.alarm2 |= kCutoff;
    ctx->sysFlags |= 0x10;
  }
}
