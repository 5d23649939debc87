// Public operations of the device library's controller: the host hook, the equalizing pause and the dumps
// of the run-time records.
#pragma once
#include <cstdint>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvRecords.h"

// The host's function: context (null for port events), event class, code, data record (or a plain value for
// port events) and the reply word. Its result is not used. The library works with a hook that does nothing:
// every question has a default answer and progress never stops.
using DOLVHostHookProc = int (*)(DOLVContext* ctx, uint32_t eventClass, uint32_t code, void* data, uint32_t* reply);

// Installs the host's function for the whole process; null restores the one that does nothing.
// Returns the previous function (null while none was installed).
DOLVHostHookProc DOLVSetHostHook(DOLVHostHookProc hook);

// ---- Equalizing pause ----
// Pause (flag set, seconds > 0): the end timer runs for the seconds and equalizing is paused; otherwise the
// timer is cleared and the pause ends. 0 for a null context, else 1.
int DOLVPauseEqualizing(DOLVContext* ctx, int pause, uint32_t seconds);
// Ends an expired pause, or starts the timer for a pause pending from the configured end time (one whose end
// has come already ends at once).
int DOLVUpdateEqualizingTimer(DOLVContext* ctx);
// Seconds beyond the period, seconds elapsed (both 0 while the timer is stopped) and the period; each
// output may be null.
int DOLVGetEqualizingPause(DOLVContext* ctx, int64_t* overdue, int64_t* elapsed, int64_t* period);
int DOLVIsEqualizeTimerRunning(DOLVContext* ctx);
int DOLVIsEqualizingPaused(DOLVContext* ctx, int32_t* paused);

// ---- Dumps of the run-time records to the trace print ----
// Each prints its heading line ("systemINFO:\n", "stringHEADER:\n", ...) and then, for a record that is not
// null, the record's lines. A string's info is the string record: its header and values after the leading word.
void DOLVDumpSystemInfo(const systemINFO* info);
void DOLVDumpSystemHeader(const systemHEADER* header);
void DOLVDumpSystemValues(const systemVALUES* values);
void DOLVDumpStringInfo(const stringRECORD* string);
void DOLVDumpStringHeader(const stringHEADER* header);
void DOLVDumpStringValues(const stringVALUES* values);
void DOLVDumpModuleInfo(const moduleINFO* info);
void DOLVDumpModuleHeader(const moduleHEADER* header);
void DOLVDumpModuleValues(const moduleVALUES* values);
