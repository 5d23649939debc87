// Test helper: a context created under a trace capture, with its creation message already cleared.
#pragma once
#include <gtest/gtest.h>

#include "lib/dolvapi/src/dolvapi.h"
#include "support/tests/trace_capture.h"

class ContextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = DOLVCreateContext();
    ASSERT_NE(ctx, nullptr);
    trace.clear();
  }
  void TearDown() override { DOLVDestroyContext(ctx); }

  // The messages a failed put prints: the verification's first message (if any), then its own line.
  static std::vector<std::string> failure(const std::string& first, const std::string& putLine) {
    std::vector<std::string> m;
    if (!first.empty()) m.push_back(first);
    m.push_back(putLine);
    return m;
  }

  TraceCapture trace;
  DOLVContext* ctx = nullptr;
};
