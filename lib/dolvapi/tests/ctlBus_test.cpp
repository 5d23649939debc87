// Tests of the controller's bus operations against the simulated battery: bus open with the converter version and
// the battery database, flashing, addressing, clearing, scanning and the one retry after 4 s.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>

#include "lib/dolvapi/src/dolvCtrl.h"
#include "lib/dolvapi/src/dolvHost.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStateWords.h"
#include "lib/dolvapi/tests/ctlFixture.h"

namespace {

using Frames = std::vector<std::pair<uint16_t, uint8_t>>;

std::string fmt(const char* format, long a, long b = 0, long c = 0, long d = 0) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, a, b, c, d);
  return buf;
}

std::string retryMessage(const char* what, int line, const char* name) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s[%d]%s: %s failed, trying again in %d seconds.\n", dolvCtrlSource(), line, name,
                what, 4);
  return buf;
}

void makeDatabase(const std::string& path) {
  const std::string cmd = "sqlite3 '" + path + "' 'CREATE TABLE t(x); INSERT INTO t VALUES(1);'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

using CtlBus = CtlOnPty;

// The converter's version answer decides whether the controller uses the newer converter commands; a missing
// or mismatched answer leaves the flag as it was, and the bus is open either way.
TEST_F(CtlBus, OpenAsksTheConverterVersion) {
  struct Case {
    const char* name;
    std::vector<SimReply> script;  // empty: the simulated converter answers
    uint8_t version;               // what the simulated converter says
    uint8_t wantVersion;
    int wantV5;
    std::vector<std::string> messages;
  };
  std::vector<uint8_t> corrupt = simFrame(1000, 0x21, {7});
  corrupt[10] ^= 0xFF;
  const std::vector<Case> cases = {
      {"old converter", {}, 4, 4, 0, {}},
      {"new converter", {}, 7, 7, 1, {}},
      // A corrupt answer (bad CRC) fails at once; silence would cost the port's first 3 s time-out.
      {"corrupt answer", {SimReply::raw(corrupt)}, 7, 0, 0, {"Failed to query converter software version\n"}},
      {"answer from a module",
       {SimReply::from(3, 0x21, {9})},
       7,
       0,
       0,
       {"error: dolv response mismatch: addr(0x3e8 nq 0x3) or cmd(0x21 nq 0x21)\n",
        "Failed to query converter software version\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DOLVDestroyContext(ctx);
    ctx = DOLVCreateContext();
    bat.edit([&](SimBatteryState& s) { s.converterVersion = c.version; });
    bat.sim().clear();
    bat.sim().script(c.script);
    host.clear();
    trace.clear();
    ASSERT_EQ(openBus(), 1);
    EXPECT_EQ(ctx->converterVersion, c.wantVersion);
    EXPECT_EQ(ctx->converterV5, c.wantV5);
    EXPECT_EQ(frames(), (Frames{{1000, 0x21}}));
    EXPECT_EQ(DOLVGetState(ctx) & DOLV_STATE_BUS_OPEN, DOLV_STATE_BUS_OPEN);
    EXPECT_EQ(DOLVIsBusOpen(ctx), 1);
    EXPECT_EQ(DOLVIsBusOpen2(ctx), 1);
    for (const auto& m : c.messages) EXPECT_EQ(count(m), 1u) << m;
    // The state change was reported, and from now on the host sees every frame (class 4 sent).
    EXPECT_EQ(host.of(1, 128).size(), 2u);
    host.clear();
    EXPECT_EQ(DOLVBusWrite(ctx, 5, 0x01, nullptr, 0), 1);
    EXPECT_EQ(host.of(4, 11).size(), 1u);
    EXPECT_EQ(frames(2).size(), 2u);
  }
}

// The battery database is opened read-only: a missing one is never created, and the bus opens regardless. The
// product's port layer opens no port: the result is 0, and the database is still opened.
TEST_F(CtlBus, OpenUsesTheBatteryDatabaseReadOnly) {
  const std::string path = dir.file("battery.db");
  ASSERT_EQ(openBus(), 1);
  EXPECT_EQ(ctx->batteryDb, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(count("Failed to load DOLV_Battery.db\n"), 1u);

  makeDatabase(path);
  trace.clear();
  ASSERT_EQ(openBus(), 1);
  ASSERT_NE(ctx->batteryDb, nullptr);
  EXPECT_EQ(sqlite3_db_readonly(ctx->batteryDb, "main"), 1);
  EXPECT_EQ(count("Failed to load DOLV_Battery.db\n"), 0u);

  // Without the test switch the port layer opens nothing, as in the product.
  EXPECT_EQ(DOLVOpenBus(ctx, "COM3:9600,N,8,1"), 0);
  EXPECT_EQ(ctx->port, nullptr);
  EXPECT_NE(ctx->batteryDb, nullptr);
  EXPECT_EQ(DOLVGetState(ctx) & DOLV_STATE_BUS_OPEN, 0u);
  EXPECT_EQ(DOLVIsBusOpen(ctx), 0);
}

TEST_F(CtlBus, CloseClearsTheFlagAndReleasesPortAndDatabase) {
  makeDatabase(dir.file("battery.db"));
  ASSERT_EQ(openBus(), 1);
  const int handle = ctx->port->handle;
  host.clear();
  DOLVCloseBus(ctx);
  EXPECT_EQ(ctx->port, nullptr);
  EXPECT_EQ(ctx->batteryDb, nullptr);
  EXPECT_EQ(DOLVGetState(ctx) & DOLV_STATE_BUS_OPEN, 0u);
  EXPECT_EQ(host.of(1, 128).size(), 2u);
  EXPECT_EQ(XPLClose(handle), 0);  // closed already
  EXPECT_EQ(DOLVBusWrite(ctx, 1, 0x01, nullptr, 0), 0);
  DOLVCloseBus(ctx);  // twice is harmless
  DOLVCloseBus(nullptr);
  EXPECT_EQ(DOLVOpenBus(nullptr, "COM3"), 0);
}

// Eight unaddressed modules, woken first, get 1..8 one after another; the ninth offer finds nobody, and the host stops the
// wait. The newer converter gets its acknowledgement after every address, the older one none.
TEST_F(CtlBus, AddressingEightModulesOneAfterAnother) {
  for (uint8_t version : {uint8_t{4}, uint8_t{5}}) {
    SCOPED_TRACE(version);
    bat.edit([&](SimBatteryState& s) {
      s.modules = SimBattery::modules(8, 0, false);
      s.converterVersion = version;
    });
    ASSERT_EQ(openBus(), 1);
    bat.sim().clear();
    trace.clear();
    host.clear();
    TestClock::sleeps().clear();
    // The host stops at the wait for a ninth answer: the second progress call with 8 (first the address just
    // handed out, then the count so far while waiting), and from then on.
    int eights = 0;
    bool stopping = false;
    host.onCall([&](const HostCall& c, void* data, uint32_t* reply) {
      if (c.eventClass != 1 || c.code != 2 || !reply) return;
      if (static_cast<DOLVProgress*>(data)->index == 8 && ++eights == 2) stopping = true;
      if (stopping) *reply = 0;
    });
    int stopped = 0;
    EXPECT_EQ(DOLVAddressAll(ctx, &stopped), 8);
    host.onCall(nullptr);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(DOLVGetState(ctx) & 0xF000, 0u);
    const auto s = bat.snapshot();
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(s.modules[i].address, i + 1);

    Frames want = {{1, 0x22}};  // the wake-up: nobody has address 1 yet
    for (uint16_t a = 1; a <= 9; ++a) {
      want.push_back({0xFFFF, 0xFF});
      want.push_back({0xFFFF, 0xFE});
      if (version > 4) want.push_back({1000, 0x84});
    }
    EXPECT_EQ(frames(want.size()), want);
    const auto offers = bat.requestsFor(0xFF);
    for (size_t i = 0; i < offers.size(); ++i) EXPECT_EQ(offers[i][4] << 8 | offers[i][5], i + 1);
    EXPECT_EQ(count("addrMode(0x8): bRet(true) bWrongAddr(false) nWrongAddr(0)\n"), 1u);
    EXPECT_EQ(count("addrMode(0x3): bRet(true) bWrongAddr(false) nWrongAddr(0)\n"), 1u);
    EXPECT_EQ(count("addrMode(0x8): bRet(false) bWrongAddr(false) nWrongAddr(0)\n"), 1u);
    std::vector<uint32_t> sleeps(8, 15);
    sleeps.insert(sleeps.begin(), 4000);  // the modules' wake-up
    EXPECT_EQ(TestClock::sleeps(), sleeps);
    EXPECT_NE(trace.first().find(std::string(dolvCtrlSource()) + "["), std::string::npos);
    EXPECT_NE(trace.first().find("wakeupDOLVModules: waking up DOLV-module SUCCEEDED. Now waiting 4 secs"),
              std::string::npos);
    DOLVCloseBus(ctx);
  }
}

// Addresses above 512 belong to the converter, the sensors, the relay/aux devices and the broadcast: the run
// ends at 512 even when more modules wait and the host never stops it. A first address of 0 sends nothing.
TEST_F(CtlBus, AddressingEndsAt512) {
  bat.edit([](SimBatteryState& s) { s.modules = SimBattery::modules(3, 0, false); });
  ASSERT_EQ(openBus(), 1);
  bat.sim().clear();
  int stopped = 0;
  EXPECT_EQ(addressModules(ctx, &stopped, 0), 0);
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(addressModules(ctx, &stopped, 511), 512);
  EXPECT_EQ(stopped, 1);
  const auto s = bat.snapshot();
  EXPECT_EQ(s.modules[0].address, 511);
  EXPECT_EQ(s.modules[1].address, 512);
  EXPECT_EQ(s.modules[2].address, 0);
  EXPECT_EQ(bat.requestsFor(0xFF).size(), 2u);
}

// Clearing sends address 0 to every address from 1 and counts the answers; the host can stop it.
TEST_F(CtlBus, ClearingStopsWhenTheHostSays) {
  bat.edit([](SimBatteryState& s) { s.modules = SimBattery::modules(2, 0); });
  ASSERT_EQ(openBus(), 1);
  ctx->moduleRevision = 2;
  bat.sim().clear();
  host.onCall([](const HostCall& c, void* data, uint32_t* reply) {
    if (c.eventClass == 1 && c.code == 16 && static_cast<DOLVProgress*>(data)->index == 3 && reply) *reply = 0;
  });
  EXPECT_EQ(clearModuleAddresses(ctx), 3u);  // 1 + the two modules that answered
  EXPECT_EQ(frames(), (Frames{{1, 0xFD}, {2, 0xFD}, {3, 0xFD}}));
  const auto s = bat.snapshot();
  EXPECT_EQ(s.modules[0].address, 0);
  EXPECT_EQ(s.modules[1].address, 0);
  EXPECT_EQ(host.of(1, 16).size(), 3u);

  // Nobody answers: the count stays 1.
  bat.sim().clear();
  EXPECT_EQ(clearModuleAddresses(ctx), 1u);
}

TEST_F(CtlBus, ScanningFindsTheModulesPresent) {
  bat.edit([](SimBatteryState& s) {
    s.modules = SimBattery::modules(3, 4);
    s.modules[2].address = 4;
  });
  ASSERT_EQ(openBus(), 1);
  host.onCall([](const HostCall& c, void* data, uint32_t* reply) {
    if (c.eventClass == 1 && c.code == 1 && static_cast<DOLVProgress*>(data)->index == 4 && reply) *reply = 0;
  });
  EXPECT_EQ(scanModules(ctx), 3u);
  for (int a : {1, 2, 4}) EXPECT_EQ(count(fmt("Scan found module with address %u\n", a)), 1u) << a;
  EXPECT_EQ(count(fmt("Scan found module with address %u\n", 3)), 0u);
  EXPECT_EQ(host.of(1, 1).size(), 4u);
  EXPECT_EQ(bat.requestsFor(0x22, 3).size(), 2u);  // two tries at the empty address
  EXPECT_TRUE(bat.requestsFor(0x22, 5).empty());
}

// Flashing by (string, module) addresses string x modules of the string + module + 1; a module that does not
// answer at once is tried once more after 4 s, with one message; a second failure is the result.
TEST_F(CtlBus, FlashingWithOneRetry) {
  bat.edit([](SimBatteryState& s) { s.modules = SimBattery::modules(20, 4); });
  ASSERT_EQ(openBus(), 1);
  stringCONFIG names;
  ASSERT_EQ(dolvAllocStrings(ctx, 2, &names), 1);
  ctx->strings[0].modules.count = 10;
  ctx->strings[1].modules.count = 10;

  struct Case {
    const char* name;
    std::function<int()> call;
    int silent;  // requests the module leaves unanswered
    uint16_t address;
    int result;
    const char* what;
    int line;
    const char* function;
  };
  const std::vector<Case> cases = {
      {"by position", [&] { return internalFlashModule(ctx, 1, 1, 3); }, 0, 14, 1, nullptr, 0, nullptr},
      {"by position, retried", [&] { return internalFlashModule(ctx, 1, 1, 3); }, 1, 14, 1, "Flashing module", 1723,
       "internalFlashModule"},
      {"by position, failing", [&] { return internalFlashModule(ctx, 0, 0, 9); }, 2, 10, 0, "Flashing module", 1723,
       "internalFlashModule"},
      {"by address", [&] { return internalFlashModule2(ctx, 1, 17); }, 0, 17, 1, nullptr, 0, nullptr},
      {"by address, retried", [&] { return internalFlashModule2(ctx, 0, 17); }, 1, 17, 1, "Flashing2 module", 1744,
       "internalFlashModule2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bat.edit([&](SimBatteryState& s) { s.modules[c.address - 1].silent = c.silent; });
    bat.sim().clear();
    trace.clear();
    TestClock::sleeps().clear();
    const int64_t before = clock.get();
    EXPECT_EQ(c.call(), c.result);
    const size_t tries = c.silent ? 2 : 1;
    EXPECT_EQ(bat.requestsFor(0xFC, c.address).size(), tries);
    EXPECT_EQ(frames().size(), tries);
    if (c.what) {
      EXPECT_EQ(count(retryMessage(c.what, c.line, c.function)), 1u);
      EXPECT_EQ(TestClock::sleeps(), std::vector<uint32_t>{4000});
      EXPECT_EQ(clock.get() - before, 4);
    } else {
      EXPECT_TRUE(TestClock::sleeps().empty());
    }
  }
  EXPECT_EQ(bat.snapshot().modules[13].flashes, 2);

  // Positions outside the layout, and no bus, send nothing.
  bat.sim().clear();
  EXPECT_EQ(internalFlashModule(ctx, 1, 2, 0), 0);
  EXPECT_EQ(internalFlashModule(ctx, 1, 1, 10), 0);
  EXPECT_TRUE(frames().empty());
  DOLVCloseBus(ctx);
  EXPECT_EQ(internalFlashModule2(ctx, 1, 3), 0);
}

// Setting one module's address learns the module revision first; revision 2 answers from the new address,
// revision 3 from the old one. The one module on the bus names its address.
TEST_F(CtlBus, AddressingAndQueryingASingleModule) {
  for (uint8_t revision : {uint8_t{2}, uint8_t{3}}) {
    SCOPED_TRACE(revision);
    bat.edit([&](SimBatteryState& s) {
      s.modules = SimBattery::modules(1, 4);
      s.modules[0].sw[0] = revision;
    });
    ASSERT_EQ(openBus(), 1);
    ctx->moduleRevision = 0;
    bat.sim().clear();
    EXPECT_EQ(internalAddressModule(ctx, 1, 40), 1);
    EXPECT_EQ(ctx->moduleRevision, revision);
    EXPECT_EQ(bat.snapshot().modules[0].address, 40);
    EXPECT_EQ(bat.requestsFor(0x22, 1).size(), 1u);
    uint16_t address = 0;
    EXPECT_EQ(internalQueryModuleAddress(ctx, &address), 1);
    EXPECT_EQ(address, 40);
  }
  // A silent bus: the query is tried once more after 4 s.
  bat.edit([](SimBatteryState& s) { s.modules.clear(); });
  trace.clear();
  uint16_t address = 7;
  EXPECT_EQ(internalQueryModuleAddress(ctx, &address), 0);
  EXPECT_EQ(address, 0);
  EXPECT_EQ(count(retryMessage("Querying module address", 1802, "internalQueryModuleAddress")), 1u);
  // Setting the address of a module that does not answer: one retry, one message.
  EXPECT_EQ(internalAddressModule(ctx, 40, 41), 0);
  EXPECT_EQ(count(retryMessage("Setting module address", 1782, "internalAddressModule")), 1u);
  EXPECT_EQ(bat.requestsFor(0xFD, 40).size(), 2u);
}

TEST_F(CtlBus, AlarmStateQueryChecksTheConfigurationBit) {
  bat.edit([](SimBatteryState& s) {
    s.modules = SimBattery::modules(2, 20);  // C40: the bit counts from firmware 3.3 on
    s.modules[1].state = 0;
  });
  ASSERT_EQ(openBus(), 1);
  moduleHEADER h{};
  moduleResetHeader(&h);
  moduleRECORD m{};
  m.header = h;
  m.header.type = 20;
  std::memcpy(m.header.hwRev, "03.04", 6);
  EXPECT_EQ(queryModuleAlarmState(ctx, &m, 1), 1);
  EXPECT_EQ(queryModuleAlarmState(ctx, &m, 2), 0);
  std::memcpy(m.header.hwRev, "03.02", 6);  // older firmware: always counts as set
  EXPECT_EQ(queryModuleAlarmState(ctx, &m, 2), 1);
  EXPECT_EQ(queryModuleAlarmState(ctx, &m, 9), 0);
  EXPECT_EQ(count("Err: failed to query alarm state for module( 9)\n"), 1u);
  EXPECT_EQ(queryModuleAlarmState(nullptr, &m, 1), 1);
}

}  // namespace
