// The user's texts of failed connections and transfers.
#include "transfer/net_failure_text.h"

#include <curl/curl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cerrno>

#include "app/string_table.h"

namespace dolv {
namespace {

// Seconds to a tenth, with a decimal point whatever the language ("3", "0.3").
std::string Seconds(int milliseconds) {
  const int rounded = (milliseconds > 0 ? milliseconds : 0) + 50;
  const int whole = rounded / 1000, fraction = rounded % 1000 / 100;
  return std::to_string(whole) + (fraction ? "." + std::to_string(fraction) : std::string());
}

// A TCP connection that could not be made, by its errno.
NetProblem ConnectProblem(long error) {
  switch (error) {
    case ECONNREFUSED:
      return NetProblem::Refused;
    case ETIMEDOUT:
      return NetProblem::Timeout;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
      return NetProblem::NoRoute;
    default:
      return NetProblem::Other;
  }
}

// The failures told by where alone: the adapter's address and the port.
struct HostPortText {
  NetProblem problem;
  unsigned id;
};
constexpr HostPortText kHostPortTexts[] = {
    {NetProblem::Refused, IDS_NET_REFUSED},
    {NetProblem::NoRoute, IDS_NET_NO_ROUTE},
    {NetProblem::ConnectionLost, IDS_NET_CONNECTION_LOST},
    {NetProblem::LoginRefused, IDS_NET_LOGIN_REFUSED},
    {NetProblem::RequestRefused, IDS_NET_REQUEST_REFUSED},
    {NetProblem::Other, IDS_NET_FAILED},
};

}  // namespace

std::string NetFailureText(NetProblem problem, const NetPlace& place, const std::string& libraryText) {
  const std::string port = std::to_string(place.port);
  std::string text;
  switch (problem) {
    case NetProblem::Timeout:
    case NetProblem::Stalled:
      text = FormatStringArgs(problem == NetProblem::Timeout ? IDS_NET_TIMEOUT : IDS_NET_STALLED,
                              {place.host, port, Seconds(place.timeoutMs)});
      break;
    case NetProblem::NameNotResolved:
      text = FormatString(IDS_NET_NAME_NOT_RESOLVED, place.host);
      break;
    case NetProblem::SecureChannel:
      text = FormatStringArgs(IDS_NET_SECURE_CHANNEL, {place.protocol == "HTTPS" ? "TLS" : place.protocol,
                                                      place.host, port});
      break;
    case NetProblem::WrongProtocol:
      text = FormatStringArgs(IDS_NET_WRONG_PROTOCOL, {place.host, port, place.protocol});
      break;
    default:
      for (const HostPortText& t : kHostPortTexts)
        if (t.problem == problem) text = FormatString(t.id, place.host, port);
      break;
  }
  return libraryText.empty() ? text : FormatString(IDS_NET_DETAIL, text, libraryText);
}

NetProblem CurlProblem(int curlCode, bool connected, long osErrno) {
  switch (CURLcode(curlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return NetProblem::NameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return ConnectProblem(osErrno);
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? NetProblem::Stalled : NetProblem::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
      return NetProblem::SecureChannel;
    // Something answered, but no HTTP (libcurl takes a line that is no status line for HTTP/0.9, which it
    // refuses) or no FTP.
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
      return NetProblem::WrongProtocol;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return NetProblem::ConnectionLost;
    case CURLE_LOGIN_DENIED:
      return NetProblem::LoginRefused;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_QUOTE_ERROR:
    case CURLE_UPLOAD_FAILED:
      return NetProblem::RequestRefused;
    default:
      return NetProblem::Other;
  }
}

NetProblem SshProblem(int libssh2Code, int socketErrno, bool nameNotFound, SftpFailure kind, bool connected) {
  if (nameNotFound) return NetProblem::NameNotResolved;
  if (socketErrno) return ConnectProblem(socketErrno);
  switch (libssh2Code) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
      return connected ? NetProblem::Stalled : NetProblem::Timeout;
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_CHANNEL_CLOSED:
      return NetProblem::ConnectionLost;
    // The server's first line was no SSH banner, or what followed no SSH.
    case LIBSSH2_ERROR_BANNER_RECV:
    case LIBSSH2_ERROR_PROTO:
      return NetProblem::WrongProtocol;
    case LIBSSH2_ERROR_KEX_FAILURE:
    case LIBSSH2_ERROR_HOSTKEY_INIT:
    case LIBSSH2_ERROR_HOSTKEY_SIGN:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_INVALID_MAC:
    case LIBSSH2_ERROR_METHOD_NOT_SUPPORTED:
      return NetProblem::SecureChannel;
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
    case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
    case LIBSSH2_ERROR_PASSWORD_EXPIRED:
      return NetProblem::LoginRefused;
    case LIBSSH2_ERROR_SFTP_PROTOCOL:
      return NetProblem::RequestRefused;
    default:
      break;
  }
  // The binding's own findings: a login it could not make (no password method offered), a host key type it
  // cannot check.
  if (kind == SftpFailure::Auth) return NetProblem::LoginRefused;
  if (kind == SftpFailure::HostKeyType) return NetProblem::SecureChannel;
  return NetProblem::Other;
}

}  // namespace dolv
