// Dumps of the controller's run-time records: a heading line, then the record's lines.
#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"

// Writes each heading first and then passes the record's pointer to a print helper, without
// changing the record. The heading therefore appears even for a null record, and where no test is
// made here, the helper has to cope with the null.
void DOLVDumpSystemInfo(const systemINFO* info) {
  dolvTrace("systemINFO:\n");
  printSystemInfoState(info);
}

void DOLVDumpSystemHeader(const systemHEADER* header) {
  dolvTrace("systemHEADER:\n");
  printSystemInfoLines(header);
}

void DOLVDumpSystemValues(const systemVALUES* values) {
  dolvTrace("systemVALUES:\n");
  // The two fields are read here, so null has to be caught before the call.
  if (values) printStateAlarmLines(values->state, values->alarm);
}

void DOLVDumpStringInfo(const stringRECORD* string) {
  dolvTrace("stringINFO:\n");
  // Header and values are members of the record, so their addresses may only be formed from a
  // valid pointer.
  if (!string) return;
  dumpStringHeader(&string->header);
  dumpStringValues(&string->values);
}

void DOLVDumpStringHeader(const stringHEADER* header) {
  dolvTrace("stringHEADER:\n");
  dumpStringHeader(header);
}

void DOLVDumpStringValues(const stringVALUES* values) {
  dolvTrace("stringVALUES:\n");
  dumpStringValues(values);
}

void DOLVDumpModuleInfo(const moduleINFO* info) {
  dolvTrace("moduleINFO:\n");
  dumpModuleInfo(info);
}

void DOLVDumpModuleHeader(const moduleHEADER* header) {
  dolvTrace("moduleHEADER:\n");
  dumpModuleHeader(header);
}

void DOLVDumpModuleValues(const moduleVALUES* values) {
  dolvTrace("moduleVALUES:\n");
  dumpModuleValues(values);
}
