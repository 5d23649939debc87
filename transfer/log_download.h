// The download of one device's log and configuration files into its data folder, the newer adapter's identity
// read over REST, and the deletion of log files on the adapter. Each call makes and frees its own connections;
// progress and cancel go through the context, so the calls run without any window.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CDolvData;
class CDolvDevice;

namespace dolv {

struct ConnectionContext;
class CDolvInternetSession;
class CDolvFtpConnection;
class CDolvFtpFileFind;

// Results of DeleteDeviceLogs besides a file count.
inline constexpr int kDeleteAllConfirmed = -1;  // the newer adapter deleted all its logs
inline constexpr int kDeleteFailed = -2;  // no connection, refused login or request, connection lost: see errorText

// Files downloaded (0 also when the connection failed; the context's errorCode tells which).
int DownloadLogs(ConnectionContext* context, CDolvDevice* device);
int DownloadLogsFtp(ConnectionContext* context, CDolvDevice* device, CDolvInternetSession* session,
                    CDolvFtpConnection* connection, CDolvFtpFileFind* listing);
int DownloadLogsSftp(ConnectionContext* context, CDolvDevice* device, CDolvInternetSession* session,
                     CDolvFtpConnection* connection, CDolvFtpFileFind* listing);
// The files of one listed remote folder (remoteDir ends in '/') that are missing locally or shorter, within
// the range; asked for under their listed names, flat into localFolder under their lower-cased names.
int DownloadDirectory(ConnectionContext* context, const std::vector<std::string>& localFiles,
                      const std::string& remoteDir, const std::string& localFolder, CDolvFtpFileFind* listing,
                      CDolvFtpConnection* connection);
// For the listing's current entry: no local copy (the folder's file of the name in lower case, exactly), or a
// shorter one, and in range.
bool NeedsDownload(ConnectionContext* context, const std::string& localFolder, CDolvFtpFileFind* listing,
                   const std::vector<std::string>& localFiles);
bool IsInDownloadRange(ConnectionContext* context, CDolvFtpFileFind* listing);
// The rule behind it: range 6 takes every name; otherwise the name must start with a valid date yyyymmdd, and
// for codes 1..5 that day at the current time of day must lie within the code's window before now.
bool IsNameInDownloadRange(int range, const std::string& name, std::time_t now);
// Every file below the folder, with its full path.
std::vector<std::string> CollectLocalFiles(const std::string& folder);

// An answer that is no readable JSON (also one nested deeper than the reader goes), with the reader's reason
// (empty when it gave none).
struct UnreadableAnswer {
  bool unreadable = false;
  std::string reason;
};

// The newer adapter's answers to "/api/system/info" (firmware and back-end texts; true when a firmware text was
// found) and "/api/devices/dolv/report" (hardware and software texts). Members of another type read as empty;
// an answer that is no JSON changes nothing and is described in problem. Nothing the answer holds throws.
bool ApplyDeviceInfoAnswer(const std::string& text, CDolvDevice* device, UnreadableAnswer* problem = nullptr);
bool ApplyDeviceReportAnswer(const std::string& text, CDolvDevice* device, UnreadableAnswer* problem = nullptr);

// Newer adapter: firmware, back-end, hardware and software texts, and its "dolv.ini" into the device folder.
// False when the login failed, or when a certificate was refused (changed, not kept, not checkable) at any of its
// requests; that refusal is then in the context's errorCode and errorText (see TakeCertificateFailure), and the
// caller's operation ends with it.
bool ReadDeviceInfo(ConnectionContext* context, CDolvDevice* device);

// Deletes the device's log files on the adapter. Older adapter: only files that the chosen log set holds, whose
// names start with eight digits and whose local copy is complete (none without a log set); then the log-folder
// ring's size is lowered by the bytes removed. Newer adapter: all logs (kDeleteAllConfirmed on success).
// Otherwise the number of files deleted, or kDeleteFailed.
int DeleteDeviceLogs(ConnectionContext* context, CDolvDevice* device, const CDolvData* logSet);
int DeleteDeviceLogsRest(ConnectionContext* context, CDolvDevice* device);
int DeleteDeviceLogsFtp(ConnectionContext* context, CDolvDevice* device, CDolvFtpFileFind* listing,
                        CDolvFtpConnection* connection, const CDolvData* logSet);

}  // namespace dolv
