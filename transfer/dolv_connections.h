// The three small class families over the two adapter generations: a session that makes file connections, the
// file connection, and the remote listing. The older adapter is served over FTP, the newer one over SFTP; the
// download and delete code is written once against the abstract operations.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/internet.h"

namespace dolv {

struct ConnectionContext;
class CSftpSession;
class CDolvFtpConnection;

// Option numbers of SetOption.
inline constexpr int kInetOptionConnectTimeout = 2;
inline constexpr int kInetOptionReceiveTimeout = 6;

// Timeouts a session hands to the connections it makes; shared so that a later SetOption reaches them.
struct InternetOptions {
  int connectTimeoutMs = 30000;
  int receiveTimeoutMs = 10000;
};

class CDolvInternetSession {
 public:
  virtual ~CDolvInternetSession() = default;
  virtual bool Open(const std::string& agent) = 0;
  // A connection that has logged in. Failures throw CInternetException with a system error code; a connection
  // that could not even be set up gives none.
  virtual CDolvFtpConnection* GetFtpConnection(const std::string& host, const std::string& user,
                                               const std::string& password, int port, bool passive) = 0;
  virtual void Close() = 0;
  virtual bool SetOption(int option, int value) = 0;
};

class CDolvFtpConnection {
 public:
  virtual ~CDolvFtpConnection() = default;
  // Copies a remote file with progress through the context and its cancel flag. The data arrive under a
  // partial name first: a failed or cancelled copy leaves an older local file of that name as it was. A failure
  // is not reported here: LastErrorText says why, and the caller tells the user.
  virtual bool GetFileWithProgress(ConnectionContext* context, const std::string& localPath,
                                   const std::string& remotePath, uint64_t size) = 0;
  // The same without progress or cancel.
  virtual bool GetFile(const std::string& remotePath, const std::string& localPath) = 0;
  virtual bool PutFile(const std::string& localPath, const std::string& remotePath) = 0;
  virtual bool SetCurrentDirectory(const std::string& path) = 0;
  virtual bool Remove(const std::string& remotePath) = 0;
  virtual void Close() = 0;
  // The system error code of the last failed operation; 0 when there is none.
  virtual int LastErrorCode() const { return 0; }
  // The text of the last failed operation, as the server or the library gave it.
  virtual std::string LastErrorText() const { return std::string(); }
  // True once the connection broke or the server stopped answering: every later operation fails at once, and a
  // run over several steps ends instead of waiting out one time-out per step.
  virtual bool IsBroken() const { return false; }
  // The errno of the first local write (or file creation) of a copy that failed on this connection, such as
  // ENOSPC for a full disk; 0 while none has. Kept for the connection's life: a run ends on it.
  virtual int LocalWriteError() const { return 0; }
};

// A listing loop: FindFile; then FindNextFile, look at the current entry, and go on while MoveNext is true.
class CDolvFtpFileFind {
 public:
  virtual ~CDolvFtpFileFind() = default;
  virtual bool Create(CDolvFtpConnection* connection) = 0;
  virtual bool FindFile(const std::string& path) = 0;
  // After a FindFile that gave false: true when the folder could not be listed (the server refused its listing,
  // or the connection failed), so that its files are unknown; false when the server has no such folder or it
  // holds nothing. The connection's LastErrorText says why.
  virtual bool ListingFailed() const { return false; }
  virtual bool FindNextFile() = 0;
  virtual bool MoveNext() = 0;
  // True for everything that is not a plain file (folders, links, "." and ".."), and past the end.
  virtual bool IsDirectory() = 0;
  virtual uint64_t GetLength() = 0;
  virtual std::string GetFileName() = 0;
  virtual void Close() = 0;
};

// ---- Older adapter: FTP ----

class CDolvRM700FtpConnection;

class CDolvRM700InternetSession : public CDolvInternetSession {
 public:
  bool Open(const std::string& agent) override;
  CDolvFtpConnection* GetFtpConnection(const std::string& host, const std::string& user,
                                       const std::string& password, int port, bool passive) override;
  void Close() override {}
  bool SetOption(int option, int value) override;

 private:
  std::shared_ptr<InternetOptions> m_options;
};

class CDolvRM700FtpConnection : public CDolvFtpConnection {
 public:
  CDolvRM700FtpConnection(std::unique_ptr<CFtpClient> client, std::shared_ptr<InternetOptions> options);
  bool GetFileWithProgress(ConnectionContext* context, const std::string& localPath, const std::string& remotePath,
                           uint64_t size) override;
  bool GetFile(const std::string& remotePath, const std::string& localPath) override;
  bool PutFile(const std::string& localPath, const std::string& remotePath) override;
  bool SetCurrentDirectory(const std::string& path) override;
  bool Remove(const std::string& remotePath) override;
  void Close() override;
  int LastErrorCode() const override { return m_client ? m_client->lastCode : 0; }
  std::string LastErrorText() const override { return m_client ? m_client->lastError : std::string(); }
  bool IsBroken() const override { return m_client && m_client->broken; }
  int LocalWriteError() const override { return m_client ? m_client->localWriteError : 0; }
  CFtpClient* Client() { return m_client.get(); }

 private:
  void ApplyOptions();
  std::unique_ptr<CFtpClient> m_client;
  std::shared_ptr<InternetOptions> m_options;
};

class CDolvRM700FtpFileFind : public CDolvFtpFileFind {
 public:
  bool Create(CDolvFtpConnection* connection) override;
  // False when the folder cannot be listed or holds nothing. Names that could not safely become local file
  // names are left out.
  bool FindFile(const std::string& path) override;
  bool ListingFailed() const override { return m_failed; }
  bool FindNextFile() override;
  bool MoveNext() override { return m_more; }
  bool IsDirectory() override;
  uint64_t GetLength() override;
  std::string GetFileName() override;
  void Close() override;

 private:
  CFtpClient* m_client = nullptr;
  std::vector<FtpEntry> m_entries;
  size_t m_next = 0;
  const FtpEntry* m_current = nullptr;
  bool m_more = false;
  bool m_failed = false;
};

// ---- Newer adapter: SFTP ----

class CDolvRM900InternetSession : public CDolvInternetSession {
 public:
  bool Open(const std::string&) override { return true; }
  CDolvFtpConnection* GetFtpConnection(const std::string& host, const std::string& user,
                                       const std::string& password, int port, bool passive) override;
  void Close() override {}
  bool SetOption(int option, int value) override;

 private:
  int m_connectTimeoutMs = 0;
  int m_receiveTimeoutMs = 0;
};

class CDolvRM900FtpConnection : public CDolvFtpConnection {
 public:
  CDolvRM900FtpConnection(const std::string& host, int port, const std::string& user, const std::string& password);
  ~CDolvRM900FtpConnection() override;
  bool GetFileWithProgress(ConnectionContext* context, const std::string& localPath, const std::string& remotePath,
                           uint64_t size) override;
  bool GetFile(const std::string& remotePath, const std::string& localPath) override;
  // Uploads are not offered by the newer adapter: false, nothing sent.
  bool PutFile(const std::string&, const std::string&) override { return false; }
  bool SetCurrentDirectory(const std::string&) override { return false; }
  bool Remove(const std::string&) override { return false; }
  void Close() override {}
  int LastErrorCode() const override;
  std::string LastErrorText() const override;
  bool IsBroken() const override;
  int LocalWriteError() const override;
  CSftpSession& Session() { return *m_session; }

 private:
  std::unique_ptr<CSftpSession> m_session;
};

class CDolvRM900FtpFileFind : public CDolvFtpFileFind {
 public:
  bool Create(CDolvFtpConnection* connection) override;
  bool FindFile(const std::string& path) override;
  bool ListingFailed() const override { return m_failed; }
  bool FindNextFile() override;
  bool MoveNext() override;
  bool IsDirectory() override;
  uint64_t GetLength() override;
  std::string GetFileName() override;
  void Close() override {}

 private:
  CSftpSession* m_session = nullptr;
  bool m_failed = false;
};

}  // namespace dolv
