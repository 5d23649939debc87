// The equalizing pause: a flag that equalizing obeys and the timer that ends it.
#include "lib/dolvapi/src/dolvAlarms.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/src/dolvTrace.h"
#include "lib/dolvapi/src/dolvUtil.h"

namespace {
// Moves the start to now when the clock went back, so elapsed time never turns negative.
void followClockBack(libTimer* t, int64_t now) {
  if (t->running && now < t->start) t->start = now;
}
}  // namespace

int DOLVPauseEqualizing(DOLVContext* ctx, int pause, uint32_t seconds) {
  if (!ctx) return 0;
  libTimer& t = ctx->equalizeEndTimer;
  if (pause && seconds) {
    timerSetPeriod(&t, seconds);
    timerStart(&t, 0);
    dolvTrace("%s:%s[%d]: (re-)Started EqualizeEndTimer for %d seconds.\n", __FILE__, "DOLVPauseEqualizing", __LINE__,
              static_cast<int>(seconds));
    ctx->equalizingPaused = 1;
  } else {
    timerClear(&t);
    ctx->equalizingPaused = 0;
    dolvTrace("%s:%s[%d]: EqualizeEndTimer stopped.\n", __FILE__, "DOLVPauseEqualizing", __LINE__);
  }
  return 1;
}

int DOLVUpdateEqualizingTimer(DOLVContext* ctx) {
  if (!ctx) return 0;
  libTimer& t = ctx->equalizeEndTimer;
  const int64_t now = utilNow();
  if (t.running) {
    followClockBack(&t, now);
    if (now - t.start > t.period) {
      timerClear(&t);
      ctx->equalizingPaused = 0;
      return 1;
    }
  }
  if (!ctx->equalizingPaused || t.running) return 1;
  const int64_t end = ctx->working.system.tEqualizePauseEnd;
  // A pause pending from the configuration whose end has come before the first update (or was withdrawn since)
  // ends here: nothing else would ever end it.
  if (!pauseEndSet(end) || now >= end) {
    ctx->equalizingPaused = 0;
    return 1;
  }
  timerSetPeriod(&t, end - now);
  timerStart(&t, 0);
  dolvTrace("%s:%s[%d]: (re-)Started EqualizeEndTimer for %d seconds.\n", __FILE__, "DOLVUpdateEqualizingTimer",
            __LINE__, static_cast<int>(end - now));
  return 1;
}

int DOLVGetEqualizingPause(DOLVContext* ctx, int64_t* overdue, int64_t* elapsed, int64_t* period) {
  if (!ctx) return 0;
  libTimer& t = ctx->equalizeEndTimer;
  int64_t e = 0;
  if (t.running) {
    const int64_t now = utilNow();
    followClockBack(&t, now);
    e = now - t.start;
  }
  if (overdue) *overdue = (t.running && e > t.period) ? e - t.period : 0;
  if (elapsed) *elapsed = e;
  if (period) *period = t.period;
  return 1;
}

int DOLVIsEqualizeTimerRunning(DOLVContext* ctx) { return ctx && ctx->equalizeEndTimer.running ? 1 : 0; }

int DOLVIsEqualizingPaused(DOLVContext* ctx, int32_t* paused) {
  if (!ctx || !paused) return 0;
  *paused = ctx->equalizingPaused;
  return 1;
}
