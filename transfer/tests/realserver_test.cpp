// Downloads and log deletion against servers nobody here wrote: Debian's vsftpd serving an older adapter's tree
// and OpenSSH's internal-sftp serving a newer adapter's log folder, both on 127.0.0.1. What lands in the device
// folder is compared byte for byte with the server's files.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>

#include "app/string_table.h"
#include "logdata/dolvData.h"
#include "support/tests/child_process.h"
#include "transfer/dolv_connections.h"
#include "transfer/log_download.h"
#include "transfer/sftp_session.h"
#include "transfer/tests/adapter_fixture.h"

namespace {

using namespace dolv;
using namespace adapter_test;

class VsftpdTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    const std::string why = VsftpdPeer::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  bool StartVsftpd() {
    fs::create_directories(dir_.file("vsftpd"));
    if (!vsftpd_.Start(dir_.file("vsftpd"), ftpRoot_)) return Failed(vsftpd_.failure);
    ports_.ftp = vsftpd_.port;
    SetAdapterPorts(ports_);
    return true;
  }
  // vsftpd takes anonymous logins only.
  CDolvDevice Device() {
    CDolvDevice d = AdapterTest::Device("any");
    d.user = "anonymous";
    return d;
  }
  void Put(const std::string& relative, const std::string& text) {
    const std::string path = ftpRoot_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    WriteText(path, text);
    VsftpdPeer::HandOver(ftpRoot_);
  }
  std::string Local(const std::string& name) const { return ReadText(local_ + "/" + name); }
  std::string Remote(const std::string& relative) const { return ReadText(ftpRoot_ + "/" + relative); }

  VsftpdPeer vsftpd_;
};

// vsftpd lists in Unix form with numeric owners and leaves dot files out; a file it may not read is refused by
// name and the run goes on; an empty file is no log; a log that grew comes again, whole.
TEST_F(VsftpdTest, OlderAdapterTreeArrivesByteForByteAndAGrownLogAgain) {
  const std::string today = DatedName(0, ".002"), denied = DatedName(1, ".004"), empty = DatedName(1, ".003");
  const std::map<std::string, std::string> logs = {{"cflash/20260101.001", Filler(3000, 'a')},
                                                   {"cflash/" + today, Filler(200000, 'b')},
                                                   {"cflash/sub/" + DatedName(3, ".006"), Filler(1700, 's')},
                                                   {"flash/logfiles/" + DatedName(2, ".005"), Filler(2500, 'e')},
                                                   {"flash/logfiles/dolvlog.ini", "[folder]\r\nsize=100000\r\n"}};
  for (const auto& [path, text] : logs) Put(path, text);
  Put("cflash/.hidden.001", "hidden");
  Put("cflash/" + empty, "");
  Put("cflash/" + denied, "not for anonymous users");
  chmod((ftpRoot_ + "/cflash/" + denied).c_str(), 0600);
  ASSERT_EQ(chown((ftpRoot_ + "/cflash/" + denied).c_str(), 0, 0), 0);
  Put("flash/logfile.ini", "[settings]\r\nlogfilepath=sub\r\n");
  Put("flash/dolv.ini", "[Logger]\r\nArchiveDir=/flash/logfiles\r\n");
  ASSERT_TRUE(StartVsftpd());
  CDolvDevice d = Device();

  EXPECT_EQ(DownloadLogs(&context_, &d), int(logs.size()));
  for (const auto& [path, text] : logs) EXPECT_EQ(Local(fs::path(path).filename()), text) << path;
  EXPECT_EQ(Local("dolv.ini"), Remote("flash/dolv.ini"));
  for (const std::string& name : {std::string(".hidden.001"), empty, denied})
    EXPECT_FALSE(fs::exists(local_ + "/" + name)) << name;
  EXPECT_NE(context_.errorText.find("/cflash/" + denied), std::string::npos) << context_.errorText;
  EXPECT_TRUE(PartialFiles(local_).empty());

  // The adapter went on writing today's log: the longer file replaces the local copy, nothing else comes.
  Put("cflash/" + today, Filler(260000, 'b'));
  EXPECT_EQ(DownloadLogs(&context_, &d), 1);
  EXPECT_EQ(Local(today), Filler(260000, 'b'));

  // Active mode (the server connects back) reads the same bytes.
  CFtpClient active("127.0.0.1", vsftpd_.port, "anonymous", "any", false, 30000);
  active.Connect();
  ASSERT_TRUE(active.Get("/cflash/" + today, dir_.file("active.log"), 0, {})) << active.lastError;
  EXPECT_EQ(ReadText(dir_.file("active.log")), Filler(260000, 'b'));
}

// The deletion removes the complete logs and renames the lowered ring index into place. A work copy of the index
// that an earlier broken upload left is found although vsftpd hides its dot name from a plain listing.
TEST_F(VsftpdTest, DeletionLowersTheRingAndRemovesAHiddenWorkCopyOfTheIndex) {
  const std::string a = DatedName(5, ".001"), b = DatedName(6, ".002"), grown = DatedName(4, ".003");
  Put("cflash/" + a, Filler(1100, 'a'));
  Put("cflash/" + grown, Filler(900, 'g'));
  Put("flash/logfiles/" + b, Filler(1500, 'b'));
  Put("flash/logfile.ini", "[settings]\nlogfilepath=sub\n");
  Put("flash/dolv.ini", "[Logger]\nArchiveDir=/flash/logfiles\n");
  Put("flash/logfiles/dolvlog.ini", "[folder]\nsize=100000\nother=7\n");
  const std::string leftover = ".dolvlog.ini.dolvtmp-" + std::to_string(testchild::EndedPid()) + "-Ab12Cd";
  Put("flash/logfiles/" + leftover, "[folder]\nsize=1\n");
  ASSERT_TRUE(StartVsftpd());
  CDolvDevice d = Device();
  ASSERT_EQ(DownloadLogs(&context_, &d), 4) << context_.errorText;  // the three logs and the ring index
  Put("cflash/" + grown, Filler(1200, 'g'));
  CDolvData logSet;
  const char header[16] = {'D', 'O', 'L', 'V', 1, 0, 0, 0, 0, 0, 0, 1, 1, 3, 0, 100};
  WriteText(dir_.file("header.log"), std::string(header, sizeof header));
  ASSERT_TRUE(logSet.Open(dir_.file("header.log")));
  for (const std::string& name : {a, b, grown}) logSet.AddFile(0, local_ + "/" + name);

  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), 2) << context_.errorText;
  EXPECT_FALSE(fs::exists(ftpRoot_ + "/cflash/" + a));
  EXPECT_FALSE(fs::exists(ftpRoot_ + "/flash/logfiles/" + b));
  EXPECT_EQ(Remote("cflash/" + grown), Filler(1200, 'g')) << "its tail is not here yet";
  EXPECT_EQ(Remote("flash/logfiles/dolvlog.ini"), "[folder]\nsize=97400\nother=7\n");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(ftpRoot_ + "/flash/logfiles")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"dolvlog.ini"});
  EXPECT_EQ(context_.errorText, "");
}

// OpenSSH's internal-sftp serving a newer adapter's log folder, logged into with a key as the current user.
// The folder is one of the test's: the download of a folder is the one the adapter's "/var/log/dolv" takes.
class OpenSshDownloadTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    if (access(OpenSshPeer::kServer, X_OK) != 0) GTEST_SKIP() << "OpenSSH's sshd is not installed";
    logDir_ = dir_.file("logs");
    fs::create_directories(logDir_);
    fs::create_directories(local_);
    context_.range = 6;  // everything, as the download of a device set so takes it
  }
  // Starts the server and connects; false when either failed.
  bool Connect(bool withoutFileOverride = false) {
    fs::create_directories(dir_.file("sshd"));
    key_ = dir_.file("client_key");
    if (!fs::exists(key_) &&
        RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key_}) != 0)
      return false;
    if (!sshd_.Start(dir_.file("sshd"), "ed25519", key_ + ".pub", withoutFileOverride))
      return Failed(sshd_.failure);
    const passwd* pw = getpwuid(geteuid());
    if (!pw) return false;
    connection_ = std::make_unique<CDolvRM900FtpConnection>("127.0.0.1", sshd_.port, pw->pw_name, "");
    CSftpSession& s = connection_->Session();
    s.keyFile = key_;
    s.timeoutMs = 30000;
    if (!s.Open() || s.Connect() != kSftpConnected) return false;
    return listing_.Create(connection_.get());
  }
  int Download() {
    if (!listing_.FindFile(logDir_)) return -1;
    return DownloadDirectory(&context_, CollectLocalFiles(local_), logDir_ + "/", local_, &listing_,
                             connection_.get());
  }
  void PutLog(const std::string& name, const std::string& text) { WriteText(logDir_ + "/" + name, text); }
  std::string Local(const std::string& name) const { return ReadText(local_ + "/" + name); }

  std::string logDir_, key_;
  OpenSshPeer sshd_;
  std::unique_ptr<CDolvRM900FtpConnection> connection_;
  CDolvRM900FtpFileFind listing_;
};

// Links in the folder are no logs, whatever they point at; a log that grew after the listing arrives whole; one
// removed after it, or one the server may not read, is told and the others come; thousands of small logs all
// arrive, each byte for byte, and a second run finds nothing new.
TEST_F(OpenSshDownloadTest, LinksGrowthRemovalRefusalAndThousandsOfSmallLogs) {
  PutLog("dolv20261201.log", Filler(5000, 'a'));
  PutLog("dolv20261202.log", Filler(300000, 'b'));
  PutLog("dolv20261203.log", Filler(100, 'g'));
  PutLog("dolv20261204.log", "not for this account");
  chmod((logDir_ + "/dolv20261204.log").c_str(), 0);
  fs::create_symlink(logDir_ + "/dolv20261201.log", logDir_ + "/dolv20261205.log");
  fs::create_symlink("/etc/passwd", logDir_ + "/dolv20261206.log");
  PutLog("dolv20261207.log", "");
  ASSERT_TRUE(Connect(true)) << "sshd or the login failed";
  ASSERT_TRUE(listing_.FindFile(logDir_));
  fs::remove(logDir_ + "/dolv20261203.log");
  PutLog("dolv20261202.log", Filler(400000, 'b'));
  EXPECT_EQ(DownloadDirectory(&context_, CollectLocalFiles(local_), logDir_ + "/", local_, &listing_,
                              connection_.get()),
            2);
  EXPECT_EQ(LocalNames(), (std::vector<std::string>{"dolv20261201.log", "dolv20261202.log"}));
  EXPECT_EQ(Local("dolv20261202.log"), Filler(400000, 'b'));
  EXPECT_EQ(Local("dolv20261201.log"), Filler(5000, 'a'));
  // The first failure of the run is the one told; the server lists in no particular order.
  EXPECT_TRUE(context_.errorText.find(logDir_ + "/dolv20261203.log") != std::string::npos ||
              context_.errorText.find(logDir_ + "/dolv20261204.log") != std::string::npos)
      << context_.errorText;

  std::map<std::string, std::string> many;
  for (int i = 0; i < 2000; ++i) many["m" + std::to_string(10000 + i) + ".log"] = Filler(50 + i % 300, char('a' + i % 20));
  for (const auto& [name, text] : many) PutLog(name, text);
  EXPECT_EQ(Download(), 2000);
  for (const auto& [name, text] : many) ASSERT_EQ(Local(name), text) << name;
  EXPECT_EQ(Download(), 0) << "nothing new";
  EXPECT_TRUE(PartialFiles(local_).empty());
  EXPECT_TRUE(connection_->Session().IsConnected());
}

}  // namespace
