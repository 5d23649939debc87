// Device connections against real peers on 127.0.0.1: the generation probe, the REST login and its cookie, and
// the connection step with wrong passwords, other credentials and a changed host key, for both generations.
#include <json/json.h>

#include <sstream>

#include "app/device_conf_dialog.h"
#include "app/string_table.h"
#include "res/string_ids.h"
#include "transfer/log_download.h"
#include "transfer/dolv_connections.h"
#include "transfer/sftp_session.h"
#include "transfer/tests/adapter_fixture.h"
#include "transfer/transfer_hooks.h"

namespace {

using namespace dolv;
using namespace adapter_test;

class ConnectionTest : public AdapterTest {
 protected:
  // The connection step alone, for the generation given, with the time-outs PrepareFTP gives it.
  std::unique_ptr<CDolvFtpConnection> Connect(CDolvDevice& d, bool newer) {
    context_.newGeneration = newer ? 1 : 0;
    std::unique_ptr<CDolvInternetSession> session;
    if (newer)
      session = std::make_unique<CDolvRM900InternetSession>();
    else
      session = std::make_unique<CDolvRM700InternetSession>();
    session->Open("DolvViewer");
    session->SetOption(kInetOptionConnectTimeout, AdapterTimeoutMs(d));
    session->SetOption(kInetOptionReceiveTimeout, AdapterTimeoutMs(d));
    return std::unique_ptr<CDolvFtpConnection>(ConnectWithLogin(&context_, &d, session.get(), d.user, d.pwd));
  }
  std::vector<Json::Value> RequestLines() const {
    std::vector<Json::Value> out;
    std::istringstream in(Requests());
    std::string line;
    while (std::getline(in, line)) {
      Json::Value v;
      std::istringstream one(line);
      if (Json::parseFromStream(Json::CharReaderBuilder(), one, &v, nullptr)) out.push_back(v);
    }
    return out;
  }
};

TEST_F(ConnectionTest, ProbeSetsTheGenerationFromTheFirstContact) {
  ASSERT_TRUE(StartHttps());
  SilentListener silent;
  enum Peer { Https, Refused, Silent };
  struct Case {
    const char* what;
    Peer peer;
    const char* password;
    bool result;
    int devtype, httpport, port;
  };
  // Ports as the fixture gives them: https and sftp of the newer, http and ftp of the older generation.
  const Case cases[] = {
      {"login accepted", Https, "secret", true, 2, ports_.https, ports_.sftp},
      {"login refused with 401 is still the newer adapter", Https, "wrong", true, 2, ports_.https, ports_.sftp},
      {"nothing listens on the HTTPS port", Refused, "secret", false, 1, ports_.http, ports_.ftp},
      // A host that hangs says nothing about its generation: asked again next time.
      {"host does not answer", Silent, "secret", false, 0, 7, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdapterPorts p = ports_;
    if (c.peer == Refused) p.https = ClosedPort();
    if (c.peer == Silent) p.https = silent.port;
    SetAdapterPorts(p);
    CDolvDevice d = Device(c.password);
    d.httpport = 7;
    d.port = 9;
    // Short only where it is waited out: a live adapter on a loaded machine may take its time to answer.
    d.timeout = c.peer == Silent ? 700 : 30000;
    EXPECT_EQ(ProbeDeviceGeneration(&context_, &d, false), c.result);
    EXPECT_EQ(d.devtype, c.devtype);
    EXPECT_EQ(d.httpport, c.peer == Silent ? 7 : c.httpport);
    EXPECT_EQ(d.port, c.port);
  }
  SetAdapterPorts(ports_);
  EXPECT_EQ(context_.httpStatus, 401) << "status of the last answered login";

  // A known generation is not asked again unless forced; forced, the answer decides and the ports stay.
  const size_t before = RequestLines().size();
  CDolvDevice known = Device();
  known.devtype = 1;
  known.httpport = https_.port;
  known.port = 21;
  EXPECT_FALSE(ProbeDeviceGeneration(&context_, &known, false));
  EXPECT_EQ(RequestLines().size(), before);
  EXPECT_TRUE(ProbeDeviceGeneration(&context_, &known, true));
  EXPECT_EQ(known.devtype, 1);
  EXPECT_EQ(known.port, 21);
  EXPECT_FALSE(ProbeDeviceGeneration(&context_, nullptr, true));
}

TEST_F(ConnectionTest, RestLoginSendsCredentialsAsJsonAndItsCookieOpensTheOtherRequests) {
  const std::string password = "pa\"ss\\wo\"rd, \"admin\":1";
  ASSERT_TRUE(StartHttps(password));
  WriteText(answers_, R"({"info": {"version": "RM900 V1.4.2", "backend": "x"}})");
  CDolvDevice d = Device(password);
  d.httpport = https_.port;
  // Without a login the adapter refuses.
  {
    auto http = OpenDeviceHttp(d);
    std::string out;
    EXPECT_FALSE(RestGet(&context_, http.get(), "/api/system/info", "Content-Type: application/json", &out, false));
  }
  auto http = OpenDeviceHttp(d);
  ASSERT_TRUE(RestLogin(&context_, http.get(), &d));
  EXPECT_EQ(context_.httpStatus, 200);
  std::string out;
  ASSERT_TRUE(RestGet(&context_, http.get(), "/api/system/info", "Content-Type: application/json", &out, false));
  EXPECT_NE(out.find("RM900 V1.4.2"), std::string::npos);
  std::string lines;
  EXPECT_FALSE(RestGet(&context_, http.get(), "/api/unknown", "", &lines, true)) << "404 is no answer";

  const std::vector<Json::Value> requests = RequestLines();
  ASSERT_GE(requests.size(), 2u);
  const Json::Value& login = requests[1];
  EXPECT_EQ(login["path"].asString(), "/api/login");
  EXPECT_EQ(login["headers"]["Content-Type"].asString(), "application/json");
  Json::Value body;
  std::istringstream in(login["body"].asString());
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &body, nullptr));
  EXPECT_EQ(body["userName"].asString(), "admin");
  EXPECT_EQ(body["password"].asString(), password);
  EXPECT_EQ(body.size(), 2u) << "nothing smuggled into the body";
}

TEST_F(ConnectionTest, WrongPasswordInQuietModeEndsWithoutAskingForBothGenerations) {
  ASSERT_TRUE(StartFtp());
  ASSERT_TRUE(StartSftp());
  for (bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "SFTP" : "FTP");
    CDolvDevice d = Device("wrong");
    d.port = newer ? sftp_.port : ftp_.port;
    EXPECT_EQ(Connect(d, newer), nullptr);
    EXPECT_EQ(context_.errorCode, kInetIncorrectPassword);
    EXPECT_FALSE(context_.errorText.empty());
  }
  EXPECT_TRUE(prompts_.empty());
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ConnectionTest, AHostThatDoesNotAnswerIsAConnectionFailureNotAWrongPassword) {
  for (bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "SFTP" : "FTP");
    context_.quiet = 0;
    CDolvDevice d = Device();
    d.port = ClosedPort();
    EXPECT_EQ(Connect(d, newer), nullptr);
    EXPECT_EQ(context_.errorCode, kInetCannotConnect);
    EXPECT_FALSE(context_.errorText.empty());
  }
  EXPECT_TRUE(prompts_.empty()) << "no login dialog for a host that is not there";
  EXPECT_EQ(messages_.size(), 2u) << "one message box per failed connection";
}

// A failed connection says in the user's language what failed and where, with the network library's own words
// as the detail: nothing listens on the port, a server that takes the connection and never answers (the time-out
// that ran out is named), a refused login; over FTP, SFTP and HTTPS.
TEST_F(ConnectionTest, AFailedConnectionSaysWhatFailedAndWhereInTheUsersLanguage) {
  ASSERT_TRUE(StartFtp());
  ASSERT_TRUE(StartSftp());
  ASSERT_TRUE(StartHttps());
  // The device's one time-out, which the text names: it covers the TCP connection, the TLS handshake and the FTP
  // login, and every call of the SSH library.
  constexpr int kConnectMs = 300;
  enum class Protocol { Ftp, Sftp, Https };
  enum class Peer { Closed, Silent, WrongPassword };
  struct Case {
    const char* what;
    Protocol protocol;
    Peer peer;
    unsigned text;      // what failed, of the address and the port
    int timeoutMs;      // the time-out it names, or 0
    int code;
  };
  const Case cases[] = {
      {"FTP, nothing listens", Protocol::Ftp, Peer::Closed, IDS_NET_REFUSED, 0, kInetCannotConnect},
      {"FTP, silent server", Protocol::Ftp, Peer::Silent, IDS_NET_TIMEOUT, kConnectMs, kInetTimeout},
      {"FTP, login refused", Protocol::Ftp, Peer::WrongPassword, IDS_NET_LOGIN_REFUSED, 0, kInetIncorrectPassword},
      {"SFTP, nothing listens", Protocol::Sftp, Peer::Closed, IDS_NET_REFUSED, 0, kInetCannotConnect},
      {"SFTP, silent server", Protocol::Sftp, Peer::Silent, IDS_NET_TIMEOUT, kConnectMs, kInetCannotConnect},
      {"SFTP, login refused", Protocol::Sftp, Peer::WrongPassword, IDS_NET_LOGIN_REFUSED, 0,
       kInetIncorrectPassword},
      {"HTTPS, nothing listens", Protocol::Https, Peer::Closed, IDS_NET_REFUSED, 0, kInetCannotConnect},
      {"HTTPS, silent server", Protocol::Https, Peer::Silent, IDS_NET_TIMEOUT, kConnectMs, kInetTimeout},
      {"HTTPS, login refused", Protocol::Https, Peer::WrongPassword, IDS_NET_LOGIN_REFUSED, 0,
       kInetIncorrectPassword},
  };
  for (Language language : {Language::English, Language::German}) {
    SetLanguage(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (language == Language::German ? ", German" : ", English"));
      SilentListener silent;
      CDolvDevice d = Device(c.peer == Peer::WrongPassword ? "wrong" : "secret");
      d.timeout = kConnectMs;
      const int peerPort = c.protocol == Protocol::Ftp ? ftp_.port : c.protocol == Protocol::Sftp ? sftp_.port
                                                                                                  : https_.port;
      const int port = c.peer == Peer::Closed ? ClosedPort() : c.peer == Peer::Silent ? silent.port : peerPort;
      if (c.peer == Peer::WrongPassword) d.timeout = 30000;  // a live peer, which a loaded machine may hold up
      context_.errorText.clear();
      context_.errorCode = 0;
      if (c.protocol == Protocol::Https) {
        d.devtype = 2;
        d.httpport = port;
        EXPECT_EQ(DeleteDeviceLogsRest(&context_, &d), kDeleteFailed);
      } else {
        d.port = port;
        EXPECT_EQ(Connect(d, c.protocol == Protocol::Sftp), nullptr);
      }
      std::vector<std::string> args = {"127.0.0.1", std::to_string(port)};
      if (c.timeoutMs) args.push_back("0.3");
      const std::string what = FormatStringArgs(c.text, args);
      // The text, then the detail in its parentheses.
      std::string lead = FormatString(IDS_NET_DETAIL, what, "");
      lead.pop_back();
      const std::string& told = context_.errorText;
      EXPECT_EQ(told.rfind(lead, 0), 0u) << told;
      EXPECT_GT(told.size(), lead.size() + 1) << "no detail: " << told;
      EXPECT_EQ(told.back(), ')') << told;
      EXPECT_EQ(context_.errorCode, c.code) << told;
      // A refused REST login has the adapter's answer as its detail, in the user's language too.
      if (c.protocol == Protocol::Https && c.peer == Peer::WrongPassword) {
        EXPECT_EQ(told, FormatString(IDS_NET_DETAIL, what, FormatString(IDS_HTTP_STATUS, "401")));
      }
    }
  }
  SetLanguage(Language::English);
  EXPECT_TRUE(prompts_.empty());
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ConnectionTest, InteractiveLoginAsksAgainUntilTheCredentialsWorkOrTheUserCancels) {
  ASSERT_TRUE(StartFtp());
  ASSERT_TRUE(StartSftp());
  context_.quiet = 0;
  for (bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "SFTP" : "FTP");
    // Two wrong tries, then the right password, kept for the device.
    prompts_.clear();
    promptUsers_.clear();
    loginAnswers_ = {{"operator", "still wrong", false}, {"admin", "secret", true}};
    CDolvDevice d = Device("wrong");
    d.port = newer ? sftp_.port : ftp_.port;
    auto c = Connect(d, newer);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(context_.errorCode, 0);
    EXPECT_EQ(prompts_.size(), 2u);
    EXPECT_EQ(d.pwd, "secret");
    // The dialog offers the user name last tried: the device's first, then the one typed.
    EXPECT_EQ(promptUsers_, (std::vector<std::string>{"admin", "operator"}));
    // The dialog shows what the SFTP server said; the FTP path has no such text.
    EXPECT_EQ(prompts_[0].empty(), !newer);

    // Not ticked: the device keeps its password. Cancelled: the attempt ends as a refused login.
    prompts_.clear();
    loginAnswers_ = {{"admin", "secret", false}};
    CDolvDevice once = Device("wrong");
    once.port = d.port;
    EXPECT_NE(Connect(once, newer), nullptr);
    EXPECT_EQ(once.pwd, "wrong");
    loginAnswers_.clear();
    EXPECT_EQ(Connect(once, newer), nullptr);
    EXPECT_EQ(context_.errorCode, kInetIncorrectPassword);
    EXPECT_EQ(prompts_.size(), 2u);
  }
}

TEST_F(ConnectionTest, ChangedHostKeyIsStoredOnlyWhenTheUserAccepts) {
  ASSERT_TRUE(StartSftp());
  const std::string name = "127.0.0.1:" + std::to_string(sftp_.port);
  const std::string other(95, 'a');
  auto storeOther = [&] {
    qwin::CQRegKey key;
    ASSERT_TRUE(key.Create(qwin::RegHive::CurrentUser, kHostKeyStoreKey));
    ASSERT_TRUE(key.SetString(name, other));
  };
  auto stored = [&] {
    qwin::CQRegKey key;
    std::string v;
    if (key.Open(qwin::RegHive::CurrentUser, kHostKeyStoreKey)) key.QueryString(name, v);
    return v;
  };
  CDolvDevice d = Device();
  d.port = sftp_.port;

  storeOther();
  EXPECT_EQ(Connect(d, true), nullptr);
  EXPECT_EQ(context_.errorCode, kInetHostKeyChanged);
  EXPECT_EQ(context_.errorText, LoadString(IDS_FINGERPRINT_MISMATCH));
  EXPECT_TRUE(questions_.empty()) << "quiet mode never asks";

  context_.quiet = 0;
  acceptHostKey_ = false;
  EXPECT_EQ(Connect(d, true), nullptr);
  EXPECT_EQ(context_.errorCode, kInetHostKeyChanged);
  EXPECT_EQ(stored(), other);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NE(questions_[0].find(other), std::string::npos) << questions_[0];

  // Accepted, but the store takes no writes (its lock is a folder; reads still work): not trusted, and not asked
  // again and again either. A second question is declined.
  const std::string lock = qwin::RegHiveFile(qwin::RegHive::CurrentUser) + ".lock";
  fs::remove(lock);
  ASSERT_TRUE(fs::create_directory(lock));
  SetHostKeyQuestion([this](const std::string& text) {
    questions_.push_back(text);
    return questions_.size() == 2;
  });
  EXPECT_EQ(Connect(d, true), nullptr);
  EXPECT_EQ(questions_.size(), 2u);
  EXPECT_EQ(context_.errorCode, kInetCertificateNotKept);
  EXPECT_EQ(context_.errorText,
            FormatString(IDS_HOST_KEY_NOT_KEPT, "127.0.0.1", qwin::RegHiveFile(qwin::RegHive::CurrentUser)));
  EXPECT_EQ(stored(), other);
  fs::remove(lock);

  questions_.clear();
  SetHostKeyQuestion([this](const std::string& text) {
    questions_.push_back(text);
    return true;
  });
  EXPECT_NE(Connect(d, true), nullptr);
  EXPECT_EQ(context_.errorCode, 0);
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_NE(stored(), other);
  EXPECT_EQ(stored().size(), 95u);
}

// The user accepts a changed host key while another connection (another process) stores yet another one: the
// accepted key replaces only the one the user was shown. The key stored meanwhile stays, and the next try is
// asked about against it.
TEST_F(ConnectionTest, AnAcceptedHostKeyReplacesOnlyTheKeyTheUserWasShown) {
  ASSERT_TRUE(StartSftp());
  const std::string name = "127.0.0.1:" + std::to_string(sftp_.port);
  const std::string other(95, 'a'), third(95, 'c');
  auto store = [&](const std::string& value) {
    qwin::CQRegKey key;
    return key.Create(qwin::RegHive::CurrentUser, kHostKeyStoreKey) && key.SetString(name, value);
  };
  ASSERT_TRUE(store(other));
  context_.quiet = 0;
  SetHostKeyQuestion([&](const std::string& text) {
    questions_.push_back(text);
    if (questions_.size() > 1) return false;
    EXPECT_TRUE(store(third));
    return true;
  });
  CDolvDevice d = Device();
  d.port = sftp_.port;
  EXPECT_EQ(Connect(d, true), nullptr);
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_NE(questions_[0].find("Old fingerprint:\n" + other + "\n"), std::string::npos) << questions_[0];
  EXPECT_NE(questions_[1].find("Old fingerprint:\n" + third + "\n"), std::string::npos) << questions_[1];
  EXPECT_EQ(context_.errorCode, kInetHostKeyChanged);
  qwin::CQRegKey key;
  std::string stored;
  ASSERT_TRUE(key.Open(qwin::RegHive::CurrentUser, kHostKeyStoreKey) && key.QueryString(name, stored));
  EXPECT_EQ(stored, third);
}

TEST_F(ConnectionTest, PrepareFtpHandsOutAListingOfTheProbedGeneration) {
  ASSERT_TRUE(StartFtp());
  fs::create_directories(ftpRoot_ + "/cflash");
  WriteText(ftpRoot_ + "/cflash/20240101.log", "abc");
  CDolvDevice d = Device();
  CDolvInternetSession* session = nullptr;
  CDolvFtpConnection* connection = nullptr;
  CDolvFtpFileFind* listing = nullptr;
  ASSERT_TRUE(PrepareFTP(&context_, &d, &session, &connection, &listing));
  EXPECT_EQ(context_.newGeneration, 0);
  EXPECT_EQ(d.devtype, 1);
  ASSERT_TRUE(listing->FindFile("/cflash"));
  listing->FindNextFile();
  EXPECT_EQ(listing->GetFileName(), "20240101.log");
  EXPECT_EQ(listing->GetLength(), 3u);
  EXPECT_FALSE(listing->IsDirectory());
  EXPECT_FALSE(listing->MoveNext());
  listing->Close();
  delete listing;
  connection->Close();
  delete connection;
  session->Close();
  delete session;

  // No server at all: a failure with its code and text, never an empty success.
  ftp_.Stop();
  ports_.ftp = ClosedPort();  // its port might be another program's by now
  SetAdapterPorts(ports_);
  CDolvDevice gone = Device();
  EXPECT_FALSE(PrepareFTP(&context_, &gone, &session, &connection, &listing));
  EXPECT_NE(context_.errorCode, 0);
  EXPECT_FALSE(context_.errorText.empty());
}

}  // namespace

namespace {

TEST(FtpListing, UnixAndDosLinesWithTheirKinds) {
  using dolv::FtpEntry;
  const std::string text =
      "total 12\r\n"
      "-rw-r--r--   1 owner    group        1234 Jan 01 12:00 20240101.log\r\n"
      "drwxr-xr-x   2 owner    group        4096 Feb  3  2023 archive\r\n"
      "lrwxrwxrwx   1 owner    group          12 Mar 04 10:00 current.log -> 20240101.log\r\n"
      "-rw-r--r--   1 owner    group           7 Jan 01 12:00 name with  blanks.log\n"
      "01-02-24  03:04PM                 5555 DOLV0001.LOG\r\n"
      "01-02-24  03:04PM       <DIR>          LOGS\r\n"
      "-rw-r--r-- broken line\r\n";
  const std::vector<FtpEntry> e = dolv::ParseFtpListing(text);
  struct Want {
    const char* name;
    uint64_t size;
    bool directory, file;
  };
  const Want want[] = {{"20240101.log", 1234, false, true},     {"archive", 4096, true, false},
                       {"current.log", 12, false, false},       {"name with  blanks.log", 7, false, true},
                       {"DOLV0001.LOG", 5555, false, true},     {"LOGS", 0, true, false}};
  ASSERT_EQ(e.size(), std::size(want));
  for (size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(e[i].name, want[i].name);
    EXPECT_EQ(e[i].size, want[i].size);
    EXPECT_EQ(e[i].directory, want[i].directory);
    EXPECT_EQ(e[i].file, want[i].file);
  }
}

}  // namespace

TEST_F(ConnectionTest, TheConfigurationDialogsProbeAsksTheAdapter) {
  ASSERT_TRUE(StartHttps());
  InstallTransferHooks();
  CDolvDevice d = Device();
  d.devtype = 0;
  d.httpport = https_.port;
  std::string why;
  ASSERT_TRUE(RunGenerationProbe(d, why)) << why;
  EXPECT_EQ(d.devtype, 2);
  EXPECT_EQ(d.port, ports_.sftp);

  // A host that does not answer keeps its generation unknown, and the dialog gets a reason to show.
  SilentListener silent;
  AdapterPorts p = ports_;
  p.https = silent.port;
  SetAdapterPorts(p);
  CDolvDevice quiet = Device();
  quiet.devtype = 0;
  quiet.httpport = silent.port;
  quiet.timeout = 700;
  why.clear();
  EXPECT_FALSE(RunGenerationProbe(quiet, why));
  EXPECT_EQ(quiet.devtype, 0);
  const std::string lead = LoadString(IDS_ADAPTER_NOT_REACHED) +
                           FormatStringArgs(IDS_NET_TIMEOUT, {"127.0.0.1", std::to_string(silent.port), "0.7"});
  EXPECT_EQ(why.rfind(lead, 0), 0u) << why;
  SetAdapterPorts(ports_);
  SetGenerationProbe({});
}
