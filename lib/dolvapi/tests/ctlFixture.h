// Test helper: a context whose bus runs on a pty pair against the simulated battery, with the test clock (the
// library's sleeps advance it and take no real time), a paced bus that never waits, a recording host and the
// trace captured.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "lib/dolvapi/src/dolvBusTesting.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvOperations.h"
#include "lib/dolvapi/src/dolvTesting.h"
#include "lib/dolvapi/tests/busTestUtil.h"
#include "lib/dolvapi/tests/hostRecorder.h"
#include "lib/dolvapi/tests/ptyPair.h"
#include "lib/dolvapi/tests/simBattery.h"
#include "lib/dolvapi/tests/testFiles.h"
#include "support/tests/trace_capture.h"

// 2026-01-15 00:00:00 UTC
inline constexpr int64_t kCtlStart = 1768435200;

class CtlOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    FakePaceClock::install(1000000);
    dolvSetBatteryDbPath(dir.file("battery.db").c_str());
    ctx = DOLVCreateContext();
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    DOLVDestroyContext(ctx);
    dolvSetBatteryDbPath(nullptr);
    FakePaceClock::uninstall();
  }

  // Opens the bus on the pty (the test switch lets the port layer open it); silence costs `timeoutMs`.
  int openBus(int32_t timeoutMs = 200) {
    busUseRealPortOpen(true);
    const int r = DOLVOpenBus(ctx, "COM3:9600,N,8,1");
    busUseRealPortOpen(false);
    DOLVSetBusTimeout(ctx, timeoutMs);
    return r;
  }

  // A battery of `strings` x `perString` C20 modules (12 V, 6 cells, 100 Ah) polled every minute, logging and
  // recording into the test folder, with current sensors; the simulator gets matching modules and sensors.
  dolvCONFIG batteryConfig(uint8_t strings = 2, uint16_t perString = 4) {
    dolvCONFIG c;
    DOLVGetDefaultConfig(ctx, &c);
    c.user.strings = strings;
    c.user.modules = static_cast<uint16_t>(strings * perString);
    c.user.battCapacity = 100;
    c.system.pollRate = 60;
    c.system.nSysCfgFlags = 0x01;  // current sensors
    for (const char* sub : {"work", "archive", "rec", "recarchive"}) std::filesystem::create_directories(dir.file(sub));
    auto put = [](char* field, size_t size, const std::string& text) {
      std::snprintf(field, size, "%s", text.c_str());
    };
    put(c.logger.szWorkingPath, sizeof c.logger.szWorkingPath, dir.file("work"));
    put(c.logger.szArchivePath, sizeof c.logger.szArchivePath, dir.file("archive"));
    put(c.record.szWorkingPath, sizeof c.record.szWorkingPath, dir.file("rec"));
    put(c.record.szArchivePath, sizeof c.record.szArchivePath, dir.file("recarchive"));
    c.logger.logRate = 600;
    c.logger.logRateMin = 60;
    bat.edit([&](SimBatteryState& s) {
      s.modules = SimBattery::modules(strings * perString, 0);
      s.sensors.assign(strings, SimSensor{});
    });
    return c;
  }

  // Requests of the simulator's log as (address, command) pairs, once `expected` have come (frames that await
  // no reply may still be on their way when an operation returns) or a second has passed.
  std::vector<std::pair<uint16_t, uint8_t>> frames(size_t expected = 0) {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (auto& r : bat.sim().waitRequests(expected)) out.emplace_back(static_cast<uint16_t>(r[1] << 8 | r[2]), r[3]);
    return out;
  }
  size_t count(const std::string& message) const {
    return trace.count(message);
  }

  TempDir dir;
  TraceCapture trace;
  TestClock clock{kCtlStart};
  HostRecorder host;
  PtyPair pty;
  SimBattery bat{pty};
  DOLVContext* ctx = nullptr;
};
