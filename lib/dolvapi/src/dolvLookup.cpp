// Look-ups of modules in the context's string records, and the percent scale of a module's bypass byte.
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvRecords.h"

// Looks modules up through the context's string records and answers bad input with fixed values
// instead of an error: 0 for a null context or module, 0xFFFF for an index that does not exist.
uint32_t impcPercentOfModule(const DOLVContext* ctx, const moduleRECORD* module) {
  if (!ctx || !module) return 0;
  return impcPercent(ctx, module->lastByps);
}

// Multiplies by this string's own module count: string 2 with 40 modules, module 5, gives 85.
uint16_t moduleSerialIndex(const DOLVContext* ctx, uint16_t string, uint16_t module) {
  const stringRECORD* s = dolvGetString(ctx, string);
  if (!s) return 0xFFFF;
  uint16_t n = s->modules.count;
  if (module >= n) return 0xFFFF;
  return static_cast<uint16_t>(static_cast<uint32_t>(string) * n + module);
}

// Both outputs are optional and hold 0xFFFF unless a match is found; with duplicate addresses the
// lowest string, then the lowest module, wins.
int findModuleByAddress(const DOLVContext* ctx, uint16_t address, uint16_t* string, uint16_t* module) {
  if (string) *string = 0xFFFF;
  if (module) *module = 0xFFFF;
  uint16_t nStrings = dolvStringCount(ctx);
  for (uint16_t i = 0; i < nStrings; ++i) {
    const stringRECORD* s = dolvGetString(ctx, i);
    if (!s || !s->modules.records) continue;
    for (uint16_t j = 0; j < s->modules.count; ++j) {
      if (s->modules.records[j].header.addr == address) {
        if (string) *string = i;
        if (module) *module = j;
        return 1;
      }
    }
  }
  return 0;
}
