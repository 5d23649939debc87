// Tests of the host notifications (records, replies, a host that does nothing) and of the current sensors
// and relay/aux units against the simulated bus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvSensors.h"
#include "lib/dolvapi/tests/ctlRecords.h"
#include "lib/dolvapi/tests/ctlTestUtil.h"
#include "lib/dolvapi/tests/hostRecorder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes of a little-endian record built field by field.
struct LE {
  // Each method appends to `b` and returns the record itself, so that fields chain in record
  // order. The low byte goes first: u16(0x1234) appends 34 12, and u32 appends its low half before
  // its high half.
  Bytes b;
  LE& u16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  LE& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
};

// Compares whole records byte by byte, so a change of field order, width or padding shows up here.
// The sizes follow from the fields: 16 bytes for the plain progress record, 24 for code 4 and 20
// for code 8.
TEST(HostNotify, ProgressRecordsByteLayout) {
  QuietContext c;
  HostRecorder host;
  // The -1 travels in a 16-bit field and is expected as 0xFFFF.
  EXPECT_EQ(notifyProgress(c.ctx, DOLV_NOTIFY_SCAN, 0x1234, -1, 0xAABBCCDD), 1);
  EXPECT_EQ(notifyProgress(c.ctx, DOLV_NOTIFY_CLEAR, 512, 3, 7), 1);
  EXPECT_EQ(notifyProgress4(c.ctx, 9, 2, 100, 0x01020304), 1);
  EXPECT_EQ(notifyProgress8(c.ctx, 1, 17, 35, 0xBEEF, 0x0102), 1);
  ASSERT_EQ(host.all().size(), 4u);
  for (const auto& call : host.all()) {
    EXPECT_EQ(call.eventClass, 1u);
    EXPECT_EQ(call.ctx, c.ctx);
    EXPECT_EQ(call.replyIn, 1u);  // progress: the library presets 1
  }
  EXPECT_EQ(host.all()[0].code, 1u);
  EXPECT_EQ(host.all()[0].data, LE().u32(0).u16(0x1234).u16(0xFFFF).u32(0xAABBCCDD).u32(1).b);
  EXPECT_EQ(host.all()[1].code, 16u);
  EXPECT_EQ(host.all()[1].data, LE().u32(0).u16(512).u16(3).u32(7).u32(1).b);
  EXPECT_EQ(host.all()[2].code, 4u);
  // The 0xFFFFFFFF is not among the arguments: the library fills that field itself, between the
  // fixed 1 and the caller's last value.
  EXPECT_EQ(host.all()[2].data, LE().u32(0).u16(9).u16(2).u32(100).u32(1).u32(0xFFFFFFFF).u32(0x01020304).b);
  EXPECT_EQ(host.all()[3].code, 8u);
  EXPECT_EQ(host.all()[3].data, LE().u32(0).u16(1).u16(17).u32(35).u32(1).u16(0xBEEF).u16(0x0102).b);
}

// A host that changes the reply stops the work; one that leaves it goes on.
TEST(HostNotify, ProgressReplyDecides) {
  QuietContext c;
  HostRecorder host;
  int calls = 0;
  // Only the third call touches the reply. The first two leave the preset 1 in place, which the
  // library reads as consent to go on.
  host.onCall([&](const HostCall&, void*, uint32_t* reply) {
    if (++calls == 3) *reply = 0;
  });
  EXPECT_EQ(notifyProgress(c.ctx, DOLV_NOTIFY_SCAN, 1, -1, 0), 1);
  EXPECT_EQ(notifyProgress(c.ctx, DOLV_NOTIFY_SCAN, 2, -1, 0), 1);
  EXPECT_EQ(notifyProgress(c.ctx, DOLV_NOTIFY_SCAN, 3, -1, 0), 0);
  host.onCall([](const HostCall&, void*, uint32_t* reply) { *reply = 2; });
  EXPECT_EQ(notifyProgress8(c.ctx, 0, 0, 1, 0, 0), 0);  // anything but 1 stops
}

// Module update begin and end around an alarm change: the host sees the old word first, the new one last.
TEST(HostNotify, ModuleUpdateAroundAlarmChange) {
  QuietContext c;
  moduleRECORD m{};
  moduleResetValues(&m);
  m.header.addr = 17;
  m.values.alarm = 0x0004;
  HostRecorder host;
  std::vector<uint16_t> seen;
  // Reads the live record while the library is still inside the notification. The data record
  // carries just the address and a begin/end flag, so this is the way to see which alarm word is
  // in force at each call.
  host.onCall([&](const HostCall&, void*, uint32_t*) { seen.push_back(m.values.alarm); });
  // The new bit is added to the word, not stored over it: 0x0004 | 0x0040 = 0x0044.
  notifyModuleAlarm(c.ctx, &m, 0x0040);
  EXPECT_EQ(m.values.alarm, 0x0044);
  ASSERT_EQ(host.all().size(), 2u);
  EXPECT_EQ(host.all()[0].code, 64u);
  // The second word is 1 for begin and 0 for end; both records carry address 17.
  EXPECT_EQ(host.all()[0].data, LE().u32(17).u32(1).b);
  EXPECT_EQ(host.all()[1].data, LE().u32(17).u32(0).b);
  EXPECT_EQ(host.all()[0].replyIn, 0u);
  EXPECT_EQ(seen, (std::vector<uint16_t>{0x0004, 0x0044}));

  host.clear();
  // This notification has no data record, so the host must be ready for a null data pointer.
  EXPECT_EQ(notifyHost(c.ctx, 2048), 1);
  ASSERT_EQ(host.all().size(), 1u);
  EXPECT_EQ(host.all()[0].dataPointer, nullptr);
  // A null record counts as one without a type, so callers can ask without checking the pointer
  // first.
  EXPECT_TRUE(moduleTypeUnset(nullptr));
  EXPECT_TRUE(moduleTypeUnset(&m));
  m.header.type = 20;
  EXPECT_TRUE(moduleTypeSet(&m));
}

// Questions to the host, answered both ways.
TEST(HostNotify, QuestionsAnsweredAndUnanswered) {
  QuietContext c;
  HostRecorder host;
  // Starts from 7 in both fields, so that the zeros checked below prove that the query clears them
  // before asking.
  DOLVCapabilityQuery q{7, 7};
  EXPECT_EQ(queryCapabilities(c.ctx, &q), 0);
  EXPECT_EQ(q.capabilities, 0u);  // nobody answered: the presets stay
  EXPECT_EQ(q.answered, 0u);
  // The width written depends on the event class: four bytes for 16, two for 32, eight for 64.
  // Setting the reply to 1 marks the question as answered.
  host.onCall([](const HostCall& call, void* data, uint32_t* reply) {
    if (call.eventClass == 16) *static_cast<uint32_t*>(data) = 0x3;
    if (call.eventClass == 32) *static_cast<uint16_t*>(data) = 0x41;
    if (call.eventClass == 64) *static_cast<double*>(data) = -12.5;
    *reply = 1;
  });
  queryCapabilities(c.ctx, &q);
  EXPECT_EQ(q.capabilities, 0x3u);
  EXPECT_EQ(q.answered, 1u);
  // Questions go out with the reply preset to 0, progress with 1. A host that ignores both
  // therefore lets work go on but leaves questions unanswered.
  EXPECT_EQ(host.of(16, 0)[0].replyIn, 0u);

  // The UPS question needs capability 0x2.
  uint16_t ups = 0x99;
  EXPECT_EQ(queryUpsState(c.ctx, &ups), 0);
  EXPECT_EQ(ups, 0x99);
  EXPECT_TRUE(host.of(32, 0).empty());
  c.ctx->capabilities = DOLV_CAP_UPS;
  // Made after the context, since captures do not nest and the context's helper uses one of its
  // own.
  TraceCapture trace;
  EXPECT_EQ(queryUpsState(c.ctx, &ups), 1);
  EXPECT_EQ(ups, 0x41);
  EXPECT_TRUE(trace.contains("UpsState: 0x41\n"));

  double dc = 0;
  // The string number travels as the event code, here 3. The question is put although only the UPS
  // capability is set, so checking for host currents is up to the caller.
  EXPECT_EQ(queryHostCurrent(c.ctx, 3, &dc), 1);
  EXPECT_EQ(dc, -12.5);
  EXPECT_EQ(host.of(64, 3).size(), 1u);
}

// The viewer's host does nothing and returns 0: progress goes on, the questions keep their presets.
TEST(HostNotify, HostThatDoesNothing) {
  QuietContext c;
  // The lambda captures nothing, so it converts to the plain function pointer the hook needs. The
  // previous hook is kept and put back at the end, as the hook is shared by the whole process.
  DOLVHostHookProc previous = DOLVSetHostHook([](DOLVContext*, uint32_t, uint32_t, void*, uint32_t*) { return 0; });
  EXPECT_EQ(notifyProgress(c.ctx, DOLV_NOTIFY_ADDRESS, 1, -1, 0), 1);
  DOLVCapabilityQuery q{};
  queryCapabilities(c.ctx, &q);
  EXPECT_EQ(q.answered, 0u);
  double dc = 5;
  EXPECT_EQ(queryHostCurrent(c.ctx, 0, &dc), 0);
  EXPECT_EQ(dc, 5);
  uint16_t ups = 0x99;
  c.ctx->capabilities = DOLV_CAP_UPS;
  {
    TraceCapture quiet;
    EXPECT_EQ(queryUpsState(c.ctx, &ups), 0);
  }
  EXPECT_EQ(ups, 0x99);
  DOLVSetHostHook(previous);
  EXPECT_EQ(DOLVHostHook(c.ctx, 1, 1, nullptr, nullptr), 0);  // none installed: nothing happens
}

// ---- current sensors and relay/aux units on the simulated bus ----

// Sensor reply: sign byte, 16-bit magnitude, 16-bit second word.
SimReply sensor(int value, uint16_t second = 0) {
  // The wire format is sign and magnitude with the high byte first, unlike the host records. For
  // example, -1234 with second word 56 becomes 01 04 D2 00 38.
  const unsigned m = static_cast<unsigned>(value < 0 ? -value : value);
  return SimReply::answer({static_cast<uint8_t>(value < 0 ? 1 : 0), static_cast<uint8_t>(m >> 8),
                           static_cast<uint8_t>(m), static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second)});
}
SimReply pair(int first, int second) {
  // Each value takes three bytes, sign then magnitude, giving six in all: pair(-57, 0) is 01 00 39
  // 00 00 00.
  auto s = [](int v) {
    const unsigned m = static_cast<unsigned>(v < 0 ? -v : v);
    return Bytes{static_cast<uint8_t>(v < 0 ? 1 : 0), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m)};
  };
  Bytes d = s(first);
  Bytes e = s(second);
  d.insert(d.end(), e.begin(), e.end());
  return SimReply::answer(d);
}

class Sensors : public CtlOnBus {
 protected:
  void SetUp() override {
    CtlOnBus::SetUp();
    // Needs the context made by the base class, so it cannot come before the call above.
    makeStrings(3);
    ctx->nModules = 3;  // counted only
    // The current sensor option; without it the current and version reads return 0.
    ctx->sysInfo.header.options = 0x2;
    ctx->working.strings.ampMultiplier = 2;
    ctx->working.system.sysAlarmDelay = 3;
  }
  void TearDown() override {
    // No module records stand behind the count, so it goes back to 0 before the base class
    // destroys the context.
    ctx->nModules = 0;
    CtlOnBus::TearDown();
  }
  void setHwRev(uint16_t string, const char* text) {
    char* field = ctx->strings[string].header.szCurrentSensorHwRev;
    // The field is eight bytes and need not end in a terminator. Clearing it first removes what a
    // longer earlier text would leave behind.
    std::memset(field, 0, 8);
    std::memcpy(field, text, strnlen(text, 8));
  }
  // Address and command of every request the simulator saw.
  std::vector<std::pair<uint16_t, uint8_t>> requests() {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    // In a request frame, bytes 1 and 2 are the address, high byte first, and byte 3 is the
    // command.
    for (const auto& r : sim->requests()) out.emplace_back(static_cast<uint16_t>(r[1] << 8 | r[2]), r[3]);
    return out;
  }
};

// The revision picks the command: 04 and above is read with 0x74 and gives DC and AC, anything
// lower or unknown with 0x70 and gives DC alone. String n is at address 1001 + n. Under 0x74 the
// DC value is in tenths and takes the multiplier: -1234 / 10 * 2 = -246.8. The AC value is just
// divided, 56 giving 5.6, and a 0x70 value is used as it comes.
TEST_F(Sensors, StringCurrentBySensorType) {
  struct Case {
    const char* name;
    const char* hwRev;
    uint16_t flags;
    uint16_t string;
    SimReply reply;
    uint16_t address;
    uint8_t command;
    double dc, ac;
    std::vector<std::string> lines;
  } cases[] = {
      {"type t", "04.01", 0, 1, sensor(-1234, 56), 1002, 0x74, -246.8, 5.6,
       {"dolvCtrl: String1: -246.800 [A](DC)\n", "dolvCtrl: String1: 5.600 [A](AC)\n"}},
      {"type t, inverted", "05.00", 0x40, 2, sensor(-1234, 56), 1003, 0x74, 246.8, 5.6,
       {"dolvCtrl: String2: 246.800 [A](DC)\n", "dolvCtrl: String2: 5.600 [A](AC)\n"}},
      {"type p", "03.09", 0, 0, sensor(75, 9), 1001, 0x70, 75, DOLV_UNSET_REAL, {"dolvCtrl: String0: 75.000 [A](DC)\n"}},
      {"unknown revision reads as p", "-1", 0, 1, sensor(3), 1002, 0x70, 3, DOLV_UNSET_REAL,
       {"dolvCtrl: String1: 3.000 [A](DC)\n"}},
      {"one sensor for all strings", "04.00", 0x20, 2, sensor(100, 0), 1001, 0x74, 20, 0,
       {"dolvCtrl: String2: 20.000 [A](DC)\n", "dolvCtrl: String2: 0.000 [A](AC)\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->clear();
    for (uint16_t i = 0; i < 3; ++i) setHwRev(i, "-1");
    // The other strings keep "-1", which would lead to command 0x70. With flag 0x20 the revision
    // is put on string 0 while string 2 is read, so the expected 0x74 to address 1001 proves that
    // the first string's sensor is used throughout.
    setHwRev(c.flags & 0x20 ? 0 : c.string, c.hwRev);
    ctx->working.system.nSysCfgFlags = c.flags;
    sim->script({c.reply});
    TraceCapture trace;
    double dc = 0, ac = 0;
    uint32_t alarm = 0;
    ASSERT_EQ(readStringCurrent(ctx, c.string, &dc, &ac, &alarm), 1);
    EXPECT_DOUBLE_EQ(dc, c.dc);
    EXPECT_DOUBLE_EQ(ac, c.ac);
    EXPECT_EQ(alarm, 0u);
    EXPECT_EQ(requests(), (std::vector<std::pair<uint16_t, uint8_t>>{{c.address, c.command}}));
    EXPECT_EQ(trace.messages(), c.lines);
  }
}

// With sysAlarmDelay 3 the fourth failure in a row raises CommLost; a good read in between resets the count.
TEST_F(Sensors, CommunicationLossAfterTheDelay) {
  setHwRev(0, "04.00");
  auto failOnce = [&](uint32_t& alarm) {
    sim->script({SimReply::silence()});
    // Starts both outputs at 1, so that a failed read that wrote to them would be noticed.
    double dc = 1, ac = 1;
    EXPECT_EQ(readStringCurrent(ctx, 0, &dc, &ac, &alarm), 0);
    EXPECT_EQ(dc, 1);  // outputs untouched
  };
  TraceCapture trace;
  // Starts with an unrelated bit set, to show that CommLost is added to the word: 0x100 | 0x2 =
  // 0x102.
  uint32_t alarm = 0x100;
  for (int i = 0; i < 3; ++i) failOnce(alarm);
  EXPECT_EQ(alarm, 0x100u);
  // A count equal to the delay is still tolerated; the alarm needs one more failure.
  EXPECT_EQ(ctx->failures.sensor[0], 3);
  sim->script({sensor(10, 0)});
  double dc = 0, ac = 0;
  ASSERT_EQ(readStringCurrent(ctx, 0, &dc, &ac, &alarm), 1);
  EXPECT_EQ(ctx->failures.sensor[0], 0);
  for (int i = 0; i < 3; ++i) failOnce(alarm);
  EXPECT_EQ(alarm, 0x100u);
  EXPECT_FALSE(trace.contains("dolvCS[0]: raising alarm CommLost\n"));
  failOnce(alarm);
  EXPECT_EQ(alarm, 0x102u);
  EXPECT_TRUE(trace.contains("dolvCS[0]: failed to query value\n"));
  EXPECT_TRUE(trace.contains("dolvCS[0]: raising alarm CommLost\n"));
  failOnce(alarm);  // and every failure after it
  // The count stops at the delay and does not grow with further failures, yet each of them still
  // takes the alarm path.
  EXPECT_EQ(ctx->failures.sensor[0], 3);
}

// Host-supplied currents: the host is asked (class 64), the bus is not; an unanswered question is a failure.
TEST_F(Sensors, CurrentFromTheHost) {
  ctx->capabilities = DOLV_CAP_CURRENTS;
  HostRecorder host;
  TraceCapture trace;
  double dc = 0, ac = 0;
  uint32_t alarm = 0;
  EXPECT_EQ(readStringCurrent(ctx, 1, &dc, &ac, &alarm), 0);
  EXPECT_EQ(ctx->failures.sensor[1], 1);
  host.onCall([](const HostCall& call, void* data, uint32_t* reply) {
    if (call.eventClass == 64) {
      *static_cast<double*>(data) = 42.5;
      *reply = 1;
    }
  });
  EXPECT_EQ(readStringCurrent(ctx, 1, &dc, &ac, &alarm), 1);
  EXPECT_EQ(dc, 42.5);
  // The host supplies a DC value only, so AC is set to the unset marker.
  EXPECT_EQ(ac, DOLV_UNSET_REAL);
  EXPECT_EQ(ctx->failures.sensor[1], 0);
  // Both reads put the question, the unanswered one and the answered one.
  EXPECT_EQ(host.of(64, 1).size(), 2u);
  EXPECT_TRUE(sim->waitRequests(1, 50).empty());

  // Without the current-sensor option nothing is asked at all.
  ctx->sysInfo.header.options = 0;
  host.clear();
  EXPECT_EQ(readStringCurrent(ctx, 1, &dc, &ac, &alarm), 0);
  EXPECT_TRUE(host.all().empty());
}

// The sensor's further values: pair value (0x77), then 0x74 and 0x76.
TEST_F(Sensors, FurtherSensorValues) {
  // Raw values are in tenths. In the first case the pair value -57 gives magnitude 5.7, then 30
  // gives a = 3.0 and -80 gives b = -8.0; the peak is the larger absolute value, 8.0. A third
  // reply with both value and word 0 makes the call fail, while a nonzero word alone is enough to
  // pass. With a pair value of -3, magnitude and peak become 0 but a and b are still reported.
  struct Case {
    const char* name;
    std::vector<SimReply> replies;
    int result;
    double magnitude, peak, a, b;
    size_t requests;
  } cases[] = {
      {"peak from B", {pair(-57, 0), sensor(30), sensor(-80, 0)}, 1, 5.7, 8.0, 3.0, -8.0, 3},
      {"peak from A", {pair(45, 0), sensor(-120), sensor(80, 0)}, 1, 4.5, 12.0, -12.0, 8.0, 3},
      {"tie takes B", {pair(40, 0), sensor(90), sensor(-90, 0)}, 1, 4.0, 9.0, 9.0, -9.0, 3},
      {"magnitude below 4", {pair(-3, 0), sensor(30), sensor(80, 0)}, 1, 0, 0, 3.0, 8.0, 3},
      {"B and its word 0", {pair(50, 0), sensor(30), sensor(0, 0)}, 0, 0, 0, 3.0, 0, 3},
      {"only the word", {pair(50, 0), sensor(30), sensor(0, 1)}, 1, 5.0, 3.0, 3.0, 0, 3},
      {"pair read fails", {SimReply::silence()}, 0, 0, 0, 0, 0, 1},
      {"second read fails", {pair(50, 0), SimReply::silence()}, 0, 0, 0, 0, 0, 2},
  };
  // Both conditions for the read are met here: the 0x200 option and, below, a hardware revision
  // above 4.
  ctx->working.system.nSysCfgFlags = 0x200;
  setHwRev(1, "05.02");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->clear();
    sim->script(c.replies);
    // Starts at -1 so that the zeros expected from failed reads show that the outputs are really
    // written.
    double m = -1, p = -1, a = -1, b = -1;
    EXPECT_EQ(readCurrentSensor(ctx, 1, &m, &p, &a, &b), c.result);
    EXPECT_DOUBLE_EQ(m, c.magnitude);
    EXPECT_DOUBLE_EQ(p, c.peak);
    EXPECT_DOUBLE_EQ(a, c.a);
    EXPECT_DOUBLE_EQ(b, c.b);
    auto seen = requests();
    std::vector<std::pair<uint16_t, uint8_t>> want = {{1002, 0x77}, {1002, 0x74}, {1002, 0x76}};
    // A failed read ends the sequence, so only the first requests of the full list are expected.
    want.resize(c.requests);
    EXPECT_EQ(seen, want);
  }
  // Not read without the 0x200 option or with a hardware revision of 4 or less.
  sim->clear();
  double m = 0, p = 0, a = 0, b = 0;
  // Each condition is broken alone: first the revision with the option still set, then the option
  // with a good revision.
  setHwRev(1, "04.09");
  EXPECT_EQ(readCurrentSensor(ctx, 1, &m, &p, &a, &b), 0);
  setHwRev(1, "05.00");
  ctx->working.system.nSysCfgFlags = 0;
  EXPECT_EQ(readCurrentSensor(ctx, 1, &m, &p, &a, &b), 0);
  EXPECT_TRUE(sim->waitRequests(1, 50).empty());
}

TEST_F(Sensors, SensorVersions) {
  // Replies are used in request order, hardware then software for each string. Two bytes make a
  // hardware text such as "04.01", three a software text such as "01.02.33".
  sim->script({SimReply::answer({4, 1}), SimReply::answer({1, 2, 33}), SimReply::silence(),
               SimReply::answer({2, 0, 7}), SimReply::answer({3, 0}), SimReply::answer({1, 0, 0})});
  EXPECT_EQ(readCurrentSensorVersions(ctx), 0);  // string 1's hardware revision did not answer
  // "01.02.33" fills all eight bytes, so the length has to be bounded.
  auto text = [](const char (&f)[8]) { return std::string(f, strnlen(f, 8)); };
  EXPECT_EQ(text(ctx->strings[0].header.szCurrentSensorHwRev), "04.01");
  EXPECT_EQ(text(ctx->strings[0].header.szCurrentSensorSwRev), "01.02.33");
  // The silent sensor leaves this text empty, but its software version and the next string are
  // still read; the failure shows only in the result.
  EXPECT_EQ(text(ctx->strings[1].header.szCurrentSensorHwRev), "");
  EXPECT_EQ(text(ctx->strings[1].header.szCurrentSensorSwRev), "02.00.07");
  EXPECT_EQ(text(ctx->strings[2].header.szCurrentSensorHwRev), "03.00");
  EXPECT_EQ(requests(), (std::vector<std::pair<uint16_t, uint8_t>>{
                            {1001, 0x20}, {1001, 0x21}, {1002, 0x20}, {1002, 0x21}, {1003, 0x20}, {1003, 0x21}}));

  // One sensor for all strings: only the first is asked.
  sim->clear();
  ctx->working.system.nSysCfgFlags = 0x20;
  sim->script({SimReply::answer({4, 2}), SimReply::answer({1, 0, 0})});
  EXPECT_EQ(readCurrentSensorVersions(ctx), 1);
  EXPECT_EQ(requests().size(), 2u);

  ctx->sysInfo.header.options = 0;
  EXPECT_EQ(readCurrentSensorVersions(ctx), 0);
  TraceCapture trace;
  // With no modules counted, the call reports that there is nothing to poll.
  ctx->nModules = 0;
  EXPECT_EQ(readCurrentSensorVersions(ctx), 0);
  EXPECT_TRUE(trace.contains("Ops: syserr or zero strings/modules to poll\n"));
}

TEST_F(Sensors, RelayAuxSlots) {
  ctx->sysInfo.header.options = 0x10;
  // Replaces the fixture's delay of 3, so that the second failure in a row is already too many.
  ctx->working.system.sysAlarmDelay = 1;
  ctx->working.relayAux.count = 2;
  // Contact i sets bit i of its mask: input index 1 gives 0x2 and output index 3 gives 0x8.
  ctx->working.relayAux.devices[0].inputs[1].ncContact = 1;   // input 2
  ctx->working.relayAux.devices[0].outputs[3].ncContact = 1;  // output 4
  ctx->working.relayAux.devices[1].inputs[0].ncContact = 1;
  TraceCapture trace;
  EXPECT_EQ(relayAuxInit(ctx), 1);
  EXPECT_EQ(trace.messages(), (std::vector<std::string>{"dolvRAux[0]: added\n", "dolvRAux[1]: added\n"}));
  EXPECT_EQ(ctx->relayAux[0].index, 0);
  EXPECT_EQ(ctx->relayAux[0].inNcMask, 0x2);
  EXPECT_EQ(ctx->relayAux[0].outNcMask, 0x8);
  EXPECT_EQ(ctx->relayAux[1].inNcMask, 0x1);
  // Only the configured two slots are taken; a free one is marked by index 0xFFFF.
  EXPECT_EQ(ctx->relayAux[2].index, 0xFFFF);

  trace.clear();
  // The first byte holds the inputs, the second the relays, and each is XORed with its mask. Unit
  // 0 gives 0x03 ^ 0x02 = 0x01 and 0x0F ^ 0x08 = 0x07; unit 1 gives 0x01 ^ 0x01 = 0.
  sim->script({SimReply::answer({0x03, 0x0F}), SimReply::answer({0x01, 0x00})});
  EXPECT_EQ(relayAuxPoll(ctx), 1);
  EXPECT_EQ(ctx->relayAux[0].inputs, 0x01);  // input 2 is normally closed: inverted
  EXPECT_EQ(ctx->relayAux[0].relays, 0x07);
  EXPECT_EQ(ctx->relayAux[1].inputs, 0x00);
  EXPECT_EQ(trace.messages(), (std::vector<std::string>{"dolvRAux[0]: digiIn=0x1 relais=0x7\n",
                                                         "dolvRAux[1]: digiIn=0x0 relais=0x0\n"}));
  // Unit n is polled at address 0x8000 + n.
  EXPECT_EQ(requests(), (std::vector<std::pair<uint16_t, uint8_t>>{{0x8000, 0x14}, {0x8001, 0x14}}));

  // Unit 1 stops answering: the first failure is within the delay, the second is not.
  sim->script({SimReply::answer({0, 0}), SimReply::silence()});
  EXPECT_EQ(relayAuxPoll(ctx), 1);
  sim->script({SimReply::answer({0, 0}), SimReply::silence()});
  EXPECT_EQ(relayAuxPoll(ctx), 0);
  EXPECT_TRUE(trace.contains("dolvRAux[1]: failed to query states\n"));
  // One good answer clears the failure count, so only failures in a row add up.
  sim->script({SimReply::answer({0, 0}), SimReply::answer({0, 0})});
  EXPECT_EQ(relayAuxPoll(ctx), 1);
  EXPECT_EQ(ctx->relayAux[1].failures, 0);

  // Without the option nothing is sent and both answer 1.
  ctx->sysInfo.header.options = 0;
  // Forgets the earlier polls, so that the check at the end sees new requests only.
  sim->clear();
  EXPECT_EQ(relayAuxInit(ctx), 1);
  EXPECT_EQ(relayAuxPoll(ctx), 1);
  EXPECT_TRUE(sim->waitRequests(1, 50).empty());
}

}  // namespace
