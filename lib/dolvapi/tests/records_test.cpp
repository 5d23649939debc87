// Module and string records: reset dumps, array growth and its failure, lookups, masks, stream dump texts.
#include "lib/dolvapi/src/dolvRecords.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvRiff.h"
#include "lib/dolvapi/src/dolvStream.h"
#include "support/tests/trace_capture.h"

namespace {

// Checks the in-memory module and string records and the text that their dumps send to the trace.
// The dump tests collect messages in a TraceCapture and compare them exactly, so a changed format
// string needs a changed expectation here. The array test takes one context through its life:
// window sizes, module appends, strings, a slice over the modules, then freeing. Its steps build
// on each other, because later checks reuse records fetched earlier.
TEST(Records, ResetDumpsShowUnsetMarks) {
  TraceCapture trace;
  moduleINFO info{};
  moduleResetInfo(&info);
  dumpModuleInfo(&info);
  EXPECT_EQ(trace.messages(), (std::vector<std::string>{
                                  " addr : 65535\n", " type : 0xffffffff\n", " hwRev: -1\n", " swRev: -1\n",
                                  " alarm: 0x0\n", " temp: 4294967295.0 (nil)\n", " volt: 4294967295.000 (nil)\n",
                                  " byps: 255 (nil)\n", " impc: 4294967295.00 (nil)\n"}));
  trace.clear();
  stringINFO s{};
  std::strcpy(s.header.szName, "String 1");
  stringResetInfo(&s);
  // Only these two values are set after the reset, so they print without "(nil)", 12.34 rounded to
  // 12.3, while the untouched readings still carry the mark.
  s.values.state = 0x400000;
  s.values.ampDC = 12.34;
  dumpStringInfo(&s);
  EXPECT_EQ(trace.messages(), (std::vector<std::string>{
                                  " cbSize               : 0x36\n", " szName               : String 1\n",
                                  " szCurrentSensorHwRev : \n", " szCurrentSensorSwRev : \n",
                                  " state           : 0x400000\n", " amp(DC)         : 12.3 \n",
                                  " amp(AC)         : 4294967295.0 (nil)\n", " total voltage   : 4294967295.000 (nil)\n",
                                  " average voltage : 4294967295.000 (nil)\n", " alarm : 0x0\n", " alarm2: 0x0\n"}));
}

TEST(Records, ModuleArrayGrowsAndFailsWhole) {
  DOLVContext* ctx = DOLVCreateContext();
  ASSERT_NE(ctx, nullptr);
  // Must be set before the appends, since a record sizes its rings from the configuration when it
  // is added.
  ctx->config.system.tempAvgWnd = 4;
  ctx->config.system.voltAvgWnd = 5;
  ctx->config.system.impAvgWnd = 6;
  moduleHEADER h{};
  h.addr = 7;
  h.type = 20;
  std::memcpy(h.hwRev, "01.02", 6);
  for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(dolvAppendModule(ctx, reinterpret_cast<const uint8_t*>(&h)), i);
  ASSERT_EQ(ctx->nModules, 3);
  // String index 0xFFFF addresses the flat array instead of one string's slice; with three
  // modules, index 2 is the last and 3 gives null.
  moduleRECORD* m = dolvGetModule(ctx, 0xFFFF, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(moduleGetAddr(m), 7);
  EXPECT_EQ(moduleGetType(m), 20u);
  EXPECT_STREQ(m->header.hwRev, "01.02");
  EXPECT_EQ(m->tempRing.capacity, 4);
  EXPECT_EQ(m->bypsRing.capacity, 3);
  EXPECT_EQ(m->lastImpcRaw, 0xFFFF);
  EXPECT_EQ(m->values.temp, DOLV_UNSET_REAL);
  EXPECT_EQ(dolvGetModule(ctx, 0xFFFF, 3), nullptr);

  // A ring that cannot be allocated leaves the array as it was.
  ctx->config.system.voltAvgWnd = 0;
  EXPECT_EQ(dolvAppendModule(ctx, nullptr), 0xFFFF);
  EXPECT_EQ(ctx->nModules, 3);
  EXPECT_EQ(dolvGetModule(ctx, 0xFFFF, 0)->voltRing.capacity, 5);

  // Strings view slices of the flat array.
  stringCONFIG cfg;
  std::strcpy(cfg.stringNames[1], "B");
  // Counts of 0 and 17 are refused before a valid count of 2 is accepted.
  EXPECT_FALSE(dolvAllocStrings(ctx, 0, &cfg));
  EXPECT_FALSE(dolvAllocStrings(ctx, 17, &cfg));
  ASSERT_TRUE(dolvAllocStrings(ctx, 2, &cfg));
  stringRECORD* s = dolvGetString(ctx, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->header.szName, "B");
  EXPECT_EQ(s->values.cbSize, 80u);
  // The slice covers flat modules 1 and 2 by pointer, without copying. Index 0 within string 1 is
  // therefore the very record at ctx->modules[1], and index 2 is already past the end.
  moduleARRAY slice{2, ctx->modules + 1};
  stringResetWithModules(s, &slice);
  EXPECT_EQ(dolvGetModule(ctx, 1, 0), &ctx->modules[1]);
  EXPECT_EQ(dolvGetModule(ctx, 1, 2), nullptr);
  EXPECT_EQ(dolvGetModule(ctx, 2, 0), nullptr);
  EXPECT_EQ(dolvGetString(ctx, 2), nullptr);

  s->values.state = 0x400000;
  EXPECT_NE(stringVoltAlarmBits(s), 0u);
  EXPECT_EQ(stringVoltWarningBits(s), 0u);
  // Assigned rather than ORed in, so the alarm bit from the step before is gone and the two masks
  // are seen to be separate.
  s->values.state = 0x800000;
  EXPECT_EQ(stringVoltAlarmBits(s), 0u);
  EXPECT_NE(stringVoltWarningBits(s), 0u);

  // m was fetched before the failed append, so using it here relies on that failure leaving the
  // array's storage in place. Bits accumulate: 0x10 and 0x01 give 0x11.
  moduleOrAlarm(m, 0x10);
  moduleOrAlarm(m, 0x01);
  EXPECT_EQ(moduleGetAlarm(m), 0x11);
  int visited = 0;
  // The callback raises the counter to 1 and returns 0 at once, so the second module of the slice
  // must not be visited.
  EXPECT_EQ(moduleArrayForEach(&slice, [](moduleRECORD*, void* n) { return ++*static_cast<int*>(n) < 1 ? 1 : 0; },
                               &visited),
            0);
  EXPECT_EQ(visited, 1) << "the walk stops at the first 0";

  dolvFreeStrings(ctx);
  dolvFreeModules(ctx);
  EXPECT_EQ(ctx->nModules, 0);
  DOLVDestroyContext(ctx);
}

TEST(Records, ChunkAndStreamDumpTexts) {
  TraceCapture trace;
  QP_RIFF_CKINFO ck{RIFF_FCC_LIST, 46, riffMakeFourCC('t', 'w', 'o', ' '), 8, 0};
  // cbData is derived: a LIST spends 4 bytes of its size on the type code, so 46 - 4 = 42, printed
  // as 0x2a.
  riffDumpChunk(&ck, "list");
  EXPECT_EQ(trace.messages(),
            (std::vector<std::string>{"list\n", " fccId   (0x5453494c,LIST)\n", " cbSize  (0x2e)\n",
                                      " fccType (0x206f7774,two )\n", " cbOffset(0x8)\n", " nFlags  (0x0)\n",
                                      " cbData  (0x2a)\n"}));
  trace.clear();
  streamINFO info{DOLV_FCC_MODS, 0, 2, 72, 72};
  DOLVStreamDumpInfo(&info);
  ampStreamFORMAT af{3, 0x72};
  DOLVStreamDumpAmpFormat(&af);
  // A null format adds no text, which is why the expected output ends with the amp format.
  DOLVStreamDumpModFormat(nullptr);
  EXPECT_EQ(trace.text(), "streamINFO:\n fccType   : mods\n eFlags    : 0x0\n nLength   : 2\n cbChunk   : 72\n"
                          " cbChunkMax: 72\nampStreamFORMAT:\n eStreamFlags: 0x72\n nStrings   : 3\n");
  trace.clear();
  EXPECT_EQ(DOLVStreamGetStream(nullptr, DOLV_FCC_AMPS, 0), nullptr);
  EXPECT_TRUE(trace.messages().empty());
}

}  // namespace
