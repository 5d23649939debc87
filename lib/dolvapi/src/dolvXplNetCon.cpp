// Port layer: the network connection library's entry points, built on plain sockets. "tcp-HOST:PORT" connects
// to a host, "tcp:PORT" listens and takes one peer at a time. Nothing here blocks: a listening connection accepts
// its peer lazily when it is read or written.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <new>
#include <string>

#include "lib/dolvapi/src/dolvXplImpl.h"

#ifdef DOLV_HAVE_OPENSSL
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

namespace {

// Opens plain TCP, listening and TLS client connections behind one opaque handle, and moves bytes
// over them through a table of functions. A client is connected while it is being opened. A
// listener keeps listenFd for its whole life and fills fd when ensurePeer() accepts someone. Reads
// and writes share the same failure path: dropPeer() clears the peer, after which a listener can
// take the next one while a client handle stays dead until it is closed. In both descriptors -1
// means none, and ssl is set only on TLS clients.
struct NetConn {
  int listenFd = -1;
  int fd = -1;
#ifdef DOLV_HAVE_OPENSSL
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
#endif
};

// The whole text must be a number from 1 to 65535: "80x" stops before the end and fails, an empty
// text gives an error code, and "-5" parses but is out of range. *port is written only on success.
bool parsePort(const std::string& text, int* port) {
  int p = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), p);
  if (ec != std::errc() || end != text.data() + text.size() || p < 1 || p > 65535) return false;
  *port = p;
  return true;
}

// Tries each address the name resolves to until one connects, and returns a non-blocking
// descriptor or -1. The 5000 ms wait applies per address, so a name with two dead addresses can
// take 10 seconds.
int connectTo(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // POLLOUT reports only that the attempt has ended, well or badly; SO_ERROR tells which.
      if (::poll(&p, 1, 5000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
    }
    if (rc != 0) {
      ::close(fd);
      // Back to -1 so that the loop condition lets the next address be tried.
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// Binds to all IPv4 interfaces. The socket is non-blocking so that accept4() in ensurePeer()
// returns at once when nobody is waiting.
int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listening connection takes a waiting peer; true when there is one.
bool ensurePeer(NetConn* c) {
  // A peer already held is kept; further callers stay in the listen queue until dropPeer() has
  // run.
  if (c->fd >= 0) return true;
  if (c->listenFd < 0) return false;
  int fd = ::accept4(c->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return false;
  c->fd = fd;
  return true;
}

// Ends the TLS session before closing the descriptor it writes its goodbye to. Calling it twice is
// harmless, since both members are reset. The listening socket and the TLS context are left for
// close().
void dropPeer(NetConn* c) {
#ifdef DOLV_HAVE_OPENSSL
  if (c->ssl) {
    SSL_shutdown(c->ssl);
    SSL_free(c->ssl);
    c->ssl = nullptr;
  }
#endif
  if (c->fd >= 0) ::close(c->fd);
  c->fd = -1;
}

// "ssl2", "ssl3" or "tls" (any case), then "-HOST:PORT", then optional comma-separated fields.
bool secureText(const char* text, std::string* host, std::string* port) {
  size_t word;
  if (strncasecmp(text, "ssl2", 4) == 0 || strncasecmp(text, "ssl3", 4) == 0) word = 4;
  else if (strncasecmp(text, "tls", 3) == 0) word = 3;
  else return false;
  if (text[word] != '-') return false;
  std::string first(text + word + 1);
  // Example: "tls-box:443,x" is cut to "box:443", which gives host "box" and port "443". The last
  // colon splits, so colons inside the host stay with the host; ":443" is refused for its empty
  // host.
  first = first.substr(0, first.find(','));
  const size_t colon = first.rfind(':');
  int p = 0;
  if (colon == std::string::npos || colon == 0 || !parsePort(first.substr(colon + 1), &p)) return false;
  *host = first.substr(0, colon);
  *port = first.substr(colon + 1);
  return true;
}

#ifdef DOLV_HAVE_OPENSSL
// A TLS client over a connected socket. All three words negotiate TLS 1.2 or later: the older protocols are
// gone from the library. The chain is not verified; the certificate name check (when asked for) is all.
NetConn* openSecure(const char* text, const xpl::NetCertCheck* check) {
  std::string host, port;
  if (!secureText(text, &host, &port)) return nullptr;
  auto* c = new (std::nothrow) NetConn;
  if (!c) return nullptr;
  // Each step runs only if the one before it worked, so any failure leaves ssl null and ends in
  // the single clean-up below.
  c->fd = connectTo(host, port);
  if (c->fd >= 0) c->ctx = SSL_CTX_new(TLS_client_method());
  if (c->ctx) {
    SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(c->ctx, SSL_VERIFY_NONE, nullptr);
    c->ssl = SSL_new(c->ctx);
  }
  bool ok = c->ssl && SSL_set_fd(c->ssl, c->fd) == 1;
  if (ok) SSL_set_tlsext_host_name(c->ssl, host.c_str());
  // The handshake has its own 5 second limit, counted after the connect and shared by all its
  // rounds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ok) {
    const int rc = SSL_connect(c->ssl);
    if (rc == 1) break;
    const int err = SSL_get_error(c->ssl, rc);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) || left <= 0) {
      ok = false;
      break;
    }
    // The socket is non-blocking, so SSL_connect() says which direction it is waiting for. The
    // result of poll() is not needed: the next round tries again and checks the time left.
    pollfd p{c->fd, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  if (ok && check && check->check) {
    // This call takes a reference, hence the X509_free() below, which accepts null. A missing
    // certificate fails the check, and only an answer of exactly 1 from the callback passes it.
    X509* cert = SSL_get1_peer_certificate(c->ssl);
    char subject[512] = {};
    if (cert) X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    ok = cert && check->check("subject", subject, check->user) == 1;
    X509_free(cert);
  }
  // The error queue belongs to the thread; leftovers would confuse a later SSL_get_error() on
  // another connection.
  ERR_clear_error();
  if (!ok) {
    dropPeer(c);
    if (c->ctx) SSL_CTX_free(c->ctx);
    delete c;
    return nullptr;
  }
  return c;
}
#else
NetConn* openSecure(const char*, const xpl::NetCertCheck*) { return nullptr; }
#endif

// Plain sockets need no set-up, so this just reports success and remove() has nothing to undo.
int install() { return 1; }
void remove() {}

// The secure words are tried first and connect without a name check. "tcp" must be in lower case,
// while the secure words match in any case.
void* open(const char* text) {
  if (!text) return nullptr;
  std::string secureHost, securePort;
  if (secureText(text, &secureHost, &securePort)) return openSecure(text, nullptr);
  if (std::strncmp(text, "tcp", 3) != 0) return nullptr;
  std::string rest(text + 3);
  auto* c = new (std::nothrow) NetConn;
  if (!c) return nullptr;
  int port = 0;
  if (rest.size() > 1 && rest[0] == '-') {
    const size_t colon = rest.rfind(':');
    // For "tcp-box:5000" rest is "-box:5000" and the colon is at 4, so the host is the 3
    // characters from index 1. A colon at 1 would mean an empty host.
    if (colon != std::string::npos && colon > 1 && parsePort(rest.substr(colon + 1), &port)) {
      c->fd = connectTo(rest.substr(1, colon - 1), rest.substr(colon + 1));
    }
  } else if (rest.size() > 1 && rest[0] == ':' && parsePort(rest.substr(1), &port)) {
    c->listenFd = listenOn(port);
  }
  if (c->fd < 0 && c->listenFd < 0) {
    delete c;
    return nullptr;
  }
  return c;
}

// Takes only the secure forms; a "tcp" text gives null here. A null check skips the name check.
void* open2(const char* text, int*, void* check, int) {
  return text ? openSecure(text, static_cast<const xpl::NetCertCheck*>(check)) : nullptr;
}

void close(void* handle) {
  auto* c = static_cast<NetConn*>(handle);
  if (!c) return;
  dropPeer(c);
  if (c->listenFd >= 0) ::close(c->listenFd);
#ifdef DOLV_HAVE_OPENSSL
  if (c->ctx) SSL_CTX_free(c->ctx);
#endif
  delete c;
}

int writeData(void* handle, const uint8_t* bytes, uint32_t count, uint32_t* written) {
  auto* c = static_cast<NetConn*>(handle);
  // Zeroed first, so the early returns report no bytes written.
  if (written) *written = 0;
  if (!c || !ensurePeer(c)) return 0;
#ifdef DOLV_HAVE_OPENSSL
  if (c->ssl) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (count > 0) {
      const int n = SSL_write(c->ssl, bytes, static_cast<int>(count));
      // Partial writes are not enabled on this session, so a positive result means all count bytes
      // were taken. A retry must pass the same buffer and length, which this loop does.
      if (n > 0) break;
      const int err = SSL_get_error(c->ssl, n);
      if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) || std::chrono::steady_clock::now() >= end) {
        ERR_clear_error();
        dropPeer(c);
        return 0;
      }
      pollfd p{c->fd, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      ::poll(&p, 1, 100);
    }
    if (written) *written = count;
    return 1;
  }
#endif
  uint32_t done = 0;
  while (done < count) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    ssize_t n = ::send(c->fd, bytes + done, count - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{c->fd, POLLOUT, 0};
      // The 1000 ms limit is per stall, not for the whole write. When it runs out the peer is
      // dropped, and *written tells how much had been handed over.
      if (::poll(&p, 1, 1000) == 1) continue;
    }
    dropPeer(c);
    if (written) *written = done;
    return 0;
  }
  if (written) *written = done;
  return 1;
}

// Returning 1 with *read at 0 means nothing is waiting; 0 means the connection is gone. It never
// waits for data.
int readData(void* handle, uint8_t* buffer, uint32_t count, uint32_t* read) {
  auto* c = static_cast<NetConn*>(handle);
  if (read) *read = 0;
  if (!c) return 0;
  if (!ensurePeer(c)) return c->listenFd >= 0 ? 1 : 0;  // a listening side without a peer: nothing waiting
#ifdef DOLV_HAVE_OPENSSL
  if (c->ssl) {
    const int n = SSL_read(c->ssl, buffer, static_cast<int>(count));
    if (n > 0) {
      if (read) *read = static_cast<uint32_t>(n);
      return 1;
    }
    const int err = SSL_get_error(c->ssl, n);
    // No complete TLS record has arrived yet, which is not an error.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return 1;
    ERR_clear_error();
    dropPeer(c);
    return 0;
  }
#endif
  ssize_t n = ::recv(c->fd, buffer, count, MSG_DONTWAIT);
  if (n > 0) {
    if (read) *read = static_cast<uint32_t>(n);
    return 1;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 1;
  dropPeer(c);  // the peer went away
  return 0;
}

// Looks only at whether a peer is held and does not accept one, so a listener answers 0 until a
// read or write has taken its peer.
int status(void* handle, void*, void*) {
  auto* c = static_cast<NetConn*>(handle);
  return c && c->fd >= 0 ? 1 : 0;
}

}  // namespace

namespace xpl {

// The entries are matched to the table's fields by position, so their order must follow the
// declaration of NetConApi.
const NetConApi& netConBuiltin() {
  // The addressed and broadcast calls are not part of this library.
  static const NetConApi api = {install, remove,  open,    close,   writeData, readData, status,
                                nullptr, nullptr, nullptr, nullptr, nullptr,   open2};
  return api;
}

}  // namespace xpl
