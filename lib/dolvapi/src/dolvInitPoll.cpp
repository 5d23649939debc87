// Controller initialisation (strings and modules from the configuration, each module asked for its identity and
// set up) and the poll of one module, with the periodic module check and the per-module offsets lists.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/dolvapi/src/dolvAlarms.h"
#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/src/dolvConvert.h"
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

namespace {

constexpr uint16_t kLastModuleAddress = 512;
constexpr int kLineAddModule = 2247;  // as the monitoring system's own tools know the message

uint16_t configuredModules(const DOLVContext* ctx) { return ctx->working.user.modules; }

// Modules per string of the configured layout; with no module count configured the whole address range.
uint16_t modulesPerString(const DOLVContext* ctx) {
  const uint16_t strings = dolvStringCount(ctx);
  if (!strings) return 0;
  const uint16_t configured = configuredModules(ctx);
  const uint32_t total = configured == DOLV_UNSET_U16 ? kLastModuleAddress : configured;
  // Rounds down: 240 modules in 4 strings give 60 each, and the full range of 512 in 3 strings
  // gives 170.
  return static_cast<uint16_t>(total / strings);
}

// Deals the flat module array out to the strings: string i holds modules i*m .. i*m+m-1; the string holding the
// newest module holds only as many as exist so far.
void dealModules(DOLVContext* ctx) {
  const uint16_t m = modulesPerString(ctx);
  for (uint16_t i = 0; i < dolvStringCount(ctx); ++i) {
    stringRECORD* s = dolvGetString(ctx, i);
    // With 60 modules per string and 70 existing so far, string 0 gets 60, string 1 gets 10, and
    // further strings get a count of 0 and a null pointer. The sum is done in 32 bits so that it
    // cannot wrap.
    const uint32_t first = static_cast<uint32_t>(i) * m;
    uint32_t n = 0;
    if (first < ctx->nModules) n = std::min<uint32_t>(m, ctx->nModules - first);
    s->modules.count = static_cast<uint16_t>(n);
    // Points into the context's own array and owns nothing. When the array moves as it grows,
    // these views are stale until dealModules runs again.
    s->modules.records = n ? &ctx->modules[first] : nullptr;
  }
}

// Cells of a module by its type; 0 when the type does not say.
uint8_t cellsOfType(uint32_t type) {
  switch (type) {
    case ModuleC20:
    case ModuleC21:
      return 6;
    case ModuleC23:
      return 8;
    case ModuleC30:
      return 3;
    case ModuleC40:
    case ModuleC42:
      return 1;
    case ModuleC41:
      return 2;
    // Types that do not tell their cell count end here; internalInitPolling then falls back to the
    // configured number.
    default:
      return 0;
  }
}

bool suppressionRuns(DOLVContext* ctx) {
  // A running timer does not mean that the window is still open: callers compare the elapsed time
  // with the period themselves.
  return ctx->working.module.disableChargeVoltAlarm && timerIsRunning(&ctx->voltAlarmSuppressTimer);
}

int64_t suppressionLeft(DOLVContext* ctx) {
  return timerGetPeriod(&ctx->voltAlarmSuppressTimer) - timerElapsed(&ctx->voltAlarmSuppressTimer);
}

// The module's identity from its header texts.
moduleVERSION versionOf(const moduleHEADER& h) {
  // Starts with 255 for every number, the mark for "none", and replaces them only when a text
  // parses completely.
  moduleVERSION v{h.addr, h.type, 255, 255, {255, 255, 255}};
  char hw[sizeof h.hwRev + 1] = {}, sw[sizeof h.swRev + 1] = {};
  std::memcpy(hw, h.hwRev, sizeof h.hwRev);
  std::memcpy(sw, h.swRev, sizeof h.swRev);
  unsigned a = 0, b = 0, c = 0;
  // The text "-1" yields one number and no second, so it fails the count and the version stays at
  // 255.
  if (std::sscanf(hw, "%u.%u", &a, &b) == 2) {
    v.hwMajor = static_cast<uint8_t>(a);
    v.hwMinor = static_cast<uint8_t>(b);
  }
  if (std::sscanf(sw, "%u.%u.%u", &a, &b, &c) == 3) {
    v.sw[0] = static_cast<uint8_t>(a);
    v.sw[1] = static_cast<uint8_t>(b);
    v.sw[2] = static_cast<uint8_t>(c);
  }
  return v;
}

// The module's eqMax register follows the derived value.
bool setEqMax(DOLVContext* ctx, const moduleRECORD* m) {
  const uint16_t address = m->header.addr;
  uint16_t current = 0;
  // Reads first to spare the module a write when the register is right already. A failed read
  // falls through to the write, which then decides the result.
  if (busReadByte(ctx->port, address, &current, DOLV_CMD_ACCESS_EQ_MAX) && current == ctx->eqMax) return true;
  if (busSetEqMax(ctx->port, address, ctx->eqMax)) return true;
  dolvTrace("Err: Failed to set eqMax for module %u\n", static_cast<unsigned>(address));
  return false;
}

// What the impedance discard filter compares a module's first reading with: the module's impedance alarm maximum
// (scaled like its alarm limits when its cell count differs). The reading itself would be no reference at all:
// a first reading could never be held back. Unset when no maximum is configured, and then the reading stands.
double emptyRingReference(const DOLVContext* ctx, const moduleRECORD* m) {
  double maximum = ctx->working.module.impcThresholds[1];
  if (maximum != DOLV_UNSET_REAL && (m->moduleFlags & MODF_CELLS_DIFFER))
    scaleByCells(m, ctx->cellsPerModule, &maximum, nullptr);
  return maximum;
}

void recreateAverages(DOLVContext* ctx) {
  avgFree(&ctx->totalVoltAvg);
  avgFree(&ctx->allImpcAvg);
  avgInit(&ctx->totalVoltAvg, ctx->working.status.g1SumAvgWnd);
  // Sized to the modules that were really found, with at least one slot. internalPollModule
  // compares the fill level with this capacity to decide whether cached values still count.
  avgInit(&ctx->allImpcAvg, ctx->nModules ? ctx->nModules : 1);
}

}  // namespace

// ---- initialisation ----

uint16_t internalAddModule(DOLVContext* ctx, uint16_t address, uint32_t* error) {
  // Returns the new module count, or DOLV_UNSET_U16 as the signal for internalInitPolling to end
  // its address loop.
  if (!ctx) return DOLV_UNSET_U16;
  const uint16_t configured = configuredModules(ctx);
  // Past 512 lie the converter, the sensors, the relay/aux devices and the broadcast: never modules.
  if ((configured != DOLV_UNSET_U16 && ctx->nModules >= configured) || address > kLastModuleAddress) {
    dolvTrace("WARN: Init stopped by config before address %u\n", static_cast<unsigned>(address));
    return DOLV_UNSET_U16;
  }
  // The rings follow the configuration the controller runs with. The strings' views of the array are dealt
  // again after each module.
  moduleARRAY flat{ctx->nModules, ctx->modules};
  const uint16_t index = moduleArrayAppend(&flat, &ctx->working.system, nullptr);
  if (index == DOLV_UNSET_U16) return DOLV_UNSET_U16;
  // Both fields go back to the context because appending may have moved the array. Module pointers
  // taken before the call must not be used after it.
  ctx->nModules = flat.count;
  ctx->modules = flat.records;
  moduleRECORD* m = &ctx->modules[index];
  m->header.addr = address;
  // Marks the module as not yet identified. If it stays so, internalPollModule tries the
  // initialisation again at the next poll.
  m->header.type = DOLV_UNSET_U32;
  // The result is not used: a module that does not answer keeps its place in the array, and the
  // caller learns of it through error.
  internalInitModule(ctx, m, error);
  return ctx->nModules;
}

int internalInitModule(DOLVContext* ctx, moduleRECORD* m, uint32_t* error) {
  if (!ctx || !m) return 0;
  const uint16_t address = m->header.addr;
  bool ok = true;
  // Sets both the error code and the failure. A failed eqMax write below clears ok without a code,
  // so it does not count as a startup error in internalInitPolling.
  auto fail = [&](uint32_t code) {
    if (error) *error = code;
    ok = false;
  };
  // Read into a local header, so the module's record keeps its unset type until the answer has
  // passed the checks below.
  moduleHEADER h{};
  moduleResetHeader(&h);
  if (!busQueryModuleHeader(ctx->port, address, &h)) {
    notifyModuleAlarm(ctx, m, 0x0002);
    fail(2);
    dolvTrace("Err: Failed to query module %u inital params\n", static_cast<unsigned>(address));
  } else {
    const moduleVERSION version = versionOf(h);
    // Module 1 is exempt from the comparison; the others must have the same major software number
    // as the context's moduleRevision.
    if (address != 1 && version.sw[0] != ctx->moduleRevision) {
      dolvTrace("Err: module %u revision number is incompatible\n", static_cast<unsigned>(address));
      notifyModuleAlarm(ctx, m, 0x8000);
      fail(0x8000);
    } else if (!setEqMax(ctx, m)) {
      ok = false;
    } else {
      // The alarm state is asked for through a temporary record with the header just read, as the
      // module's own record has no type yet.
      moduleRECORD probe{};
      probe.header = h;
      if (!queryModuleAlarmState(ctx, &probe, address)) {
        dolvTrace("Err: Failed to verify config bit is set in module %u\n", static_cast<unsigned>(address));
        // Raises the alarm but leaves ok true, so the set-up goes on and the module can still
        // count as initialised.
        notifyModuleAlarm(ctx, m, 0x8000);
      }
      const moduleCONFIG& mc = ctx->working.module;
      // Only the flags are set here. The offsets themselves are passed in at each poll, and a
      // module's own offset takes precedence over them.
      if (mc.offsets[0] != 0) m->moduleFlags |= MODF_GLOBAL_TEMP_OFFSET;
      if (mc.offsets[1] != 0) m->moduleFlags |= MODF_GLOBAL_IMPC_OFFSET;
      moduleSetVersionNotify(ctx, m, &version);
      if (version.sw[0] == 1 || version.sw[0] == 2) {
        const uint8_t want = ctx->working.debug.nBypAvgCount;
        uint16_t current = 0;
        // Written only if the register cannot be read or holds another count. A failed write is
        // traced and does not fail the initialisation.
        if (!busReadByte(ctx->port, address, &current, DOLV_CMD_ACCESS_BYPASS_AVERAGE) || current != want) {
          if (busSetBypassAverage(ctx->port, address, want))
            dolvTrace("INFO: Set equalizingAvg for %u to %d\n", static_cast<unsigned>(address), want);
          else
            dolvTrace("WARN: Failed to set equalizingAvg for %u\n", static_cast<unsigned>(address));
        }
      }
    }
  }
  // This function only ever clears the flag. It is set to 1 at the start of internalInitPolling
  // and worked out anew in internalPollModule.
  if (!ok && !ctx->working.debug.ignoreCompat) ctx->allModulesInit = 0;
  return ok ? 1 : 0;
}

// Builds strings and modules anew and returns 1 when polling can start. A null config means a
// restart with the working configuration: options, configuration, log and recorder are then left
// as they are.
int internalInitPolling(DOLVContext* ctx, const dolvCONFIG* config) {
  if (!ctx || !ctx->port) return 0;
  // Keeps the first poll from taking the voltage-only path, so that the other rings get a sample
  // too.
  ctx->firstPoll = 1;
  ctx->allModulesInit = 1;

  if (config) {
    ctx->sysInfo.header.options = 0;
    updateCapabilities(ctx, &ctx->sysInfo.header);
    fetchConfigChanges(ctx, config);
    busSetEventCallback(ctx->port, ctx->working.debug.busTrace);
  }
  dolvTrace("dolv active options 0x%x\n", static_cast<unsigned>(ctx->sysInfo.header.options));

  const dolvCONFIG& w = ctx->working;
  dolvFreeModules(ctx);
  if (!dolvAllocStrings(ctx, w.user.strings, &w.strings)) {
    dolvTrace("Failed to init strings\n");
    return 0;
  }
  for (uint16_t i = 0; i < dolvStringCount(ctx); ++i) {
    DOLVDumpStringHeader(&dolvGetString(ctx, i)->header);
    ctx->stringPoll[i] = DOLVStringPoll{};
  }

  avgFree(&ctx->totalVoltAvg);
  avgFree(&ctx->allImpcAvg);
  if (!avgInit(&ctx->totalVoltAvg, w.status.g1SumAvgWnd)) {
    dolvTrace("Failed to init total voltage average\n");
    return 0;
  }
  const uint16_t configured = configuredModules(ctx);
  // The number of modules is not known yet, so this takes the largest possible size;
  // recreateAverages replaces it at the end.
  if (!avgInit(&ctx->allImpcAvg, configured == DOLV_UNSET_U16 ? kLastModuleAddress : configured)) {
    dolvTrace("Failed to init all impedance average\n");
    return 0;
  }

  ctx->cellsPerModule = static_cast<uint8_t>(cellsPerModule(w.user.moduleType, w.user.moduleVolt));
  // Zero would make every cell count below meaningless and is the divisor in scaleByCells, so the
  // initialisation ends here.
  if (!ctx->cellsPerModule) {
    dolvTrace("Failed to init number of battery cells\n");
    return 0;
  }
  dolvTrace("INFO: Configured module %s (%sV) has %02u cells\n", moduleTypeName(w.user.moduleType),
            moduleVoltText(w.user.moduleVolt), static_cast<unsigned>(ctx->cellsPerModule));

  uint32_t firstError = 0;
  // Has no end condition of its own: it stops when internalAddModule refuses an address, at the
  // configured count or past 512, or when the host says no.
  for (uint16_t address = 1;; ++address) {
    uint32_t error = 0;
    const uint16_t n = internalAddModule(ctx, address, &error);
    if (n == DOLV_UNSET_U16) break;
    // Keeps the first error and goes on, so that the remaining modules are still tried. With
    // startupMods set, errors are not kept and do not fail the start.
    if (error && !firstError && !w.debug.startupMods) firstError = error;
    // Must come before the host is told: growing the array may have moved it, and the strings
    // would still point to the old place.
    dealModules(ctx);
    // A host that does not let the work go on ends the initialisation at once, with the modules
    // added so far left in place.
    if (!notifyProgress4(ctx, n, -1, firstError, 0)) return 0;
    dolvTrace("DEBUG:: %s:%d (%s): add module no.%d done\n", dolvCtrlSource(), kLineAddModule, "internalInitPolling",
              static_cast<int>(n));
  }
  dealModules(ctx);

  if (w.user.moduleType != ModuleCSYM && w.user.moduleType != ModuleUnknown) {
    dolvTrace("Initial switching equalizing OFF\n");
    busEqualizeOff(ctx->port, BUS_ADDR_BROADCAST);
  }

  // A single module that does not answer is enough: it reports 2, which goes into the system alarm
  // below.
  if (firstError || ctx->nModules == 0) {
    dolvTrace("Failed to query modules. nErr=[%u]\n", static_cast<unsigned>(firstError));
    updateSystemAlarm(ctx, 0, static_cast<uint16_t>(firstError), 0, 0);
    return 0;
  }

  for (uint16_t i = 0; i < dolvStringCount(ctx); ++i) {
    stringRECORD* s = dolvGetString(ctx, i);
    uint32_t alarms = 0;
    // Starts from the configured cell count and is corrected module by module: 10 modules of 6
    // cells give 60, and if one of them has only 3 the string ends at 57.
    ctx->stringPoll[i].cells = static_cast<uint16_t>(s->modules.count * ctx->cellsPerModule);
    for (uint16_t k = 0; k < s->modules.count; ++k) {
      moduleRECORD* m = &s->modules.records[k];
      uint8_t cells = cellsOfType(m->header.type);
      if (!cells) {
        cells = ctx->cellsPerModule;
        dolvTrace("WARN: Str%02u.Mod%03u: failed to query module %s number of cells\n", static_cast<unsigned>(i),
                  static_cast<unsigned>(k), moduleTypeName(m->header.type));
      }
      m->cellCount = cells;
      if (cells != ctx->cellsPerModule) {
        // Makes emptyRingReference scale the impedance limit to this module's own cell count.
        m->moduleFlags |= MODF_CELLS_DIFFER;
        ctx->stringPoll[i].cells = static_cast<uint16_t>(ctx->stringPoll[i].cells - ctx->cellsPerModule + cells);
        dolvTrace("INFO: Str%02u.Mod%03u module %s has %02u cells\n", static_cast<unsigned>(i),
                  static_cast<unsigned>(k), moduleTypeName(m->header.type), static_cast<unsigned>(cells));
        if (!ctx->vrsBroadcastOff) {
          ctx->vrsBroadcastOff = 1;
          dolvTrace("VRS Mode: Switching equalizing broadcast OFF\n");
        }
        ctx->working.system.eqBroadcastDiff = 0;
      }
      // The string's alarm word gathers the bits of all its modules, including those raised while
      // they were being added.
      alarms |= m->values.alarm;
    }
    s->values.alarm = alarms;
  }

  // The operation bits stay with their guard and the bus-open bit with the bus.
  updateStateFlags(ctx, ~(DOLV_STATE_BUS_OPEN | 0xF000u), 0);
  // Has to wait until the modules exist, because entries are checked against the module count.
  // Kind 64 is the impedance list and 128 the temperature list.
  applyModuleOffsets(64, ctx, w.offsets.impedance ? w.offsets.impedance->c_str() : nullptr);
  applyModuleOffsets(128, ctx, w.offsets.temperature ? w.offsets.temperature->c_str() : nullptr);

  if (config) {
    if (w.logger.logger) dolvTrace("DOLVLogInit %s.\n", DOLVLogInit(ctx) ? "succeeded" : "failed");
    if (w.record.record) dolvTrace("DOLVRecInit %s.\n", recInitFile(ctx) ? "succeeded" : "failed");
  }

  systemCONFIG& sys = ctx->working.system;
  // Set before the periods are collected below, so the poll timer does not get the unset mark as
  // its period.
  if (sys.pollRate == 0xFFFF) sys.pollRate = 1;
  const int64_t now = utilNow();
  // A pause that is still running goes on for the time left. One that has already ended does not
  // touch the timer.
  if (pauseEndSet(sys.tEqualizePauseEnd) && now < sys.tEqualizePauseEnd)
    timerSetPeriod(&ctx->equalizeEndTimer, sys.tEqualizePauseEnd - now);
  // The position in this list is the index of the timer in the context, so the order must not
  // change by itself.
  const int64_t periods[DOLV_INTERVAL_TIMERS] = {sys.pollRate,        w.debug.tImpcBootRate, w.logger.logRate,
                                                 w.logger.logRateMin, sys.equalizeRate,      900,
                                                 sys.checkRate};
  for (int i = 0; i < DOLV_INTERVAL_TIMERS; ++i) timerInit(&ctx->timers[i], periods[i]);
  // Configured in minutes while the timer counts seconds: 10 becomes 600.
  timerInit(&ctx->voltAlarmSuppressTimer, 60 * static_cast<int64_t>(w.module.disableVoltAlarmDuration));
  recreateAverages(ctx);
  ctx->boostPasses = 0;
  ctx->fastLog = 0;

  if (ctx->sysInfo.header.options & 0x10) relayAuxInit(ctx);
  if (ctx->sysInfo.header.options & 0x2) readCurrentSensorVersions(ctx);

  ctx->impcPassIndex = 0;
  ctx->impcPassLength = ctx->nModules;
  return 1;
}

// ---- offsets ----

void applyModuleOffsets(uint32_t kind, DOLVContext* ctx, const char* text) {
  // Reads a list such as "3:0.05,7:-0.1", where modules count from 1. As impedance this gives
  // module 3 an offset of 5 and module 7 one of -10. A bad entry is skipped without losing the
  // others, and of two entries for a module the later one wins.
  if (!ctx || !text || (kind != 64 && kind != 128)) return;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    // Without a comma the field is the whole rest, and the rest then becomes empty, which ends the
    // loop.
    std::string_view field = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    const std::string_view number = trim(field.substr(0, colon)), value = trim(field.substr(colon + 1));
    unsigned n = 0;
    double v = 0;
    // from_chars skips no blanks, hence the trimming, and needs no terminator, so it can read
    // straight from the view. Text after a valid number is ignored: "3x" counts as 3.
    if (std::from_chars(number.data(), number.data() + number.size(), n).ec != std::errc() ||
        std::from_chars(value.data(), value.data() + value.size(), v).ec != std::errc())
      continue;
    // Also keeps 0 from becoming index -1 in the next line.
    if (n < 1 || n > ctx->nModules) continue;
    moduleRECORD* m = &ctx->modules[n - 1];
    // A value beyond the field's range is ignored rather than wrapped to the opposite sign.
    if (kind == 64) {
      const double scaled = utilRoundTo(v * 100.0, 0);
      // Written as a negated range test so that NaN, which from_chars accepts as text, is rejected
      // too.
      if (!(scaled >= INT16_MIN && scaled <= INT16_MAX)) continue;
      m->impcOffset = static_cast<int16_t>(scaled);
      m->moduleFlags |= MODF_IMPC_OFFSET;
    } else {
      // The field holds half degrees, so 1.5 is stored as 3 and the usable range is -64 to 63.5
      // degrees.
      const double scaled = utilRoundTo(v * 2.0, 0);
      if (!(scaled >= INT8_MIN && scaled <= INT8_MAX)) continue;
      m->tempOffset = static_cast<int8_t>(scaled);
      m->moduleFlags |= MODF_TEMP_OFFSET;
    }
  }
}

// ---- voltage-alarm suppression ----

// Only within the window that a return to charging opens. With no window running the module's own high-voltage
// status would otherwise stay hidden for good, and an LED write would clear it in the module too.
uint16_t suppressHighVoltStatus(DOLVContext* ctx, uint16_t status) {
  if (!ctx || !suppressionRuns(ctx)) return status;
  libTimer* t = &ctx->voltAlarmSuppressTimer;
  // An expired window no longer hides anything, but the timer is not stopped here;
  // checkVoltAlarmSuppression does that.
  if (timerElapsed(t) > timerGetPeriod(t)) return status;
  if (status & DOLV_MODSTAT_VOLTAGE_HIGH)
    dolvTrace("suppressing bmvAlarm high Volt alarm for %d more seconds...\n", static_cast<int>(suppressionLeft(ctx)));
  // Applied to the raw status before it is stored, so the bit does not reach the module's record.
  return static_cast<uint16_t>(status & ~DOLV_MODSTAT_VOLTAGE_HIGH);
}

void checkVoltAlarmSuppression(DOLVContext* ctx, moduleRECORD* m) {
  if (!ctx || !m || !suppressionRuns(ctx)) return;
  libTimer* t = &ctx->voltAlarmSuppressTimer;
  if (timerElapsed(t) > timerGetPeriod(t)) {
    // After this suppressionRuns is false, and both suppression functions return early until the
    // timer is started again.
    timerStop(t);
    return;
  }
  const int left = static_cast<int>(suppressionLeft(ctx));
  if (m->moduleState & DOLV_MODSTAT_VOLTAGE_HIGH) {
    dolvTrace("suppressing xModState high Volt alarm for %d more seconds...\n", left);
    // Changes the stored copy only; nothing is written to the module over the bus.
    m->moduleState = static_cast<uint16_t>(m->moduleState & ~DOLV_MODSTAT_VOLTAGE_HIGH);
  }
  if (m->values.alarm & 0x0004) {
    dolvTrace("suppressing xAlarm high Volt alarm for %d more seconds...\n", left);
    m->values.alarm = static_cast<uint16_t>(m->values.alarm & ~0x0004);
  }
  if (ctx->state & 0x20000) {
    dolvTrace("suppressing nState Voltage Diff High Alarm for %d more seconds...\n", left);
    // This bit belongs to the whole system, not to the module, yet it is cleared from whichever
    // module is being checked while the window is open.
    updateStateFlags(ctx, 0x20000, 0);
  }
}

// ---- the periodic module check ----

void resetModuleThresholds(DOLVContext* ctx, moduleRECORD* m) {
  if (!ctx || !m || !ctx->port) return;
  DOLVBusPort* port = ctx->port;
  const uint16_t a = m->header.addr;
  const int ai = static_cast<int>(a);
  // One row per limit: how wide the register is, the value that switches the limit off, a test for
  // whether it is still active, and the status bit that goes with it.
  struct Threshold {
    uint8_t command;
    bool word;
    uint16_t off;
    bool (*working)(uint16_t value);
    uint16_t status;
    const char* info;
    const char* statusError;  // null: no status bit to reset by name
  };
  // Low limits are switched off with a small value and high limits with the largest one their
  // register can hold. The lambdas capture nothing, so they convert to plain function pointers.
  static const Threshold kThresholds[] = {
      {DOLV_CMD_ACCESS_VOLTAGE_LOW, true, 10, [](uint16_t v) { return v > 10; }, DOLV_MODSTAT_VOLTAGE_LOW,
       "INFO: Module [%d] voltage low alam and threshold reset\n",
       "Error: Reset alarm state DOLV_MODSTAT_VOLTAGE_LOW failed"},
      {DOLV_CMD_ACCESS_VOLTAGE_HIGH, true, 0xFFFF, [](uint16_t v) { return v != 0xFFFF; }, DOLV_MODSTAT_VOLTAGE_HIGH,
       "INFO: Module [%d] voltage high alarm and threshold reset\n",
       "Error: Reset alarm state DOLV_MODSTAT_VOLTAGE_HIGH failed"},
      {DOLV_CMD_ACCESS_TEMPERATURE_LOW, false, 1, [](uint16_t v) { return v > 1; }, DOLV_MODSTAT_TEMPERATURE_LOW,
       "INFO: Module [%d] temperature ext low alarm and threshold reset\n",
       "Error: Reset alarm state DOLV_MODSTAT_TEMPERATURE_LOW failed"},
      {DOLV_CMD_ACCESS_TEMPERATURE_HIGH, false, 255, [](uint16_t v) { return v < 255; },
       DOLV_MODSTAT_EXT_TEMPERATURE_HIGH, "INFO: Module [%d] temperature ext high alarm and threshold reset\n", nullptr},
      {DOLV_CMD_ACCESS_INT_TEMPERATURE_HIGH, false, 255, [](uint16_t v) { return v != 255; },
       DOLV_MODSTAT_INT_TEMPERATURE_HIGH, "INFO: Module [%d] temperature int high threshold reset\n", nullptr},
      {DOLV_CMD_ACCESS_IMPEDANCE_LOW, true, 1, [](uint16_t v) { return v > 1; }, DOLV_MODSTAT_IMPEDANCE_LOW,
       "INFO: Module [%d] impedance low alarm and threshold reset\n", nullptr},
      {DOLV_CMD_ACCESS_IMPEDANCE_HIGH, true, 0xFFFF, [](uint16_t v) { return v != 0xFFFF; },
       DOLV_MODSTAT_IMPEDANCE_HIGH, "INFO: Module [%d] impedance high alarm and threshold reset\n", nullptr},
  };
  for (const Threshold& t : kThresholds) {
    uint16_t value = 0;
    const int read = t.word ? busReadWord(port, a, &value, t.command) : busReadByte(port, a, &value, t.command);
    if (!read) {
      if (t.command == DOLV_CMD_ACCESS_TEMPERATURE_LOW) dolvTrace("DEBUG: Failed query DOLV_CMD_ACCESS_TEMPERATURE_LOW");
      continue;
    }
    // A limit that is off already is left alone, so repeated checks cost a read but no write.
    if (!t.working(value)) continue;
    const int written = t.word ? busWriteWord(port, a, t.off, t.command)
                               : busWriteByte(port, a, static_cast<uint8_t>(t.off), t.command);
    // The limit has to be off before its status bit is cleared; while it is active the module
    // could raise the bit again.
    if (!written) continue;
    if (busClearStateBits(port, a, t.status)) {
      // The stored state follows only after the module has accepted the change, so the two do not
      // drift apart.
      m->moduleState = static_cast<uint16_t>(m->moduleState & ~t.status);
      dolvTrace(t.info, ai);
    } else if (t.statusError) {
      dolvTrace("%s", t.statusError);
    }
  }
  uint16_t average = 0;
  if (!busReadByte(port, a, &average, DOLV_CMD_ACCESS_BYPASS_AVERAGE) || average != 8) {
    if (busSetBypassAverage(port, a, 8)) dolvTrace("INFO: Module [%d] bypass average reset to %d.\n", ai, 8);
  }
  setEqMax(ctx, m);
}

// ---- the poll of one module ----

int internalPollModule(DOLVContext* ctx, moduleRECORD* m, int discharging, int queryImpedance, int check) {
  if (!ctx || !m || !ctx->port) return 0;
  DOLVBusPort* port = ctx->port;
  const uint16_t a = m->header.addr;

  if (moduleTypeUnset(m)) {
    // Retries a module that could not be identified earlier. No error code is wanted here, and the
    // poll goes on even if the attempt fails.
    if (internalInitModule(ctx, m, nullptr)) {
      dolvTrace("INFO: Module [%d] initialized dynamically\n", static_cast<int>(a));
      // One success does not make the system complete: the flag returns to 1 only when every
      // module has a type.
      bool all = true;
      for (uint16_t i = 0; i < ctx->nModules; ++i) all = all && moduleTypeSet(&ctx->modules[i]);
      ctx->allModulesInit = all ? 1 : 0;
    }
  }
  // Done before the query, so the status read below already reflects limits that were switched
  // off.
  if (check) resetModuleThresholds(ctx, m);

  // Starts with the "no value" marks, so whatever a query does not deliver is passed over by
  // moduleStoreReading.
  moduleREADING reading{0, 255, 0xFFFF, 255, 0xFFFF};
  moduleAUX aux{{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
  int cached = 0;
  bool ok;
  // All three conditions must hold. The fast path skips temperature, bypass and impedance, even
  // when an impedance query was requested.
  const bool fast = !ctx->firstPoll && discharging && (ctx->working.system.nSysCfgFlags & 0x80);
  if (fast) {
    // Tied to address 1 so that the broadcast goes out once in a pass over the modules, ahead of
    // the first voltage query.
    if (a == 1) {
      dolvTrace("* Fast voltage only query during discharge\n");
      busBroadcast02(port);
    }
    ok = busQueryVoltage(port, a, &reading.voltage) != 0;
  } else {
    ok = busQueryModuleValues(port, a, &reading.temperature, &reading.voltage, &reading.bypass, &reading.state) != 0;
    if (ok) reading.state = suppressHighVoltStatus(ctx, reading.state);
    if (ok && queryImpedance) {
      const uint8_t boost = (m->moduleFlags & MODF_IMPC_BOOST) ? ctx->working.debug.impcBoost : 0;
      uint8_t cachedByte = 1;
      // Replaces the earlier success: if the impedance query fails, the whole poll counts as
      // failed and the values already read are not stored.
      ok = busQueryImpedanceBoost(port, a, boost, &reading.impedance, &cachedByte) != 0;
      cached = cachedByte;
      uint16_t w1 = 0xFFFF, w2 = 0xFFFF;
      uint8_t b3 = 0, b4 = 0;
      // Optional: if this query fails, the poll still succeeds, and the 0xFFFF marks keep the
      // auxiliary words stored before.
      if (ok && busQueryExtendedValues(port, a, &w1, &w2, &b3, &b4)) aux = moduleAUX{{w1, w2, b3, b4}};
      if (ok) {
        dolvTrace("* Queried impedance for module (%hu): val(%u) cached(%s) boost(0x%x)\n", a,
                  static_cast<unsigned>(reading.impedance), cached ? "true" : "false", static_cast<unsigned>(boost));
        m->field1 = 5;  // the bypass hold: the measurement disturbs the bypass for a few cycles
      }
    }
  }

  if (!ok) {
    dolvTrace("ERR(%d): Failed to query module with address %d\n", static_cast<int>(m->counter) + 1,
              static_cast<int>(a));
    // With a delay of 3, the first three failures in a row only count up and the fourth raises
    // alarm bit 0x0002. A good answer in between sets the count back to 0.
    if (m->counter < ctx->working.system.sysAlarmDelay)
      ++m->counter;
    else
      notifyModuleAlarm(ctx, m, 0x0002);
    return 0;
  }
  m->counter = 0;

  const moduleOFFSETS offsets{ctx->working.module.offsets[0], ctx->working.module.offsets[1]};
  // On the fast path the last argument is 1, so only the voltage is stored. This has to come
  // before the evaluation, which works on the module's stored values.
  moduleStoreReading(m, &reading, &aux, &offsets, cached, emptyRingReference(ctx, m), fast ? 1 : 0);
  moduleEvaluateAndLed(ctx, m);

  // A cached value helps to fill the system average but is left out once it is full, so that old
  // measurements do not push out fresh ones.
  if (queryImpedance && !fast && m->values.impc != DOLV_UNSET_REAL && m->values.impc > 0 &&
      !(cached && avgCount(&ctx->allImpcAvg) >= ctx->allImpcAvg.capacity))
    avgAdd(&ctx->allImpcAvg, m->values.impc);
  return 1;
}
