// Module readings into the module's rings: firmware quirks, offsets, the impedance hold-once and discard filter.
#include "lib/dolvapi/src/dolvImpedance.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"

namespace {

// An empty ring takes its first sample in every slot, so that sample is the whole average at once.
void ringTake(libSumWindow* w, uint16_t v) {
  if (sumCount(w) == 0)
    sumFill(w, v);
  else
    sumAdd(w, v);
}

// Offsets saturate: a negative offset on a low reading must not wrap round into a false high alarm.
uint8_t offsetTemperature(uint8_t code, int offset) {
  // The sum is formed as int, so it can go below zero before it is clamped: code 3 with offset -8
  // gives 0. The upper limit of 254 keeps 255 free for "no value".
  const int v = code + offset;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 254 ? 254 : v);
}
uint16_t offsetImpedance(uint16_t word, int offset) {
  // The ceiling lies just below IMPC_BLOWN_FUSE, so a corrected value cannot turn into one of the
  // condition words or into 0xFFFF.
  const int v = word + offset;
  return static_cast<uint16_t>(v < 0 ? 0 : v > 0xFFFB ? 0xFFFB : v);
}

template <size_t N>
void setText(char (&field)[N], const char* text) {
  // Pads with zeros and cuts at N. A text that fills the field has no terminator, so readers must
  // bound their access or copy it into a longer buffer, as moduleHwRevision does.
  std::memset(field, 0, N);
  std::memcpy(field, text, strnlen(text, N));
}

}  // namespace

void moduleStoreReading(moduleRECORD* m, const moduleREADING* reading, const moduleAUX* aux,
                        const moduleOFFSETS* offsets, int cached, double cachedImpc, int noReading) {
  if (!m || !reading) return;
  // Stored before the noReading branch, because a voltage-only poll delivers this value and
  // nothing else.
  if (reading->voltage != 0xFFFF) {
    uint16_t mv = reading->voltage;
    if (m->moduleFlags & MODF_VOLT_HACK) {
      // These firmwares read 130 mV low.
      const double v = std::round((utilRoundTo(mv / 1000.0, 3) + 0.13) * 1000.0);
      // 12000 mV becomes 12130. The cap at 0xFFFE keeps the result apart from the "no value" mark.
      mv = static_cast<uint16_t>(v > 0xFFFE ? 0xFFFE : v);
    }
    ringTake(&m->voltRing, mv);
  }
  if (noReading) {
    // Temperature, impedance and bypass are left alone here, so their rings keep the samples of
    // the last full reading.
    m->moduleState = 4096;
  } else {
    m->moduleState = reading->state;
    if (reading->temperature != 255) {
      // The module's own offset wins over the global one. The global offset is in degrees and the
      // code counts half degrees, so 1.5 becomes 3.
      int offset = 0;
      if (m->moduleFlags & MODF_TEMP_OFFSET)
        offset = m->tempOffset;
      else if ((m->moduleFlags & MODF_GLOBAL_TEMP_OFFSET) && offsets)
        offset = utilRoundInt(2.0 * offsets->temperature);
      ringTake(&m->tempRing, offsetTemperature(reading->temperature, offset));
    }
    const uint16_t word = reading->impedance;
    bool take = word != 0xFFFF;
    // A cached word is no new measurement, so it neither starts nor ends a run and leaves
    // lastImpcRaw unchanged.
    if (take && !cached) {
      // The first out-of-upper-range word of a run is held back once; a repeated one counts.
      if (word != IMPC_UPPER_RANGE) {
        // Any other word ends the run, so the next upper-range word is held back again.
        m->moduleFlags = static_cast<uint16_t>(m->moduleFlags & ~MODF_IMPC_HELD);
        m->lastImpcRaw = word;
      } else if (!(m->moduleFlags & MODF_IMPC_HELD)) {
        m->moduleFlags = static_cast<uint16_t>(m->moduleFlags | MODF_IMPC_HELD);
        take = false;
      } else {
        m->lastImpcRaw = word;
      }
    }
    // Condition words stop here: averaged as numbers near 65535 they would swamp the ring.
    if (take && word != IMPC_UPPER_RANGE && word != IMPC_LOWER_RANGE && word != IMPC_BLOWN_FUSE) {
      int offset = 0;
      if (m->moduleFlags & MODF_IMPC_OFFSET)
        offset = m->impcOffset;
      else if ((m->moduleFlags & MODF_GLOBAL_IMPC_OFFSET) && offsets)
        offset = utilRoundInt(100.0 * offsets->impedance);
      const uint16_t value = offsetImpedance(word, offset);
      // Once the ring has samples, a cached reading adds nothing, or the same measurement would
      // count twice. While it is empty, even a cached one may fill it, if the filter lets it
      // through.
      if (sumCount(&m->impcRing) > 0) {
        if (!cached && !impcDiscardCheck(m, value, cachedImpc, 0)) sumAdd(&m->impcRing, value);
      } else if (!impcDiscardCheck(m, value, cachedImpc, cached)) {
        sumFill(&m->impcRing, value);
      }
    }
    if (reading->bypass != 255) {
      m->lastByps = reading->bypass;
      ringTake(&m->bypsRing, reading->bypass);
    }
  }
  // Handled apart from noReading. A word of 0xFFFF keeps the value stored earlier.
  if (aux) {
    if (aux->words[0] != 0xFFFF) m->impcAux1 = aux->words[0];
    if (aux->words[1] != 0xFFFF) m->impcAux2 = aux->words[1];
    if (aux->words[2] != 0xFFFF) m->impcAux3 = aux->words[2];
    if (aux->words[3] != 0xFFFF) m->impcAux4 = aux->words[3];
  }
}

// Holds back upward jumps only: with an average of 500, a value of 700 is discarded and 699 is
// taken. After ten fresh discards in a row the next value is accepted, so a lasting rise gets
// through in the end.
int impcDiscardCheck(moduleRECORD* m, uint16_t value, double cachedImpc, int cached) {
  if (!m || !(m->moduleFlags & MODF_IMPC_HACK)) return 0;
  double reference;
  if (sumCount(&m->impcRing) > 0) {
    reference = sumTotal(&m->impcRing) / sumCount(&m->impcRing);
  } else {
    // No samples and no cached value: nothing to compare with, so the reading stands.
    if (cachedImpc == DOLV_UNSET_REAL || !std::isfinite(cachedImpc)) {
      m->impcDiscards = 0;
      return 0;
    }
    // Brings the reference to the units of the value: 5.25 becomes 525.
    reference = utilRoundInt(100.0 * cachedImpc);
  }
  if (value - reference >= 200.0 && m->impcDiscards < 10) {
    // A cached reading can be discarded too, but it does not use up one of the ten tries.
    if (!cached) ++m->impcDiscards;
    dolvTrace("module %hu: Discarded impc of %.3f: cached(%s) discards(%d)\n", m->header.addr, value / 100.0,
              cached ? "true" : "false", static_cast<int>(m->impcDiscards));
    return 1;
  }
  m->impcDiscards = 0;
  return 0;
}

void moduleSetVersion(moduleRECORD* m, const moduleVERSION* v) {
  if (!m || !v) return;
  m->header.addr = v->addr;
  m->header.type = v->type;
  char text[24];
  // A major number of 255 means no version was read. The field then holds "-1", which
  // moduleHwRevision refuses to parse.
  if (v->hwMajor == 255)
    std::snprintf(text, sizeof text, "%ld", -1L);
  else
    std::snprintf(text, sizeof text, "%02hu.%02hu", static_cast<unsigned short>(v->hwMajor),
                  static_cast<unsigned short>(v->hwMinor));
  setText(m->header.hwRev, text);
  if (v->sw[0] == 255)
    std::snprintf(text, sizeof text, "%ld", -1L);
  else
    std::snprintf(text, sizeof text, "%02hu.%02hu.%02hu", static_cast<unsigned short>(v->sw[0]),
                  static_cast<unsigned short>(v->sw[1]), static_cast<unsigned short>(v->sw[2]));
  setText(m->header.swRev, text);
  auto is = [&](int a, int b, int c) { return v->sw[0] == a && v->sw[1] == b && v->sw[2] == c; };
  if (is(1, 2, 26)) {
    m->moduleFlags |= MODF_IMPC_HACK;
    dolvTrace("module %hu: fw needs impc-hack\n", m->header.addr);
  }
  // Needs a known software version and a module not marked as having a different cell count. The
  // flag decides whether internalPollModule passes on the configured boost or 0.
  if (v->sw[0] != 255 && !(m->moduleFlags & MODF_CELLS_DIFFER)) {
    m->moduleFlags |= MODF_IMPC_BOOST;
    dolvTrace("module %hu: fw can impc-boost\n", m->header.addr);
  }
  if (is(2, 2, 7)) {
    m->moduleFlags |= MODF_VOLT_HACK;
    dolvTrace("module %hu: fw needs volt-hack\n", m->header.addr);
  }
}

bool moduleHwRevision(const moduleHEADER* header, int* major, int* minor) {
  if (!header || !major || !minor) return false;
  // One byte longer than the field and zeroed, so the text is terminated even when it fills the
  // field.
  char text[sizeof header->hwRev + 1] = {};
  std::memcpy(text, header->hwRev, sizeof header->hwRev);
  const char* p = text;
  auto number = [&](int* out) {
    if (*p < '0' || *p > '9') return false;
    int v = 0;
    // Takes at most two digits, so "01.12" reads as 1 and 12 and the value cannot overflow.
    for (int n = 0; n < 2 && *p >= '0' && *p <= '9'; ++n) v = v * 10 + (*p++ - '0');
    *out = v;
    return true;
  };
  // On failure here the major number may already have been written; callers should use the outputs
  // only after true.
  if (!number(major) || *p++ != '.') return false;
  return number(minor);
}

uint16_t impcPairCheck(double impc, const double warn[2], const double alarm[2], uint16_t address) {
  if (impc == DOLV_UNSET_REAL || !warn || !alarm) return 0;
  uint16_t bits = 0;
  const int mod = address;
  // The alarm is tested before the warning, so each side sets at most one bit. With warnings 2 and
  // 8 and alarms 1 and 10, 9 gives 0x2000, 10.5 gives 0x40 and 1.5 gives 0x4000. A value equal to
  // a limit sets nothing.
  if (alarm[1] != DOLV_UNSET_REAL && impc > alarm[1]) {
    bits |= 0x40;
    dolvTrace("ALARM: impc too high %.3f (max: %.3f) in Module %d\n", impc, alarm[1], mod);
  } else if (warn[1] != DOLV_UNSET_REAL && impc > warn[1]) {
    bits |= 0x2000;
    dolvTrace("WARNING: impc rather high %.3f (max: %.3f) in Module %d\n", impc, warn[1], mod);
  }
  if (alarm[0] != DOLV_UNSET_REAL && impc < alarm[0]) {
    bits |= 0x80;
    dolvTrace("ALARM: impc too low %.3f (min: %.3f) in Module %d\n", impc, alarm[0], mod);
  } else if (warn[0] != DOLV_UNSET_REAL && impc < warn[0]) {
    bits |= 0x4000;
    dolvTrace("WARNING: impc rather low %.3f (min: %.3f) in Module %d\n", impc, warn[0], mod);
  }
  return bits;
}

void scaleByCells(const moduleRECORD* m, uint8_t cellsPerModule, double* a, double* b) {
  if (!m || cellsPerModule == 0) return;
  // A module of 3 cells where 6 are configured halves the limits, 8.0 to 4.0. Unset limits are
  // skipped below, since scaling would destroy their marker value.
  const double f = static_cast<double>(m->cellCount) / cellsPerModule;
  if (a && *a != DOLV_UNSET_REAL) *a *= f;
  if (b && *b != DOLV_UNSET_REAL) *b *= f;
}

bool voltDropTest(const moduleRECORD* m, double volts) {
  if (!m) return false;
  const uint16_t n = sumCount(&m->voltRing);
  if (n < 2) return false;
  const uint16_t newest = sumGet(&m->voltRing, static_cast<uint16_t>(n - 1));
  const uint16_t before = sumGet(&m->voltRing, static_cast<uint16_t>(n - 2));
  if (newest == 0xFFFF || before == 0xFFFF) return false;
  // The subtraction is done in int, so a rising voltage gives a negative difference instead of
  // wrapping round. From 12500 to 12100 mV is a drop of 0.4 V.
  return (before - newest) / 1000.0 >= volts;
}

void refillVoltRing(moduleRECORD* m) {
  if (!m || sumCount(&m->voltRing) == 0) return;
  // The newest sample is fetched before the ring is overwritten. Afterwards voltDropTest sees no
  // difference until a new sample arrives.
  sumFill(&m->voltRing, sumGet(&m->voltRing, 0xFFFF));
}
