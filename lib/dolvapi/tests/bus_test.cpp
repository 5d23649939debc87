// Tests of the module bus frame and the bus port object, against bytes played on the other end of a pty pair.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvBusTesting.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/tests/busSim.h"
#include "lib/dolvapi/tests/busTestUtil.h"
#include "support/tests/trace_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two known results, an empty input and forty random frames each check busCrc8, so a mistake in
// the polynomial, bit order or start value shows in at least one place that does not depend on the
// library.
TEST(BusCrc, CheckValuesAndAnIndependentImplementation) {
  const char* check = "123456789";
  // 0xA1 is the published check value of CRC-8/MAXIM for the nine ASCII digits.
  EXPECT_EQ(busCrc8(reinterpret_cast<const uint8_t*>(check), 9), 0xA1);
  const uint8_t frame[] = {0x23, 0x00, 0x01, 0x10, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(busCrc8(frame, 10), 0x6B);
  // With no bytes to process the CRC stays at its start value, 0.
  EXPECT_EQ(busCrc8(frame, 0), 0);

  // Random frames against Python's crcmod ("crc-8-maxim").
  std::mt19937 rng(1234);
  // hexes becomes the script's argument list, twenty hex digits and a space per frame. expected
  // collects busCrc8's own results in the form the script prints, two digits and a space each.
  std::string hexes, expected;
  for (int i = 0; i < 40; ++i) {
    uint8_t f[10];
    char hex[24];
    // The generator has a fixed seed, so a failing run can be repeated with the same forty frames.
    for (uint8_t& b : f) b = static_cast<uint8_t>(rng());
    for (int k = 0; k < 10; ++k) {
      std::snprintf(hex, sizeof hex, "%02x", f[k]);
      hexes += hex;
    }
    hexes += ' ';
    std::snprintf(hex, sizeof hex, "%02x ", busCrc8(f, 10));
    expected += hex;
  }
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys, crcmod.predefined as p; f = p.mkCrcFun('crc-8-maxim'); "
      "print(' '.join('%02x' % f(bytes.fromhex(h)) for h in sys.argv[1:]))\" " + hexes;
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // The reply is forty pairs of digits, 39 spaces and a newline, 120 bytes, so it fits in one
  // read.
  char out[1024] = {};
  size_t n = fread(out, 1, sizeof out - 1, pipe);
  // pclose waits for the script and returns its exit status. A machine without python3 or crcmod
  // therefore fails here, before the strings are compared.
  ASSERT_EQ(pclose(pipe), 0);
  std::string got(out, n);
  while (!got.empty() && got.back() == '\n') got.pop_back();
  // Python's join puts no space after the last value, so the one that the loop added is dropped.
  expected.pop_back();
  EXPECT_EQ(got, expected);
}

// A successful open with an interval of 70 writes a trace message, as OpenSetsItsDefaults shows.
// The empty trace here means that no refused call got as far as announcing its interval.
TEST(BusOpen, RefusedWithoutLeavingAnythingOpen) {
  TraceCapture trace;
  uint32_t interval = 70;
  DOLVBusCounters counters{};
  EXPECT_EQ(busOpen("COM3:9600,N,8,1", nullptr, &counters), nullptr);
  EXPECT_EQ(busOpen("LPT1", &interval, &counters), nullptr);
  EXPECT_EQ(busOpen(nullptr, &interval, &counters), nullptr);
  // The product's open never opens a port.
  EXPECT_EQ(busOpen("COM3:9600,N,8,1", &interval, &counters), nullptr);
  EXPECT_TRUE(trace.messages().empty());

  // A real open that fails (no such device) leaves the slot free.
  busUseRealPortOpen(true);
  // The resolver ignores the port number, so whatever port is opened leads to a missing device.
  // The old resolver and the closed switch are put back straight after, because later opens would
  // otherwise inherit them.
  XPLSerialPathResolver old = XPLSetSerialPathResolver([](int) { return "/nonexistent/dolv-tty"; });
  EXPECT_EQ(busOpen("COM3:9600,N,8,1", &interval, &counters), nullptr);
  XPLSetSerialPathResolver(old);
  busUseRealPortOpen(false);
  EXPECT_EQ(XPLGetAvailable(3), 0);

  // Every operation refuses an absent object.
  uint8_t b[11] = {};
  DOLVMSG msg{};
  EXPECT_EQ(busSendFrame(nullptr, 1, 1, nullptr, 0), 0);
  EXPECT_EQ(busReceiveFrame(nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(busSendRaw(nullptr, b, nullptr), 0);
  EXPECT_EQ(busReceiveRaw(nullptr, b, nullptr), 0);
  EXPECT_EQ(busSendMsg(nullptr, &msg), 0);
  EXPECT_EQ(busReceiveMsg(nullptr, &msg), 0);
  EXPECT_EQ(busBytesAvailable(nullptr), 0);
  EXPECT_EQ(busGetPackageInterval(nullptr), 0u);
  EXPECT_EQ(busSetSync(nullptr, 0), 0);
  EXPECT_EQ(busSetTimeout(nullptr, 5), 0);
  EXPECT_EQ(busInstallFrameCallback(nullptr, &BusRecorder::OnFrame), nullptr);
  EXPECT_EQ(busInstallEventCallback(nullptr, &BusRecorder::OnEvent, 7), nullptr);
  // There is no result to check: returning is the test. The fixture's TearDown depends on this
  // when a test has given its port away and set the pointer to null.
  busClose(nullptr);
}

TEST_F(BusOnPty, OpenSetsItsDefaults) {
  DOLVBusPort* p = port;
  EXPECT_GT(p->handle, 0);
  // The setters return the value they replace, so each pair of calls reads the current setting and
  // then puts it back. The first result, 1, shows that sync is on after an open.
  EXPECT_EQ(busSetSync(p, 0), 1);
  EXPECT_EQ(busSetSync(p, 1), 0);
  EXPECT_EQ(busSetTimeout(p, 3000), kSimAnswerTimeoutMs);  // as the fixture set it
  EXPECT_EQ(busSetTimeout(p, kSimAnswerTimeoutMs), 3000);
  EXPECT_EQ(busGetPackageInterval(p), 20u);
  // Installing a callback returns the previous one, here those the fixture put in place. Null
  // removes them.
  EXPECT_EQ(busInstallFrameCallback(p, nullptr), &BusRecorder::OnFrame);
  EXPECT_EQ(busInstallEventCallback(p, nullptr, 0), &BusRecorder::OnEvent);

  TraceCapture trace;
  uint32_t interval70 = 70;
  busUseRealPortOpen(true);
  PtyPair second;  // a second line for a second bus object (COM3 is open already)
  // Counters are optional: null is accepted here, while a null interval is refused.
  DOLVBusPort* other = busOpen("COM4:19200,E,8,1", &interval70, nullptr);
  busUseRealPortOpen(false);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"Set DOLV Bus package interval time to 70 ms."});
  // The fields are read directly on a fresh object, since the fixture has already overwritten the
  // time-out and callbacks of its own port.
  EXPECT_EQ(other->sync, 1);
  EXPECT_EQ(other->timeout, 3000);
  EXPECT_EQ(other->eventMask, 0);
  EXPECT_EQ(other->frameCallback, nullptr);
  busClose(other);
}

// The second case spells out the layout by hand instead of using simFrame: start mark, address
// 0x0203 as 02 03 (high byte first), command, three data bytes, three zeros of padding, then the
// CRC.
TEST_F(BusOnPty, SendBuildsTheFrame) {
  struct SendCase {
    uint16_t address;
    uint8_t command;
    Bytes data;
    Bytes wire;
  };
  const SendCase cases[] = {
      {0x0001, 0x10, {}, simFrame(0x0001, 0x10, {})},
      {0x0203, 0x15, {1, 0x34, 0xBC}, {0x23, 0x02, 0x03, 0x15, 1, 0x34, 0xBC, 0, 0, 0, 0}},
      {0xFFFF, 0xFF, {1, 2, 3, 4, 5, 6}, simFrame(0xFFFF, 0xFF, {1, 2, 3, 4, 5, 6})},
  };
  for (const SendCase& c : cases) {
    Bytes wire = c.wire;
    // The hand-written case has 0 in place of its CRC. For the cases made by simFrame this writes
    // the same value again.
    wire[10] = simCrc8(wire.data(), 10);
    BusRecorder::clear();
    EXPECT_EQ(busSendFrame(port, c.address, c.command, c.data.empty() ? nullptr : c.data.data(),
                           static_cast<uint8_t>(c.data.size())),
              1);
    EXPECT_EQ(pty.receive(11), wire);
    ASSERT_EQ(BusRecorder::frames().size(), 1u);
    // Direction 0 marks a sent frame; received ones are traced with 1.
    EXPECT_EQ(BusRecorder::frames()[0].first, 0u);
    EXPECT_EQ(BusRecorder::frames()[0].second, wire);
  }
  // The same ten bytes give 0x6B from busCrc8 in the CRC test, which ties the simulator's routine
  // to the library's.
  EXPECT_EQ(simFrame(0x0001, 0x10, {})[10], 0x6B);

  // Seven data bytes would run past the frame: refused, nothing written.
  const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
  BusRecorder::clear();
  EXPECT_EQ(busSendFrame(port, 1, 1, seven, 7), 0);
  EXPECT_TRUE(pty.receive(1, 100).empty());
  EXPECT_TRUE(BusRecorder::frames().empty());

  // Raw frames go out unchanged; messages carry all six data bytes.
  Bytes raw = {0x23, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE};
  uint8_t written = 0;
  EXPECT_EQ(busSendRaw(port, raw.data(), &written), 1);
  EXPECT_EQ(written, 11);
  EXPECT_EQ(pty.receive(11), raw);
  DOLVMSG msg;
  // The fill makes the zero address after busMsgInit a result of the call and not of chance.
  std::memset(&msg, 0xAA, sizeof msg);
  busMsgInit(&msg);
  EXPECT_EQ(msg.bmAddr, 0);
  msg.bmAddr = 0x0102;
  msg.bmCmd = 0x44;
  for (int i = 0; i < 6; ++i) msg.bmData[i] = static_cast<uint8_t>(0x10 + i);
  EXPECT_EQ(busSendMsg(port, &msg), 1);
  EXPECT_EQ(pty.receive(11), simFrame(0x0102, 0x44, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
}

// The stale reply has the same address and command as the awaited one, so a receive could not tell
// them apart. Only the data differ: 9 means the old frame was read, 1 the new one.
TEST_F(BusOnPty, SendDropsBytesLeftFromEarlierExchanges) {
  pty.send(simFrame(5, 0x14, {9, 9, 9}));  // a late reply to an earlier request
  // The stale bytes must have arrived before the send, or they would escape its purge and be read
  // as the reply.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!busBytesAvailable(port) && std::chrono::steady_clock::now() < end) usleep(1000);
  ASSERT_EQ(busBytesAvailable(port), 1);
  ASSERT_EQ(busSendFrame(port, 5, 0x14, nullptr, 0), 1);
  EXPECT_EQ(busBytesAvailable(port), 0);
  pty.send(simFrame(5, 0x14, {1, 2, 3}));
  uint8_t data[6] = {};
  ASSERT_EQ(busReceiveFrame(port, nullptr, nullptr, data, 6), 1);
  EXPECT_EQ(data[0], 1);
}

// For a case with result 0 the address, command and data are not used; the test then expects the
// address and command variables to keep their fill values.
struct ReceiveCase {
  const char* name;
  int sync;
  Bytes wire;  // what the device sends
  int result;
  uint16_t address;
  uint8_t command;
  Bytes data;       // first bytes expected in the out buffer
  int traced;       // bytes handed to the frame trace (-1: not called)
};

// Each bad frame has a single fault, so a refusal can be put down to one check. The trace count
// shows what reached the frame callback: 11 for the noisy line, so the four skipped bytes are left
// out, and 7 for the short frame.
TEST_F(BusOnPty, ReceiveChecksTable) {
  Bytes good = simFrame(0x0105, 0x22, {0x23, 0x23, 3, 4, 5, 6});  // start marks inside the data are data
  Bytes badCrc = good;
  badCrc[10] ^= 0x01;
  Bytes noMark = good;
  noMark[0] = 0x24;
  // The CRC is made right again for the changed first byte, leaving the missing start mark as the
  // only reason to refuse.
  noMark[10] = simCrc8(noMark.data(), 10);
  Bytes noise = {0x00, 0xFF, 0x42, 0x55};
  Bytes noisy = noise;
  noisy.insert(noisy.end(), good.begin(), good.end());
  Bytes shortFrame(good.begin(), good.begin() + 7);

  const ReceiveCase cases[] = {
      {"valid", 1, good, 1, 0x0105, 0x22, {0x23, 0x23, 3, 4, 5, 6}, 11},
      {"noise before the start mark", 1, noisy, 1, 0x0105, 0x22, {0x23, 0x23, 3}, 11},
      {"CRC mismatch", 1, badCrc, 0, 0, 0, {}, 11},
      {"short frame", 1, shortFrame, 0, 0, 0, {}, 7},
      {"silence", 1, {}, 0, 0, 0, {}, -1},
      {"no start mark, sync off", 0, noMark, 0, 0, 0, {}, 11},
      {"valid, sync off", 0, good, 1, 0x0105, 0x22, {0x23}, 11},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    BusRecorder::clear();
    busSetSync(port, c.sync);
    if (!c.wire.empty()) pty.send(c.wire);
    uint16_t address = 0xEEEE;
    uint8_t command = 0xEE;
    uint8_t data[6];
    std::memset(data, 0xEE, sizeof data);
    EXPECT_EQ(busReceiveFrame(port, &address, &command, data, 6), c.result);
    if (c.result) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(command, c.command);
      EXPECT_EQ(Bytes(data, data + c.data.size()), c.data);
    } else {
      EXPECT_EQ(address, 0xEEEE);
      EXPECT_EQ(command, 0xEE);
    }
    if (c.traced < 0) {
      EXPECT_TRUE(BusRecorder::frames().empty());
    } else {
      ASSERT_EQ(BusRecorder::frames().size(), 1u);
      EXPECT_EQ(BusRecorder::frames()[0].first, 1u);
      EXPECT_EQ(BusRecorder::frames()[0].second.size(), static_cast<size_t>(c.traced));
    }
    // Bytes left over from one case would otherwise be read as the start of the next.
    XPLPurge(port->handle);
  }
  busSetSync(port, 1);
}

// The data lie at offsets 4 to 9 of the eleven-byte frame. Copying the nine bytes asked for would
// take in the CRC and run past the frame, so the last three must keep 0xEE.
TEST_F(BusOnPty, ReceiveCopiesAtMostSixDataBytes) {
  pty.send(simFrame(7, 0x44, {1, 2, 3, 4, 5, 6}));
  uint8_t data[9];
  std::memset(data, 0xEE, sizeof data);
  ASSERT_EQ(busReceiveFrame(port, nullptr, nullptr, data, 9), 1);
  EXPECT_EQ(Bytes(data, data + 9), (Bytes{1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE}));
  // A shorter buffer gets only its length.
  pty.send(simFrame(7, 0x44, {1, 2, 3, 4, 5, 6}));
  std::memset(data, 0xEE, sizeof data);
  ASSERT_EQ(busReceiveFrame(port, nullptr, nullptr, data, 2), 1);
  EXPECT_EQ(Bytes(data, data + 3), (Bytes{1, 2, 0xEE}));
}

// Only a lower limit is checked, since a loaded machine may stretch the wait.
TEST_F(BusOnPty, SilenceWaitsOneTimeOut) {
  busSetTimeout(port, 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(busReceiveFrame(port, nullptr, nullptr, nullptr, 0), 0);
  // It waited for the time-out rather than giving up at once; the port counts whole milliseconds, so the
  // wait may end a fraction of one early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_TRUE(BusRecorder::frames().empty());
}

TEST_F(BusOnPty, EndlessNoiseEndsTheReceive) {
  // A line that keeps sending bytes without a start mark must not hold the receive for as long as it talks: the
  // receive ends while the noise goes on (which stops by itself only after a minute, should the receive not end).
  std::atomic<bool> stop{false}, noiseEnded{false};
  // The thread uses this function's locals by reference and must be joined before they go. The
  // check between its start and the join is an EXPECT because an ASSERT would return with the
  // thread still joinable, which ends the program.
  std::thread noise([&] {
    const Bytes chunk(64, 0x55);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop && std::chrono::steady_clock::now() < end) {
      if (::write(pty.master(), chunk.data(), chunk.size()) < 0) usleep(1000);
      usleep(500);
    }
    // True only if the minute ran out before the test asked the thread to stop.
    noiseEnded = !stop;
  });
  EXPECT_EQ(busReceiveFrame(port, nullptr, nullptr, nullptr, 0), 0);
  // Read as soon as the receive returns, so that a minute ending later does not count against it.
  const bool endedFirst = noiseEnded;
  stop = true;
  noise.join();
  EXPECT_FALSE(endedFirst) << "the receive waited for the line to fall silent";
  EXPECT_TRUE(BusRecorder::frames().empty());
}

TEST_F(BusOnPty, RawAndMessageReceive) {
  Bytes odd = {0x23, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00};  // wrong CRC: raw does not check
  pty.send(odd);
  uint8_t buf[11] = {};
  uint8_t count = 0;
  EXPECT_EQ(busReceiveRaw(port, buf, &count), 1);
  EXPECT_EQ(count, 11);
  EXPECT_EQ(Bytes(buf, buf + 11), odd);
  // A short raw read fails but still reports how many bytes came, here 3.
  pty.send({0x23, 1, 2});
  EXPECT_EQ(busReceiveRaw(port, buf, &count), 0);
  EXPECT_EQ(count, 3);

  pty.send(simFrame(0x0304, 0x21, {2, 2, 7}));
  DOLVMSG msg{};
  ASSERT_EQ(busReceiveMsg(port, &msg), 1);
  EXPECT_EQ(msg.bmAddr, 0x0304);
  EXPECT_EQ(msg.bmCmd, 0x21);
  EXPECT_EQ(msg.bmData[2], 7);

  TraceCapture trace;
  // A null label falls back to the type's name.
  busMsgDump(nullptr, &msg);
  busMsgDump("rx", &msg);
  EXPECT_EQ(trace.messages(),
            (std::vector<std::string>{"DOLVMSG: bmAddr(0x304), bmCmd(0x21) bmData(0x2,0x2,0x7,0x0,0x0,0x0)\n",
                                      "rx: bmAddr(0x304), bmCmd(0x21) bmData(0x2,0x2,0x7,0x0,0x0,0x0)\n"}));
}

TEST_F(BusOnPty, ContextTeardownClosesItsBus) {
  TraceCapture trace;  // keeps the context's start message out of the test output
  DOLVContext* ctx = DOLVCreateContext();
  ASSERT_NE(ctx, nullptr);
  // The handle is copied first, because the port object must not be used once the context has
  // closed it.
  const int handle = port->handle;
  ctx->port = port;
  ctx->state |= 0x2;
  // The context now owns the port. Clearing the fixture's pointer keeps TearDown from closing it a
  // second time.
  port = nullptr;
  DOLVDestroyContext(ctx);
  EXPECT_EQ(XPLGetAvailable(handle), 0);
  uint8_t b = 0;
  EXPECT_EQ(XPLWrite(handle, &b, 1), 0);
}

// The port is a plain zeroed object that was never opened; counting and reporting need only its
// counters, callback and mask.
TEST(BusCounters, CountAndReportByMask) {
  DOLVBusCounters counters{};
  DOLVBusPort port{};
  port.counters = &counters;
  BusRecorder::clear();
  busInstallEventCallback(&port, &BusRecorder::OnEvent, BUS_EVENT_WRONG_RESPONSE | BUS_EVENT_FLASH_WRITE);
  busCountWrongResponse(&port, 5, 0x14, 6, 0x15);
  busCountMissingResponse(&port, 5, 0x14);  // counted, not reported: bit 2 is not in the mask
  busCountFlashWrite(&port, 5, 0x37, 99);
  EXPECT_EQ(counters.wrongResponses, 1u);
  EXPECT_EQ(counters.missingResponses, 1u);
  EXPECT_EQ(counters.flashWrites, 1u);
  // A wrong response reports the received address and command with value 0, while a flash write
  // reports its value, 99, with zeros for the received pair.
  EXPECT_EQ(BusRecorder::events(),
            (std::vector<BusEvent>{{1, 5, 0x14, 0, 6, 0x15}, {4, 5, 0x37, 99, 0, 0}}));

  // Without counters nothing is counted or reported.
  port.counters = nullptr;
  BusRecorder::clear();
  busCountWrongResponse(&port, 5, 0x14, 6, 0x15);
  busCountFlashWrite(&port, 5, 0x37, 99);
  EXPECT_TRUE(BusRecorder::events().empty());
  // busNotifyEvent works without counters and applies the mask itself. The mask is 1 | 4 = 5, so
  // event 2 is dropped and event 4 gets through.
  busNotifyEvent(&port, BUS_EVENT_MISSING_RESPONSE, 1, 2, 3, 4, 5);
  EXPECT_TRUE(BusRecorder::events().empty());
  busNotifyEvent(&port, BUS_EVENT_FLASH_WRITE, 1, 2, 3, 4, 5);
  EXPECT_EQ(BusRecorder::events().size(), 1u);
  busCountWrongResponse(nullptr, 1, 1, 1, 1);
  busTraceFrame(nullptr, 0, nullptr, 0);
}

}  // namespace
