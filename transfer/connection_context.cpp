// The transfer context and its progress forwarding.
#include "transfer/connection_context.h"

#include <mutex>

#include "app/app_messages.h"
#include "app/string_table.h"
#include "support/xdbg.h"
#include "transfer/progress_dialog.h"

namespace dolv {
namespace {

// Sets up, resets and reports through a context the caller owns, and holds one process-wide set of
// connection texts beside it. Progress calls pass straight to the context's window, or are dropped
// without one. Failures end in ReportTransferError, which keeps the first text until errorText is
// cleared. The lock covers g_shared alone, not the context.
std::mutex g_sharedLock;
SharedConnectionTexts g_shared;

}  // namespace

// Drops the progress pointer too, so a window must be attached after this call.
void InitConnectionContext(ConnectionContext* c) {
  if (!c) return;
  c->cancel = 0;
  c->quiet = 0;
  c->newGeneration = 0;
  c->holdMessages = 0;
  c->keepDeviceList = 0;
  c->httpStatus = 100;
  c->errorText.clear();
  c->errorCode = 0;
  c->range = 2;
  c->progress = nullptr;
  ClearTransferSummary(c);
}

// Leaves cancel, errorText and errorCode as they are; a stale error text would still block the
// next report.
void ClearTransferSummary(ConnectionContext* c) {
  if (!c) return;
  c->filesMissing = 0;
  c->endedEarly = 0;
  c->foldersNotReached = 0;
  c->localWriteError = 0;
  c->remoteFilesKept = 0;
  c->remoteOtherFiles = 0;
  c->filesPlanned = 0;
  c->filesStarted = 0;
  c->bytesPlanned = 0;
  c->bytesDone = 0;
}

void FreeConnectionContext(ConnectionContext* c) {
  if (c) c->errorText.clear();
}

void UpdateTransferProgress(ConnectionContext* c, const std::string& source, const std::string& destination,
                            int64_t total, int64_t position) {
  if (c && c->progress) c->progress->UpdateProgress(source, destination, total, position);
}

// Passes the counters as they stand, so the caller updates them first.
void UpdateTransferFiles(ConnectionContext* c) {
  if (c && c->progress) c->progress->UpdateFiles(c->filesStarted, c->filesPlanned, c->bytesDone, c->bytesPlanned);
}

void ReportFileReceived(ConnectionContext* c, const std::string& localPath, int64_t size) {
  if (c && c->progress) c->progress->OnFileReceived(localPath, size);
}

void ReportTransferError(ConnectionContext* c, const std::string& text) {
  if (!c) {
    ShowMessage(MessageIcon::Exclamation, text);
    return;
  }
  // After "A" then "B", errorText is still "A" and no box shows "B".
  if (!c->errorText.empty()) {
    XDbgInfo("Transfer failure after the first: %s\n", text.c_str());
    return;
  }
  c->errorText = text;
  XDbgInfo("Transfer failure: %s\n", text.c_str());
  if (!c->quiet && !c->holdMessages) ShowMessage(MessageIcon::Exclamation, text);
}

void ReportTransferErrorId(ConnectionContext* c, unsigned stringId) { ReportTransferError(c, LoadString(stringId)); }

// Unlike ReportTransferError, this overwrites an earlier failure.
void SetErrorTextId(ConnectionContext* c, unsigned stringId) {
  if (c) c->errorText = LoadString(stringId);
}

// The copy is made before the lock is released.
SharedConnectionTexts GetSharedConnectionTexts() {
  std::lock_guard<std::mutex> lock(g_sharedLock);
  return g_shared;
}

void ClearLastSftpError() {
  std::lock_guard<std::mutex> lock(g_sharedLock);
  g_shared.lastSftpError.clear();
}

void SetLastSftpError(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_sharedLock);
  g_shared.lastSftpError = text;
}

// One lock spans all three texts, so a reader never pairs a new fingerprint with an old name.
void SetHostKeyMismatch(const std::string& hostKeyName, const std::string& oldFingerprint,
                        const std::string& newFingerprint) {
  std::lock_guard<std::mutex> lock(g_sharedLock);
  g_shared.hostKeyName = hostKeyName;
  g_shared.oldFingerprint = oldFingerprint;
  g_shared.newFingerprint = newFingerprint;
}

}  // namespace dolv
