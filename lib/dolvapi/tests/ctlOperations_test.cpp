// Tests of the controller's public operations: the busy guard (every other operation refuses while one runs, the
// busy bit is cleared on every path), relay/aux outputs, sensor commands, the converter clock, small getters.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/src/dolvCtrl.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/tests/ctlFixture.h"

namespace {

std::string refusal(const char* what, uint32_t state) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "ERR: %s canceled: another operation(0x%lx) is in progress\n", what,
                static_cast<unsigned long>(state));
  return buf;
}

// 0 when the bus stayed open.
int closeBus(DOLVContext* ctx) {
  DOLVCloseBus(ctx);
  return DOLVIsBusOpen(ctx) ? 0 : 1;
}

// Calls every guarded operation once, then the bus's open and close, which would free the running one's port;
// each must refuse.
struct Reentry {
  DOLVContext* ctx;
  const dolvCONFIG* cfg;
  uint32_t stateSeen = 0;
  std::vector<int> results;

  void operator()() {
    stateSeen = DOLVGetState(ctx);
    int stopped = 0;
    uint16_t address = 0;
    results = {DOLVInitialize(ctx, cfg),
               DOLVInitializeDefault(ctx),
               DOLVPoll(ctx),
               DOLVPollEx(ctx, nullptr),
               DOLVPollCount(ctx, nullptr),
               static_cast<int>(DOLVClearAddresses(ctx)),
               DOLVAddressAll(ctx, &stopped),
               DOLVAddressAll2(ctx, &stopped, 3),
               DOLVAddressSingle(ctx, 1, 2),
               DOLVQuerySingle(ctx, &address),
               static_cast<int>(DOLVScan(ctx)),
               DOLVFlash(ctx, 1, 0, 0),
               DOLVFlash2(ctx, 1, 1),
               DOLVFlushFiles(ctx),
               DOLVOpenBus(ctx, "COM3:9600,N,8,1"),
               closeBus(ctx)};
  }
  static std::vector<const char*> names() {
    return {"Initializing",       "Initializing",   "Polling",           "Polling",     "Polling",
            "Clearing addresses", "Addressing all", "Addressing2 all",   "Addressing single",
            "Query single",       "Scanning",       "Flashing",          "Flashing2",   "Flushing logfiles",
            "Opening bus",        "Closing bus"};
  }
};

std::function<void()>& duringSleep() {
  static std::function<void()> f;
  return f;
}
void reenteringSleep(uint32_t) {
  if (auto f = duringSleep()) {
    duringSleep() = nullptr;
    f();
  }
}

class CtlOperations : public CtlOnPty {
 protected:
  void SetUp() override {
    CtlOnPty::SetUp();
    cfg = batteryConfig(2, 2);
    ASSERT_EQ(openBus(), 1);
    ASSERT_EQ(DOLVInitialize(ctx, &cfg), 1);
    trace.clear();
  }
  dolvCONFIG cfg;
};

// While one operation runs slowly (a module that answers only the second time, a host that is asked for
// progress), every other refuses with its own message and the state word, sends nothing and changes nothing;
// afterwards no busy bit is left, whatever the running operation's result.
TEST_F(CtlOperations, GuardRefusesEveryOtherOperation) {
  struct Case {
    const char* name;
    uint32_t bit;
    std::function<void()> prepare;
    uint32_t hostCode;  // re-enter from this progress call of the host; 0: from the 4 s wait
    std::function<int()> run;
    int result;
  };
  const std::vector<Case> cases = {
      {"flash by address, slow module", 0x2000, [&] { bat.edit([](SimBatteryState& s) { s.modules[2].silent = 1; }); },
       0, [&] { return DOLVFlash2(ctx, 1, 3); }, 1},
      {"flash by position, module never answers", 0x2000,
       [&] { bat.edit([](SimBatteryState& s) { s.modules[3].silent = 2; }); }, 0,
       [&] { return DOLVFlash(ctx, 1, 1, 1); }, 0},
      {"address single, slow module", 0x1000,
       [&] { bat.edit([](SimBatteryState& s) { s.modules[1].silent = 1; }); }, 0,
       [&] { return DOLVAddressSingle(ctx, 2, 2); }, 1},
      {"query single, no answer at first", 0x1000, [&] { bat.sim().script({SimReply::silence()}); }, 0, [&] {
         uint16_t a = 0;
         return DOLVQuerySingle(ctx, &a);
       },
       1},
      {"scanning", 0x2000, [] {}, 1, [&] { return static_cast<int>(DOLVScan(ctx)); }, 1},
      {"polling", 0x8000, [] {}, 8, [&] { return DOLVPoll(ctx); }, 1},
      {"initializing", 0x4000, [] {}, 4, [&] { return DOLVInitialize(ctx, &cfg); }, 1},
      // Last: it takes module 1's address away.
      {"clearing addresses (waking the modules)", 0x1000, [] {}, 0,
       [&] { return static_cast<int>(DOLVClearAddresses(ctx)); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reentry reentry{ctx, &cfg, 0, {}};
    size_t framesBefore = 0, framesAfter = 0;
    auto reenter = [&] {
      framesBefore = bat.sim().requests().size();
      reentry();
      framesAfter = bat.sim().requests().size();
    };
    bool entered = false;
    host.onCall([&](const HostCall& call, void*, uint32_t* reply) {
      if (call.eventClass != 1 || !reply) return;
      if (c.hostCode && call.code == c.hostCode && !entered) {
        entered = true;
        reenter();
      }
      // Scanning and clearing stop after their first address.
      if ((call.code == 1 || call.code == 16) && *reply == 1) *reply = 0;
    });
    if (!c.hostCode) duringSleep() = reenter;
    const UtilSleepHook previous = utilSetSleepHook(&reenteringSleep);
    c.prepare();
    trace.clear();
    ctx->working.system.pollRate = 1;
    clock.advance(10);  // a poll is due
    const int result = c.run();
    utilSetSleepHook(previous);
    duringSleep() = nullptr;
    host.onCall(nullptr);

    EXPECT_EQ(result, c.result);
    ASSERT_EQ(reentry.results.size(), Reentry::names().size());
    const uint32_t state = reentry.stateSeen;
    EXPECT_EQ(state & 0xF000, c.bit);
    for (size_t i = 0; i < reentry.results.size(); ++i) {
      EXPECT_EQ(reentry.results[i], 0) << Reentry::names()[i];
      EXPECT_GE(count(refusal(Reentry::names()[i], state)), 1u) << Reentry::names()[i];
    }
    EXPECT_EQ(framesAfter, framesBefore);
    EXPECT_EQ(DOLVGetState(ctx) & 0xF000, 0u);
    EXPECT_TRUE(DOLVGetState(ctx) & DOLV_STATE_INITIALIZED);
  }
}

// The refusal carries the whole state word: while scanning, polling sees the scan bit and the initialised bit.
TEST_F(CtlOperations, PollRefusedDuringScanShowsTheStateWord) {
  int pollResult = -1;
  host.onCall([&](const HostCall& call, void*, uint32_t* reply) {
    if (call.eventClass == 1 && call.code == 1) {
      pollResult = DOLVPoll(ctx);
      *reply = 0;
    }
  });
  EXPECT_EQ(DOLVScan(ctx), 1u);
  EXPECT_EQ(pollResult, 0);
  EXPECT_EQ(count("ERR: Polling canceled: another operation(0x2003) is in progress\n"), 1u);
}

// Failing operations clear their bit too; polling needs a successful initialisation.
TEST_F(CtlOperations, BusyBitClearedOnFailures) {
  EXPECT_EQ(DOLVFlash(ctx, 1, 0, 2), 0);  // no such module in the string
  EXPECT_EQ(DOLVFlash(ctx, 1, 2, 0), 0);  // no such string
  EXPECT_EQ(DOLVGetState(ctx) & 0xF000, 0u);

  dolvCONFIG bad = cfg;
  bad.debug.startupMods = 0;
  bat.edit([](SimBatteryState& s) { s.modules[3].present = false; });
  EXPECT_EQ(DOLVInitialize(ctx, &bad), 0);
  EXPECT_EQ(DOLVGetState(ctx) & (0xF000 | DOLV_STATE_INITIALIZED), 0u);
  trace.clear();
  EXPECT_EQ(DOLVPoll(ctx), 0);
  char msg[96];
  std::snprintf(msg, sizeof msg, "ERR: Polling canceled: not initialized (0x%lx)\n",
                static_cast<unsigned long>(DOLVGetState(ctx)));
  EXPECT_EQ(count(msg), 1u);

  DOLVCloseBus(ctx);
  EXPECT_EQ(DOLVClearAddresses(ctx), 0u);
  EXPECT_EQ(DOLVInitializeDefault(ctx), 0);
  EXPECT_EQ(DOLVGetState(ctx) & 0xF000, 0u);
  EXPECT_EQ(DOLVScan(nullptr), 0u);
}

// A host that closes or reopens the bus, or destroys the context, from inside one of its notifications while
// the library still holds the bus port (a sent frame is announced before its answer is read, also by the
// unguarded operations) or the context (a scan asks for progress between addresses): the teardown is refused
// with the guard's message and the running operation ends as if nothing had been asked. Outside the
// notifications the bus closes as before.
TEST_F(CtlOperations, TeardownFromAHostNotificationIsRefused) {
  struct Case {
    const char* name;
    uint32_t eventClass, code;  // the first notification of this kind tears down
    const char* refusal;
    std::function<int()> teardown;  // 0 when nothing was torn down
    std::function<int()> run;
    int result;
  };
  auto close = [&] { return closeBus(ctx); };
  auto scan = [&] { return static_cast<int>(DOLVScan(ctx)); };
  const uint32_t sent = DOLV_HOST_PORT_SENT;
  const std::vector<Case> cases = {
      {"close while scanning", sent, BUS_FRAME_SIZE, "Closing bus", close, scan, 2},
      {"close while polling", sent, BUS_FRAME_SIZE, "Closing bus", close, [&] { return DOLVPoll(ctx); }, 1},
      {"close while reading the clock", sent, BUS_FRAME_SIZE, "Closing bus", close, [&] {
         std::tm t{};
         return DOLVGetClock(ctx, &t);
       },
       1},
      {"reopen while scanning", sent, BUS_FRAME_SIZE, "Opening bus",
       [&] { return DOLVOpenBus(ctx, "COM3:9600,N,8,1"); }, scan, 2},
      {"destroy at a scan's progress", DOLV_HOST_NOTIFY, DOLV_NOTIFY_SCAN, "Destroying context",
       [&] {
         DOLVDestroyContext(ctx);
         return 0;
       },
       scan, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool done = false;
    uint32_t stateSeen = 0;
    int torn = -1;
    host.onCall([&](const HostCall& call, void* data, uint32_t* reply) {
      if (!done && call.eventClass == c.eventClass && call.code == c.code) {
        done = true;
        stateSeen = DOLVGetState(ctx);
        torn = c.teardown();
      }
      // Scanning stops after address 2.
      if (call.eventClass == DOLV_HOST_NOTIFY && call.code == DOLV_NOTIFY_SCAN && reply &&
          static_cast<const DOLVProgress*>(data)->index >= 2)
        *reply = 0;
    });
    trace.clear();
    ctx->working.system.pollRate = 1;
    clock.advance(10);  // a poll is due
    const int result = c.run();
    host.onCall(nullptr);

    EXPECT_TRUE(done);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(count(refusal(c.refusal, stateSeen)), 1u);
    EXPECT_EQ(DOLVIsBusOpen(ctx), 1);
    EXPECT_EQ(DOLVGetState(ctx) & 0xF000, 0u);
  }
  DOLVCloseBus(ctx);
  EXPECT_EQ(DOLVIsBusOpen(ctx), 0);
}

// Relay outputs with a normally-closed contact are switched the other way round; indexes past the sixteen
// slots are refused for setting as for getting.
TEST_F(CtlOperations, RelayAuxOutputs) {
  cfg.system.nSysCfgFlags |= 0x10;
  cfg.relayAux.count = 1;
  cfg.relayAux.devices[0].outputs[0].ncContact = 1;
  bat.edit([](SimBatteryState& s) { s.relays.assign(1, SimRelay{0x5, 0x4, true}); });
  ASSERT_EQ(DOLVInitialize(ctx, &cfg), 1);
  ASSERT_EQ(DOLVPoll(ctx), 1);  // reads the inputs and relays
  EXPECT_EQ(DOLVGetRelayAuxCount(ctx), 1);
  ASSERT_NE(DOLVGetRelayAux(ctx, 0), nullptr);
  EXPECT_EQ(DOLVGetRelayAux(ctx, 1), nullptr);
  EXPECT_EQ(DOLVGetRelayAux(ctx, 16), nullptr);

  // Switch output 1 (NC) off and output 2 on: relay 1 is energised, relay 2 too; relay 3 keeps its state.
  EXPECT_EQ(DOLVSetRelayAux(ctx, 0, 0x1, 0x2), 1);
  EXPECT_EQ(bat.snapshot().relays[0].relays, 0x7);
  EXPECT_EQ(DOLVGetRelayAux(ctx, 0)->relays, 0x6);
  EXPECT_EQ(count("dolvRAux[0]: digiIn=0x5 relais=0x6\n"), 1u);

  bat.sim().clear();
  EXPECT_EQ(DOLVSetRelayAux(ctx, 16, 0x1, 0x2), 0);
  EXPECT_EQ(DOLVSetRelayAux(ctx, 5, 0x1, 0x2), 0);
  EXPECT_EQ(DOLVSetRelayAux(ctx, 0xFFFF, 0x1, 0x2), 0);
  EXPECT_TRUE(bat.sim().waitRequests(1, 50).empty());
}

// Sensor commands go to the string's sensor, twice; an index at or above the string count would reach the
// relay/aux devices or the broadcast address, and is refused.
TEST_F(CtlOperations, CurrentSensorCommand) {
  bat.sim().clear();
  EXPECT_EQ(DOLVCurrentSensorCommand(ctx, 1, 1), 1);
  EXPECT_EQ(DOLVCurrentSensorCommand(ctx, 0, 0), 1);
  bat.sim().waitRequests(4);
  const auto s = bat.snapshot();
  EXPECT_EQ(s.sensors[1].commands, (std::vector<std::vector<uint8_t>>{{0x78, 0}, {0x78, 1}}));
  EXPECT_EQ(s.sensors[0].commands, (std::vector<std::vector<uint8_t>>{{0x71, 0}, {0x71, 1}}));
  bat.sim().clear();
  for (uint16_t bad : {uint16_t{2}, uint16_t{0x7C17}, uint16_t{0xFC16}}) EXPECT_EQ(DOLVCurrentSensorCommand(ctx, bad, 1), 0);
  EXPECT_TRUE(bat.sim().waitRequests(1, 50).empty());
}

// Flushing starts a new log file and re-reads the recorder; with the logger off the log flush has nothing to do.
TEST_F(CtlOperations, FlushingFiles) {
  ASSERT_EQ(DOLVPoll(ctx), 1);
  EXPECT_EQ(DOLVFlushFiles(ctx), 1);
  EXPECT_FALSE(std::filesystem::is_empty(dir.file("work")));
  EXPECT_EQ(DOLVLogFlush(ctx), 1);
  ctx->working.logger.logger = 0;
  ctx->working.record.record = 0;
  EXPECT_EQ(DOLVLogFlush(ctx), 1);
  EXPECT_EQ(DOLVFlushFiles(ctx), 1);
  EXPECT_EQ(DOLVFlushFiles(nullptr), 0);
}

TEST_F(CtlOperations, ClockCountersAndGetters) {
  std::tm t{};
  ASSERT_EQ(DOLVGetClock(ctx, &t), 1);
  EXPECT_EQ(t.tm_year, 126);
  EXPECT_EQ(t.tm_mon, 0);  // month byte 0x01
  EXPECT_EQ(t.tm_mday, 15);
  t.tm_year = 127;
  t.tm_mon = 6;
  ASSERT_EQ(DOLVSetClock(ctx, &t), 1);
  EXPECT_EQ(bat.snapshot().clock[0], 0x27);
  EXPECT_EQ(bat.snapshot().clock[1], 0x07);

  DOLVBusCOUNTERS counters{};
  EXPECT_EQ(DOLVGetBusCounters(ctx, nullptr), 0);
  EXPECT_EQ(DOLVGetBusCounters(nullptr, &counters), 0);
  EXPECT_EQ(DOLVGetRippleVoltage(nullptr), DOLV_UNSET_REAL);
  EXPECT_EQ(DOLVGetBusValue(ctx, 3), 0u);
  EXPECT_TRUE(DOLVCheckBusValue(ctx, 2, 0));
  EXPECT_FALSE(DOLVCheckBusValue(ctx, 1, 0));
  EXPECT_EQ(DOLVSetBusTimeout(ctx, 300), 200);

  ctx->dischargeCounter = 5;
  EXPECT_EQ(DOLVResetDischargeCount(ctx), 1);
  EXPECT_EQ(DOLVGetDischargeCount(ctx), 0u);
}

// What the bus counters hand out after a cycle: the missing answer of a module that kept silent once, the modules
// with status bit 0x4000, and the converter's two bus-error blocks, read with the option on a newer converter.
TEST_F(CtlOperations, BusCountersAfterACycle) {
  ctx->working.debug.busErrorCounters = 1;
  bat.edit([](SimBatteryState& s) {
    s.modules[3].silent = 1;
    s.modules[1].state |= 0x4000;
  });
  ASSERT_EQ(DOLVPoll(ctx), 1);
  DOLVBusCOUNTERS counters{};
  ASSERT_EQ(DOLVGetBusCounters(ctx, &counters), 1);
  EXPECT_EQ(counters.bus.missingResponses, 1u);
  EXPECT_EQ(counters.bus.wrongResponses, 0u);
  EXPECT_EQ(counters.status4000Count, 1);
  // Selector 1 first: the simulated converter's second block, then its first.
  EXPECT_EQ(std::vector<uint16_t>(counters.converterErrors[0], counters.converterErrors[0] + 3),
            (std::vector<uint16_t>{4, 5, 6}));
  EXPECT_EQ(std::vector<uint16_t>(counters.converterErrors[1], counters.converterErrors[1] + 3),
            (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(bat.requestsFor(0xE0, 1000).size(), 4u);  // both blocks with each of the two strings
}

}  // namespace
