// Event pumping during long operations and the busy guard that keeps them safe from re-entry.
#pragma once
#include <functional>

namespace dolv {

// One pass over the pending events of the calling thread (the Qt form of "pump one message").
void PumpOneMessage();

// Installs the support library's pump hook (qwin::SetPumpHook): one pass over the pending events, each offered
// to the waiting code's filter first; a quit request seen during the pass stays pending for the main loop and
// makes the hook answer false. RemovePumpHook takes it away again.
void InstallPumpHook();
void RemovePumpHook();

// While at least one guard lives, an application event filter drops mouse and keyboard input (except in a
// modal dialog opened meanwhile), turns an Escape key press into the escape action of the innermost guard that
// has one, and holds back what would change what the operation works on: a window's close request, the
// application's quit request and every action given to Defer. All of them run, in order, once the outermost
// guard ends (or, when a new guard has begun before they came due, once that one ends). Paint and timer events
// pass, so the window keeps drawing. The wait cursor shows meanwhile. UI thread only.
class CBusyGuard {
 public:
  explicit CBusyGuard(std::function<void()> onEscape = {});
  ~CBusyGuard();
  CBusyGuard(const CBusyGuard&) = delete;
  CBusyGuard& operator=(const CBusyGuard&) = delete;

  // True while any guard lives.
  static bool Active();
  // Queues an action for the end of the outermost guard; without a guard it runs on the next event-loop pass.
  static void Defer(std::function<void()> action);
};

}  // namespace dolv
