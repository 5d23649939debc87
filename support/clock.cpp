// Settable clock shared by the cron parser and the device library.
#include "support/clock.h"

#include <atomic>
#include <ctime>

namespace qstd {
namespace {
std::atomic<ClockHook> g_hook{nullptr};
std::atomic<int64_t> g_fixed{0};
int64_t FixedClock() { return g_fixed.load(); }
}  // namespace

int64_t ClockNow() {
  ClockHook hook = g_hook.load();
  if (hook) return hook();
  return static_cast<int64_t>(std::time(nullptr));
}

ClockHook ClockSetHook(ClockHook hook) { return g_hook.exchange(hook); }

void ClockSetFixed(int64_t seconds) {
  g_fixed.store(seconds);
  g_hook.store(&FixedClock);
}

void ClockClearFixed() { g_hook.store(nullptr); }

}  // namespace qstd
