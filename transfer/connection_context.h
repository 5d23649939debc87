// The state of one transfer operation that the caller owns: cancel and quiet flags, the adapter generation,
// the last errors, the download range and the progress window the transfer reports to; the error reports of
// the transfers.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace dolv {

class CDlgFTPProgress;

struct ConnectionContext {
  // Set by the user interface (Cancel, Stop, Skip) while a transfer runs, possibly on another thread; every
  // transfer loop polls it and stops.
  std::atomic<uint8_t> cancel{0};
  uint8_t quiet = 0;          // no message boxes or dialogs: errors go to errorText
  uint8_t newGeneration = 0;  // 1 = REST + SFTP adapter, 0 = FTP adapter
  // Interactive (the login dialog and the host-key question still come), but error reports wait in errorText
  // for the owner, who shows them once its progress window is gone: a message box must never sit over it.
  uint8_t holdMessages = 0;
  // The operation runs on a worker beside a live window, whose thread walks the application's device list: the
  // device fields it learns (the firmware text) stay in its copy of the device, and the owner stores them.
  uint8_t keepDeviceList = 0;
  int32_t httpStatus = 100;   // status of the last REST login
  // The first failure of the running operation: the one the user reads. Later failures of the same run (often
  // only its consequences) never replace it; the connection step clears it when a new operation starts.
  std::string errorText;
  int32_t errorCode = 0;      // system error code of the last failed connection attempt
  int32_t range = 2;          // download range code: 1 hour, 2 day, 3 week, 4 28 days, 5 365 days, 6 all
  // What the last download or deletion left undone, for its report; each operation starts them at 0.
  int32_t filesMissing = 0;       // download: files it wanted but did not fetch
  uint8_t endedEarly = 0;         // download: it stopped before its last step (connection lost, local write failed)
  // download or deletion: a log folder of the adapter was not listed (the run stopped before it, or its listing
  // failed), so that files there are unknown
  uint8_t foldersNotReached = 0;
  int32_t localWriteError = 0;    // download: errno of the local write that stopped it (ENOSPC: the disk is full)
  int32_t remoteFilesKept = 0;    // deletion: logs named by their date it found on the adapter but may not delete
  // deletion: files in the adapter's log folders under other names (a file prefix), which it never deletes
  int32_t remoteOtherFiles = 0;
  // download: the files it has found to fetch so far (each listed folder adds its own) with their listed bytes,
  // the files it has started, and the bytes of those it is done with; for "file n of m" and the whole bar.
  int32_t filesPlanned = 0;
  int32_t filesStarted = 0;
  int64_t bytesPlanned = 0;
  int64_t bytesDone = 0;
  // Not owned. Set before a transfer starts and cleared after it ends; the transfer calls it on its own thread.
  CDlgFTPProgress* progress = nullptr;
};

void InitConnectionContext(ConnectionContext* context);
void FreeConnectionContext(ConnectionContext* context);
// Sets the counts and flags of what an operation left undone back to 0.
void ClearTransferSummary(ConnectionContext* context);

// Forwarded to the progress window when one is set: a transfer's start (position 0) and its advance.
void UpdateTransferProgress(ConnectionContext* context, const std::string& source, const std::string& destination,
                            int64_t total, int64_t position);
// Forwarded to the progress window when one is set: where the download stands among its files (the plan above).
void UpdateTransferFiles(ConnectionContext* context);
// Forwarded to the progress window when one is set: a file that a download has written.
void ReportFileReceived(ConnectionContext* context, const std::string& localPath, int64_t size);

// Records a failure: it becomes errorText when that is still empty. Interactive, and unless the owner holds the
// messages, that first failure is also shown in a message box with an exclamation icon; later ones only go to
// the trace.
void ReportTransferError(ConnectionContext* context, const std::string& text);
void ReportTransferErrorId(ConnectionContext* context, unsigned stringId);
// The string into errorText, whatever the mode (no message box).
void SetErrorTextId(ConnectionContext* context, unsigned stringId);

// What the newer adapter's connection leaves for the connection step: the SFTP session's last error text, and
// after a host-key mismatch the stored and the offered fingerprint with the value name they are stored under.
// Only one connection attempt runs at a time; the lock keeps a reader on another thread from a torn text.
struct SharedConnectionTexts {
  std::string lastSftpError;
  std::string oldFingerprint;
  std::string newFingerprint;
  std::string hostKeyName;
};
SharedConnectionTexts GetSharedConnectionTexts();
void ClearLastSftpError();
void SetLastSftpError(const std::string& text);
void SetHostKeyMismatch(const std::string& hostKeyName, const std::string& oldFingerprint,
                        const std::string& newFingerprint);

}  // namespace dolv
