// Connecting to one device's adapter: the generation probe (an HTTPS login), the REST requests, and the
// connection step with its credential and host-key retry, which PrepareFTP wraps with the listing it needs.
#pragma once
#include <functional>
#include <string>

#include "app/device_address.h"
#include "transfer/dolv_connections.h"

class CDolvDevice;

namespace dolv {

struct ConnectionContext;

// Whether the device names an address for its adapter (blanks alone name none). Without one nothing is asked:
// the probe and PrepareFTP fail at once, with kInetNameNotResolved and a text that says so, and leave the record
// as it is.
bool HasAdapterAddress(const CDolvDevice& device);
// The host and port the device's address names, blanks around it left out (ParseDeviceAddress). False for an
// address that is none: the probe and PrepareFTP then fail at once with kInetNameNotResolved and a text that says
// so, and ask nothing. A port in the address is the port of the file transfer (FTP or SFTP) and takes the place
// of the device's own; the newer adapter's HTTPS side keeps its HTTPS port.
bool AdapterAddress(const CDolvDevice& device, DeviceAddress* out);
// The device's one time-out in milliseconds (the default a new device gets when it names none): how long a
// connection waits for the adapter to answer, and how long a transfer waits for more once it stopped sending.
int AdapterTimeoutMs(const CDolvDevice& device);
// The host to connect to: the address's host, or the address as it stands when it names none (a device that the
// callers have refused already).
std::string AdapterHost(const CDolvDevice& device);

// True for the newer generation. While devtype is 0 the device's devtype, httpport and port are set from the
// answer: a login answered with any status makes it the newer generation, a host that refused HTTPS the older
// one, and a host that could not be reached stays unknown. With devtype known and force false: false at once.
// A host that could not be reached, and a known newer adapter whose login got no answer, leave the failure in the
// context's errorCode and errorText. A certificate other than the pinned one is asked about unless quiet;
// refused, the result is false with errorCode kInetHostKeyChanged, and no login was sent. A certificate that
// could not be kept as the pin, or a check that could not be set up, ends the same way with its own code (see
// TakeCertificateFailure); the generation then stays as it was.
bool ProbeDeviceGeneration(ConnectionContext* context, CDolvDevice* device, bool force);
// POST /api/login with the device's user and password; true when an answer came, whatever its status (which
// goes to the context's httpStatus). An answer cut off at its bound is reported through the context.
bool RestLogin(ConnectionContext* context, CHttpsConnection* http, const CDolvDevice* device);
// A GET whose answer, on status 200, is appended to out line by line (each followed by "\n" when asked). An
// answer cut off at its bound is left to the caller to tell (the connection's answerTooLarge).
bool RestGet(ConnectionContext* context, CHttpsConnection* http, const std::string& path,
             const std::string& headers, std::string* out, bool appendNewline);
// The short-lived HTTPS connection of a REST operation, with the device's address, port, login and timeout. Each
// of its new TLS connections is compared with the certificate pinned for that address and port in the store of
// known host keys as it stands then; where none stands, the certificate becomes the pin (or, when it cannot be
// stored, is refused). The "fingerprint" setting's flags take any certificate, the first storing it and the
// second not; there a store that cannot be written is only noted in the trace.
std::unique_ptr<CHttpsConnection> OpenDeviceHttp(const CDolvDevice& device);
// The value name of an adapter's certificate pin in the store of known host keys.
std::string CertificatePinName(const CDolvDevice& device);
// Puts a request's certificate failure into the context: a changed certificate (kInetHostKeyChanged), one that
// could not be kept as the pin (kInetCertificateNotKept) or a check that could not be set up
// (kInetSecurityChannelError), each with its text. False, and the context untouched, for any other outcome.
bool TakeCertificateFailure(ConnectionContext* context, const CHttpsConnection& http);
// Puts a request that got no answer into the context as the operation's failure: a certificate refusal as
// TakeCertificateFailure does; any other with the connection's code and text, reported as the first failure
// (ReportTransferError). Nothing when the user cancelled.
void TakeRequestFailure(ConnectionContext* context, const CHttpsConnection& http);
// True when the context's failure is one of those: the adapter was sent nothing, and must be sent nothing by
// any other way in the same operation either.
bool AdapterRefusedForItsCertificate(const ConnectionContext* context);
// Writes one field of the device (kField...) into the stored device list, unless the context keeps the list
// untouched (a worker thread that does not own it).
void UpdateStoredDevice(const ConnectionContext* context, const CDolvDevice& device, int kind);

// Probe, session, connection and listing in one. On true the caller owns the three objects and closes and
// deletes them in the order listing, connection, session. On false nothing is handed out and the context's
// errorCode and errorText say why.
bool PrepareFTP(ConnectionContext* context, CDolvDevice* device, CDolvInternetSession** session,
                CDolvFtpConnection** connection, CDolvFtpFileFind** listing);
// The connection step: asks for other credentials after a refused login and for acceptance of a changed host
// key (both only when not quiet) and tries again; none when it gives up.
CDolvFtpConnection* ConnectWithLogin(ConnectionContext* context, CDolvDevice* device,
                                     CDolvInternetSession* session, const std::string& user,
                                     const std::string& password);
// A new listing of the context's generation made on the connection, or none.
CDolvFtpFileFind* GetFileFind(ConnectionContext* context, CDolvFtpConnection* connection);

// The questions of the connection step. The defaults show the login dialog and a Yes/No message box; tests
// and batch runs install their own. A login prompt finds the user name last tried in answer->user.
struct LoginAnswer {
  std::string user;
  std::string password;
  bool alwaysUse = false;
};
using LoginPromptFn = std::function<bool(const std::string& message, LoginAnswer* answer)>;
using QuestionFn = std::function<bool(const std::string& text)>;
void SetLoginPrompt(LoginPromptFn prompt);      // empty restores the dialog
void SetHostKeyQuestion(QuestionFn question);  // empty restores the message box

}  // namespace dolv
