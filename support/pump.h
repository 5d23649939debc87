// The pump hook: how waits of the support library keep the user interface alive without linking Qt.
#pragma once
#include <functional>

namespace qwin {

// Offered each pending event (the shell's own event object) before the shell handles it; true = handled.
using PumpFilter = std::function<bool(void* event)>;

// One pass over the calling thread's pending events, each offered to the filter first when one is given.
// Answers false when the application was asked to quit; the quit request must stay pending for the main loop.
using PumpHook = std::function<bool(const PumpFilter& filter)>;

// Installs the hook (the Qt shell does this at start-up; an empty hook removes it); returns the previous one.
PumpHook SetPumpHook(PumpHook hook);

// Runs the installed hook once on the calling thread; true (go on) when no hook is installed.
bool PumpEvents(const PumpFilter& filter = {});

// How long a pumping wait sleeps between two passes over the pending events.
constexpr int kPumpSliceMs = 5;

}  // namespace qwin
