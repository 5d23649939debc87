// The SFTP client binding over libssh2.
#include "transfer/sftp_binding.h"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "support/strutil.h"
#include "support/sysfiles.h"
#include "support/xdbg.h"
#include "transfer/partial_file.h"

namespace dolv {

struct TTGPuttySFTP::Impl {
  int sock = -1;
  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_SFTP* sftp = nullptr;
  std::string received;  // the first bytes from the server, up to kKeptBytes, while keep is set
  bool keep = false;
  // Set while handles of a connection given up are released: sending discards, the first receive says "try
  // again" (so that a send may pass), every later one fails.
  bool dead = false;
  int deadReads = 0;
};

namespace {

constexpr size_t kListingBatch = 100;
constexpr size_t kKeptBytes = 16 * 1024;  // enough for any banner and key-exchange offer
constexpr size_t kReadChunk = 2 * 1024 * 1024;
constexpr size_t kTailChunk = 32 * 1024;

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

uint32_t ReadU32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The host-key types a server offers in its first key-exchange message (RFC 4253, 7.1), which follows its
// banner unencrypted: after the line "SSH-...", a packet (length, padding length, message 20, 16-byte cookie)
// whose second name-list holds them. Empty when the bytes hold no complete offer.
std::string OfferedHostKeyTypes(const std::string& received) {
  size_t pos = 0;
  for (;;) {
    const size_t eol = received.find('\n', pos);
    if (eol == std::string::npos) return std::string();
    const bool banner = received.compare(pos, 4, "SSH-") == 0;
    pos = eol + 1;
    if (banner) break;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(received.data()) + pos;
  const size_t left = received.size() - pos;
  if (left < 6) return std::string();
  const size_t packet = ReadU32(p);
  if (packet > left - 4 || packet < 2 + 16 || p[5] != 20) return std::string();
  // The payload after message number and cookie: two name-lists, the second one wanted.
  const unsigned char* q = p + 6 + 16;
  size_t n = packet - 2 - 16;
  for (int list = 0; list < 2; ++list) {
    if (n < 4) return std::string();
    const uint32_t len = ReadU32(q);
    if (len > n - 4) return std::string();
    if (list == 1) return std::string(reinterpret_cast<const char*>(q + 4), len);
    q += 4 + len;
    n -= 4 + len;
  }
  return std::string();
}

// True when one of the comma-separated types is among those the library can check.
bool AnyHostKeyTypeSupported(LIBSSH2_SESSION* session, const std::string& offered) {
  const char** algs = nullptr;
  const int n = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algs);
  if (n <= 0 || !algs) return true;  // nothing known: no claim either way
  bool any = false;
  size_t start = 0;
  while (start <= offered.size() && !any) {
    size_t end = offered.find(',', start);
    if (end == std::string::npos) end = offered.size();
    const std::string type = offered.substr(start, end - start);
    for (int i = 0; i < n && !any; ++i) any = type == algs[i];
    start = end + 1;
  }
  libssh2_free(session, algs);
  return any;
}

// The n-th length-prefixed field of an SSH key blob; false when the blob is too short.
bool BlobField(const unsigned char* blob, size_t len, int index, const unsigned char** data, size_t* size) {
  size_t pos = 0;
  for (int i = 0;; ++i) {
    if (len - pos < 4) return false;
    const uint32_t n = ReadU32(blob + pos);
    pos += 4;
    if (len - pos < n) return false;
    if (i == index) {
      *data = blob + pos;
      *size = n;
      return true;
    }
    pos += n;
  }
}

int MpintBits(const unsigned char* p, size_t n) {
  while (n > 0 && *p == 0) ++p, --n;
  if (n == 0) return 0;
  int bits = int(n) * 8;
  for (unsigned char top = *p; !(top & 0x80); top <<= 1) --bits;
  return bits;
}

// Key type and size from the server's public key blob.
void DescribeKey(const unsigned char* blob, size_t len, std::string* type, int* bits) {
  const unsigned char* f = nullptr;
  size_t n = 0;
  *bits = 0;
  type->clear();
  if (!BlobField(blob, len, 0, &f, &n)) return;
  type->assign(reinterpret_cast<const char*>(f), n);
  if (*type == "ssh-rsa" && BlobField(blob, len, 2, &f, &n)) *bits = MpintBits(f, n);
  else if (*type == "ssh-dss" && BlobField(blob, len, 1, &f, &n)) *bits = MpintBits(f, n);
  else if (*type == "ssh-ed25519") *bits = 255;
  else if (*type == "ssh-ed448") *bits = 448;
  else if (type->rfind("ecdsa-sha2-nistp", 0) == 0) *bits = std::atoi(type->c_str() + 16);
}

// Writes a download's blocks on a thread of its own while the next block is read and decrypted, so that the
// disk and the connection work at the same time. One block in flight: Write waits for the one before.
class BackgroundWriter {
 public:
  // offset: where the first block goes (pwrite); negative writes at the file's own position.
  explicit BackgroundWriter(int fd, int64_t offset = -1) : m_fd(fd), m_offset(offset), m_thread([this] { Run(); }) {}
  ~BackgroundWriter() { Finish(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Hands over a block that must stay untouched until the next Write or Finish; false (errno set) when an
  // earlier block could not be written.
  bool Write(const char* data, size_t size) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return m_data == nullptr; });
    if (m_error) {
      errno = m_error;
      return false;
    }
    m_data = data;
    m_size = size;
    m_work.notify_one();
    return true;
  }
  // Waits for the last block and ends the thread; false (errno set) when a block could not be written.
  bool Finish() {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_idle.wait(lock, [this] { return m_data == nullptr; });
      m_stop = true;
      m_work.notify_one();
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_error) errno = m_error;
    return m_error == 0;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_work.wait(lock, [this] { return m_data != nullptr || m_stop; });
      if (!m_data) return;
      const char* data = m_data;
      const size_t size = m_size;
      lock.unlock();
      int error = 0;
      for (size_t done = 0; done < size && !error;) {
        const ssize_t w = m_offset < 0 ? ::write(m_fd, data + done, size - done)
                                       : ::pwrite(m_fd, data + done, size - done, off_t(m_offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          error = w < 0 ? errno : EIO;
        } else {
          done += size_t(w);
          if (m_offset >= 0) m_offset += w;
        }
      }
      lock.lock();
      if (error && !m_error) m_error = error;
      m_data = nullptr;
      m_idle.notify_all();
    }
  }

  int m_fd;
  int64_t m_offset;
  std::mutex m_lock;
  std::condition_variable m_work;
  std::condition_variable m_idle;
  const char* m_data = nullptr;
  size_t m_size = 0;
  int m_error = 0;
  bool m_stop = false;
  std::thread m_thread;  // last: starts when everything above is ready
};

SftpAttributes FromLibssh2(const LIBSSH2_SFTP_ATTRIBUTES& a) {
  SftpAttributes out;
  out.flags = uint32_t(a.flags);
  out.size = a.filesize;
  out.uid = uint32_t(a.uid);
  out.gid = uint32_t(a.gid);
  out.permissions = uint32_t(a.permissions);
  out.atime = uint32_t(a.atime);
  out.mtime = uint32_t(a.mtime);
  return out;
}

bool IsTransportError(int code) {
  return code == LIBSSH2_ERROR_SOCKET_SEND || code == LIBSSH2_ERROR_SOCKET_RECV || code == LIBSSH2_ERROR_TIMEOUT ||
         code == LIBSSH2_ERROR_SOCKET_DISCONNECT || code == LIBSSH2_ERROR_SOCKET_TIMEOUT ||
         code == LIBSSH2_ERROR_CHANNEL_CLOSED;
}

const char* SftpStatusText(unsigned long status) {
  switch (status) {
    case LIBSSH2_FX_EOF: return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE: return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED: return "permission denied";
    case LIBSSH2_FX_FAILURE: return "failure";
    case LIBSSH2_FX_NO_SUCH_PATH: return "no such path";
    case LIBSSH2_FX_NOT_A_DIRECTORY: return "not a directory";
    default: return "error";
  }
}

// Connects a TCP socket to host:port within the timeout; -1 with the reason in *why, and its errno in *error (0
// when the host name was not found, *nameNotFound then set).
int ConnectSocket(const std::string& host, int port, int timeoutMs, std::string* why, int* error,
                  bool* nameNotFound) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) {
    *why = gai_strerror(gai);
    *nameNotFound = gai == EAI_NONAME || gai == EAI_NODATA || gai == EAI_FAIL;
    *error = gai == EAI_SYSTEM ? errno : 0;
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      *error = errno;
      *why = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        socklen_t len = sizeof err;
        if (r == 0) err = ETIMEDOUT;
        else if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err != 0) {
      *error = err;
      *why = std::strerror(err);
      ::close(fd);
      fd = -1;
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  freeaddrinfo(list);
  return fd;
}

}  // namespace

ssize_t TTGPuttySFTP::SendOrDiscard(int socket, const void* buffer, size_t length, int flags, void** abstract) {
  if (static_cast<TTGPuttySFTP*>(*abstract)->m_impl->dead) return ssize_t(length);
  // libssh2 sends with plain send(); a peer that vanished would raise SIGPIPE and end the program.
  const ssize_t n = ::send(socket, buffer, length, flags | MSG_NOSIGNAL);
  return n < 0 ? -errno : n;
}

ssize_t TTGPuttySFTP::ReceiveAndKeep(int socket, void* buffer, size_t length, int flags, void** abstract) {
  auto* self = static_cast<TTGPuttySFTP*>(*abstract);
  if (self->m_impl->dead) return self->m_impl->deadReads++ == 0 ? -EAGAIN : -ECONNRESET;
  const ssize_t n = ::recv(socket, buffer, length, flags);
  if (n < 0) return -errno;
  std::string& kept = self->m_impl->received;
  if (n > 0 && self->m_impl->keep && kept.size() < kKeptBytes)
    kept.append(static_cast<const char*>(buffer), std::min(size_t(n), kKeptBytes - kept.size()));
  return n;
}

TTGPuttySFTP::TTGPuttySFTP(bool verbose) : m_impl(new Impl), m_verbose(verbose) { InitLibrary(); }

TTGPuttySFTP::~TTGPuttySFTP() {
  Disconnect();
  delete m_impl;
}

std::string TTGPuttySFTP::getversion() { return std::string("SFTP library libssh2 ") + libssh2_version(0); }

std::string TTGPuttySFTP::FormatFingerprint(const std::string& keyType, int bits, const unsigned char sha256[32]) {
  return keyType + " " + std::to_string(bits) + " " + qstd::StrHexPairs(sha256, 32);
}

void TTGPuttySFTP::Begin() {
  if (m_impl->session) libssh2_session_set_timeout(m_impl->session, timeoutMs);
  m_messages.clear();
  m_errorCode = -1000;
  m_failure = SftpFailure::None;
  m_socketError = 0;
  m_nameNotFound = false;
  m_sftpStatus = 0;
}

void TTGPuttySFTP::Message(const std::string& text, bool isError) {
  if (printMessage) printMessage(text, isError);
  if (m_verbose) XDbgInfo("SFTP: %s\n", text.c_str());
  m_messages += text;
  m_messages += '\n';
}

void TTGPuttySFTP::Fail(const char* operation, SftpFailure kind) {
  char* msg = nullptr;
  int code = m_impl->session ? libssh2_session_last_error(m_impl->session, &msg, nullptr, 0) : 0;
  if (code == 0) {
    m_errorCode = -1000;
    m_failure = kind;
    throw TTGPuttySFTPException(std::string(operation) + ": Unknown Error.\n" + m_messages);
  }
  // After a transport failure every further call would wait for the timeout again: the connection is dropped.
  if (IsTransportError(code)) {
    m_broken = true;
    if (kind == SftpFailure::Auth) kind = SftpFailure::Connect;  // the login was never answered
  }
  m_errorCode = -code;
  std::string text = msg ? msg : "";
  if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && m_impl->sftp) {
    const unsigned long status = libssh2_sftp_last_error(m_impl->sftp);
    m_sftpStatus = status;
    text += " (" + std::string(SftpStatusText(status)) + ")";
  }
  FailText(operation, kind, "Error " + std::to_string(-code) + ", " + text);
}

void TTGPuttySFTP::FailText(const char* operation, SftpFailure kind, const std::string& text) {
  if (m_errorCode == -1000) m_errorCode = 0;
  m_failure = kind;
  Message(std::string(operation) + ": " + text, true);
  throw TTGPuttySFTPException(std::string(operation) + ": " + text);
}

std::string TTGPuttySFTP::OnGetPassword(const std::string& prompt, bool& cancel) {
  // A server that keeps asking is refused after three answers.
  if (++m_passwordAttempts <= 3) {
    cancel = false;
    return prompt.find("Passphrase for key") != std::string::npos ? keyPassphrase : password;
  }
  cancel = true;
  Message("Password was rejected, or no password given.", true);
  return {};
}

namespace {
LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(AnswerPrompts) {
  auto* self = static_cast<TTGPuttySFTP*>(*abstract);
  for (int i = 0; i < num_prompts; ++i) {
    bool cancel = false;
    const std::string prompt(reinterpret_cast<const char*>(prompts[i].text), prompts[i].length);
    const std::string answer = self->OnGetPassword(prompt, cancel);
    responses[i].text = nullptr;
    responses[i].length = 0;
    if (cancel) continue;
    // libssh2 frees the answers with free().
    responses[i].text = static_cast<char*>(std::malloc(answer.size() + 1));
    if (!responses[i].text) continue;
    std::memcpy(responses[i].text, answer.c_str(), answer.size() + 1);
    responses[i].length = unsigned(answer.size());
  }
}
}  // namespace

void TTGPuttySFTP::connect() {
  Begin();
  Disconnect();
  m_cwd.clear();
  m_passwordAttempts = 0;
  try {
    std::string why;
    m_impl->sock = ConnectSocket(host, port, timeoutMs, &why, &m_socketError, &m_nameNotFound);
    if (m_impl->sock < 0) FailText("connect", SftpFailure::Connect, "Unable to connect to " + host + ": " + why);
    m_impl->session = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!m_impl->session) FailText("connect", SftpFailure::Connect, "Unable to start an SSH session");
    libssh2_session_callback_set(m_impl->session, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&SendOrDiscard));
    m_impl->received.clear();
    m_impl->keep = true;
    m_serverHostKeyTypes.clear();
    libssh2_session_callback_set(m_impl->session, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&ReceiveAndKeep));
    libssh2_session_set_blocking(m_impl->session, 1);
    libssh2_session_set_timeout(m_impl->session, timeoutMs);
    const int handshake = libssh2_session_handshake(m_impl->session, m_impl->sock);
    m_impl->keep = false;
    if (handshake != 0) {
      // A server whose only host keys this library cannot check (RSA with SHA-2 signatures, the default of
      // current OpenSSH for an RSA key) fails the key exchange; that is said so, not as a generic failure.
      m_serverHostKeyTypes = OfferedHostKeyTypes(m_impl->received);
      if (!m_serverHostKeyTypes.empty() && !AnyHostKeyTypeSupported(m_impl->session, m_serverHostKeyTypes))
        FailText("connect", SftpFailure::HostKeyType,
                 "The server's host key types are not supported by this SSH library: " + m_serverHostKeyTypes);
      Fail("connect", SftpFailure::Connect);
    }
    m_serverHostKeyTypes = OfferedHostKeyTypes(m_impl->received);
    m_impl->received = std::string();

    size_t keyLen = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(m_impl->session, &keyLen, &keyType);
    const char* hash = libssh2_hostkey_hash(m_impl->session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!key || !hash) FailText("connect", SftpFailure::HostKey, "The server sent no host key");
    std::string typeName;
    int bits = 0;
    DescribeKey(reinterpret_cast<const unsigned char*>(key), keyLen, &typeName, &bits);
    const std::string fingerprint =
        FormatFingerprint(typeName, bits, reinterpret_cast<const unsigned char*>(hash));
    Message("Host key fingerprint is: " + fingerprint, false);
    m_fingerprint = fingerprint;
    bool store = false;
    if (!verifyHostKey || !verifyHostKey(host, port, fingerprint, 0, store))
      FailText("connect", SftpFailure::HostKey, "Host key verification failed");

    const char* methods = libssh2_userauth_list(m_impl->session, user.c_str(), unsigned(user.size()));
    if (!methods && !libssh2_userauth_authenticated(m_impl->session)) Fail("connect", SftpFailure::Auth);
    if (methods) {
      const std::string offered = methods;
      auto offers = [&](const char* method) { return offered.find(method) != std::string::npos; };
      int rc = LIBSSH2_ERROR_AUTHENTICATION_FAILED;
      bool tried = false;
      // A key file, when one is set and the server takes keys, comes first; a refused key leaves the password.
      if (!m_keyFile.empty() && offers("publickey")) {
        bool cancel = false;
        const std::string phrase = OnGetPassword("Passphrase for key " + m_keyFile, cancel);
        rc = libssh2_userauth_publickey_fromfile_ex(m_impl->session, user.c_str(), unsigned(user.size()), nullptr,
                                                    m_keyFile.c_str(), cancel ? nullptr : phrase.c_str());
        tried = true;
        if (rc != 0) Message("The key " + m_keyFile + " was not accepted", true);
      }
      if (rc == 0) {
      } else if (offers("password")) {
        bool cancel = false;
        const std::string pw = OnGetPassword("password", cancel);
        if (!cancel)
          rc = libssh2_userauth_password_ex(m_impl->session, user.c_str(), unsigned(user.size()), pw.c_str(),
                                            unsigned(pw.size()), nullptr);
      } else if (offers("keyboard-interactive")) {
        rc = libssh2_userauth_keyboard_interactive_ex(m_impl->session, user.c_str(), unsigned(user.size()),
                                                      &AnswerPrompts);
      } else if (!tried) {
        FailText("connect", SftpFailure::Auth, "The server offers no password login (" + offered + ")");
      }
      if (rc != 0) Fail("connect", SftpFailure::Auth);
    }
    m_impl->sftp = libssh2_sftp_init(m_impl->session);
    if (!m_impl->sftp) Fail("connect", SftpFailure::Connect);
  } catch (...) {
    Disconnect();
    throw;
  }
  m_connected = true;
  Message("Connected to " + host + ":" + std::to_string(port) + " (" + negotiatedCipher() + ", " + negotiatedMac() +
              ")",
          false);
}

std::string TTGPuttySFTP::negotiatedCipher() const {
  const char* m = m_impl->session ? libssh2_session_methods(m_impl->session, LIBSSH2_METHOD_CRYPT_SC) : nullptr;
  return m ? m : "";
}

std::string TTGPuttySFTP::negotiatedMac() const {
  const char* m = m_impl->session ? libssh2_session_methods(m_impl->session, LIBSSH2_METHOD_MAC_SC) : nullptr;
  return m ? m : "";
}

void TTGPuttySFTP::setkeyfile(const std::string& keyFile) { m_keyFile = keyFile; }

void TTGPuttySFTP::ls(const std::string& directory) {
  Begin();
  if (!m_connected) FailText("ls", SftpFailure::Transfer, "Not connected");
  const std::string path = RemotePath("ls", directory);
  LIBSSH2_SFTP_HANDLE* dir = libssh2_sftp_opendir(m_impl->sftp, path.c_str());
  // A connection lost while the folder is opened is lost for every later call too.
  if (!dir) FailAndDrop("ls", SftpFailure::Transfer);
  std::vector<SftpDirEntry> batch;
  std::vector<char> name(4096), longName(4096);
  for (;;) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    longName[0] = '\0';
    const int n = libssh2_sftp_readdir_ex(dir, name.data(), name.size(), longName.data(), longName.size(), &attrs);
    if (n < 0) {
      try {
        Fail("ls", SftpFailure::Transfer);
      } catch (...) {
        ReleaseHandle(dir, true);
        if (m_broken) Disconnect();
        throw;
      }
    }
    if (n == 0) break;
    SftpDirEntry e;
    e.name.assign(name.data(), size_t(n));
    e.longName = longName.data();
    e.attrs = FromLibssh2(attrs);
    batch.push_back(std::move(e));
    if (batch.size() == kListingBatch) {
      const bool goOn = !listing || listing(batch);
      batch.clear();
      if (!goOn) break;
    }
  }
  if (!batch.empty() && listing) listing(batch);
  libssh2_sftp_closedir(dir);
}

// The upper half of a large file on a connection and thread of its own. The thread only reads and writes its own
// members; the first connection collects its byte count and its end through the lock.
struct TTGPuttySFTP::SecondHalf {
  std::unique_ptr<TTGPuttySFTP> connection;
  uint64_t from = 0;
  std::atomic<uint64_t> bytes{0};  // written so far
  uint64_t reported = 0;           // of those, handed to the progress function (first thread only)
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::string error;  // empty when the half arrived whole
  int writeError = 0;  // errno of a local write of this half that failed
  std::thread thread;

  ~SecondHalf() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  // Waits a little for the end; true once it came.
  bool WaitDone(int ms) {
    std::unique_lock<std::mutex> hold(lock);
    return ended.wait_for(hold, std::chrono::milliseconds(ms), [this] { return done; });
  }
  uint64_t TakeNewBytes() {
    const uint64_t now = bytes;
    const uint64_t fresh = now - reported;
    reported = now;
    return fresh;
  }
};

std::unique_ptr<TTGPuttySFTP::SecondHalf> TTGPuttySFTP::StartSecondHalf(const std::string& remote, int fd,
                                                                        uint64_t from) {
  auto half = std::make_unique<SecondHalf>();
  half->from = from;
  auto c = std::make_unique<TTGPuttySFTP>(false);
  c->host = host;
  c->port = port;
  c->user = user;
  c->password = password;
  c->keyPassphrase = keyPassphrase;
  c->m_keyFile = m_keyFile;
  c->timeoutMs = timeoutMs;
  c->parallelFrom = 0;
  // The very server of the first connection, or nothing: no key store is asked from this thread.
  const std::string known = m_fingerprint;
  c->verifyHostKey = [known](const std::string&, int, const std::string& fingerprint, int, bool&) {
    return !known.empty() && fingerprint == known;
  };
  try {
    c->connect();
  } catch (const std::exception& e) {
    Message(std::string("No second connection for the rest of the file: ") + e.what(), false);
    return nullptr;
  }
  half->connection = std::move(c);
  SecondHalf* h = half.get();
  h->thread = std::thread([h, remote, fd] {
    std::string error;
    try {
      h->connection->ReadRange(remote, fd, *h);
    } catch (const std::exception& e) {
      error = e.what();
    }
    const int writeError = h->connection->localWriteError();
    h->connection.reset();
    std::lock_guard<std::mutex> hold(h->lock);
    h->error = error;
    h->writeError = writeError;
    h->done = true;
    h->ended.notify_all();
  });
  return half;
}

void TTGPuttySFTP::ReadRange(const std::string& remote, int fd, SecondHalf& state) {
  Begin();
  LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open(m_impl->sftp, remote.c_str(), LIBSSH2_FXF_READ, 0);
  if (!file) Fail("getfile", SftpFailure::Transfer);
  libssh2_sftp_seek64(file, state.from);
  std::vector<char> blocks[2] = {std::vector<char>(kReadChunk), std::vector<char>(kReadChunk)};
  BackgroundWriter writer(fd, int64_t(state.from));
  for (int next = 0; !state.stop; next ^= 1) {
    std::vector<char>& buf = blocks[next];
    const ssize_t n = libssh2_sftp_read(file, buf.data(), buf.size());
    if (n < 0) {
      writer.Finish();
      try {
        Fail("getfile", SftpFailure::Transfer);  // the connection goes with this object
      } catch (...) {
        ReleaseHandle(file, false);
        throw;
      }
    }
    if (n == 0) break;
    if (!writer.Write(buf.data(), size_t(n))) break;
    state.bytes += uint64_t(n);
  }
  const bool written = writer.Finish();
  const int error = errno;
  ReleaseHandle(file, false);
  if (!written) {
    m_localWriteError = error;
    FailText("getfile", SftpFailure::Transfer, std::string("Unable to write: ") + std::strerror(error));
  }
}

void TTGPuttySFTP::getfile(const std::string& remotePath, const std::string& local, bool append) {
  Begin();
  m_localWriteError = 0;
  if (!m_connected) FailText("getfile", SftpFailure::Transfer, "Not connected");
  const std::string remote = RemotePath("getfile", remotePath);
  LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open(m_impl->sftp, remote.c_str(), LIBSSH2_FXF_READ, 0);
  if (!file) Fail("getfile", SftpFailure::Transfer);
  uint64_t size = 0;
  bool sizeKnown = false;
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  if (!append && libssh2_sftp_fstat_ex(file, &attrs, 0) == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
    size = attrs.filesize;
    sizeKnown = true;
  }
  std::string target = local;
  qstd::WorkHold hold;  // until the partial file has its name or is gone
  // A new partial file of its own name, never a leftover or a link planted in its place.
  const int fd = append ? ::open(local.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND, 0644)
                        : CreatePartialFile(local, &target, &hold);
  if (fd < 0) {
    m_localWriteError = errno;
    const std::string why = qstd::SysErrorText(errno);
    libssh2_sftp_close(file);
    FailText("getfile", SftpFailure::Transfer, "Unable to write " + target + ": " + why);
  }
  std::unique_ptr<SecondHalf> second;
  if (!append && parallelFrom > 0 && size >= parallelFrom) second = StartSecondHalf(remote, fd, size / 2);
  const uint64_t end = second ? second->from : UINT64_MAX;
  // A block asks the server for its size in read requests at once. A file of known size needs blocks no larger
  // than itself and a little more (to see its end, or what it grew by meanwhile): a folder of thousands of small
  // logs then costs a few requests per file, not a pipeline of them past each end.
  const size_t chunk = sizeKnown ? size_t(std::min<uint64_t>(kReadChunk, size + kTailChunk)) : kReadChunk;
  // Two blocks: one is written while the other is read.
  std::vector<char> blocks[2] = {std::vector<char>(chunk), std::vector<char>(chunk)};
  auto writer = std::make_unique<BackgroundWriter>(fd, append ? -1 : 0);
  // Every way out of the copy loop but success removes the partial file.
  bool fileOpen = true;
  auto abandon = [&](SftpFailure kind, const std::string* text) {
    second.reset();
    writer.reset();
    ::close(fd);
    if (!append) ::unlink(target.c_str());
    try {
      if (text) FailText("getfile", kind, *text);
      Fail("getfile", kind);
    } catch (...) {
      if (fileOpen) ReleaseHandle(file, false);
      if (m_broken) Disconnect();
      throw;
    }
  };
  // Also called with nothing new: a cancel is seen while the other half is awaited, and up to the rename.
  const auto report = [&](uint64_t own) {
    const uint64_t bytes = own + (second ? second->TakeNewBytes() : 0);
    if (progress && !progress(bytes, false)) {
      const std::string why = "Transfer cancelled";
      abandon(SftpFailure::Cancelled, &why);
    }
  };
  uint64_t offset = 0;
  for (int next = 0; offset < end; next ^= 1) {
    std::vector<char>& buf = blocks[next];
    // Near the other half's start, no more is asked than this half needs.
    const size_t want = size_t(std::min<uint64_t>(buf.size(), end - offset));
    const ssize_t n = libssh2_sftp_read(file, buf.data(), want);
    if (n < 0) abandon(SftpFailure::Transfer, nullptr);
    if (n == 0) break;
    if (!writer->Write(buf.data(), size_t(n))) {
      m_localWriteError = errno;
      const std::string why = "Unable to write " + target + ": " + std::strerror(errno);
      abandon(SftpFailure::Transfer, &why);
    }
    offset += uint64_t(n);
    report(uint64_t(n));
  }
  libssh2_sftp_close(file);
  fileOpen = false;
  if (second) {
    while (!second->WaitDone(50)) report(0);
    report(0);  // the other half's last bytes
    if (!second->error.empty()) {
      m_localWriteError = second->writeError;
      const std::string why = second->error;
      abandon(SftpFailure::Transfer, &why);
    }
    second.reset();
  }
  // Every byte has been reported: a cancel that came meanwhile still counts, as nothing has taken the file's
  // place yet.
  report(0);
  const bool written = writer->Finish();
  const int writeError = errno;
  writer.reset();
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    if (!written) errno = writeError;
    m_localWriteError = errno;
    const std::string why = "Unable to write " + target + ": " + std::strerror(errno);
    if (!append) ::unlink(target.c_str());
    FailText("getfile", SftpFailure::Transfer, why);
  }
  if (!append && ::rename(target.c_str(), local.c_str()) != 0) {
    const std::string why = "Unable to rename " + target + ": " + std::strerror(errno);
    ::unlink(target.c_str());
    FailText("getfile", SftpFailure::Transfer, why);
  }
}

std::string TTGPuttySFTP::RemotePath(const char* operation, const std::string& path) {
  if (path.empty() || path.size() > 4095) FailText(operation, SftpFailure::Transfer, "Invalid remote path");
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F)
      FailText(operation, SftpFailure::Transfer, "Invalid remote path (control character)");
  if (path[0] == '/' || m_cwd.empty()) return path;
  return m_cwd == "/" ? "/" + path : m_cwd + "/" + path;
}

void TTGPuttySFTP::FailAndDrop(const char* operation, SftpFailure kind) {
  try {
    Fail(operation, kind);
  } catch (...) {
    // A connection whose transport failed is of no further use: the next call fails at once.
    if (m_broken) Disconnect();
    throw;
  }
}

void TTGPuttySFTP::cd(const std::string& path) {
  Begin();
  if (!m_connected) FailText("cd", SftpFailure::Transfer, "Not connected");
  const std::string p = RemotePath("cd", path);
  char resolved[4096];
  const int n = libssh2_sftp_symlink_ex(m_impl->sftp, p.c_str(), unsigned(p.size()), resolved, sizeof resolved,
                                        LIBSSH2_SFTP_REALPATH);
  if (n <= 0) FailAndDrop("cd", SftpFailure::Transfer);
  const std::string folder(resolved, size_t(n));
  LIBSSH2_SFTP_ATTRIBUTES a{};
  if (libssh2_sftp_stat_ex(m_impl->sftp, folder.c_str(), unsigned(folder.size()), LIBSSH2_SFTP_STAT, &a) != 0)
    FailAndDrop("cd", SftpFailure::Transfer);
  if (!(a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) || !LIBSSH2_SFTP_S_ISDIR(a.permissions))
    FailText("cd", SftpFailure::Transfer, folder + " is no folder");
  m_cwd = folder;
}

void TTGPuttySFTP::rm(const std::string& path) {
  Begin();
  if (!m_connected) FailText("rm", SftpFailure::Transfer, "Not connected");
  const std::string p = RemotePath("rm", path);
  if (libssh2_sftp_unlink_ex(m_impl->sftp, p.c_str(), unsigned(p.size())) != 0) FailAndDrop("rm", SftpFailure::Transfer);
}

void TTGPuttySFTP::rmdir(const std::string& path) {
  Begin();
  if (!m_connected) FailText("rmdir", SftpFailure::Transfer, "Not connected");
  const std::string p = RemotePath("rmdir", path);
  if (libssh2_sftp_rmdir_ex(m_impl->sftp, p.c_str(), unsigned(p.size())) != 0)
    FailAndDrop("rmdir", SftpFailure::Transfer);
}

void TTGPuttySFTP::mkdir(const std::string& path) {
  Begin();
  if (!m_connected) FailText("mkdir", SftpFailure::Transfer, "Not connected");
  const std::string p = RemotePath("mkdir", path);
  if (libssh2_sftp_mkdir_ex(m_impl->sftp, p.c_str(), unsigned(p.size()), 0755) != 0)
    FailAndDrop("mkdir", SftpFailure::Transfer);
}

void TTGPuttySFTP::mv(const std::string& from, const std::string& to) {
  Begin();
  if (!m_connected) FailText("mv", SftpFailure::Transfer, "Not connected");
  const std::string a = RemotePath("mv", from);
  const std::string b = RemotePath("mv", to);
  if (libssh2_sftp_rename_ex(m_impl->sftp, a.c_str(), unsigned(a.size()), b.c_str(), unsigned(b.size()),
                             LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                 LIBSSH2_SFTP_RENAME_NATIVE) != 0)
    FailAndDrop("mv", SftpFailure::Transfer);
}

SftpAttributes TTGPuttySFTP::getstat(const std::string& path) {
  Begin();
  if (!m_connected) FailText("getstat", SftpFailure::Transfer, "Not connected");
  const std::string p = RemotePath("getstat", path);
  LIBSSH2_SFTP_ATTRIBUTES a{};
  if (libssh2_sftp_stat_ex(m_impl->sftp, p.c_str(), unsigned(p.size()), LIBSSH2_SFTP_STAT, &a) != 0)
    FailAndDrop("getstat", SftpFailure::Transfer);
  return FromLibssh2(a);
}

void TTGPuttySFTP::setstat(const std::string& path, const SftpAttributes& attributes) {
  Begin();
  if (!m_connected) FailText("setstat", SftpFailure::Transfer, "Not connected");
  const std::string p = RemotePath("setstat", path);
  LIBSSH2_SFTP_ATTRIBUTES a{};
  a.flags = attributes.flags;
  a.filesize = attributes.size;
  a.uid = attributes.uid;
  a.gid = attributes.gid;
  a.permissions = attributes.permissions;
  a.atime = attributes.atime;
  a.mtime = attributes.mtime;
  if (libssh2_sftp_stat_ex(m_impl->sftp, p.c_str(), unsigned(p.size()), LIBSSH2_SFTP_SETSTAT, &a) != 0)
    FailAndDrop("setstat", SftpFailure::Transfer);
}

void TTGPuttySFTP::setsize(const std::string& path, uint64_t size) {
  SftpAttributes a = getstat(path);
  // Only the size is sent back: owner and permissions stay as the server has them.
  a.flags = kSftpAttrSize;
  a.size = size;
  setstat(path, a);
}

void TTGPuttySFTP::settimes(const std::string& path, uint32_t accessTime, uint32_t modificationTime) {
  SftpAttributes a = getstat(path);
  a.flags = kSftpAttrAcModTime;
  a.atime = accessTime;
  a.mtime = modificationTime;
  setstat(path, a);
}

void TTGPuttySFTP::putfile(const std::string& local, const std::string& remote, bool append) {
  Begin();
  if (!m_connected) FailText("putfile", SftpFailure::Transfer, "Not connected");
  const std::string target = RemotePath("putfile", remote);
  const int in = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) FailText("putfile", SftpFailure::Transfer, "Unable to read " + local + ": " + std::strerror(errno));
  std::string dest = target;
  if (!append) {
    const size_t cut = target.find_last_of('/');
    dest = (cut == std::string::npos ? std::string() : target.substr(0, cut + 1)) +
           PartialFileName(cut == std::string::npos ? target : target.substr(cut + 1));
  }
  const unsigned long flags =
      LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (append ? LIBSSH2_FXF_APPEND : LIBSSH2_FXF_EXCL | LIBSSH2_FXF_TRUNC);
  LIBSSH2_SFTP_HANDLE* file =
      libssh2_sftp_open_ex(m_impl->sftp, dest.c_str(), unsigned(dest.size()), flags, 0644, LIBSSH2_SFTP_OPENFILE);
  if (!file) {
    ::close(in);
    FailAndDrop("putfile", SftpFailure::Transfer);
  }
  // Every way out but success removes the partial remote file (the connection permitting).
  auto abandon = [&](SftpFailure kind, const std::string* text) {
    ::close(in);
    try {
      if (text) FailText("putfile", kind, *text);
      Fail("putfile", kind);
    } catch (...) {
      if (file) ReleaseHandle(file, false);
      if (!append && !m_broken) libssh2_sftp_unlink_ex(m_impl->sftp, dest.c_str(), unsigned(dest.size()));
      if (m_broken) Disconnect();
      throw;
    }
  };
  if (append) {
    // Written where the remote file ends, whatever the server makes of the append flag.
    LIBSSH2_SFTP_ATTRIBUTES a{};
    if (libssh2_sftp_fstat_ex(file, &a, 0) != 0) abandon(SftpFailure::Transfer, nullptr);
    if (a.flags & LIBSSH2_SFTP_ATTR_SIZE) libssh2_sftp_seek64(file, a.filesize);
  }
  std::vector<char> buf(kReadChunk);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = "Unable to read " + local + ": " + std::strerror(errno);
      abandon(SftpFailure::Transfer, &why);
    }
    if (n == 0) break;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t w = libssh2_sftp_write(file, buf.data() + sent, size_t(n - sent));
      if (w < 0) abandon(SftpFailure::Transfer, nullptr);
      sent += w;
    }
    if (progress && !progress(uint64_t(n), true)) {
      const std::string why = "Transfer cancelled";
      abandon(SftpFailure::Cancelled, &why);
    }
  }
  ::close(in);
  const int closed = libssh2_sftp_close(file);
  file = nullptr;
  if (closed != 0) abandon(SftpFailure::Transfer, nullptr);
  if (append) return;
  const unsigned renameFlags =
      LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;
  auto rename = [&] {
    return libssh2_sftp_rename_ex(m_impl->sftp, dest.c_str(), unsigned(dest.size()), target.c_str(),
                                  unsigned(target.size()), renameFlags) == 0;
  };
  if (rename()) return;
  // A server of protocol version 3 renames onto no existing name: the older file goes only now, with the new
  // one complete beside it.
  LIBSSH2_SFTP_ATTRIBUTES a{};
  if (!m_broken &&
      libssh2_sftp_stat_ex(m_impl->sftp, target.c_str(), unsigned(target.size()), LIBSSH2_SFTP_LSTAT, &a) == 0 &&
      !LIBSSH2_SFTP_S_ISDIR(a.permissions) &&
      libssh2_sftp_unlink_ex(m_impl->sftp, target.c_str(), unsigned(target.size())) == 0 && rename())
    return;
  try {
    Fail("putfile", SftpFailure::Transfer);
  } catch (...) {
    if (!m_broken) libssh2_sftp_unlink_ex(m_impl->sftp, dest.c_str(), unsigned(dest.size()));
    if (m_broken) Disconnect();
    throw;
  }
}

void TTGPuttySFTP::ReleaseHandle(void* handle, bool folder) {
  auto* h = static_cast<LIBSSH2_SFTP_HANDLE*>(handle);
  if (!h || !m_impl->session) return;
  if (m_broken) {
    m_impl->dead = true;
    m_impl->deadReads = 0;
    libssh2_session_set_timeout(m_impl->session, std::min(timeoutMs, 1000));
  }
  if (folder)
    libssh2_sftp_closedir(h);
  else
    libssh2_sftp_close(h);
}

void TTGPuttySFTP::close() {
  if (m_connected) Disconnect();
}

void TTGPuttySFTP::Disconnect() {
  m_connected = false;
  // A broken connection is not closed politely: that would wait for a server that does not answer.
  if (m_broken && m_impl->sock >= 0) ::shutdown(m_impl->sock, SHUT_RDWR);
  if (m_broken) {
    m_impl->dead = true;
    m_impl->deadReads = 1;
  }
  m_broken = false;
  if (m_impl->sftp) libssh2_sftp_shutdown(m_impl->sftp);
  m_impl->sftp = nullptr;
  if (m_impl->session) {
    libssh2_session_disconnect(m_impl->session, "Closing");
    libssh2_session_free(m_impl->session);
  }
  m_impl->session = nullptr;
  if (m_impl->sock >= 0) ::close(m_impl->sock);
  m_impl->sock = -1;
  m_impl->dead = false;
}

}  // namespace dolv
