// The controller's bus operations (bus open, flashing, addressing, clearing, scanning, each one-module command
// tried once more after 4 s) and the public operations with their busy guard.
#include "lib/dolvapi/src/dolvCtrl.h"

#include <sqlite3.h>

#include <cstring>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvContextHooks.h"
#include "lib/dolvapi/src/dolvAlarms.h"
#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvImpedance.h"
#include "lib/dolvapi/src/dolvLogRing.h"
#include "lib/dolvapi/src/dolvRecorder.h"
#include "lib/dolvapi/src/dolvOperations.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvSensors.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/src/dolvTesting.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"

namespace {

// Drives the module bus through ctx->port and keeps the state word that tells which operation is
// running. The long public operations go through guarded, which refuses them while a busy bit is
// set, sets a bit of its own, runs an internal function and clears the bit again; the internal
// functions take no guard. Bus commands need the port that DOLVOpenBus stores, and polling needs
// an earlier successful initialization. The loops over module addresses report to the host through
// notifyProgress, and a 0 from it after an address ends the run. Opening and closing are refused
// during an operation because they replace the port it is using.
constexpr char kSource[] = __FILE__;
// The message in withOneRetry prints its wait as a literal 4, so a change here has to be made
// there too.
constexpr uint32_t kRetryMs = 4000;
constexpr uint16_t kLastModuleAddress = 512;

// Line numbers of the retry messages, as the monitoring system's own tools know them.
constexpr int kLineFlash = 1723;
constexpr int kLineFlash2 = 1744;
constexpr int kLineAddress = 1782;
constexpr int kLineQuery = 1802;

// Accepts a null ctx, so callers can use it as their only check; port is null when busOpen has
// failed.
bool busReady(const DOLVContext* ctx) { return ctx && ctx->port; }

// Closing or reopening frees the bus port: refused while a guarded operation runs (it holds the port), and from
// inside any host notification (unguarded bus operations and the guard's own state reports hold it too).
bool refuseBusTeardown(const DOLVContext* ctx, const char* what) {
  // Reads ctx without a null test, which is why both callers check the pointer first. Any one busy
  // bit is enough to refuse.
  if (ctx->state & DOLV_STATE_BUSY_MASK) {
    dolvTraceRefusal(ctx, what);
    return true;
  }
  return dolvRefuseTeardownInHostCall(ctx, what);
}

// A one-module bus command, run once more after 4 s when it fails; the message names the operation.
template <class Command>
int withOneRetry(const char* what, int line, const char* function, Command command) {
  // Any nonzero result counts as success and is handed back unchanged. The second result is final,
  // and the calling thread sleeps in between, so under guarded the busy bit stays set for the
  // whole wait.
  if (int r = command()) return r;
  dolvTrace("%s[%d]%s: %s failed, trying again in %d seconds.\n", kSource, line, function, what, 4);
  utilSleep(kRetryMs);
  return command();
}

}  // namespace

const char* dolvCtrlSource() { return kSource; }

// ---- bus open ----

int DOLVOpenBus(DOLVContext* ctx, const char* portName) {
  // The refusal test has to come before the teardown: from there on the old port and battery
  // database are gone, even if the new port then fails to open.
  if (!ctx || refuseBusTeardown(ctx, "Opening bus")) return 0;
  dolvTeardownPort(ctx);
  dolvTeardownBatteryDb(ctx);

  ctx->working.system.pollDelay = ctx->config.system.pollDelay;
  const uint32_t interval = static_cast<uint32_t>(ctx->working.system.pollDelay);
  ctx->port = busOpen(portName, &interval, &ctx->busCounters);
  if (ctx->port) {
    uint8_t version = 0;
    // A converter that does not answer is no reason to fail: the port stays open and only the
    // version fields are left unset by this call. They matter later, as addressModules sends an
    // extra command to versions above 4.
    if (busQueryConverterVersion(ctx->port, &version)) {
      ctx->converterVersion = version;
      ctx->converterV5 = version >= 5 ? 1 : 0;
    } else {
      dolvTrace("Failed to query converter software version\n");
    }
    // The second argument of updateStateFlags holds the bits to clear, the third the bits to set.
    updateStateFlags(ctx, 0, DOLV_STATE_BUS_OPEN);
    busSetFrameCallback(ctx->port);
  }

  // Read-only: a missing database is never created empty. Without it the state of charge is simply unknown.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dolvBatteryDbPath(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    dolvTrace("Failed to load DOLV_Battery.db\n");
    // SQLite usually hands out a connection even when opening fails, and it must still be closed;
    // closing a null one does nothing.
    sqlite3_close(db);
    db = nullptr;
  }
  ctx->batteryDb = db;
  // Only the port decides the result. The database is tried even without a port, and its absence
  // does not make the call fail.
  return ctx->port ? 1 : 0;
}

void DOLVCloseBus(DOLVContext* ctx) {
  if (!ctx || refuseBusTeardown(ctx, "Closing bus")) return;
  dolvTeardownPort(ctx);
  dolvTeardownBatteryDb(ctx);
}

int DOLVIsBusOpen(const DOLVContext* ctx) { return busReady(ctx) ? 1 : 0; }
int DOLVIsBusOpen2(const DOLVContext* ctx) { return DOLVIsBusOpen(ctx); }

int DOLVBusWrite(DOLVContext* ctx, uint16_t address, uint8_t command, const uint8_t* data, uint8_t length) {
  if (!ctx) return 0;
  return busSendFrame(ctx->port, address, command, data, length);
}

// ---- one-module operations, each tried once more after 4 s ----

int internalFlashModule(DOLVContext* ctx, int flag, uint16_t string, uint16_t module) {
  if (!busReady(ctx)) return 0;
  const stringRECORD* s = dolvGetString(ctx, string);
  if (!s || module >= s->modules.count) return 0;
  // String and module count from 0, bus addresses from 1, and the strings lie one after another:
  // string 1, module 3 with 40 modules per string gives 1 * 40 + 3 + 1 = 44. The formula takes
  // this string's module count for the strings before it as well. The 32-bit product cannot wrap,
  // so the limit below is tested before the value is narrowed to 16 bits.
  const uint32_t address = static_cast<uint32_t>(string) * s->modules.count + module + 1;
  if (address >= 0xFFFF) return 0;
  return withOneRetry("Flashing module", kLineFlash, "internalFlashModule",
                      [&] { return busFlashModule(ctx->port, static_cast<uint16_t>(address), flag); });
}

// Takes the bus address as given, so unlike internalFlashModule it needs no string record and also
// reaches a module that belongs to no string.
int internalFlashModule2(DOLVContext* ctx, int flag, uint16_t address) {
  if (!busReady(ctx)) return 0;
  return withOneRetry("Flashing2 module", kLineFlash2, "internalFlashModule2",
                      [&] { return busFlashModule(ctx->port, address, flag); });
}

// The revision is stored in ctx and reused for later modules, so the header is read only while it
// is still 0. At most one 4 s wait is spent per call: if the header query used it, the address
// command gets a single try.
int internalAddressModule(DOLVContext* ctx, uint16_t oldAddress, uint16_t newAddress) {
  if (!busReady(ctx)) return 0;
  bool versionRetried = false;
  // The set-address protocol depends on the module revision; read it from this module while unknown.
  // Asked once (with its retry): a module that reports revision 0 must not keep the loop going.
  if (ctx->moduleRevision == 0) {
    moduleHEADER h{};
    // The record is reset again before the second query, so nothing from the failed first try can
    // remain in it.
    moduleResetHeader(&h);
    if (!busQueryModuleHeader(ctx->port, oldAddress, &h)) {
      versionRetried = true;
      utilSleep(kRetryMs);
      moduleResetHeader(&h);
      if (!busQueryModuleHeader(ctx->port, oldAddress, &h)) return 0;
    }
    const int revision = revisionMajor(h.swRev, sizeof h.swRev);
    // An unreadable revision is negative and is stored as 0, which means unknown; this command
    // then goes out with 0, and the next call asks again.
    ctx->moduleRevision = static_cast<uint8_t>(revision < 0 ? 0 : revision);
  }
  auto setAddress = [&] { return busSetAddress(ctx->port, ctx->moduleRevision, oldAddress, newAddress); };
  // After the 4 s wait for the version the command is not retried again.
  if (versionRetried) return setAddress();
  return withOneRetry("Setting module address", kLineAddress, "internalAddressModule", setAddress);
}

int internalQueryModuleAddress(DOLVContext* ctx, uint16_t* address) {
  if (!busReady(ctx)) return 0;
  return withOneRetry("Querying module address", kLineQuery, "internalQueryModuleAddress",
                      [&] { return busQueryAddress(ctx->port, address); });
}

// ---- addressing, clearing, scanning ----

uint16_t addressModules(DOLVContext* ctx, int* stopped, uint16_t first) {
  // Address 0 is refused because numbering starts at 1 and first - 1 would wrap to 65535. In this
  // case *stopped is left untouched.
  if (!busReady(ctx) || first == 0) return 0;
  if (stopped) *stopped = 0;
  // With no module found the result is the address before the first one. Starting at 17, if 17 and
  // 18 answer and 19 does not, the result is 18.
  uint16_t last = static_cast<uint16_t>(first - 1);
  uint32_t assigned = 0;
  uint32_t wrongCount = 0;
  // Addresses above 512 belong to the converter, the sensors, the relay/aux devices and the broadcast.
  for (uint32_t a = first; a <= kLastModuleAddress; ++a) {
    const uint16_t address = static_cast<uint16_t>(a);
    // If the offer itself fails the run ends here, before any address mode needs ending.
    if (!busAddrModeOffer(ctx->port, address)) break;
    int answered = 0;
    int wrong = 0;
    // Waits without a time limit of its own for a module to take the offered address, as the next
    // module may have to be connected or triggered by hand. Each unanswered receive notifies the
    // host, whose 0 is the only other way out.
    for (;;) {
      uint16_t wrongValue = 0;
      int wrongNow = 0;
      answered = busAddrModeReceive(ctx->port, address, &wrongNow, &wrongValue);
      // A wrong address is only counted for the trace line and does not end the wait.
      if (wrongNow) {
        wrong = 1;
        ++wrongCount;
      }
      if (answered) break;
      // While waiting, the host is told how many addresses were assigned so far; the notification
      // after the wait carries the address itself.
      if (!notifyProgress(ctx, DOLV_NOTIFY_ADDRESS, static_cast<uint16_t>(assigned), -1, 0)) {
        if (stopped) *stopped = 1;
        break;
      }
    }
    // Reached after an answer and after a stop alike, so an offered address mode is ended before
    // the next offer or the return.
    busAddrModeEnd(ctx->port);
    if (ctx->converterVersion > 4) busConverterCmd84(ctx->port);
    if (answered) {
      ++assigned;
      last = address;
    }
    dolvTrace("addrMode(0x%x): bRet(%s) bWrongAddr(%s) nWrongAddr(%u)\n", static_cast<unsigned>(assigned),
              answered ? "true" : "false", wrong ? "true" : "false", static_cast<unsigned>(wrongCount));
    if (!notifyProgress(ctx, DOLV_NOTIFY_ADDRESS, address, -1, 0)) break;
    utilSleep(15);
  }
  if (stopped) *stopped = 1;
  return last;
}

uint16_t addressAllModules(DOLVContext* ctx, int* stopped) { return addressModules(ctx, stopped, 1); }

uint32_t clearModuleAddresses(DOLVContext* ctx) {
  if (!busReady(ctx)) return 0;
  uint32_t count = 1;
  for (uint32_t a = 1; a <= kLastModuleAddress; ++a) {
    // Setting address 0 takes a module's address away. The stored revision is used as it stands
    // and is not queried here, and an address without an answer does not end the loop.
    if (busSetAddress(ctx->port, ctx->moduleRevision, static_cast<uint16_t>(a), 0)) ++count;
    if (!notifyProgress(ctx, DOLV_NOTIFY_CLEAR, static_cast<uint16_t>(a), -1, 0)) break;
  }
  return count;
}

// Asks all addresses up to the limit instead of stopping at the first silent one, since addresses
// may have gaps. If the host stops the run, the result covers the addresses asked up to then,
// including the current one.
uint32_t scanModules(DOLVContext* ctx) {
  if (!busReady(ctx)) return 0;
  uint32_t found = 0;
  for (uint32_t a = 1; a <= kLastModuleAddress; ++a) {
    moduleHEADER h{};
    moduleResetHeader(&h);
    if (busQueryModuleHeader(ctx->port, static_cast<uint16_t>(a), &h)) {
      dolvTrace("Scan found module with address %u\n", static_cast<unsigned>(a));
      ++found;
    }
    if (!notifyProgress(ctx, DOLV_NOTIFY_SCAN, static_cast<uint16_t>(a), -1, 0)) break;
  }
  return found;
}

// A 0 can mean that the query failed or that moduleConfigBitSet returned 0; only the trace line
// tells them apart.
int queryModuleAlarmState(DOLVContext* ctx, const moduleRECORD* module, uint16_t address) {
  if (!ctx) return 1;
  uint16_t state = 0;
  if (!busGetState(ctx->port, address, &state)) {
    dolvTrace("Err: failed to query alarm state for module(%2d)\n", static_cast<int>(address));
    return 0;
  }
  int major = 0, minor = 0;
  // Without a module record, the type stays unset and the revision 0.0; an unreadable revision is
  // also taken as 0.0.
  uint32_t type = DOLV_UNSET_U32;
  if (module) {
    if (!moduleHwRevision(&module->header, &major, &minor)) major = minor = 0;
    type = module->header.type;
  }
  return moduleConfigBitSet(type, static_cast<uint8_t>(major), static_cast<uint8_t>(minor), state);
}

// ---- the guarded public operations ----

namespace {

// Related operations share a bit: this one also covers clearing and the single-address query, and
// the scanning bit covers flashing. A new bit must lie inside DOLV_STATE_BUSY_MASK, or neither the
// guard nor the teardown check will see it.
constexpr uint32_t kBusyAddressing = 0x1000;
constexpr uint32_t kBusyScanning = 0x2000;
constexpr uint32_t kBusyInitializing = 0x4000;
constexpr uint32_t kBusyPolling = 0x8000;

bool refuseWhenBusy(const DOLVContext* ctx, const char* what) {
  if (!(ctx->state & DOLV_STATE_BUSY_MASK)) return false;
  dolvTraceRefusal(ctx, what);
  return true;
}

// Runs `work` with the operation's busy bit set; the bit is cleared on every path. The test and the set are
// not atomic: the guard keeps out calls from the host's callbacks and misuse on one thread, not a second thread.
template <class Work>
auto guarded(DOLVContext* ctx, uint32_t bit, const char* what, Work work) -> decltype(work()) {
  // A null ctx is caught here, so the work passed in may use ctx freely. That work must call the
  // internal functions, not another guarded operation: the nested call would find the busy bit set
  // and return 0.
  if (!ctx || refuseWhenBusy(ctx, what)) return 0;
  updateStateFlags(ctx, 0, bit);
  const auto result = work();
  updateStateFlags(ctx, bit, 0);
  return result;
}

// The whole configuration must pass every record's verification before the controller takes it over: the
// string count sizes arrays of 16, the averaging windows size the module rings.
bool configurationValid(const dolvCONFIG* cfg) {
  // The tag is compared before anything else is read, so a record of another kind is turned away
  // first. The checks below stop at the first failure.
  if (!cfg || cfg->cbSize != DOLV_TAG_CONFIG) return false;
  stringCONFIG strings = cfg->strings;  // its verification fills empty names in the record it checks
  const int metric = cfg->locale.metricSystem ? 1 : 0;
  return verifyUsrConfig(&cfg->user) && verifyModConfig(cfg->user.moduleType, metric, &cfg->module) &&
         verifyStrConfig(&strings) && verifySysConfig(&cfg->system) && verifyStatConfig(&cfg->status) &&
         verifyTRSConfig(&cfg->trs, metric) && verifyBaselineConfig(&cfg->baselines) &&
         verifyOffsetConfig(&cfg->offsets) && verifyLoggerConfig(&cfg->logger) && verifyRecordConfig(&cfg->record) &&
         verifyDebugConfig(&cfg->debug) && verifyLocaleConfig(&cfg->locale) && verifyRelayAuxConfig(&cfg->relayAux);
}

// A refused configuration leaves the controller as it was.
int initialize(DOLVContext* ctx, const dolvCONFIG* cfg, bool withConfig) {
  return guarded(ctx, kBusyInitializing, "Initializing", [&] {
    if (withConfig && !configurationValid(cfg)) {
      dolvTrace("ERR: Initializing canceled: the configuration did not pass its verification\n");
      return 0;
    }
    // Cleared only after the verification, so a refused configuration leaves an earlier
    // initialization usable. If internalInitPolling then fails, the flag stays off and poll
    // refuses to run.
    updateStateFlags(ctx, DOLV_STATE_INITIALIZED, 0);
    return internalInitPolling(ctx, cfg);
  });
}

uint16_t poll(DOLVContext* ctx, int* notDue) {
  int due = 0;
  if (notDue) *notDue = 0;
  // Tested here as well as in guarded, so that a call made during initialization, when the
  // initialized flag is off, is reported as busy and not as uninitialized.
  if (!ctx || refuseWhenBusy(ctx, "Polling")) return 0;
  if (!(ctx->state & DOLV_STATE_INITIALIZED)) {
    dolvTrace("ERR: Polling canceled: not initialized (0x%lx)\n", static_cast<unsigned long>(ctx->state));
    return 0;
  }
  // due is filled by the cycle and copied out afterwards, so the caller's pointer may be null and
  // reads 0 after any refusal.
  const uint16_t n = guarded(ctx, kBusyPolling, "Polling", [&] { return internalPollModules(ctx, &due); });
  if (notDue) *notDue = due;
  return n;
}

}  // namespace

int DOLVInitialize(DOLVContext* ctx, const dolvCONFIG* config) {
  const int ok = initialize(ctx, config, true);
  // Set after guarded has returned, so the flag appears only on success and once the initializing
  // bit is off again.
  if (ok) updateStateFlags(ctx, 0, DOLV_STATE_INITIALIZED);
  return ok;
}

int DOLVInitializeDefault(DOLVContext* ctx) {
  const int ok = initialize(ctx, nullptr, false);
  if (ok) updateStateFlags(ctx, 0, DOLV_STATE_INITIALIZED);
  return ok;
}

int DOLVPoll(DOLVContext* ctx) { return DOLVPollEx(ctx, nullptr); }

int DOLVPollEx(DOLVContext* ctx, int* notDue) {
  int due = 0;
  const uint16_t n = poll(ctx, &due);
  if (notDue) *notDue = due;
  // A cycle that was not yet due counts as success: 0 modules with due set gives 1, while a
  // refused poll leaves both at 0 and gives 0.
  return n > 0 || due ? 1 : 0;
}

uint16_t DOLVPollCount(DOLVContext* ctx, int* notDue) { return poll(ctx, notDue); }

uint32_t DOLVClearAddresses(DOLVContext* ctx) {
  // The return type is spelled out because the literal 0 and the uint32_t result would otherwise
  // deduce two different types.
  return guarded(ctx, kBusyAddressing, "Clearing addresses", [&]() -> uint32_t {
    if (!ctx->port) return 0;
    wakeupDOLVModules(ctx);
    return clearModuleAddresses(ctx);
  });
}

uint16_t DOLVAddressAll(DOLVContext* ctx, int* stopped) {
  return guarded(ctx, kBusyAddressing, "Addressing all", [&]() -> uint16_t {
    // The wake-up comes before the first offer and inside the guard, so the host cannot start
    // another guarded operation in between.
    wakeupDOLVModules(ctx);
    return addressModules(ctx, stopped, 1);
  });
}

uint16_t DOLVAddressAll2(DOLVContext* ctx, int* stopped, uint16_t first) {
  return guarded(ctx, kBusyAddressing, "Addressing2 all", [&]() -> uint16_t {
    wakeupDOLVModules(ctx);
    return addressModules(ctx, stopped, first);
  });
}

int DOLVAddressSingle(DOLVContext* ctx, uint16_t address, uint16_t newAddress) {
  return guarded(ctx, kBusyAddressing, "Addressing single",
                 [&] { return internalAddressModule(ctx, address, newAddress); });
}

int DOLVQuerySingle(DOLVContext* ctx, uint16_t* address) {
  return guarded(ctx, kBusyAddressing, "Query single", [&] { return internalQueryModuleAddress(ctx, address); });
}

uint32_t DOLVScan(DOLVContext* ctx) {
  return guarded(ctx, kBusyScanning, "Scanning", [&] { return scanModules(ctx); });
}

int DOLVFlash(DOLVContext* ctx, int flag, uint16_t string, uint16_t module) {
  return guarded(ctx, kBusyScanning, "Flashing", [&] { return internalFlashModule(ctx, flag, string, module); });
}

int DOLVFlash2(DOLVContext* ctx, int flag, uint16_t address) {
  return guarded(ctx, kBusyScanning, "Flashing2", [&] { return internalFlashModule2(ctx, flag, address); });
}

// The busy test is made only for a file kind that is switched on, so with logging and recording
// both off the call returns 1 even during an operation.
int DOLVFlushFiles(DOLVContext* ctx) {
  if (!ctx) return 0;
  int result = 1;
  if (ctx->working.logger.logger) {
    if (refuseWhenBusy(ctx, "Flushing logfiles")) return 0;
    result = logOpenFile(ctx);
  }
  if (ctx->working.record.record) {
    if (refuseWhenBusy(ctx, "Flushing recfiles")) return 0;
    result = DOLVRecInit(ctx);
  }
  return result;
}

// ---- unguarded operations ----

int DOLVLogFlush(DOLVContext* ctx) {
  if (!ctx) return 0;
  // A logger that is switched off has nothing to flush, which counts as success.
  if (!ctx->working.logger.logger) return 1;
  return flushLogFiles(ctx);
}

uint32_t DOLVGetState(const DOLVContext* ctx) { return ctx ? ctx->state : 0; }
uint16_t DOLVGetAlarm(const DOLVContext* ctx) { return ctx ? ctx->sysAlarm : 0; }
// Unset is returned instead of 0, as 0 V would be a valid reading.
double DOLVGetRippleVoltage(const DOLVContext* ctx) { return ctx ? ctx->rippleVolt : DOLV_UNSET_REAL; }
uint32_t DOLVGetDischargeCount(const DOLVContext* ctx) { return ctx ? ctx->dischargeCounter : 0; }

int DOLVResetDischargeCount(DOLVContext* ctx) {
  if (!ctx) return 0;
  ctx->dischargeCounter = 0;
  recStoreCount(ctx, 0);
  return 1;
}

int DOLVCurrentSensorCommand(DOLVContext* ctx, uint16_t string, int flag) {
  // An index past the strings would reach the relay/aux devices or the broadcast address.
  if (!busReady(ctx) || string >= dolvStringCount(ctx)) return 0;
  // With flag 0x20 set, all strings share the first sensor: string 2 then uses BUS_ADDR_SENSOR +
  // 0, otherwise BUS_ADDR_SENSOR + 2.
  const uint16_t sensor = (ctx->working.system.nSysCfgFlags & 0x20) ? 0 : string;
  return busSensorCommand(ctx->port, static_cast<uint16_t>(BUS_ADDR_SENSOR + sensor), flag);
}

const DOLVRelayAuxSlot* DOLVGetRelayAux(const DOLVContext* ctx, uint16_t index) {
  // An index field of 0xFFFF marks an empty slot. The returned pointer refers to the slot inside
  // ctx, so it must not outlive ctx or be freed.
  if (!ctx || index >= DOLV_RELAYAUX_DEVICES || ctx->relayAux[index].index == 0xFFFF) return nullptr;
  return &ctx->relayAux[index];
}

int DOLVSetRelayAux(DOLVContext* ctx, uint16_t index, uint8_t offMask, uint8_t onMask) {
  if (!busReady(ctx) || index >= DOLV_RELAYAUX_DEVICES) return 0;
  DOLVRelayAuxSlot& slot = ctx->relayAux[index];
  if (slot.index == 0xFFFF) return 0;
  // A normally-closed contact is opened by energising its relay: its two masks swap.
  const uint8_t nc = slot.outNcMask & 0x0F;
  // Example with nc 0x02, offMask 0x01 and onMask 0x02: clearMask becomes 0x03 and setMask 0x00,
  // because closing the second contact means releasing its relay.
  const uint8_t clearMask = static_cast<uint8_t>((offMask & ~nc) | (onMask & nc));
  const uint8_t setMask = static_cast<uint8_t>((onMask & ~nc) | (offMask & nc));
  uint8_t relays = 0;
  if (!busSetRelays(ctx->port, static_cast<uint16_t>(BUS_ADDR_RELAYAUX + index), clearMask, setMask, &relays)) return 0;
  // The answer holds relay states, and the XOR turns them back into contact states: relays 0x00
  // with nc 0x02 is stored as 0x02, second contact closed. After a failed command the old value
  // stays.
  slot.relays = static_cast<uint8_t>(relays ^ nc);
  dolvTrace("dolvRAux[%d]: digiIn=0x%x relais=0x%x\n", static_cast<int>(index), static_cast<unsigned>(slot.inputs),
            static_cast<unsigned>(slot.relays));
  return 1;
}

// Counts up to the first empty slot, so used slots are expected without gaps: with 0, 1 and 3 in
// use the result is 2.
uint16_t DOLVGetRelayAuxCount(const DOLVContext* ctx) {
  if (!ctx) return 0;
  uint16_t n = 0;
  while (n < DOLV_RELAYAUX_DEVICES && ctx->relayAux[n].index != 0xFFFF) ++n;
  return n;
}

int DOLVGetClock(DOLVContext* ctx, std::tm* out) { return busReady(ctx) ? busGetClock(ctx->port, out) : 0; }
int DOLVSetClock(DOLVContext* ctx, const std::tm* in) { return busReady(ctx) ? busSetClock(ctx->port, in) : 0; }

int32_t DOLVSetBusTimeout(DOLVContext* ctx, int32_t milliseconds) {
  if (!busReady(ctx)) return 0;
  return busSetTimeout(ctx->port, milliseconds);
}

uint32_t DOLVGetBusValue(const DOLVContext* ctx, int kind) {
  // Kinds 1 and 2 map to array entries 0 and 1; the test keeps the index inside the array.
  if (!ctx || (kind != 1 && kind != 2)) return 0;
  return ctx->busValues[kind - 1];
}

bool DOLVCheckBusValue(const DOLVContext* ctx, int kind, uint32_t value) {
  // Kind 1 never matches, kind 2 matches when the value equals the second stored one, and other
  // kinds are accepted without a comparison.
  if (!ctx || kind == 1) return false;
  return kind != 2 || value == ctx->busValues[1];
}

int DOLVGetBusCounters(const DOLVContext* ctx, DOLVBusCOUNTERS* out) {
  if (!ctx || !out) return 0;
  out->bus = ctx->busCounters;
  // The size is taken from the destination, so the array in ctx must be at least as large. The
  // counters are copied and not reset.
  std::memcpy(out->converterErrors, ctx->converterErrors, sizeof out->converterErrors);
  out->status4000Count = ctx->status4000Count;
  return 1;
}
