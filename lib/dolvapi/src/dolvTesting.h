// Internal seams of the device library for tests: the library's sleep and the battery database's path.
// Not part of the public header. The clock is qstd::ClockSetHook / ClockSetFixed (support/clock.h); the
// bus's own seams are in dolvBusTesting.h.
#pragma once
#include <cstdint>

// Replaces utilSleep (the controller's 4 s retries and 15 ms waits); null restores the real sleep.
// Returns the previous hook. A test sleep usually advances the test clock by the same time.
using UtilSleepHook = void (*)(uint32_t ms);
UtilSleepHook utilSetSleepHook(UtilSleepHook hook);

// Path of the battery-model database that the bus open opens; null restores
// "/etc/vududiv/DOLV_Battery.db". The text is copied.
void dolvSetBatteryDbPath(const char* path);
// The path in use.
const char* dolvBatteryDbPath();
