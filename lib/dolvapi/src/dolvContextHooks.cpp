// Teardown steps of the context that belong to the bus, record and log parts.
#include "lib/dolvapi/src/dolvContextHooks.h"

#include <sqlite3.h>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvLogRing.h"
#include "lib/dolvapi/src/dolvRecorder.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/src/dolvTrace.h"

void dolvTeardownPort(DOLVContext* ctx) {
  if (!ctx->port) return;
  // The host hears that the bus is gone, as with every change of the state word.
  updateStateFlags(ctx, 0x2, 0);
  busClose(ctx->port);
  ctx->port = nullptr;
}
void dolvTeardownBatteryDb(DOLVContext* ctx) {
  sqlite3_close(ctx->batteryDb);  // harmless on a handle never opened
  ctx->batteryDb = nullptr;
}
void dolvTeardownModules(DOLVContext* ctx) { dolvFreeModules(ctx); }
void dolvTeardownStrings(DOLVContext* ctx) { dolvFreeStrings(ctx); }
void dolvTeardownRecorder(DOLVContext* ctx) { dolvRecTeardown(ctx); }
int dolvTeardownLog(DOLVContext* ctx) { return dolvLogTeardown(ctx); }

void dolvTraceRefusal(const DOLVContext* ctx, const char* what) {
  dolvTrace("ERR: %s canceled: another operation(0x%lx) is in progress\n", what,
            static_cast<unsigned long>(ctx->state));
}

bool dolvRefuseTeardownInHostCall(const DOLVContext* ctx, const char* what) {
  if (!dolvInHostCall()) return false;
  dolvTraceRefusal(ctx, what);
  return true;
}
