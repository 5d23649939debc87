// The SFTP client binding: one SSH connection with its SFTP channel over libssh2, replaceable callbacks for
// listing, progress, messages and the host-key check, and failures thrown as TTGPuttySFTPException.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dolv {

class TTGPuttySFTPException : public std::runtime_error {
 public:
  explicit TTGPuttySFTPException(const std::string& text) : std::runtime_error(text) {}
};

// The SFTP attribute flags a server may fill in (draft-ietf-secsh-filexfer-02).
inline constexpr uint32_t kSftpAttrSize = 0x1;
inline constexpr uint32_t kSftpAttrUidGid = 0x2;
inline constexpr uint32_t kSftpAttrPermissions = 0x4;
inline constexpr uint32_t kSftpAttrAcModTime = 0x8;

struct SftpAttributes {
  uint32_t flags = 0;
  uint64_t size = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t permissions = 0;
  uint32_t atime = 0;
  uint32_t mtime = 0;
};

struct SftpDirEntry {
  std::string name;      // as the server sent it: any bytes, checked by whoever makes a path of it
  std::string longName;  // the "ls -l" line of SFTP version 3
  SftpAttributes attrs;
};

// Files at least this large are fetched over two connections at once (TTGPuttySFTP::parallelFrom).
inline constexpr uint64_t kSftpParallelFrom = uint64_t(64) << 20;

// Why the last operation failed; lets the caller tell a refused login from an unreachable host. HostKeyType: the
// server offers only host keys whose signatures this build's SSH library cannot check.
enum class SftpFailure { None, Connect, HostKey, HostKeyType, Auth, Transfer, Cancelled };

class TTGPuttySFTP {
 public:
  // print message (text, is error)
  using PrintFn = std::function<void(const std::string& text, bool isError)>;
  // progress (bytes since the last call, is upload) -> go on? false aborts the transfer. A download also calls it
  // with 0 while it waits and once more before the file takes its name, so that a cancel is seen then too.
  using ProgressFn = std::function<bool(uint64_t bytes, bool isUpload)>;
  // one batch of directory entries -> go on? false ends the listing early
  using ListingFn = std::function<bool(const std::vector<SftpDirEntry>& batch)>;
  // host-key check (host, port, fingerprint, verification status, out store) -> accept?
  using VerifyHostKeyFn =
      std::function<bool(const std::string& host, int port, const std::string& fingerprint, int status, bool& store)>;

  explicit TTGPuttySFTP(bool verbose);
  virtual ~TTGPuttySFTP();
  TTGPuttySFTP(const TTGPuttySFTP&) = delete;
  TTGPuttySFTP& operator=(const TTGPuttySFTP&) = delete;

  // Connects to host:port, checks the host key, logs in with user and password and opens the SFTP channel.
  void connect();
  // Lists a remote directory; the entries arrive in batches through the listing function.
  void ls(const std::string& directory);
  // Copies a remote file to a local one. Without append the data go to a partial file beside it first
  // (partial_file.h), which is renamed over the local name only when the whole file has arrived: a failed or
  // cancelled copy leaves no file that looks complete and leaves an older file of that name as it was.
  void getfile(const std::string& remote, const std::string& local, bool append);
  // Copies a local file to the server. Without append the data go to a partial file beside the remote one
  // first, which replaces it only when the whole file is there: a failed or cancelled upload leaves an older
  // remote file as it was. With append they are added to the end of the remote file.
  void putfile(const std::string& local, const std::string& remote, bool append);
  // The server has no current folder of its own: relative paths of every later call are taken below this one.
  // Fails (and keeps the old one) when the path is no folder on the server.
  void cd(const std::string& path);
  void rm(const std::string& path);
  void rmdir(const std::string& path);
  void mkdir(const std::string& path);
  void mv(const std::string& from, const std::string& to);
  SftpAttributes getstat(const std::string& path);
  // Sets the attributes whose flags are set (size, owner, permissions, times).
  void setstat(const std::string& path, const SftpAttributes& attributes);
  // A remote file's size (it is cut or extended) and its access and modification times, each through getstat
  // and setstat.
  void setsize(const std::string& path, uint64_t size);
  void settimes(const std::string& path, uint32_t accessTime, uint32_t modificationTime);
  void setverbose(bool verbose) { m_verbose = verbose; }
  // The current remote folder set by cd; empty for the server's starting folder.
  const std::string& currentFolder() const { return m_cwd; }
  void close();
  // "SFTP library libssh2 <version>".
  static std::string getversion();

  std::string host;
  std::string user;
  std::string password;
  std::string keyPassphrase;  // for an encrypted key file
  int port = 22;
  int timeoutMs = 10000;  // the longest wait for the server, in every call
  // A file at least this large is fetched over two connections at once, the upper half over a second one to
  // the same server (same login, same host key): the SSH library deciphers on one processor per connection.
  // 0 never splits. A second connection that cannot be made leaves the whole file to the first.
  uint64_t parallelFrom = kSftpParallelFrom;

  PrintFn printMessage;
  ProgressFn progress;
  ListingFn listing;
  VerifyHostKeyFn verifyHostKey;

  // A private key file (OpenSSH or PEM form) tried before the password at the next connect; "" for none.
  void setkeyfile(const std::string& keyFile);
  // The cipher and MAC of the server-to-client direction of the connection ("" when not connected).
  std::string negotiatedCipher() const;
  std::string negotiatedMac() const;

  bool connected() const { return m_connected; }
  // The errno of the local write (or file creation) that made the last getfile fail; 0 when it did not fail so.
  int localWriteError() const { return m_localWriteError; }
  SftpFailure lastFailure() const { return m_failure; }
  // The SSH library's error code of the last failure, negated (positive); 0 for a failure found here, -1000 for one
  // without a code.
  int errorCode() const { return m_errorCode; }
  // The SFTP status the server answered the last failed call with (LIBSSH2_FX_NO_SUCH_FILE, ...); 0 when the call
  // failed otherwise.
  unsigned long sftpStatus() const { return m_sftpStatus; }
  // When the last connect found no TCP connection: its errno (0 otherwise), and whether the host name was unknown.
  int socketError() const { return m_socketError; }
  bool nameNotFound() const { return m_nameNotFound; }
  // Every message of the library during the current call, one per line.
  const std::string& lastMessages() const { return m_messages; }
  // The host-key types the server offered at the last connect, as it listed them ("rsa-sha2-512,rsa-sha2-256");
  // empty when its key exchange was never seen.
  const std::string& serverHostKeyTypes() const { return m_serverHostKeyTypes; }

  // The answer to a password prompt of the server (the key passphrase when the prompt asks "Passphrase for key"):
  // three answers, then a cancel with the message "Password was rejected, or no password given.".
  std::string OnGetPassword(const std::string& prompt, bool& cancel);

  // "<key type> <bits> <SHA-256 of the key as lower-case hex pairs joined by ':'>".
  static std::string FormatFingerprint(const std::string& keyType, int bits, const unsigned char sha256[32]);

 private:
  struct Impl;
  struct SecondHalf;
  // The second connection for the upper half of a large file from `from` on, or none when it cannot be made.
  std::unique_ptr<SecondHalf> StartSecondHalf(const std::string& remote, int fd, uint64_t from);
  // On the second connection's own thread: the remote file from state.from to its end into fd at the same offsets.
  void ReadRange(const std::string& remote, int fd, SecondHalf& state);
  void Begin();
  // The absolute or cwd-relative form of a remote path; fails the operation for an empty path, one with
  // control characters (which would end a name early or forge one) or one longer than the server takes.
  std::string RemotePath(const char* operation, const std::string& path);
  [[noreturn]] void Fail(const char* operation, SftpFailure kind);
  // Fail, and drop a connection whose transport failed.
  [[noreturn]] void FailAndDrop(const char* operation, SftpFailure kind);
  [[noreturn]] void FailText(const char* operation, SftpFailure kind, const std::string& text);
  void Message(const std::string& text, bool isError);
  void Disconnect();

  Impl* m_impl;
  bool m_verbose;
  bool m_connected = false;
  bool m_broken = false;  // the transport failed: the next Disconnect does not wait for the server
  int m_passwordAttempts = 0;
  int m_errorCode = -1000;
  unsigned long m_sftpStatus = 0;
  int m_socketError = 0;
  bool m_nameNotFound = false;
  int m_localWriteError = 0;
  SftpFailure m_failure = SftpFailure::None;
  std::string m_messages;
  std::string m_serverHostKeyTypes;
  std::string m_keyFile;
  std::string m_fingerprint;  // of the host key seen at the last connect
  std::string m_cwd;          // set by cd; empty: the server's starting folder

  // libssh2's receive function: reads the socket and keeps the first bytes of the connection (the server's
  // banner and key-exchange offer), so that a failed key exchange can be told apart.
  static ssize_t ReceiveAndKeep(int socket, void* buffer, size_t length, int flags, void** abstract);
  // libssh2's send function: never raises SIGPIPE, and discards everything once the connection is given up.
  static ssize_t SendOrDiscard(int socket, const void* buffer, size_t length, int flags, void** abstract);
  // Releases a remote file or folder handle. On a connection given up the library still frees it, without
  // waiting for a server that is gone: nothing more goes out and the first read fails.
  void ReleaseHandle(void* handle, bool folder);
};

}  // namespace dolv
