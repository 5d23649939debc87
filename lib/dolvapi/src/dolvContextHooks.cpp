// Teardown steps of the context owned by later parts of the library; empty until those parts exist.
#include "lib/dolvapi/src/dolvContextHooks.h"

#include "lib/dolvapi/src/dolvContext.h"

void dolvTeardownPort(DOLVContext*) {}
void dolvTeardownBatteryDb(DOLVContext*) {}
void dolvTeardownModules(DOLVContext*) {}
void dolvTeardownStrings(DOLVContext* ctx) { ctx->nStrings = 0; }
void dolvTeardownRecorder(DOLVContext*) {}
int dolvTeardownLog(DOLVContext*) { return 1; }
