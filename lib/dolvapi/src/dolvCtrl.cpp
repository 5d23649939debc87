// The controller's bus operations (bus open, flashing, addressing, clearing, scanning, each one-module command
// tried once more after 4 s) and the public operations with their busy guard.
#include "lib/dolvapi/src/dolvCtrl.h"

#include <sqlite3.h>

#include <cstdio>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvContextHooks.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvOperations.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/src/dolvTesting.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"

namespace {

constexpr char kSource[] = __FILE__;
constexpr uint32_t kRetryMs = 4000;
constexpr uint16_t kLastModuleAddress = 512;

// Line numbers of the retry messages, as the monitoring system's own tools know them.
constexpr int kLineFlash = 1723;
constexpr int kLineFlash2 = 1744;
constexpr int kLineAddress = 1782;
constexpr int kLineQuery = 1802;

bool busReady(const DOLVContext* ctx) { return ctx && ctx->port; }

// The first number of a revision text such as "02.01.07"; 0 when there is none.
unsigned firstNumber(const char* text, size_t size) {
  char buf[16] = {};
  for (size_t i = 0; i < size && i + 1 < sizeof buf && text[i]; ++i) buf[i] = text[i];
  unsigned n = 0;
  return std::sscanf(buf, "%u", &n) == 1 ? n : 0;
}

}  // namespace

const char* dolvCtrlSource() { return kSource; }

// ---- bus open ----

int DOLVOpenBus(DOLVContext* ctx, const char* portName) {
  if (!ctx) return 0;
  dolvTeardownPort(ctx);
  dolvTeardownBatteryDb(ctx);

  ctx->working.system.pollDelay = ctx->config.system.pollDelay;
  const uint32_t interval = static_cast<uint32_t>(ctx->working.system.pollDelay);
  ctx->port = busOpen(portName, &interval, &ctx->busCounters);
  if (ctx->port) {
    uint8_t version = 0;
    if (busQueryConverterVersion(ctx->port, &version)) {
      ctx->converterVersion = version;
      ctx->converterV5 = version >= 5 ? 1 : 0;
    } else {
      dolvTrace("Failed to query converter software version\n");
    }
    updateStateFlags(ctx, 0, DOLV_STATE_BUS_OPEN);
    busSetFrameCallback(ctx->port);
  }

  // Read-only: a missing database is never created empty. Without it the state of charge is simply unknown.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dolvBatteryDbPath(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    dolvTrace("Failed to load DOLV_Battery.db\n");
    sqlite3_close(db);
    db = nullptr;
  }
  ctx->batteryDb = db;
  return ctx->port ? 1 : 0;
}

void DOLVCloseBus(DOLVContext* ctx) {
  if (!ctx) return;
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
  const uint32_t address = static_cast<uint32_t>(string) * s->modules.count + module + 1;
  if (address >= 0xFFFF) return 0;
  const uint16_t a = static_cast<uint16_t>(address);
  if (int r = busFlashModule(ctx->port, a, flag)) return r;
  dolvTrace("%s[%d]%s: Flashing module failed, trying again in %d seconds.\n", kSource, kLineFlash,
            "internalFlashModule", 4);
  utilSleep(kRetryMs);
  return busFlashModule(ctx->port, a, flag);
}

int internalFlashModule2(DOLVContext* ctx, int flag, uint16_t address) {
  if (!busReady(ctx)) return 0;
  if (int r = busFlashModule(ctx->port, address, flag)) return r;
  dolvTrace("%s[%d]%s: Flashing2 module failed, trying again in %d seconds.\n", kSource, kLineFlash2,
            "internalFlashModule2", 4);
  utilSleep(kRetryMs);
  return busFlashModule(ctx->port, address, flag);
}

int internalAddressModule(DOLVContext* ctx, uint16_t oldAddress, uint16_t newAddress) {
  if (!busReady(ctx)) return 0;
  bool versionRetried = false;
  // The set-address protocol depends on the module revision; read it from this module while unknown.
  // Asked once (with its retry): a module that reports revision 0 must not keep the loop going.
  if (ctx->moduleRevision == 0) {
    moduleHEADER h{};
    moduleResetHeader(&h);
    if (!busQueryModuleHeader(ctx->port, oldAddress, &h)) {
      versionRetried = true;
      utilSleep(kRetryMs);
      moduleResetHeader(&h);
      if (!busQueryModuleHeader(ctx->port, oldAddress, &h)) return 0;
    }
    ctx->moduleRevision = static_cast<uint8_t>(firstNumber(h.swRev, sizeof h.swRev));
  }
  const int r = busSetAddress(ctx->port, ctx->moduleRevision, oldAddress, newAddress);
  if (r || versionRetried) return r;
  dolvTrace("%s[%d]%s: Setting module address failed, trying again in %d seconds.\n", kSource, kLineAddress,
            "internalAddressModule", 4);
  utilSleep(kRetryMs);
  return busSetAddress(ctx->port, ctx->moduleRevision, oldAddress, newAddress);
}

int internalQueryModuleAddress(DOLVContext* ctx, uint16_t* address) {
  if (!busReady(ctx)) return 0;
  if (int r = busQueryAddress(ctx->port, address)) return r;
  dolvTrace("%s[%d]%s: Querying module address failed, trying again in %d seconds.\n", kSource, kLineQuery,
            "internalQueryModuleAddress", 4);
  utilSleep(kRetryMs);
  return busQueryAddress(ctx->port, address);
}

// ---- addressing, clearing, scanning ----

uint16_t addressModules(DOLVContext* ctx, int* stopped, uint16_t first) {
  if (!busReady(ctx) || first == 0) return 0;
  if (stopped) *stopped = 0;
  uint16_t last = static_cast<uint16_t>(first - 1);
  uint32_t assigned = 0;
  uint32_t wrongCount = 0;
  // Addresses above 512 belong to the converter, the sensors, the relay/aux devices and the broadcast.
  for (uint32_t a = first; a <= kLastModuleAddress; ++a) {
    const uint16_t address = static_cast<uint16_t>(a);
    if (!busAddrModeOffer(ctx->port, address)) break;
    int answered = 0;
    int wrong = 0;
    for (;;) {
      uint16_t wrongValue = 0;
      int wrongNow = 0;
      answered = busAddrModeReceive(ctx->port, address, &wrongNow, &wrongValue);
      if (wrongNow) {
        wrong = 1;
        ++wrongCount;
      }
      if (answered) break;
      if (!notifyProgress(ctx, DOLV_NOTIFY_ADDRESS, static_cast<uint16_t>(assigned), -1, 0)) {
        if (stopped) *stopped = 1;
        break;
      }
    }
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
    if (busSetAddress(ctx->port, ctx->moduleRevision, static_cast<uint16_t>(a), 0)) ++count;
    if (!notifyProgress(ctx, DOLV_NOTIFY_CLEAR, static_cast<uint16_t>(a), -1, 0)) break;
  }
  return count;
}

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

int queryModuleAlarmState(DOLVContext* ctx, const moduleRECORD* module, uint16_t address) {
  if (!ctx) return 1;
  uint16_t state = 0;
  if (!busGetState(ctx->port, address, &state)) {
    dolvTrace("Err: failed to query alarm state for module(%2d)\n", static_cast<int>(address));
    return 0;
  }
  unsigned major = 0, minor = 0;
  uint32_t type = DOLV_UNSET_U32;
  if (module) {
    char hw[sizeof module->header.hwRev + 1] = {};
    for (size_t i = 0; i < sizeof module->header.hwRev; ++i) hw[i] = module->header.hwRev[i];
    if (std::sscanf(hw, "%u.%u", &major, &minor) != 2) major = minor = 0;
    type = module->header.type;
  }
  return moduleConfigBitSet(type, static_cast<uint8_t>(major), static_cast<uint8_t>(minor), state);
}

// ---- unguarded operations ----

int32_t DOLVSetBusTimeout(DOLVContext* ctx, int32_t milliseconds) {
  if (!busReady(ctx)) return 0;
  return busSetTimeout(ctx->port, milliseconds);
}

uint32_t DOLVGetState(const DOLVContext* ctx) { return ctx ? ctx->state : 0; }
