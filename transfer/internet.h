// The two network transports of the adapters over libcurl: an HTTPS connection whose login cookie and TLS
// connection serve the requests after it, and an FTP connection that keeps one control connection for a whole
// operation. Connection failures carry the system error codes the connection step sorts them by.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dolv {

// System error codes of failed internet operations.
inline constexpr int kInetTimeout = 12002;
inline constexpr int kInetExtendedError = 12003;
inline constexpr int kInetNameNotResolved = 12007;
inline constexpr int kInetIncorrectUserName = 12013;
inline constexpr int kInetIncorrectPassword = 12014;
inline constexpr int kInetLoginFailure = 12015;
inline constexpr int kInetCannotConnect = 12029;
inline constexpr int kInetConnectionAborted = 12030;
inline constexpr int kInetHostKeyChanged = 12046;
inline constexpr int kInetSecurityChannelError = 12157;
// Not one of the system's codes: an adapter's certificate or host key, first seen or newly accepted, could not
// be stored, so it was not trusted and nothing was sent to the adapter.
inline constexpr int kInetCertificateNotKept = 12900;

// A failed connection or request: the system error code and, when there is one, the server's or library's text.
class CInternetException : public std::runtime_error {
 public:
  CInternetException(int code, const std::string& text) : std::runtime_error(text), m_code(code) {}
  int Code() const { return m_code; }
  // The text, or false when there is none.
  bool GetErrorMessage(std::string* out) const;

 private:
  int m_code;
};

// The ports an adapter of unknown generation is tried on and given. Replaceable so that tests run their servers
// on free ports of the loopback address.
struct AdapterPorts {
  int https = 443;
  int sftp = 22;
  int http = 80;
  int ftp = 21;
};
AdapterPorts GetAdapterPorts();
void SetAdapterPorts(const AdapterPorts& ports);

// The most a REST answer may hold: the adapters answer with a few kilobytes of JSON or INI text, and an answer
// is kept in memory whole.
inline constexpr uint64_t kMaxRestAnswerBytes = 1024 * 1024;

// How a request that got no answer failed, for the generation probe: the host answered but not with HTTPS
// (connection refused, TLS failed), the host could not be reached at all (name, route, timeout), or it showed a
// certificate other than the one pinned for it, one that could not be kept as its pin, or the certificate could
// not be checked at all (in none of the three was anything sent to it).
enum class NetFailure { None, Refused, Unreachable, CertificateChanged, CertificateNotKept, CheckUnavailable, Other };

// How the certificate check is handed to libcurl: set() sets one of its options (CURLOPT_SSL_CTX_FUNCTION,
// CURLOPT_SSL_CTX_DATA, CURLOPT_PREREQFUNCTION, CURLOPT_PREREQDATA) and returns libcurl's result. Replaceable so
// that tests can stand in for a libcurl that refuses them, as one built on another TLS library does; empty
// restores the plain call.
using TlsOptionHook = std::function<int(int option, const std::function<int()>& set)>;
void SetTlsOptionHook(TlsOptionHook hook);

// One HTTPS connection to an adapter's REST interface. The adapters carry self-signed certificates issued to no
// particular name, so no authority vouches for them; instead the certificate is pinned: each new TLS
// connection is judged once its handshake has completed, before any request (and so the password) goes out on
// it.
class CHttpsConnection {
 public:
  CHttpsConnection(const std::string& host, int port, const std::string& user, const std::string& password,
                   int connectTimeoutMs);
  ~CHttpsConnection();
  CHttpsConnection(const CHttpsConnection&) = delete;
  CHttpsConnection& operator=(const CHttpsConnection&) = delete;

  // Sends one request. headers: lines joined by "\r\n" (a last line end may be missing). True when an answer
  // came, with its status code and body; false with errorCode, errorText and failure set. An answer body that
  // grows past maxAnswerBytes ends the transfer there: false, with answerTooLarge set.
  bool Request(const std::string& verb, const std::string& path, const std::string& headers,
               const std::string& body, int* status, std::string* answer);

  int errorCode = 0;
  // What failed, in the user's language, naming the host and port (net_failure_text.h), with the library's text as
  // its detail where the library failed.
  std::string errorText;
  NetFailure failure = NetFailure::None;
  int receiveTimeoutMs = 10000;
  uint64_t maxAnswerBytes = kMaxRestAnswerBytes;
  bool answerTooLarge = false;  // of the last request

  enum class CertificateVerdict { Accept, Changed, NotKept };
  // Asked once for each new TLS connection with the SHA-256 fingerprint of the certificate shown, after the
  // handshake has completed (so the server has proved that it holds the certificate's key: a handshake that
  // fails before is never asked about) and before anything is sent on the connection. Changed ends the request
  // with NetFailure::CertificateChanged and kInetHostKeyChanged, detail being the pin the certificate differs
  // from; NotKept with NetFailure::CertificateNotKept and kInetCertificateNotKept, detail being the errorText.
  // Nothing is sent then. Not set: any certificate is taken.
  std::function<CertificateVerdict(const std::string& fingerprint, std::string* detail)> checkCertificate;
  // The certificate this object's connections were accepted with; empty until one was. A later TLS connection of
  // this object (the adapter dropped the first) that shows another one is refused as changed in its handshake.
  std::string pinnedCertificate;
  // After a request refused with NetFailure::CertificateChanged: the pin the certificate shown differs from.
  std::string changedFrom;
  // The fingerprint of the certificate the adapter showed on this object's last new TLS connection; empty when
  // none was shown (no TLS, or a resumed session).
  std::string peerCertificate;
  // Polled while a request runs; set, it ends the request (NetFailure::Other). Not owned; may be none.
  const std::atomic<uint8_t>* cancel = nullptr;

  // What the certificate check of one request works with; filled on the connection's thread.
  struct CertificateCheck {
    std::string expected;  // pinnedCertificate
    std::string seen;      // SHA-256 of the certificate's DER form, lower-case hex pairs joined by ':'
    bool mismatch = false;
    std::string changedFrom;
    const std::function<CertificateVerdict(const std::string&, std::string*)>* judge = nullptr;
    bool notKept = false;
    std::string whyNotKept;
  };

 private:
  void* m_curl;
  CertificateCheck m_check;
  std::string m_host;
  int m_port;
  std::string m_base;
  std::string m_user;
  std::string m_password;
  int m_connectTimeoutMs;
};

// One entry of an FTP listing.
struct FtpEntry {
  std::string name;
  uint64_t size = 0;
  bool directory = false;
  bool file = false;  // a plain file (not a folder, link or device)
};

// Parses the lines of an FTP LIST answer in Unix ("ls -l") or DOS form; lines of neither form are left out.
std::vector<FtpEntry> ParseFtpListing(const std::string& text);

// One FTP connection: login, a current remote folder kept by the client, listings, copies in both directions and
// removal. Paths may be absolute or relative to the current folder; a path with control characters is refused
// (it would end the command line early and smuggle in a command of its own).
class CFtpClient {
 public:
  CFtpClient(const std::string& host, int port, const std::string& user, const std::string& password,
             bool passive, int connectTimeoutMs);
  ~CFtpClient();
  CFtpClient(const CFtpClient&) = delete;
  CFtpClient& operator=(const CFtpClient&) = delete;

  // Logs in; throws CInternetException (12014 for a refused login, 12029 when no connection came about).
  void Connect();
  // Changes the current folder when the server has it.
  bool SetCurrentDirectory(const std::string& path);
  // withHidden asks for names beginning with a dot too ("LIST -a"), which servers such as vsftpd leave out of a
  // plain listing. On failure, folderNotEntered tells a folder the server has not from one it would not list.
  bool List(const std::string& path, std::vector<FtpEntry>* out, bool withHidden = false);
  // Called with the bytes received so far; false stops the copy.
  using Progress = std::function<bool(uint64_t received)>;
  // Copies a remote file into a partial file beside local (partial_file.h) and renames that over local only when
  // the whole file came: the
  // server ended the transfer cleanly, at least one byte arrived and at least expectedSize bytes (when not 0).
  // A failed or stopped copy leaves local as it was.
  bool Get(const std::string& remote, const std::string& local, uint64_t expectedSize, const Progress& progress);
  // Uploads under a work name beside remote (partial_file.h) and renames that over remote only when the server
  // took the whole file; a failed upload or a refused rename leaves remote as it was, and the work copy is
  // removed unless the connection broke. Work copies of remote that earlier uploads left when their connection
  // broke are removed first, where the server lists hidden names.
  bool Put(const std::string& local, const std::string& remote);
  bool Remove(const std::string& remote);
  void Close();
  // The absolute form of a path against the current folder; false for a path with control characters.
  bool Resolve(const std::string& path, std::string* out) const;
  const std::string& CurrentDirectory() const { return m_cwd; }

  int receiveTimeoutMs = 10000;
  // Polled while Get runs, also before the first byte of the file; set, it ends the copy as cancelled. Not owned;
  // may be none.
  const std::atomic<uint8_t>* cancel = nullptr;
  std::string lastError;  // the last failure as the user reads it (net_failure_text.h)
  int lastCode = 0;       // system error code of the last failure
  // After a List that failed: true when the server would not change into the folder (it has none of that name),
  // false when the listing itself was refused or the connection failed.
  bool folderNotEntered = false;
  // Set when the server stopped answering or the connection broke: every later operation fails at once with the
  // first failure's code and text, instead of waiting out a time-out of its own, and the control connection is
  // shut down, so that closing sends nothing more either.
  bool broken = false;
  // The errno of the first local write of a copy that failed on this connection (ENOSPC for a full disk); 0 while
  // none has. Kept: a full disk stays full for the files after it.
  int localWriteError = 0;

 private:
  void Prepare(const std::string& absolutePath, bool directory);
  bool Perform(const char* what);
  // Sends the commands in turn on the control connection; false at the first one the server refuses.
  bool Quote(const std::vector<std::string>& commands, const char* what);
  bool Usable() const { return m_curl && !broken; }
  void RemoveWorkCopies(const std::string& folder, const std::string& name);
  std::string Url(const std::string& absolutePath, bool directory) const;

  // A transfer whose data stopped coming: no new byte within receiveTimeoutMs after the first one. goOn, when
  // set, is asked too, also while the server has sent nothing yet: false ends the transfer as cancelled.
  struct StallWatch {
    int64_t bytes = 0;
    int64_t lastChangeMs = 0;
    int timeoutMs = 10000;
    bool stalled = false;
    std::function<bool()> goOn;
    bool cancelled = false;
  };

  void* m_curl;
  StallWatch m_stall;
  std::string m_host;
  int m_port;
  std::string m_user;
  std::string m_password;
  bool m_passive;
  int m_connectTimeoutMs;
  std::string m_cwd = "/";
  bool m_loggedIn = false;  // the login went through: a time-out from now on is the receive time-out
  int m_lastCurlCode = 0;   // of the last Perform
  char m_errorBuffer[256] = {};
};

}  // namespace dolv
