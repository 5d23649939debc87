// The kill-point seam of the file writers.
#include "support/killpoint.h"

#include <atomic>

namespace qstd {
namespace {
std::atomic<KillPointHook> g_hook{nullptr};
}

KillPointHook SetKillPointHook(KillPointHook hook) { return g_hook.exchange(hook); }

void KillPoint(const char* point) {
  if (KillPointHook hook = g_hook.load(std::memory_order_acquire)) hook(point);
}

}  // namespace qstd
