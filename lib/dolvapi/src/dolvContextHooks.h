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
