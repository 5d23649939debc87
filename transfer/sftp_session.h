// The SFTP client for one newer-generation adapter: connection data, the binding it owns, the entries of the
// last listing with a cursor, transfer progress through the transfer context, and the host-key check against
// the per-user store of known keys.
#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "transfer/host_key_store.h"
#include "transfer/sftp_binding.h"

namespace dolv {

struct ConnectionContext;

// Result codes of CSftpSession::Connect.
inline constexpr int kSftpConnected = 1;
inline constexpr int kSftpConnectFailed = -27;
inline constexpr int kSftpHostKeyMismatch = -28;

struct SftpListEntry {
  std::string name;
  SftpAttributes attrs;
};

// A remote file name that may become the last part of a local path: not empty, not "." or "..", no '/' or
// '\\', no control characters, at most 255 bytes.
bool IsSafeRemoteName(const std::string& name);
// folder + "/" + name, or false (and out untouched) for a name that is not safe.
bool SafeLocalPath(const std::string& folder, const std::string& remoteName, std::string* out);

class CSftpSession {
 public:
  // The local folder is not kept: every transfer names its own local path.
  CSftpSession(const std::string& localFolder, const std::string& host, int port, const std::string& user,
               const std::string& password);
  ~CSftpSession();
  CSftpSession(const CSftpSession&) = delete;
  CSftpSession& operator=(const CSftpSession&) = delete;

  // Creates the binding and installs the listing, host-key and progress functions; 1, or 0 when the binding
  // could not be made.
  int Open();
  bool IsOpen() const { return m_sftp != nullptr; }
  // True while the binding holds a live connection; false after a transport failure dropped it.
  bool IsConnected() const { return m_sftp && m_sftp->connected(); }
  // kSftpConnected, kSftpConnectFailed (login or any other failure), kSftpHostKeyMismatch, or 0 when not open.
  int Connect();
  // Lists a remote directory into a fresh entry list, the cursor on its first entry; 1, or 0 on failure.
  // Entries whose names could not safely become local file names are left out (with a trace).
  int ListDirectory(const std::string& path);
  // After a ListDirectory that failed: true when the server has no such folder, false when it could not be listed
  // (refused, or the connection failed).
  bool ListedFolderMissing() const { return m_folderMissing; }
  // Copies a remote file; with a context, progress goes to its window and its cancel flag stops the copy, the
  // window told size bytes (below 0: those of the listing cursor's entry; a download lists a folder whole before
  // its first file, so the cursor is no longer on the file then).
  // 1 copied, 2 failed or cancelled (no file left at localPath unless one was there before), 0 not open.
  int GetFile(ConnectionContext* context, const std::string& localPath, const std::string& remotePath,
              int64_t size = -1);

  // Listing cursor.
  bool HasMoreEntries() const { return m_current < m_entries.size(); }
  bool MoveNext();
  std::string GetCurrentName() const;
  uint64_t GetCurrentLength() const;
  // True for "." and "..", and past the end.
  bool IsDotsEntry() const;
  // True only for an entry the server reports as a regular file (not a folder, link or device).
  bool IsCurrentFile() const;
  const std::vector<SftpListEntry>& Entries() const { return m_entries; }

  // The two flags of the "fingerprint" setting: A accepts any host key and stores it; B accepts any host key
  // and stores nothing. Taken from the application's settings when the session is made.
  int32_t fingerprintA = 0;
  int32_t fingerprintB = 0;
  int timeoutMs = 10000;
  uint64_t parallelFrom = kSftpParallelFrom;  // see TTGPuttySFTP
  std::string keyFile;  // a private key tried before the password; none when empty

  // The last failure as the user reads it: what failed and where (net_failure_text.h), the binding's text as the
  // detail.
  std::string lastError;
  int hostKeyStatus = 1;  // kSftpHostKeyMismatch after a mismatch
  std::string oldFingerprint;
  std::string newFingerprint;
  SftpFailure LastFailure() const { return m_failure; }
  // The errno of the first local write of a copy that failed in this session (ENOSPC for a full disk); 0 while
  // none has.
  int LocalWriteError() const { return m_localWriteError; }
  // The host-key types the server offered at the last connect ("" when unknown).
  std::string ServerHostKeyTypes() const { return m_sftp ? m_sftp->serverHostKeyTypes() : std::string(); }
  // The value name of this session's host in the key store: the host, with ":port" when the port is not 22.
  std::string HostKeyName() const;

 private:
  bool OnListing(const std::vector<SftpDirEntry>& batch);
  bool OnProgress(uint64_t bytes);
  bool OnVerifyHostKey(const std::string& fingerprint);
  // The user's text of the binding's failure e; connected: after the connect, so that a time-out was a stall.
  std::string FailureText(const std::exception& e, bool connected) const;

  std::vector<SftpListEntry> m_entries;
  size_t m_current = 0;
  std::unique_ptr<TTGPuttySFTP> m_sftp;
  ConnectionContext* m_transferContext = nullptr;
  uint64_t m_transferred = 0;
  uint64_t m_transferSize = 0;
  std::string m_localPath;
  std::string m_remotePath;
  std::string m_user;
  std::string m_password;
  std::string m_host;
  int m_port = 22;
  SftpFailure m_failure = SftpFailure::None;
  int m_localWriteError = 0;
  bool m_hostKeyNotKept = false;  // the connect failed since a first host key could not be stored
  bool m_folderMissing = false;   // see ListedFolderMissing
};

}  // namespace dolv
