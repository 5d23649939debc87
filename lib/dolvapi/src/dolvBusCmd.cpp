// Module bus commands: pacing, request and response with their checks and counters, and one operation per command.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvBusTesting.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvTrace.h"

namespace {

// Turns each module, sensor and converter command into a request frame and decodes the data bytes
// of its reply. Typically exchange waits out the pacing interval, sends, and has
// busReceiveResponse match the reply by address and command; busTransact does the same for a few
// queries, and the address commands handle frames themselves. Missing and mismatched replies go to
// the port's counters and events. The pace stamp is shared by all ports of the process. Sending
// and receiving are separate steps, so a caller must not let two threads interleave requests on
// one port.
uint64_t steadyNowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
void realSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Plain pointers without a lock: swap them through busSetPaceClock while no other thread is
// pacing.
BusPaceNow g_now = steadyNowMs;
BusPaceSleep g_sleep = realSleep;
// One stamp for every bus port of the process; atomic because ports may be driven from several threads.
std::atomic<uint64_t> g_paceStamp{0};

// kSent means that no reply was read and the caller's response buffer is still unset, so callers
// decode it only on kAnswered. kFailed is 0, and many operations report both other outcomes as 1.
enum Outcome { kFailed = 0, kSent = 1, kAnswered = 2 };

// High byte first, as in all 16-bit values on this bus: 01 2C gives 300.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Sends a request and, unless it goes to the broadcast address (or no reply is wanted), awaits the reply.
Outcome exchange(DOLVBusPort* port, uint16_t address, uint8_t command, const uint8_t* request, uint8_t requestLength,
                 bool paced, uint8_t* response, uint8_t responseLength, bool awaitFromBroadcast = false) {
  if (!port) return kFailed;
  // Pacing comes before the send so that the quiet time lies ahead of the request; the wait for
  // the reply is not part of it.
  if (paced) busPace(port);
  if (!busSendFrame(port, address, command, request, requestLength)) return kFailed;
  // A broadcast normally ends here, since waiting for a reply would run into the time-out and
  // count a missing response. busReadByte is the caller that asks to wait even then.
  if (!response || (address == BUS_ADDR_BROADCAST && !awaitFromBroadcast)) return kSent;
  return busReceiveResponse(port, address, command, response, responseLength) ? kAnswered : kFailed;
}

// Signed reading: a sign byte (non-zero = negative) and a 16-bit magnitude.
int32_t signedValue(const uint8_t* p) {
  // Widened to 32 bits before the sign is applied, so the full range of -65535 to 65535 fits: 01
  // 00 64 gives -100.
  const int32_t magnitude = be16(p + 1);
  return p[0] ? -magnitude : magnitude;
}

template <size_t N>
void setRevision(char (&field)[N], const char* text) {
  // Clearing first removes characters of a longer text stored earlier; the copy below stops at the
  // end of the field.
  std::memset(field, 0, N);
  std::memcpy(field, text, strnlen(text, N));
}

}  // namespace

// Null restores the real clock or sleep. The stamp is cleared because a value from the old clock
// means nothing on the new one.
void busSetPaceClock(BusPaceNow now, BusPaceSleep sleep) {
  g_now = now ? now : steadyNowMs;
  g_sleep = sleep ? sleep : realSleep;
  g_paceStamp = 0;
}

// Tens digit in the high half: 0x59 gives 5 * 10 + 9 = 59. Bits above the low byte are ignored and
// digits are not checked, so 0x5A gives 60.
uint8_t bcdToBin(uint32_t x) {
  const uint32_t b = x & 0xFF;
  return static_cast<uint8_t>((b / 16) * 10 + b % 16);
}

// Inverse of bcdToBin for 0 to 99: 59 gives 5 * 16 + 9 = 0x59. From 100 on the tens no longer fit
// a decimal digit, so callers check the range first.
uint8_t binToBcd(uint32_t x) {
  const uint32_t b = x & 0xFF;
  return static_cast<uint8_t>((b / 10) * 16 + b % 10);
}

// Keeps requests at least one interval apart. With 50 ms, a request 20 ms after the last sleeps
// 30, one after 200 ms goes at once, and one after 600 ms sleeps a full 50.
int busPace(DOLVBusPort* port) {
  if (!port) return 0;
  const uint64_t interval = port->packageInterval;
  const uint64_t elapsed = g_now() - g_paceStamp.load();  // unsigned: a stamp in the future counts as long ago
  // A bus idle for more than ten intervals (and the first request) gets one whole interval of quiet.
  if (elapsed < interval)
    g_sleep(static_cast<uint32_t>(interval - elapsed));
  else if (elapsed > 10 * interval && interval > 0)
    g_sleep(static_cast<uint32_t>(interval));
  // Stamped after the sleep and just before the caller sends, so spacing is measured from request
  // to request. Unpaced sends leave the stamp alone.
  g_paceStamp = g_now();
  return 1;
}

// Unlike exchange, this waits for a reply whenever a response buffer is given, even for the
// broadcast address, so callers that allow broadcasts pass null there.
int busTransact(DOLVBusPort* port, uint16_t address, uint8_t command, const uint8_t* request, uint8_t requestLength,
                uint8_t* response, uint8_t responseLength) {
  if (!port) return 0;
  busPace(port);
  if (!busSendFrame(port, address, command, request, requestLength)) return 0;
  if (!response) return 1;
  return busReceiveResponse(port, address, command, response, responseLength);
}

// Reads exactly one frame. A frame from another address or with another command is consumed and
// counted, and no second one is tried, so a stray frame costs the whole exchange.
int busReceiveResponse(DOLVBusPort* port, uint16_t address, uint8_t command, uint8_t* response,
                       uint8_t responseLength) {
  if (!port) return 0;
  uint16_t gotAddress = 0;
  uint8_t gotCommand = 0;
  uint8_t data[BUS_DATA_SIZE] = {};
  // Time-out, short frame, missing start mark and CRC error all end here and count as one missing
  // response.
  if (!busReceiveFrame(port, &gotAddress, &gotCommand, data, BUS_DATA_SIZE)) {
    busCountMissingResponse(port, address, command);
    return 0;
  }
  if (gotAddress != address || gotCommand != command) {
    dolvTrace("error: dolv response mismatch: addr(0x%x nq 0x%x) or cmd(0x%x nq 0x%x)\n", static_cast<unsigned>(address),
              static_cast<unsigned>(gotAddress), static_cast<unsigned>(command), static_cast<unsigned>(gotCommand));
    busCountWrongResponse(port, address, command, gotAddress, gotCommand);
    return 0;
  }
  // The caller's buffer changes only on a matching reply, and at most six bytes are copied
  // whatever length was asked for.
  if (response) std::memcpy(response, data, responseLength < BUS_DATA_SIZE ? responseLength : BUS_DATA_SIZE);
  return 1;
}

// Broadcast without pacing or reply, so 1 means that the frame was written, not that a module
// acted on it.
int busBroadcast01(DOLVBusPort* port) { return exchange(port, BUS_ADDR_BROADCAST, 0x01, nullptr, 0, false, nullptr, 0) != kFailed; }
int busBroadcast02(DOLVBusPort* port) { return exchange(port, BUS_ADDR_BROADCAST, 0x02, nullptr, 0, false, nullptr, 0) != kFailed; }

// For the broadcast address this returns 1 with the value untouched. The queries below that report
// any outcome but kFailed share this, so initialise the outputs where a broadcast is possible.
int busQueryValueByte(DOLVBusPort* port, uint16_t address, uint8_t* value) {
  const uint8_t req[1] = {0};
  uint8_t r[6];
  Outcome o = exchange(port, address, 0x11, req, 1, true, r, 6);
  if (o == kAnswered && value) *value = r[0];
  return o != kFailed;
}

int busQueryVoltage(DOLVBusPort* port, uint16_t address, uint16_t* voltage) {
  const uint8_t req[1] = {0};
  uint8_t r[6];
  Outcome o = exchange(port, address, 0x12, req, 1, true, r, 6);
  if (o == kAnswered && voltage) *voltage = be16(r);
  return o != kFailed;
}

// A boost of 0 sends six zero data bytes; any other value sends 1 followed by the boost.
int busQueryImpedanceBoost(DOLVBusPort* port, uint16_t address, uint8_t boost, uint16_t* impedance, uint8_t* cached) {
  if (!port) return 0;
  // Set before asking, so that a failed or unanswered query leaves the value marked as cached
  // rather than fresh.
  if (cached) *cached = 1;
  const uint8_t req[2] = {1, boost};
  uint8_t r[3];
  Outcome o = exchange(port, address, 0x13, boost ? req : nullptr, boost ? 2 : 0, true, r, 3);
  if (o == kAnswered) {
    if (impedance) *impedance = be16(r);
    // The third reply byte decides: 0xFF means cached, anything else a fresh value.
    if (cached) *cached = r[2] == 0xFF ? 1 : 0;
  }
  return o != kFailed;
}

int busQueryImpedance(DOLVBusPort* port, uint16_t address, uint16_t* impedance, uint8_t* cached) {
  return busQueryImpedanceBoost(port, address, 0, impedance, cached);
}

// The reply holds temperature in byte 0, voltage in 1 and 2, bypass in 3 and state in 4 and 5.
// Values are passed on raw, and null outputs are skipped.
int busQueryModuleValues(DOLVBusPort* port, uint16_t address, uint8_t* temperature, uint16_t* voltage,
                         uint8_t* bypass, uint16_t* state) {
  uint8_t r[6];
  Outcome o = exchange(port, address, 0x14, nullptr, 0, true, r, 6);
  if (o == kAnswered) {
    if (temperature) *temperature = r[0];
    if (voltage) *voltage = be16(r + 1);
    if (bypass) *bypass = r[3];
    if (state) *state = be16(r + 4);
  }
  return o != kFailed;
}

int busQueryModuleValuesRec(DOLVBusPort* port, uint16_t address, busModuleReading* reading) {
  if (!reading) return 0;
  return busQueryModuleValues(port, address, &reading->temperature, &reading->voltage, &reading->bypass,
                              &reading->state);
}

// Uses the same command 0x14 as the module values, but the reply is read as inputs in byte 0 and
// relays in byte 1, so the address must belong to a relay device.
int busQueryRelayAux(DOLVBusPort* port, uint16_t address, uint8_t* inputs, uint8_t* relays) {
  uint8_t r[2];
  Outcome o = exchange(port, address, 0x14, nullptr, 0, true, r, 2);
  if (o == kAnswered) {
    if (inputs) *inputs = r[0];
    if (relays) *relays = r[1];
  }
  return o != kFailed;
}

// Data is 1 and then the target, high byte first: 13500 mV goes out as 01 34 BC. A matching reply
// is enough for success; its content is not compared with the target.
int busEqualizeOn(DOLVBusPort* port, uint16_t address, uint16_t millivolts) {
  const uint8_t req[3] = {1, static_cast<uint8_t>(millivolts >> 8), static_cast<uint8_t>(millivolts)};
  uint8_t r[3];
  return exchange(port, address, 0x15, req, 3, true, r, 3) != kFailed;
}

// Same command as switching on, told apart by the first data byte: 2 here, 1 there.
int busEqualizeOff(DOLVBusPort* port, uint16_t address) {
  const uint8_t req[1] = {2};
  uint8_t r[3];
  return exchange(port, address, 0x15, req, 1, true, r, 3) != kFailed;
}

// The buffer must hold two bytes. With null the request is still sent, but no reply is read.
int busQueryHwRev(DOLVBusPort* port, uint16_t address, uint8_t* revision2) {
  return busTransact(port, address, 0x20, nullptr, 0, revision2, 2);
}

// As above, with a buffer of three bytes.
int busQuerySwRev(DOLVBusPort* port, uint16_t address, uint8_t* revision3) {
  return busTransact(port, address, 0x21, nullptr, 0, revision3, 3);
}

int busQueryConverterVersion(DOLVBusPort* port, uint8_t* version) {
  uint8_t r[1];
  Outcome o = exchange(port, BUS_ADDR_CONVERTER, 0x21, nullptr, 0, true, version ? r : nullptr, 1);
  // Null is not dereferenced here: without a version pointer no response buffer is passed, so the
  // outcome is kSent at best.
  if (o == kAnswered) *version = r[0];
  return o != kFailed;
}

int busQueryModuleType(DOLVBusPort* port, uint16_t address, uint32_t* type) {
  uint8_t r[1];
  Outcome o = exchange(port, address, 0x22, nullptr, 0, true, r, 1);
  if (o == kAnswered && type) *type = r[0];
  return o != kFailed;
}

// Success needs a real reply whose first byte is 0x50, so a broadcast gives 0 here, unlike most
// queries above.
int busQueryModeP(DOLVBusPort* port, uint16_t address) {
  uint8_t r[3];
  return exchange(port, address, 0x22, nullptr, 0, true, r, 3) == kAnswered && r[0] == 0x50 ? 1 : 0;
}

// The first data byte selects the direction of command 0x24: 0 reads the state word, 1 in setLED
// writes it.
int busGetState(DOLVBusPort* port, uint16_t address, uint16_t* state) {
  const uint8_t req[1] = {0};
  uint8_t r[2];
  Outcome o = exchange(port, address, 0x24, req, 1, true, r, 2);
  if (o == kAnswered && state) *state = be16(r);
  // A broadcast brings no state back; 0 gives the caller a defined value, and busClearStateBits
  // then broadcasts a state of 0.
  if (o == kSent && state) *state = 0;
  return o != kFailed;
}

// Writes the whole 16-bit state word, so bits that should stay set must be included by the caller.
int setLED(DOLVBusPort* port, uint16_t address, uint16_t state) {
  const uint8_t req[3] = {1, static_cast<uint8_t>(state >> 8), static_cast<uint8_t>(state)};
  uint8_t r[2];
  return exchange(port, address, 0x24, req, 3, true, r, 2) != kFailed;
}

// Reads the word, masks it and writes it back, which takes two paced exchanges: state 0x0015 with
// mask 0x0004 is written as 0x0011. If the read fails, nothing is written.
int busClearStateBits(DOLVBusPort* port, uint16_t address, uint16_t mask) {
  uint16_t state = 0;
  if (!busGetState(port, address, &state)) return 0;
  return setLED(port, address, static_cast<uint16_t>(state & ~mask));
}

int busReadByte(DOLVBusPort* port, uint16_t address, uint16_t* value, uint8_t command) {
  // Waits for a frame even from the broadcast address (without data then).
  uint8_t r[1] = {0};
  // A broadcast reply must itself carry the broadcast address to match. With length 0 nothing is
  // copied and the value stays as it was, so the result only tells that a reply came.
  const uint8_t len = address == BUS_ADDR_BROADCAST ? 0 : 1;
  Outcome o = exchange(port, address, command, nullptr, 0, true, r, len, true);
  if (o == kAnswered && value && len) *value = r[0];
  return o != kFailed;
}

int busWriteByte(DOLVBusPort* port, uint16_t address, uint8_t value, uint8_t command) {
  if (!port) return 0;
  // Counted before sending, so an attempt that gets no reply counts as well.
  busCountFlashWrite(port, address, command, value);
  const uint8_t req[1] = {value};
  uint8_t r[1];
  return exchange(port, address, command, req, 1, true, r, 1) != kFailed;
}

int busReadWord(DOLVBusPort* port, uint16_t address, uint16_t* value, uint8_t command) {
  uint8_t r[2];
  const bool wait = address != BUS_ADDR_BROADCAST;
  // Passing null for a broadcast keeps busTransact from waiting for a reply.
  if (!busTransact(port, address, command, nullptr, 0, wait ? r : nullptr, 2)) return 0;
  if (wait && value) *value = be16(r);
  return 1;
}

// The register is chosen by the command and the value goes out high byte first. The reply only has
// to match address and command; the value in it is not compared.
int busWriteWord(DOLVBusPort* port, uint16_t address, uint16_t value, uint8_t command) {
  const uint8_t req[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint8_t r[2];
  return exchange(port, address, command, req, 2, true, r, 2) != kFailed;
}

// Goes through busWriteByte, so each call also counts as a flash write.
int busSetEqMax(DOLVBusPort* port, uint16_t address, uint8_t value) {
  return busWriteByte(port, address, value, DOLV_CMD_ACCESS_EQ_MAX);
}

// Sends its own request rather than using busWriteByte, so the flash-write counter does not move.
int busSetBypassAverage(DOLVBusPort* port, uint16_t address, uint8_t value) {
  const uint8_t req[1] = {value};
  uint8_t r[1];
  return exchange(port, address, DOLV_CMD_ACCESS_BYPASS_AVERAGE, req, 1, true, r, 1) != kFailed;
}

// The reply holds two 16-bit values in bytes 0 to 3 and two single bytes after them.
int busQueryExtendedValues(DOLVBusPort* port, uint16_t address, uint16_t* first, uint16_t* second, uint8_t* third,
                           uint8_t* fourth) {
  uint8_t r[6];
  Outcome o = exchange(port, address, 0x44, nullptr, 0, true, r, 6);
  if (o == kAnswered) {
    if (first) *first = be16(r);
    if (second) *second = be16(r + 2);
    if (third) *third = r[4];
    if (fourth) *fourth = r[5];
  }
  return o != kFailed;
}

// Runs the full query and keeps only the reply byte at index 4.
int busQueryExtendedValue4(DOLVBusPort* port, uint16_t address, uint8_t* value) {
  return busQueryExtendedValues(port, address, nullptr, nullptr, value, nullptr);
}

// Reads the relays first, as the device takes the complete relay byte. Relays 0101 with clear 0001
// and set 0010 become 0110; a bit in both masks ends up set. The result reported is the device's
// answer, not the byte requested.
int busSetRelays(DOLVBusPort* port, uint16_t address, uint8_t clearMask, uint8_t setMask, uint8_t* relays) {
  uint8_t r[2];
  if (exchange(port, address, 0x14, nullptr, 0, true, r, 2) != kAnswered) return 0;
  const uint8_t req[1] = {static_cast<uint8_t>(setMask | (r[1] & ~clearMask))};
  uint8_t answer[1];
  if (exchange(port, address, 0x50, req, 1, true, answer, 1) != kAnswered) return 0;
  if (relays) *relays = answer[0];
  return 1;
}

int busConverterSet50(DOLVBusPort* port, uint8_t flags) {
  const uint8_t req[1] = {flags};
  uint8_t r[1];
  return exchange(port, BUS_ADDR_CONVERTER, 0x50, req, 1, true, r, 1) != kFailed;
}

// The reply is a sign byte, a 16-bit magnitude and an unsigned 16-bit value: 01 00 7D 00 FA gives
// -125 and 250.
int busQuerySensor(DOLVBusPort* port, uint16_t address, uint8_t command, int32_t* first, uint16_t* second) {
  uint8_t r[5];
  Outcome o = exchange(port, address, command, nullptr, 0, true, r, 5);
  if (o == kAnswered) {
    if (first) *first = signedValue(r);
    if (second) *second = be16(r + 3);
  }
  return o != kFailed;
}

int busQuerySensor70(DOLVBusPort* port, uint16_t address, int32_t* first, uint16_t* second) {
  return busQuerySensor(port, address, 0x70, first, second);
}
int busQuerySensor74(DOLVBusPort* port, uint16_t address, int32_t* first, uint16_t* second) {
  return busQuerySensor(port, address, 0x74, first, second);
}
int busQuerySensor76(DOLVBusPort* port, uint16_t address, int32_t* first, uint16_t* second) {
  return busQuerySensor(port, address, 0x76, first, second);
}

// Both values are signed here, each taking three bytes of the reply.
int busQuerySensorPair(DOLVBusPort* port, uint16_t address, int32_t* first, int32_t* second) {
  uint8_t r[6];
  Outcome o = exchange(port, address, 0x77, nullptr, 0, true, r, 6);
  if (o == kAnswered) {
    if (first) *first = signedValue(r);
    if (second) *second = signedValue(r + 3);
  }
  return o != kFailed;
}

// Sends the command twice, with data 0 and then 1, the second only if the first went out. No reply
// is awaited, so success means that both frames were written; pacing separates them.
int busSensorCommand(DOLVBusPort* port, uint16_t address, int flag) {
  const uint8_t command = flag ? 0x78 : 0x71;
  const uint8_t first[1] = {0}, second[1] = {1};
  if (exchange(port, address, command, first, 1, true, nullptr, 0) == kFailed) return 0;
  return exchange(port, address, command, second, 1, true, nullptr, 0) != kFailed;
}

int busGetClock(DOLVBusPort* port, std::tm* out) {
  uint8_t r[6];
  if (exchange(port, BUS_ADDR_CONVERTER, 0x80, nullptr, 0, true, r, 6) != kAnswered) return 0;
  if (out) {
    const int month = bcdToBin(r[1]);
    // Two BCD digits count from 2000 while tm_year counts from 1900: 0x24 becomes 24 + 100 = 124.
    // The weekday and day of the year are not filled in.
    out->tm_year = bcdToBin(r[0]) + 100;
    // tm_mon starts at 0, so March (3) becomes 2; a month of 0 from the converter stays at 0
    // instead of becoming -1.
    out->tm_mon = month > 1 ? month - 1 : 0;
    out->tm_mday = bcdToBin(r[2]);
    out->tm_hour = bcdToBin(r[3]);
    out->tm_min = bcdToBin(r[4]);
    out->tm_sec = bcdToBin(r[5]);
    out->tm_isdst = 0;
  }
  return 1;
}

int busSetClock(DOLVBusPort* port, const std::tm* in) {
  if (!port || !in) return 0;
  // Keeps every field within two BCD digits. The day is checked against 31 and not against the
  // length of the month, and a leap second of 60 is refused.
  const bool valid = in->tm_year >= 100 && in->tm_year <= 199 && in->tm_mon >= 0 && in->tm_mon <= 11 &&
                     in->tm_mday >= 1 && in->tm_mday <= 31 && in->tm_hour >= 0 && in->tm_hour <= 23 &&
                     in->tm_min >= 0 && in->tm_min <= 59 && in->tm_sec >= 0 && in->tm_sec <= 59;
  if (!valid) return 0;
  const uint8_t req[6] = {binToBcd(static_cast<uint32_t>(in->tm_year - 100)), binToBcd(static_cast<uint32_t>(in->tm_mon + 1)),
                          binToBcd(static_cast<uint32_t>(in->tm_mday)),       binToBcd(static_cast<uint32_t>(in->tm_hour)),
                          binToBcd(static_cast<uint32_t>(in->tm_min)),        binToBcd(static_cast<uint32_t>(in->tm_sec))};
  uint8_t r[6];
  // Sent without pacing, so the time is not delayed by a wait after the caller read it. Only a
  // real reply counts as success.
  return exchange(port, BUS_ADDR_CONVERTER, 0x81, req, 6, false, r, 6) == kAnswered ? 1 : 0;
}

int busConverterCmd84(DOLVBusPort* port) {
  const uint8_t req[1] = {0};
  uint8_t r[1];
  return exchange(port, BUS_ADDR_CONVERTER, 0x84, req, 1, true, r, 1) != kFailed;
}

// Delivers three 16-bit values, so the array needs three elements. A broadcast returns 1 and
// leaves them untouched.
int busQueryCounters(DOLVBusPort* port, uint16_t address, uint16_t* values3) {
  uint8_t r[6];
  const bool wait = address != BUS_ADDR_BROADCAST;
  if (!busTransact(port, address, 0xE0, nullptr, 0, wait ? r : nullptr, 6)) return 0;
  if (wait && values3)
    for (int i = 0; i < 3; ++i) values3[i] = be16(r + 2 * i);
  return 1;
}

int busQueryConverterCounters(DOLVBusPort* port, int selector, uint16_t* values3) {
  // Any non-zero selector is sent as 1.
  const uint8_t req[1] = {static_cast<uint8_t>(selector ? 1 : 0)};
  uint8_t r[6];
  if (exchange(port, BUS_ADDR_CONVERTER, 0xE0, req, 1, true, r, 6) != kAnswered) return 0;
  if (values3)
    for (int i = 0; i < 3; ++i) values3[i] = be16(r + 2 * i);
  return 1;
}

int busFlashModule(DOLVBusPort* port, uint16_t address, int flag) {
  // The flag is sent as 1 when set and as 2, not 0, when clear.
  const uint8_t req[1] = {static_cast<uint8_t>(flag ? 1 : 2)};
  uint8_t r[1];
  return exchange(port, address, 0xFC, req, 1, true, r, 1) != kFailed;
}

// Asks by broadcast, as the address is not known yet. For the same reason the sender and command
// of the reply are not checked: any valid frame is taken. The output is cleared first, so 0
// remains on failure.
int busQueryAddress(DOLVBusPort* port, uint16_t* address) {
  if (address) *address = 0;
  if (!port) return 0;
  const uint8_t req[3] = {0, 0, 0};
  if (!busSendFrame(port, BUS_ADDR_BROADCAST, 0xFD, req, 3)) return 0;
  uint8_t r[6] = {};
  if (!busReceiveFrame(port, nullptr, nullptr, r, 6)) {
    busCountMissingResponse(port, 0, 0xFD);
    return 0;
  }
  // Byte 0 is skipped; the address follows it, in the same layout that busSetAddress sends.
  if (address) *address = be16(r + 1);
  return 1;
}

// The change counts as a flash write before it is sent, whether or not the module confirms it.
int busSetAddress(DOLVBusPort* port, uint32_t firmwareMajor, uint16_t oldAddress, uint16_t newAddress) {
  if (!port) return 0;
  busCountFlashWrite(port, oldAddress, 0xFD, newAddress);
  const uint8_t req[3] = {1, static_cast<uint8_t>(newAddress >> 8), static_cast<uint8_t>(newAddress)};
  if (!busSendFrame(port, oldAddress, 0xFD, req, 3)) return 0;
  uint8_t r[3] = {};
  // Older firmware answers from its new address; from version 3 on from the old one, naming the new.
  if (firmwareMajor < 3) return busReceiveResponse(port, newAddress, 0xFD, r, 3);
  if (!busReceiveResponse(port, oldAddress, 0xFD, r, 3)) return 0;
  // A reply from the old address proves only that the module heard the request; the address named
  // in its data shows whether the new one was taken.
  return be16(r + 1) == newAddress ? 1 : 0;
}

// Broadcasts the address and returns without reading. The reply is fetched separately with
// busAddrModeReceive, using the same address.
int busAddrModeOffer(DOLVBusPort* port, uint16_t address) {
  if (!port) return 0;
  busCountFlashWrite(port, BUS_ADDR_BROADCAST, 0xFF, address);
  const uint8_t req[2] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  return busSendFrame(port, BUS_ADDR_BROADCAST, 0xFF, req, 2);
}

// Expects the offered address both as the sender and in the first two data bytes, with command
// 0xFF. wrongAddress is set to 1 on a mismatch but never cleared, so the caller must zero it
// beforehand.
int busAddrModeReceive(DOLVBusPort* port, uint16_t address, int* wrongAddress, uint16_t* wrongValue) {
  if (!port) return 0;
  uint16_t gotAddress = 0;
  uint8_t gotCommand = 0;
  uint8_t r[6] = {};
  if (!busReceiveFrame(port, &gotAddress, &gotCommand, r, 6)) {
    busCountMissingResponse(port, address, 0xFF);
    return 0;
  }
  // All three checks run before returning, so each mismatch is traced while the frame counts as
  // one wrong response.
  bool ok = true;
  if (gotAddress != address) {
    dolvTrace("error: addrMode: dolv response address mismatch: 0x%x nq 0x%x)\n", static_cast<unsigned>(gotAddress),
              static_cast<unsigned>(address));
    if (wrongAddress) *wrongAddress = 1;
    if (wrongValue) *wrongValue = gotAddress;
    ok = false;
  }
  if (gotCommand != 0xFF) {
    dolvTrace("error: addrMode: dolv response command mismatch: 0x%x nq 0x%x)\n", static_cast<unsigned>(gotCommand),
              0xFFu);
    ok = false;
  }
  const uint16_t dataAddress = be16(r);
  if (dataAddress != address) {
    dolvTrace("error: addrMode: dolv response addrData mismatch: 0x%x nq 0x%x)\n", static_cast<unsigned>(dataAddress),
              static_cast<unsigned>(address));
    if (wrongAddress) *wrongAddress = 1;
    // Replaces a wrong sender address noted above, so when both differ the caller gets the one
    // from the data bytes.
    if (wrongValue) *wrongValue = dataAddress;
    ok = false;
  }
  if (!ok) {
    busCountWrongResponse(port, address, 0xFF, gotAddress, gotCommand);
    return 0;
  }
  return 1;
}

// Ends the address mode by broadcast; no reply is read, so 1 means only that the frame was
// written.
int busAddrModeEnd(DOLVBusPort* port) {
  if (!port) return 0;
  return busSendFrame(port, BUS_ADDR_BROADCAST, 0xFE, nullptr, 0);
}

// Fills the header step by step: when a revision query fails, the result is 0 but the address,
// type and any revision already read stay in the record. Use it only after a result of 1.
int busQueryModuleHeader(DOLVBusPort* port, uint16_t address, moduleHEADER* header) {
  if (!port || !header) return 0;
  uint32_t type = 0;
  bool found = false;
  // Only the type is asked for twice; a missed first reply still counts as a missing response.
  // Each revision query gets a single try.
  for (int attempt = 0; attempt < 2 && !found; ++attempt) {
    std::this_thread::yield();
    found = busQueryModuleType(port, address, &type) != 0;
  }
  if (!found) return 0;
  header->addr = address;
  header->type = type;
  uint8_t hw[2];
  if (!busQueryHwRev(port, address, hw)) return 0;
  // The revision fields are 8 characters, filled to the end without a terminator when the text is that long
  // (as the record's dumps read them); bytes above 99 would make a longer text, which is cut to fit.
  char text[24];
  // Two digits per part: bytes 2 and 7 give "02.07".
  std::snprintf(text, sizeof text, "%02hu.%02hu", static_cast<unsigned short>(hw[0]), static_cast<unsigned short>(hw[1]));
  setRevision(header->hwRev, text);
  uint8_t sw[3];
  if (!busQuerySwRev(port, address, sw)) return 0;
  // Bytes 1, 4 and 12 give "01.04.12", which fills all eight characters of the field, so readers
  // must limit the length themselves.
  std::snprintf(text, sizeof text, "%02hu.%02hu.%02hu", static_cast<unsigned short>(sw[0]),
                static_cast<unsigned short>(sw[1]), static_cast<unsigned short>(sw[2]));
  setRevision(header->swRev, text);
  return 1;
}
