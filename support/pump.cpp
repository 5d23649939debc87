// The process-wide pump hook.
#include "support/pump.h"

#include <mutex>

namespace qwin {
namespace {
std::mutex g_mutex;
PumpHook g_hook;
}  // namespace

PumpHook SetPumpHook(PumpHook hook) {
  std::lock_guard<std::mutex> lk(g_mutex);
  std::swap(g_hook, hook);
  return hook;
}

bool PumpEvents(const PumpFilter& filter) {
  PumpHook hook;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    hook = g_hook;
  }
  return hook ? hook(filter) : true;  // called unlocked: the hook may run arbitrary UI code
}

}  // namespace qwin
