// Test helper: a controller context whose bus port runs on a pty pair against the scripted bus simulator,
// with the pacing clock faked so that requests go out at once.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "lib/dolvapi/src/dolvapi.h"
#include "lib/dolvapi/tests/busSim.h"
#include "lib/dolvapi/tests/busTestUtil.h"
#include "support/tests/trace_capture.h"

class CtlOnBus : public BusOnPty {
 protected:
  void SetUp() override {
    BusOnPty::SetUp();
    busSetTimeout(port, kSimAnswerTimeoutMs);
    sim = std::make_unique<BusSim>(pty);
    TraceCapture quiet;
    ctx = DOLVCreateContext();
    ASSERT_NE(ctx, nullptr);
    ctx->port = port;
  }
  void TearDown() override {
    ctx->port = nullptr;  // the fixture closes it
    {
      TraceCapture quiet;
      DOLVDestroyContext(ctx);
    }
    sim.reset();
    BusOnPty::TearDown();
  }
  // n strings with their records; the working configuration is the context's.
  void makeStrings(uint16_t n) {
    ctx->working.user.strings = static_cast<uint8_t>(n);
    ASSERT_EQ(dolvAllocStrings(ctx, n, &ctx->working.strings), 1);
  }

  DOLVContext* ctx = nullptr;
  std::unique_ptr<BusSim> sim;
};
