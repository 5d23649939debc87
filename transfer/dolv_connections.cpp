// The session, file connection and listing classes of both adapter generations.
#include "transfer/dolv_connections.h"

#include <QCoreApplication>
#include <QThread>

#include "app/busy_guard.h"
#include "app/string_table.h"
#include "support/xdbg.h"
#include "transfer/connection_context.h"
#include "transfer/sftp_session.h"

namespace dolv {
namespace {

// A transfer on the window's thread keeps the window alive; one on the download thread leaves it alone.
void PumpIfWindowThread() {
  // Checked for null first, since app->thread() needs an application object; without one nothing
  // is pumped.
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) PumpOneMessage();
}

}  // namespace

// ---- Older adapter ----

bool CDolvRM700InternetSession::Open(const std::string&) {
  // Created once and kept: opening again leaves time-outs already set by SetOption in place.
  if (!m_options) m_options = std::make_shared<InternetOptions>();
  return true;
}

// Writes into the record shared with the connections made from this session. A new receive
// time-out reaches them at their next operation, through ApplyOptions; the connect time-out is
// read only in GetFtpConnection, so it affects later connections alone. False before the record
// exists and for an unknown option.
bool CDolvRM700InternetSession::SetOption(int option, int value) {
  if (!m_options) return false;
  if (option == kInetOptionConnectTimeout)
    m_options->connectTimeoutMs = value;
  else if (option == kInetOptionReceiveTimeout)
    m_options->receiveTimeoutMs = value;
  else
    return false;
  return true;
}

CDolvFtpConnection* CDolvRM700InternetSession::GetFtpConnection(const std::string& host, const std::string& user,
                                                                const std::string& password, int port,
                                                                bool passive) {
  // An error left by an earlier SFTP attempt must not be taken for the outcome of this one.
  ClearLastSftpError();
  if (!m_options) m_options = std::make_shared<InternetOptions>();
  // Held by a unique_ptr so that a throwing Connect frees the client. The connection returned at
  // the end is a raw pointer that nothing here keeps: the caller owns it.
  auto client = std::make_unique<CFtpClient>(host, port, user, password, passive, m_options->connectTimeoutMs);
  client->receiveTimeoutMs = m_options->receiveTimeoutMs;
  client->Connect();  // throws
  return new CDolvRM700FtpConnection(std::move(client), m_options);
}

CDolvRM700FtpConnection::CDolvRM700FtpConnection(std::unique_ptr<CFtpClient> client,
                                                 std::shared_ptr<InternetOptions> options)
    : m_client(std::move(client)), m_options(std::move(options)) {}

// Called at the start of each operation rather than once at construction. Example: a connection
// made with 10000 ms uses 60000 ms from its next Get on if the session's SetOption raised the
// value in between.
void CDolvRM700FtpConnection::ApplyOptions() {
  if (m_client && m_options) m_client->receiveTimeoutMs = m_options->receiveTimeoutMs;
}

bool CDolvRM700FtpConnection::GetFileWithProgress(ConnectionContext* context, const std::string& localPath,
                                                  const std::string& remotePath, uint64_t size) {
  if (!m_client || !context) return false;
  ApplyOptions();
  UpdateTransferProgress(context, remotePath, localPath, int64_t(size), 0);
  // The client only borrows the flag. It is taken back after Get, because the context may be gone
  // while the connection and its client live on.
  m_client->cancel = &context->cancel;
  const bool ok = m_client->Get(remotePath, localPath, size, [&](uint64_t received) {
    // Returning false from the callback ends the copy. The flag is tested before pumping, so a
    // cancel that arrives while messages are pumped is seen here at the next call.
    if (context->cancel) return false;
    UpdateTransferProgress(context, remotePath, localPath, int64_t(size), int64_t(received));
    PumpIfWindowThread();
    return true;
  });
  m_client->cancel = nullptr;
  // A cancel during the last pump counts too: the result is false even if Get had finished.
  return ok && !context->cancel;
}

bool CDolvRM700FtpConnection::GetFile(const std::string& remotePath, const std::string& localPath) {
  if (!m_client) return false;
  ApplyOptions();
  return m_client->Get(remotePath, localPath, 0, {});
}

bool CDolvRM700FtpConnection::PutFile(const std::string& localPath, const std::string& remotePath) {
  if (!m_client) return false;
  ApplyOptions();
  return m_client->Put(localPath, remotePath);
}

bool CDolvRM700FtpConnection::SetCurrentDirectory(const std::string& path) {
  if (!m_client) return false;
  ApplyOptions();
  return m_client->SetCurrentDirectory(path);
}

bool CDolvRM700FtpConnection::Remove(const std::string& remotePath) {
  if (!m_client) return false;
  ApplyOptions();
  return m_client->Remove(remotePath);
}

void CDolvRM700FtpConnection::Close() {
  if (m_client) m_client->Close();
}

bool CDolvRM700FtpFileFind::Create(CDolvFtpConnection* connection) {
  auto* ftp = dynamic_cast<CDolvRM700FtpConnection*>(connection);
  // Null for a connection of the other adapter generation as well as for a null one. The client
  // stays owned by the connection, which must outlive this listing.
  m_client = ftp ? ftp->Client() : nullptr;
  return m_client != nullptr;
}

bool CDolvRM700FtpFileFind::FindFile(const std::string& path) {
  m_entries.clear();
  m_next = 0;
  // Points into m_entries, so it must not survive the clear above.
  m_current = nullptr;
  m_more = false;
  m_failed = false;
  std::vector<FtpEntry> all;
  if (!m_client || !m_client->List(path, &all)) {
    // A folder that could not be entered is not a failure, merely a folder without files; any
    // other List error, or having no client, leaves the contents unknown.
    m_failed = !m_client || !m_client->folderNotEntered;
    return false;
  }
  for (FtpEntry& e : all) {
    if (e.name == "." || e.name == "..") continue;
    if (!IsSafeRemoteName(e.name)) {
      XDbgInfo("Skipped remote file name that is not a plain file name (%zu bytes)\n", e.name.size());
      continue;
    }
    m_entries.push_back(std::move(e));
  }
  m_more = !m_entries.empty();
  return m_more;
}

// Steps to the next entry, but the result tells whether another one follows it, not whether the
// current one is valid. With entries a and b, the first call selects a and gives true, the second
// selects b and gives false, the third selects nothing. Ending a loop on this result would lose b;
// MoveNext, asked after looking at the entry, does not.
bool CDolvRM700FtpFileFind::FindNextFile() {
  if (m_next >= m_entries.size()) {
    m_current = nullptr;
    m_more = false;
    return false;
  }
  // Stays valid until FindFile or Close, as m_entries is not changed in between.
  m_current = &m_entries[m_next++];
  m_more = m_next < m_entries.size();
  return m_more;
}

bool CDolvRM700FtpFileFind::IsDirectory() { return !m_current || !m_current->file; }

uint64_t CDolvRM700FtpFileFind::GetLength() { return m_current ? m_current->size : 0; }

std::string CDolvRM700FtpFileFind::GetFileName() { return m_current ? m_current->name : std::string(); }

// m_next may keep its old value: with no entries left it is never below the size, so FindNextFile
// gives false. m_failed stays readable.
void CDolvRM700FtpFileFind::Close() {
  m_entries.clear();
  m_current = nullptr;
  m_more = false;
}

// ---- Newer adapter ----

bool CDolvRM900InternetSession::SetOption(int option, int value) {
  // Unlike the older session, the values are copied into a connection when it is made, so later
  // changes do not reach existing ones, and an unknown option is ignored with true.
  if (option == kInetOptionConnectTimeout) m_connectTimeoutMs = value;
  if (option == kInetOptionReceiveTimeout) m_receiveTimeoutMs = value;
  return true;
}

CDolvFtpConnection* CDolvRM900InternetSession::GetFtpConnection(const std::string& host, const std::string& user,
                                                                const std::string& password, int port, bool) {
  ClearLastSftpError();
  // Released to the caller only on success; each throw and the null return below destroy the
  // connection with its session.
  auto connection = std::make_unique<CDolvRM900FtpConnection>(host, port, user, password);
  CSftpSession& s = connection->Session();
  if (!s.Open()) return nullptr;
  // One time-out serves every call of the SSH library: the longer of the connect and the receive time-out.
  if (m_receiveTimeoutMs > 0) s.timeoutMs = m_receiveTimeoutMs;
  // Must follow the receive time-out, which overwrites the value. Example: receive 10000 and
  // connect 30000 give 30000; connect 5000 gives 10000.
  if (m_connectTimeoutMs > 0) s.timeoutMs = std::max(s.timeoutMs, m_connectTimeoutMs);
  const int rc = s.Connect();
  if (rc == kSftpConnected) {
    if (!s.IsOpen()) throw CInternetException(kInetCannotConnect, s.lastError);
    return connection.release();
  }
  if (rc == kSftpConnectFailed) {
    SetLastSftpError(s.lastError);
    // A refused login asks for other credentials; a host that never answered is a connection failure.
    if (s.LastFailure() == SftpFailure::Auth) throw CInternetException(kInetIncorrectPassword, s.lastError);
    if (s.LastFailure() == SftpFailure::HostKeyType)
      throw CInternetException(kInetSecurityChannelError,
                               FormatString(IDS_HOSTKEY_TYPE_UNSUPPORTED, host, s.ServerHostKeyTypes()));
    throw CInternetException(kInetCannotConnect, s.lastError);
  }
  if (rc == kSftpHostKeyMismatch) {
    // The exception carries no text; the host key name and both fingerprints are stored before the
    // throw for whoever handles it.
    SetHostKeyMismatch(s.HostKeyName(), s.oldFingerprint, s.newFingerprint);
    throw CInternetException(kInetHostKeyChanged, std::string());
  }
  throw CInternetException(kInetLoginFailure, s.lastError);
}

// Only builds the session object; opening and connecting it is left to GetFtpConnection.
CDolvRM900FtpConnection::CDolvRM900FtpConnection(const std::string& host, int port, const std::string& user,
                                                 const std::string& password)
    : m_session(std::make_unique<CSftpSession>(std::string(), host, port, user, password)) {}

// Defined here because the header only declares CSftpSession, and the unique_ptr needs the
// complete type to delete it.
CDolvRM900FtpConnection::~CDolvRM900FtpConnection() = default;

bool CDolvRM900FtpConnection::GetFileWithProgress(ConnectionContext* context, const std::string& localPath,
                                                  const std::string& remotePath, uint64_t size) {
  UpdateTransferProgress(context, remotePath, localPath, int64_t(size), 0);
  if (m_session->GetFile(context, localPath, remotePath, int64_t(size)) == 1) return true;
  XDbgInfo("%s\n", m_session->lastError.c_str());
  return false;
}

int CDolvRM900FtpConnection::LastErrorCode() const {
  // Tested first, since a broken session may also hold an error text, which would otherwise give
  // the more general code.
  if (IsBroken()) return kInetConnectionAborted;
  return m_session->lastError.empty() ? 0 : kInetExtendedError;
}

std::string CDolvRM900FtpConnection::LastErrorText() const { return m_session->lastError; }

// A session that was never opened does not count as broken.
bool CDolvRM900FtpConnection::IsBroken() const { return m_session->IsOpen() && !m_session->IsConnected(); }

int CDolvRM900FtpConnection::LocalWriteError() const { return m_session->LocalWriteError(); }

bool CDolvRM900FtpConnection::GetFile(const std::string& remotePath, const std::string& localPath) {
  if (m_session->GetFile(nullptr, localPath, remotePath) == 1) return true;
  XDbgInfo("%s\n", m_session->lastError.c_str());
  return false;
}

bool CDolvRM900FtpFileFind::Create(CDolvFtpConnection* connection) {
  auto* sftp = dynamic_cast<CDolvRM900FtpConnection*>(connection);
  m_session = sftp ? &sftp->Session() : nullptr;
  return m_session != nullptr;
}

bool CDolvRM900FtpFileFind::FindFile(const std::string& path) {
  m_failed = false;
  // The entries and the position are held by the session, not by this object, so two listings over
  // one connection share them.
  if (m_session && m_session->ListDirectory(path) == 1) return true;
  m_failed = !m_session || !m_session->ListedFolderMissing();
  return false;
}

bool CDolvRM900FtpFileFind::FindNextFile() { return m_session && m_session->HasMoreEntries(); }

bool CDolvRM900FtpFileFind::MoveNext() { return m_session && m_session->MoveNext(); }

// Only what the server reports as a plain file counts as one: a link or folder named like a log is no log.
bool CDolvRM900FtpFileFind::IsDirectory() { return !m_session || !m_session->IsCurrentFile(); }

uint64_t CDolvRM900FtpFileFind::GetLength() { return m_session ? m_session->GetCurrentLength() : 0; }

std::string CDolvRM900FtpFileFind::GetFileName() { return m_session ? m_session->GetCurrentName() : std::string(); }

}  // namespace dolv
