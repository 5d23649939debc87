// Tests of the bus commands against a simulated device: request bytes, reply decoding, checks, counters, pacing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/tests/busSim.h"
#include "lib/dolvapi/tests/busTestUtil.h"
#include "support/tests/trace_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Renders up to four numbers as text, so that a table row can compare a result and its decoded
// values as one string. All arguments are long, so formats must use %ld; those a format does not
// use are ignored. Rows with more than four values join two calls.
std::string fmt(const char* format, long a = 0, long b = 0, long c = 0, long d = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, a, b, c, d);
  return buf;
}

// An 8-character record field, which need not end in a terminator.
template <size_t N>
std::string field(const char (&f)[N]) {
  // The length is limited to the array: a text such as 02.02.07 fills all eight characters and
  // leaves no room for a terminator.
  return std::string(f, strnlen(f, N));
}

// One expected frame before encoding; run turns it into bytes with simFrame and compares it whole.
struct Request {
  uint16_t address;
  uint8_t command;
  Bytes data;
};

// One row of the command table. For the voltage row, the call sends command 0x12 with data 0 to
// address 5, the device replies 0x30 0x39, and the expected text is "1 12345": the result 1, then
// 0x3039 in decimal.
struct CommandCase {
  const char* name;
  std::function<std::string(DOLVBusPort*)> call;  // the operation; returns its result and decoded outs as text
  std::vector<Request> requests;                   // frames the device must see, in order
  // Broadcasts that await nothing still have an entry here, a silent one, so that replies and
  // requests stay paired.
  std::vector<SimReply> replies;                   // one per request
  std::string expected;
  int paces;        // busPace steps taken
  uint32_t flash;   // flash writes counted
};

// Runs each row against a simulated device at the other end of a pseudo terminal. The port, its
// counters and the terminal come from the base fixture; this class adds the simulator that records
// requests and plays the scripted replies.
class BusCommands : public BusOnPty {
 protected:
  // Carries out one row: it loads the replies, makes the call, and then checks the result, the
  // frames, the pacing steps and the counters.
  void run(const CommandCase& c) {
    SCOPED_TRACE(c.name);
    sim->clear();
    // Must come before the call, as the operation waits for its reply inside it.
    sim->script(c.replies);
    FakePaceClock::reads() = 0;
    // The counter runs on through the whole table, so each row checks the difference.
    const uint32_t flashBefore = counters.flashWrites;
    EXPECT_EQ(c.call(port), c.expected);
    // Frames that await no reply may still be on their way; then a few ms more for one that should not come.
    sim->waitRequests(c.requests.size());
    // Asks for one frame more than expected and gives it 20 ms, so a surplus request shows up as a
    // wrong count.
    const auto seen = sim->waitRequests(c.requests.size() + 1, 20);
    // Stops the row on a wrong count, which keeps the loop from indexing past the expected
    // requests.
    ASSERT_EQ(seen.size(), c.requests.size());
    for (size_t i = 0; i < seen.size(); ++i)
      EXPECT_EQ(seen[i], simFrame(c.requests[i].address, c.requests[i].command, c.requests[i].data)) << i;
    EXPECT_EQ(FakePaceClock::reads(), 2 * c.paces);  // each pacing step reads the clock twice
    EXPECT_EQ(counters.flashWrites - flashBefore, c.flash);
    // These two are compared with 0 and not with an earlier value, so no row of the table may
    // leave a wrong or missing response behind.
    EXPECT_EQ(counters.wrongResponses, 0u);
    EXPECT_EQ(counters.missingResponses, 0u);
  }
  void SetUp() override {
    // The base must run first, as it opens the terminal that the simulator is built on.
    BusOnPty::SetUp();
    sim = std::make_unique<BusSim>(pty);
  }
  void TearDown() override {
    // The simulator goes before the base tears down, in the reverse order of SetUp, because it
    // uses the terminal.
    sim.reset();
    BusOnPty::TearDown();
  }
  std::unique_ptr<BusSim> sim;
};

// The short names keep the table rows readable: one is an answer with this data, the other a
// device that says nothing.
SimReply A(Bytes data) { return SimReply::answer(std::move(data)); }
SimReply none() { return SimReply::silence(); }

// Addresses choose the kind of device: 5 is a module, 0xFFFF all modules, 1000 the converter, 1001
// and 1002 sensors, 0x8001 and up relay units. Words travel high byte first, so 13500 is sent as
// 0x34 0xBC. Sensor values carry the sign in a byte of its own: 1, 0x01, 0x00 reads as -256.
// Setting relays and clearing state bits read the current value first and then write, hence two
// requests and two pacing steps.
TEST_F(BusCommands, RequestsAndRepliesTable) {
  const CommandCase cases[] = {
      {"broadcast 01", [](DOLVBusPort* p) { return fmt("%ld", busBroadcast01(p)); },
       {{0xFFFF, 0x01, {}}}, {none()}, "1", 0, 0},
      {"broadcast 02", [](DOLVBusPort* p) { return fmt("%ld", busBroadcast02(p)); },
       {{0xFFFF, 0x02, {}}}, {none()}, "1", 0, 0},
      {"value byte", [](DOLVBusPort* p) { uint8_t v = 0; int r = busQueryValueByte(p, 5, &v); return fmt("%ld %ld", r, v); },
       {{5, 0x11, {0}}}, {A({0x42, 1, 2, 3, 4, 5})}, "1 66", 1, 0},
      {"voltage", [](DOLVBusPort* p) { uint16_t v = 0; int r = busQueryVoltage(p, 5, &v); return fmt("%ld %ld", r, v); },
       {{5, 0x12, {0}}}, {A({0x30, 0x39, 0, 0, 0, 0})}, "1 12345", 1, 0},
      {"impedance, cached", [](DOLVBusPort* p) { uint16_t v = 0; uint8_t c = 9; int r = busQueryImpedance(p, 5, &v, &c); return fmt("%ld %ld %ld", r, v, c); },
       {{5, 0x13, {}}}, {A({0x01, 0x02, 0xFF})}, "1 258 1", 1, 0},
      {"impedance, measured", [](DOLVBusPort* p) { uint16_t v = 0; uint8_t c = 9; int r = busQueryImpedance(p, 5, &v, &c); return fmt("%ld %ld %ld", r, v, c); },
       {{5, 0x13, {}}}, {A({0xFF, 0xFE, 0x00})}, "1 65534 0", 1, 0},
      {"impedance with boost", [](DOLVBusPort* p) { uint16_t v = 0; uint8_t c = 9; int r = busQueryImpedanceBoost(p, 5, 7, &v, &c); return fmt("%ld %ld %ld", r, v, c); },
       {{5, 0x13, {1, 7}}}, {A({0x00, 0x10, 0x00})}, "1 16 0", 1, 0},
      {"impedance to all: no reply, cached flag set", [](DOLVBusPort* p) { uint16_t v = 3; uint8_t c = 9; int r = busQueryImpedance(p, 0xFFFF, &v, &c); return fmt("%ld %ld %ld", r, v, c); },
       {{0xFFFF, 0x13, {}}}, {none()}, "1 3 1", 1, 0},
      {"module values", [](DOLVBusPort* p) {
         busModuleReading m{};
         int r = busQueryModuleValuesRec(p, 5, &m);
         // 0x82 is 130, 0x3344 is 13124, 0x10 is 16 and 0x8005 is 32773.
         return fmt("%ld %ld %ld ", r, m.temperature, m.voltage) + fmt("%ld %ld", m.bypass, m.state); },
       {{5, 0x14, {}}}, {A({0x82, 0x33, 0x44, 0x10, 0x80, 0x05})}, "1 130 13124 16 32773", 1, 0},
      {"relay/aux inputs", [](DOLVBusPort* p) { uint8_t i = 0, o = 0; int r = busQueryRelayAux(p, 0x8001, &i, &o); return fmt("%ld %ld %ld", r, i, o); },
       {{0x8001, 0x14, {}}}, {A({0x0F, 0xA0})}, "1 15 160", 1, 0},
      {"equalize on", [](DOLVBusPort* p) { return fmt("%ld", busEqualizeOn(p, 5, 13500)); },
       {{5, 0x15, {1, 0x34, 0xBC}}}, {A({1, 0x34, 0xBC})}, "1", 1, 0},
      {"equalize on, all modules", [](DOLVBusPort* p) { return fmt("%ld", busEqualizeOn(p, 0xFFFF, 13500)); },
       {{0xFFFF, 0x15, {1, 0x34, 0xBC}}}, {none()}, "1", 1, 0},
      {"equalize off", [](DOLVBusPort* p) { return fmt("%ld", busEqualizeOff(p, 5)); },
       {{5, 0x15, {2}}}, {A({2})}, "1", 1, 0},
      {"hardware revision", [](DOLVBusPort* p) { uint8_t v[2] = {}; int r = busQueryHwRev(p, 5, v); return fmt("%ld %ld.%ld", r, v[0], v[1]); },
       {{5, 0x20, {}}}, {A({4, 1})}, "1 4.1", 1, 0},
      {"software revision", [](DOLVBusPort* p) { uint8_t v[3] = {}; int r = busQuerySwRev(p, 5, v); return fmt("%ld %ld.%ld.%ld", r, v[0], v[1], v[2]); },
       {{5, 0x21, {}}}, {A({2, 2, 7})}, "1 2.2.7", 1, 0},
      {"converter version", [](DOLVBusPort* p) { uint8_t v = 0; int r = busQueryConverterVersion(p, &v); return fmt("%ld %ld", r, v); },
       {{1000, 0x21, {}}}, {A({5})}, "1 5", 1, 0},
      {"converter version, no buffer: no reply awaited", [](DOLVBusPort* p) { return fmt("%ld", busQueryConverterVersion(p, nullptr)); },
       {{1000, 0x21, {}}}, {none()}, "1", 1, 0},
      {"module type", [](DOLVBusPort* p) { uint32_t t = 0; int r = busQueryModuleType(p, 5, &t); return fmt("%ld %ld", r, t); },
       {{5, 0x22, {}}}, {A({3})}, "1 3", 1, 0},
      {"mode P", [](DOLVBusPort* p) { return fmt("%ld", busQueryModeP(p, 5)); },
       {{5, 0x22, {}}}, {A({0x50, 1, 2})}, "1", 1, 0},
      {"not mode P", [](DOLVBusPort* p) { return fmt("%ld", busQueryModeP(p, 5)); },
       {{5, 0x22, {}}}, {A({0x51, 1, 2})}, "0", 1, 0},
      {"state", [](DOLVBusPort* p) { uint16_t s = 0; int r = busGetState(p, 5, &s); return fmt("%ld %ld", r, s); },
       {{5, 0x24, {0}}}, {A({0x12, 0x34})}, "1 4660", 1, 0},
      {"state of all modules reads 0", [](DOLVBusPort* p) { uint16_t s = 7; int r = busGetState(p, 0xFFFF, &s); return fmt("%ld %ld", r, s); },
       {{0xFFFF, 0x24, {0}}}, {none()}, "1 0", 1, 0},
      {"set LED", [](DOLVBusPort* p) { return fmt("%ld", setLED(p, 5, 0x0102)); },
       {{5, 0x24, {1, 0x01, 0x02}}}, {A({0x01, 0x02})}, "1", 1, 0},
      {"clear state bits", [](DOLVBusPort* p) { return fmt("%ld", busClearStateBits(p, 5, DOLV_MODSTAT_VOLTAGE_HIGH | DOLV_MODSTAT_EXT_TEMPERATURE_HIGH)); },
       {{5, 0x24, {0}}, {5, 0x24, {1, 0x00, 0xFA}}}, {A({0x00, 0xFF}), A({0x00, 0xFA})}, "1", 2, 0},
      {"read byte register", [](DOLVBusPort* p) { uint16_t v = 0; int r = busReadByte(p, 5, &v, DOLV_CMD_ACCESS_TEMPERATURE_HIGH); return fmt("%ld %ld", r, v); },
       {{5, 0x30, {}}}, {A({200})}, "1 200", 1, 0},
      {"write byte register counts a flash write", [](DOLVBusPort* p) { return fmt("%ld", busWriteByte(p, 5, 7, DOLV_CMD_ACCESS_TEMPERATURE_LOW)); },
       {{5, 0x31, {7}}}, {A({7})}, "1", 1, 1},
      {"write byte register, all modules", [](DOLVBusPort* p) { return fmt("%ld", busWriteByte(p, 0xFFFF, 7, 0x38)); },
       {{0xFFFF, 0x38, {7}}}, {none()}, "1", 1, 1},
      {"read word register", [](DOLVBusPort* p) { uint16_t v = 0; int r = busReadWord(p, 5, &v, DOLV_CMD_ACCESS_VOLTAGE_HIGH); return fmt("%ld %ld", r, v); },
       {{5, 0x33, {}}}, {A({0xAB, 0xCD})}, "1 43981", 1, 0},
      {"read word register, all modules", [](DOLVBusPort* p) { uint16_t v = 9; int r = busReadWord(p, 0xFFFF, &v, 0x35); return fmt("%ld %ld", r, v); },
       {{0xFFFF, 0x35, {}}}, {none()}, "1 9", 1, 0},
      {"write word register", [](DOLVBusPort* p) { return fmt("%ld", busWriteWord(p, 5, 0x1234, DOLV_CMD_ACCESS_VOLTAGE_LOW)); },
       {{5, 0x34, {0x12, 0x34}}}, {A({0x12, 0x34})}, "1", 1, 0},
      {"equalizing maximum counts", [](DOLVBusPort* p) { return fmt("%ld", busSetEqMax(p, 5, 90)); },
       {{5, 0x37, {90}}}, {A({90})}, "1", 1, 1},
      {"bypass average", [](DOLVBusPort* p) { return fmt("%ld", busSetBypassAverage(p, 5, 8)); },
       {{5, 0x42, {8}}}, {A({8})}, "1", 1, 0},
      {"extended values", [](DOLVBusPort* p) {
         uint16_t a = 0, b = 0; uint8_t c = 0, d = 0;
         // The six reply bytes split into two words and two single bytes: 0x012C is 300, 0x03E8 is
         // 1000, then 5 and 6.
         int r = busQueryExtendedValues(p, 5, &a, &b, &c, &d);
         return fmt("%ld %ld %ld ", r, a, b) + fmt("%ld %ld", c, d); },
       {{5, 0x44, {}}}, {A({0x01, 0x2C, 0x03, 0xE8, 0x05, 0x06})}, "1 300 1000 5 6", 1, 0},
      {"extended value 4", [](DOLVBusPort* p) { uint8_t c = 0; int r = busQueryExtendedValue4(p, 5, &c); return fmt("%ld %ld", r, c); },
       {{5, 0x44, {}}}, {A({1, 2, 3, 4, 0x77, 6})}, "1 119", 1, 0},
      {"set relays", [](DOLVBusPort* p) { uint8_t o = 0; int r = busSetRelays(p, 0x8002, 0x02, 0x04, &o); return fmt("%ld %ld", r, o); },
       {{0x8002, 0x14, {}}, {0x8002, 0x50, {0x0C}}}, {A({0xFF, 0x0A}), A({0x0C})}, "1 12", 2, 0},
      {"converter flags", [](DOLVBusPort* p) { return fmt("%ld", busConverterSet50(p, 3)); },
       {{1000, 0x50, {3}}}, {A({3})}, "1", 1, 0},
      {"sensor, negative", [](DOLVBusPort* p) { int32_t a = 0; uint16_t b = 0; int r = busQuerySensor74(p, 1001, &a, &b); return fmt("%ld %ld %ld", r, a, b); },
       {{1001, 0x74, {}}}, {A({1, 0x01, 0x00, 0x00, 0x10})}, "1 -256 16", 1, 0},
      {"sensor, positive", [](DOLVBusPort* p) { int32_t a = 0; uint16_t b = 0; int r = busQuerySensor70(p, 1002, &a, &b); return fmt("%ld %ld %ld", r, a, b); },
       {{1002, 0x70, {}}}, {A({0, 0xFF, 0xFF, 0x80, 0x00})}, "1 65535 32768", 1, 0},
      {"sensor 76", [](DOLVBusPort* p) { int32_t a = 0; uint16_t b = 0; int r = busQuerySensor76(p, 1001, &a, &b); return fmt("%ld %ld %ld", r, a, b); },
       {{1001, 0x76, {}}}, {A({7, 0, 3, 0, 4})}, "1 -3 4", 1, 0},
      {"sensor pair", [](DOLVBusPort* p) { int32_t a = 0, b = 0; int r = busQuerySensorPair(p, 1001, &a, &b); return fmt("%ld %ld %ld", r, a, b); },
       {{1001, 0x77, {}}}, {A({0, 0, 5, 1, 0, 6})}, "1 5 -6", 1, 0},
      {"sensor command, flag set", [](DOLVBusPort* p) { return fmt("%ld", busSensorCommand(p, 1001, 1)); },
       {{1001, 0x78, {0}}, {1001, 0x78, {1}}}, {none(), none()}, "1", 2, 0},
      {"sensor command, flag clear", [](DOLVBusPort* p) { return fmt("%ld", busSensorCommand(p, 1001, 0)); },
       {{1001, 0x71, {0}}, {1001, 0x71, {1}}}, {none(), none()}, "1", 2, 0},
      {"get clock", [](DOLVBusPort* p) {
         std::tm t{};
         // Set to 1 beforehand to show that the call resets the daylight saving flag to 0.
         t.tm_isdst = 1;
         // The reply is in BCD: 0x26 becomes year 126, counted from 1900, and month 0x01 becomes
         // 0, as tm counts months from 0.
         int r = busGetClock(p, &t);
         return fmt("%ld %ld %ld ", r, t.tm_year, t.tm_mon) + fmt("%ld %ld:%ld:%ld", t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec) +
                fmt(" %ld", t.tm_isdst); },
       {{1000, 0x80, {}}}, {A({0x26, 0x01, 0x15, 0x23, 0x59, 0x58})}, "1 126 0 15 23:59:58 0", 1, 0},
      {"get clock, December", [](DOLVBusPort* p) { std::tm t{}; int r = busGetClock(p, &t); return fmt("%ld %ld %ld", r, t.tm_year, t.tm_mon); },
       {{1000, 0x80, {}}}, {A({0x99, 0x12, 0x31, 0, 0, 0})}, "1 199 11", 1, 0},
      {"set clock", [](DOLVBusPort* p) {
         std::tm t{};
         // The reverse of reading: year 126 is sent as 0x26 and month 2 as 0x03. Setting the clock
         // takes no pacing step.
         t.tm_year = 126; t.tm_mon = 2; t.tm_mday = 4; t.tm_hour = 5; t.tm_min = 6; t.tm_sec = 7;
         return fmt("%ld", busSetClock(p, &t)); },
       {{1000, 0x81, {0x26, 0x03, 0x04, 0x05, 0x06, 0x07}}}, {A({})}, "1", 0, 0},
      {"set clock refuses 1999", [](DOLVBusPort* p) {
         std::tm t{};
         // Year 99 is 1999. The bus carries only two digits of the year, read back as 20xx, so the
         // call refuses it without sending a frame.
         t.tm_year = 99; t.tm_mon = 0; t.tm_mday = 1;
         return fmt("%ld", busSetClock(p, &t)); },
       {}, {}, "0", 0, 0},
      {"set clock refuses 2100", [](DOLVBusPort* p) {
         std::tm t{};
         // Year 200 is 2100, the first year past the two-digit range; 2099 is the last that can be
         // sent.
         t.tm_year = 200; t.tm_mon = 0; t.tm_mday = 1;
         return fmt("%ld", busSetClock(p, &t)); },
       {}, {}, "0", 0, 0},
      {"converter 84", [](DOLVBusPort* p) { return fmt("%ld", busConverterCmd84(p)); },
       {{1000, 0x84, {0}}}, {A({0})}, "1", 1, 0},
      {"counters", [](DOLVBusPort* p) { uint16_t v[3] = {}; int r = busQueryCounters(p, 5, v); return fmt("%ld %ld %ld %ld", r, v[0], v[1], v[2]); },
       {{5, 0xE0, {}}}, {A({0, 1, 0x01, 0x00, 0xFF, 0xFF})}, "1 1 256 65535", 1, 0},
      {"converter counters, second set", [](DOLVBusPort* p) { uint16_t v[3] = {}; int r = busQueryConverterCounters(p, 5, v); return fmt("%ld %ld %ld %ld", r, v[0], v[1], v[2]); },
       {{1000, 0xE0, {1}}}, {A({0, 2, 0, 3, 0, 4})}, "1 2 3 4", 1, 0},
      {"flash module", [](DOLVBusPort* p) { return fmt("%ld", busFlashModule(p, 5, 1)); },
       {{5, 0xFC, {1}}}, {A({1})}, "1", 1, 0},
      {"flash module off, all modules", [](DOLVBusPort* p) { return fmt("%ld", busFlashModule(p, 0xFFFF, 0)); },
       {{0xFFFF, 0xFC, {2}}}, {none()}, "1", 1, 0},
      {"address mode offer counts", [](DOLVBusPort* p) { return fmt("%ld", busAddrModeOffer(p, 0x0107)); },
       {{0xFFFF, 0xFF, {0x01, 0x07}}}, {none()}, "1", 0, 1},
      {"address mode end", [](DOLVBusPort* p) { return fmt("%ld", busAddrModeEnd(p)); },
       {{0xFFFF, 0xFE, {}}}, {none()}, "1", 0, 0},
      {"query address", [](DOLVBusPort* p) { uint16_t a = 0; int r = busQueryAddress(p, &a); return fmt("%ld %ld", r, a); },
       {{0xFFFF, 0xFD, {0, 0, 0}}}, {SimReply::from(0x0009, 0x33, {1, 0x00, 0x09})}, "1 9", 0, 0},
      {"set address, firmware 2: reply from the new address", [](DOLVBusPort* p) { return fmt("%ld", busSetAddress(p, 2, 5, 6)); },
       {{5, 0xFD, {1, 0, 6}}}, {SimReply::from(6, 0xFD, {1, 0, 6})}, "1", 0, 1},
      {"set address, firmware 3: reply from the old address", [](DOLVBusPort* p) { return fmt("%ld", busSetAddress(p, 3, 5, 6)); },
       {{5, 0xFD, {1, 0, 6}}}, {SimReply::from(5, 0xFD, {1, 0, 6})}, "1", 0, 1},
      {"set address, firmware 3: reply without the new address", [](DOLVBusPort* p) { return fmt("%ld", busSetAddress(p, 3, 5, 6)); },
       {{5, 0xFD, {1, 0, 6}}}, {SimReply::from(5, 0xFD, {1, 0, 5})}, "0", 0, 1},
      {"module header", [](DOLVBusPort* p) {
         moduleHEADER h{};
         // Three requests in a fixed order: type, hardware revision, software revision. Each takes
         // its own pacing step, and the version bytes 4, 1 become the text 04.01.
         int r = busQueryModuleHeader(p, 12, &h);
         return fmt("%ld %ld %ld ", r, h.addr, static_cast<long>(h.type)) + field(h.hwRev) + " " + field(h.swRev); },
       {{12, 0x22, {}}, {12, 0x20, {}}, {12, 0x21, {}}}, {A({2}), A({4, 1}), A({2, 2, 7})}, "1 12 2 04.01 02.02.07", 3, 0},
  };
  // All rows share one port and one simulator; run clears the simulator's list and script before
  // each.
  for (const CommandCase& c : cases) run(c);
}

// A reply from the wrong address or with the wrong command counts as a wrong response and is
// traced. Silence, a bad checksum and a cut-off frame all count as missing, without a message.
TEST_F(BusCommands, WrongAndMissingResponses) {
  TraceCapture trace;
  struct FailCase {
    const char* name;
    SimReply reply;
    uint32_t wrong, missing;
    std::vector<std::string> messages;
    // The first number is the kind, 1 for wrong and 2 for missing; then come the address and
    // command asked for, and at the end those received. {1, 5, 0x12, 0, 6, 0x12} means that 5 was
    // asked and 6 replied. For a missing response the last two are 0.
    std::vector<BusEvent> events;
  };
  // 0x3039 is 12345, the value expected from the one case that succeeds.
  Bytes good = simFrame(5, 0x12, {0x30, 0x39});
  Bytes badCrc = good;
  // Inverting one byte spoils the checksum while the frame keeps its length.
  badCrc[10] ^= 0xFF;
  Bytes garbageFirst = {0x01, 0x02, 0x03};
  // The good frame follows three stray bytes; the receiver has to skip these and still find it.
  garbageFirst.insert(garbageFirst.end(), good.begin(), good.end());
  const FailCase cases[] = {
      {"other address", SimReply::from(6, 0x12, {1, 2}), 1, 0,
       {"error: dolv response mismatch: addr(0x5 nq 0x6) or cmd(0x12 nq 0x12)\n"}, {{1, 5, 0x12, 0, 6, 0x12}}},
      {"other command", SimReply::from(5, 0x13, {1, 2}), 1, 0,
       {"error: dolv response mismatch: addr(0x5 nq 0x5) or cmd(0x12 nq 0x13)\n"}, {{1, 5, 0x12, 0, 5, 0x13}}},
      {"silence", SimReply::silence(), 0, 1, {}, {{2, 5, 0x12, 0, 0, 0}}},
      {"CRC error", SimReply::raw(badCrc), 0, 1, {}, {{2, 5, 0x12, 0, 0, 0}}},
      {"short frame", SimReply::raw(Bytes(good.begin(), good.begin() + 6)), 0, 1, {}, {{2, 5, 0x12, 0, 0, 0}}},
      {"garbage before a good frame", SimReply::raw(garbageFirst), 0, 0, {}, {}},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike the command table, each case starts with zeroed counters, so the expected counts are
    // absolute.
    counters = {};
    trace.clear();
    BusRecorder::clear();
    sim->clear();
    sim->script({c.reply});
    // A recognizable start value shows whether a failed call wrote to its output.
    uint16_t v = 0xAAAA;
    // A case that counts neither a wrong nor a missing response is the one that must succeed.
    const int expected = c.wrong + c.missing == 0 ? 1 : 0;
    EXPECT_EQ(busQueryVoltage(port, 5, &v), expected);
    EXPECT_EQ(v, expected ? 12345 : 0xAAAA);  // failures leave the out value alone
    EXPECT_EQ(counters.wrongResponses, c.wrong);
    EXPECT_EQ(counters.missingResponses, c.missing);
    EXPECT_EQ(trace.messages(), c.messages);
    EXPECT_EQ(BusRecorder::events(), c.events);
    // Drops bytes left over from a rejected frame, which the next case would otherwise read as the
    // start of its reply.
    XPLPurge(port->handle);
  }
  // A mask without the missing-response bit: counted, not reported.
  counters = {};
  BusRecorder::clear();
  // Installing again replaces the mask: only wrong responses are reported now, while the counter
  // below still rises for a missing one.
  busInstallEventCallback(port, &BusRecorder::OnEvent, BUS_EVENT_WRONG_RESPONSE);
  sim->clear();
  sim->script({SimReply::silence()});
  EXPECT_EQ(busQueryVoltage(port, 5, nullptr), 0);
  EXPECT_EQ(counters.missingResponses, 1u);
  EXPECT_TRUE(BusRecorder::events().empty());
}

// These two calls go to all modules and yet need an answer, unlike the word read from 0xFFFF in
// the command table, which succeeds with no reply.
TEST_F(BusCommands, BroadcastReadAndAddressQueryStillWait) {
  // Reading a byte from every module still waits for one frame, which must come from the broadcast address.
  sim->script({SimReply::from(0xFFFF, 0x30, {})});
  uint16_t v = 77;
  EXPECT_EQ(busReadByte(port, 0xFFFF, &v, 0x30), 1);
  // The reply has no data, so the call succeeds but leaves the value at 77.
  EXPECT_EQ(v, 77);
  sim->clear();
  sim->script({SimReply::silence()});
  EXPECT_EQ(busReadByte(port, 0xFFFF, &v, 0x30), 0);
  EXPECT_EQ(counters.missingResponses, 1u);
  // The first wait lets the one request arrive, the second gives another 20 ms to appear: a silent
  // device is not asked again.
  EXPECT_EQ((sim->waitRequests(1), sim->waitRequests(2, 20).size()), 1u);

  sim->clear();
  sim->script({SimReply::silence()});
  uint16_t a = 99;
  EXPECT_EQ(busQueryAddress(port, &a), 0);
  // An address query that fails sets its output to 0, where a failed voltage query leaves the old
  // value.
  EXPECT_EQ(a, 0);
  EXPECT_EQ(counters.missingResponses, 2u);
  // The event names address 0 here, although the request goes out to 0xFFFF.
  EXPECT_EQ(BusRecorder::events().back(), (BusEvent{2, 0, 0xFD, 0, 0, 0}));
}

TEST_F(BusCommands, ModuleHeaderTriesTheTypeTwice) {
  // The first type request gets no answer and the second does; hardware and software revision
  // follow. That makes four requests and one missing response.
  sim->script({SimReply::silence(), A({1}), A({3, 0}), A({1, 2, 26})});
  moduleHEADER h{};
  ASSERT_EQ(busQueryModuleHeader(port, 4, &h), 1);
  EXPECT_EQ(h.addr, 4);
  EXPECT_EQ(field(h.hwRev), "03.00");
  EXPECT_EQ(field(h.swRev), "01.02.26");  // fills the 8-character field
  EXPECT_EQ((sim->waitRequests(4), sim->waitRequests(5, 20).size()), 4u);
  EXPECT_EQ(counters.missingResponses, 1u);

  sim->clear();
  // After two unanswered type requests the call gives up, and the revisions are not asked for.
  sim->script({SimReply::silence(), SimReply::silence()});
  moduleHEADER none{};
  EXPECT_EQ(busQueryModuleHeader(port, 4, &none), 0);
  EXPECT_EQ((sim->waitRequests(2), sim->waitRequests(3, 20).size()), 2u);
}

// Offering an address and receiving the answer are separate calls, so the offer must always come
// first. The reply is checked in three steps: sender, command, then the address repeated in the
// data.
TEST_F(BusCommands, AddressModeReceiveChecks) {
  TraceCapture trace;
  struct AddrCase {
    const char* name;
    SimReply reply;
    int result;
    // Set when a different address turns up, either as sender or in the data, and the value then
    // holds that address. A wrong command or silence leaves both at 0.
    int flag;
    uint16_t value;
    std::vector<std::string> messages;
    uint32_t wrong, missing;
  };
  const AddrCase cases[] = {
      {"answer", SimReply::from(0x0107, 0xFF, {0x01, 0x07}), 1, 0, 0, {}, 0, 0},
      {"other address", SimReply::from(0x0108, 0xFF, {0x01, 0x07}), 0, 1, 0x0108,
       {"error: addrMode: dolv response address mismatch: 0x108 nq 0x107)\n"}, 1, 0},
      {"other command", SimReply::from(0x0107, 0xFE, {0x01, 0x07}), 0, 0, 0,
       {"error: addrMode: dolv response command mismatch: 0xfe nq 0xff)\n"}, 1, 0},
      {"other address in the data", SimReply::from(0x0107, 0xFF, {0x00, 0x07}), 0, 1, 0x0007,
       {"error: addrMode: dolv response addrData mismatch: 0x7 nq 0x107)\n"}, 1, 0},
      {"silence", SimReply::silence(), 0, 0, 0, {}, 0, 1},
  };
  for (const AddrCase& c : cases) {
    SCOPED_TRACE(c.name);
    counters = {};
    trace.clear();
    sim->clear();
    // The device answers the offer; the offer itself is a broadcast that awaits nothing.
    sim->script({c.reply});
    // Sending the offer makes the simulator play the scripted reply, which then waits on the line
    // for the receive call.
    ASSERT_EQ(busAddrModeOffer(port, 0x0107), 1);
    int flag = 0;
    uint16_t value = 0;
    EXPECT_EQ(busAddrModeReceive(port, 0x0107, &flag, &value), c.result);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(trace.messages(), c.messages);
    EXPECT_EQ(counters.wrongResponses, c.wrong);
    EXPECT_EQ(counters.missingResponses, c.missing);
    // The one flash write comes from the offer; receiving adds none, whatever its outcome.
    EXPECT_EQ(counters.flashWrites, 1u);
  }
  // The out pointers may be absent.
  sim->clear();
  sim->script({SimReply::from(0x0108, 0xFF, {0x01, 0x08})});
  ASSERT_EQ(busAddrModeOffer(port, 0x0107), 1);
  // The mismatch would fill both outputs, so this reply is the one that needs the pointers
  // checked.
  EXPECT_EQ(busAddrModeReceive(port, 0x0107, nullptr, nullptr), 0);
}

TEST(BusCommandsClosed, AbsentPortFailsAtOnce) {
  uint16_t w = 5;
  uint8_t b = 5;
  std::tm t{};
  // A valid date in 2026, so that the refusal to set the clock below comes from the absent port
  // and not from the year.
  t.tm_year = 126;
  t.tm_mday = 1;
  EXPECT_EQ(busPace(nullptr), 0);
  EXPECT_EQ(busTransact(nullptr, 1, 1, nullptr, 0, &b, 1), 0);
  EXPECT_EQ(busQueryVoltage(nullptr, 1, &w), 0);
  EXPECT_EQ(busGetState(nullptr, 0xFFFF, &w), 0);
  // On an open port a state query to all modules stores 0; without a port the value must stay as
  // it was.
  EXPECT_EQ(w, 5);
  EXPECT_EQ(busQueryAddress(nullptr, &w), 0);
  // The address query clears its output even when there is no port.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(busSetClock(nullptr, &t), 0);
  EXPECT_EQ(busWriteByte(nullptr, 1, 1, 0x30), 0);
  EXPECT_EQ(busAddrModeEnd(nullptr), 0);
}

// Each step carries over the time of the previous request in the port, so the order of the steps
// matters.
TEST(BusPacing, WaitsByTheTimeSinceTheLastRequest) {
  struct PaceStep {
    uint64_t advance;      // ms passed since the previous request
    uint32_t interval;
    // The sleeps expected in this step; an empty list means that the request may go out at once.
    std::vector<uint32_t> sleeps;
  };
  // Interval 70: the first request gets a whole interval; after 30 ms the remaining 40; 1..10 intervals
  // later none; more than ten intervals later one whole interval again.
  const PaceStep steps[] = {
      {0, 70, {70}},  {30, 70, {40}}, {70, 70, {}},  {700, 70, {}}, {701, 70, {70}},
      {69, 70, {1}},  {0, 70, {70}},  {100, 0, {}},  {0, 0, {}},
  };
  // The start lies far above 0, the last request time in a fresh port, so the first step falls
  // under the rule for more than ten intervals.
  FakePaceClock::install(5000000);
  DOLVBusPort port{};
  for (const PaceStep& s : steps) {
    SCOPED_TRACE(::testing::Message() << "after " << s.advance << " ms, interval " << s.interval);
    FakePaceClock::now() += s.advance;
    FakePaceClock::sleeps().clear();
    // The interval is read anew at each call, so it can change between requests.
    port.packageInterval = s.interval;
    EXPECT_EQ(busPace(&port), 1);
    EXPECT_EQ(FakePaceClock::sleeps(), s.sleeps);
  }
  // The replacement is installed globally and has to be taken out before other tests use the
  // pacing.
  FakePaceClock::uninstall();
}

// Each half byte is one decimal digit, so 0x26 is 2 * 10 + 6 = 26. The pairs include 0, a single
// digit and the largest value, 99.
TEST(BusBcd, BothWays) {
  struct BcdCase {
    uint32_t bcd;
    uint8_t bin;
  };
  for (const BcdCase& c : {BcdCase{0x00, 0}, BcdCase{0x09, 9}, BcdCase{0x10, 10}, BcdCase{0x26, 26}, BcdCase{0x59, 59},
                           BcdCase{0x99, 99}}) {
    EXPECT_EQ(bcdToBin(c.bcd), c.bin);
    EXPECT_EQ(binToBcd(c.bin), c.bcd);
  }
  // 0x126 is cut to 0x26 before the conversion, so the hundreds digit has no effect.
  EXPECT_EQ(bcdToBin(0x126), 26);  // the low byte only
}

}  // namespace
