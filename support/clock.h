// The one "now" of the libraries: wall-clock seconds since 1970, replaceable by tests.
#pragma once
#include <cstdint>

namespace qstd {

using ClockHook = int64_t (*)();

// Seconds since 1970 (UTC). Goes through the installed hook when there is one.
int64_t ClockNow();

// Installs a replacement clock (nullptr restores the system clock); returns the previous hook.
ClockHook ClockSetHook(ClockHook hook);

// Test helper: a fixed time that ClockNow answers until cleared with ClockClearFixed.
void ClockSetFixed(int64_t seconds);
void ClockClearFixed();

}  // namespace qstd
