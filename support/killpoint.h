// Named points inside multi-step file writes (temporary written, index written, files staged) at which a
// test may end the process, to check what a later run of the same operation finds and cleans up.
#pragma once

namespace qstd {

// Called with the point's name; a test's hook typically raises SIGKILL for the point it wants.
using KillPointHook = void (*)(const char* point);

// Installs the hook (nullptr removes it); returns the previous one.
KillPointHook SetKillPointHook(KillPointHook hook);

// Calls the installed hook, if any. Without a hook it costs one atomic load.
void KillPoint(const char* point);

}  // namespace qstd
