// Hands the device connections to the dialogs of the application shell, which cannot link this library.
#pragma once

namespace dolv {

// The configuration dialog's generation probe asks the adapter (quietly: no dialogs, the reason comes back as
// text), the log-folder export and imports show the transfer progress dialog, and an older device list is
// converted in its own dialog. Called once by the viewer.
void InstallTransferHooks();

}  // namespace dolv
