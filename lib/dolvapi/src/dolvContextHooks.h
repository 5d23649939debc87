// Internal: teardown steps of the context that belong to the bus, record and log parts of the library.
#pragma once

struct DOLVContext;

// Each step is a no-op until its part of the library exists; the context calls them in this order.
void dolvTeardownPort(DOLVContext* ctx);          // clear state flag 0x2, close and free the bus port
void dolvTeardownBatteryDb(DOLVContext* ctx);     // close the battery-model database
void dolvTeardownModules(DOLVContext* ctx);       // release the module records and their array
void dolvTeardownStrings(DOLVContext* ctx);       // release the string records, count to 0
void dolvTeardownRecorder(DOLVContext* ctx);      // recCloseFile
int dolvTeardownLog(DOLVContext* ctx);            // logCloseFile; 0 when the close failed

// "ERR: <what> canceled: another operation(0x<state word>) is in progress", the guard's refusal.
void dolvTraceRefusal(const DOLVContext* ctx, const char* what);
// Closing or reopening the bus, or destroying the context, from inside a host notification would free what the
// library call below it still uses (a bus function announces a frame before it reads the answer; a scan goes
// on with the context after its progress question). Such a request is refused with the guard's refusal:
// true when refused.
bool dolvRefuseTeardownInHostCall(const DOLVContext* ctx, const char* what);
