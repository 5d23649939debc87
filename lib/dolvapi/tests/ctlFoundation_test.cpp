// Tests of what the controller stands on: the state and alarm words with their report to the host, the
// context's teardown of the bus and the battery database, the bus port's forwarders to the host, the
// record initialisers and the test seams.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvBus.h"
#include "lib/dolvapi/src/dolvBusTesting.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/src/dolvStream.h"
#include "lib/dolvapi/src/dolvapi.h"
#include "lib/dolvapi/tests/busSim.h"
#include "lib/dolvapi/tests/busTestUtil.h"
#include "lib/dolvapi/tests/ctlRecords.h"
#include "lib/dolvapi/tests/hostRecorder.h"
#include "lib/dolvapi/tests/testFiles.h"
#include "support/tests/trace_capture.h"

namespace {

uint32_t u32At(const std::vector<uint8_t>& d, size_t off) {
  uint32_t v;
  std::memcpy(&v, d.data() + off, 4);
  return v;
}

// Each change goes to the host as code 128 begin (1) and end (0), with the mirror written in between.
TEST(StateWords, EveryChangeIsReportedAndMirrored) {
  QuietContext ctx;
  HostRecorder host;
  std::vector<uint32_t> mirroredAtEnd;
  host.onCall([&](const HostCall& c, void*, uint32_t*) {
    if (c.eventClass == 1 && c.code == 128 && u32At(c.data, 0) == 0) mirroredAtEnd.push_back(ctx->sysInfo.values.state);
  });
  updateStateFlags(ctx.ctx, 0, 0x2);
  updateStateFlags(ctx.ctx, 0x2, 0x1);
  setStateWord(ctx.ctx, 0x8000);
  ASSERT_EQ(host.all().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(host.all()[i].ctx, ctx.ctx);
    EXPECT_EQ(host.all()[i].eventClass, 1u);
    EXPECT_EQ(host.all()[i].code, 128u);
    EXPECT_EQ(u32At(host.all()[i].data, 0), i % 2 == 0 ? 1u : 0u);
    EXPECT_EQ(host.all()[i].replyIn, 0u);
  }
  EXPECT_EQ(mirroredAtEnd, (std::vector<uint32_t>{0x2, 0x1, 0x8000}));
}

// systemAlarmSummary: module alarm union A, string state union S, string alarm2 union B -> words.
TEST(StateWords, AlarmSummaryTable) {
  struct Case {
    uint32_t stateBefore;
    uint16_t summaryBefore;
    uint16_t a;
    uint32_t s;
    uint16_t b;
    uint16_t alarm;
    uint16_t summary;
    uint32_t state;
  } cases[] = {
      {0, 0, 0x0004, 0, 0, 0x0004, 0, 0x200},                                 // voltage
      {0, 0, 0x0020, 0, 0, 0x0020, 0, 0x400},                                 // temperature
      {0, 0, 0x0040, 0, 0, 0x0040, 0, 0x800},                                 // impedance
      {0, 0, 0x0002, 0, 0, 0x0002, 0, 0x100},                                 // module lost
      {0, 0, 0, 0x400000, 0, 0x0001, 0, 0x10000},                             // string voltage alarm
      {0, 0, 0, 0, 0x0001, 0x0001, 0x0001, 0x22010000},                       // current above alarm max
      {0, 0, 0, 0, 0x0002, 0x0001, 0x0002, 0x24010000},                       // below alarm min
      {0, 0, 0, 0, 0x0004, 0, 0x0004, 0x8000000},                             // warnings: no alarm bit
      {0, 0xFC00, 0, 0, 0x0408, 0, 0xFC08, 0x10000000},                       // upper six bits kept
      {0x2000F11, 0x1, 0, 0, 0, 0, 0, 0x0000011},                             // all cleared, others stay
      {0x80000, 0, 0x00C4, 0, 0x0020, 0x00C5, 0x0020, 0x80000 | 0xA00 | 0x10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.s << " " << c.b);
    QuietContext ctx;
    ctx->state = c.stateBefore;
    ctx->stringAlarm = c.summaryBefore;
    systemAlarmSummary(ctx.ctx, c.a, c.s, c.b);
    EXPECT_EQ(ctx->sysAlarm, c.alarm);
    EXPECT_EQ(ctx->stringAlarm, c.summary);
    EXPECT_EQ(ctx->state, c.state);
    EXPECT_EQ(ctx->sysInfo.values.state, c.state);
    EXPECT_EQ(ctx->sysInfo.values.alarm, c.alarm);
  }
}

// updateSystemAlarm: clear mask K, set bits S, string clear and set; set bits win over cleared ones.
TEST(StateWords, UpdateSystemAlarmTable) {
  struct Case {
    uint32_t stateBefore;
    uint16_t alarmBefore, summaryBefore;
    uint16_t k, s, sk, t;
    uint16_t alarm, summary;
    uint32_t state;
  } cases[] = {
      {0, 0, 0, 0, 0x0008, 0, 0, 0x0008, 0, 0x200},
      {0x200, 0x0008, 0, 0x0008, 0, 0, 0, 0, 0, 0},               // voltage alarm gone
      {0x200, 0x0008, 0, 0x0004, 0, 0, 0, 0x0008, 0, 0x200},      // other voltage bit cleared: still an alarm
      {0x110, 0x0002, 0, 0x0002, 0, 0, 0, 0, 0, 0x10},            // 0x100 follows K & 0x2
      {0x10100, 0x0003, 0, 0x0003, 0x0002, 0, 0, 0x0002, 0, 0x100},  // set wins over K's clear
      {0x2000000, 0, 0x0001, 0, 0, 0x0001, 0, 0, 0, 0},           // summary emptied
      {0, 0, 0, 0, 0, 0, 0x0002, 0, 0x0002, 0x24010000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.k << " " << c.s << " " << c.sk << " " << c.t);
    QuietContext ctx;
    ctx->state = c.stateBefore;
    ctx->sysAlarm = c.alarmBefore;
    ctx->stringAlarm = c.summaryBefore;
    updateSystemAlarm(ctx.ctx, c.k, c.s, c.sk, c.t);
    EXPECT_EQ(ctx->sysAlarm, c.alarm);
    EXPECT_EQ(ctx->stringAlarm, c.summary);
    EXPECT_EQ(ctx->state, c.state);
  }
}

// Destroying a context with an open bus tells the host that the bus flag went, closes the port and the
// battery database (another connection can then take the database's lock).
TEST(ContextTeardown, ClosesBusThroughTheStateWordAndTheDatabase) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TempDir dir;
  const std::string dbPath = dir.file("battery.db");

  DOLVContext* ctx;
  {
    TraceCapture quiet;
    ctx = DOLVCreateContext();
  }
  ASSERT_NE(ctx, nullptr);
  uint32_t interval = 20;
  busUseRealPortOpen(true);
  ctx->port = busOpen("COM3:9600,N,8,1", &interval, &ctx->busCounters);
  busUseRealPortOpen(false);
  ASSERT_NE(ctx->port, nullptr);
  const int handle = ctx->port->handle;
  ctx->state = 0x2 | 0x1;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &ctx->batteryDb), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(ctx->batteryDb, "PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE t(x); INSERT INTO t VALUES(1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "SELECT * FROM t", nullptr, nullptr, nullptr), SQLITE_BUSY);  // held

  HostRecorder host;
  uint32_t stateSeen = 0xFFFFFFFF;
  host.onCall([&](const HostCall& c, void*, uint32_t*) {
    if (c.code == 128 && u32At(c.data, 0) == 0) stateSeen = ctx->sysInfo.values.state;
  });
  {
    TraceCapture quiet;
    DOLVDestroyContext(ctx);
  }
  ASSERT_EQ(host.of(1, 128).size(), 2u);
  EXPECT_EQ(stateSeen, 0x1u);
  EXPECT_EQ(XPLClose(handle), 0);  // the port is closed already
  EXPECT_EQ(sqlite3_exec(other, "SELECT * FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
}

// A context that never opened a bus reports nothing to the host when it goes.
TEST(ContextTeardown, WithoutBusTellsNothing) {
  HostRecorder host;
  {
    QuietContext ctx;
  }
  EXPECT_TRUE(host.all().empty());
}

// The bus port's library callbacks reach the host: frames as class 4 (sent) / 2 (received) with the
// byte count as code and the frame as value; events as class 1, code 256 under the mask.
TEST(BusForwarders, FramesAndEventsReachTheHost) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  BusSim sim(pty);
  uint32_t interval = 0;
  DOLVBusCounters counters{};
  busUseRealPortOpen(true);
  DOLVBusPort* port = busOpen2("COM3:9600,N,8,1", &interval, &counters);
  busUseRealPortOpen(false);
  ASSERT_NE(port, nullptr);
  busSetTimeout(port, kSimAnswerTimeoutMs);
  EXPECT_EQ(busSetFrameCallback(port), nullptr);
  EXPECT_EQ(busSetEventCallback(port, BUS_EVENT_MISSING_RESPONSE), nullptr);
  EXPECT_EQ(port->frameCallback, &portEventForward);
  EXPECT_EQ(port->eventCallback, &busTraceForward);
  EXPECT_EQ(port->eventMask, BUS_EVENT_MISSING_RESPONSE);

  HostRecorder host;
  sim.script({SimReply::answer({7}), SimReply::silence()});
  uint8_t value = 0;
  ASSERT_EQ(busQueryValueByte(port, 5, &value), 1);
  EXPECT_EQ(busQueryValueByte(port, 6, &value), 0);  // silence: a missing response
  const auto sent = host.of(4, 11);
  const auto received = host.of(2, 11);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(sent[0].ctx, nullptr);
  EXPECT_EQ(sent[0].data, simFrame(5, sent[0].data[3], {}));
  EXPECT_EQ(received[0].data, simFrame(5, sent[0].data[3], {7}));
  const auto events = host.of(1, 256);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].replyIn, 1u);
  DOLVBusTrace t;
  std::memcpy(&t, events[0].data.data(), sizeof t);
  EXPECT_EQ(t.kind, 2u);
  EXPECT_EQ(t.address, 6);
  EXPECT_EQ(counters.missingResponses, 1u);

  // The second entries behave as the first.
  const uint8_t check[] = "123456789";
  EXPECT_EQ(busCrc8_2(check, 9), 0xA1);
  sim.script({SimReply::answer({1, 2, 3, 4, 5, 6})});
  ASSERT_EQ(busSendFrame2(port, 9, 0x40, nullptr, 0), 1);
  uint16_t addr = 0;
  uint8_t cmd = 0, data[6] = {};
  ASSERT_EQ(busReceiveFrame2(port, &addr, &cmd, data, 6), 1);
  EXPECT_EQ(addr, 9);
  EXPECT_EQ(cmd, 0x40);
  EXPECT_EQ(data[5], 6);
  busClose(port);
}

TEST(UtilRecords, FormatFlagsAndInitialisers) {
  ampStreamFORMAT f{3, 0x72};
  EXPECT_EQ(utilFormatFlags(&f), 0x72);
  EXPECT_EQ(utilFormatFlags(nullptr), 0);
  utilRECORD5 r5{1, 2, 3, 4, 5};
  utilRECORD4 r4{1, 2, 3, 4};
  utilRECORD3 r3{1, 2, 3};
  EXPECT_EQ(utilInitRecord5(&r5), 0xFFFF);
  EXPECT_EQ(utilInitRecord4(&r4), 0xFFFF);
  EXPECT_EQ(utilInitRecord3(&r3), 0xFFFF);
  EXPECT_EQ(utilInitRecord3(nullptr), 0xFFFF);
  EXPECT_TRUE(r5.w1 == 0xFFFF && r5.d2 == 0xFFFFFFFF && r5.w3 == 0xFFFF && r5.b4 == 0xFF && r5.w5 == 0xFFFF);
  EXPECT_TRUE(r4.b1 == 0xFF && r4.w2 == 0xFFFF && r4.b3 == 0xFF && r4.w4 == 0xFFFF);
  EXPECT_TRUE(r3.w1 == 0xFFFF && r3.d2 == 0xFFFFFFFF && r3.w3 == 0xFFFF);
}

// The second entries of the clock and of the rounding answer as the first ones.
TEST(UtilRecords, SecondEntries) {
  TestClock clock(1000);
  clock.advance(5);
  EXPECT_EQ(utilNow(), 1005);
  EXPECT_EQ(utilNow2(), 1005);
  for (double x : {2.5, -2.5, 0.49, -0.5}) EXPECT_EQ(utilRoundInt2(x), utilRoundInt(x)) << x;
}

}  // namespace
