// Tests of the equalizing pause across start, pause and end, on the settable clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvAlarms.h"
#include "lib/dolvapi/src/dolvapi.h"
#include "lib/dolvapi/tests/ctlRecords.h"
#include "lib/dolvapi/tests/hostRecorder.h"
#include "support/tests/trace_capture.h"

namespace {

class EqPause : public ::testing::Test {
 protected:
  struct View {
    int32_t paused;
    int running;
    int64_t overdue, elapsed, period;
    bool operator==(const View&) const = default;
  };
  View view() {
    View v{};
    EXPECT_EQ(DOLVIsEqualizingPaused(ctx, &v.paused), 1);
    v.running = DOLVIsEqualizeTimerRunning(ctx);
    EXPECT_EQ(DOLVGetEqualizingPause(ctx, &v.overdue, &v.elapsed, &v.period), 1);
    return v;
  }
  // Takes over an equalizing configuration whose pause ends `seconds` from now.
  void configurePauseFor(int64_t seconds) {
    dolvCONFIG cfg = ctx->config;
    cfg.user.moduleType = 20;
    cfg.system.equalize = 1;
    cfg.system.tEqualizePauseEnd = clock.get() + seconds;
    fetchConfigChanges(ctx, &cfg);
  }
  TestClock clock{1700000000};
  QuietContext context;
  DOLVContext* const ctx = context.ctx;
};

// Idle -> timed pause of 60 s -> still paused at 60 s -> idle at the first update after more than 60 s.
TEST_F(EqPause, TimedPauseEndsAfterItsPeriod) {
  EXPECT_EQ(view(), (View{0, 0, 0, 0, 0}));
  TraceCapture trace;
  ASSERT_EQ(DOLVPauseEqualizing(ctx, 1, 60), 1);
  ASSERT_EQ(trace.messages().size(), 1u);
  EXPECT_NE(trace.messages()[0].find(":DOLVPauseEqualizing["), std::string::npos);
  EXPECT_NE(trace.messages()[0].find("]: (re-)Started EqualizeEndTimer for 60 seconds.\n"), std::string::npos);
  EXPECT_EQ(view(), (View{1, 1, 0, 0, 60}));
  clock.advance(60);
  EXPECT_EQ(DOLVUpdateEqualizingTimer(ctx), 1);
  EXPECT_EQ(view(), (View{1, 1, 0, 60, 60}));
  clock.advance(1);
  EXPECT_EQ(view(), (View{1, 1, 1, 61, 60}));  // overdue, until an update notices
  EXPECT_EQ(DOLVUpdateEqualizingTimer(ctx), 1);
  EXPECT_EQ(view(), (View{0, 0, 0, 0, 0}));
  EXPECT_EQ(trace.messages().size(), 1u);
}

TEST_F(EqPause, ZeroSecondsOrNoFlagEndsAnyPause) {
  TraceCapture trace;
  DOLVPauseEqualizing(ctx, 1, 600);
  DOLVPauseEqualizing(ctx, 1, 0);
  EXPECT_EQ(view(), (View{0, 0, 0, 0, 0}));
  DOLVPauseEqualizing(ctx, 1, 600);
  DOLVPauseEqualizing(ctx, 0, 600);
  EXPECT_EQ(view(), (View{0, 0, 0, 0, 0}));
  ASSERT_EQ(trace.messages().size(), 4u);
  EXPECT_NE(trace.messages()[1].find("]: EqualizeEndTimer stopped.\n"), std::string::npos);
  EXPECT_NE(trace.messages()[3].find("]: EqualizeEndTimer stopped.\n"), std::string::npos);
  // The configured end time is not touched by either branch.
  EXPECT_EQ(ctx->working.system.tEqualizePauseEnd, 0);
}

// A clock set back during a pause restarts the elapsed time from the moment it is noticed.
TEST_F(EqPause, ClockSetBack) {
  TraceCapture quiet;
  DOLVPauseEqualizing(ctx, 1, 60);
  clock.advance(50);
  EXPECT_EQ(view().elapsed, 50);
  clock.set(1700000000 - 1000);
  EXPECT_EQ(view(), (View{1, 1, 0, 0, 60}));
  clock.advance(60);
  DOLVUpdateEqualizingTimer(ctx);
  EXPECT_EQ(view().paused, 1);
  clock.advance(1);
  DOLVUpdateEqualizingTimer(ctx);
  EXPECT_EQ(view().paused, 0);
}

// A pause pending from the configuration's end time (3600 s ahead when taken over): the first update starts
// the timer for what remains of it, and the pause ends with it.
TEST_F(EqPause, PendingPauseFromTheConfiguration) {
  TraceCapture trace;
  configurePauseFor(3600);
  EXPECT_EQ(view(), (View{1, 0, 0, 0, 3600}));
  clock.advance(100);
  trace.clear();
  DOLVUpdateEqualizingTimer(ctx);
  ASSERT_EQ(trace.messages().size(), 1u);
  EXPECT_NE(trace.messages()[0].find(":DOLVUpdateEqualizingTimer["), std::string::npos);
  EXPECT_NE(trace.messages()[0].find("]: (re-)Started EqualizeEndTimer for 3500 seconds.\n"), std::string::npos);
  EXPECT_EQ(view(), (View{1, 1, 0, 0, 3500}));
  DOLVUpdateEqualizingTimer(ctx);  // running: not started again
  EXPECT_EQ(trace.messages().size(), 1u);
  clock.advance(3501);
  DOLVUpdateEqualizingTimer(ctx);
  EXPECT_EQ(view().paused, 0);
  DOLVUpdateEqualizingTimer(ctx);  // idle stays idle
  EXPECT_EQ(view(), (View{0, 0, 0, 0, 0}));
}

// A pending pause whose configured end has come before the first update (the host polled late), or whose end
// was withdrawn by a later configuration, ends at that update rather than holding equalizing off for ever.
TEST_F(EqPause, PendingPauseWhoseEndHasCome) {
  {
    TraceCapture quiet;
    configurePauseFor(60);
  }
  EXPECT_EQ(view().paused, 1);
  clock.advance(61);
  TraceCapture trace;
  DOLVUpdateEqualizingTimer(ctx);
  EXPECT_TRUE(trace.messages().empty());
  EXPECT_EQ(view(), (View{0, 0, 0, 0, 60}));

  for (int64_t end : {int64_t{4294967295LL}, int64_t{1700000000 + 61}}) {
    ctx->equalizingPaused = 1;
    ctx->working.system.tEqualizePauseEnd = end;
    DOLVUpdateEqualizingTimer(ctx);
    EXPECT_TRUE(trace.messages().empty()) << end;
    EXPECT_EQ(view().paused, 0) << end;
    EXPECT_EQ(view().running, 0) << end;
  }
}

TEST_F(EqPause, NullArguments) {
  EXPECT_EQ(DOLVPauseEqualizing(nullptr, 1, 60), 0);
  EXPECT_EQ(DOLVUpdateEqualizingTimer(nullptr), 0);
  EXPECT_EQ(DOLVGetEqualizingPause(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(DOLVGetEqualizingPause(ctx, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(DOLVIsEqualizeTimerRunning(nullptr), 0);
  int32_t p = 7;
  EXPECT_EQ(DOLVIsEqualizingPaused(nullptr, &p), 0);
  EXPECT_EQ(DOLVIsEqualizingPaused(ctx, nullptr), 0);
}

}  // namespace
