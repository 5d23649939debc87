// A fixture with the three adapter peers on 127.0.0.1: the older adapter's FTP tree (pyftpdlib), the newer
// adapter's REST interface (https_peer.py) and its SFTP folders (asyncssh). The default ports of the connection
// code point at them, so nothing reaches the well-known ports or any other address.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_messages.h"
#include "logdata/dolvdevice.h"
#include "support/registry.h"
#include "transfer/connection_context.h"
#include "transfer/device_connection.h"
#include "transfer/internet.h"
#include "transfer/progress_dialog.h"
#include "transfer/tests/transfer_test_env.h"

namespace adapter_test {

namespace fs = std::filesystem;

// A loopback port that takes connections (the kernel completes them) but never answers: a host that hangs.
class SilentListener {
 public:
  SilentListener() {
    fd_ = BindLoopbackSocket(&port);
    if (fd_ < 0) return;
    listen(fd_, 8);
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  // True when a connection came in (and waits unanswered); takes it off the queue.
  bool TakeConnection() {
    const int c = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return false;
    close(c);
    return true;
  }
  int port = 0;

 private:
  int fd_ = -1;
};

// The name of a log file of the day that lies daysAgo days before now, as the adapters name them.
inline std::string DatedName(int daysAgo, const std::string& suffix = ".log") {
  std::time_t t = std::time(nullptr) - std::time_t(daysAgo) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf + suffix;
}

inline std::string Filler(size_t n, char seed) {
  std::string s(n, seed);
  for (size_t i = 0; i < n; ++i) s[i] = char(seed + i % 23);
  return s;
}

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    registry_ = std::make_unique<EnvGuard>("DOLV_REGISTRY_DIR", dir_.file("registry").c_str());
    ftpRoot_ = dir_.file("ftproot");
    sftpRoot_ = dir_.file("sftproot");
    local_ = dir_.file("device");
    fs::create_directories(ftpRoot_);
    fs::create_directories(sftpRoot_);
    answers_ = dir_.file("answers.json");
    requestLog_ = dir_.file("requests.log");
    // Until a test starts a peer, every default port refuses.
    ports_.https = ClosedPort();
    ports_.http = ClosedPort();
    ports_.ftp = ClosedPort();
    ports_.sftp = ClosedPort();
    dolv::SetAdapterPorts(ports_);
    dolv::SetMessageSink([this](dolv::MessageIcon, const std::string& text) { messages_.push_back(text); });
    dolv::SetLoginPrompt([this](const std::string& message, dolv::LoginAnswer* answer) {
      prompts_.push_back(message);
      promptUsers_.push_back(answer->user);
      if (loginAnswers_.empty()) return false;
      *answer = loginAnswers_.front();
      loginAnswers_.erase(loginAnswers_.begin());
      return true;
    });
    dolv::SetHostKeyQuestion([this](const std::string& text) {
      questions_.push_back(text);
      return acceptHostKey_;
    });
    dolv::InitConnectionContext(&context_);
    context_.quiet = 1;
    context_.progress = &progress_;
  }
  void TearDown() override {
    closedPorts_.clear();
    dolv::SetMessageSink(nullptr);
    dolv::SetLoginPrompt(nullptr);
    dolv::SetHostKeyQuestion(nullptr);
    dolv::SetAdapterPorts(dolv::AdapterPorts());
    dolv::SetTlsOptionHook({});
    dolv::FreeConnectionContext(&context_);
  }

  // A loopback port that refuses connections until the test ends.
  int ClosedPort() {
    closedPorts_.push_back(std::make_unique<HeldClosedPort>());
    EXPECT_GT(closedPorts_.back()->port, 0) << "no loopback port to hold";
    return closedPorts_.back()->port;
  }
  bool StartFtp(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--root", ftpRoot_, "--user", "admin", "--password", "secret"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!ftp_.Start("ftp_peer.py", args)) return Failed(ftp_.failure);
    ports_.ftp = ftp_.port;
    dolv::SetAdapterPorts(ports_);
    return true;
  }
  // port: 0 for a free one; a restarted adapter keeps its address with the port it had. extra: more options of
  // https_peer.py.
  bool StartHttps(const std::string& password = "secret", int port = 0, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--folder", dir_.path(), "--user", "admin", "--password", password,
                                     "--answers", answers_, "--log", requestLog_, "--logdir",
                                     sftpRoot_ + "/var/log/dolv", "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!https_.Start("https_peer.py", args)) return Failed(https_.failure);
    ports_.https = https_.port;
    dolv::SetAdapterPorts(ports_);
    return true;
  }
  // hostile: the listings add names that must never become local paths. more: further options of the peer.
  bool StartSftp(bool hostile = false, const std::string& password = "secret",
                 const std::function<void(PeerOptions&)>& more = {}) {
    PeerOptions o;
    o.password = password;
    o.root = sftpRoot_;
    o.keyFile = dir_.file("hostkey");
    o.hostile = hostile;
    if (more) more(o);
    if (!sftp_.Start(o)) return Failed(sftp_.failure);
    ports_.sftp = sftp_.port;
    dolv::SetAdapterPorts(ports_);
    return true;
  }
  // A peer that did not come up says why.
  static bool Failed(const std::string& why) {
    ADD_FAILURE() << why;
    return false;
  }
  // A device never probed: the generation and the ports come from the first contact.
  CDolvDevice Device(const std::string& password = "secret") {
    CDolvDevice d;
    d.id = "{TEST}";
    d.name = "test";
    d.ip = "127.0.0.1";
    d.dst = local_;
    d.user = "admin";
    d.pwd = password;
    // Generous: the peers are live, and a loaded machine may keep one from answering for a while. A test that
    // waits out a time-out sets a short one of its own.
    d.timeout = 30000;
    d.dlrange = 6;
    return d;
  }
  std::string Requests() const { return ReadText(requestLog_); }
  // The local folder's file names (not paths), sorted.
  std::vector<std::string> LocalNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(local_, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // First: the progress window below needs the application object.
  struct QtFirst {
    QtFirst() { EnsureQtApp(); }
  } qtFirst_;
  TempDir dir_;
  std::unique_ptr<EnvGuard> registry_;
  std::string ftpRoot_, sftpRoot_, local_, answers_, requestLog_;
  dolv::AdapterPorts ports_;
  ScriptPeer ftp_, https_;
  SftpPeer sftp_;
  dolv::ConnectionContext context_;
  RecordingProgress progress_;
  std::vector<std::string> messages_, prompts_, promptUsers_, questions_;
  std::vector<dolv::LoginAnswer> loginAnswers_;
  bool acceptHostKey_ = false;
  std::vector<std::unique_ptr<HeldClosedPort>> closedPorts_;
};

}  // namespace adapter_test
