// The SFTP host session.
#include "transfer/sftp_session.h"

#include <libssh2_sftp.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include "app/busy_guard.h"
#include "app/dolv_app.h"
#include "app/string_table.h"
#include "support/strutil.h"
#include "support/workfiles.h"
#include "support/xdbg.h"
#include "transfer/connection_context.h"
#include "transfer/net_failure_text.h"

namespace dolv {
namespace {

// A remote name for the trace: control bytes as \xNN, so a hostile name cannot forge trace lines.
std::string Printable(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, count as
  // below 0x20 and index kHex out of range. As it is they pass through unchanged, so UTF-8 names
  // stay readable, while a newline comes out as \x0A.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

bool IsSafeRemoteName(const std::string& name) {
  // The limit counts bytes, not letters: 128 two-byte UTF-8 letters make 256 and are refused.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // A name of the program's own work files would be taken for a leftover and removed.
  if (qstd::IsWorkName(name)) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// An empty folder gives the bare name, a relative path. A folder that already ends in '/' gets no
// second one: "/tmp/" and "a.bin" give "/tmp/a.bin".
bool SafeLocalPath(const std::string& folder, const std::string& remoteName, std::string* out) {
  if (!IsSafeRemoteName(remoteName)) return false;
  *out = folder.empty() || folder.back() == '/' ? folder + remoteName : folder + "/" + remoteName;
  return true;
}

CSftpSession::CSftpSession(const std::string& /*localFolder*/, const std::string& host, int port,
                           const std::string& user, const std::string& password)
    : m_user(user), m_password(password), m_host(host), m_port(port) {
  // The flags are copied once, so later changes of the settings do not reach this session. Without
  // an application object both stay 0 and the key store decides.
  if (const CDOLVViewApp* app = GetDolvApp()) {
    fingerprintA = app->Settings.FingerprintA;
    fingerprintB = app->Settings.FingerprintB;
  }
}

CSftpSession::~CSftpSession() {
  if (m_sftp) m_sftp->close();
}

// Host, user, port, parallelFrom and keyFile are handed over here, so the public ones must be set
// before this call. The password and the time-out follow in Connect.
int CSftpSession::Open() {
  try {
    m_sftp = std::make_unique<TTGPuttySFTP>(true);
  } catch (const std::exception& e) {
    XDbgInfo("Exception: %s\n", e.what());
    return 0;
  }
  m_sftp->host = m_host;
  m_sftp->user = m_user;
  m_sftp->port = m_port;
  m_sftp->parallelFrom = parallelFrom;
  m_sftp->setkeyfile(keyFile);
  // The callbacks capture this; that holds because the session cannot be copied and owns the
  // binding that calls them.
  m_sftp->listing = [this](const std::vector<SftpDirEntry>& batch) { return OnListing(batch); };
  // The binding's store flag is left alone, since OnVerifyHostKey writes to the key store itself.
  m_sftp->verifyHostKey = [this](const std::string&, int, const std::string& fingerprint, int, bool&) {
    return OnVerifyHostKey(fingerprint);
  };
  m_sftp->progress = [this](uint64_t bytes, bool) { return OnProgress(bytes); };
  return 1;
}

int CSftpSession::Connect() {
  if (!m_sftp) return 0;
  m_sftp->password = m_password;
  m_sftp->timeoutMs = timeoutMs;
  m_failure = SftpFailure::None;
  m_hostKeyNotKept = false;
  try {
    m_sftp->connect();
    return kSftpConnected;
  } catch (const std::exception& e) {
    XDbgInfo("Exception: %s\n", e.what());
    m_failure = m_sftp->lastFailure();
    lastError = m_hostKeyNotKept ? FormatString(IDS_HOST_KEY_NOT_KEPT, m_host, HostKeyStoreFile())
                                 : FailureText(e, false);
    // hostKeyStatus is 1 unless the key check found a mismatch, and 1 is also the value of
    // kSftpConnected, so it must be turned into a failure code here.
    return hostKeyStatus == 1 ? kSftpConnectFailed : hostKeyStatus;
  }
}

int CSftpSession::ListDirectory(const std::string& path) {
  if (path.empty() || !m_sftp) return 0;
  m_sftp->timeoutMs = timeoutMs;
  // A second listing on one session must not pair the old names with the new folder.
  m_entries.clear();
  m_current = 0;
  m_folderMissing = false;
  try {
    // The entries arrive through OnListing before ls returns. When it throws midway, the batches
    // received so far stay in m_entries, so only a result of 1 means a whole listing.
    m_sftp->ls(path);
    return 1;
  } catch (const std::exception& e) {
    XDbgInfo("Exception: %s\n", e.what());
    m_failure = m_sftp->lastFailure();
    const unsigned long status = m_sftp->sftpStatus();
    m_folderMissing = status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH;
    lastError = FailureText(e, true);
    return 0;
  }
}

bool CSftpSession::OnListing(const std::vector<SftpDirEntry>& batch) {
  for (const SftpDirEntry& e : batch) {
    // The safety check refuses "." and ".." too, so they are let through by name here; a caller
    // walking the list tells them apart with IsDotsEntry.
    if (e.name != "." && e.name != ".." && !IsSafeRemoteName(e.name)) {
      XDbgInfo("Skipped remote file name that is not a plain file name: %s\n", Printable(e.name).c_str());
      continue;
    }
    m_entries.push_back({e.name, e.attrs});
  }
  m_current = 0;
  return true;
}

int CSftpSession::GetFile(ConnectionContext* context, const std::string& localPath, const std::string& remotePath,
                         int64_t size) {
  if (!m_sftp) return 0;
  m_sftp->timeoutMs = timeoutMs;
  // OnProgress reaches the context through this pointer. With a null context the copy runs without
  // progress display or cancel.
  m_transferContext = context;
  if (context) {
    m_transferred = 0;
    m_localPath = localPath;
    m_remotePath = remotePath;
    m_transferSize = size >= 0 ? uint64_t(size) : GetCurrentLength();
    UpdateTransferProgress(context, remotePath, localPath, int64_t(m_transferSize), 0);
  }
  try {
    m_sftp->getfile(remotePath, localPath, false);
  } catch (const std::exception& e) {
    XDbgInfo("Exception: %s\n", e.what());
    m_failure = m_sftp->lastFailure();
    lastError = FailureText(e, true);
    if (!m_localWriteError) m_localWriteError = m_sftp->localWriteError();
    m_transferContext = nullptr;
    return 2;
  }
  // Reports the announced size as done, so that the display ends at its total even when the byte
  // count came out different.
  if (context) UpdateTransferProgress(context, remotePath, localPath, int64_t(m_transferSize), int64_t(m_transferSize));
  m_transferContext = nullptr;
  return 1;
}

// Runs inside getfile. Returning false makes getfile throw, and GetFile then returns 2. The bytes
// are an increment and are summed here; calls with 0 bytes still check the cancel flag and pump a
// message.
bool CSftpSession::OnProgress(uint64_t bytes) {
  ConnectionContext* c = m_transferContext;
  if (!c) return true;
  if (c->cancel) return false;
  m_transferred += bytes;
  UpdateTransferProgress(c, m_remotePath, m_localPath, int64_t(m_transferSize), int64_t(m_transferred));
  if (QCoreApplication::instance()) PumpOneMessage();
  return true;
}

std::string CSftpSession::FailureText(const std::exception& e, bool connected) const {
  // Turns the binding's positive code back into the library's negative form: 18 becomes -18. Both
  // 0 and -1000, which carry no library code, become 0.
  const int code = m_sftp->errorCode() > 0 ? -m_sftp->errorCode() : 0;
  const NetProblem problem =
      SshProblem(code, m_sftp->socketError(), m_sftp->nameNotFound(), m_sftp->lastFailure(), connected);
  return NetFailureText(problem, {m_host, m_port, "SSH", timeoutMs}, e.what());
}

std::string CSftpSession::HostKeyName() const {
  // Two adapters behind one address differ only by their port.
  return m_port == 22 ? m_host : m_host + ":" + std::to_string(m_port);
}

bool CSftpSession::OnVerifyHostKey(const std::string& fingerprint) {
  hostKeyStatus = 1;
  std::string key = qstd::StrTrim(fingerprint);
  // Only the hash after the last blank is kept and compared: "ssh-rsa 2048 ab:cd" gives "ab:cd".
  const size_t blank = key.find_last_of(' ');
  if (blank != std::string::npos) key = key.substr(blank + 1);
  const std::string name = HostKeyName();
  // The setting takes any key: the second flag stores none, the first stores it. A store that cannot be written
  // then refuses nothing the user asked for.
  if (fingerprintB) {
    XDbgInfo("SFTP host key %s of %s accepted by the setting; not stored\n", key.c_str(), name.c_str());
    return true;
  }
  if (fingerprintA) {
    if (!OverwriteHostKey(name, key))
      XDbgInfo("SFTP host key %s of %s accepted by the setting; not kept: %s could not be written\n", key.c_str(),
               name.c_str(), HostKeyStoreFile().c_str());
    return true;
  }
  std::string stored;
  switch (CheckHostKey(name, key, &stored)) {
    case HostKeyCheck::Matches:
    case HostKeyCheck::Kept:
      return true;
    case HostKeyCheck::Changed:
      oldFingerprint = stored;
      newFingerprint = key;
      // Connect returns this status to its caller, who finds both keys in oldFingerprint and
      // newFingerprint.
      hostKeyStatus = kSftpHostKeyMismatch;
      return false;
    case HostKeyCheck::NotKept:
      // A first key that cannot be remembered is not trusted: every later contact would take any key as a first.
      XDbgInfo("SFTP host key %s of %s not kept: %s could not be written; not trusted\n", key.c_str(), name.c_str(),
               HostKeyStoreFile().c_str());
      // hostKeyStatus stays 1, so Connect reports a plain connect failure; this flag selects the
      // message that names the store file.
      m_hostKeyNotKept = true;
      return false;
  }
  // A result that no case handles refuses the key.
  return false;
}

// True means the cursor moved, not that it stands on an entry: with two entries the calls give
// true, true, false. Check HasMoreEntries before reading.
bool CSftpSession::MoveNext() {
  if (m_current >= m_entries.size()) return false;
  ++m_current;
  return true;
}

std::string CSftpSession::GetCurrentName() const { return HasMoreEntries() ? m_entries[m_current].name : std::string(); }

// 0 can mean an empty file or a cursor past the end; whether the server sent a size at all
// (kSftpAttrSize) is not checked.
uint64_t CSftpSession::GetCurrentLength() const { return HasMoreEntries() ? m_entries[m_current].attrs.size : 0; }

bool CSftpSession::IsDotsEntry() const {
  if (!HasMoreEntries()) return true;
  const std::string& n = m_entries[m_current].name;
  return n == "." || n == "..";
}

bool CSftpSession::IsCurrentFile() const {
  // Also guards the index below, as IsDotsEntry is true past the end.
  if (IsDotsEntry()) return false;
  const SftpAttributes& a = m_entries[m_current].attrs;
  // Without the flag the mode was not sent and the entry does not count as a file. Mode 0100644
  // passes; a folder's 040755 does not.
  return (a.flags & kSftpAttrPermissions) && S_ISREG(a.permissions);
}

}  // namespace dolv
