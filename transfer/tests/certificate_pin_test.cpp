// The newer adapter's certificate pin against the HTTPS peer on 127.0.0.1 (a process of its own that records
// every request it gets): kept at the first contact before any password goes out, a changed certificate refused
// before any login, and no request at all when the pin cannot be kept or the check cannot be set up. Every way
// in is tried: the generation probe, the download, the automatic synchronisation, the deletion of all logs and
// the reading of the device's identity.
#include <curl/curl.h>
#include <json/json.h>

#include <QByteArray>
#include <QTableWidget>

#include <sys/file.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/dolv_app.h"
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

// The lock of the store of known host keys, held as another writer (another process) would hold it. Readers pass;
// a writer waits for it, and the kernel lists each waiting request in /proc/locks ("->" lines on the lock file's
// inode), so that a test sees when its writers have come that far.
class HeldStoreLock {
 public:
  HeldStoreLock() {
    const std::string file = qwin::RegHiveFile(qwin::RegHive::CurrentUser) + ".lock";
    fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0 && fstat(fd_, &st) == 0;
    inode_ = std::to_string(st.st_ino);
  }
  ~HeldStoreLock() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  size_t Waiters() const {
    std::ifstream locks("/proc/locks");
    std::string line;
    size_t n = 0;
    while (std::getline(locks, line)) {
      std::istringstream fields(line);
      std::string f, blocked, device;
      fields >> f >> blocked;
      if (blocked != "->") continue;
      for (int i = 0; i < 5; ++i) fields >> device;  // kind, mode, access, pid, then major:minor:inode
      n += device.substr(device.rfind(':') + 1) == inode_;
    }
    return n;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string inode_;
};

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
  bool StartAdapter(int port = 0, const std::vector<std::string>& extra = {}) {
    return StartHttps(kPassword, port, extra);
  }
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
  // The certificate's SHA-256 fingerprint as OpenSSL's own tool reads it from the peer's file (peer2.crt: the
  // one a peer started with --new-certificate-after serves later).
  std::string PeerFingerprint(const std::string& file = "peer.crt") {
    const std::string out = dir_.file("fingerprint.txt");
    fs::remove(out);
    if (RunProgram({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", dir_.file(file)},
                   out.c_str()) != 0)
      return std::string();
    std::string text = ReadText(out);
    text = text.substr(text.find('=') + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  }
  std::string PinName() const { return "https://127.0.0.1:" + std::to_string(https_.port); }
  // Two first contacts that both found no key stored and come to keep theirs at once: each runs on a thread of
  // its own up to the store's lock, which this test holds until both wait for it.
  void RaceTwoFirstContacts(const std::function<void(int)>& contact) {
    // The store's key stands (with another host's value): a first contact only has its own value to write.
    qwin::CQRegKey key;
    ASSERT_TRUE(key.Create(qwin::RegHive::CurrentUser, kHostKeyStoreKey) && key.SetString("elsewhere", "a:b"));
    HeldStoreLock lock;
    ASSERT_TRUE(lock.held());
    std::thread first(contact, 0), second(contact, 1);
    const bool bothWait = WaitUntil([&] { return lock.Waiters() == 2; }, 30000);
    lock.Release();
    first.join();
    second.join();
    ASSERT_TRUE(bothWait) << "the two contacts did not both come to the store's lock";
  }
  std::string StoredPin() const {
    qwin::CQRegKey key;
    std::string v;
    if (key.Open(qwin::RegHive::CurrentUser, kHostKeyStoreKey)) key.QueryString(PinName(), v);
    return v;
  }
  // The requests the adapter got, by path, in order.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    std::istringstream in(Requests());
    std::string line;
    while (std::getline(in, line)) {
      Json::Value v;
      std::istringstream one(line);
      if (Json::parseFromStream(Json::CharReaderBuilder(), one, &v, nullptr)) out.push_back(v["path"].asString());
    }
    return out;
  }
  size_t Logins() const {
    const std::vector<std::string> paths = Paths();
    return size_t(std::count(paths.begin(), paths.end(), "/api/login"));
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
  const std::pair<int, const char*> options[] = {{CURLOPT_SSL_CTX_FUNCTION, "CURLOPT_SSL_CTX_FUNCTION"},
                                                 {CURLOPT_SSL_CTX_DATA, "CURLOPT_SSL_CTX_DATA"},
                                                 {CURLOPT_PREREQFUNCTION, "CURLOPT_PREREQFUNCTION"},
                                                 {CURLOPT_PREREQDATA, "CURLOPT_PREREQDATA"}};
  for (const auto& [refused, name] : options) {
    SCOPED_TRACE(name);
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

// Two connections to one adapter made before any pin was stored, as when a download starts from the device page
// while the page's probe still connects, or an auto-sync of another process runs beside the viewer. The first
// keeps its certificate; the adapter then shows another one, and the second connection, a first contact when it
// was made, is refused before its login: the pin stays the first certificate.
TEST_F(CertificatePinTest, AConnectionMadeBeforeAnotherKeptThePinIsComparedWithThatPin) {
  ASSERT_TRUE(StartAdapter());
  CDolvDevice d = Adapter();
  std::unique_ptr<CHttpsConnection> probe = OpenDeviceHttp(d);
  std::unique_ptr<CHttpsConnection> download = OpenDeviceHttp(d);
  ASSERT_EQ(StoredPin(), "");
  ASSERT_TRUE(RestLogin(&context_, probe.get(), &d));
  const std::string first = PeerFingerprint();
  EXPECT_EQ(StoredPin(), first);
  EXPECT_EQ(Logins(), 1u);

  NewCertificate();  // the request log starts anew: what it holds came after the change
  const std::string second = PeerFingerprint();
  ASSERT_NE(second, first);
  EXPECT_FALSE(RestLogin(&context_, download.get(), &d));
  EXPECT_EQ(download->failure, NetFailure::CertificateChanged);
  EXPECT_EQ(download->errorCode, kInetHostKeyChanged);
  EXPECT_EQ(download->changedFrom, first);
  EXPECT_EQ(download->peerCertificate, second);
  EXPECT_EQ(Requests(), "") << "the adapter got a request after its certificate changed";
  EXPECT_FALSE(PasswordReached());
  EXPECT_EQ(StoredPin(), first);
}

// The user accepts a changed certificate while another connection (another process) stores yet another pin: the
// accepted certificate replaces only the pin the user was shown. The pin stored meanwhile stays, and the adapter
// is asked about again against that one.
TEST_F(CertificatePinTest, AnAcceptedCertificateReplacesOnlyThePinTheUserWasShown) {
  ASSERT_TRUE(StartAdapter());
  CDolvDevice d = Adapter();
  ASSERT_TRUE(ProbeDeviceGeneration(&context_, &d, true));
  const std::string first = PeerFingerprint();
  NewCertificate();
  const std::string second = PeerFingerprint();
  const std::string third(95, 'c');
  context_.quiet = 0;
  SetHostKeyQuestion([&](const std::string& text) {
    questions_.push_back(text);
    if (questions_.size() > 1) return false;
    qwin::CQRegKey key;
    EXPECT_TRUE(key.Create(qwin::RegHive::CurrentUser, kHostKeyStoreKey) && key.SetString(PinName(), third));
    return true;
  });
  EXPECT_FALSE(ProbeDeviceGeneration(&context_, &d, true));
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_NE(questions_[0].find("Old fingerprint:\n" + first + "\n"), std::string::npos) << questions_[0];
  EXPECT_NE(questions_[1].find("Old fingerprint:\n" + third + "\n"), std::string::npos) << questions_[1];
  EXPECT_NE(questions_[1].find("New fingerprint:\n" + second + "\n"), std::string::npos) << questions_[1];
  EXPECT_EQ(context_.errorCode, kInetHostKeyChanged);
  EXPECT_EQ(StoredPin(), third);
  EXPECT_EQ(Requests(), "");
}

// A first handshake that fails after the adapter showed its certificate, before it proved that it holds the
// certificate's key (another TLS service on the port, a connection cut midway), leaves no pin: the real adapter
// is then met as a first contact, neither asked about nor refused.
TEST_F(CertificatePinTest, AFirstHandshakeThatFailsAfterTheCertificateLeavesNoPin) {
  ASSERT_TRUE(StartAdapter(0, {"--abort-after-certificate"}));
  const int port = https_.port;
  for (const bool quiet : {true, false}) {
    context_.quiet = quiet ? 1 : 0;
    CDolvDevice d = Adapter();
    EXPECT_FALSE(ProbeDeviceGeneration(&context_, &d, true));
    EXPECT_EQ(StoredPin(), "");
    std::unique_ptr<CHttpsConnection> http = OpenDeviceHttp(d);
    EXPECT_FALSE(RestLogin(&context_, http.get(), &d));
    EXPECT_EQ(http->peerCertificate, PeerFingerprint()) << "the certificate was shown";
    EXPECT_EQ(StoredPin(), "");
  }
  https_.Stop();
  ASSERT_TRUE(StartAdapter(port));
  CDolvDevice d = Adapter();
  EXPECT_TRUE(ProbeDeviceGeneration(&context_, &d, true)) << context_.errorText;
  EXPECT_EQ(StoredPin(), PeerFingerprint());
  EXPECT_EQ(Logins(), 1u);
  EXPECT_TRUE(questions_.empty());
}

// The adapter shows another certificate after the login went through (it closed the connection and a new one was
// made): every later request is refused, and the operation stops there with that error. The device's identity
// reports the failure, and a download gets nothing over SFTP and no configuration, asked or quiet.
TEST_F(CertificatePinTest, ACertificateChangedAfterTheLoginStopsTheOperation) {
  WriteText(answers_, R"json({"info": {"version": "RM900 V2.0.1"}, "config": "[User]\n"})json");
  ASSERT_TRUE(StartSftp(false, kPassword));
  ASSERT_TRUE(StartAdapter(0, {"--new-certificate-after", "1"}));
  CDolvDevice d = Adapter();
  d.port = sftp_.port;
  EXPECT_FALSE(ReadDeviceInfo(&context_, &d));
  EXPECT_EQ(context_.errorCode, kInetHostKeyChanged);
  EXPECT_EQ(context_.errorText, LoadString(IDS_FINGERPRINT_MISMATCH));
  EXPECT_EQ(Paths(), std::vector<std::string>{"/api/login"});
  EXPECT_EQ(StoredPin(), PeerFingerprint());
  EXPECT_EQ(d.fwver, "");

  // The download logs in twice: the probe, then the identity, after which the certificate changes.
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "asked");
    https_.Stop();
    fs::remove(requestLog_);
    qwin::CQRegKey::DeleteKey(qwin::RegHive::CurrentUser, kHostKeyStoreKey);
    ASSERT_TRUE(StartAdapter(0, {"--new-certificate-after", "2"}));
    context_.quiet = quiet ? 1 : 0;
    messages_.clear();
    CDolvDevice device = Adapter();
    device.port = sftp_.port;
    EXPECT_EQ(DownloadLogs(&context_, &device), 0);
    EXPECT_EQ(context_.errorCode, kInetHostKeyChanged);
    EXPECT_EQ(context_.errorText, LoadString(IDS_FINGERPRINT_MISMATCH));
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/api/login", "/api/login"}));
    EXPECT_TRUE(LocalNames().empty()) << LocalNames().front();
    EXPECT_TRUE(questions_.empty());
  }
}

// Under the settings that accept any host key ("accept the fingerprint" and "accept it only for auto-sync"), a
// store of known host keys that cannot be written refuses nothing the user asked for: the adapter is reached by
// HTTPS and SFTP, and the trace says that its certificate and host key were not kept.
TEST_F(CertificatePinTest, UnderTheSettingsThatAcceptAnyKeyAStoreThatCannotBeWrittenRefusesNothing) {
  WriteText(answers_, R"json({"config": "[User]\n"})json");
  ASSERT_TRUE(StartSftp(false, kPassword));
  ASSERT_TRUE(StartAdapter());
  WriteText(dir_.file("plain"), "a file, not a folder");
  EnvGuard unwritable("DOLV_REGISTRY_DIR", dir_.file("plain/registry").c_str());
  CDOLVViewApp app;
  struct Setting {
    const char* what;
    int32_t a, b;
    std::string note;
  } const settings[] = {
      {"accept any host key", 1, 0,
       "accepted by the setting; not kept: " + HostKeyStoreFile() + " could not be written"},
      {"accept host keys only for auto-sync", 0, 1, "accepted by the setting; not stored"},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.what);
    app.Settings.FingerprintA = s.a;
    app.Settings.FingerprintB = s.b;
    fs::remove_all(local_);
    fs::remove(requestLog_);
    TraceCapture trace;
    CDolvDevice d = Adapter();
    d.port = sftp_.port;
    EXPECT_EQ(DownloadLogs(&context_, &d), 1) << context_.errorText;
    EXPECT_EQ(context_.errorCode, 0);
    EXPECT_EQ(context_.errorText, "");
    EXPECT_EQ(ReadText(local_ + "/" + DatedName(0)), "a log the adapter keeps");
    EXPECT_EQ(Logins(), 2u);
    EXPECT_TRUE(trace.has("Certificate " + PeerFingerprint() + " of " + PinName() + " " + s.note)) << trace.text();
    EXPECT_TRUE(trace.has(" of 127.0.0.1:" + std::to_string(sftp_.port) + " " + s.note)) << trace.text();
  }
  EXPECT_TRUE(questions_.empty());
}

// Two first contacts with one adapter at once (the device page's probe and a download, or the viewer and an
// auto-sync in another process), each shown another certificate, as when a stranger answers one of them at the
// adapter's address. Both found none stored; only the one that comes first to the store keeps its certificate,
// and the other is compared with it and refused before its login.
TEST_F(CertificatePinTest, OfTwoFirstContactsAtOnceOnlyOneKeepsItsCertificate) {
  ASSERT_TRUE(StartAdapter(0, {"--second-certificate-from", "2"}));
  CDolvDevice devices[2] = {Adapter(), Adapter()};
  ConnectionContext contexts[2];
  bool answered[2] = {};
  for (ConnectionContext& c : contexts) {
    InitConnectionContext(&c);
    c.quiet = 1;
  }
  RaceTwoFirstContacts([&](int i) { answered[i] = ProbeDeviceGeneration(&contexts[i], &devices[i], true); });
  ASSERT_NE(answered[0], answered[1]) << "both kept their certificates, or neither";
  const ConnectionContext& refused = contexts[answered[0] ? 1 : 0];
  EXPECT_EQ(refused.errorCode, kInetHostKeyChanged);
  EXPECT_EQ(refused.errorText, LoadString(IDS_FINGERPRINT_MISMATCH));
  EXPECT_EQ(Logins(), 1u) << "the refused contact logged in";
  const std::string pin = StoredPin();
  EXPECT_TRUE(pin == PeerFingerprint("peer.crt") || pin == PeerFingerprint("peer2.crt")) << pin;
}

// The same for the SFTP host key: of two first contacts shown different keys, one keeps its key and the other is
// refused as a changed key, with the key now stored as the old one.
TEST_F(CertificatePinTest, OfTwoFirstContactsAtOnceOnlyOneKeepsItsHostKey) {
  PeerOptions o;
  o.root = sftpRoot_;
  o.keyFile = dir_.file("hostkey");
  o.secondKey = dir_.file("hostkey2");
  o.password = kPassword;
  ASSERT_TRUE(sftp_.Start(o)) << sftp_.failure;
  std::unique_ptr<CSftpSession> sessions[2];
  int results[2] = {};
  for (auto& s : sessions) {
    s = std::make_unique<CSftpSession>(std::string(), "127.0.0.1", sftp_.port, "admin", kPassword);
    ASSERT_EQ(s->Open(), 1);
    s->timeoutMs = 30000;
  }
  RaceTwoFirstContacts([&](int i) { results[i] = sessions[i]->Connect(); });
  ASSERT_EQ(std::minmax(results[0], results[1]), std::minmax(kSftpConnected, kSftpHostKeyMismatch))
      << results[0] << " " << results[1] << ": both kept their host keys, or neither";
  const CSftpSession& refused = *sessions[results[0] == kSftpConnected ? 1 : 0];
  qwin::CQRegKey key;
  std::string stored;
  ASSERT_TRUE(key.Open(qwin::RegHive::CurrentUser, kHostKeyStoreKey));
  ASSERT_TRUE(key.QueryString(refused.HostKeyName(), stored));
  EXPECT_EQ(refused.oldFingerprint, stored);
  EXPECT_NE(refused.newFingerprint, stored);
  EXPECT_FALSE(refused.IsConnected());
}

}  // namespace
