// HTTPS and FTP over libcurl.
#include "transfer/internet.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/string_table.h"
#include "support/strutil.h"
#include "support/workfiles.h"
#include "support/xdbg.h"
#include "transfer/net_failure_text.h"
#include "transfer/partial_file.h"

namespace dolv {
namespace {

std::mutex g_portsLock;
AdapterPorts g_ports;
TlsOptionHook g_tlsOptionHook;

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t AppendToString(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// An answer kept in memory up to a bound; a byte more ends the transfer.
struct BoundedAnswer {
  std::string text;
  uint64_t limit = 0;
  bool over = false;
};

size_t AppendBounded(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<BoundedAnswer*>(user);
  const size_t n = size * count;
  if (n > a->limit - a->text.size()) {
    a->over = true;
    return 0;
  }
  a->text.append(data, n);
  return n;
}

// The system error code of a libcurl failure, and whether the host answered at all.
int MapCurlError(CURLcode rc, CURL* h, NetFailure* kind) {
  NetFailure k = NetFailure::Other;
  int code = kInetExtendedError;
  switch (rc) {
    case CURLE_LOGIN_DENIED:
      code = kInetIncorrectPassword;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      code = kInetNameNotResolved;
      k = NetFailure::Unreachable;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      code = kInetTimeout;
      k = NetFailure::Unreachable;
      break;
    case CURLE_COULDNT_CONNECT: {
      long osErrno = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
      code = kInetCannotConnect;
      k = osErrno == ECONNREFUSED ? NetFailure::Refused : NetFailure::Unreachable;
      break;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
      // Something answered on the port, but not with TLS or not with the protocol asked for.
      code = kInetCannotConnect;
      k = NetFailure::Refused;
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      code = kInetConnectionAborted;
      break;
    default:
      break;
  }
  if (kind) *kind = k;
  return code;
}

// Failures after which the connection cannot be trusted with another command: the server went silent, the
// connection dropped, or it answered with something that is not FTP. A missing or refused file is not one.
bool IsTransportFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_PORT_FAILED:
      return true;
    default:
      return false;
  }
}

std::string ErrorText(CURLcode rc, const char* buffer) {
  return buffer && *buffer ? std::string(buffer) : std::string(curl_easy_strerror(rc));
}

// libcurl takes the time-outs of a connection that stopped sending in whole seconds.
long ReceiveSeconds(int milliseconds) { return milliseconds > 999 ? milliseconds / 1000 : 1; }

int ConnectTimeout(int milliseconds) { return milliseconds > 0 ? milliseconds : 30000; }

// The user's text of a libcurl failure at host:port: what failed and where, libcurl's own words as the detail.
// connected: the transfer had got past making its connection, so that a time-out was the receive time-out.
std::string FailureText(CURLcode rc, CURL* h, const char* buffer, const NetPlace& at, bool connected,
                        int connectTimeoutMs, int receiveTimeoutMs) {
  long osErrno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  const NetProblem problem = CurlProblem(int(rc), connected, osErrno);
  NetPlace place = at;
  place.timeoutMs = problem == NetProblem::Stalled ? int(ReceiveSeconds(receiveTimeoutMs) * 1000)
                                                   : ConnectTimeout(connectTimeoutMs);
  return NetFailureText(problem, place, ErrorText(rc, buffer));
}

bool HasControlChars(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string HostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

// Splits after "\r\n" or "\n" into header lines, the empty ones left out.
curl_slist* HeaderList(const std::string& headers) {
  curl_slist* list = nullptr;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) list = curl_slist_append(list, line.c_str());
    start = end + 1;
  }
  return list;
}

struct GetState {
  int fd = -1;
  uint64_t received = 0;
  int writeError = 0;  // errno of the local write that failed
  const CFtpClient::Progress* progress = nullptr;
  bool stopped = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<GetState*>(user);
  const size_t n = size * count;
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(s->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      s->writeError = errno;
      return 0;
    }
    done += size_t(w);
  }
  s->received += n;
  if (s->progress && *s->progress && !(*s->progress)(s->received)) {
    s->stopped = true;
    return 0;
  }
  return n;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libcurl's own low-speed check averages over several seconds; this one ends a transfer one receive time-out
// after its data stopped, so that a server that went silent costs one time-out, not several.
template <class Watch>
int WatchForStall(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* w = static_cast<Watch*>(user);
  // A cancel is seen while the server keeps silent too (before the first byte of a file), not only when data come.
  if (w->goOn && !w->goOn()) {
    w->cancelled = true;
    return 1;
  }
  const int64_t bytes = int64_t(downloaded) + int64_t(uploaded);
  const int64_t now = NowMs();
  if (bytes != w->bytes) {
    w->bytes = bytes;
    w->lastChangeMs = now;
    return 0;
  }
  // libcurl calls in about once a second while nothing comes: the transfer ends within that of the time-out.
  if (bytes > 0 && now - w->lastChangeMs >= w->timeoutMs) {
    w->stalled = true;
    return 1;
  }
  return 0;
}

// The certificate check of an adapter's TLS handshake, in place of the chain check no authority could pass. It
// notes the certificate shown; whether it is trusted is decided once the handshake has completed
// (JudgeCertificate). Only a connection made anew within one object is refused here already: it must show the
// certificate the object's first connection was accepted with.
int NoteCertificate(X509_STORE_CTX* store, void* arg) {
  auto* check = static_cast<CHttpsConnection::CertificateCheck*>(arg);
  X509* cert = X509_STORE_CTX_get0_cert(store);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!check || !cert || !X509_digest(cert, EVP_sha256(), md, &n)) return 0;
  check->seen = qstd::StrHexPairs(md, n);
  if (!check->expected.empty() && !qstd::StrEqualNoCase(check->seen, check->expected)) {
    check->mismatch = true;
    check->changedFrom = check->expected;
    return 0;
  }
  return 1;
}

// Called by libcurl once a connection is ready and before the request goes out on it. The handshake of a new
// connection has completed by then: the server has shown that it holds the key of the certificate noted, so
// only now may the certificate become a pin. A connection reused, or a session resumed, showed none in this
// request: it was judged at its own handshake.
int JudgeCertificate(void* arg, char*, char*, int, int) {
  auto* check = static_cast<CHttpsConnection::CertificateCheck*>(arg);
  if (!check) return CURL_PREREQFUNC_ABORT;
  if (check->seen.empty()) return CURL_PREREQFUNC_OK;
  if (check->judge && *check->judge) {
    std::string detail;
    switch ((*check->judge)(check->seen, &detail)) {
      case CHttpsConnection::CertificateVerdict::Accept:
        break;
      case CHttpsConnection::CertificateVerdict::Changed:
        check->mismatch = true;
        check->changedFrom = detail;
        return CURL_PREREQFUNC_ABORT;
      case CHttpsConnection::CertificateVerdict::NotKept:
        check->notKept = true;
        check->whyNotKept = detail;
        return CURL_PREREQFUNC_ABORT;
    }
  }
  // The object's later connections must show the same certificate.
  check->expected = check->seen;
  return CURL_PREREQFUNC_OK;
}

CURLcode SetUpTls(CURL*, void* sslContext, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  // Without a verify mode the result of the check would be ignored.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, NoteCertificate, arg);
  return CURLE_OK;
}

// Hands the certificate check to libcurl. False, with the reason, when libcurl does not run OpenSSL or refuses
// the check: it would then connect without checking anything.
bool InstallCertificateCheck(CURL* h, CHttpsConnection::CertificateCheck* check, std::string* reason) {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  if (!v || !v->ssl_version || std::strncmp(v->ssl_version, "OpenSSL/", 8) != 0) {
    *reason = v && v->ssl_version ? v->ssl_version : "libcurl without TLS";
    return false;
  }
  TlsOptionHook hook;
  {
    std::lock_guard<std::mutex> lock(g_portsLock);
    hook = g_tlsOptionHook;
  }
  const std::pair<CURLoption, std::function<int()>> options[] = {
      {CURLOPT_SSL_CTX_FUNCTION, [&] { return int(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, SetUpTls)); }},
      {CURLOPT_SSL_CTX_DATA, [&] { return int(curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, check)); }},
      {CURLOPT_PREREQFUNCTION, [&] { return int(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, JudgeCertificate)); }},
      {CURLOPT_PREREQDATA, [&] { return int(curl_easy_setopt(h, CURLOPT_PREREQDATA, check)); }}};
  for (const auto& [option, set] : options) {
    const int rc = hook ? hook(int(option), set) : set();
    if (rc != CURLE_OK) {
      *reason = curl_easy_strerror(CURLcode(rc));
      return false;
    }
  }
  return true;
}

int StopWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<uint8_t>*>(user);
  return cancel && *cancel ? 1 : 0;
}

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* user) {
  return fread(buffer, size, count, static_cast<FILE*>(user));
}

// The next blank-separated field of a listing line, from pos on.
bool NextField(const std::string& line, size_t* pos, std::string* field) {
  size_t p = line.find_first_not_of(' ', *pos);
  if (p == std::string::npos) return false;
  size_t e = line.find(' ', p);
  if (e == std::string::npos) e = line.size();
  *field = line.substr(p, e - p);
  *pos = e;
  return true;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool CInternetException::GetErrorMessage(std::string* out) const {
  if (!out || !*what()) return false;
  *out = what();
  return true;
}

AdapterPorts GetAdapterPorts() {
  std::lock_guard<std::mutex> lock(g_portsLock);
  return g_ports;
}

void SetAdapterPorts(const AdapterPorts& ports) {
  std::lock_guard<std::mutex> lock(g_portsLock);
  g_ports = ports;
}

void SetTlsOptionHook(TlsOptionHook hook) {
  std::lock_guard<std::mutex> lock(g_portsLock);
  g_tlsOptionHook = std::move(hook);
}

// ---- HTTPS ----

CHttpsConnection::CHttpsConnection(const std::string& host, int port, const std::string& user,
                                   const std::string& password, int connectTimeoutMs)
    : m_host(host), m_port(port), m_user(user), m_password(password), m_connectTimeoutMs(connectTimeoutMs) {
  EnsureCurl();
  m_curl = curl_easy_init();
  m_base = "https://" + HostForUrl(host) + ":" + std::to_string(port);
  if (CURL* h = static_cast<CURL*>(m_curl)) {
    // The login's session cookie must go with the later requests, as the adapter expects.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  }
}

CHttpsConnection::~CHttpsConnection() {
  if (m_curl) curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

bool CHttpsConnection::Request(const std::string& verb, const std::string& path, const std::string& headers,
                               const std::string& body, int* status, std::string* answer) {
  errorCode = 0;
  errorText.clear();
  failure = NetFailure::None;
  answerTooLarge = false;
  CURL* h = static_cast<CURL*>(m_curl);
  if (!h) {
    errorCode = kInetExtendedError;
    errorText = LoadString(IDS_NET_NOT_STARTED);
    failure = NetFailure::Other;
    return false;
  }
  if (HasControlChars(path)) {
    errorCode = kInetExtendedError;
    errorText = LoadString(IDS_NET_INVALID_PATH);
    failure = NetFailure::Other;
    return false;
  }
  BoundedAnswer received;
  received.limit = maxAnswerBytes;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const std::string url = m_base + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Adapters carry self-signed certificates issued to no particular name: no authority and no name check, but
  // the pin, checked in the handshake.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  m_check.expected = pinnedCertificate;
  m_check.seen.clear();
  m_check.mismatch = false;
  m_check.changedFrom.clear();
  m_check.judge = checkCertificate ? &checkCertificate : nullptr;
  m_check.notKept = false;
  m_check.whyNotKept.clear();
  changedFrom.clear();
  std::string reason;
  if (!InstallCertificateCheck(h, &m_check, &reason)) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    errorCode = kInetSecurityChannelError;
    errorText = FormatString(IDS_TLS_CHECK_UNAVAILABLE, m_host, reason);
    failure = NetFailure::CheckUnavailable;
    XDbgInfo("HTTPS %s at %s: certificate check not set up (%s); nothing sent\n", path.c_str(), m_host.c_str(),
             reason.c_str());
    return false;
  }
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, cancel ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, cancel ? StopWhenCancelled : nullptr);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancel);
  curl_easy_setopt(h, CURLOPT_USERNAME, m_user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, m_password.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeout(m_connectTimeoutMs)));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, ReceiveSeconds(receiveTimeoutMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(ConnectTimeout(m_connectTimeoutMs)) + long(receiveTimeoutMs) * 6);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBounded);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  curl_slist* list = HeaderList(headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (verb == "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb == "POST" ? nullptr : verb.c_str());
  }
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(list);
  // A reused connection shows no certificate: the one of its handshake stays on record.
  if (!m_check.seen.empty()) peerCertificate = m_check.seen;
  if (m_check.notKept) {
    errorCode = kInetCertificateNotKept;
    errorText = m_check.whyNotKept.empty() ? ErrorText(rc, errorBuffer) : m_check.whyNotKept;
    failure = NetFailure::CertificateNotKept;
    XDbgInfo("HTTPS %s at %s: certificate %s could not be kept; nothing sent\n", path.c_str(), m_host.c_str(),
             m_check.seen.c_str());
    return false;
  }
  if (m_check.mismatch) {
    errorCode = kInetHostKeyChanged;
    errorText = LoadString(IDS_FINGERPRINT_MISMATCH);
    failure = NetFailure::CertificateChanged;
    changedFrom = m_check.changedFrom;
    XDbgInfo("HTTPS %s at %s: certificate %s is not the pinned %s; nothing sent\n", path.c_str(), m_host.c_str(),
             m_check.seen.c_str(), changedFrom.c_str());
    return false;
  }
  // Accepted at this object's first connection: the pin of its later ones.
  pinnedCertificate = m_check.expected;
  if (received.over) {
    // No adapter answers with that much; the rest is never read (libcurl drops the connection, not the cookie).
    answerTooLarge = true;
    errorCode = kInetExtendedError;
    errorText = FormatString(IDS_REST_ANSWER_TOO_LARGE, m_host, std::to_string(maxAnswerBytes));
    failure = NetFailure::Other;
    XDbgInfo("HTTPS %s %s at %s: %s, transfer stopped\n", verb.c_str(), path.c_str(), m_host.c_str(),
             errorText.c_str());
    return false;
  }
  if (rc != CURLE_OK) {
    errorCode = MapCurlError(rc, h, &failure);
    // A request that got as far as its transfer (on a new or a kept connection) waited out the receive time-out.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    errorText = FailureText(rc, h, errorBuffer, {m_host, m_port, "HTTPS", 0}, pretransfer > 0, m_connectTimeoutMs,
                            receiveTimeoutMs);
    XDbgInfo("HTTPS %s %s at %s: %s\n", verb.c_str(), path.c_str(), m_host.c_str(), errorText.c_str());
    return false;
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code <= 0) {
    errorCode = kInetExtendedError;
    errorText = LoadString(IDS_NET_NO_STATUS);
    failure = NetFailure::Other;
    return false;
  }
  if (status) *status = int(code);
  if (answer) *answer = std::move(received.text);
  return true;
}

// ---- FTP listing ----

std::vector<FtpEntry> ParseFtpListing(const std::string& text) {
  std::vector<FtpEntry> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    FtpEntry e;
    size_t pos = 0;
    std::string f;
    const char kind = line[0];
    if (std::strchr("-dlbcps", kind) && line.size() > 10) {
      // Unix: mode, links, owner, group, size, month, day, time or year, name (which may hold blanks).
      std::string fields[8];
      bool ok = true;
      for (auto& field : fields) ok = ok && NextField(line, &pos, &field);
      if (!ok || !AllDigits(fields[4])) continue;
      if (pos >= line.size() || line[pos] != ' ') continue;
      e.name = line.substr(pos + 1);
      e.size = std::strtoull(fields[4].c_str(), nullptr, 10);
      e.directory = kind == 'd';
      e.file = kind == '-';
      if (kind == 'l') {
        const size_t arrow = e.name.find(" -> ");
        if (arrow != std::string::npos) e.name.resize(arrow);
      }
    } else if (line.size() > 17 && std::isdigit(static_cast<unsigned char>(kind))) {
      // DOS: date, time, "<DIR>" or size, name.
      std::string date, time, sizeOrDir;
      if (!NextField(line, &pos, &date) || !NextField(line, &pos, &time) || !NextField(line, &pos, &sizeOrDir))
        continue;
      const size_t nameStart = line.find_first_not_of(' ', pos);
      if (nameStart == std::string::npos) continue;
      e.name = line.substr(nameStart);
      if (sizeOrDir == "<DIR>") {
        e.directory = true;
      } else if (AllDigits(sizeOrDir)) {
        e.size = std::strtoull(sizeOrDir.c_str(), nullptr, 10);
        e.file = true;
      } else {
        continue;
      }
    } else {
      continue;
    }
    if (!e.name.empty()) out.push_back(std::move(e));
  }
  return out;
}

// ---- FTP ----

CFtpClient::CFtpClient(const std::string& host, int port, const std::string& user, const std::string& password,
                       bool passive, int connectTimeoutMs)
    : m_host(host),
      m_port(port),
      m_user(user),
      m_password(password),
      m_passive(passive),
      m_connectTimeoutMs(connectTimeoutMs) {
  EnsureCurl();
  m_curl = curl_easy_init();
}

CFtpClient::~CFtpClient() { Close(); }

void CFtpClient::Close() {
  if (m_curl) curl_easy_cleanup(static_cast<CURL*>(m_curl));
  m_curl = nullptr;
}

bool CFtpClient::Resolve(const std::string& path, std::string* out) const {
  if (HasControlChars(path)) return false;
  std::vector<std::string> parts;
  const std::string full = !path.empty() && path[0] == '/' ? path : m_cwd + "/" + path;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string r;
  for (const auto& p : parts) r += "/" + p;
  *out = r.empty() ? "/" : r;
  return true;
}

std::string CFtpClient::Url(const std::string& absolutePath, bool directory) const {
  CURL* h = static_cast<CURL*>(m_curl);
  // "%2F" first: the path starts at the server's root, not at the login folder.
  std::string url = "ftp://" + HostForUrl(m_host) + ":" + std::to_string(m_port) + "/%2F";
  size_t start = 1;
  bool first = true;
  while (start < absolutePath.size()) {
    size_t end = absolutePath.find('/', start);
    if (end == std::string::npos) end = absolutePath.size();
    const std::string part = absolutePath.substr(start, end - start);
    char* escaped = curl_easy_escape(h, part.c_str(), int(part.size()));
    if (!first) url += "/";
    url += escaped ? escaped : "";
    curl_free(escaped);
    first = false;
    start = end + 1;
  }
  if (directory) url += "/";
  return url;
}

void CFtpClient::Prepare(const std::string& absolutePath, bool directory) {
  CURL* h = static_cast<CURL*>(m_curl);
  // A reset keeps the control connection, so one login serves the whole operation.
  curl_easy_reset(h);
  m_errorBuffer[0] = '\0';
  const std::string url = Url(absolutePath, directory);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer);
  curl_easy_setopt(h, CURLOPT_USERNAME, m_user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, m_password.c_str());
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
  if (!m_passive) curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeout(m_connectTimeoutMs)));
  const long seconds = ReceiveSeconds(receiveTimeoutMs);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
  m_stall = StallWatch();
  m_stall.timeoutMs = receiveTimeoutMs > 0 ? receiveTimeoutMs : 10000;
  m_stall.lastChangeMs = NowMs();
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &WatchForStall<StallWatch>);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &m_stall);
}

bool CFtpClient::Perform(const char* what) {
  CURL* h = static_cast<CURL*>(m_curl);
  const CURLcode rc = curl_easy_perform(h);
  m_lastCurlCode = int(rc);
  if (rc == CURLE_OK) return true;
  lastCode = MapCurlError(rc, h, nullptr);
  // Until the login has gone through, the connect time-out runs (libcurl counts the greeting and the login in).
  const NetPlace place{m_host, m_port, "FTP", 0};
  lastError = FailureText(rc, h, m_errorBuffer, place, m_loggedIn, m_connectTimeoutMs, receiveTimeoutMs);
  broken = IsTransportFailure(rc);
  if (rc == CURLE_ABORTED_BY_CALLBACK && m_stall.stalled) {
    lastCode = kInetTimeout;
    NetPlace stalled = place;
    stalled.timeoutMs = m_stall.timeoutMs;
    lastError = NetFailureText(NetProblem::Stalled, stalled, std::string());
    broken = true;
  } else if (rc == CURLE_ABORTED_BY_CALLBACK && m_stall.cancelled) {
    // Cancelled while the server may still owe the answer to a command: the connection is given up like a
    // silent one, so that closing it waits for nothing.
    lastError = LoadString(IDS_DOWNLOAD_CANCELED);
    broken = true;
  }
  if (broken) {
    // The library may still hold the control connection as good (a stall found by the watch above, while it
    // waited for the server's word on a finished transfer) and would send QUIT on it at close, then wait out
    // another time-out for the answer. A connection given up is asked nothing more: shut down, the QUIT fails
    // at once.
    curl_socket_t s = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &s) == CURLE_OK && s != CURL_SOCKET_BAD)
      shutdown(s, SHUT_RDWR);
  }
  XDbgInfo("FTP %s: %s%s\n", what, lastError.c_str(), broken ? " (connection given up)" : "");
  return false;
}

void CFtpClient::Connect() {
  if (!m_curl) throw CInternetException(kInetExtendedError, LoadString(IDS_NET_NOT_STARTED));
  Prepare("/", true);
  curl_easy_setopt(static_cast<CURL*>(m_curl), CURLOPT_NOBODY, 1L);
  m_loggedIn = false;
  if (!Perform("login")) throw CInternetException(lastCode, lastError);
  m_loggedIn = true;
  m_cwd = "/";
}

bool CFtpClient::SetCurrentDirectory(const std::string& path) {
  std::string abs;
  if (!Usable() || !Resolve(path, &abs)) return false;
  Prepare(abs, true);
  curl_easy_setopt(static_cast<CURL*>(m_curl), CURLOPT_NOBODY, 1L);
  if (!Perform("CWD")) return false;
  m_cwd = abs;
  return true;
}

bool CFtpClient::List(const std::string& path, std::vector<FtpEntry>* out, bool withHidden) {
  std::string abs;
  folderNotEntered = false;
  if (!Usable() || !out || !Resolve(path, &abs)) return false;
  std::string text;
  Prepare(abs, true);
  CURL* h = static_cast<CURL*>(m_curl);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &text);
  if (withHidden) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "LIST -a");
  if (!Perform("LIST")) {
    // libcurl changes into the folder first (one CWD); a refused LIST after it is another failure.
    folderNotEntered = m_lastCurlCode == CURLE_REMOTE_ACCESS_DENIED;
    return false;
  }
  *out = ParseFtpListing(text);
  return true;
}

bool CFtpClient::Get(const std::string& remote, const std::string& local, uint64_t expectedSize,
                     const Progress& progress) {
  std::string abs;
  if (!Usable() || !Resolve(remote, &abs) || abs == "/") return false;
  std::string part;
  qstd::WorkHold hold;  // until the partial file has its name or is gone
  GetState state;
  state.fd = CreatePartialFile(local, &part, &hold);
  if (state.fd < 0) {
    if (!localWriteError) localWriteError = errno;
    lastError = FormatString(IDS_CANT_OPEN_OUTPUT, local);
    lastCode = kInetExtendedError;
    XDbgInfo("%s\n", lastError.c_str());
    return false;
  }
  state.progress = &progress;
  Prepare(abs, false);
  CURL* h = static_cast<CURL*>(m_curl);
  // Large pieces: fewer calls and writes for a file of hundreds of megabytes.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  // Looked at also while the server is silent at the request: a cancel then ends the wait at once.
  m_stall.goOn = [&] {
    if (!cancel || !*cancel) return true;
    state.stopped = true;
    return false;
  };
  bool ok = Perform("RETR");
  m_stall.goOn = nullptr;
  if (close(state.fd) != 0) {
    if (!state.writeError) state.writeError = errno;
    ok = false;
  }
  if (state.writeError) {
    // The library would only say that it failed to write; the user learns which file and why.
    ok = false;
    lastError = FormatString(IDS_LOCAL_WRITE_FAILED, local, std::strerror(state.writeError));
    lastCode = kInetExtendedError;
    if (!localWriteError) localWriteError = state.writeError;
    XDbgInfo("FTP RETR: %s\n", lastError.c_str());
  }
  if (ok && state.received == 0) {
    lastError = FormatString(IDS_REMOTE_FILE_EMPTY, remote);
    ok = false;
  }
  if (ok && expectedSize && state.received < expectedSize) {
    lastError = FormatString(IDS_TRANSFER_ENDED_EARLY, remote);
    XDbgInfo("FTP RETR: %s\n", lastError.c_str());
    ok = false;
  }
  if (state.stopped) lastError = LoadString(IDS_DOWNLOAD_CANCELED);
  if (ok && rename(part.c_str(), local.c_str()) != 0) {
    lastError = FormatString(IDS_CANT_OPEN_OUTPUT, local);
    ok = false;
  }
  if (!ok) unlink(part.c_str());
  return ok;
}

void CFtpClient::RemoveWorkCopies(const std::string& folder, const std::string& name) {
  // The work names begin with a dot: a plain listing of many servers hides them. A server that takes no option
  // is asked plainly.
  std::vector<FtpEntry> entries;
  if (!List(folder, &entries, true) && (broken || !List(folder, &entries))) return;
  for (const FtpEntry& e : entries) {
    std::string base;
    if (e.file && qstd::ParseWorkName(e.name, &base, nullptr) && base == name && !Quote({"DELE " + folder + e.name}, "DELE"))
      XDbgInfo("FTP: work copy <%s%s> not removed\n", folder.c_str(), e.name.c_str());
  }
}

bool CFtpClient::Put(const std::string& local, const std::string& remote) {
  std::string abs;
  if (!Usable() || !Resolve(remote, &abs) || abs == "/") return false;
  FILE* f = std::fopen(local.c_str(), "rb");
  if (!f) return false;
  struct stat st {};
  fstat(fileno(f), &st);
  // The copy lands under a work name beside the target and takes the target's name only once the server has
  // confirmed all of it: a connection that breaks on the way leaves the server's file whole.
  const size_t cut = abs.find_last_of('/');
  const std::string temp = abs.substr(0, cut + 1) + PartialFileName(abs.substr(cut + 1));
  RemoveWorkCopies(abs.substr(0, cut + 1), abs.substr(cut + 1));
  if (broken) {
    std::fclose(f);
    return false;
  }
  Prepare(temp, false);
  CURL* h = static_cast<CURL*>(m_curl);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadFromFile);
  curl_easy_setopt(h, CURLOPT_READDATA, f);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(st.st_size));
  bool ok = Perform("STOR");
  std::fclose(f);
  if (ok) ok = Quote({"RNFR " + temp, "RNTO " + abs}, "RNFR/RNTO");
  if (!ok && !broken) {
    // The work copy goes; the failure reported stays the upload's or the rename's.
    const std::string error = lastError;
    const int code = lastCode;
    Quote({"DELE " + temp}, "DELE");
    lastError = error;
    lastCode = code;
  }
  return ok;
}

bool CFtpClient::Quote(const std::vector<std::string>& commands, const char* what) {
  Prepare("/", true);
  CURL* h = static_cast<CURL*>(m_curl);
  curl_slist* quote = nullptr;
  for (const std::string& c : commands) quote = curl_slist_append(quote, c.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_QUOTE, quote);
  const bool ok = Perform(what);
  curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
  curl_slist_free_all(quote);
  return ok;
}

bool CFtpClient::Remove(const std::string& remote) {
  std::string abs;
  if (!Usable() || !Resolve(remote, &abs) || abs == "/") return false;
  return Quote({"DELE " + abs}, "DELE");
}

}  // namespace dolv
