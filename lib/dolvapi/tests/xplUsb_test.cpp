// Tests of USB ports: which FTDI library calls each port operation makes, against a recording entry table.
// A real converter is not needed; one test runs the libftdi1-backed table with no device present.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvXpl.h"
#include "lib/dolvapi/src/dolvXplImpl.h"
#include "support/tests/trace_capture.h"

namespace {

// What the fake converter was asked and what it is to answer. A nonzero fail value becomes the
// status its entry returns; 0 means success.
struct Fake {
  std::vector<std::string> calls;
  uint32_t failFlowControl = 0;
  uint32_t failDtr = 0;
  std::deque<uint8_t> queue;  // bytes the device has received
  std::vector<uint8_t> written;
  uint32_t modem = 0;
  int handleTag = 0;
};
// Global because the table holds plain functions, which have no other way to reach the test's
// state.
Fake g;

// Each argument arrives as a long, so formats may use only %ld or %lx. Arguments a format does not
// name are ignored.
std::string f(const char* format, long a = 0, long b = 0, long c = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

// The handle is the address of a member of g, so it is not null and stays the same when SetUp
// assigns a fresh Fake.
uint32_t fOpen(int index, void** h) {
  g.calls.push_back(f("Open(%ld)", index));
  *h = &g.handleTag;
  return 0;
}
uint32_t fClose(void*) { g.calls.push_back("Close"); return 0; }
// Hands over what is queued, at most count bytes, and never waits; fewer bytes than asked for,
// even none, still count as success.
uint32_t fRead(void*, uint8_t* buf, uint32_t count, uint32_t* read) {
  g.calls.push_back(f("Read(%ld)", count));
  uint32_t n = 0;
  while (n < count && !g.queue.empty()) {
    buf[n++] = g.queue.front();
    g.queue.pop_front();
  }
  *read = n;
  return 0;
}
uint32_t fWrite(void*, const uint8_t* b, uint32_t count, uint32_t* written) {
  g.calls.push_back(f("Write(%ld)", count));
  g.written.insert(g.written.end(), b, b + count);
  *written = count;
  return 0;
}
uint32_t fBaud(void*, uint32_t baud) { g.calls.push_back(f("SetBaudRate(%ld)", baud)); return 0; }
uint32_t fData(void*, uint8_t bits, uint8_t stop, uint8_t parity) {
  g.calls.push_back(f("SetDataCharacteristics(%ld,%ld,%ld)", bits, stop, parity));
  return 0;
}
// The call is recorded before the status is returned, so a step made to fail still appears in the
// list.
uint32_t fFlow(void*, uint16_t mode, uint8_t xon, uint8_t xoff) {
  g.calls.push_back(f("SetFlowControl(0x%lx,%ld,%ld)", mode, xon, xoff));
  return g.failFlowControl;
}
uint32_t fReset(void*) { g.calls.push_back("ResetDevice"); return 0; }
uint32_t fSetDtr(void*) { g.calls.push_back("SetDtr"); return g.failDtr; }
uint32_t fClrDtr(void*) { g.calls.push_back("ClrDtr"); return g.failDtr; }
uint32_t fSetRts(void*) { g.calls.push_back("SetRts"); return 0; }
uint32_t fClrRts(void*) { g.calls.push_back("ClrRts"); return 0; }
uint32_t fModem(void*, uint32_t* s) { g.calls.push_back("GetModemStatus"); *s = g.modem; return 0; }
// Empties the receive queue whatever the mask; the mask itself is checked through the recorded
// text.
uint32_t fPurge(void*, uint32_t mask) { g.calls.push_back(f("Purge(%ld)", mask)); g.queue.clear(); return 0; }
uint32_t fTimeouts(void*, uint32_t r, uint32_t w) { g.calls.push_back(f("SetTimeouts(%ld,%ld)", r, w)); return 0; }
uint32_t fQueue(void*, uint32_t* n) {
  g.calls.push_back("GetQueueStatus");
  *n = static_cast<uint32_t>(g.queue.size());
  return 0;
}

// Filled by position, so the entries must stand in the order of D2xxApi's members. Three are left
// null.
const xpl::D2xxApi kFake = {fOpen,  nullptr, nullptr, fClose,  fRead,   fWrite,  fBaud,  nullptr, fData, fFlow,
                            fReset, fSetDtr, fClrDtr, fSetRts, fClrRts, fModem, fPurge, fTimeouts, fQueue};

class XplUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Fake{};
    xpl::usbSetApi(&kFake);
  }
  // Puts the built-in table back, which the test outside this fixture needs.
  void TearDown() override { xpl::usbSetApi(nullptr); }
  // The handshake is set after the parse, which resets it. As 0 stands for a failed parse as well
  // as a failed open, a 0 alone does not name the cause.
  int open(const char* text, int handshake = 0) {
    XPLPortSettings s{};
    if (!XPLParsePortSettings(text, &s, nullptr)) return 0;
    s.handshake = handshake;
    return XPLOpenEx(&s, 64, 64, 0);
  }
};

using Calls = std::vector<std::string>;

TEST_F(XplUsb, OpenCallsTable) {
  struct OpenCase {
    const char* text;
    int handshake;
    bool opens;
    Calls calls;
    std::vector<std::string> messages;
  };
  // The calls that begin every open of device 1. The device index is the number in the text minus
  // one: usb1 opens 0, ftdi2 opens 1.
  const Calls start0 = {"Open(0)", "ResetDevice", "SetTimeouts(5000,1000)"};
  // head is taken by value, so start0 stays unchanged for the next row.
  auto with = [](Calls head, const Calls& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // SetDataCharacteristics takes data bits, stop bits and parity: one stop bit is 0 and two are 2;
  // N is 0, O is 1, E is 2. So "e,7,2" becomes (7,2,2). A text without line settings sets neither
  // rate nor characteristics, and one bad item drops both calls. DTR/DSR leaves a message and is
  // still set, while XON/XOFF makes no flow control call.
  const OpenCase cases[] = {
      {"usb1:9600,N,8,1", 0, true,
       with(start0, {"SetFlowControl(0x0,0,0)", "SetBaudRate(9600)", "SetDataCharacteristics(8,0,0)"}), {}},
      {"ftdi2", 0, true, {"Open(1)", "ResetDevice", "SetTimeouts(5000,1000)", "SetFlowControl(0x0,0,0)"}, {}},
      {"USB1:14400,e,7,2", 0, true,
       with(start0, {"SetFlowControl(0x0,0,0)", "SetBaudRate(14400)", "SetDataCharacteristics(7,2,2)"}), {}},
      {"usb1:921600,O,8,1", XPL_HS_RTSCTS, true,
       with(start0, {"SetFlowControl(0x100,0,0)", "SetBaudRate(921600)", "SetDataCharacteristics(8,0,1)"}), {}},
      // Settings the converter cannot take leave its line alone and do not fail the open.
      {"usb1:7200,N,8,1", 0, true, with(start0, {"SetFlowControl(0x0,0,0)"}), {"xplUSB: Unsupported baudrate(7200)\n"}},
      {"usb1:9600,X,8,1", 0, true, with(start0, {"SetFlowControl(0x0,0,0)"}), {"xplUSB: Unsupported parity(X)\n"}},
      {"usb1:9600,N,8,3", 0, true, with(start0, {"SetFlowControl(0x0,0,0)"}), {"xplUSB: Unsupported stopbits(3)\n"}},
      {"usb1", XPL_HS_DTRDSR, true, with(start0, {"SetFlowControl(0x200,0,0)"}), {"xplUSB: Unsupported flowctrl(dtr/dsr)\n"}},
      {"usb1", XPL_HS_XONXOFF, true, start0, {"xplUSB: Unsupported flowctrl(xon/xoff)\n"}},
      // Device number 0 would open index -1.
      {"usb0", 0, false, {}, {}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A new capture for each row, so messages holds only what this open wrote.
    TraceCapture trace;
    g.calls.clear();
    const int h = open(c.text, c.handshake);
    EXPECT_EQ(h > 0, c.opens);
    EXPECT_EQ(g.calls, c.calls);
    EXPECT_EQ(trace.messages(), c.messages);
    // Closed only after the comparison, as Close would otherwise join the expected calls. Closing
    // also frees the port for the next row.
    if (h > 0) {
      g.calls.clear();
      EXPECT_EQ(XPLClose(h), 1);
      EXPECT_EQ(g.calls, Calls{"Close"});
    }
  }
}

TEST_F(XplUsb, FailedStepsCloseTheDevice) {
  // A nonzero status from a step after Open. The open must then give the device back, so Close has
  // to be the last call.
  g.failFlowControl = 4;
  EXPECT_EQ(open("usb1:9600,N,8,1"), 0);
  EXPECT_EQ(g.calls.back(), "Close");
  // A table without the open entry answers 18, so nothing opens.
  xpl::D2xxApi noOpen = kFake;
  noOpen.open = nullptr;
  xpl::usbSetApi(&noOpen);
  g.calls.clear();
  EXPECT_EQ(open("usb1"), 0);
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(XplUsb, ReadWriteLinesAndStatus) {
  const int h = open("usb1:9600,N,8,1");
  ASSERT_GT(h, 0);
  g.calls.clear();
  uint8_t b = 0;
  EXPECT_EQ(XPLReadByte(h, &b), 0);
  EXPECT_EQ(g.calls, Calls{"GetQueueStatus"});  // nothing queued: no read
  g.queue = {7, 8};
  // Each call takes one byte and the order is kept: the queue 7, 8 gives 7, then 8.
  EXPECT_EQ(XPLReadByte(h, &b), 1);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(XPLReadByte(h, &b), 1);
  EXPECT_EQ(b, 8);

  const uint8_t out[] = {1, 2, 3};
  EXPECT_EQ(XPLWrite(h, out, 3), 3);
  EXPECT_EQ(g.written, (std::vector<uint8_t>{1, 2, 3}));

  struct EscapeCase {
    uint32_t flags;
    uint32_t failDtr;
    int result;
    Calls calls;
  };
  // Set wins when set and clear of the same line are both asked for. DTR comes before RTS, and a
  // failing DTR call ends the escape with 0 before RTS is touched. No flags at all is a success
  // without calls.
  for (const EscapeCase& c : {EscapeCase{XPL_SETDTR | XPL_SETRTS, 0, 1, {"SetDtr", "SetRts"}},
                              EscapeCase{XPL_CLRDTR | XPL_CLRRTS, 0, 1, {"ClrDtr", "ClrRts"}},
                              EscapeCase{XPL_SETDTR | XPL_CLRDTR, 0, 1, {"SetDtr"}},
                              EscapeCase{XPL_SETDTR | XPL_SETRTS, 4, 0, {"SetDtr"}},
                              EscapeCase{0, 0, 1, {}}}) {
    g.calls.clear();
    g.failDtr = c.failDtr;
    EXPECT_EQ(XPLEscape(h, c.flags), c.result) << c.flags;
    EXPECT_EQ(g.calls, c.calls) << c.flags;
  }

  uint32_t status = 0;
  g.modem = 0x0130;  // CTS and DSR, with a line-status byte above
  ASSERT_EQ(XPLGetModemStatus(h, &status), 1);
  // Only 0x30 of 0x0130 is kept. The first query compares with all lines off, so both lines count
  // as changed. Going from 0x30 to 0x90 then differs in 0xA0: DSR went off and DCD came on, while
  // CTS stayed on and gets no flag.
  EXPECT_EQ(status, 0x30u | XPL_MS_CTS_CHANGED | XPL_MS_DSR_CHANGED);
  g.modem = 0x90;
  ASSERT_EQ(XPLGetModemStatus(h, &status), 1);
  EXPECT_EQ(status, 0x90u | XPL_MS_DSR_CHANGED | XPL_MS_DCD_CHANGED);

  g.queue = {5};
  g.calls.clear();
  EXPECT_EQ(XPLPurge(h), 1);
  // Mask 1 purges the receive side only. The count of 0 afterwards shows that the port kept no
  // byte of its own either.
  EXPECT_EQ(g.calls, Calls{"Purge(1)"});
  EXPECT_EQ(XPLGetAvailable(h), 0);
  XPLClose(h);
}

// A plain TEST without the fixture, so the built-in table is in place rather than the recording
// one.
TEST(XplUsbLibrary, NoConverterPresent) {
  // The libftdi1-backed table (or the empty one without libftdi1): with no converter attached the open fails.
  XPLPortSettings s{};
  ASSERT_EQ(XPLParsePortSettings("usb1:9600,N,8,1", &s, nullptr), 1);
  EXPECT_EQ(XPLOpenEx(&s, 64, 64, 0), 0);
  // Exactly one of the two must hold: the open entry is null, or the build has libftdi1.
  EXPECT_NE(xpl::d2xxBuiltin().open == nullptr, DOLV_TEST_HAVE_LIBFTDI != 0);
}

}  // namespace
