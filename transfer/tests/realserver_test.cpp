// Downloads and log deletion against servers nobody here wrote: Debian's vsftpd serving an older adapter's tree
// and OpenSSH's internal-sftp serving a newer adapter's log folder, both on 127.0.0.1. What lands in the device
// folder is compared byte for byte with the server's files.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "app/string_table.h"
#include "logdata/dolvData.h"
#include "support/tests/child_process.h"
#include "transfer/dolv_connections.h"
#include "transfer/log_download.h"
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
    if (!vsftpd_.Start(dir_.file("vsftpd"), ftpRoot_)) return false;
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
  CFtpClient active("127.0.0.1", vsftpd_.port, "anonymous", "any", false, 3000);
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

}  // namespace
