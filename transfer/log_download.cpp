// Downloads, device information and remote deletion.
#include "transfer/log_download.h"

#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/app_helpers.h"
#include "app/app_messages.h"
#include "app/dolv_app.h"
#include "app/string_table.h"
#include "logdata/dolvData.h"
#include "logdata/dolvdevice.h"
#include "support/profile.h"
#include "support/strutil.h"
#include "support/sysfiles.h"
#include "support/workfiles.h"
#include "support/xdbg.h"
#include "transfer/connection_context.h"
#include "transfer/device_connection.h"
#include "transfer/dolv_connections.h"
#include "transfer/internet.h"
#include "transfer/net_failure_text.h"
#include "transfer/partial_file.h"
#include "transfer/progress_dialog.h"
#include "transfer/sftp_session.h"

namespace dolv {
namespace {

namespace fs = std::filesystem;

constexpr char kJsonHeader[] = "Content-Type: application/json";
constexpr char kConfigHeader[] = "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=dolv.ini\r\n";
constexpr char kClearLogsHeader[] = "Content-Type: application/json\r\nX-HTTP-METHOD-OVERRIDE: DELETE\r\n";

// The transfer objects of one operation, closed and deleted in the order listing, connection, session.
struct Connection {
  CDolvInternetSession* session = nullptr;
  CDolvFtpConnection* connection = nullptr;
  CDolvFtpFileFind* listing = nullptr;
  ~Connection() {
    if (listing) {
      listing->Close();
      delete listing;
    }
    if (connection) {
      connection->Close();
      delete connection;
    }
    if (session) {
      session->Close();
      delete session;
    }
  }
  bool Prepare(ConnectionContext* c, CDolvDevice* d) { return PrepareFTP(c, d, &session, &connection, &listing); }
};

// A private scratch file for small remote INI files, removed with its holder. Private, so that a download on
// the worker thread and anything on the window's thread never share one.
class ScratchFile {
 public:
  ScratchFile() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/dolv_scratch_XXXXXX";
    const int fd = mkstemp(templ.data());
    if (fd >= 0) {
      close(fd);
      // The copy arrives under a partial name and is renamed over this one.
      unlink(templ.c_str());
      m_path = templ;
    }
  }
  ~ScratchFile() { Remove(); }
  void Remove() {
    if (!m_path.empty()) unlink(m_path.c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// An adapter's configuration files hold a few kilobytes. A larger one is refused before anything reads it (and
// before it could replace a local copy): the user is told, and the trace has its size.
constexpr uint64_t kMaxConfigFileBytes = 1024 * 1024;

void ReportConfigTooLarge(ConnectionContext* context, const std::string& remote) {
  ReportTransferError(context, FormatString(IDS_CONFIG_FILE_TOO_LARGE, remote, std::to_string(kMaxConfigFileBytes)));
}

bool ConfigSizeAccepted(ConnectionContext* context, const std::string& remote, uint64_t size) {
  if (size <= kMaxConfigFileBytes) return true;
  XDbgInfo("ERR: %s of the adapter has %llu bytes; not used\n", remote.c_str(), static_cast<unsigned long long>(size));
  ReportConfigTooLarge(context, remote);
  return false;
}

// A REST answer cut off at its bound is told; the requests' other failures leave the values as they were.
void ReportCutOffAnswer(ConnectionContext* context, const CHttpsConnection& http) {
  if (http.answerTooLarge) ReportTransferError(context, http.errorText);
}

uint64_t LocalSize(const std::string& path);

void StopOnLocalWriteError(ConnectionContext* context, int error, const std::string& localPath);

enum class ConfigFetch { Ok, Missing, Refused, NotWritten };

// A configuration file of the adapter into localPath, replacing the local copy only with a whole file of
// acceptable size. Missing is not reported here; Refused and NotWritten (the local folder took no copy) are.
ConfigFetch FetchConfigFile(ConnectionContext* context, CDolvFtpConnection* connection, const std::string& remote,
                            const std::string& localPath);

std::string ReadIniValue(const std::string& path, const char* topic, const char* key, size_t maxLength) {
  std::string value;
  // Read only when small enough; the callers' scratch copies are checked with ConfigSizeAccepted first.
  if (LocalSize(path) > kMaxConfigFileBytes) return value;
  PROFILE* h = open_profile(path.c_str(), PROFILE_READ);
  if (!h) return value;
  if (!get_profile_string(h, topic, key, &value)) value.clear();
  close_profile(&h);
  if (value.size() > maxLength) value.resize(maxLength);
  return value;
}

std::string NamePart(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The local copy of a remote file: the file of the folder that bears the name the download gives it (the remote
// name in lower case), exactly. Names are case-sensitive here: a file whose name differs in letter case only is
// someone else's (a user's copy, say), and its size says nothing about the download's copy. Empty when there is
// none.
std::string FindLocal(const std::vector<std::string>& localFiles, const std::string& name) {
  const std::string local = qstd::StrToLower(name);
  for (const std::string& p : localFiles)
    if (NamePart(p) == local) return p;
  return std::string();
}

uint64_t LocalSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : uint64_t(n);
}

ConfigFetch FetchConfigFile(ConnectionContext* context, CDolvFtpConnection* connection, const std::string& remote,
                            const std::string& localPath) {
  ScratchFile scratch;
  if (scratch.path().empty() || !connection->GetFile(remote, scratch.path())) return ConfigFetch::Missing;
  if (!ConfigSizeAccepted(context, remote, LocalSize(scratch.path()))) return ConfigFetch::Refused;
  // The copy replaces the local file in one step.
  if (qstd::SysCopyFile(scratch.path(), localPath, true)) return ConfigFetch::Ok;
  const int error = errno;
  XDbgInfo("ERR: %s not copied to <%s>: %s\n", remote.c_str(), localPath.c_str(), std::strerror(error));
  StopOnLocalWriteError(context, error, localPath);
  return ConfigFetch::NotWritten;
}

// Up to four leading digits as a number; stops at the first non-digit, 0 when there is none.
int LeadingNumber(const std::string& s, size_t from, size_t count) {
  int v = 0;
  for (size_t i = from; i < from + count && i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') break;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool HasEightLeadingDigits(const std::string& name) {
  if (name.size() < 8) return false;
  for (size_t i = 0; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return name.size() == 8 || name[8] < '0' || name[8] > '9';
}

bool SkippedByName(const std::string& lower) {
  if (lower == "logfile.ini" || lower == "upstrm.dat" || lower.find("upspart") != std::string::npos) return true;
  const size_t dot = lower.rfind('.');
  return dot != std::string::npos && lower.substr(dot + 1) == "xml";
}

// Replaces the file only with a complete text: written beside it and renamed over it.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string part;
  qstd::WorkHold hold;
  const int fd = CreatePartialFile(path, &part, &hold);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  if (close(fd) != 0 || done < text.size()) {
    unlink(part.c_str());
    return false;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    unlink(part.c_str());
    return false;
  }
  return true;
}

std::vector<std::string> Split(const std::string& s, char delimiter) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(delimiter, start);
    fields.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// A member that the remote side sent as a string; anything else reads as empty.
std::string StringMember(const Json::Value& object, const char* name) {
  if (!object.isObject()) return std::string();
  const Json::Value& v = object[name];
  return v.isString() ? v.asString() : std::string();
}

// False, with the reader's reason, for an answer that is no JSON. The reader throws on some of them (one nested
// deeper than its limit): an answer from the network never ends the program.
bool ParseJson(const std::string& text, Json::Value* out, UnreadableAnswer* problem) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), out, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
    *out = Json::Value();
  }
  if (!ok && problem) {
    // The reader's lines as one: it is shown as the detail of one message.
    std::string flat;
    for (char c : errors) {
      const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
      if (blank && (flat.empty() || flat.back() == ' ')) continue;
      flat += blank ? ' ' : c;
    }
    while (!flat.empty() && flat.back() == ' ') flat.pop_back();
    problem->unreadable = true;
    problem->reason = flat;
  }
  return ok;
}

// An answer of the REST side that is no readable JSON is told, as a cut-off one is; the values stay as they were.
void ReportUnreadableAnswer(ConnectionContext* context, const CDolvDevice& device, const std::string& path,
                            const UnreadableAnswer& problem) {
  if (!problem.unreadable) return;
  const std::string text = FormatString(IDS_REST_ANSWER_UNREADABLE, AdapterHost(device), path);
  XDbgInfo("ERR: %s of %s is no JSON: %s\n", path.c_str(), device.ip.c_str(), problem.reason.c_str());
  ReportTransferError(context, problem.reason.empty() ? text : FormatString(IDS_NET_DETAIL, text, problem.reason));
}

// A local write that failed ends the download: the next files would meet the same full disk or closed folder.
// The user reads the reason in words of their own (the library only knows that it could not write); the files
// already in the folder stay as they were, since every copy lands under a work name first.
void StopOnLocalWriteError(ConnectionContext* context, int error, const std::string& localPath) {
  if (context->localWriteError) return;
  context->localWriteError = error ? error : EIO;
  const size_t cut = localPath.find_last_of('/');
  const std::string folder = cut == std::string::npos ? localPath : localPath.substr(0, cut);
  if (error == ENOSPC || error == EDQUOT)
    ReportTransferError(context, FormatString(IDS_DISK_FULL, folder));
  else
    ReportTransferError(context,
                        FormatString(IDS_LOCAL_WRITE_FAILED, localPath, qstd::SysErrorText(context->localWriteError)));
  if (context->errorCode == 0) context->errorCode = kInetExtendedError;
}

// A file copy that failed (and was not cancelled): the reason as the user reads it. The first failure of the run
// is kept; a failed copy also tells the caller that the run did not end well.
void ReportCopyFailure(ConnectionContext* context, CDolvFtpConnection* connection, const std::string& remote,
                       const std::string& localPath) {
  if (context->cancel) return;
  if (const int error = connection->LocalWriteError()) {
    StopOnLocalWriteError(context, error, localPath);
    return;
  }
  std::string why = connection->LastErrorText();
  if (why.empty()) why = LoadString(IDS_CONNECTION_EXCEPTION);
  ReportTransferError(context, FormatString(IDS_TRANSFER_FAILED, remote, why));
  if (context->errorCode == 0) context->errorCode = connection->LastErrorCode() ? connection->LastErrorCode()
                                                                                : kInetExtendedError;
}

// True once the connection broke: the run ends here, with the first failure as its report (a step that only
// found the connection gone adds nothing of its own).
bool ConnectionLost(ConnectionContext* context, CDolvFtpConnection* connection) {
  if (!connection->IsBroken()) return false;
  if (context->errorText.empty() && !context->cancel)
    ReportTransferError(context, FormatString(IDS_CONNECTION_LOST, connection->LastErrorText()));
  if (context->errorCode == 0) context->errorCode = connection->LastErrorCode() ? connection->LastErrorCode()
                                                                                : kInetConnectionAborted;
  return true;
}

// Lists a folder of the adapter; true when there are entries to walk. A folder the server does not have, or an
// empty one, may give false, and nothing more. One that could not be listed is no empty folder: its files are unknown, and the
// user reads why (text: the operation's wording, with the folder and the reason). A listing that failed since the
// connection broke is told once, as a lost connection, by the caller.
bool ListRemoteFolder(ConnectionContext* context, CDolvFtpFileFind* listing, CDolvFtpConnection* connection,
                      const std::string& dir, unsigned text) {
  if (listing->FindFile(dir)) return true;
  if (!listing->ListingFailed()) return false;
  context->foldersNotReached = 1;
  if (connection->IsBroken() || context->cancel) return false;
  std::string why = connection->LastErrorText();
  if (why.empty()) why = LoadString(IDS_CONNECTION_EXCEPTION);
  XDbgInfo("Folder <%s> of the adapter not listed: %s\n", dir.c_str(), why.c_str());
  ReportTransferError(context, FormatString(text, dir, why));
  if (context->errorCode == 0)
    context->errorCode = connection->LastErrorCode() ? connection->LastErrorCode() : kInetExtendedError;
  return false;
}

// Every later step is skipped once the user cancelled or the connection broke.
bool RunEnded(ConnectionContext* context, CDolvFtpConnection* connection) {
  return context->cancel || ConnectionLost(context, connection);
}

// The same for a download, which also ends when the device folder took no more.
bool DownloadEnded(ConnectionContext* context, CDolvFtpConnection* connection, const std::string& folder) {
  if (RunEnded(context, connection)) return true;
  if (const int error = connection->LocalWriteError()) StopOnLocalWriteError(context, error, JoinPath(folder, ""));
  return context->localWriteError != 0;
}

// A download that stopped before its end (not by the user) says what came and what is still missing, with the
// first failure as the detail.
void DescribeEndedEarly(ConnectionContext* context, int count) {
  const std::string summary = FormatString(context->foldersNotReached ? IDS_DOWNLOAD_ENDED_EARLY_MORE
                                                                      : IDS_DOWNLOAD_ENDED_EARLY,
                                           std::to_string(count), std::to_string(context->filesMissing));
  // One paragraph each in a message box; one line in a row of the automatic synchronisation.
  context->errorText = context->errorText.empty() ? summary
                                                  : summary + (context->quiet ? " " : "\n\n") + context->errorText;
}

// Common start of both download paths: the range, the device folder and what it already holds.
bool StartDownload(ConnectionContext* context, CDolvDevice* device, std::vector<std::string>* localFiles) {
  if (device->dst.empty()) {
    SetErrorTextId(context, IDS_NO_DEVICE_FOLDER);
    return false;
  }
  if (context->quiet) context->range = device->dlrange;
  ClearTransferSummary(context);
  UpdateTransferFiles(context);  // nothing counted yet: a window that showed an earlier device's files hides them
  EnsureDirectory(device->dst);
  // Partial files of a download that was cut off (the program ended during it) are no logs: away with them, and
  // with nothing else (a log the adapter named "x.part" or a user's file stays).
  RemovePartialFiles(device->dst);
  *localFiles = CollectLocalFiles(device->dst);
  return true;
}

// A log file the deletion looks at: a plain file with content whose name begins with its date.
bool IsRemoteLog(CDolvFtpFileFind* listing) {
  if (listing->IsDirectory() || listing->GetLength() == 0) return false;
  return HasEightLeadingDigits(listing->GetFileName());
}

// A file of a log folder that the download takes but the deletion never does: its name begins with no date (a
// logger's file prefix, say). The adapter's own index files and the names the download leaves alone are none.
bool IsOtherRemoteFile(CDolvFtpFileFind* listing) {
  if (listing->IsDirectory() || listing->GetLength() == 0) return false;
  const std::string name = listing->GetFileName();
  const std::string lower = qstd::StrToLower(name);
  return !HasEightLeadingDigits(name) && lower != "dolvlog.ini" && !SkippedByName(lower);
}

// A file the older adapter may delete: a remote log held by the chosen log set, and completely downloaded (a log
// that grew on the adapter after its download keeps its tail there).
bool IsDeleteCandidate(CDolvFtpFileFind* listing, const CDolvData* logSet, const std::vector<std::string>& local) {
  if (!logSet || !IsRemoteLog(listing)) return false;
  const std::string name = listing->GetFileName();
  if (!logSet->HasFile(name)) return false;
  const std::string localPath = FindLocal(local, name);
  return !localPath.empty() && LocalSize(localPath) >= listing->GetLength();
}

// The candidates of the listed folder; logsOut counts its log files, candidates or not, othersOut the files it
// holds under other names.
int CountCandidates(ConnectionContext* context, CDolvFtpFileFind* listing, const CDolvData* logSet,
                    const std::vector<std::string>& local, int* logsOut, int* othersOut) {
  int n = 0;
  for (;;) {
    listing->FindNextFile();
    if (IsDeleteCandidate(listing, logSet, local)) ++n;
    if (IsRemoteLog(listing)) ++*logsOut;
    if (IsOtherRemoteFile(listing)) ++*othersOut;
    if (context->cancel || !listing->MoveNext()) break;
  }
  return n;
}

int DeleteRemoteFiles(ConnectionContext* context, CDolvFtpFileFind* listing, CDolvFtpConnection* connection,
                      const std::string& dir, const CDolvData* logSet, const std::vector<std::string>& local,
                      int total, int doneBefore, uint64_t* sizeOut) {
  int count = 0;
  if (!connection->SetCurrentDirectory(dir) ||
      !ListRemoteFolder(context, listing, connection, dir, IDS_LISTING_FAILED_DELETE))
    return 0;
  for (;;) {
    listing->FindNextFile();
    if (IsDeleteCandidate(listing, logSet, local)) {
      const std::string name = listing->GetFileName();
      const std::string text = FormatString(IDS_DELETING_FROM_DOLV, name);
      XDbgInfo("%s\n", text.c_str());
      UpdateTransferProgress(context, std::string(), text, total, doneBefore + count + 1);
      if (connection->Remove(name)) {
        ++count;
        // Only bytes that were really freed lower the ring's size.
        *sizeOut += listing->GetLength();
      } else if (!connection->IsBroken()) {
        // A file the adapter keeps is told (the first one, as every failure); a lost connection is told once, by
        // the caller.
        std::string why = connection->LastErrorText();
        if (why.empty()) why = LoadString(IDS_CONNECTION_EXCEPTION);
        ReportTransferError(context, FormatString(IDS_REMOTE_DELETE_FAILED, JoinPath(dir, name), why));
      }
    }
    // The other candidates would each fail against a connection that is gone.
    if (context->cancel || connection->IsBroken() || !listing->MoveNext()) break;
  }
  return count;
}

}  // namespace

std::vector<std::string> CollectLocalFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // Only the folder's own files: subfolders are work folders of this or an earlier version, or a user's
  // backups. A complete copy there, taken for the local copy, would let the adapter's log be deleted while the
  // folder holds a short one, and would keep the short one from being completed.
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // Work files of the program's writers (a copy on its way) are no local copies either.
    if (qstd::IsWorkName(it->path().filename().string())) continue;
    if (it->is_regular_file(sec) && !it->is_symlink(sec)) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool IsNameInDownloadRange(int range, const std::string& name, std::time_t now) {
  if (range == 6) return true;
  const int year = LeadingNumber(name, 0, 4);
  const int month = LeadingNumber(name, 4, 2);
  const int day = LeadingNumber(name, 6, 2);
  if (year == 0 || month == 0 || day == 0) return false;
  // A name that is no valid date is no log of a day in any window.
  if (year < 1970 || month > 12 || day > 31) return false;
  static const int64_t kWindow[] = {3600, 86400, 604800, 2419200, 31536000};
  if (range < 1 || range > 5) return true;
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;
  const std::time_t instant = std::mktime(&t);
  return int64_t(instant) >= int64_t(now) - kWindow[range - 1];
}

bool IsInDownloadRange(ConnectionContext* context, CDolvFtpFileFind* listing) {
  return IsNameInDownloadRange(context->range, listing->GetFileName(), std::time(nullptr));
}

bool NeedsDownload(ConnectionContext* context, const std::string&, CDolvFtpFileFind* listing,
                   const std::vector<std::string>& localFiles) {
  const std::string name = listing->GetFileName();
  const std::string upper = qstd::StrToUpper(name);
  const std::string local = FindLocal(localFiles, name);
  if (local.empty()) {
    XDbgInfo("file <%s> not found on disk\n", upper.c_str());
    return IsInDownloadRange(context, listing);
  }
  XDbgInfo("file <%s> existing on disk\n", upper.c_str());
  const uint64_t localSize = LocalSize(local);
  const uint64_t remoteSize = listing->GetLength();
  if (localSize >= remoteSize) return false;
  const bool inRange = IsInDownloadRange(context, listing);
  XDbgInfo("file <%s> has different length (new:%llu, old:%llu), IsInDownloadRange = %d\n", upper.c_str(),
           static_cast<unsigned long long>(remoteSize), static_cast<unsigned long long>(localSize), int(inRange));
  return inRange;
}

int DownloadDirectory(ConnectionContext* context, const std::vector<std::string>& localFiles,
                      const std::string& remoteDir, const std::string& localFolder, CDolvFtpFileFind* listing,
                      CDolvFtpConnection* connection) {
  // The folder's files to fetch are known before the first one comes: the progress window counts them.
  struct Wanted {
    std::string name;   // as the adapter lists it (its server may tell letter case apart)
    std::string local;  // stored under the name in lower case
    uint64_t length;
  };
  std::vector<Wanted> wanted;
  bool considered = false;
  for (;;) {
    listing->FindNextFile();
    if (!listing->IsDirectory() && listing->GetLength() > 0) {
      const std::string name = listing->GetFileName();
      const std::string lower = qstd::StrToLower(name);
      std::string local;
      if (!SkippedByName(lower)) {
        considered = true;
        if (!SafeLocalPath(localFolder, lower, &local)) {
          XDbgInfo("Skipped remote file name that is not a plain file name (%zu bytes)\n", lower.size());
        } else if (NeedsDownload(context, localFolder, listing, localFiles)) {
          wanted.push_back({name, local, listing->GetLength()});
        }
      }
    }
    if (!listing->MoveNext()) break;
  }
  context->filesPlanned += int32_t(wanted.size());
  for (const Wanted& w : wanted) context->bytesPlanned += int64_t(w.length);
  auto cancelled = [&] {
    if (!context->cancel) return false;
    if (!context->quiet && !context->holdMessages)
      ShowMessage(MessageIcon::Information, LoadString(IDS_DOWNLOAD_CANCELED));
    return true;
  };
  int count = 0;
  if (considered && cancelled()) return count;
  // Once the connection broke or the folder took no more, the rest is only counted: the files still wanted are
  // the ones the report calls missing (each would only wait for a server that is gone).
  bool fetching = true;
  for (const Wanted& w : wanted) {
    if (!fetching) {
      ++context->filesMissing;
      continue;
    }
    ++context->filesStarted;
    UpdateTransferFiles(context);
    if (connection->GetFileWithProgress(context, w.local, remoteDir + w.name, w.length)) {
      ++count;
      ReportFileReceived(context, w.local, int64_t(w.length));
    } else {
      ReportCopyFailure(context, connection, remoteDir + w.name, w.local);
      if (!context->cancel) ++context->filesMissing;
    }
    context->bytesDone += int64_t(w.length);
    if (cancelled()) break;
    if (connection->IsBroken() || connection->LocalWriteError() || context->localWriteError) fetching = false;
  }
  return count;
}

int DownloadLogsFtp(ConnectionContext* context, CDolvDevice* device, CDolvInternetSession* session,
                    CDolvFtpConnection* connection, CDolvFtpFileFind* listing) {
  if (!context || !device || !session || !connection || !listing) return 0;
  std::vector<std::string> local;
  if (!StartDownload(context, device, &local)) return 0;
  const std::string& dst = device->dst;
  // A folder step the run does not come to may hold files it would have fetched.
  auto reached = [&] {
    if (!DownloadEnded(context, connection, dst)) return true;
    context->foldersNotReached = 1;
    return false;
  };
  int count = 0;
  // A folder that cannot be listed is told; the others are still fetched.
  auto listed = [&](const std::string& dir) {
    return ListRemoteFolder(context, listing, connection, dir, IDS_LISTING_FAILED_DOWNLOAD);
  };
  if (connection->SetCurrentDirectory("/cflash")) {
    connection->SetCurrentDirectory("..");
    if (listed("/cflash")) count += DownloadDirectory(context, local, "/cflash/", dst, listing, connection);
  }
  if (!DownloadEnded(context, connection, dst)) connection->SetCurrentDirectory("..");
  if (reached()) {
    ScratchFile scratch;
    if (!scratch.path().empty() && connection->GetFile("/flash/logfile.ini", scratch.path()) &&
        ConfigSizeAccepted(context, "/flash/logfile.ini", LocalSize(scratch.path()))) {
      const std::string sub = ReadIniValue(scratch.path(), "settings", "logfilepath", 255);
      if (!sub.empty()) {
        const std::string dir = "/cflash/" + sub;
        if (connection->SetCurrentDirectory(dir)) {
          connection->SetCurrentDirectory("..");
          if (listed(dir)) count += DownloadDirectory(context, local, dir + "/", dst, listing, connection);
        }
      }
    }
  }
  if (reached()) {
    // Arrives whole or not at all: the device's own configuration is never left cut short.
    const std::string iniPath = JoinPath(dst, "dolv.ini");
    const ConfigFetch fetched = FetchConfigFile(context, connection, "/flash/dolv.ini", iniPath);
    if (fetched == ConfigFetch::Ok) {
      std::string archive = ReadIniValue(iniPath, "logger", "ArchiveDir", 255);
      if (archive.empty()) archive = "/flash/logfiles";
      if (listed(archive)) {
        const std::string dir = archive.back() == '/' ? archive : archive + "/";
        count += DownloadDirectory(context, local, dir, dst, listing, connection);
      }
    } else if (fetched == ConfigFetch::NotWritten) {
      // The archive folder named in the configuration is not reached.
      context->foldersNotReached = 1;
    } else if (fetched == ConfigFetch::Missing && !DownloadEnded(context, connection, dst)) {
      // Only a configuration the adapter lacks is reported so; a lost connection has its own report.
      ReportTransferErrorId(context, IDS_DOLV_INI_NOT_FOUND);
    }
  }
  if (reached() && listed("/ramdisk"))
    count += DownloadDirectory(context, local, "/ramdisk/", dst, listing, connection);
  if (!DownloadEnded(context, connection, dst)) {
    const std::string versionPath = JoinPath(dst, "version.txt");
    if (connection->GetFile("/flash/version.txt", versionPath)) {
      std::ifstream in(versionPath);
      if (in) {
        char buffer[64] = {};
        in.read(buffer, 63);
        std::string text(buffer, size_t(in.gcount()));
        // The line end (CR LF or LF) and trailing blanks go; the text itself stays whole.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '\t' || text.back() == '\0'))
          text.pop_back();
        if (const size_t eol = text.find_first_of("\r\n"); eol != std::string::npos) text.resize(eol);
        device->fwver = text;
        UpdateStoredDevice(context, *device, kFieldFirmware);
      }
      in.close();
      unlink(versionPath.c_str());
    }
  }
  context->endedEarly = !context->cancel && DownloadEnded(context, connection, dst) ? 1 : 0;
  return count;
}

int DownloadLogsSftp(ConnectionContext* context, CDolvDevice* device, CDolvInternetSession* session,
                     CDolvFtpConnection* connection, CDolvFtpFileFind* listing) {
  if (!context || !device || !session || !connection || !listing) return 0;
  std::vector<std::string> local;
  if (!StartDownload(context, device, &local)) return 0;
  int count = 0;
  connection->GetFile("/etc/vududiv/redizezuvazed.json", JoinPath(device->dst, "redizezuvazed.json"));
  if (DownloadEnded(context, connection, device->dst)) {
    context->foldersNotReached = 1;
  } else if (ListRemoteFolder(context, listing, connection, "/var/log/dolv", IDS_LISTING_FAILED_DOWNLOAD)) {
    count = DownloadDirectory(context, local, "/var/log/dolv/", device->dst, listing, connection);
  }
  context->endedEarly = !context->cancel && DownloadEnded(context, connection, device->dst) ? 1 : 0;
  return count;
}

// Each operation starts with no failure on record: the one it reports is its own first.
static void BeginOperation(ConnectionContext* context) {
  context->errorText.clear();
  context->errorCode = 0;
  ClearTransferSummary(context);
}

int DownloadLogs(ConnectionContext* context, CDolvDevice* device) {
  if (!context || !device) return 0;
  BeginOperation(context);
  Connection c;
  if (!c.Prepare(context, device)) return 0;
  int count = 0;
  if (context->newGeneration) {
    // An adapter whose certificate was refused since the probe is asked nothing more, by no other way either.
    if (!ReadDeviceInfo(context, device) && AdapterRefusedForItsCertificate(context)) return 0;
    count = DownloadLogsSftp(context, device, c.session, c.connection, c.listing);
  } else {
    count = DownloadLogsFtp(context, device, c.session, c.connection, c.listing);
  }
  if (context->endedEarly) DescribeEndedEarly(context, count);
  // The window that stays for the next device (the automatic synchronisation's) shows no files of this one.
  if (context->progress) context->progress->UpdateFiles(0, 0, 0, 0);
  return count;
}

bool ApplyDeviceInfoAnswer(const std::string& text, CDolvDevice* device, UnreadableAnswer* problem) {
  Json::Value info;
  if (!device || !ParseJson(text, &info, problem)) return false;
  const std::string version = StringMember(info, "version");
  std::string firmware;
  const std::vector<std::string> byV = Split(version, 'V');
  if (byV.size() > 1) {
    firmware = qstd::StrTrim(byV[1]);
    if (firmware.empty()) firmware = Split(version, ' ')[0];
    if (firmware.size() > 127) firmware.resize(127);
  }
  if (!firmware.empty()) device->fwver = firmware;
  const std::vector<std::string> byv = Split(StringMember(info, "backend"), 'v');
  device->backend = Split(byv.size() > 3 ? byv[3] : firmware, ')')[0];
  return !firmware.empty();
}

bool ApplyDeviceReportAnswer(const std::string& text, CDolvDevice* device, UnreadableAnswer* problem) {
  Json::Value report;
  if (!device || !ParseJson(text, &report, problem) || !report.isObject()) return false;
  const Json::Value& dolv2 = report["dolv2"];
  const Json::Value& values = dolv2.isObject() ? dolv2["systemValues"] : Json::Value();
  device->hardware_version = StringMember(values, "hardware_version");
  device->software_version = StringMember(values, "software_version");
  return true;
}

bool ReadDeviceInfo(ConnectionContext* context, CDolvDevice* device) {
  if (!context || !device) return false;
  BeginOperation(context);
  std::unique_ptr<CHttpsConnection> http = OpenDeviceHttp(*device);
  if (!RestLogin(context, http.get(), device)) {
    // The values stay as they were, and the user learns why: a refused certificate, or what became of the login
    // (no answer in time, a handshake cut off, an answer that is no HTTP).
    TakeRequestFailure(context, *http);
    return false;
  }
  // A REST side that went silent is asked nothing more: each further request would wait out its own time-out.
  auto stalled = [&] { return http->failure == NetFailure::Unreachable; };
  // A certificate refused at a later request (the adapter made a new connection with another one) ends the
  // operation as at the login: the adapter is asked nothing more, by no other way either.
  auto refused = [&] {
    if (!TakeCertificateFailure(context, *http)) return false;
    XDbgInfo("REST side of %s: certificate refused after the login; nothing more asked\n", device->ip.c_str());
    return true;
  };
  std::string text;
  if (RestGet(context, http.get(), "/api/system/info", kJsonHeader, &text, false)) {
    UnreadableAnswer problem;
    if (ApplyDeviceInfoAnswer(text, device, &problem) && !device->fwver.empty())
      UpdateStoredDevice(context, *device, kFieldFirmware);
    ReportUnreadableAnswer(context, *device, "/api/system/info", problem);
  } else if (refused()) {
    return false;
  } else {
    ReportCutOffAnswer(context, *http);
  }
  text.clear();
  if (stalled()) {
    XDbgInfo("REST side of %s went silent: %s\n", device->ip.c_str(), http->errorText.c_str());
  } else if (RestGet(context, http.get(), "/api/devices/dolv/report", kJsonHeader, &text, false)) {
    UnreadableAnswer problem;
    ApplyDeviceReportAnswer(text, device, &problem);
    ReportUnreadableAnswer(context, *device, "/api/devices/dolv/report", problem);
  } else if (refused()) {
    return false;
  } else {
    ReportCutOffAnswer(context, *http);
  }
  text.clear();
  const std::string iniPath = JoinPath(device->dst, "dolv.ini");
  const std::string configPath = "/api/support/config/dolv/raw";
  if (!device->dst.empty() && !stalled()) {
    // A configuration file larger than that is refused however it comes; its own message says so.
    http->maxAnswerBytes = kMaxConfigFileBytes;
    const bool got = RestGet(context, http.get(), configPath, kConfigHeader, &text, true);
    if (!got && refused()) return false;
    if (!got && http->answerTooLarge) {
      XDbgInfo("ERR: %s of the adapter has more than %llu bytes; not used\n", configPath.c_str(),
               static_cast<unsigned long long>(kMaxConfigFileBytes));
      ReportConfigTooLarge(context, configPath);
      return true;
    }
    if (got && !text.empty()) {
      if (!ConfigSizeAccepted(context, configPath, text.size())) return true;
      EnsureDirectory(device->dst);
      if (WriteFileAtomically(iniPath, text)) return true;
    }
  }
  http.reset();
  // An answer nobody waits for any longer needs no second connection.
  if (context->cancel) return true;
  // The configuration by SFTP instead, over a connection of its own.
  Connection c;
  if (!c.Prepare(context, device)) {
    // The probe of that connection met a certificate it refused: as above.
    if (AdapterRefusedForItsCertificate(context)) return false;
  } else {
    // A device synchronised for the first time has no folder yet.
    if (!device->dst.empty()) EnsureDirectory(device->dst);
    if (device->dst.empty() ||
        FetchConfigFile(context, c.connection, "/etc/vududiv/dolv.ini", iniPath) == ConfigFetch::Missing)
      ReportTransferErrorId(context, IDS_DOLV_INI_NOT_FOUND);
  }
  return true;
}

int DeleteDeviceLogsRest(ConnectionContext* context, CDolvDevice* device) {
  if (!context || !device) return kDeleteFailed;
  std::unique_ptr<CHttpsConnection> http = OpenDeviceHttp(*device);
  if (!RestLogin(context, http.get(), device)) {
    context->errorCode = http->errorCode ? http->errorCode : kInetCannotConnect;
    context->errorText = http->errorText;
    return kDeleteFailed;
  }
  if (context->httpStatus < 200 || context->httpStatus > 299) {
    // Refused as the other logins are told: where, and the adapter's answer as the detail.
    const bool login = context->httpStatus == 401 || context->httpStatus == 403;
    context->errorCode = login ? kInetIncorrectPassword : kInetLoginFailure;
    context->errorText = NetFailureText(login ? NetProblem::LoginRefused : NetProblem::RequestRefused,
                                        {AdapterHost(*device), device->httpport, "HTTPS", 0},
                                        FormatString(IDS_HTTP_STATUS, std::to_string(context->httpStatus)));
    return kDeleteFailed;
  }
  int status = 0;
  std::string answer;
  if (!http->Request("POST", "/api/system/syslog/clearDOLVLogs", kClearLogsHeader, std::string(), &status,
                     &answer)) {
    context->errorCode = http->errorCode;
    context->errorText = http->errorText;
    return kDeleteFailed;
  }
  if (status != 200) {
    context->errorText = FormatString(IDS_HTTP_STATUS, std::to_string(status));
    return kDeleteFailed;
  }
  return kDeleteAllConfirmed;
}

int DeleteDeviceLogsFtp(ConnectionContext* context, CDolvDevice* device, CDolvFtpFileFind* listing,
                        CDolvFtpConnection* connection, const CDolvData* logSet) {
  if (!context || !device || !listing || !connection || !logSet) return 0;
  const std::vector<std::string> local = device->dst.empty() ? std::vector<std::string>()
                                                             : CollectLocalFiles(device->dst);
  std::vector<std::string> dirs;
  std::string archive = "/flash/logfiles";
  {
    ScratchFile scratch;
    std::vector<std::string> wanted = {"/cflash"};
    if (!scratch.path().empty() && connection->GetFile("/flash/logfile.ini", scratch.path()) &&
        ConfigSizeAccepted(context, "/flash/logfile.ini", LocalSize(scratch.path()))) {
      const std::string sub = ReadIniValue(scratch.path(), "settings", "logfilepath", 255);
      if (!sub.empty()) wanted.push_back("/cflash/" + sub);
    }
    scratch.Remove();
    if (!scratch.path().empty() && connection->GetFile("/flash/dolv.ini", scratch.path()) &&
        ConfigSizeAccepted(context, "/flash/dolv.ini", LocalSize(scratch.path()))) {
      const std::string a = ReadIniValue(scratch.path(), "logger", "ArchiveDir", 255);
      if (!a.empty()) archive = a;
    }
    wanted.push_back(archive);
    for (const std::string& d : wanted)
      if (std::find(dirs.begin(), dirs.end(), d) == dirs.end() &&
          ListRemoteFolder(context, listing, connection, d, IDS_LISTING_FAILED_DELETE) &&
          connection->SetCurrentDirectory(d))
        dirs.push_back(d);
  }
  int candidates = 0;
  int logs = 0;
  int others = 0;
  for (const std::string& d : dirs)
    if (ListRemoteFolder(context, listing, connection, d, IDS_LISTING_FAILED_DELETE))
      candidates += CountCandidates(context, listing, logSet, local, &logs, &others);
  // What stays on the adapter by the rules (chosen set, complete local copy; a name that begins with its date),
  // for the report.
  context->remoteFilesKept = logs - candidates;
  context->remoteOtherFiles = others;
  // A connection lost before or during the deletion is a failure: the user never reads "nothing to delete" or a
  // count of the files deleted before it, and the ring, which can no longer be told, is left alone.
  if (ConnectionLost(context, connection)) return kDeleteFailed;
  // Nothing to delete is not what the user reads while a folder's files are unknown.
  if (candidates == 0) return context->foldersNotReached ? kDeleteFailed : 0;
  UpdateTransferProgress(context, std::string(), std::string(), candidates, 0);
  int deleted = 0;
  uint64_t freed = 0;
  for (const std::string& d : dirs) {
    if (RunEnded(context, connection)) break;
    deleted += DeleteRemoteFiles(context, listing, connection, d, logSet, local, candidates, deleted, &freed);
  }
  if (ConnectionLost(context, connection)) return kDeleteFailed;
  // The ring's size is lowered only on a copy of the ring file that really came from the adapter.
  const std::string ring = (archive.back() == '/' ? archive : archive + "/") + "dolvlog.ini";
  // The adapter's index still counts the deleted files: the user learns that first.
  auto ringNotUpdated = [&] {
    std::string why = connection->LastErrorText();
    if (why.empty()) why = LoadString(IDS_CONNECTION_EXCEPTION);
    ReportTransferError(context, FormatString(IDS_RING_INDEX_NOT_UPDATED, ring, why));
  };
  ScratchFile scratch;
  if (!scratch.path().empty() && connection->GetFile(ring, scratch.path()) &&
      ConfigSizeAccepted(context, ring, LocalSize(scratch.path()))) {
    PROFILE* h = open_profile(scratch.path().c_str(), PROFILE_WRITE);
    if (h) {
      std::string sizeText;
      get_profile_string(h, "folder", "size", &sizeText);
      const long long size = std::strtoll(sizeText.c_str(), nullptr, 10);
      // Never below 0, and no subtraction that could run past the smallest number.
      const long long left = size <= 0 || uint64_t(size) <= freed ? 0 : size - static_cast<long long>(freed);
      char value[32];
      std::snprintf(value, sizeof value, "%lld", left);
      put_profile_string(h, "folder", "size", value);
      close_profile(&h);
      if (!connection->PutFile(scratch.path(), ring)) {
        XDbgInfo("FTP PutFile <%s> failed: err=%d\n", ring.c_str(), connection->LastErrorCode());
        // The adapter's index is left as it was. An upload that broke the connection is a lost connection like
        // any other.
        ringNotUpdated();
        if (ConnectionLost(context, connection)) return kDeleteFailed;
      }
    }
  } else {
    XDbgInfo("dolvlog.ini not fetched from <%s>: ring size left as it is\n", ring.c_str());
    // An adapter without a ring index has nothing to lower; one whose connection broke before it was read still
    // counts the deleted bytes, which the user learns as for an upload that broke.
    if (deleted > 0 && connection->IsBroken()) ringNotUpdated();
    if (ConnectionLost(context, connection)) return kDeleteFailed;
  }
  return deleted;
}

int DeleteDeviceLogs(ConnectionContext* context, CDolvDevice* device, const CDolvData* logSet) {
  if (!context || !device) return 0;
  BeginOperation(context);
  // The generation is asked afresh: a value left on the context by an earlier operation may be stale.
  context->newGeneration = ProbeDeviceGeneration(context, device, true) ? 1 : 0;
  // An adapter whose certificate was not accepted, kept or checked is asked nothing, on no other way either.
  if (AdapterRefusedForItsCertificate(context)) return kDeleteFailed;
  if (context->newGeneration) return DeleteDeviceLogsRest(context, device);
  Connection c;
  if (!c.Prepare(context, device)) return kDeleteFailed;
  if (context->newGeneration) return DeleteDeviceLogsRest(context, device);
  return DeleteDeviceLogsFtp(context, device, c.listing, c.connection, logSet);
}

}  // namespace dolv
