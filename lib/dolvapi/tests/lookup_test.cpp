// Tests of the module look-ups in the context's string records; the context frees the records it holds.
#include <gtest/gtest.h>

#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvapi.h"
#include "support/tests/trace_capture.h"

namespace {

// Two strings of three modules, bus addresses 10..15 in bus order.
class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = DOLVCreateContext();
    ASSERT_NE(ctx, nullptr);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(dolvAppendModule(ctx, header), i);
    for (uint16_t i = 0; i < 6; ++i) ctx->modules[i].header.addr = static_cast<uint16_t>(10 + i);
    ASSERT_TRUE(dolvAllocStrings(ctx, 2, &ctx->config.strings));
    for (uint16_t s = 0; s < 2; ++s) {
      stringRECORD* str = dolvGetString(ctx, s);
      str->modules.count = 3;
      str->modules.records = &ctx->modules[3 * s];
    }
  }
  // Destroying releases the module and string records (the sanitizer build checks for leaks).
  void TearDown() override { DOLVDestroyContext(ctx); }

  TraceCapture trace;
  DOLVContext* ctx = nullptr;
  uint8_t header[16] = {};
};

TEST_F(Lookups, SerialIndex) {
  struct Row {
    uint16_t string, module, expected;
  };
  const Row rows[] = {{0, 0, 0}, {0, 2, 2}, {1, 0, 3}, {1, 2, 5}, {1, 3, 0xFFFF}, {2, 0, 0xFFFF}, {0xFFFF, 0, 0xFFFF}};
  for (const auto& r : rows) EXPECT_EQ(moduleSerialIndex(ctx, r.string, r.module), r.expected) << r.string << "/" << r.module;
  EXPECT_EQ(moduleSerialIndex(nullptr, 0, 0), 0xFFFF);
}

TEST_F(Lookups, ModuleByAddress) {
  uint16_t s = 0, m = 0;
  EXPECT_EQ(findModuleByAddress(ctx, 14, &s, &m), 1);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(m, 1);
  // The first module in string order wins.
  ctx->modules[5].header.addr = 11;
  EXPECT_EQ(findModuleByAddress(ctx, 11, &s, &m), 1);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(findModuleByAddress(ctx, 99, &s, &m), 0);
  EXPECT_EQ(s, 0xFFFF);
  EXPECT_EQ(m, 0xFFFF);
  EXPECT_EQ(findModuleByAddress(nullptr, 10, &s, &m), 0);
}

TEST_F(Lookups, PercentOfModuleBypass) {
  ctx->modules[0].lastByps = 10;
  EXPECT_EQ(impcPercentOfModule(ctx, &ctx->modules[0]), 50u);  // scale 20 of a fresh context
  EXPECT_EQ(impcPercentOfModule(ctx, nullptr), 0u);
  EXPECT_EQ(impcPercentOfModule(nullptr, &ctx->modules[0]), 0u);
}

}  // namespace
