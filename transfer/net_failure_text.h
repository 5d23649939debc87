// What a failed connection or transfer tells the user: what failed and where (the adapter's address, the port,
// the time-out that ran out), in the user's language, with the network library's own words as the detail. One
// mapping for the failures of libcurl (FTP, HTTPS) and of libssh2 (SFTP).
#pragma once
#include <string>

#include "transfer/sftp_binding.h"

namespace dolv {

enum class NetProblem {
  Timeout,          // no answer within the connect time-out (the connection, its handshake or its login)
  Stalled,          // connected, then nothing came within the receive time-out
  Refused,          // nothing takes connections on the port
  NoRoute,          // the network has no way to the host
  NameNotResolved,  // the host name is not known
  SecureChannel,    // the TLS or SSH handshake failed
  WrongProtocol,    // something answered on the port, but not in the protocol asked for
  ConnectionLost,   // the connection broke off
  LoginRefused,     // user name or password refused
  RequestRefused,   // a command, file or folder refused by the server
  Other,
};

// Where a failure happened. protocol: what was spoken on the port ("HTTPS", "FTP", "SSH"); timeoutMs: the
// time-out that ran out, for Timeout and Stalled.
struct NetPlace {
  std::string host;
  int port = 0;
  std::string protocol;
  int timeoutMs = 0;
};

// The user's text of the failure; libraryText, when not empty, follows as the detail.
std::string NetFailureText(NetProblem problem, const NetPlace& place, const std::string& libraryText);

// A libcurl failure: its CURLcode; connected: the transfer got past making its connection (TCP, TLS and, for FTP,
// the login), so that a time-out is the receive time-out; osErrno: the errno of a connection that could not be
// made (CURLINFO_OS_ERRNO), 0 when none.
NetProblem CurlProblem(int curlCode, bool connected, long osErrno);

// A libssh2 failure: the library's error code (negative; 0 for a failure the binding found itself), the errno of
// the TCP connection that could not be made (0 when none), whether the host name was not found, the kind of the
// failure as the binding sorted it, and whether the connection had been made (handshake and login done).
NetProblem SshProblem(int libssh2Code, int socketErrno, bool nameNotFound, SftpFailure kind, bool connected);

}  // namespace dolv
