// Module and string records: resets to the unset marks, module arrays with their rings, string array, dumps.
#include "lib/dolvapi/src/dolvRecords.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvTrace.h"

namespace {

// Creates, resets, reads and frees the module and string records. Module arrays grow by one record
// at a time through appendRecord, which serves both a moduleARRAY and the context's own list; a
// successful append moves the array, so record pointers taken earlier are no longer valid. Each
// module record owns four rings, which freeRecords releases before the array. String records hold
// a list of modules but do not own it: resetting or freeing strings leaves the modules alone.
void setText(char* dst, size_t size, const char* text) {
  std::memset(dst, 0, size);
  std::strncpy(dst, text, size - 1);
}

// Bounded copy of a fixed-size text field for printing.
template <size_t N>
struct FieldText {
  // The field may fill its N bytes without a terminator, so the copy has one byte more.
  explicit FieldText(const char (&src)[N]) {
    std::memcpy(buf, src, N);
    buf[N] = '\0';
  }
  char buf[N + 1];
};

void clearRing(libSumWindow* w) {
  sumClear(w);
}

}  // namespace

void moduleResetHeader(moduleHEADER* h) {
  if (!h) return;
  h->addr = DOLV_UNSET_U16;
  h->type = DOLV_UNSET_U32;
  setText(h->hwRev, sizeof h->hwRev, "-1");
  setText(h->swRev, sizeof h->swRev, "-1");
}

void moduleResetVALUES(moduleVALUES* v) {
  if (!v) return;
  v->temp = DOLV_UNSET_REAL;
  v->volt = DOLV_UNSET_REAL;
  v->impc = DOLV_UNSET_REAL;
  v->byps = DOLV_UNSET_U8;
  v->alarm = 0;
  v->alarm2 = 0;
}

void moduleResetInfo(moduleINFO* info) {
  if (!info) return;
  moduleResetHeader(&info->header);
  moduleResetVALUES(&info->values);
}

// Takes the record back to unset, its address and type included, so a caller that needs the header
// must write it afterwards. The rings are emptied but not released.
void moduleResetValues(moduleRECORD* m) {
  if (!m) return;
  moduleResetHeader(&m->header);
  moduleResetVALUES(&m->values);
  clearRing(&m->tempRing);
  clearRing(&m->voltRing);
  clearRing(&m->impcRing);
  clearRing(&m->bypsRing);
  m->moduleFlags = 0;
  m->counter = 0;
  m->userValue = 0;
  m->field1 = 0;
  m->impcDiscards = 0;
  m->field2 = 0;
  m->lastImpcRaw = DOLV_UNSET_U16;
  m->cellCount = 0;
}

// The reset comes first, while the rings still exist. moduleAllocRings also calls this on a new,
// zeroed record and after a partly failed allocation, so it has to cope with rings that were not
// set up.
void moduleFreeRings(moduleRECORD* m) {
  if (!m) return;
  moduleResetValues(m);
  sumFree(&m->tempRing);
  sumFree(&m->voltRing);
  sumFree(&m->impcRing);
  sumFree(&m->bypsRing);
}

// Frees the record's old rings before it makes new ones, so the record must be zeroed or already
// in use, not raw memory.
int moduleAllocRings(moduleRECORD* m, const systemCONFIG* sys) {
  if (!m || !sys) return 0;
  moduleFreeRings(m);
  // The chain stops at the first ring that fails; those made before it are then released, so a
  // record ends up with four rings or none.
  bool ok = sumInit(&m->tempRing, sys->tempAvgWnd) && sumInit(&m->voltRing, sys->voltAvgWnd) &&
            sumInit(&m->impcRing, sys->impAvgWnd) && sumInit(&m->bypsRing, 3);
  if (!ok) {
    moduleFreeRings(m);
    return 0;
  }
  moduleResetValues(m);
  return 1;
}

void stringResetHeader(stringHEADER* h) {
  if (h) h->cbSize = DOLV_TAG_STRING_HEADER;
}

void stringResetValues(stringVALUES* v) {
  if (!v) return;
  v->cbSize = DOLV_TAG_STRING_VALUES;
  v->state = 0;
  v->ampDC = v->ampB = v->totalVolt = v->avgVolt = DOLV_UNSET_REAL;
  v->extra = v->ampMagnitude = DOLV_UNSET_REAL;
  v->alarm = 0;
  v->ampAC = DOLV_UNSET_REAL;
}

void stringResetInfo(stringINFO* info) {
  if (!info) return;
  stringResetHeader(&info->header);
  stringResetValues(&info->values);
}

void stringReset(stringRECORD* s) {
  if (!s) return;
  stringResetHeader(&s->header);
  stringResetValues(&s->values);
  s->index1 = -1;
  s->index2 = DOLV_UNSET_U16;
  stringEQSTATS& st = s->stats;
  st.totalVolt = st.value2 = st.value3 = st.thresholdVolt = st.avgModuleVolt = DOLV_UNSET_REAL;
  // Minima start high and maxima low, so that a first reading replaces them.
  st.minModuleVolt = 9999.0;
  st.maxModuleVolt = 0.0;
  st.value8 = st.value9 = DOLV_UNSET_REAL;
  st.minBypsPercent = 100;
  st.maxBypsPercent = 0;
  st.value10 = st.value11 = DOLV_UNSET_REAL;
  st.min2 = 9999.0;
  st.max2 = 0.0;
  // For the polling cycle, word1 at 0 means that no thermal runaway time is running.
  st.word1 = st.word2 = 0;
  // Drops the list without freeing it; the records must still be reachable elsewhere to be
  // released.
  s->modules = moduleARRAY{0, nullptr};
}

void stringResetWithModules(stringRECORD* s, const moduleARRAY* modules) {
  if (!s) return;
  stringReset(s);
  // Copies the count and the pointer, not the records: string and source share the same modules,
  // and an append to the source leaves the string with an old pointer.
  if (modules) s->modules = *modules;
}

namespace {

// Adds one record at the end and answers its index, or DOLV_UNSET_U16 on failure, in which case
// the array and count are unchanged.
uint16_t appendRecord(uint16_t* count, moduleRECORD** records, const systemCONFIG* sys, const uint8_t* header16) {
  // The count stops short of DOLV_UNSET_U16, so a valid index cannot be mistaken for the failure
  // mark.
  if (!count || !records || !sys || *count == DOLV_UNSET_U16 - 1) return DOLV_UNSET_U16;
  uint16_t n = *count;
  auto* grown = static_cast<moduleRECORD*>(std::calloc(size_t(n) + 1, sizeof(moduleRECORD)));
  if (!grown) return DOLV_UNSET_U16;
  // The plain copy hands the rings over to the new array, so the old one is later released with
  // free alone; moduleFreeRings on it would destroy rings in use.
  if (n) std::memcpy(grown, *records, n * sizeof(moduleRECORD));
  moduleRECORD* m = &grown[n];
  if (!moduleAllocRings(m, sys)) {
    std::free(grown);  // the old array and its records stay as they were
    return DOLV_UNSET_U16;
  }
  if (header16) {
    // Address, type and the first revision bytes, as the bus scan delivers them.
    uint8_t* dst = reinterpret_cast<uint8_t*>(&m->header);
    // Has to follow moduleAllocRings, which resets the header. The caller must supply 16 bytes.
    std::memcpy(dst, header16, 16);
  }
  std::free(*records);
  *records = grown;
  *count = static_cast<uint16_t>(n + 1);
  return n;
}

void freeRecords(uint16_t* count, moduleRECORD** records) {
  if (!count || !records) return;
  // Rings go first, since their pointers lie in the array. Pointer and count are zeroed at the
  // end, so a second call does nothing.
  for (uint16_t i = 0; *records && i < *count; ++i) moduleFreeRings(&(*records)[i]);
  std::free(*records);
  *records = nullptr;
  *count = 0;
}

}  // namespace

uint16_t moduleArrayAppend(moduleARRAY* a, const systemCONFIG* sys, const uint8_t* header16) {
  if (!a) return DOLV_UNSET_U16;
  return appendRecord(&a->count, &a->records, sys, header16);
}

void moduleArrayFree(moduleARRAY* a) {
  if (a) freeRecords(&a->count, &a->records);
}

void moduleArrayReset(moduleARRAY* a) {
  for (uint16_t i = 0; a && a->records && i < a->count; ++i) moduleResetValues(&a->records[i]);
}

uint16_t moduleArrayCount(const moduleARRAY* a) { return a ? a->count : 0; }

moduleRECORD* moduleArrayGet(const moduleARRAY* a, uint16_t index) {
  if (!a || !a->records || index >= a->count) return nullptr;
  return &a->records[index];
}

// Answers 1 after a full walk, also over an empty list, and 0 when the callback ends it or the
// list or callback is null.
int moduleArrayForEach(const moduleARRAY* a, moduleCALLBACK cb, void* user) {
  if (!a || !cb) return 0;
  for (uint16_t i = 0; a->records && i < a->count; ++i) {
    int r = cb(&a->records[i], user);
    if (r == 0) return 0;
  }
  return 1;
}

uint16_t dolvAppendModule(DOLVContext* ctx, const uint8_t* header16) {
  if (!ctx) return DOLV_UNSET_U16;
  return appendRecord(&ctx->nModules, &ctx->modules, &ctx->config.system, header16);
}

void dolvFreeModules(DOLVContext* ctx) {
  if (ctx) freeRecords(&ctx->nModules, &ctx->modules);
}

moduleRECORD* dolvGetModule(const DOLVContext* ctx, uint16_t string, uint16_t module) {
  if (!ctx) return nullptr;
  // DOLV_UNSET_U16 as string makes module an index into the context's whole list; otherwise it
  // counts within the string.
  if (string == DOLV_UNSET_U16) {
    if (!ctx->modules || module >= ctx->nModules) return nullptr;
    return &ctx->modules[module];
  }
  const stringRECORD* s = dolvGetString(ctx, string);
  return s ? moduleArrayGet(&s->modules, module) : nullptr;
}

int dolvAllocStrings(DOLVContext* ctx, uint16_t n, const stringCONFIG* cfg) {
  if (!ctx || n == 0 || n > DOLV_MAX_STRINGS) return 0;
  // The old strings go before the new ones are allocated, so a failed allocation leaves the
  // context without strings.
  dolvFreeStrings(ctx);
  auto* arr = static_cast<stringRECORD*>(std::calloc(n, sizeof(stringRECORD)));
  if (!arr) return 0;
  for (uint16_t i = 0; i < n; ++i) {
    // Reset at once, so a string read before the first poll shows unset values, not zeros.
    stringReset(&arr[i]);
    if (cfg) {
      std::memcpy(arr[i].header.szName, cfg->stringNames[i], sizeof arr[i].header.szName);
      // A name that fills the field loses its last character, so that the text ends in a zero
      // byte.
      arr[i].header.szName[sizeof arr[i].header.szName - 1] = '\0';
    }
  }
  ctx->strings = arr;
  ctx->nStrings = n;
  return 1;
}

void dolvFreeStrings(DOLVContext* ctx) {
  if (!ctx) return;
  for (uint16_t i = 0; ctx->strings && i < ctx->nStrings; ++i) stringReset(&ctx->strings[i]);
  std::free(ctx->strings);
  ctx->strings = nullptr;
  ctx->nStrings = 0;
}

uint16_t dolvStringCount(const DOLVContext* ctx) { return ctx ? ctx->nStrings : 0; }

stringRECORD* dolvGetString(const DOLVContext* ctx, uint16_t index) {
  if (!ctx || !ctx->strings || index >= ctx->nStrings) return nullptr;
  return &ctx->strings[index];
}

int dolvForEachString(const DOLVContext* ctx, stringCALLBACK cb, void* user) {
  if (!ctx || !cb) return 0;
  for (uint16_t i = 0; ctx->strings && i < ctx->nStrings; ++i) {
    int r = cb(&ctx->strings[i], user);
    if (r == 0) return 0;
  }
  return 1;
}

// 0x600000 here and 0x1800000 in the next function make up the mask 0x1E00000 with which the
// polling cycle collects the voltage bits.
uint32_t stringVoltAlarmBits(const stringRECORD* s) { return s ? s->values.state & 0x600000u : 0; }
uint32_t stringVoltWarningBits(const stringRECORD* s) { return s ? s->values.state & 0x1800000u : 0; }

moduleHEADER* moduleGetHeader(moduleRECORD* m) { return m ? &m->header : nullptr; }
moduleVALUES* moduleGetValues(moduleRECORD* m) { return m ? &m->values : nullptr; }
uint32_t moduleGetType(const moduleRECORD* m) { return m ? m->header.type : 0; }
uint16_t moduleGetAddr(const moduleRECORD* m) { return m ? m->header.addr : 0; }
uint16_t moduleGetAlarm(const moduleRECORD* m) { return m ? m->values.alarm : 0; }
void moduleSetAlarm(moduleRECORD* m, uint16_t alarm) {
  if (m) m->values.alarm = alarm;
}
void moduleOrAlarm(moduleRECORD* m, uint16_t bits) {
  if (m) m->values.alarm = static_cast<uint16_t>(m->values.alarm | bits);
}
// A null record gives 0, not the unset mark, so a caller that may hold null has to check for it
// first.
double moduleGetTemp(const moduleRECORD* m) { return m ? m->values.temp : 0.0; }
double moduleGetVolt(const moduleRECORD* m) { return m ? m->values.volt : 0.0; }
uint8_t moduleGetByps(const moduleRECORD* m) { return m ? m->values.byps : 0; }
double moduleGetImpc(const moduleRECORD* m) { return m ? m->values.impc : 0.0; }

void dumpStringHeader(const stringHEADER* h) {
  if (!h) return;
  dolvTrace(" cbSize               : 0x%x\n", unsigned(h->cbSize));
  // The temporary FieldText lives until the dolvTrace call has ended, so its buffer must not be
  // kept for later use.
  dolvTrace(" szName               : %s\n", FieldText(h->szName).buf);
  dolvTrace(" szCurrentSensorHwRev : %s\n", FieldText(h->szCurrentSensorHwRev).buf);
  dolvTrace(" szCurrentSensorSwRev : %s\n", FieldText(h->szCurrentSensorSwRev).buf);
}

void dumpStringValues(const stringVALUES* v) {
  if (!v) return;
  dolvTrace(" state           : 0x%lx\n", static_cast<unsigned long>(v->state));
  dolvTrace(" amp(DC)         : %.1f %s\n", v->ampDC, utilNilTextReal(v->ampDC));
  dolvTrace(" amp(AC)         : %.1f %s\n", v->ampAC, utilNilTextReal(v->ampAC));
  dolvTrace(" total voltage   : %.3f %s\n", v->totalVolt, utilNilTextReal(v->totalVolt));
  dolvTrace(" average voltage : %.3f %s\n", v->avgVolt, utilNilTextReal(v->avgVolt));
  dolvTrace(" alarm : 0x%lx\n", static_cast<unsigned long>(v->alarm));
  dolvTrace(" alarm2: 0x%x\n", unsigned(v->alarm2));
}

void dumpStringInfo(const stringINFO* info) {
  if (!info) return;
  dumpStringHeader(&info->header);
  dumpStringValues(&info->values);
}

void dumpModuleHeader(const moduleHEADER* h) {
  if (!h) return;
  dolvTrace(" addr : %hu\n", h->addr);
  dolvTrace(" type : 0x%x\n", unsigned(h->type));
  dolvTrace(" hwRev: %s\n", FieldText(h->hwRev).buf);
  dolvTrace(" swRev: %s\n", FieldText(h->swRev).buf);
}

void dumpModuleValues(const moduleVALUES* v) {
  if (!v) return;
  dolvTrace(" alarm: 0x%x\n", unsigned(v->alarm));
  dolvTrace(" temp: %.1f %s\n", v->temp, utilNilTextReal(v->temp));
  dolvTrace(" volt: %.3f %s\n", v->volt, utilNilTextReal(v->volt));
  dolvTrace(" byps: %hu %s\n", static_cast<unsigned short>(v->byps), utilNilText8(v->byps));
  dolvTrace(" impc: %.2f %s\n", v->impc, utilNilTextReal(v->impc));
}

void dumpModuleInfo(const moduleINFO* info) {
  if (!info) return;
  dumpModuleHeader(&info->header);
  dumpModuleValues(&info->values);
}
