// Test helpers of the controller tests without a bus: a context made and destroyed with the trace print quiet, and a
// module record with its rings.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "support/tests/trace_capture.h"

// Make it before the test's own trace capture: captures do not nest, and this one's end would end the other.
struct QuietContext {
  QuietContext() {
    TraceCapture quiet;
    ctx = DOLVCreateContext();
  }
  ~QuietContext() {
    TraceCapture quiet;
    DOLVDestroyContext(ctx);
  }
  QuietContext(const QuietContext&) = delete;
  QuietContext& operator=(const QuietContext&) = delete;
  DOLVContext* operator->() const { return ctx; }
  DOLVContext* ctx;
};

// A module record with its rings of the given windows (samples), as the controller adds one; freed with it.
struct TestModule {
  explicit TestModule(uint8_t tempWnd = 1, uint8_t voltWnd = 1, uint8_t impcWnd = 1) {
    systemCONFIG sys;
    sys.tempAvgWnd = tempWnd;
    sys.voltAvgWnd = voltWnd;
    sys.impAvgWnd = impcWnd;
    EXPECT_EQ(moduleAllocRings(&m, &sys), 1);
  }
  ~TestModule() { moduleFreeRings(&m); }
  TestModule(const TestModule&) = delete;
  TestModule& operator=(const TestModule&) = delete;
  moduleRECORD m{};
};
