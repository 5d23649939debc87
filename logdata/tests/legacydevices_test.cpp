// Tests of the legacy device list: generated settings files, conversion into sqlite3-checked databases, retirement.
#include "logdata/legacydevices.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include "logdata/filetimes.h"
#include "support/guid.h"
#include "support/tests/child_process.h"
#include "devdb_test_support.h"

namespace {

using devdb_test::Hex;
using devdb_test::ReadFile;
using devdb_test::SqliteOk;
using devdb_test::TempFolder;
using devdb_test::WriteFile;

constexpr const char* kSchema =
    "create table dolv (id text, name text, ip text, desc text, dst text, tz text, dlrange int, fwver text, "
    "user text, pwd text, port int, sync int, flags int, date text, timeout int default 3000, "
    "httpport int default 80, devtype int default 0);"
    "create table links (id text, dolvid text, path text, value int);";

constexpr const char* kId1 = "{11111111-2222-4333-8444-555555555555}";

// The legacy file as older versions wrote it: hex fields ("pwcnv" = "1,1"), one entry with fields that
// do not decode, and a gap in the numbering after which nothing is read.
std::string LegacyIni(const std::string& folder2) {
  std::string ini = "; DolvView settings\n[settings]\ndelimiter=;\npwcnv=1,1\nlanguage=1\n\n[dolvdev]\n";
  ini += "dolv01=" + Hex("Plant, Hall 1") + "," + Hex("plant.example") + "," + Hex("C:\\logs\\Site1") + "," +
         Hex("Hall 1, UPS") + "," + Hex("admin") + ",3F3E3DD3,3,1.2.3,5,2121,1," + kId1 + ",1600000000\n";
  ini += "dolv02=Plain name,host2," + folder2 + ",ZZ,abc,,0,,,0,0,,\n";
  ini += "dolv04=" + Hex("Never") + ",x,x,x,x,x,1,x,1,1,1,{99999999-2222-4333-8444-555555555555},1\n";
  ini += "\n[other]\nkey = value\n";
  return ini;
}

// The same file as it must look once the legacy section is gone.
std::string Retired(const std::string& ini) {
  size_t begin = ini.find("[dolvdev]");
  size_t end = ini.find("[other]");
  return ini.substr(0, begin) + ini.substr(end);
}

struct Files {
  TempFolder folder;
  std::string ini = folder.File("dolvview.ini");
  std::string db = folder.File("dolv.db");
  std::string site2 = folder.File("Site2");
  std::string text;
  Files() {
    ::mkdir(site2.c_str(), 0755);
    text = LegacyIni(site2);
    WriteFile(ini, text);
  }
};

TEST(LegacyDevices, ReadsTheFieldFormsUpToTheFirstGap) {
  Files f;
  CDolvDeviceList devices;
  devices.push_back(CDolvDevice());  // emptied first
  ASSERT_EQ(DolvReadLegacyDeviceList(f.ini, "", devices), LegacyListState::kRead);
  ASSERT_EQ(devices.size(), 2u);
  const CDolvDevice& a = devices.front();
  EXPECT_EQ(a.name, "Plant, Hall 1");
  EXPECT_EQ(a.ip, "plant.example");
  EXPECT_EQ(a.dst, "C:\\logs\\Site1");
  EXPECT_EQ(a.desc, "Hall 1, UPS");
  EXPECT_EQ(a.user, "admin");
  EXPECT_EQ(a.pwd, "abc3");  // 0x3F 0x3E 0x3D below 160: 160 - b; 0xD3 above: b - 160
  EXPECT_EQ(a.dlrange, 3);
  EXPECT_EQ(a.fwver, "1.2.3");
  EXPECT_EQ(a.tz, 5);
  EXPECT_EQ(a.port, 2121);
  EXPECT_EQ(a.sync, 1);
  EXPECT_EQ(a.id, kId1);
  EXPECT_EQ(a.date, 1600000000);
  EXPECT_EQ(a.flags, 0);
  EXPECT_EQ(a.timeout, 3000);
  EXPECT_EQ(a.httpport, 80);
  EXPECT_EQ(a.devtype, 0);

  // Fields that do not decode keep their text; empty fields take their defaults.
  const CDolvDevice& b = devices.back();
  EXPECT_EQ(b.name, "Plain name");
  EXPECT_EQ(b.ip, "host2");  // odd length
  EXPECT_EQ(b.dst, f.site2);
  EXPECT_EQ(b.desc, "ZZ");  // even length, not hex
  EXPECT_EQ(b.user, "abc");
  EXPECT_EQ(b.pwd, kDolvDefaultPasswordGen2);
  EXPECT_EQ(b.dlrange, 6);
  EXPECT_EQ(b.fwver, "");
  EXPECT_EQ(b.tz, -1);
  EXPECT_EQ(b.port, 21);
  EXPECT_EQ(b.sync, 0);
  EXPECT_TRUE(qstd::GuidIsText(b.id)) << b.id;
  EXPECT_EQ(b.date, DolvFolderCreationTime(f.site2));
  EXPECT_GT(b.date, 0);

  // Reading leaves the file alone.
  EXPECT_EQ(ReadFile(f.ini), f.text);
}

TEST(LegacyDevices, PlainFieldsAndTheDataRootOverride) {
  TempFolder folder;
  const std::string ini = folder.File("dolvview.ini");
  // Without "pwcnv" nothing is hex, and the password bytes are only mapped.
  WriteFile(ini, "[dolvdev]\ndolv01=  Site 1 , 10.0.0.9 , D:\\data\\dolv\\Site1 ,desc,user,?>=,2,fw,0,22,1,{A},5\n"
                 "dolv02=Two,h,/var/lib/Site2/,d,u,p,2,fw,0,22,1,{B},5\n");
  CDolvDeviceList devices;
  ASSERT_EQ(DolvReadLegacyDeviceList(ini, "/srv/root", devices), LegacyListState::kRead);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices.front().name, "Site 1");
  EXPECT_EQ(devices.front().ip, "10.0.0.9");
  EXPECT_EQ(devices.front().pwd, "abc");
  EXPECT_EQ(devices.front().tz, 0);
  EXPECT_EQ(devices.front().dst, "/srv/root/dolv/Site1");
  EXPECT_EQ(devices.back().dst, "/srv/root/dolv/Site2");

  EXPECT_EQ(DolvRebaseFolder("/r", "C:\\x\\Site1"), "/r/dolv/Site1");
  EXPECT_EQ(DolvRebaseFolder("/r", "/x/Site1"), "/r/dolv/Site1");
  EXPECT_EQ(DolvRebaseFolder("/r/", "Site1"), "/r/dolv/Site1");
  EXPECT_EQ(DolvRebaseFolder("/r", "C:\\x\\Site1\\"), "/r/dolv/Site1");

  std::string out = "kept";
  EXPECT_FALSE(DolvLegacyHexDecode("4", out));
  EXPECT_FALSE(DolvLegacyHexDecode("4G", out));
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(DolvLegacyHexDecode("4a4B00", out));
  EXPECT_EQ(out, std::string("JK\0", 3));
}

TEST(LegacyDevices, NoListOrUnreadableFile) {
  TempFolder folder;
  CDolvDeviceList devices;
  EXPECT_EQ(DolvReadLegacyDeviceList(folder.File("missing.ini"), "", devices), LegacyListState::kNone);
  const std::string empty = folder.File("empty.ini");
  WriteFile(empty, "[settings]\npwcnv=1,1\n[dolvdev]\ndolv02=x\n");
  EXPECT_EQ(DolvReadLegacyDeviceList(empty, "", devices), LegacyListState::kNone);
  EXPECT_TRUE(devices.empty());
  // A settings "file" that exists but cannot be read as one.
  const std::string folder_ini = folder.File("dir.ini");
  ASSERT_EQ(::mkdir(folder_ini.c_str(), 0755), 0);
  EXPECT_EQ(DolvReadLegacyDeviceList(folder_ini, "", devices), LegacyListState::kUnreadable);

  // Without a list the database is never touched.
  CDolvDB db;
  const std::string db_path = folder.File("dolv.db");
  bool called = false;
  LegacyRunResult run =
      DolvConvertLegacyList(empty, "", db, db_path, devices, [&](int, int) { called = true; });
  EXPECT_EQ(run.state, LegacyListState::kNone);
  EXPECT_FALSE(run.retired);
  EXPECT_FALSE(called);
  EXPECT_FALSE(std::filesystem::exists(db_path));
  EXPECT_EQ(ReadFile(empty), "[settings]\npwcnv=1,1\n[dolvdev]\ndolv02=x\n");
}

TEST(LegacyDevices, ConvertsIntoANewDatabaseAndRetiresTheList) {
  Files f;
  CDolvDB db;
  CDolvDeviceList devices;
  std::vector<std::pair<int, int>> steps;
  LegacyRunResult run = DolvConvertLegacyList(f.ini, "", db, f.db, devices,
                                              [&](int position, int total) { steps.emplace_back(position, total); });
  EXPECT_EQ(run.state, LegacyListState::kRead);
  EXPECT_TRUE(run.convert.Complete());
  EXPECT_EQ(run.convert.inserted, 2);
  EXPECT_TRUE(run.retired);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
  ASSERT_EQ(devices.size(), 2u);

  EXPECT_EQ(SqliteOk(f.db, "select name, ip, dst, desc, user, hex(pwd), dlrange, fwver, tz, port, sync, flags, date,"
                           " timeout, httpport, devtype from dolv where id = '" + std::string(kId1) + "';"),
            "Plant, Hall 1|plant.example|C:\\logs\\Site1|Hall 1, UPS|admin|" + Hex(DolvPasswordMap("abc3")) +
                "|3|1.2.3|5|2121|1|0|1600000000|3000|80|0");
  EXPECT_EQ(SqliteOk(f.db, "select name, tz, date from dolv where id = '" + devices.back().id + "';"),
            "Plain name|-1|" + std::to_string(devices.back().date));

  // The copy is the file as it was; the section is gone and every other line is kept.
  EXPECT_EQ(ReadFile(f.ini + ".backup"), f.text);
  EXPECT_EQ(ReadFile(f.ini), Retired(f.text));
  devdb_test::CliResult parsed = devdb_test::RunProgram(
      {"/usr/bin/python3", "-c",
       "import configparser,sys\n"
       "c=configparser.ConfigParser(interpolation=None)\n"
       "c.read(sys.argv[1])\n"
       "print(','.join(c.sections()), c['settings']['pwcnv'], c['other']['key'])\n",
       f.ini});
  EXPECT_EQ(parsed.output, "settings,other 1,1 value\n");

  // A second start finds no legacy list.
  CDolvDeviceList again;
  EXPECT_EQ(DolvReadLegacyDeviceList(f.ini, "", again), LegacyListState::kNone);
}

TEST(LegacyDevices, DevicesAlreadyInTheTableAreNotInsertedAgain) {
  Files f;
  // The first and a later legacy entry are in the table already.
  WriteFile(f.ini, "[dolvdev]\ndolv01=One,h,d,x,u,p,1,f,1,1,0,{ID1},1\ndolv02=Two,h,d,x,u,p,1,f,1,1,0,{ID2},1\n"
                   "dolv03=Three,h,d,x,u,p,1,f,1,1,0,{ID3},1\n");
  // A file of the first versions, without the later columns.
  ASSERT_EQ(SqliteOk(f.db, "create table dolv (id text, name text, ip text, desc text, dst text, tz text, dlrange int,"
                           " fwver text, user text, pwd text, port int, sync int, flags int, date text);"
                           "insert into dolv (id, name) values ('{ID1}', 'kept1'), ('{ID3}', 'kept3');"),
            "");
  CDolvDB db;
  CDolvDeviceList devices;
  LegacyRunResult run = DolvConvertLegacyList(f.ini, "", db, f.db, devices, nullptr);
  EXPECT_TRUE(run.convert.Complete());
  EXPECT_EQ(run.convert.present, 2);
  EXPECT_EQ(run.convert.inserted, 1);
  EXPECT_TRUE(run.retired);
  EXPECT_EQ(SqliteOk(f.db, "select id, name, timeout, httpport, devtype from dolv order by rowid;"),
            "{ID1}|kept1|3000|80|0\n{ID3}|kept3|3000|80|0\n{ID2}|Two|3000|80|0");

  // An empty list opens and closes the database and inserts nothing.
  const std::string before = ReadFile(f.db);
  LegacyConvertResult none = DolvConvertLegacyDevices(db, f.db, CDolvDeviceList(), nullptr);
  EXPECT_TRUE(none.Complete());
  EXPECT_EQ(none.inserted, 0);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(ReadFile(f.db), before);
}

// Every way of failing to write leaves the settings file as it was and makes no ".backup".
void ExpectListKept(const Files& f, const LegacyRunResult& run) {
  EXPECT_EQ(run.state, LegacyListState::kRead);
  EXPECT_FALSE(run.convert.Complete());
  EXPECT_FALSE(run.retired);
  EXPECT_EQ(ReadFile(f.ini), f.text);
  EXPECT_FALSE(std::filesystem::exists(f.ini + ".backup"));
}

TEST(LegacyDevices, ARefusedInsertKeepsTheList) {
  Files f;
  ASSERT_EQ(SqliteOk(f.db, std::string(kSchema) +
                               "create trigger refuse before insert on dolv when new.name = 'Plant, Hall 1' "
                               "begin select raise(abort, 'refused'); end;"),
            "");
  CDolvDB db;
  CDolvDeviceList devices;
  LegacyRunResult run = DolvConvertLegacyList(f.ini, "", db, f.db, devices, nullptr);
  ExpectListKept(f, run);
  EXPECT_EQ(run.convert.failed, std::vector<std::string>{"Plant, Hall 1"});
  // The others went on and were written.
  EXPECT_EQ(SqliteOk(f.db, "select name from dolv;"), "Plain name");
}

TEST(LegacyDevices, ADatabaseThatCannotBeOpenedKeepsTheList) {
  Files f;
  ASSERT_EQ(::mkdir(f.db.c_str(), 0755), 0);  // a folder where the file should be
  CDolvDB db;
  CDolvDeviceList devices;
  LegacyRunResult run = DolvConvertLegacyList(f.ini, "", db, f.db, devices, nullptr);
  ExpectListKept(f, run);
  EXPECT_FALSE(run.convert.opened);
  EXPECT_EQ(run.convert.failed.size(), 2u);
  EXPECT_EQ(devices.size(), 2u);  // the list stays in use for this run
}

TEST(LegacyDevices, AFullDiskKeepsTheList) {
  Files f;
  // Long descriptions need pages beyond the end of the file, which the size limit forbids.
  const std::string long_desc(6000, 'D');
  f.text = "[dolvdev]\ndolv01=One,h,d," + long_desc + ",u,p,1,f,1,1,0,{F1},1\ndolv02=Two,h,d," + long_desc +
           ",u,p,1,f,1,1,0,{F2},1\n";
  WriteFile(f.ini, f.text);
  ASSERT_EQ(SqliteOk(f.db, kSchema), "");
  struct stat info;
  ASSERT_EQ(::stat(f.db.c_str(), &info), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {static_cast<rlim_t>(info.st_size), static_cast<rlim_t>(info.st_size)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    CDolvDB db;
    CDolvDeviceList devices;
    LegacyRunResult run = DolvConvertLegacyList(f.ini, "", db, f.db, devices, nullptr);
    int code = run.state != LegacyListState::kRead ? 10
               : !run.convert.opened               ? 11
               : run.convert.failed.size() != 2    ? 12
               : run.retired                       ? 13
                                                   : 0;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(f.ini), f.text);
  EXPECT_FALSE(std::filesystem::exists(f.ini + ".backup"));
  EXPECT_EQ(SqliteOk(f.db, "pragma integrity_check; select count(*) from dolv;"), "ok\n0");

  // Without the limit the same list converts.
  CDolvDB db;
  CDolvDeviceList devices;
  LegacyRunResult run = DolvConvertLegacyList(f.ini, "", db, f.db, devices, nullptr);
  EXPECT_TRUE(run.retired);
  EXPECT_EQ(SqliteOk(f.db, "select count(*), max(length(desc)) from dolv;"), "2|6000");
}

// A conversion killed after some devices were written leaves the table as it was: the next start finds no
// devices from the list in it, so it converts the whole list again (a table holding part of the list would be
// taken as converted, and the rest of the list would never be read again). Devices already in the table stay.
TEST(LegacyDevices, AKilledConversionLeavesTheTableAsItWas) {
  Files f;
  ASSERT_EQ(SqliteOk(f.db, std::string(kSchema) + "insert into dolv (id, name) values ('{OTHER}', 'Other');"), "");
  const std::string before = SqliteOk(f.db, "select * from dolv;");
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    ASSERT_TRUE(testchild::KilledAt("dolv-legacy-device", [&] {
      CDolvDB db;
      CDolvDeviceList devices;
      DolvConvertLegacyList(f.ini, "", db, f.db, devices, nullptr);
    }, nth));
    EXPECT_EQ(SqliteOk(f.db, "pragma integrity_check; select * from dolv;"), "ok\n" + before);
    EXPECT_EQ(ReadFile(f.ini), f.text);
    EXPECT_FALSE(std::filesystem::exists(f.ini + ".backup"));
  }
  CDolvDB db;
  CDolvDeviceList devices;
  LegacyRunResult run = DolvConvertLegacyList(f.ini, "", db, f.db, devices, nullptr);
  EXPECT_TRUE(run.retired);
  EXPECT_EQ(SqliteOk(f.db, "select name from dolv order by rowid;"), "Other\nPlant, Hall 1\nPlain name");
}

}  // namespace
