// Downloads and remote deletion against real peers on 127.0.0.1: the older adapter's FTP tree, the newer
// adapter's REST interface and SFTP log folder.
#include <json/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <map>
#include <thread>

#include "app/dolv_app.h"
#include "app/string_table.h"
#include "logdata/cppsqlite3.h"
#include "logdata/dolvdb.h"
#include "logdata/dolvData.h"
#include "support/tests/child_process.h"
#include "tests/common/small_disk.h"
#include "transfer/log_download.h"
#include "transfer/sftp_session.h"
#include "transfer/tests/adapter_fixture.h"

namespace {

using namespace dolv;
using namespace adapter_test;

class DownloadTest : public AdapterTest {
 protected:
  // The older adapter's tree: logs in /cflash, in the folder logfile.ini names below it, in the archive folder
  // dolv.ini names, and on the RAM disk; the firmware text in version.txt.
  void OlderTree() {
    Put("cflash/" + DatedName(0), Filler(3000, 'a'));
    Put("cflash/" + DatedName(3), Filler(2000, 'b'));
    Put("cflash/" + DatedName(10), Filler(1000, 'c'));
    Put("cflash/notes.txt", "no date");
    for (const char* skipped : {"LOGFILE.INI", "Upstrm.dat", "A.XML", "xUPSPARTx.log"})
      Put(std::string("cflash/") + skipped, "skip");
    Put("cflash/" + DatedName(0, ".empty"), "");
    fs::create_directories(ftpRoot_ + "/cflash/folder.log");
    Put("cflash/sub/" + DatedName(1, "_sub.log"), Filler(1500, 'd'));
    Put("flash/logfile.ini", "[settings]\r\nlogfilepath=sub\r\n");
    Put("flash/dolv.ini", "[Logger]\r\nArchiveDir=/flash/logfiles\r\n");
    Put("flash/logfiles/" + DatedName(2, "_arc.log"), Filler(2500, 'e'));
    Put("flash/logfiles/dolvlog.ini", "[folder]\r\nsize=100000\r\n");
    Put("flash/version.txt", "1.23 build 5\r\n");
    Put("ramdisk/" + DatedName(0, "_ram.dat"), Filler(700, 'f'));
  }
  void Put(const std::string& relative, const std::string& text) {
    const std::string path = ftpRoot_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    WriteText(path, text);
  }
  void PutSftp(const std::string& relative, const std::string& text) {
    const std::string path = sftpRoot_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    WriteText(path, text);
  }
  std::string Local(const std::string& name) const { return ReadText(local_ + "/" + name); }
  // A log in the adapter's /cflash with its complete local copy, which the chosen log set holds.
  void PutWithLocalCopy(CDolvData* logSet, const std::string& name, const std::string& text) {
    Put("cflash/" + name, text);
    WriteText(local_ + "/" + name, text);
    logSet->AddFile(0, local_ + "/" + name);
  }
  // A chosen log set as the device page makes one: a reader from a log header (one string of one module), then
  // the files added to it.
  void OpenLogSet(CDolvData* set) {
    const char header[16] = {'D', 'O', 'L', 'V', 1, 0, 0, 0, 0, 0, 0, 1, 1, 3, 0, 100};
    WriteText(dir_.file("header.log"), std::string(header, sizeof header));
    ASSERT_TRUE(set->Open(dir_.file("header.log")));
  }
  // The FTP peer's log of commands once the session that stalled has ended: everything the client sent to the
  // silent server is in it by then.
  static std::string SessionLogOnceClosed(const std::string& log) {
    auto closed = [&] {
      const std::string text = ReadText(log);
      const size_t stall = text.find("STALLED\n");
      return stall != std::string::npos && text.find("CLOSED\n", stall) != std::string::npos;
    };
    EXPECT_TRUE(WaitUntil(closed, 30000)) << "the session did not end: " << ReadText(log);
    return ReadText(log);
  }
  static std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
};

TEST(DownloadRange, DatedNamesAgainstEachWindow) {
  const std::time_t now = std::time(nullptr);
  auto name = [&](int daysAgo) {
    std::time_t t = now - std::time_t(daysAgo) * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return std::string(buf) + ".log";
  };
  struct Case {
    std::string name;
    bool in[6];  // codes 1..6
  };
  // Days well inside or outside each window, so that a daylight-saving hour cannot tip a case.
  const Case cases[] = {
      {name(0), {true, true, true, true, true, true}},
      {name(2), {false, false, true, true, true, true}},
      {name(10), {false, false, false, true, true, true}},
      {name(40), {false, false, false, false, true, true}},
      {name(400), {false, false, false, false, false, true}},
      {"dolvlog.ini", {false, false, false, false, false, true}},
      {"2024x101.log", {false, false, false, false, false, true}},  // month reads as 0
      {"20241301.log", {false, false, false, false, false, true}},  // no month 13
      {"19600101.log", {false, false, false, false, false, true}},
  };
  for (const Case& c : cases)
    for (int code = 1; code <= 6; ++code)
      EXPECT_EQ(IsNameInDownloadRange(code, c.name, now), c.in[code - 1]) << c.name << " code " << code;
  // Yesterday is within the last day, the day before is not.
  EXPECT_TRUE(IsNameInDownloadRange(2, name(1), now - 60));
  EXPECT_FALSE(IsNameInDownloadRange(2, name(2), now));
  // Codes outside 1..6 take every dated file.
  EXPECT_TRUE(IsNameInDownloadRange(0, name(400), now));
}

TEST(PartialFile, ItsNamesAreNeverTakenForAnAdaptersFiles) {
  TempDir dir;
  std::string a, b;
  qstd::WorkHold ha, hb;
  const int fa = CreatePartialFile(dir.file("20240101.log"), &a, &ha);
  const int fb = CreatePartialFile(dir.file("20240101.log"), &b, &hb);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  close(fa);
  close(fb);
  EXPECT_NE(a, b) << "two downloads of one name never share a partial file";
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms(0644));
  for (const std::string& name : {fs::path(a).filename().string(), PartialFileName("dolv.ini")}) {
    EXPECT_TRUE(qstd::IsWorkName(name)) << name;
    // An adapter that lists a file of that form never has it downloaded (a later run would remove it).
    EXPECT_FALSE(IsSafeRemoteName(name)) << name;
  }
  for (const std::string other : {"20240101.log.part", ".part", "20240101.log", ".dolv.ini.dolvtmp"})
    EXPECT_FALSE(qstd::IsWorkName(other)) << other;
}

TEST_F(DownloadTest, OlderAdapterDownloadsWithinTheRangeAndOnlyWhatIsNewOrLonger) {
  OlderTree();
  ASSERT_TRUE(StartFtp());
  CDolvDevice d = Device();
  d.dlrange = 3;  // the last week
  fs::create_directories(local_);
  // A partial file of a download that was cut off goes; files that merely end in ".part" are no business of it:
  // the user's own, and a log the adapter lists under such a name.
  const std::string leftover =
      local_ + "/." + DatedName(0) + ".dolvtmp-" + std::to_string(testchild::EndedPid()) + "-Ab12Cd";
  WriteText(leftover, "left by a download that was cut off");
  ASSERT_TRUE(qstd::IsWorkName(fs::path(leftover).filename().string()));
  WriteText(local_ + "/mine.part", "the user's own");
  Put("cflash/" + DatedName(1, ".log.part"), Filler(900, 'p'));
  const std::vector<std::string> week = {DatedName(0), DatedName(3), DatedName(1, "_sub.log"),
                                         DatedName(2, "_arc.log"), DatedName(0, "_ram.dat"),
                                         DatedName(1, ".log.part")};
  // On a worker thread, as the automatic synchronisation runs it.
  int count = -1;
  std::thread worker([&] { count = DownloadLogs(&context_, &d); });
  worker.join();
  EXPECT_EQ(count, 6) << context_.errorText;
  EXPECT_EQ(context_.errorCode, 0);
  EXPECT_EQ(d.devtype, 1);
  EXPECT_EQ(d.fwver, "1.23 build 5");
  std::vector<std::string> expected = week;
  expected.push_back("dolv.ini");
  expected.push_back("mine.part");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(LocalNames(), expected);
  EXPECT_EQ(Local(DatedName(0)), Filler(3000, 'a'));
  EXPECT_EQ(Local("mine.part"), "the user's own");
  EXPECT_EQ(Local("dolv.ini"), ReadText(ftpRoot_ + "/flash/dolv.ini"));
  EXPECT_EQ(progress_.received.size(), 6u);

  // Everything: the older log and the undated files come too; names that are never logs stay behind.
  d.dlrange = 6;
  EXPECT_EQ(DownloadLogs(&context_, &d), 3);
  for (const char* name : {"notes.txt", "dolvlog.ini"}) EXPECT_TRUE(fs::exists(local_ + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(local_ + "/" + DatedName(10)));
  for (const char* name : {"logfile.ini", "upstrm.dat", "a.xml", "xupspartx.log"})
    EXPECT_FALSE(fs::exists(local_ + "/" + name)) << name;
  EXPECT_EQ(DownloadLogs(&context_, &d), 0) << "nothing new";

  // A shorter local copy is fetched again, a longer one never; a file whose name differs in letter case is no
  // copy (the download's copy comes again beside it).
  WriteText(local_ + "/" + DatedName(0), "cut");
  WriteText(local_ + "/" + DatedName(3), Filler(2000, 'b') + "local tail");
  fs::rename(local_ + "/" + DatedName(0, "_ram.dat"), local_ + "/" + DatedName(0, "_RAM.DAT"));
  EXPECT_EQ(DownloadLogs(&context_, &d), 2);
  EXPECT_EQ(Local(DatedName(0)), Filler(3000, 'a'));
  EXPECT_EQ(Local(DatedName(3)), Filler(2000, 'b') + "local tail");
  EXPECT_EQ(Local(DatedName(0, "_ram.dat")), Filler(700, 'f'));
  EXPECT_EQ(Local(DatedName(0, "_RAM.DAT")), Filler(700, 'f')) << "left as it was";
  EXPECT_TRUE(PartialFiles(local_).empty());
  EXPECT_EQ(Local(DatedName(1, ".log.part")), Filler(900, 'p')) << "kept by every later download";
  EXPECT_EQ(Local("mine.part"), "the user's own");
  EXPECT_TRUE(messages_.empty());
}

// A download of several files tells its window, at each file's start, which file of how many it fetches and
// the bytes of the files before it among all it fetches: the files a folder holds are counted once it is listed,
// before its first one comes, and a later folder adds its own. When it is done the window shows no count.
TEST_F(DownloadTest, ADownloadOfSeveralFilesTellsFileNOfMAndTheBytesOfAll) {
  const std::map<std::string, size_t> sizes = {
      {DatedName(0), 3000}, {DatedName(1), 2000}, {DatedName(2), 1000}, {DatedName(0, "_ram.dat"), 700}};
  for (const auto& [name, size] : sizes)
    Put((name.find("_ram") != std::string::npos ? "ramdisk/" : "cflash/") + name, Filler(size, 'a'));
  Put("flash/dolv.ini", "[Logger]\r\n");
  ASSERT_TRUE(StartFtp());
  CDolvDevice d = Device();
  EXPECT_EQ(DownloadLogs(&context_, &d), 4) << context_.errorText;
  // The files in the order they came, with the size of each.
  std::vector<int64_t> came;
  for (const RecordingProgress::Report& r : progress_.reports)
    if (r.position == 0 && sizes.count(fs::path(r.destination).filename().string()))
      came.push_back(r.total);
  ASSERT_EQ(came.size(), 4u);
  ASSERT_GE(progress_.files.size(), 5u);
  // The first report comes before anything was listed: the window of an earlier device shows no count.
  EXPECT_EQ(progress_.files.front(), (RecordingProgress::Files{0, 0, 0, 0}));
  EXPECT_EQ(progress_.files.back(), (RecordingProgress::Files{0, 0, 0, 0}));
  const std::vector<RecordingProgress::Files> during(progress_.files.begin() + 1, progress_.files.end() - 1);
  ASSERT_EQ(during.size(), 4u);
  int64_t before = 0;
  for (size_t i = 0; i < during.size(); ++i) {
    SCOPED_TRACE(i);
    const bool ram = i == 3;  // the RAM disk's folder is the older adapter's last
    EXPECT_EQ(during[i], (RecordingProgress::Files{int(i) + 1, ram ? 4 : 3, before, ram ? 6700 : 6000}));
    before += came[i];
  }
  EXPECT_EQ(before, 6700);
}

TEST_F(DownloadTest, CredentialsKeptForTheConnectionAndTheFirmwareTextReachTheDeviceList) {
  Put("flash/dolv.ini", "[Logger]\n");
  Put("flash/version.txt", "V 9.9\n");
  ASSERT_TRUE(StartFtp());
  CDOLVViewApp app;
  app.Store.SetDatabasePath(dir_.file("dolv.db"));
  CDolvDevice d = Device("wrong");
  d.user = "nobody";
  ASSERT_TRUE(app.Store.AddDevice(d));
  app.Store.Devices().push_back(d);
  context_.quiet = 0;
  loginAnswers_ = {{"admin", "secret", true}};
  EXPECT_EQ(DownloadLogs(&context_, &d), 0);
  EXPECT_EQ(context_.errorCode, 0);
  EXPECT_EQ(prompts_.size(), 1u);

  CDolvDB db;
  ASSERT_TRUE(db.Open(dir_.file("dolv.db"), false));
  CppSQLite3Query row;
  ASSERT_TRUE(db.SelectDevice(d, &row));
  CDolvDevice stored;
  CDolvDB::DeviceFromRow(row, stored);
  EXPECT_EQ(stored.user, "admin");
  EXPECT_EQ(stored.pwd, "secret");
  EXPECT_EQ(stored.fwver, "V 9.9");
}

TEST_F(DownloadTest, MissingConfigurationKeepsTheLocalOneAndIsReported) {
  OlderTree();
  fs::remove(ftpRoot_ + "/flash/dolv.ini");
  ASSERT_TRUE(StartFtp());
  fs::create_directories(local_);
  WriteText(local_ + "/dolv.ini", "[Logger]\nkept=1\n");
  context_.quiet = 0;
  context_.progress = nullptr;  // no window at all
  CDolvDevice d = Device();
  EXPECT_GT(DownloadLogs(&context_, &d), 0);
  EXPECT_EQ(Local("dolv.ini"), "[Logger]\nkept=1\n");
  EXPECT_EQ(messages_, std::vector<std::string>{LoadString(IDS_DOLV_INI_NOT_FOUND)});
}

// An adapter's configuration file beyond 1 MiB is refused, whichever way it comes: the user is told, the local
// copy stays, and the logs still come.
TEST_F(DownloadTest, OversizedConfigurationIsRefusedAndTheLocalOneKept) {
  const std::string huge = "[Logger]\r\nArchiveDir=/flash/logfiles\r\n" + std::string(1024 * 1024, ';');
  const std::string limit = "1048576";
  OlderTree();
  Put("flash/dolv.ini", huge);
  ASSERT_TRUE(StartFtp());
  fs::create_directories(local_);
  WriteText(local_ + "/dolv.ini", "[Logger]\nkept=1\n");
  context_.quiet = 0;
  context_.progress = nullptr;
  CDolvDevice d = Device();
  EXPECT_GT(DownloadLogs(&context_, &d), 0);
  EXPECT_EQ(Local("dolv.ini"), "[Logger]\nkept=1\n");
  EXPECT_EQ(messages_, std::vector<std::string>{FormatString(IDS_CONFIG_FILE_TOO_LARGE, "/flash/dolv.ini", limit)});

  // The newer adapter: over REST, then (nothing usable there) over SFTP.
  messages_.clear();
  Json::Value answers;
  answers["info"]["version"] = "RM900 V2.0.1";
  answers["config"] = huge;
  WriteText(answers_, Json::FastWriter().write(answers));
  PutSftp("etc/vududiv/dolv.ini", huge);
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartSftp());
  d = Device();
  d.devtype = 2;
  d.httpport = ports_.https;
  d.port = ports_.sftp;
  EXPECT_TRUE(ReadDeviceInfo(&context_, &d));
  EXPECT_EQ(Local("dolv.ini"), "[Logger]\nkept=1\n");
  EXPECT_EQ(messages_,
            std::vector<std::string>{FormatString(IDS_CONFIG_FILE_TOO_LARGE, "/api/support/config/dolv/raw", limit)});
  messages_.clear();
  answers.removeMember("config");
  WriteText(answers_, Json::FastWriter().write(answers));
  EXPECT_TRUE(ReadDeviceInfo(&context_, &d));
  EXPECT_EQ(Local("dolv.ini"), "[Logger]\nkept=1\n");
  EXPECT_EQ(messages_, std::vector<std::string>{FormatString(IDS_CONFIG_FILE_TOO_LARGE, "/etc/vududiv/dolv.ini", limit)});
}

// A REST answer that never ends is cut off at the bound of every answer, at once, and the adapter named; a
// configuration file keeps its own message, and the other answers after the same login still come.
TEST_F(DownloadTest, EndlessRestAnswersAreCutOffAndTheAdapterNamed) {
  ASSERT_TRUE(StartHttps());
  fs::create_directories(local_);
  const std::string limit = "1048576";
  const std::string cutOff = FormatString(IDS_REST_ANSWER_TOO_LARGE, "127.0.0.1", limit);
  const std::string info = "/api/system/info", config = "/api/support/config/dolv/raw", login = "/api/login";
  const std::string fromAdapter = "[User]\nName=x\n", kept = "[Logger]\nkept=1\n";
  struct Case {
    std::string path;
    std::string told;
    bool loggedIn;
    std::string localIni;
  };
  const Case cases[] = {
      {info, cutOff, true, fromAdapter},
      {config, FormatString(IDS_CONFIG_FILE_TOO_LARGE, config, limit), true, kept},
      {login, cutOff, false, kept},
  };
  CDolvDevice d = Device();
  d.devtype = 2;
  d.httpport = ports_.https;
  d.port = ports_.sftp;
  // An answer read on, or waited for, until a time-out would take at least the device's 30 s: far beyond the bound
  // below however loaded the machine, while a cut-off at the bound takes a moment.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Json::Value answers;
    answers["info"]["version"] = "RM900 V2.0.1";
    answers["report"]["dolv2"]["systemValues"]["hardware_version"] = "HW3";
    answers["config"] = "[User]\r\nName=x\r\n";
    answers["endless"].append(c.path);
    WriteText(answers_, Json::FastWriter().write(answers));
    WriteText(local_ + "/dolv.ini", kept);
    d.hardware_version.clear();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadDeviceInfo(&context_, &d), c.loggedIn);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 10.0)
        << "not cut off at once";
    EXPECT_EQ(context_.errorText, c.told);
    EXPECT_EQ(d.hardware_version, c.loggedIn ? "HW3" : "");
    EXPECT_EQ(Local("dolv.ini"), c.localIni);
  }
  // A deletion whose login answer never ends is a failure that names the adapter.
  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, nullptr), kDeleteFailed);
  EXPECT_EQ(context_.errorText, cutOff);
}

// An address may carry the port of the adapter's file transfer ("127.0.0.1:2121"). That port is the one asked,
// whatever the device's own port says (the ports the device names refuse here), and the one a failure names; the
// newer adapter's HTTPS side stays on its HTTPS port. An address that names no adapter asks nothing.
TEST_F(DownloadTest, AnAddressWithAPortIsAskedOnThatPort) {
  Put("cflash/" + DatedName(0), Filler(1000, 'a'));
  Put("flash/dolv.ini", "[Logger]\n");
  PutSftp("var/log/dolv/" + DatedName(1), Filler(900, 'b'));
  WriteText(answers_, R"json({"config": "[User]\n"})json");
  ASSERT_TRUE(StartFtp());
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartSftp());
  const int ftpPort = ftp_.port, httpsPort = https_.port, sftpPort = sftp_.port;
  // A device of unknown generation is probed on the default HTTPS port, and given the default file port.
  ports_ = AdapterPorts{ClosedPort(), ClosedPort(), ClosedPort(), ClosedPort()};
  SetAdapterPorts(ports_);
  struct Case {
    const char* what;
    int filePort;
    int devtype;
    int httpPort;
    std::string got;
  };
  const Case cases[] = {{"older adapter, generation not yet known", ftpPort, 0, 0, DatedName(0)},
                        {"newer adapter", sftpPort, 2, httpsPort, DatedName(1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(local_);
    CDolvDevice d = Device();
    d.ip = "127.0.0.1:" + std::to_string(c.filePort);
    d.devtype = c.devtype;
    d.httpport = c.httpPort;
    d.port = ClosedPort();
    EXPECT_EQ(DownloadLogs(&context_, &d), 1) << context_.errorText;
    EXPECT_EQ(context_.errorText, "");
    EXPECT_TRUE(Local(c.got) == ReadText((c.devtype ? sftpRoot_ + "/var/log/dolv/" : ftpRoot_ + "/cflash/") + c.got));
    EXPECT_EQ(d.devtype, c.devtype ? c.devtype : 1);
    EXPECT_EQ(d.ip, "127.0.0.1:" + std::to_string(c.filePort)) << "the record keeps its address";
  }

  const int closed = ClosedPort();
  for (Language language : {Language::English, Language::German}) {
    SetLanguage(language);
    SCOPED_TRACE(language == Language::German ? "German" : "English");
    CDolvDevice d = Device();
    d.ip = "127.0.0.1:" + std::to_string(closed);
    d.devtype = 1;
    d.httpport = ClosedPort();
    d.port = ftpPort;  // never asked: the address names another port
    EXPECT_EQ(DownloadLogs(&context_, &d), 0);
    std::string lead =
        FormatString(IDS_NET_DETAIL, FormatString(IDS_NET_REFUSED, "127.0.0.1", std::to_string(closed)), "");
    lead.pop_back();
    EXPECT_EQ(context_.errorText.rfind(lead, 0), 0u) << context_.errorText;
    EXPECT_EQ(context_.errorCode, kInetCannotConnect);

    const std::string asked = Requests();
    for (const std::string bad : {"127.0.0.1:70000", "127.0.0.1:", "a:b:21"}) {
      SCOPED_TRACE(bad);
      d.ip = bad;
      d.devtype = 2;
      d.httpport = httpsPort;
      EXPECT_EQ(DownloadLogs(&context_, &d), 0);
      EXPECT_EQ(context_.errorText, FormatString(IDS_ADAPTER_ADDRESS_INVALID, bad, d.name));
      EXPECT_EQ(context_.errorCode, kInetNameNotResolved);
    }
    EXPECT_EQ(Requests(), asked) << "nothing was asked";
  }
  SetLanguage(Language::English);
}

// The same over IPv6: "[::1]:port" reaches the adapter on ::1 at that port; "::1" and "[::1]" name no port, and
// the device's own is asked.
TEST_F(DownloadTest, AnIpv6AddressWithAPortIsAskedOnThatPort) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
  Put("cflash/" + DatedName(0), Filler(1000, 'a'));
  Put("flash/dolv.ini", "[Logger]\n");
  ASSERT_TRUE(StartFtp({"--host", "::1"}));
  HeldClosedPort https6(true), closed6(true);
  ASSERT_GT(https6.port, 0);
  ASSERT_GT(closed6.port, 0);
  CDolvDevice d = Device();
  d.devtype = 1;
  d.httpport = https6.port;
  const std::pair<std::string, int> reached[] = {
      {"[::1]:" + std::to_string(ftp_.port), ClosedPort()}, {"::1", ftp_.port}, {"[::1]", ftp_.port}};
  for (const auto& [address, port] : reached) {
    SCOPED_TRACE(address);
    fs::remove_all(local_);
    d.ip = address;
    d.port = port;
    EXPECT_EQ(DownloadLogs(&context_, &d), 1) << context_.errorText;
    EXPECT_TRUE(Local(DatedName(0)) == Filler(1000, 'a'));
  }

  d.ip = "[::1]:" + std::to_string(closed6.port);
  d.port = ftp_.port;
  EXPECT_EQ(DownloadLogs(&context_, &d), 0);
  std::string lead =
      FormatString(IDS_NET_DETAIL, FormatString(IDS_NET_REFUSED, "::1", std::to_string(closed6.port)), "");
  lead.pop_back();
  EXPECT_EQ(context_.errorText.rfind(lead, 0), 0u) << context_.errorText;
}

// A log folder of the adapter that cannot be listed (its listing refused, the connection cut during it) is no empty
// folder: the download says which folder and why, in the user's language, and keeps what it fetched; a folder the
// adapter does not have is passed over. A deletion whose folder cannot be listed never reads "nothing to delete".
TEST_F(DownloadTest, AFolderThatCannotBeListedIsToldAndNotTakenForEmpty) {
  PutSftp("var/log/dolv/" + DatedName(0), Filler(900, 'b'));
  PutSftp("etc/vududiv/redizezuvazed.json", "{\"r\":1}");
  WriteText(answers_, R"json({"config": "[User]\n"})json");
  Put("cflash/" + DatedName(0), Filler(1000, 'a'));
  Put("flash/dolv.ini", "[Logger]\nArchiveDir=/flash/logfiles\n");
  Put("flash/logfiles/" + DatedName(2, "_arc.log"), Filler(800, 'e'));
  Put("ramdisk/" + DatedName(0, "_ram.dat"), Filler(700, 'f'));
  ASSERT_TRUE(StartHttps());
  enum class Peer { SftpRefused, SftpCut, SftpNoFolder, FtpRefused, FtpCut };
  struct Case {
    const char* what;
    Peer peer;
    int count;
    std::vector<std::string> got;  // the device folder afterwards, sorted
  };
  const std::string ram = DatedName(0, "_ram.dat"), arc = DatedName(2, "_arc.log");
  const Case cases[] = {
      {"SFTP listing refused", Peer::SftpRefused, 0, {"dolv.ini", "redizezuvazed.json"}},
      {"SFTP connection cut at the listing", Peer::SftpCut, 0, {"dolv.ini", "redizezuvazed.json"}},
      {"SFTP log folder missing", Peer::SftpNoFolder, 0, {"dolv.ini", "redizezuvazed.json"}},
      {"FTP listing of /cflash refused", Peer::FtpRefused, 2, {std::min(ram, arc), std::max(ram, arc), "dolv.ini"}},
      {"FTP connection cut at the listing of /cflash", Peer::FtpCut, 0, {}},
  };
  for (Language language : {Language::English, Language::German}) {
    SetLanguage(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (language == Language::German ? ", German" : ", English"));
      const bool sftp = c.peer == Peer::SftpRefused || c.peer == Peer::SftpCut || c.peer == Peer::SftpNoFolder;
      if (c.peer == Peer::SftpNoFolder) fs::rename(sftpRoot_ + "/var/log/dolv", sftpRoot_ + "/var/log/elsewhere");
      if (sftp) {
        ASSERT_TRUE(StartSftp(false, "secret", [&](PeerOptions& o) {
          if (c.peer == Peer::SftpRefused) o.refuseList = "dolv";
          if (c.peer == Peer::SftpCut) o.cutAtList = "dolv";
        }));
      } else {
        // The first listing is the one of /cflash (libcurl changes into a folder, then lists it).
        ASSERT_TRUE(StartFtp({c.peer == Peer::FtpCut ? "--vanish-at" : "--refuse-list",
                              c.peer == Peer::FtpCut ? "LIST" : "cflash"}));
      }
      const int port = sftp ? sftp_.port : ftp_.port;
      fs::remove_all(local_);
      CDolvDevice d = Device();
      d.devtype = sftp ? 2 : 1;
      d.httpport = sftp ? https_.port : ClosedPort();
      d.port = port;
      EXPECT_EQ(DownloadLogs(&context_, &d), c.count) << context_.errorText;
      EXPECT_EQ(LocalNames(), c.got) << "what came stays";
      const std::string refused = FormatString(IDS_NET_REQUEST_REFUSED, "127.0.0.1", std::to_string(port));
      const std::string told = context_.errorText;
      switch (c.peer) {
        case Peer::SftpRefused:
        case Peer::FtpRefused: {
          const std::string lead =
              FormatString(IDS_LISTING_FAILED_DOWNLOAD, sftp ? "/var/log/dolv" : "/cflash", refused);
          EXPECT_EQ(told.rfind(lead, 0), 0u) << told;
          EXPECT_GT(told.size(), lead.size()) << "the server's words follow";
          EXPECT_NE(context_.errorCode, 0);
          EXPECT_EQ(context_.endedEarly, 0);
          break;
        }
        case Peer::SftpCut:
        case Peer::FtpCut: {
          // Nothing of the folder is known: not even how many of its files are missing.
          const std::string early = FormatString(IDS_DOWNLOAD_ENDED_EARLY_MORE, std::to_string(c.count), "0");
          EXPECT_EQ(told.rfind(early, 0), 0u) << told;
          EXPECT_NE(told.find(FormatString(IDS_CONNECTION_LOST, "")), std::string::npos) << told;
          EXPECT_NE(context_.errorCode, 0);
          EXPECT_EQ(context_.endedEarly, 1);
          break;
        }
        case Peer::SftpNoFolder:
          EXPECT_EQ(told, "") << "an adapter without a log folder has no logs";
          EXPECT_EQ(context_.errorCode, 0);
          fs::rename(sftpRoot_ + "/var/log/elsewhere", sftpRoot_ + "/var/log/dolv");
          break;
      }
      sftp_.Stop();
      ftp_.Stop();
    }

    // The older adapter deletes nothing of a folder it cannot list, and says so.
    ASSERT_TRUE(StartFtp({"--refuse-list", "cflash"}));
    fs::remove_all(local_);
    fs::create_directories(local_);
    CDolvData logSet;
    OpenLogSet(&logSet);
    PutWithLocalCopy(&logSet, DatedName(5), Filler(1000, 'a'));
    CDolvDevice d = Device();
    d.devtype = 1;
    d.httpport = ClosedPort();
    d.port = ftp_.port;
    EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), kDeleteFailed);
    const std::string lead =
        FormatString(IDS_LISTING_FAILED_DELETE, "/cflash",
                     FormatString(IDS_NET_REQUEST_REFUSED, "127.0.0.1", std::to_string(ftp_.port)));
    EXPECT_EQ(context_.errorText.rfind(lead, 0), 0u) << context_.errorText;
    EXPECT_TRUE(fs::exists(ftpRoot_ + "/cflash/" + DatedName(5)));
    fs::remove(ftpRoot_ + "/cflash/" + DatedName(5));
    ftp_.Stop();
  }
  SetLanguage(Language::English);
}

// A deletion of all logs whose login the newer adapter refuses: a refused login (401, 403) is told as one, any
// other status as a refused request, each naming the adapter, its HTTPS port and the status.
TEST_F(DownloadTest, ARestDeletionRefusedAtItsLoginSaysWhatWasRefused) {
  ASSERT_TRUE(StartHttps());
  PutSftp("var/log/dolv/" + DatedName(0), "log");
  struct Case {
    int status;
    unsigned what;
    int code;
  };
  const Case cases[] = {{401, IDS_NET_LOGIN_REFUSED, kInetIncorrectPassword},
                        {403, IDS_NET_LOGIN_REFUSED, kInetIncorrectPassword},
                        {404, IDS_NET_REQUEST_REFUSED, kInetLoginFailure},
                        {500, IDS_NET_REQUEST_REFUSED, kInetLoginFailure},
                        {503, IDS_NET_REQUEST_REFUSED, kInetLoginFailure}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Json::Value answers;
    answers["status"]["/api/login"] = c.status;
    WriteText(answers_, Json::FastWriter().write(answers));
    CDolvDevice d = Device();
    d.devtype = 2;
    d.httpport = https_.port;
    EXPECT_EQ(DeleteDeviceLogs(&context_, &d, nullptr), kDeleteFailed);
    EXPECT_EQ(context_.errorText,
              FormatString(IDS_NET_DETAIL, FormatString(c.what, "127.0.0.1", std::to_string(https_.port)),
                           FormatString(IDS_HTTP_STATUS, std::to_string(c.status))));
    EXPECT_EQ(context_.errorCode, c.code);
    EXPECT_TRUE(fs::exists(sftpRoot_ + "/var/log/dolv/" + DatedName(0)));
  }
  EXPECT_EQ(Requests().find("clearDOLVLogs"), std::string::npos) << "nothing more asked after the refusal";
}

// A time-out after the connection was made (the adapter fell silent at a request or in the middle of a file) is
// told as that: nothing came for the receive time-out. It is never told as an adapter that did not answer the
// connection, which would send the user to check the address and the network.
TEST_F(DownloadTest, ATimeOutAfterTheConnectionWasMadeIsToldAsTheAdapterFallingSilent) {
  const std::string big = DatedName(0);
  Put("cflash/" + big, Filler(24 << 20, 'k'));
  Put("flash/dolv.ini", "[Logger]\n");
  PutSftp("var/log/dolv/" + big, Filler(24 << 20, 'm'));
  enum class Where { FtpRequest, FtpFile, SftpFile, HttpsLogin };
  struct Case {
    const char* what;
    Where where;
  };
  const Case cases[] = {{"FTP, silent at a file's request", Where::FtpRequest},
                        {"FTP, silent in the middle of a file", Where::FtpFile},
                        {"SFTP, silent in the middle of a file", Where::SftpFile},
                        {"HTTPS, silent at the login", Where::HttpsLogin}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json::Value answers(Json::objectValue);
    answers["config"] = "[User]\n";
    if (c.where == Where::HttpsLogin) answers["silent"].append("/api/login");
    WriteText(answers_, Json::FastWriter().write(answers));
    int port = 0;
    std::string protocol;
    if (c.where == Where::FtpRequest || c.where == Where::FtpFile) {
      ASSERT_TRUE(StartFtp({c.where == Where::FtpRequest ? "--stall-at" : "--stall-after",
                            c.where == Where::FtpRequest ? "RETR " + big : "262144"}));
      port = ftp_.port;
    } else {
      ASSERT_TRUE(StartHttps());
      ASSERT_TRUE(StartSftp());
      port = c.where == Where::SftpFile ? sftp_.port : https_.port;
    }
    bool paused = false;
    progress_.onReport = [&](int64_t position) {
      if (c.where != Where::SftpFile || position <= 0 || paused) return;
      paused = true;
      sftp_.Pause();
    };
    fs::remove_all(local_);
    CDolvDevice d = Device();
    d.timeout = kStallTimeoutMs;
    d.devtype = c.where == Where::FtpRequest || c.where == Where::FtpFile ? 1 : 2;
    d.httpport = d.devtype == 1 ? ClosedPort() : https_.port;
    d.port = d.devtype == 1 ? ftp_.port : sftp_.port;
    if (c.where == Where::HttpsLogin)
      EXPECT_FALSE(ProbeDeviceGeneration(&context_, &d, true));
    else
      EXPECT_EQ(DownloadLogs(&context_, &d), 0);
    const std::string portText = std::to_string(port);
    const std::string silent = FormatStringArgs(IDS_NET_STALLED, {"127.0.0.1", portText, "5"});
    const std::string notAnswered = FormatStringArgs(IDS_NET_TIMEOUT, {"127.0.0.1", portText, "5"});
    EXPECT_NE(context_.errorText.find(silent), std::string::npos) << context_.errorText;
    EXPECT_EQ(context_.errorText.find(notAnswered), std::string::npos) << context_.errorText;
    EXPECT_NE(context_.errorCode, 0);
    progress_.onReport = nullptr;
    sftp_.Resume();
    ftp_.Stop();
    sftp_.Stop();
    https_.Stop();
  }
}

// What a download or deletion says in words of its own is the string table's, in the language chosen.
TEST_F(DownloadTest, OwnFailureTextsAreInTheChosenLanguage) {
  Json::Value answers;
  answers["status"]["/api/system/syslog/clearDOLVLogs"] = 503;
  WriteText(answers_, Json::FastWriter().write(answers));
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartFtp());
  for (Language language : {Language::English, Language::German}) {
    SetLanguage(language);
    CDolvDevice older = Device();
    older.devtype = 1;
    older.httpport = ClosedPort();
    older.port = ports_.ftp;
    older.dst.clear();
    EXPECT_EQ(DownloadLogs(&context_, &older), 0);
    EXPECT_EQ(context_.errorText, LoadString(IDS_NO_DEVICE_FOLDER));
    CDolvDevice newer = Device();
    EXPECT_EQ(DeleteDeviceLogs(&context_, &newer, nullptr), kDeleteFailed);
    EXPECT_EQ(context_.errorText, FormatString(IDS_HTTP_STATUS, "503"));
  }
  SetLanguage(Language::English);
}

TEST_F(DownloadTest, NewerAdapterReadsItsIdentityAndDownloadsByFtpsSuccessor) {
  PutSftp("var/log/dolv/" + DatedName(0), Filler(4000, 'g'));
  PutSftp("var/log/dolv/" + DatedName(10), Filler(1000, 'h'));
  PutSftp("var/log/dolv/UPSpart.log", "skip");
  fs::create_symlink(DatedName(0), sftpRoot_ + "/var/log/dolv/" + DatedName(1, "_link.log"));
  PutSftp("etc/vududiv/redizezuvazed.json", "{\"r\":1}");
  PutSftp("etc/vududiv/dolv.ini", "[from sftp]\n");
  WriteText(answers_, R"json({"info": {"version": "RM900 V2.0.1", "backend": "api v1.0 v2.0 v3.4) x"},
    "report": {"dolv2": {"systemValues": {"hardware_version": "HW3", "software_version": "SW7"}}},
    "config": "[User]\r\nName=x\r\n"})json");
  ASSERT_TRUE(StartHttps());
  ASSERT_TRUE(StartSftp());
  CDolvDevice d = Device();
  d.dlrange = 3;
  EXPECT_EQ(DownloadLogs(&context_, &d), 1) << context_.errorText;
  EXPECT_EQ(d.devtype, 2);
  EXPECT_EQ(context_.newGeneration, 1);
  EXPECT_EQ(d.fwver, "2.0.1");
  EXPECT_EQ(d.backend, "3.4");
  EXPECT_EQ(d.hardware_version, "HW3");
  EXPECT_EQ(d.software_version, "SW7");
  EXPECT_EQ(Local("dolv.ini"), "[User]\nName=x\n");
  EXPECT_EQ(Local("redizezuvazed.json"), "{\"r\":1}");
  EXPECT_EQ(Local(DatedName(0)), Filler(4000, 'g'));
  EXPECT_FALSE(fs::exists(local_ + "/" + DatedName(1, "_link.log"))) << "a link is no log file";
  EXPECT_EQ(DownloadLogs(&context_, &d), 0);

  // No configuration over REST: it comes by SFTP. A back-end text without a fourth field takes the firmware's.
  WriteText(answers_, R"json({"info": {"version": "RM900 V2.0.2 (b)", "backend": "nov"}})json");
  EXPECT_EQ(DownloadLogs(&context_, &d), 0);
  EXPECT_EQ(d.fwver, "2.0.2 (b)");
  EXPECT_EQ(d.backend, "2.0.2 (b");
  EXPECT_EQ(Local("dolv.ini"), "[from sftp]\n");

  // Answers of the wrong shape are read as empty, never trusted.
  WriteText(answers_, R"json({"info": {"version": {"V": 1}, "backend": 5}, "report": {"dolv2": "text"}})json");
  EXPECT_TRUE(ReadDeviceInfo(&context_, &d));
  EXPECT_EQ(d.fwver, "2.0.2 (b)");
  EXPECT_EQ(d.hardware_version, "");
}

TEST_F(DownloadTest, HostileRemoteNamesNeverLeaveTheDeviceFolder) {
  Put("cflash/20240101.log", "good");
  Put("flash/dolv.ini", "[Logger]\n");
  ASSERT_TRUE(StartFtp({"--hostile"}));
  PutSftp("var/log/dolv/20240102.log", "good too");
  WriteText(answers_, "{}");
  const auto before = fs::exists("/tmp/absolute.log");
  for (bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "SFTP" : "FTP");
    if (newer) {
      ASSERT_TRUE(StartHttps());
      ASSERT_TRUE(StartSftp(true));
    }
    CDolvDevice d = Device();
    EXPECT_EQ(DownloadLogs(&context_, &d), 1);
  }
  EXPECT_EQ(LocalNames(), (std::vector<std::string>{"20240101.log", "20240102.log", "dolv.ini"}));
  // Nothing beside or above the device folder.
  std::vector<std::string> top;
  for (auto& e : fs::directory_iterator(dir_.path())) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  for (const std::string& n : top)
    EXPECT_TRUE(n == "device" || n == "ftproot" || n == "sftproot" || n == "registry" || n == "hostkey" ||
                n == "answers.json" || n == "requests.log" || n.rfind("peer.", 0) == 0)
        << n;
  EXPECT_FALSE(fs::exists(dir_.path() + "/escape.log"));
  EXPECT_EQ(fs::exists("/tmp/absolute.log"), before);
}

// A server lost in the middle of a file: the older copy and the user's own files stay, the first failure is what
// the user reads (no later step replaces it), and a server that stalls is given up after one time-out instead of
// one per step: the FTP server is sent nothing more (its log shows), the SFTP run ends long before the steps
// after it could each have waited.
TEST_F(DownloadTest, ServerGoneStalledOrCancelMidFileKeepsTheOlderCopyAndTellsTheFirstFailure) {
  Put("cflash/" + DatedName(0), Filler(24 << 20, 'k'));
  Put("flash/dolv.ini", "[Logger]\n");
  Put("flash/version.txt", "1.0\n");
  Put("ramdisk/" + DatedName(0, "_ram.dat"), Filler(700, 'f'));
  // The newer adapter's large log is the first its server lists (in the folder's own order), so that many come
  // after it: each a step that would wait for a stalled server of its own.
  constexpr int kAfter = 16;
  for (int day = 1; day <= kAfter + 1; ++day) PutSftp("var/log/dolv/" + DatedName(day), Filler(500, 'n'));
  const std::string sftpBig = fs::directory_iterator(sftpRoot_ + "/var/log/dolv")->path().filename().string();
  PutSftp("var/log/dolv/" + sftpBig, Filler(24 << 20, 'm'));
  WriteText(answers_, R"json({"config": "[User]\n"})json");
  enum class Act { Vanish, Stall, Cancel };
  struct Case {
    const char* what;
    bool newer;
    Act act;
  };
  const Case cases[] = {{"FTP server gone", false, Act::Vanish},   {"FTP server stalls", false, Act::Stall},
                        {"FTP cancelled", false, Act::Cancel},     {"SFTP server gone", true, Act::Vanish},
                        {"SFTP server stalls", true, Act::Stall},  {"SFTP cancelled", true, Act::Cancel}};
  const std::string commands = dir_.file("peer.commands");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string big = c.newer ? sftpBig : DatedName(0);
    if (c.newer) {
      ASSERT_TRUE(StartHttps());
      ASSERT_TRUE(StartSftp());
    } else {
      // The FTP server ends itself, or stops sending and answering, a quarter MiB into the file.
      std::vector<std::string> options;
      if (c.act == Act::Vanish) options = {"--vanish-after", "262144"};
      if (c.act == Act::Stall) options = {"--stall-after", "262144", "--log", commands};
      fs::remove(commands);
      ASSERT_TRUE(StartFtp(options));
    }
    fs::remove_all(local_);
    fs::create_directories(local_);
    WriteText(local_ + "/" + big, "older, shorter copy");
    WriteText(local_ + "/my notes.txt", "the user's own");
    context_.cancel = 0;
    // Quiet as the automatic synchronisation, or holding its reports as the device page does.
    context_.quiet = c.act == Act::Vanish ? 1 : 0;
    context_.holdMessages = 1;
    messages_.clear();
    bool acted = false;
    std::chrono::steady_clock::time_point actedAt;
    progress_.onReport = [&](int64_t position) {
      if (position <= 0 || acted) return;
      acted = true;
      actedAt = std::chrono::steady_clock::now();
      if (c.act == Act::Cancel)
        context_.cancel = 1;
      else if (c.newer)
        c.act == Act::Stall ? sftp_.Pause() : sftp_.Kill();
    };
    // A stalled server is waited out once, for the device's time-out; the other cases keep the usual one.
    CDolvDevice d = Device();
    if (c.act == Act::Stall) d.timeout = kStallTimeoutMs;
    const int timeout = d.timeout;
    EXPECT_EQ(DownloadLogs(&context_, &d), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - actedAt).count();
    EXPECT_TRUE(acted);
    EXPECT_EQ(Local(big), "older, shorter copy");
    EXPECT_EQ(Local("my notes.txt"), "the user's own");
    EXPECT_TRUE(PartialFiles(local_).empty());
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    if (c.act == Act::Cancel) {
      EXPECT_EQ(context_.errorText, "");
    } else {
      const std::string remote = (c.newer ? "/var/log/dolv/" : "/cflash/") + big;
      // After the counts of the early end.
      const std::string first = FormatString(IDS_TRANSFER_FAILED, remote, "");
      const size_t at = context_.errorText.find(first);
      ASSERT_NE(at, std::string::npos) << context_.errorText;
      EXPECT_GT(context_.errorText.size(), at + first.size()) << "the reason follows";
      EXPECT_EQ(context_.endedEarly, 1);
      EXPECT_NE(context_.errorCode, 0);
    }
    if (c.act == Act::Stall && !c.newer) {
      // Five more steps of the older adapter would each have waited for the silent server.
      const std::string received = SessionLogOnceClosed(commands);
      const size_t stall = received.find("STALLED\n");
      ASSERT_NE(stall, std::string::npos) << received;
      EXPECT_EQ(received.substr(stall), "STALLED\nCLOSED\n") << "sent to the silent server";
    } else if (c.act == Act::Stall) {
      EXPECT_LT(seconds, 5 * timeout / 1000.0) << "one time-out per log after the large one would be " << kAfter
                                               << " of them";
    }
    progress_.onReport = nullptr;
    ftp_.Resume();
    sftp_.Resume();
    ftp_.Stop();
    sftp_.Stop();
    https_.Stop();
  }
}

TEST_F(DownloadTest, OlderAdapterDeletesOnlyCompleteLogsOfTheChosenSetAndLowersTheRing) {
  const std::string a = DatedName(5), g = DatedName(4), n = DatedName(6), b = DatedName(7, "_arc.log"),
                    c = DatedName(8, "_arc.log"), s = DatedName(9, "_sub.log");
  const std::map<std::string, std::string> remote = {
      {"cflash/" + a, Filler(1100, 'a')},          {"cflash/notes.log", Filler(900, 'u')},
      {"cflash/" + g, Filler(1300, 'g')},          {"cflash/" + n, Filler(1400, 'n')},
      {"cflash/sub/" + s, Filler(1700, 's')},      {"flash/logfiles/" + b, Filler(1500, 'b')},
      {"flash/logfiles/" + c, Filler(1600, 'c')}};
  for (const auto& [path, text] : remote) Put(path, text);
  Put("flash/logfile.ini", "[settings]\nlogfilepath=sub\n");
  Put("flash/dolv.ini", "[Logger]\nArchiveDir=/flash/logfiles\n");
  Put("flash/logfiles/dolvlog.ini", "[folder]\nsize=100000\nother=7\n");
  ASSERT_TRUE(StartFtp());
  // Local copies: complete ones, and one that the adapter has since made longer.
  fs::create_directories(local_);
  CDolvData logSet;
  OpenLogSet(&logSet);
  for (const auto& [path, text] : remote) {
    const std::string name = fs::path(path).filename().string();
    if (name == n) continue;  // not in the chosen set
    WriteText(local_ + "/" + name, name == g ? text.substr(0, 1000) : text);
    logSet.AddFile(0, local_ + "/" + name);
  }
  ASSERT_TRUE(logSet.HasFile(a));
  CDolvDevice d = Device();
  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, nullptr), 0) << "no chosen set, nothing deleted";
  EXPECT_TRUE(fs::exists(ftpRoot_ + "/cflash/" + a));

  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), 4) << context_.errorText;
  for (const std::string& gone : {"cflash/" + a, "cflash/sub/" + s, "flash/logfiles/" + b, "flash/logfiles/" + c})
    EXPECT_FALSE(fs::exists(ftpRoot_ + "/" + gone)) << gone;
  for (const std::string& kept : {std::string("cflash/notes.log"), "cflash/" + g, "cflash/" + n})
    EXPECT_TRUE(fs::exists(ftpRoot_ + "/" + kept)) << kept;
  const std::map<std::string, std::string> ring = PythonIni(ftpRoot_ + "/flash/logfiles/dolvlog.ini");
  EXPECT_EQ(ring.at("folder/size"), std::to_string(100000 - 1100 - 1700 - 1500 - 1600));
  EXPECT_EQ(ring.at("folder/other"), "7");
  EXPECT_TRUE(PartialFiles(ftpRoot_ + "/flash/logfiles").empty()) << "the new copy took the index's name";
  const std::string deleting = FormatString(IDS_DELETING_FROM_DOLV, a);
  EXPECT_TRUE(std::any_of(progress_.reports.begin(), progress_.reports.end(),
                          [&](const RecordingProgress::Report& r) { return r.destination == deleting; }));

  // Without a ring file on the adapter none is made.
  fs::remove(ftpRoot_ + "/flash/logfiles/dolvlog.ini");
  const std::string e = DatedName(11);
  PutWithLocalCopy(&logSet, e, "eee");
  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), 1);
  EXPECT_FALSE(fs::exists(ftpRoot_ + "/flash/logfiles/dolvlog.ini"));

  // A ring size below what a number holds is lowered to 0, never wrapped round to a huge one.
  Put("flash/logfiles/dolvlog.ini", "[folder]\nsize=-99999999999999999999\n");
  const std::string f = DatedName(12);
  PutWithLocalCopy(&logSet, f, "fff");
  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), 1);
  EXPECT_EQ(PythonIni(ftpRoot_ + "/flash/logfiles/dolvlog.ini").at("folder/size"), "0");
}

// A log the adapter refuses to delete is told, with what the adapter said; the others go, and only their bytes
// leave the ring's size.
TEST_F(DownloadTest, ALogTheAdapterKeepsIsToldAndTheOthersAreDeleted) {
  const std::string kept = DatedName(5), gone = DatedName(6);
  ASSERT_TRUE(StartFtp({"--refuse-delete", kept}));
  Put("flash/dolv.ini", "[Logger]\nArchiveDir=/flash/logfiles\n");
  Put("flash/logfiles/dolvlog.ini", "[folder]\nsize=100000\n");
  fs::create_directories(local_);
  CDolvData logSet;
  OpenLogSet(&logSet);
  PutWithLocalCopy(&logSet, kept, Filler(1100, 'k'));
  PutWithLocalCopy(&logSet, gone, Filler(1200, 'g'));
  CDolvDevice d = Device();
  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), 1);
  EXPECT_TRUE(fs::exists(ftpRoot_ + "/cflash/" + kept));
  EXPECT_FALSE(fs::exists(ftpRoot_ + "/cflash/" + gone));
  EXPECT_EQ(PythonIni(ftpRoot_ + "/flash/logfiles/dolvlog.ini").at("folder/size"), std::to_string(100000 - 1200));
  const std::string refused = FormatString(IDS_NET_REQUEST_REFUSED, "127.0.0.1", std::to_string(ftp_.port));
  const std::string told = FormatString(IDS_REMOTE_DELETE_FAILED, "/cflash/" + kept, refused);
  EXPECT_EQ(context_.errorText.rfind(told, 0), 0u) << context_.errorText;
  EXPECT_NE(context_.errorText.find("550"), std::string::npos) << context_.errorText;
}

// The ring index goes back to the adapter whole or not at all: an upload cut off halfway, or a server that
// refuses to rename the new copy into place, leaves the adapter's index as it was and says so. A cut-off
// upload is a lost connection, so the deletion is a failure; a refused rename still counts the deleted files.
TEST_F(DownloadTest, RingIndexUploadCutOffOrNotRenamedLeavesTheAdaptersIndexWhole) {
  const std::string ring = "/flash/logfiles/dolvlog.ini";
  // Large enough that the upload is cut off well inside it.
  std::string index = "[folder]\nsize=100000\n[pax]\nsize=3000\nhead=0\ntail=3000\n[files]\n";
  for (int i = 0; i < 3000; ++i) index += "f" + std::to_string(10000 + i).substr(1) + "=dolv20260101.016\n";
  ASSERT_GT(index.size(), 64u * 1024);
  struct Case {
    const char* what;
    std::vector<std::string> peer;
    int result;
  };
  const Case cases[] = {
      {"upload cut off", {"--vanish-upload-after", "16384"}, kDeleteFailed},
      {"rename refused", {"--refuse-rename"}, 1},
  };
  fs::create_directories(local_);
  CDolvData logSet;
  OpenLogSet(&logSet);
  int day = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = DatedName(day++);
    PutWithLocalCopy(&logSet, name, Filler(1000, 'a'));
    Put("flash/dolv.ini", "[Logger]\nArchiveDir=/flash/logfiles\n");
    Put("flash/logfiles/dolvlog.ini", index);
    ASSERT_TRUE(StartFtp(c.peer));
    CDolvDevice d = Device();
    EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), c.result);
    EXPECT_FALSE(fs::exists(ftpRoot_ + "/cflash/" + name));
    const std::string left = ReadText(ftpRoot_ + ring);
    EXPECT_TRUE(left == index) << left.size() << " of " << index.size() << " bytes, or changed";
    const std::string told = FormatString(IDS_RING_INDEX_NOT_UPDATED, ring, "");
    EXPECT_EQ(context_.errorText.substr(0, told.size()), told) << context_.errorText;
    // The cut-off upload leaves its work copy behind; the next upload removes it with its own.
    if (c.result >= 0) {
      EXPECT_TRUE(PartialFiles(ftpRoot_ + "/flash/logfiles").empty()) << "the work copies are removed";
    } else {
      EXPECT_EQ(PartialFiles(ftpRoot_ + "/flash/logfiles").size(), 1u);
    }
    ftp_.Stop();
  }
}

// The connection lost as the ring index is fetched, after the logs were deleted: the index still counts their
// bytes, so the deletion is a failure that says so, as for a lost upload; the index stays as it was. A server
// that falls silent is given up after one time-out and asked nothing more (not even to end the session): each
// command to it would wait out a time-out of its own.
TEST_F(DownloadTest, RingIndexFetchOnALostConnectionIsAFailure) {
  const std::string ring = "/flash/logfiles/dolvlog.ini";
  const std::string index = "[folder]\nsize=100000\n";
  struct Case {
    const char* what;
    const char* option;
  };
  const Case cases[] = {{"server gone at the request", "--vanish-at"},
                        {"server silent at the request", "--stall-at"},
                        {"server silent after sending the index, before confirming it", "--stall-after-data"}};
  fs::create_directories(local_);
  CDolvData logSet;
  OpenLogSet(&logSet);
  const std::string commands = dir_.file("peer.commands");
  int day = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = DatedName(day++);
    PutWithLocalCopy(&logSet, name, Filler(1000, 'a'));
    Put("flash/dolv.ini", "[Logger]\nArchiveDir=/flash/logfiles\n");
    Put("flash/logfiles/dolvlog.ini", index);
    fs::remove(commands);
    ASSERT_TRUE(StartFtp({c.option, "RETR dolvlog.ini", "--log", commands}));
    CDolvDevice d = Device();
    d.timeout = kStallTimeoutMs;  // the silent server is waited out once
    EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), kDeleteFailed);
    EXPECT_FALSE(fs::exists(ftpRoot_ + "/cflash/" + name)) << "the log was deleted before";
    EXPECT_EQ(ReadText(ftpRoot_ + ring), index);
    const std::string told = FormatString(IDS_RING_INDEX_NOT_UPDATED, ring, "");
    EXPECT_EQ(context_.errorText.substr(0, told.size()), told) << context_.errorText;
    EXPECT_GT(context_.errorText.size(), told.size()) << "the reason follows";
    EXPECT_NE(context_.errorCode, 0);
    if (std::string(c.option) != "--vanish-at") {
      const std::string received = SessionLogOnceClosed(commands);
      const size_t stall = received.find("STALLED\n");
      ASSERT_NE(stall, std::string::npos) << received;
      EXPECT_EQ(received.substr(stall), "STALLED\nCLOSED\n") << "sent to the silent server";
    }
    ftp_.Stop();
  }
}

// A connection lost while the adapter's logs are deleted is a failure, never "nothing to delete" or a count of
// what went before it, and the run ends after one time-out instead of one per file still to delete.
TEST_F(DownloadTest, DeletionOnALostConnectionIsAFailure) {
  // Enough files that a time-out for each one left would take far longer than any load makes one take.
  constexpr int kFiles = 16;
  std::vector<std::string> names;
  for (int day = 5; day < 5 + kFiles; ++day) names.push_back(DatedName(day));
  Put("flash/dolv.ini", "[Logger]\nArchiveDir=/flash/logfiles\n");
  Put("flash/logfiles/dolvlog.ini", "[folder]\nsize=100000\n");
  fs::create_directories(local_);
  CDolvData logSet;
  OpenLogSet(&logSet);
  for (const std::string& name : names) PutWithLocalCopy(&logSet, name, Filler(1000, 'a'));
  const int timeout = kStallTimeoutMs;
  enum class Act { Vanish, Stall };
  for (Act act : {Act::Vanish, Act::Stall}) {
    SCOPED_TRACE(act == Act::Vanish ? "server gone" : "server stalls");
    ASSERT_TRUE(StartFtp());
    CDolvDevice d = Device();
    d.timeout = timeout;
    // The server goes, or stops answering, as the second file is about to be deleted.
    int reports = 0;
    std::chrono::steady_clock::time_point started;
    progress_.onReport = [&](int64_t position) {
      if (position <= 0 || ++reports != 2) return;
      started = std::chrono::steady_clock::now();
      act == Act::Vanish ? ftp_.Kill() : ftp_.Pause();
    };
    EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), kDeleteFailed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress_.onReport = nullptr;
    ASSERT_EQ(reports, 2);
    const std::string lost = FormatString(IDS_CONNECTION_LOST, "");
    EXPECT_EQ(context_.errorText.substr(0, lost.size()), lost) << context_.errorText;
    EXPECT_NE(context_.errorCode, 0);
    EXPECT_LT(seconds, 5 * timeout / 1000.0) << "one time-out per file would be " << kFiles - 1 << " of them";
    // From the second file on, all are still there (counted while the server can change nothing).
    size_t left = 0;
    for (const std::string& name : names) left += fs::exists(ftpRoot_ + "/cflash/" + name);
    EXPECT_EQ(left, size_t(kFiles - 1));
    ftp_.Stop();
    for (const std::string& name : names) Put("cflash/" + name, Filler(1000, 'a'));
  }
}

// Only the device folder's own file of the name the download gives it (the adapter's name in lower case) is the
// local copy. A complete copy in a subfolder (a work folder of this or an earlier version, a user's backup), in a
// work file beside it, or in a file whose name differs only in letter case (a user's, on a file system where
// that is another file) must not let "delete logs" remove the adapter's file while the device folder holds a
// short one, and the download completes the short one.
TEST_F(DownloadTest, OnlyTheDeviceFoldersOwnFilesAreLocalCopies) {
  const std::string name = "20240102.log";
  const std::string whole = Filler(1000, 'a');
  Put("flash/dolv.ini", "[Logger]\nArchiveDir=/flash/logfiles\n");
  ASSERT_TRUE(StartFtp());
  const std::string pid = std::to_string(testchild::EndedPid());
  const std::string elsewhere[] = {".import-AbC123/" + name, ".old/" + name, "2024-backup/" + name,
                                   ".import.dolvtmp-" + pid + "-Ab12Cd/files/" + name,
                                   "." + name + ".dolvtmp-" + pid + "-Zz9Zz9", "20240102.LOG"};
  for (const std::string& copy : elsewhere) {
    SCOPED_TRACE(copy);
    fs::remove_all(local_);
    Put("cflash/" + name, whole);
    fs::create_directories(fs::path(local_ + "/" + copy).parent_path());
    WriteText(local_ + "/" + name, whole.substr(0, 100));
    WriteText(local_ + "/" + copy, whole);
    ASSERT_EQ(ReadText(local_ + "/" + copy), whole);
    CDolvData logSet;
    OpenLogSet(&logSet);
    logSet.AddFile(0, local_ + "/" + name);
    CDolvDevice d = Device();
    EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), 0) << "the local copy is short";
    EXPECT_EQ(context_.remoteFilesKept, 1) << "the adapter's log stays, and the report says so";
    EXPECT_EQ(ReadText(ftpRoot_ + "/cflash/" + name), whole);
    EXPECT_EQ(DownloadLogs(&context_, &d), 1);
    EXPECT_EQ(Local(name), whole);
    if (!qstd::IsWorkName(copy)) {
      EXPECT_EQ(ReadText(local_ + "/" + copy), whole) << "left alone";
    }
  }

  // An adapter that names its log in capitals: the viewer's copy has the name in lower case.
  fs::remove_all(local_);
  fs::remove(ftpRoot_ + "/cflash/" + name);
  Put("cflash/20240103.LOG", whole);
  CDolvDevice d = Device();
  EXPECT_EQ(DownloadLogs(&context_, &d), 1);
  EXPECT_EQ(LocalNames(), (std::vector<std::string>{"20240103.log", "dolv.ini"}));
  EXPECT_EQ(DownloadLogs(&context_, &d), 0) << "the copy is complete";
  CDolvData logSet;
  OpenLogSet(&logSet);
  logSet.AddFile(0, local_ + "/20240103.log");
  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, &logSet), 1);
  EXPECT_FALSE(fs::exists(ftpRoot_ + "/cflash/20240103.LOG"));
}

// A download cut off by a server that stops: the program's own words say that it ended early, how many files
// came and how many are still missing, with the library's text after them; the next run fetches the rest. When
// folders of the adapter were not reached, the count is what is known to be missing.
TEST_F(DownloadTest, ADownloadCutOffSaysHowManyFilesCameAndHowManyAreStillMissing) {
  struct Case {
    const char* what;
    bool newer;
    bool bigFirst;  // the large file in the first folder of the older adapter, the others not reached
  };
  const Case cases[] = {{"FTP, cut in the last folder", false, false},
                        {"FTP, cut in the first folder", false, true},
                        {"SFTP", true, false}};
  const std::string big = DatedName(0, "_big.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ftpRoot_);
    fs::remove_all(sftpRoot_);
    fs::remove_all(local_);
    Put("flash/dolv.ini", "[Logger]\nArchiveDir=/flash/logfiles\n");
    std::vector<std::string> small;
    for (int day = 1; day <= 3; ++day) small.push_back(DatedName(day));
    for (const std::string& n : small) {
      if (c.newer)
        PutSftp("var/log/dolv/" + n, Filler(2000, 'a'));
      else
        Put((c.bigFirst ? "flash/logfiles/" : "cflash/") + n, Filler(2000, 'a'));
    }
    const std::string bigRemote = c.newer ? "/var/log/dolv/" + big : (c.bigFirst ? "/cflash/" : "/ramdisk/") + big;
    if (c.newer)
      PutSftp(bigRemote.substr(1), Filler(4 << 20, 'b'));
    else
      Put(bigRemote.substr(1), Filler(4 << 20, 'b'));
    WriteText(answers_, R"json({"config": "[User]\n"})json");
    if (c.newer) {
      ASSERT_TRUE(StartHttps());
      ASSERT_TRUE(StartSftp());
      progress_.onReport = [&](int64_t position) {
        if (position > 0 && progress_.reports.back().total > (1 << 20)) sftp_.Kill();
      };
    } else {
      // The server ends itself a quarter MiB into the large file.
      ASSERT_TRUE(StartFtp({"--vanish-after", "262144"}));
    }
    CDolvDevice d = Device();
    const int count = DownloadLogs(&context_, &d);
    progress_.onReport = nullptr;
    int came = 0;
    for (const std::string& n : small) came += fs::exists(local_ + "/" + n);
    EXPECT_FALSE(fs::exists(local_ + "/" + big));
    // Cut in the first folder, only the large file is known to be missing: the folder with the others was not
    // reached.
    const int missing = c.bigFirst ? 1 : 4 - came;
    EXPECT_EQ(count, came);
    EXPECT_EQ(context_.filesMissing, missing);
    EXPECT_EQ(context_.endedEarly, 1);
    if (!c.newer) {
      EXPECT_EQ(came, c.bigFirst ? 0 : 3);
      EXPECT_EQ(context_.foldersNotReached, c.bigFirst ? 1 : 0);
    }
    const std::string summary = FormatString(c.bigFirst ? IDS_DOWNLOAD_ENDED_EARLY_MORE : IDS_DOWNLOAD_ENDED_EARLY,
                                             std::to_string(came), std::to_string(missing));
    const std::string detail = FormatString(IDS_TRANSFER_FAILED, bigRemote, "");
    // Quiet, as the automatic synchronisation: one line, the library's text last.
    EXPECT_EQ(context_.errorText.substr(0, summary.size() + 1 + detail.size()), summary + " " + detail)
        << context_.errorText;
    EXPECT_GT(context_.errorText.size(), summary.size() + 1 + detail.size()) << "the library's text follows";

    // The next synchronisation fetches what was missing, and says nothing of an early end.
    ftp_.Stop();
    sftp_.Stop();
    https_.Stop();
    if (c.newer) {
      ASSERT_TRUE(StartHttps());
      ASSERT_TRUE(StartSftp());
    } else {
      ASSERT_TRUE(StartFtp());
    }
    CDolvDevice again = Device();
    EXPECT_EQ(DownloadLogs(&context_, &again), 4 - came);
    EXPECT_EQ(context_.errorText, "");
    EXPECT_EQ(context_.endedEarly, 0);
    EXPECT_EQ(context_.filesMissing, 0);
    EXPECT_TRUE(Local(big) == Filler(4 << 20, 'b')) << "the large file came whole";
    ftp_.Stop();
    sftp_.Stop();
    https_.Stop();
  }
}

// A download that fills the disk says so, names the folder and that the older files are kept; the older local
// copy and the adapter's file are as they were.
TEST_F(DownloadTest, AFullDiskIsToldWithItsFolderAndTheOlderCopiesStay) {
  testdisk::SmallDisk disk(local_, 64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  const std::string name = DatedName(0);
  const std::string remote = Filler(200 * 1024, 'r');
  Put("cflash/" + name, remote);
  Put("flash/dolv.ini", "[Logger]\nArchiveDir=/flash/logfiles\n");
  PutSftp("var/log/dolv/" + name, remote);
  WriteText(answers_, R"json({"config": "[User]\n"})json");
  for (bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "SFTP" : "FTP");
    if (newer) {
      ASSERT_TRUE(StartHttps());
      ASSERT_TRUE(StartSftp());
    } else {
      ASSERT_TRUE(StartFtp());
    }
    WriteText(local_ + "/" + name, "older, shorter copy");
    CDolvDevice d = Device();
    EXPECT_EQ(DownloadLogs(&context_, &d), 0);
    const std::string full = FormatString(IDS_DISK_FULL, local_);
    EXPECT_NE(context_.errorText.find(full), std::string::npos) << context_.errorText;
    EXPECT_EQ(context_.localWriteError, ENOSPC);
    EXPECT_EQ(context_.filesMissing, 1);
    EXPECT_EQ(Local(name), "older, shorter copy");
    EXPECT_TRUE(PartialFiles(local_).empty());
    EXPECT_EQ(ReadText((newer ? sftpRoot_ + "/var/log/dolv/" : ftpRoot_ + "/cflash/") + name), remote);
    ftp_.Stop();
    sftp_.Stop();
    https_.Stop();
  }
}

TEST_F(DownloadTest, NewerAdapterDeletesAllLogsOverRestAndAFailedLoginIsAFailure) {
  PutSftp("var/log/dolv/" + DatedName(0), "log");
  ASSERT_TRUE(StartHttps());
  CDolvDevice wrong = Device("wrong");
  EXPECT_EQ(DeleteDeviceLogs(&context_, &wrong, nullptr), kDeleteFailed);
  EXPECT_FALSE(context_.errorText.empty());
  EXPECT_TRUE(fs::exists(sftpRoot_ + "/var/log/dolv/" + DatedName(0)));

  CDolvDevice d = Device();
  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, nullptr), kDeleteAllConfirmed);
  EXPECT_TRUE(fs::is_empty(sftpRoot_ + "/var/log/dolv"));
  EXPECT_NE(Requests().find("\"X-HTTP-METHOD-OVERRIDE\": \"DELETE\""), std::string::npos);
  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, nullptr), kDeleteAllConfirmed) << "also with no logs left";

  https_.Stop();
  ports_.https = ClosedPort();  // its port might be another program's by now
  SetAdapterPorts(ports_);
  d.httpport = ports_.https;
  EXPECT_EQ(DeleteDeviceLogs(&context_, &d, nullptr), kDeleteFailed) << "no adapter, no confirmation";
}

}  // namespace
