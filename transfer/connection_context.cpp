// The transfer context and its progress forwarding.
#include "transfer/connection_context.h"

#include "transfer/progress_dialog.h"

namespace dolv {

void InitConnectionContext(ConnectionContext* c) {
  if (!c) return;
  c->cancel = 0;
  c->quiet = 0;
  c->newGeneration = 0;
  c->httpStatus = 100;
  c->errorText.clear();
  c->errorCode = 0;
  c->range = 2;
  c->progress = nullptr;
}

void FreeConnectionContext(ConnectionContext* c) {
  if (c) c->errorText.clear();
}

void UpdateTransferProgress(ConnectionContext* c, const std::string& source, const std::string& destination,
                            int64_t total, int64_t position) {
  if (c && c->progress) c->progress->UpdateProgress(source, destination, total, position);
}

void ReportFileReceived(ConnectionContext* c, const std::string& localPath, int64_t size) {
  if (c && c->progress) c->progress->OnFileReceived(localPath, size);
}

}  // namespace dolv
