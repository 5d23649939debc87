// Tests of the device list's database operations, checked with the sqlite3 command-line tool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/device_store.h"
#include "app/tests/app_test_util.h"

using namespace dolv;

namespace {

CDolvDevice Device(const std::string& id, const std::string& name) {
  CDolvDevice d;
  d.id = id;
  d.name = name;
  d.ip = "10.0.0.5";
  d.dst = "/data/" + name;
  d.user = "admin";
  d.pwd = "secret";
  d.timeout = 3000;
  d.httpport = 443;
  d.devtype = 2;
  return d;
}

int64_t MTimeNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

// A first start: the database file does not exist; the first device added creates it, and sqlite3 finds it.
TEST(DeviceStore, FirstDeviceCreatesTheDatabase) {
  TempDir tmp;
  DeviceStore store;
  store.SetDatabasePath(tmp.file("dolv.db"));
  ASSERT_TRUE(store.AddDevice(Device("{A}", "Site1")));
  EXPECT_EQ(Sql(tmp.file("dolv.db"), "select id, name, ip, httpport from dolv;"), "{A}|Site1|10.0.0.5|443");
  EXPECT_EQ(Sql(tmp.file("dolv.db"), "select count(*) from links;"), "0");
}

TEST(DeviceStore, DocumentsFlagFollowsTheLinks) {
  TempDir tmp;
  const std::string db = tmp.file("dolv.db");
  DeviceStore store;
  store.SetDatabasePath(db);
  // An apostrophe in the id must not break the statements.
  CDolvDevice linked = Device("{it's}", "Linked");
  CDolvDevice plain = Device("{plain}", "Plain");
  plain.flags = 0x1 | 0x4;
  ASSERT_TRUE(store.AddDevice(linked));
  ASSERT_TRUE(store.AddDevice(plain));
  ASSERT_TRUE(store.AddLink(CDolvLink{"{L1}", "{it's}", "/docs/manual.pdf", 0}));

  ASSERT_TRUE(store.UpdateDocumentsFlag(&linked, 0x1));
  EXPECT_EQ(linked.flags, 0x1);
  ASSERT_TRUE(store.UpdateDocumentsFlag(&plain, 0x1));
  EXPECT_EQ(plain.flags, 0x4);
  EXPECT_EQ(Sql(db, "select name, flags from dolv order by name;"), "Linked|1\nPlain|4");

  ASSERT_TRUE(store.DeleteLink(CDolvLink{"{L1}", "{it's}", "", 0}));
  ASSERT_TRUE(store.UpdateDocumentsFlag(&linked, 0x1));
  EXPECT_EQ(linked.flags, 0);
  EXPECT_EQ(Sql(db, "select flags from dolv where id = '{it''s}';"), "0");
  EXPECT_FALSE(store.UpdateDocumentsFlag(nullptr, 0x1));
}

TEST(DeviceStore, EmptyIdsDeleteNothing) {
  TempDir tmp;
  const std::string db = tmp.file("dolv.db");
  DeviceStore store;
  store.SetDatabasePath(db);
  ASSERT_TRUE(store.AddDevice(Device("{A}", "A")));
  ASSERT_TRUE(store.AddDevice(Device("{B}", "B")));
  ASSERT_TRUE(store.AddLink(CDolvLink{"{L}", "{A}", "/x", 0}));
  EXPECT_FALSE(store.DeleteDevice(Device("", "none")));
  EXPECT_FALSE(store.DeleteLink(CDolvLink{"", "{A}", "/x", 0}));
  EXPECT_EQ(Sql(db, "select count(*) from dolv;"), "2");
  EXPECT_EQ(Sql(db, "select count(*) from links;"), "1");
  ASSERT_TRUE(store.DeleteDevice(Device("{A}", "A")));
  EXPECT_EQ(Sql(db, "select id from dolv;"), "{B}");
}

TEST(DeviceStore, UpdateDeviceFieldKinds) {
  TempDir tmp;
  const std::string db = tmp.file("dolv.db");
  DeviceStore store;
  store.SetDatabasePath(db);
  CDolvDevice stored = Device("{A}", "A");
  ASSERT_TRUE(store.AddDevice(stored));
  store.Devices().push_back(stored);

  CDolvDevice changed = stored;
  changed.fwver = "2.1.0";
  changed.user = "service";
  changed.name = "renamed";
  store.UpdateDeviceField(changed, kFieldFirmware);
  EXPECT_EQ(store.Devices().front().fwver, "2.1.0");
  EXPECT_EQ(store.Devices().front().user, "admin");
  EXPECT_EQ(store.Devices().front().name, "A");
  EXPECT_EQ(Sql(db, "select fwver, user, name from dolv;"), "2.1.0|admin|A");
  store.UpdateDeviceField(changed, kFieldUser);
  EXPECT_EQ(Sql(db, "select user from dolv;"), "service");

  // Kind 4, or an id the list does not hold: neither the list nor the file changes.
  const std::string before = ReadText(db);
  const int64_t mtime = MTimeNs(db);
  changed.pwd = "other";
  store.UpdateDeviceField(changed, 4);
  CDolvDevice stranger = changed;
  stranger.id = "{Z}";
  store.UpdateDeviceField(stranger, kFieldPassword);
  EXPECT_EQ(store.Devices().front().pwd, "secret");
  EXPECT_EQ(ReadText(db), before);
  EXPECT_EQ(MTimeNs(db), mtime);
  store.UpdateDeviceField(changed, kFieldPassword);
  EXPECT_EQ(store.Devices().front().pwd, "other");
}

// A database that does not open answers false and leaves the device as it was.
TEST(DeviceStore, UnopenableDatabase) {
  TempDir tmp;
  WriteText(tmp.file("dolv.db"), "this is no database, just text long enough to be a header...........");
  DeviceStore store;
  store.SetDatabasePath(tmp.file("dolv.db"));
  CDolvDevice d = Device("{A}", "A");
  d.flags = 0x1;
  EXPECT_FALSE(store.AddDevice(d));
  EXPECT_FALSE(store.UpdateDevice(d));
  EXPECT_FALSE(store.DeleteDevice(d));
  EXPECT_FALSE(store.UpdateDocumentsFlag(&d, 0x1));
  EXPECT_EQ(d.flags, 0x1);
  EXPECT_FALSE(store.OpenDeviceDB());
  CppSQLite3Query q;
  EXPECT_FALSE(store.SelectDevice(d, &q));
  EXPECT_FALSE(store.RunQuery("select * from dolv;", nullptr));
}

TEST(DeviceStore, QueriesOnTheOpenDatabaseAndAutoSync) {
  TempDir tmp;
  DeviceStore store;
  store.SetDatabasePath(tmp.file("dolv.db"));
  ASSERT_TRUE(store.AddDevice(Device("{A}", "A")));
  ASSERT_TRUE(store.AddDevice(Device("{B}", "B")));
  ASSERT_TRUE(store.OpenDeviceDB());
  {
    CppSQLite3Query q;
    ASSERT_TRUE(store.SelectDevice(Device("{B}", ""), &q));
    EXPECT_EQ(q.TextColumn("name"), "B");
    CppSQLite3Query all;
    ASSERT_TRUE(store.RunQuery("select count(*) from dolv;", &all));
    EXPECT_EQ(all.IntColumn(0), 2);
    EXPECT_FALSE(store.SelectDevice(Device("{B}", ""), nullptr));
  }
  store.CloseDeviceDB();

  EXPECT_FALSE(store.AnyDeviceAutoSync());
  store.Devices().push_back(Device("{A}", "A"));
  EXPECT_FALSE(store.AnyDeviceAutoSync());
  store.Devices().back().sync = 1;
  EXPECT_TRUE(store.AnyDeviceAutoSync());
}

// Two viewers on one data folder: a device the other one removed cannot be saved here. The edit is told as
// failed (the dialog then says so and keeps the list as it was), and no row comes back by it.
TEST(DeviceStore, AnEditOfADeviceRemovedMeanwhileIsAFailure) {
  TempDir tmp;
  const std::string db = tmp.file("dolv.db");
  DeviceStore mine;
  DeviceStore other;
  mine.SetDatabasePath(db);
  other.SetDatabasePath(db);
  ASSERT_TRUE(mine.AddDevice(Device("{A}", "A")));
  ASSERT_TRUE(mine.AddDevice(Device("{B}", "B")));
  ASSERT_TRUE(other.DeleteDevice(Device("{A}", "A")));

  CDolvDevice edited = Device("{A}", "A renamed");
  EXPECT_FALSE(mine.UpdateDevice(edited));
  edited.flags = 0x1;
  EXPECT_FALSE(mine.UpdateDocumentsFlag(&edited, 0x1));
  EXPECT_EQ(Sql(db, "select id, name from dolv;"), "{B}|B");
  // A device that is there still saves.
  EXPECT_TRUE(mine.UpdateDevice(Device("{B}", "B renamed")));
  EXPECT_EQ(Sql(db, "select id, name from dolv;"), "{B}|B renamed");
}
