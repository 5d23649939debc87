// Teardown steps of the context that belong to the bus, record and log parts.
#include "lib/dolvapi/src/dolvContextHooks.h"

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvLogRing.h"
#include "lib/dolvapi/src/dolvRecorder.h"
#include "lib/dolvapi/src/dolvRecords.h"

void dolvTeardownPort(DOLVContext* ctx) {
  ctx->state &= ~0x2u;
  busClose(ctx->port);
  ctx->port = nullptr;
}
void dolvTeardownBatteryDb(DOLVContext*) {}
void dolvTeardownModules(DOLVContext* ctx) { dolvFreeModules(ctx); }
void dolvTeardownStrings(DOLVContext* ctx) { dolvFreeStrings(ctx); }
void dolvTeardownRecorder(DOLVContext* ctx) { dolvRecTeardown(ctx); }
int dolvTeardownLog(DOLVContext* ctx) { return dolvLogTeardown(ctx); }
