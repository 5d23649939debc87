// Current sensors of the strings and relay/auxiliary units on the module bus.
#include "lib/dolvapi/src/dolvSensors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvTrace.h"

namespace {

// Fetches readings into the caller's pointers, while revision texts, failure counters and relay
// slots are kept in the context. Both value readers judge a sensor by the hardware revision text
// in its string record, which readCurrentSensorVersions refreshes from the bus, so that text has
// to be in place before they can choose correctly. relayAuxInit likewise has to run before
// relayAuxPoll, which relies on the slot indexes and contact masks set there.
constexpr uint16_t kOneSensorForAll = 0x20;
constexpr uint16_t kInvertCurrent = 0x40;
constexpr uint16_t kSensorExtras = 0x200;

// With the shared-sensor flag every string maps to index 0, so string 7 uses sensor 0's address,
// record and failure counter.
uint16_t sensorIndex(const DOLVContext* ctx, uint16_t string) {
  return (ctx->working.system.nSysCfgFlags & kOneSensorForAll) ? 0 : string;
}

// A missing record gives -1, like an unreadable text, so the callers' comparisons treat an unknown
// sensor as an old one.
int sensorHwMajor(const DOLVContext* ctx, uint16_t index) {
  const stringRECORD* s = dolvGetString(ctx, index);
  return s ? revisionMajor(s->header.szCurrentSensorHwRev, sizeof s->header.szCurrentSensorHwRev) : -1;
}

template <size_t N>
void setRevision(char (&field)[N], const char* text) {
  // 8-character fields are filled to the end without a terminator when the text is that long.
  std::memset(field, 0, N);
  std::memcpy(field, text, strnlen(text, N));
}

void put(double* out, double v) {
  if (out) *out = v;
}

}  // namespace

// Parsing stops at the first non-digit, so "04.01" gives 4. The size bound matters because a full
// revision field has no terminator.
int revisionMajor(const char* text, unsigned size) {
  if (!text || size == 0 || text[0] < '0' || text[0] > '9') return -1;
  int v = 0;
  for (unsigned i = 0; i < size && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
  return v;
}

int readCurrentSensor(DOLVContext* ctx, uint16_t string, double* magnitude, double* peak, double* valueA,
                      double* valueB) {
  // Cleared before any check, so each early return leaves zeros rather than stale values.
  put(magnitude, 0);
  put(peak, 0);
  put(valueA, 0);
  put(valueB, 0);
  if (!ctx) return 0;
  const uint16_t index = sensorIndex(ctx, string);
  if (!dolvGetString(ctx, index) || sensorHwMajor(ctx, index) <= 4 ||
      !(ctx->working.system.nSysCfgFlags & kSensorExtras))
    return 0;
  const uint16_t address = static_cast<uint16_t>(BUS_ADDR_SENSOR + index);
  // A failed read skips the later ones, whose values then stay 0.
  int32_t m = 0, second = 0, a = 0, b = 0;
  uint16_t word = 0;
  // Reads stop at the first one that fails: the sensor is not there.
  bool ok = busQuerySensorPair(ctx->port, address, &m, &second) != 0;
  ok = ok && busQuerySensor74(ctx->port, address, &a, nullptr) != 0;
  ok = ok && busQuerySensor76(ctx->port, address, &b, &word) != 0;
  // Stored before the success check, so value A can be nonzero although the result is 0.
  put(valueA, a / 10.0);
  put(valueB, b / 10.0);
  if (!ok || (b == 0 && word == 0)) return 0;
  // Raw values are tenths: below 4 (0.4 A) magnitude and peak stay 0, yet the call still succeeds.
  if (std::abs(m) >= 4) {
    put(magnitude, std::abs(m / 10.0));
    // The larger swing wins and its sign is dropped: a = -30 and b = 20 give 3.0.
    put(peak, std::abs(std::abs(a) > std::abs(b) ? a : b) / 10.0);
  }
  return 1;
}

int readStringCurrent(DOLVContext* ctx, uint16_t string, double* dc, double* ac, uint32_t* alarm) {
  if (!ctx || !(ctx->sysInfo.header.options & 0x2)) return 0;
  const systemCONFIG& sys = ctx->working.system;
  const uint16_t index = sensorIndex(ctx, string);
  // An index beyond the array shares counter 0 instead of writing past the end.
  uint16_t& failures = ctx->failures.sensor[index < DOLV_MAX_STRINGS ? index : 0];
  double dcValue = DOLV_UNSET_REAL, acValue = DOLV_UNSET_REAL;
  bool ok = false;
  bool typeT = false;
  if (ctx->capabilities & DOLV_CAP_CURRENTS) {
    // Host values are taken as they come; inversion and multiplier apply only to bus readings.
    ok = queryHostCurrent(ctx, index, &dcValue) != 0;
  } else if (dolvGetString(ctx, index)) {
    typeT = sensorHwMajor(ctx, index) > 3;
    int32_t value = 0;
    uint16_t second = 0;
    ok = busQuerySensor(ctx->port, static_cast<uint16_t>(BUS_ADDR_SENSOR + index), typeT ? 0x74 : 0x70, &value,
                        &second) != 0;
    if (ok) {
      if (sys.nSysCfgFlags & kInvertCurrent) value = -value;
      if (typeT) {
        // A raw 125 with multiplier 2 gives 25.0; older sensors' values are used unscaled.
        dcValue = value * static_cast<double>(ctx->working.strings.ampMultiplier) / 10.0;
        acValue = second / 10.0;
      } else {
        dcValue = value;
      }
    }
  }
  if (ok) {
    failures = 0;
    put(dc, dcValue);
    put(ac, acValue);
    dolvTrace("dolvCtrl: String%u: %.3f [A](DC)\n", static_cast<unsigned>(string), dcValue);
    if (typeT) dolvTrace("dolvCtrl: String%u: %.3f [A](AC)\n", static_cast<unsigned>(string), acValue);
    return 1;
  }
  dolvTrace("dolvCS[%d]: failed to query value\n", static_cast<int>(index));
  // With a delay of 3, failures one to three only count and the fourth raises the alarm. The
  // counter then stays at 3 until a success resets it; dc and ac are left untouched on failure.
  if (failures < sys.sysAlarmDelay) {
    ++failures;
  } else {
    if (alarm) *alarm |= 0x2;
    dolvTrace("dolvCS[%d]: raising alarm CommLost\n", static_cast<int>(index));
  }
  return 0;
}

int readCurrentSensorVersions(DOLVContext* ctx) {
  if (!ctx || ctx->nStrings == 0 || ctx->nModules == 0) {
    dolvTrace("Ops: syserr or zero strings/modules to poll\n");
    return 0;
  }
  if (!(ctx->sysInfo.header.options & 0x2)) return 0;
  const uint16_t n = (ctx->working.system.nSysCfgFlags & kOneSensorForAll) ? 1 : ctx->nStrings;
  // A failed read only lowers the result: the loop goes on, and the old text stays in the record.
  int result = 1;
  for (uint16_t i = 0; i < n; ++i) {
    stringRECORD* s = dolvGetString(ctx, i);
    const uint16_t address = static_cast<uint16_t>(BUS_ADDR_SENSOR + i);
    char text[24];
    uint8_t hw[2], sw[3];
    if (busQueryHwRev(ctx->port, address, hw)) {
      std::snprintf(text, sizeof text, "%02hu.%02hu", static_cast<unsigned short>(hw[0]),
                    static_cast<unsigned short>(hw[1]));
      // Bytes 4 and 1 become "04.01", which revisionMajor later reads as 4.
      setRevision(s->header.szCurrentSensorHwRev, text);
    } else {
      result = 0;
    }
    if (busQuerySwRev(ctx->port, address, sw)) {
      std::snprintf(text, sizeof text, "%02hu.%02hu.%02hu", static_cast<unsigned short>(sw[0]),
                    static_cast<unsigned short>(sw[1]), static_cast<unsigned short>(sw[2]));
      setRevision(s->header.szCurrentSensorSwRev, text);
    } else {
      result = 0;
    }
  }
  return result;
}

int relayAuxInit(DOLVContext* ctx) {
  if (!ctx) return 0;
  if (!(ctx->sysInfo.header.options & 0x10)) return 1;
  const QP_R_AUX& cfg = ctx->working.relayAux;
  for (int i = 0; i < DOLV_RELAYAUX_DEVICES; ++i) {
    DOLVRelayAuxSlot& slot = ctx->relayAux[i];
    slot = DOLVRelayAuxSlot{};
    // 0xFFFF marks an unused slot; those past the configured count keep it and are skipped when
    // polling.
    slot.index = 0xFFFF;
    if (i >= cfg.count) continue;
    slot.index = static_cast<uint16_t>(i);
    for (int k = 0; k < 4; ++k) {
      // Contact k owns bit k, so ncContact on inputs 0 and 2 gives mask 0x05.
      if (cfg.devices[i].inputs[k].ncContact) slot.inNcMask |= static_cast<uint8_t>(1u << k);
      if (cfg.devices[i].outputs[k].ncContact) slot.outNcMask |= static_cast<uint8_t>(1u << k);
    }
    dolvTrace("dolvRAux[%d]: %s\n", i, "added");
  }
  return 1;
}

int relayAuxPoll(DOLVContext* ctx) {
  if (!ctx) return 0;
  if (!(ctx->sysInfo.header.options & 0x10)) return 1;
  int result = 1;
  for (DOLVRelayAuxSlot& slot : ctx->relayAux) {
    if (slot.index == 0xFFFF) continue;
    uint8_t inputs = 0, relays = 0;
    if (busQueryRelayAux(ctx->port, static_cast<uint16_t>(BUS_ADDR_RELAYAUX + slot.index), &inputs, &relays)) {
      // The XOR flips just the masked contacts: raw 0x05 with mask 0x01 is stored as 0x04.
      slot.inputs = static_cast<uint8_t>(inputs ^ slot.inNcMask);
      slot.relays = static_cast<uint8_t>(relays ^ slot.outNcMask);
      dolvTrace("dolvRAux[%d]: digiIn=0x%x relais=0x%x\n", static_cast<int>(slot.index), unsigned(slot.inputs),
                unsigned(slot.relays));
      slot.failures = 0;
    } else {
      dolvTrace("dolvRAux[%d]: failed to query states\n", static_cast<int>(slot.index));
      // A failing unit keeps its last stored states, and the remaining slots are still polled.
      if (slot.failures < ctx->working.system.sysAlarmDelay)
        ++slot.failures;
      else
        result = 0;
    }
  }
  return result;
}
