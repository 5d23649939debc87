// Internal seams of the module bus for tests: a real port open, and the pacing clock.
#pragma once
#include <cstdint>

// Off (the default): busOpen opens through XPLOpenPort, which opens nothing. On: through XPLOpenEx without
// the modem watcher, so a test can run the bus over a serial line of its own.
void busUseRealPortOpen(bool on);

// Pacing clock in ms and its sleep; null restores the steady clock and a real sleep. Clears the pacing stamp.
using BusPaceNow = uint64_t (*)();
using BusPaceSleep = void (*)(uint32_t ms);
void busSetPaceClock(BusPaceNow now, BusPaceSleep sleep);
