// The state of one transfer operation that the caller owns: cancel and quiet flags, the adapter generation,
// the last errors, the download range and the progress window the transfer reports to.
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
  int32_t httpStatus = 100;   // status of the last REST login
  std::string errorText;      // last error (quiet mode)
  int32_t errorCode = 0;      // system error code of the last failed connection attempt
  int32_t range = 2;          // download range code 1..6
  CDlgFTPProgress* progress = nullptr;  // not owned
};

void InitConnectionContext(ConnectionContext* context);
void FreeConnectionContext(ConnectionContext* context);

// Forwarded to the progress window when one is set: a transfer's start (position 0) and its advance.
void UpdateTransferProgress(ConnectionContext* context, const std::string& source, const std::string& destination,
                            int64_t total, int64_t position);
// Forwarded to the progress window when one is set: a file that a download has written.
void ReportFileReceived(ConnectionContext* context, const std::string& localPath, int64_t size);

}  // namespace dolv
