// The transfer progress dialog as the window of the log folder export and folder import.
#pragma once

namespace dolv {

// From now on the log folder transfers show their progress in the transfer progress dialog (form 136). Its
// Cancel stops the running transfer and, as for downloads, tells the owner window.
void UseTransferProgressForLogFolders();

}  // namespace dolv
