// The generation probe, the REST requests and the connection step.
#include "transfer/device_connection.h"

#include <json/json.h>

#include <QMessageBox>

#include <mutex>

#include "app/dolv_app.h"
#include "app/string_table.h"
#include "logdata/dolvdb.h"
#include "logdata/dolvdevice.h"
#include "support/strutil.h"
#include "support/xdbg.h"
#include "transfer/connection_context.h"
#include "transfer/host_key_store.h"
#include "transfer/login_dialog.h"
#include "transfer/sftp_session.h"

namespace dolv {
namespace {

std::mutex g_promptLock;
LoginPromptFn g_loginPrompt;
QuestionFn g_question;

bool DialogLoginPrompt(const std::string& message, LoginAnswer* answer) {
  CUserPass dialog(message, MessageBoxParent());
  dialog.SetUserName(answer->user);
  if (dialog.exec() != QDialog::Accepted) return false;
  answer->user = dialog.user;
  answer->password = dialog.password;
  answer->alwaysUse = dialog.alwaysUse != 0;
  return true;
}

bool BoxQuestion(const std::string& text) {
  return QMessageBox::warning(MessageBoxParent(), QString(), QString::fromStdString(text),
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool AskLogin(const std::string& message, LoginAnswer* answer) {
  LoginPromptFn prompt;
  {
    std::lock_guard<std::mutex> lock(g_promptLock);
    prompt = g_loginPrompt;
  }
  return prompt ? prompt(message, answer) : DialogLoginPrompt(message, answer);
}

bool AskQuestion(const std::string& text) {
  QuestionFn question;
  {
    std::lock_guard<std::mutex> lock(g_promptLock);
    question = g_question;
  }
  return question ? question(text) : BoxQuestion(text);
}

}  // namespace

void UpdateStoredDevice(const ConnectionContext* context, const CDolvDevice& device, int kind) {
  if (context && context->keepDeviceList) return;
  if (CDOLVViewApp* app = GetDolvApp()) app->Store.UpdateDeviceField(device, kind);
}

void SetLoginPrompt(LoginPromptFn prompt) {
  std::lock_guard<std::mutex> lock(g_promptLock);
  g_loginPrompt = std::move(prompt);
}

void SetHostKeyQuestion(QuestionFn question) {
  std::lock_guard<std::mutex> lock(g_promptLock);
  g_question = std::move(question);
}

std::string CertificatePinName(const CDolvDevice& device) {
  // Named as before for an address without a port, so that the pins stored for it stay; one with a port names the
  // host alone, whose HTTPS side answers on the HTTPS port.
  DeviceAddress a;
  std::string host = device.ip;
  if (AdapterAddress(device, &a) && a.port) host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  return "https://" + host + ":" + std::to_string(device.httpport);
}

namespace {

// The two flags of the "fingerprint" setting, as the SFTP host keys take them: the first accepts any key and
// stores it, the second accepts any key and stores nothing.
void FingerprintFlags(bool* anyAndStore, bool* anyNoStore) {
  const CDOLVViewApp* app = GetDolvApp();
  *anyAndStore = app && app->Settings.FingerprintA != 0;
  *anyNoStore = app && app->Settings.FingerprintB != 0;
}

// What the user is told when an adapter's certificate could not be stored: the file it belongs in.
std::string NotKeptText(const CDolvDevice& device) {
  return FormatString(IDS_CERTIFICATE_NOT_KEPT, device.ip, HostKeyStoreFile());
}

}  // namespace

bool HasAdapterAddress(const CDolvDevice& device) { return !qstd::StrTrim(device.ip).empty(); }

bool AdapterAddress(const CDolvDevice& device, DeviceAddress* out) {
  return ParseDeviceAddress(qstd::StrTrim(device.ip), out);
}

std::string AdapterHost(const CDolvDevice& device) {
  DeviceAddress a;
  return AdapterAddress(device, &a) ? a.host : device.ip;
}

namespace {

// True, with the failure in the context, for a device without an address or with one that names no host (a
// record from an older installation, say): nothing is asked then.
bool NoAddress(ConnectionContext* context, const CDolvDevice& device) {
  if (!HasAdapterAddress(device)) {
    XDbgInfo("Device %s has no adapter address: nothing asked\n", device.name.c_str());
    if (context) {
      context->errorCode = kInetNameNotResolved;
      context->errorText = FormatString(IDS_NO_ADAPTER_ADDRESS, device.name);
    }
    return true;
  }
  if (AdapterAddress(device, nullptr)) return false;
  XDbgInfo("Device %s has no valid adapter address: nothing asked\n", device.name.c_str());
  if (context) {
    context->errorCode = kInetNameNotResolved;
    context->errorText = FormatString(IDS_ADAPTER_ADDRESS_INVALID, device.ip, device.name);
  }
  return true;
}

}  // namespace

bool TakeCertificateFailure(ConnectionContext* context, const CHttpsConnection& http) {
  switch (http.failure) {
    case NetFailure::CertificateChanged:
      if (context) {
        context->errorCode = kInetHostKeyChanged;
        SetErrorTextId(context, IDS_FINGERPRINT_MISMATCH);
      }
      return true;
    case NetFailure::CertificateNotKept:
    case NetFailure::CheckUnavailable:
      if (context) {
        context->errorCode = http.errorCode;
        context->errorText = http.errorText;
      }
      return true;
    default:
      return false;
  }
}

void TakeRequestFailure(ConnectionContext* context, const CHttpsConnection& http) {
  if (!context || TakeCertificateFailure(context, http) || context->cancel) return;
  if (context->errorCode == 0) context->errorCode = http.errorCode ? http.errorCode : kInetCannotConnect;
  ReportTransferError(context, http.errorText.empty() ? LoadString(IDS_CONNECTION_EXCEPTION) : http.errorText);
}

bool AdapterRefusedForItsCertificate(const ConnectionContext* context) {
  return context && (context->errorCode == kInetHostKeyChanged || context->errorCode == kInetCertificateNotKept ||
                     context->errorCode == kInetSecurityChannelError);
}

int AdapterTimeoutMs(const CDolvDevice& device) {
  return device.timeout > 0 ? device.timeout : kDolvDefaultTimeout;
}

std::unique_ptr<CHttpsConnection> OpenDeviceHttp(const CDolvDevice& device) {
  const int timeout = AdapterTimeoutMs(device);
  auto http =
      std::make_unique<CHttpsConnection>(AdapterHost(device), device.httpport, device.user, device.pwd, timeout);
  // The device's one time-out: for the connection, and for a server that stops answering, as the files have it.
  http->receiveTimeoutMs = timeout;
  bool anyAndStore = false, anyNoStore = false;
  FingerprintFlags(&anyAndStore, &anyNoStore);
  const std::string name = CertificatePinName(device);
  using Verdict = CHttpsConnection::CertificateVerdict;
  if (anyNoStore) {
    http->checkCertificate = [name](const std::string& fingerprint, std::string*) {
      XDbgInfo("Certificate %s of %s accepted by the setting; not stored\n", fingerprint.c_str(), name.c_str());
      return Verdict::Accept;
    };
  } else if (anyAndStore) {
    // Any certificate is taken and stored, as the setting says; one that cannot be stored refuses nothing the
    // user asked for.
    http->checkCertificate = [name](const std::string& fingerprint, std::string*) {
      if (!OverwriteHostKey(name, fingerprint))
        XDbgInfo("Certificate %s of %s accepted by the setting; not kept: %s could not be written\n",
                 fingerprint.c_str(), name.c_str(), HostKeyStoreFile().c_str());
      return Verdict::Accept;
    };
  } else {
    // The pin is compared with the store at every new connection, not once when this object is made: another
    // connection (the device page's probe, an auto-sync in another process) may have kept one meanwhile. A first
    // certificate becomes the pin only where none stands, under the store's lock; one that cannot be kept gets no
    // password, or every later contact would take any certificate as a first one.
    const std::string whyNot = NotKeptText(device);
    http->checkCertificate = [name, whyNot](const std::string& fingerprint, std::string* detail) {
      switch (CheckHostKey(name, fingerprint, detail)) {
        case HostKeyCheck::Matches:
        case HostKeyCheck::Kept:
          return Verdict::Accept;
        case HostKeyCheck::Changed:
          return Verdict::Changed;
        case HostKeyCheck::NotKept:
          break;
      }
      XDbgInfo("Certificate %s of %s not stored: not trusted\n", fingerprint.c_str(), name.c_str());
      *detail = whyNot;
      return Verdict::NotKept;
    };
  }
  return http;
}

bool RestLogin(ConnectionContext* context, CHttpsConnection* http, const CDolvDevice* device) {
  if (!http || !device) return false;
  // Written by the JSON writer, so quotes and backslashes in a password stay inside their string.
  Json::Value body(Json::objectValue);
  body["userName"] = device->user;
  body["password"] = device->pwd;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  int status = 0;
  std::string answer;
  if (context) http->cancel = &context->cancel;
  // The pin is checked in the handshake, before this request (with the password) goes out.
  const bool answered = http->Request("POST", "/api/login", "Content-Type: application/json",
                                      Json::writeString(writer, body), &status, &answer);
  if (!answered) {
    XDbgInfo("REST login at %s failed: %s\n", device->ip.c_str(), http->errorText.c_str());
    if (context && http->answerTooLarge) ReportTransferError(context, http->errorText);
    return false;
  }
  if (context) context->httpStatus = status;
  return true;
}

bool RestGet(ConnectionContext*, CHttpsConnection* http, const std::string& path, const std::string& headers,
             std::string* out, bool appendNewline) {
  if (!http || path.empty() || !out) return false;
  int status = 0;
  std::string answer;
  if (!http->Request("GET", path, headers, std::string(), &status, &answer) || status != 200) return false;
  size_t start = 0;
  while (start < answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string::npos) end = answer.size();
    std::string line = answer.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *out += line;
    if (appendNewline) *out += "\n";
    start = end + 1;
  }
  return true;
}

bool ProbeDeviceGeneration(ConnectionContext* context, CDolvDevice* device, bool force) {
  if (!device) return false;
  const AdapterPorts ports = GetAdapterPorts();
  const bool unknown = device->devtype == 0;
  const int storedHttpPort = device->httpport;
  if (!unknown && !force) return false;
  if (NoAddress(context, *device)) return false;
  if (unknown) device->httpport = ports.https;
  std::unique_ptr<CHttpsConnection> http = OpenDeviceHttp(*device);
  bool answered = RestLogin(context, http.get(), device);
  // A certificate other than the pinned one: asked as for a changed SSH host key, and refused in quiet mode.
  // Declined, the adapter is sent nothing, on no other way either.
  while (!answered && http->failure == NetFailure::CertificateChanged) {
    const std::string oldPin = http->changedFrom;
    const std::string newPin = http->peerCertificate;
    const bool declined = !context || context->quiet || newPin.empty() ||
                          !AskQuestion(FormatStringArgs(IDS_FINGERPRINT_CHANGED, {device->ip, oldPin, newPin}));
    if (declined) {
      XDbgInfo("Certificate of %s changed from %s to %s: not accepted\n", CertificatePinName(*device).c_str(),
               oldPin.c_str(), newPin.c_str());
      TakeCertificateFailure(context, *http);
      if (unknown) device->httpport = storedHttpPort;
      return false;
    }
    // The accepted certificate replaces only the pin the user was shown. One that another connection stored
    // meanwhile stays, and the next contact is compared with it (and asked about again where it differs).
    std::string standing;
    const HostKeyReplace replaced = ReplaceHostKey(CertificatePinName(*device), oldPin, newPin, &standing);
    if (replaced == HostKeyReplace::Moved)
      XDbgInfo("Certificate pin of %s changed to %s meanwhile; %s not stored\n", CertificatePinName(*device).c_str(),
               standing.c_str(), newPin.c_str());
    // Accepted but not stored is not trusted either: the next connection would meet the same question.
    if (replaced == HostKeyReplace::NotKept) {
      XDbgInfo("Certificate %s of %s accepted but not stored: not trusted\n", newPin.c_str(),
               CertificatePinName(*device).c_str());
      if (context) {
        context->errorCode = kInetCertificateNotKept;
        context->errorText = NotKeptText(*device);
      }
      if (unknown) device->httpport = storedHttpPort;
      return false;
    }
    http = OpenDeviceHttp(*device);
    answered = RestLogin(context, http.get(), device);
  }
  // A certificate that could not be kept or checked: nothing was sent, and nothing was learnt of the generation.
  if (!answered && TakeCertificateFailure(context, *http)) {
    if (unknown) device->httpport = storedHttpPort;
    return false;
  }
  // A login answer cut off at its bound came from an HTTPS adapter all the same.
  if (answered || http->answerTooLarge) {
    if (unknown) {
      device->devtype = 2;
      device->httpport = ports.https;
      device->port = ports.sftp;
    }
    return true;
  }
  // A host that did not answer at all is a failed connection attempt, and so is a newer adapter whose HTTPS side
  // failed in any other way; one of unknown or older generation that refused HTTPS answered as an older one does.
  if (context && (http->failure == NetFailure::Unreachable || device->devtype == 2)) {
    context->errorCode = http->errorCode ? http->errorCode : kInetCannotConnect;
    context->errorText = http->errorText;
  }
  if (unknown) {
    if (http->failure == NetFailure::Unreachable) {
      // Offline or slow at first contact says nothing about the generation: ask again next time.
      device->httpport = storedHttpPort;
    } else {
      device->devtype = 1;
      device->httpport = ports.http;
      device->port = ports.ftp;
    }
  }
  return false;
}

CDolvFtpConnection* ConnectWithLogin(ConnectionContext* context, CDolvDevice* device,
                                     CDolvInternetSession* session, const std::string& user,
                                     const std::string& password) {
  if (!context || !device || !session) return nullptr;
  const AdapterPorts ports = GetAdapterPorts();
  DeviceAddress address;
  if (!AdapterAddress(*device, &address)) address.host = device->ip;
  const int port = address.port > 0   ? address.port
                   : device->port > 0 ? device->port
                   : context->newGeneration ? ports.sftp
                                            : ports.ftp;
  const CDOLVViewApp* app = GetDolvApp();
  const bool passive = app ? app->Settings.PassiveFtp != 0 : true;
  std::string u = user;
  std::string p = password;
  for (;;) {
    context->errorText.clear();
    context->errorCode = 0;
    try {
      if (CDolvFtpConnection* c = session->GetFtpConnection(address.host, u, p, port, passive)) return c;
      // No connection and no reason given: still a failure, never an empty download.
      context->errorCode = kInetExtendedError;
      SetErrorTextId(context, IDS_CONNECTION_EXCEPTION);
      return nullptr;
    } catch (const CInternetException& e) {
      context->errorCode = e.Code();
      std::string text;
      const bool hasText = e.GetErrorMessage(&text);
      if (text.size() > 1024) text.resize(1024);
      if (e.Code() == kInetIncorrectUserName || e.Code() == kInetIncorrectPassword) {
        if (context->quiet) {
          if (hasText)
            context->errorText = text;
          else
            SetErrorTextId(context, IDS_WRONG_LOGIN);
          return nullptr;
        }
        // The user name just refused is offered again: more often the password is what needs changing.
        LoginAnswer answer;
        answer.user = u;
        if (!AskLogin(GetSharedConnectionTexts().lastSftpError, &answer)) {
          SetErrorTextId(context, IDS_WRONG_LOGIN);
          return nullptr;
        }
        u = answer.user;
        p = answer.password;
        if (answer.alwaysUse) {
          device->pwd = p;
          device->user = u;
          UpdateStoredDevice(context, *device, kFieldPassword);
          UpdateStoredDevice(context, *device, kFieldUser);
        }
        continue;
      }
      if (e.Code() == kInetHostKeyChanged) {
        if (context->quiet) {
          SetErrorTextId(context, IDS_FINGERPRINT_MISMATCH);
          return nullptr;
        }
        const SharedConnectionTexts shared = GetSharedConnectionTexts();
        if (!AskQuestion(FormatStringArgs(IDS_FINGERPRINT_CHANGED,
                                          {device->ip, shared.oldFingerprint, shared.newFingerprint}))) {
          SetErrorTextId(context, IDS_FINGERPRINT_MISMATCH);
          return nullptr;
        }
        // The accepted key replaces only the one the user was shown; one stored meanwhile by another connection
        // stays, and the next try is compared with it.
        const std::string name = shared.hostKeyName.empty() ? device->ip : shared.hostKeyName;
        std::string standing;
        const HostKeyReplace replaced = ReplaceHostKey(name, shared.oldFingerprint, shared.newFingerprint, &standing);
        if (replaced == HostKeyReplace::Moved)
          XDbgInfo("Host key of %s changed to %s meanwhile; %s not stored\n", name.c_str(), standing.c_str(),
                   shared.newFingerprint.c_str());
        // Accepted but not stored would meet the same question at the next try, without end.
        if (replaced == HostKeyReplace::NotKept) {
          context->errorCode = kInetCertificateNotKept;
          context->errorText = FormatString(IDS_HOST_KEY_NOT_KEPT, device->ip, HostKeyStoreFile());
          return nullptr;
        }
        continue;
      }
      if (hasText)
        ReportTransferError(context, text);
      else
        ReportTransferErrorId(context, IDS_CONNECTION_EXCEPTION);
      // An interactive report leaves errorText empty; the caller still learns why.
      if (context->errorText.empty()) context->errorText = hasText ? text : LoadString(IDS_CONNECTION_EXCEPTION);
      return nullptr;
    }
  }
}

CDolvFtpFileFind* GetFileFind(ConnectionContext* context, CDolvFtpConnection* connection) {
  if (!context || !connection) return nullptr;
  std::unique_ptr<CDolvFtpFileFind> listing;
  if (context->newGeneration)
    listing = std::make_unique<CDolvRM900FtpFileFind>();
  else
    listing = std::make_unique<CDolvRM700FtpFileFind>();
  if (!listing->Create(connection)) return nullptr;
  return listing.release();
}

bool PrepareFTP(ConnectionContext* context, CDolvDevice* device, CDolvInternetSession** sessionOut,
                CDolvFtpConnection** connectionOut, CDolvFtpFileFind** listingOut) {
  if (!context || !sessionOut || !connectionOut || !listingOut || !device) return false;
  const bool knownNewer = device->devtype == 2;
  context->errorCode = 0;
  if (NoAddress(context, *device)) return false;
  context->newGeneration = ProbeDeviceGeneration(context, device, true) ? 1 : 0;
  if (AdapterRefusedForItsCertificate(context)) {
    XDbgInfo("PrepareFTP: certificate of %s not accepted\n", device->ip.c_str());
    return false;
  }
  if (knownNewer && !context->newGeneration && context->errorCode != 0) {
    // A newer adapter whose HTTPS side failed has no FTP side to try: that would only meet its SFTP port with FTP
    // (or wait out a second time-out there) and report that instead of what happened.
    XDbgInfo("PrepareFTP: newer adapter %s not reached: %s\n", device->ip.c_str(), context->errorText.c_str());
    return false;
  }
  std::unique_ptr<CDolvInternetSession> session;
  if (context->newGeneration)
    session = std::make_unique<CDolvRM900InternetSession>();
  else
    session = std::make_unique<CDolvRM700InternetSession>();
  if (!session->Open("DolvViewer")) {
    XDbgInfo(context->newGeneration ? "PrepareFTP: FAILED to create CDolvRM900InternetSession\n"
                                    : "PrepareFTP: FAILED to create CDolvRM700InternetSession\n");
    context->errorCode = kInetExtendedError;
    SetErrorTextId(context, IDS_CONNECTION_EXCEPTION);
    return false;
  }
  // The device's one time-out, for the connection and for a server that stops answering (nothing came for that
  // long ends the transfer). It goes in before the login, so that the newer adapter's session, which takes its
  // time-outs when it connects, has it too.
  session->SetOption(kInetOptionConnectTimeout, AdapterTimeoutMs(*device));
  session->SetOption(kInetOptionReceiveTimeout, AdapterTimeoutMs(*device));
  std::unique_ptr<CDolvFtpConnection> connection(
      ConnectWithLogin(context, device, session.get(), device->user, device->pwd));
  if (!connection) {
    XDbgInfo("PrepareFTP: FAILED to get CDolvFtpConnection\n");
    if (context->errorCode == 0) context->errorCode = kInetExtendedError;
    if (context->errorText.empty()) SetErrorTextId(context, IDS_CONNECTION_EXCEPTION);
    session->Close();
    return false;
  }
  std::unique_ptr<CDolvFtpFileFind> listing(GetFileFind(context, connection.get()));
  if (!listing) {
    XDbgInfo("PrepareFTP: FAILED to get GetFileFind\n");
    context->errorCode = kInetExtendedError;
    SetErrorTextId(context, IDS_CONNECTION_EXCEPTION);
    connection->Close();
    session->Close();
    return false;
  }
  *sessionOut = session.release();
  *connectionOut = connection.release();
  *listingOut = listing.release();
  return true;
}

}  // namespace dolv
