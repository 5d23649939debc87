// Teardown steps of the context that belong to the bus, record and log parts; empty where those parts do not exist yet.
#include "lib/dolvapi/src/dolvContextHooks.h"

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvLogRing.h"
#include "lib/dolvapi/src/dolvRecorder.h"
#include "lib/dolvapi/src/dolvRecords.h"

void dolvTeardownPort(DOLVContext*) {}
void dolvTeardownBatteryDb(DOLVContext*) {}
void dolvTeardownModules(DOLVContext* ctx) { dolvFreeModules(ctx); }
void dolvTeardownStrings(DOLVContext* ctx) { dolvFreeStrings(ctx); }
void dolvTeardownRecorder(DOLVContext* ctx) { dolvRecTeardown(ctx); }
int dolvTeardownLog(DOLVContext* ctx) { return dolvLogTeardown(ctx); }
