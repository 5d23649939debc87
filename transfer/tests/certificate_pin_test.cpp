// The newer adapter's certificate pin against the HTTPS peer on 127.0.0.1 (a process of its own that records
// every request it gets): kept at the first contact before any password goes out, a changed certificate refused
// before any login, and no request at all when the pin cannot be kept or the check cannot be set up. Every way
// in is tried: the generation probe, the download, the automatic synchronisation, the deletion of all logs and
// the reading of the device's identity.
#include <curl/curl.h>
#include <json/json.h>

#include <QByteArray>
#include <QTableWidget>

#include <sstream>

#include "app/string_table.h"
#include "res/string_ids.h"
#include "support/registry.h"
#include "support/tests/env_guard.h"
#include "transfer/autosync_dialog.h"
#include "transfer/log_download.h"
#include "transfer/sftp_session.h"
#include "transfer/tests/adapter_fixture.h"

namespace {

using namespace dolv;
using namespace adapter_test;

class CertificatePinTest : public AdapterTest {
 protected:
  // Plain characters: the request log holds it as it was sent, whether in JSON or in a header.
  static constexpr const char* kPassword = "pin-Pass-7731";

  void SetUp() override {
    AdapterTest::SetUp();
    SetLanguage(Language::English);
    logFile_ = sftpRoot_ + "/var/log/dolv/" + DatedName(0);
    fs::create_directories(fs::path(logFile_).parent_path());
    WriteText(logFile_, "a log the adapter keeps");
  }
  void TearDown() override {
    SetTlsOptionHook({});
    AdapterTest::TearDown();
  }
  bool StartAdapter(int port = 0) { return StartHttps(kPassword, port); }
  // The adapter comes back at its address with a certificate made anew; its record starts empty.
  void NewCertificate() {
    const int port = https_.port;
    https_.Stop();
    fs::remove(dir_.file("peer.crt"));
    fs::remove(dir_.file("peer.key"));
    fs::remove(requestLog_);
    ASSERT_TRUE(StartAdapter(port));
  }
  // A newer adapter met before; its file port takes connections and never answers, so a test sees whether it
  // was tried.
  CDolvDevice Adapter() {
    CDolvDevice d = Device(kPassword);
    d.devtype = 2;
    d.httpport = https_.port;
    d.port = filePort_.port;
    return d;
  }
  // The certificate's SHA-256 fingerprint as OpenSSL's own tool reads it from the peer's file.
  std::string PeerFingerprint() {
    const std::string out = dir_.file("fingerprint.txt");
    fs::remove(out);
    if (RunProgram({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", dir_.file("peer.crt")},
                   out.c_str()) != 0)
      return std::string();
    std::string text = ReadText(out);
    text = text.substr(text.find('=') + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  }
  std::string StoredPin() const {
    qwin::CQRegKey key;
    std::string v;
    if (key.Open(qwin::RegHive::CurrentUser, kHostKeyStoreKey))
      key.QueryString("https://127.0.0.1:" + std::to_string(https_.port), v);
    return v;
  }
  size_t Logins() const {
    size_t n = 0;
    std::istringstream in(Requests());
    std::string line;
    while (std::getline(in, line)) {
      Json::Value v;
      std::istringstream one(line);
      if (Json::parseFromStream(Json::CharReaderBuilder(), one, &v, nullptr)) n += v["path"].asString() == "/api/login";
    }
    return n;
  }
  // Whether any request the adapter got carried the password: in a body, or in a header (basic authentication
  // sends it in base64).
  bool PasswordReached() const {
    const std::string log = Requests();
    const std::string basic = QByteArray(("admin:" + std::string(kPassword)).c_str()).toBase64().toStdString();
    return log.find(kPassword) != std::string::npos || log.find(basic) != std::string::npos;
  }

  // What the user is told at the end of one way in, and the failure's code where the way leaves one.
  struct Told {
    std::string text;
    int code = -1;
  };
  struct Way {
    const char* what;
    bool quiet;
    std::function<Told(CDolvDevice&)> run;
  };
  std::vector<Way> Ways() {
    return {
        {"generation probe", false,
         [this](CDolvDevice& d) {
           EXPECT_FALSE(ProbeDeviceGeneration(&context_, &d, true));
           return Told{context_.errorText, context_.errorCode};
         }},
        {"download started on the device page", false,
         [this](CDolvDevice& d) {
           EXPECT_EQ(DownloadLogs(&context_, &d), 0);
           return Told{context_.errorText, context_.errorCode};
         }},
        {"automatic synchronisation", true,
         [](CDolvDevice& d) {
           CDolvDeviceList list = {d};
           list.front().sync = 1;
           CAutoSyncDlg dlg(&list, false);
           dlg.Run(true);
           d = list.front();
           QTableWidgetItem* item = dlg.ResultList()->item(0, 1);
           const std::string row = item ? item->text().toStdString() : std::string();
           const std::string prefix = LoadString(IDS_ERROR_PREFIX) + " ";
           EXPECT_EQ(row.rfind(prefix, 0), 0u) << row;
           return Told{row.rfind(prefix, 0) == 0 ? row.substr(prefix.size()) : row};
         }},
        {"clear all logs, asked", false,
         [this](CDolvDevice& d) {
           EXPECT_EQ(DeleteDeviceLogs(&context_, &d, nullptr), kDeleteFailed);
           return Told{context_.errorText, context_.errorCode};
         }},
        {"clear all logs, quiet", true,
         [this](CDolvDevice& d) {
           EXPECT_EQ(DeleteDeviceLogs(&context_, &d, nullptr), kDeleteFailed);
           return Told{context_.errorText, context_.errorCode};
         }},
        {"device identity", true,
         [this](CDolvDevice& d) {
           EXPECT_FALSE(ReadDeviceInfo(&context_, &d));
           return Told{context_.errorText, context_.errorCode};
         }},
    };
  }

  // Every way in ends with the text and code given, the device's generation as it was, and nothing sent to the
  // adapter's HTTPS or file port.
  void ExpectEveryWayRefusedUnsent(const std::string& expected, int code) {
    for (const Way& w : Ways()) {
      SCOPED_TRACE(w.what);
      context_.quiet = w.quiet ? 1 : 0;
      CDolvDevice d = Adapter();
      const Told told = w.run(d);
      EXPECT_EQ(told.text, expected);
      if (told.code != -1) {
        EXPECT_EQ(told.code, code);
      }
      EXPECT_EQ(d.devtype, 2);
      EXPECT_EQ(Requests(), "") << "the adapter got a request";
      EXPECT_FALSE(filePort_.TakeConnection()) << "the file port was tried";
    }
  }

  SilentListener filePort_;
  std::string logFile_;
};

// The store of known host keys lies below a regular file: nothing can be written there, by root neither. The
// first certificate cannot be kept, so it is not trusted: no request goes out by any way, and the user learns
// where the certificate should have been stored.
TEST_F(CertificatePinTest, AFirstCertificateThatCannotBeKeptIsSentNothing) {
  ASSERT_TRUE(StartAdapter());
  WriteText(dir_.file("plain"), "a file, not a folder");
  {
    EnvGuard unwritable("DOLV_REGISTRY_DIR", dir_.file("plain/registry").c_str());
    const std::string store = qwin::RegHiveFile(qwin::RegHive::CurrentUser);
    ASSERT_EQ(store.rfind(dir_.file("plain/registry/"), 0), 0u) << store;
    const std::string expected = FormatString(IDS_CERTIFICATE_NOT_KEPT, "127.0.0.1", store);
    ExpectEveryWayRefusedUnsent(expected, kInetCertificateNotKept);
    // A device of unknown generation stays unknown: its adapter was asked nothing.
    CDolvDevice unknown = Device(kPassword);
    unknown.httpport = 7;
    unknown.port = 9;
    EXPECT_FALSE(ProbeDeviceGeneration(&context_, &unknown, false));
    EXPECT_EQ(unknown.devtype, 0);
    EXPECT_EQ(unknown.httpport, 7);
    EXPECT_EQ(unknown.port, 9);
    EXPECT_FALSE(PasswordReached());
    EXPECT_EQ(Requests(), "");
    EXPECT_TRUE(questions_.empty());
    EXPECT_TRUE(prompts_.empty());
    EXPECT_TRUE(fs::exists(logFile_)) << "the logs were cleared";
  }
  // Once the store can be written, the first contact keeps the certificate and then logs in.
  CDolvDevice d = Adapter();
  EXPECT_TRUE(ProbeDeviceGeneration(&context_, &d, true));
  EXPECT_EQ(StoredPin(), PeerFingerprint());
  EXPECT_EQ(Logins(), 1u);
}

// Another certificate at the address of a pinned one is asked about as a changed host key where someone is there
// to answer; declined, in quiet mode, or accepted but not storable, the adapter is sent nothing by any way.
TEST_F(CertificatePinTest, AChangedCertificateIsAskedOrRefusedBeforeAnyLogin) {
  ASSERT_TRUE(StartAdapter());
  CDolvDevice first = Adapter();
  const std::string pinned = PeerFingerprint();
  ASSERT_EQ(pinned.size(), 95u);
  EXPECT_TRUE(ProbeDeviceGeneration(&context_, &first, true));
  EXPECT_EQ(StoredPin(), pinned);
  EXPECT_EQ(Logins(), 1u);
  EXPECT_TRUE(ProbeDeviceGeneration(&context_, &first, true)) << "the same certificate passes";
  EXPECT_EQ(Logins(), 2u);

  NewCertificate();
  const std::string second = PeerFingerprint();
  ASSERT_NE(second, pinned);
  const std::string question = "The fingerprint of the host 127.0.0.1 has changed!\n\nOld fingerprint:\n" + pinned +
                               "\n\nNew fingerprint:\n" + second +
                               "\n\nTo continue the download process the new fingerprint must be accepted!"
                               "\n\nAccept and store new fingerprint?";
  acceptHostKey_ = false;
  for (const Way& w : Ways()) {
    SCOPED_TRACE(w.what);
    context_.quiet = w.quiet ? 1 : 0;
    questions_.clear();
    CDolvDevice d = Adapter();
    const Told told = w.run(d);
    EXPECT_EQ(told.text, LoadString(IDS_FINGERPRINT_MISMATCH));
    if (told.code != -1) {
      EXPECT_EQ(told.code, kInetHostKeyChanged);
    }
    // The identity is read on a connection of its own, which asks nobody.
    const bool asks = !w.quiet && std::string(w.what) != "device identity";
    EXPECT_EQ(questions_, asks ? std::vector<std::string>{question} : std::vector<std::string>{});
    EXPECT_EQ(Requests(), "") << "the adapter got a request";
    EXPECT_FALSE(filePort_.TakeConnection()) << "the file port was tried";
    EXPECT_EQ(StoredPin(), pinned);
  }
  EXPECT_FALSE(PasswordReached());
  EXPECT_TRUE(fs::exists(logFile_)) << "the logs were cleared";

  // Accepted, but the store takes no writes (its lock is a folder; reads still work): not trusted either.
  context_.quiet = 0;
  acceptHostKey_ = true;
  const std::string lock = qwin::RegHiveFile(qwin::RegHive::CurrentUser) + ".lock";
  fs::remove(lock);
  ASSERT_TRUE(fs::create_directory(lock));
  CDolvDevice d = Adapter();
  EXPECT_FALSE(ProbeDeviceGeneration(&context_, &d, true));
  EXPECT_EQ(context_.errorCode, kInetCertificateNotKept);
  EXPECT_EQ(context_.errorText,
            FormatString(IDS_CERTIFICATE_NOT_KEPT, "127.0.0.1", qwin::RegHiveFile(qwin::RegHive::CurrentUser)));
  EXPECT_EQ(Requests(), "");
  EXPECT_EQ(StoredPin(), pinned);

  // Accepted and stored: the login follows on the new certificate.
  fs::remove(lock);
  questions_.clear();
  context_.errorCode = 0;
  EXPECT_TRUE(ProbeDeviceGeneration(&context_, &d, true));
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(StoredPin(), second);
  EXPECT_EQ(Logins(), 1u);
  EXPECT_EQ(context_.errorCode, 0);
}

// A connection of one operation that is made anew (the adapter dropped the first) must show the certificate the
// operation's first contact kept: another one is sent nothing, not even the session's cookie.
TEST_F(CertificatePinTest, AConnectionMadeAnewWithinOneOperationMeetsTheCertificateKeptAtItsStart) {
  ASSERT_TRUE(StartAdapter());
  CDolvDevice d = Adapter();
  std::unique_ptr<CHttpsConnection> http = OpenDeviceHttp(d);
  ASSERT_TRUE(RestLogin(&context_, http.get(), &d));
  const std::string kept = PeerFingerprint();
  EXPECT_EQ(StoredPin(), kept);
  NewCertificate();
  std::string out;
  EXPECT_FALSE(RestGet(&context_, http.get(), "/api/system/info", "Content-Type: application/json", &out, false));
  EXPECT_EQ(http->failure, NetFailure::CertificateChanged);
  EXPECT_EQ(http->errorCode, kInetHostKeyChanged);
  EXPECT_EQ(Requests(), "") << "the adapter got a request";
  EXPECT_EQ(StoredPin(), kept);
}

// A libcurl that does not take the certificate check (one built on another TLS library) would connect without
// it: the request is refused before anything goes out, with the reason.
TEST_F(CertificatePinTest, NoRequestGoesOutWhenTheCertificateCheckCannotBeSetUp) {
  ASSERT_TRUE(StartAdapter());
  for (int refused : {int(CURLOPT_SSL_CTX_FUNCTION), int(CURLOPT_SSL_CTX_DATA)}) {
    SCOPED_TRACE(refused == CURLOPT_SSL_CTX_FUNCTION ? "CURLOPT_SSL_CTX_FUNCTION" : "CURLOPT_SSL_CTX_DATA");
    SetTlsOptionHook([refused](int option, const std::function<int()>& set) {
      return option == refused ? int(CURLE_NOT_BUILT_IN) : set();
    });
    const std::string expected =
        FormatString(IDS_TLS_CHECK_UNAVAILABLE, "127.0.0.1", curl_easy_strerror(CURLE_NOT_BUILT_IN));
    ExpectEveryWayRefusedUnsent(expected, kInetSecurityChannelError);
    CDolvDevice unknown = Device(kPassword);
    EXPECT_FALSE(ProbeDeviceGeneration(&context_, &unknown, false));
    EXPECT_EQ(unknown.devtype, 0) << "a check that could not be set up says nothing about the generation";
  }
  EXPECT_EQ(StoredPin(), "") << "no certificate was seen, none kept";
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(fs::exists(logFile_));

  // With the check in place the same adapter is reached.
  SetTlsOptionHook({});
  CDolvDevice d = Adapter();
  EXPECT_TRUE(ProbeDeviceGeneration(&context_, &d, true));
  EXPECT_EQ(Logins(), 1u);
}

}  // namespace
