// Test-only access to the trace print's process-wide state; production code never includes this.
#pragma once

// Back to the start-up state: initial flags and streams, default buffer size, no hooks, TCP socket closed, and
// the registry switch read again on the next message.
void XDbgResetForTests();
