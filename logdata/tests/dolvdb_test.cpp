// Tests of the device database against files made and checked with the sqlite3 command-line tool.
#include "logdata/dolvdb.h"

#include <gtest/gtest.h>

#include "devdb_test_support.h"

namespace {

using devdb_test::Hex;
using devdb_test::ReadFile;
using devdb_test::SqliteOk;
using devdb_test::TempFolder;

// The table as files of the first program versions have it: no timeout, httpport or devtype, and
// tz and date written as quoted text.
constexpr const char* kOldSchema =
    "create table dolv (id text, name text, ip text, desc text, dst text, tz text, dlrange int, fwver text, "
    "user text, pwd text, port int, sync int, flags int, date text);"
    "create table links (id text, dolvid text, path text, value int);";

// A row inserted with only an id gets timeout 3000, httpport 80 and devtype 0 from these defaults.
constexpr const char* kFullSchema =
    "create table dolv (id text, name text, ip text, desc text, dst text, tz text, dlrange int, fwver text, "
    "user text, pwd text, port int, sync int, flags int, date text, timeout int default 3000, "
    "httpport int default 80, devtype int default 0);"
    "create table links (id text, dolvid text, path text, value int);";

// A device without an id selects the whole table. SelectDevice leaves the query on the first row,
// so each row is read before StepRow. It returns false when nothing matches, so an empty result
// here can mean an empty table or a failed query.
std::vector<CDolvDevice> LoadAll(CDolvDB& db) {
  std::vector<CDolvDevice> devices;
  CppSQLite3Query query;
  if (!db.SelectDevice(CDolvDevice(), &query)) return devices;
  while (!query.IsAtEnd()) {
    CDolvDevice device;
    CDolvDB::DeviceFromRow(query, device);
    devices.push_back(device);
    query.StepRow();
  }
  return devices;
}

// timeout, httpport and devtype differ from the schema defaults of 3000, 80 and 0, so an insert
// that forgot one of them would show when the row is compared.
CDolvDevice Sample(const std::string& id) {
  CDolvDevice d;
  d.id = id;
  d.name = "Site " + id;
  d.ip = "192.0.2.1";
  d.desc = "UPS room";
  d.dst = "/data/dolv/site";
  d.tz = 12;
  d.dlrange = 2;
  d.fwver = "2.1";
  d.user = "admin";
  d.pwd = "secret";
  d.port = 22;
  d.sync = 1;
  d.flags = 0;
  d.date = 1700000000;
  d.timeout = 5000;
  d.httpport = 443;
  d.devtype = 2;
  return d;
}

// The result is text, compared with "2" and the like; if the tool fails, its message comes back
// instead and appears in the test output. The table name is pasted into the statement, so pass
// only fixed names.
std::string Count(const std::string& path, const std::string& table = "dolv") {
  return SqliteOk(path, "select count(*) from " + table + ";");
}

// Takes one old file through the whole path: add the missing columns, load, update, close, and
// load again. The sqlite3 tool looks at the file between the steps, so a mistake shared by the
// class's own reading and writing still shows.
TEST(DolvDB, OldSchemaGainsColumnsAndLoadsChangesAndReloads) {
  TempFolder folder;
  const std::string path = folder.File("dolv.db");
  // The first row has tz and date as quoted text and the password in its stored, mapped form; the
  // cast keeps those bytes exactly as given. The second row has only an id, so its other columns
  // are NULL.
  ASSERT_EQ(SqliteOk(path, std::string(kOldSchema) +
                               "insert into dolv values ('{A}', 'Plant', 'host-a', 'Hall 1', 'C:\\logs\\Plant', '5', 3,"
                               " '1.0', 'admin', cast(x'535D4E4F5C4D' as text), 21, 1, 1, '1700000000');"
                               "insert into dolv (id) values ('{B}');"),
            "");
  CDolvDB db;
  ASSERT_TRUE(db.Open(path));
  // The order of these three calls sets the column order that is checked below as cid 14, 15 and
  // 16.
  EXPECT_TRUE(db.EnsureColumn("timeout", 3000));
  EXPECT_TRUE(db.EnsureColumn("httpport", 80));
  EXPECT_TRUE(db.EnsureColumn("devtype", 0));
  // Asking again changes nothing.
  EXPECT_TRUE(db.EnsureColumn("timeout", 1));
  // A column name cannot be bound as a value in SQL, so one that carries a further statement has
  // to be refused.
  EXPECT_FALSE(db.EnsureColumn("x int; drop table dolv", 0));

  // Column 13 shows that the old columns stay in place; its line ends in a bar because it has no
  // default.
  EXPECT_EQ(SqliteOk(path, "select cid, name, type, dflt_value from pragma_table_info('dolv') where cid >= 13;"),
            "13|date|TEXT|\n14|timeout|INT|3000\n15|httpport|INT|80\n16|devtype|INT|0");
  // Rows that were there before the columns must take the defaults too.
  EXPECT_EQ(SqliteOk(path, "select id, timeout, httpport, devtype from dolv order by rowid;"),
            "{A}|3000|80|0\n{B}|3000|80|0");

  // Written by the tool while db is open, so db must not be holding a lock at this point. It also
  // puts a NULL into a column that has a default.
  ASSERT_EQ(SqliteOk(path, "update dolv set timeout = NULL where id = '{B}';"), "");
  std::vector<CDolvDevice> devices = LoadAll(db);
  ASSERT_EQ(devices.size(), 2u);
  // Refers into devices, so it is valid only until devices is assigned again further down. changed
  // is a copy and outlives that.
  const CDolvDevice& a = devices[0];
  EXPECT_EQ(a.id, "{A}");
  EXPECT_EQ(a.name, "Plant");
  EXPECT_EQ(a.ip, "host-a");
  EXPECT_EQ(a.desc, "Hall 1");
  EXPECT_EQ(a.dst, "C:\\logs\\Plant");
  // Stored as the text '5' in a text column, yet read as a number; date below works the same way.
  EXPECT_EQ(a.tz, 5);
  EXPECT_EQ(a.dlrange, 3);
  EXPECT_EQ(a.fwver, "1.0");
  EXPECT_EQ(a.user, "admin");
  EXPECT_EQ(a.pwd, "MCRQDS");
  EXPECT_EQ(a.port, 21);
  EXPECT_EQ(a.sync, 1);
  EXPECT_EQ(a.flags, 1);
  EXPECT_EQ(a.date, 1700000000);
  EXPECT_EQ(a.timeout, 3000);
  EXPECT_EQ(a.httpport, 80);
  EXPECT_EQ(a.devtype, 0);
  // A row of NULLs reads as empty texts and zeros.
  CDolvDevice b_expected;
  // httpport is 80 because adding the column filled it in. timeout is not set here, as its NULL
  // must read like the value of a fresh CDolvDevice.
  b_expected.id = "{B}";
  b_expected.httpport = 80;
  EXPECT_EQ(devices[1], b_expected);

  // Change the first device: texts that would end an SQL literal, a password holding 'y' (which maps
  // to an apostrophe) and a non-ASCII letter, and a date after 2038.
  CDolvDevice changed = a;
  changed.name = "O'Brien's site";
  changed.dst = "C:\\logs\\it's";
  changed.desc = "'); delete from dolv; --";
  changed.pwd = "yy \xC3\xA0y";
  // Above 2147483647, so a 32-bit integer anywhere on the way would spoil it.
  changed.date = 4102444800;
  changed.devtype = 2;
  EXPECT_TRUE(db.UpdateDevice(changed));
  db.Close();

  // The password is compared in hex because its bytes need not be printable. The quotes in the
  // other texts must arrive unchanged.
  EXPECT_EQ(SqliteOk(path, "select name, dst, desc, hex(pwd), date, devtype from dolv where id = '{A}';"),
            "O'Brien's site|C:\\logs\\it's|'); delete from dolv; --|" + Hex(DolvPasswordMap(changed.pwd)) +
                "|4102444800|2");
  // The second row is still there, so the text in desc was stored as data and did not run.
  EXPECT_EQ(Count(path), "2");
  ASSERT_TRUE(db.Open(path));
  devices = LoadAll(db);
  ASSERT_EQ(devices.size(), 2u);
  // Compares whole devices after reopening, which also covers the fields that were not changed.
  EXPECT_EQ(devices[0], changed);
}

// Guards against needless changes: the schema text taken before opening must match the one after
// closing.
TEST(DolvDB, EmptyTableWithAllColumns) {
  TempFolder folder;
  const std::string path = folder.File("dolv.db");
  ASSERT_EQ(SqliteOk(path, kFullSchema), "");
  const std::string schema = SqliteOk(path, ".schema");
  CDolvDB db;
  ASSERT_TRUE(db.Open(path));
  // The column is there, so there is nothing to add; the table is unchanged.
  EXPECT_TRUE(db.EnsureColumn("timeout", 3000));
  // SQLite ignores case in column names, so this must be recognised as the existing devtype and
  // not added a second time.
  EXPECT_TRUE(db.EnsureColumn("DevType", 0));
  CppSQLite3Query query;
  // No match gives false, both for the whole empty table and for a single id. The last of the
  // three calls passes a null query for the same case.
  EXPECT_FALSE(db.SelectDevice(CDolvDevice(), &query));
  EXPECT_FALSE(db.SelectDevice(Sample("{X}"), &query));
  EXPECT_FALSE(db.SelectDevice(Sample("{X}"), nullptr));
  db.Close();
  EXPECT_EQ(SqliteOk(path, ".schema"), schema);
}

// Covers both directions: a row stored by the tool and read here, then rows inserted here whose
// stored bytes the tool reports.
TEST(DolvDB, PasswordsWithEveryByteValue) {
  TempFolder folder;
  const std::string path = folder.File("dolv.db");
  const std::string all = devdb_test::AllBytes();
  // A row written by another program, with the mapped password as raw text bytes.
  ASSERT_EQ(SqliteOk(path, std::string(kFullSchema) + "insert into dolv (id, name, pwd) values ('{P}', 'peer', cast(x'" +
                               Hex(DolvPasswordMap(all)) + "' as text));"),
            "");
  CDolvDB db;
  ASSERT_TRUE(db.Open(path));
  // Only the id is set, which is enough for SelectDevice to find the row.
  CDolvDevice probe;
  probe.id = "{P}";
  CppSQLite3Query query;
  ASSERT_TRUE(db.SelectDevice(probe, &query));
  CDolvDevice peer;
  CDolvDB::DeviceFromRow(query, peer);
  query.Finalize();
  EXPECT_EQ(peer.pwd, all);

  // The explicit length in the fourth entry keeps its zero byte, since a plain literal would end
  // after the 'a'. The others bring an apostrophe between letters, a lone byte that is not valid
  // UTF-8, and two valid two-byte characters.
  const std::string passwords[] = {all, std::string("y'y", 3), "\xA0tail", std::string("a\0b", 3), "\xC3\xA0\xC2\xA0"};
  int n = 0;
  for (const std::string& pwd : passwords) {
    // The ids run from {W0} to {W4}, so each password has its own row and the select by id finds
    // only that one.
    CDolvDevice device = Sample("{W" + std::to_string(n++) + "}");
    device.pwd = pwd;
    ASSERT_TRUE(db.InsertDevice(device)) << Hex(pwd);
    // Checks the stored bytes before reading them back; a round trip alone would also pass if the
    // mapping were left out both ways.
    EXPECT_EQ(SqliteOk(path, "select hex(pwd) from dolv where id = '" + device.id + "';"), Hex(DolvPasswordMap(pwd)));
    ASSERT_TRUE(db.SelectDevice(device, &query));
    CDolvDevice back;
    CDolvDB::DeviceFromRow(query, back);
    EXPECT_EQ(back, device) << Hex(pwd);
  }
}

// Goes through the kinds of file Open can meet: a new one, one without schema creation, one that
// is no database, and one with only half of the tables. Each uses its own file and its own
// CDolvDB, so no state carries over.
TEST(DolvDB, NewFileGetsTheSchema) {
  TempFolder folder;
  const std::string path = folder.File("dolv.db");
  CDolvDB db;
  ASSERT_TRUE(db.Open(path));
  EXPECT_TRUE(db.Open(path));  // already open
  EXPECT_EQ(SqliteOk(path, "select group_concat(name, ',') from pragma_table_info('dolv');"),
            "id,name,ip,desc,dst,tz,dlrange,fwver,user,pwd,port,sync,flags,date,timeout,httpport,devtype");
  EXPECT_EQ(SqliteOk(path, "select group_concat(name, ',') from pragma_table_info('links');"), "id,dolvid,path,value");
  // The defaults match those that the first test passes to EnsureColumn, so new files and upgraded
  // ones end up alike.
  EXPECT_EQ(SqliteOk(path, "select name, dflt_value from pragma_table_info('dolv') where cid >= 14;"),
            "timeout|3000\nhttpport|80\ndevtype|0");
  EXPECT_TRUE(db.EnsureColumn("timeout", 3000));
  ASSERT_TRUE(db.InsertDevice(Sample("{N}")));
  db.Close();
  EXPECT_EQ(SqliteOk(path, "select id, name, tz, date, timeout from dolv;"), "{N}|Site {N}|12|1700000000|5000");

  // Without schema creation a file lacking table dolv is refused, as is a file that is no database.
  const std::string bare = folder.File("bare.db");
  CDolvDB plain;
  EXPECT_FALSE(plain.Open(bare, false));
  EXPECT_FALSE(plain.IsOpen());
  // The tool also answers 0 for a file that does not exist, so this shows that no table was made,
  // not whether a file was.
  EXPECT_EQ(SqliteOk(bare, "select count(*) from sqlite_master;"), "0");
  const std::string junk = folder.File("junk.db");
  // SQLite takes a zero-length file for an empty database, so the junk needs content that does not
  // start like a database header.
  const std::string text = std::string(200, 'j') + "\n";
  devdb_test::WriteFile(junk, text);
  CDolvDB other;
  EXPECT_FALSE(other.Open(junk));
  EXPECT_EQ(ReadFile(junk), text);

  // A file whose dolv table has come without links gets links added.
  const std::string nolinks = folder.File("nolinks.db");
  // Only two columns of dolv are present, so Open goes by the tables and does not insist on the
  // columns.
  ASSERT_EQ(SqliteOk(nolinks, "create table dolv (id text, name text);"), "");
  CDolvDB third;
  ASSERT_TRUE(third.Open(nolinks));
  third.Close();
  EXPECT_EQ(SqliteOk(nolinks, "select group_concat(name, ',') from sqlite_master where type = 'table';"), "dolv,links");
}

// Each operation must return false both before the first Open and after Close, instead of reaching
// for a connection that is not there.
TEST(DolvDB, ClosedDatabaseRefusesEverything) {
  TempFolder folder;
  CDolvDB db;
  CppSQLite3Query query;
  const CDolvDevice device = Sample("{C}");
  CDolvLink link{"{L}", "{C}", "/doc.pdf", 0};
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(db.EnsureColumn("timeout", 3000));
  EXPECT_FALSE(db.RunQuery("select * from dolv;", &query));
  EXPECT_FALSE(db.SelectDevice(device, &query));
  EXPECT_FALSE(db.SelectLinks("{C}", &query));
  EXPECT_FALSE(db.InsertDevice(device));
  EXPECT_FALSE(db.UpdateDevice(device));
  EXPECT_FALSE(db.DeleteDevice(device));
  EXPECT_FALSE(db.InsertLink(link));
  EXPECT_FALSE(db.DeleteLink(link));
  // Closed again after use: the file is not touched.
  const std::string path = folder.File("dolv.db");
  ASSERT_TRUE(db.Open(path));
  ASSERT_TRUE(db.InsertDevice(device));
  db.Close();
  // Read after Close, when the insert is in the file, so any later difference could only come from
  // the two refused calls.
  const std::string before = ReadFile(path);
  EXPECT_FALSE(db.InsertDevice(Sample("{D}")));
  EXPECT_FALSE(db.DeleteDevice(device));
  EXPECT_EQ(ReadFile(path), before);
}

// An empty id means the whole table to SelectDevice, so the delete calls must not read it the same
// way: one blank device would empty the table.
TEST(DolvDB, DeleteNeedsAnId) {
  TempFolder folder;
  const std::string path = folder.File("dolv.db");
  CDolvDB db;
  ASSERT_TRUE(db.Open(path));
  ASSERT_TRUE(db.InsertDevice(Sample("{1}")));
  ASSERT_TRUE(db.InsertDevice(Sample("{2}")));
  ASSERT_TRUE(db.InsertLink({"{L1}", "{1}", "/a.pdf", 0}));
  ASSERT_TRUE(db.InsertLink({"{L2}", "{2}", "/b.pdf", 0}));

  EXPECT_FALSE(db.DeleteDevice(CDolvDevice()));
  EXPECT_FALSE(db.DeleteLink(CDolvLink()));
  // True means that the statement ran, not that a row was removed. Pasted into the SQL as text,
  // this id would have matched every row.
  EXPECT_TRUE(db.DeleteDevice(Sample("x' or '1'='1")));  // a value, matching no row
  EXPECT_EQ(Count(path), "2");
  EXPECT_EQ(Count(path, "links"), "2");

  EXPECT_TRUE(db.DeleteDevice(Sample("{1}")));
  // The id alone identifies a link; the device, path and value may be empty.
  EXPECT_TRUE(db.DeleteLink({"{L2}", "", "", 0}));
  EXPECT_EQ(SqliteOk(path, "select id from dolv;"), "{2}");
  // {L1} belongs to the deleted device {1} and is still there: DeleteDevice leaves the links table
  // alone, so a caller who wants the links gone must delete them too.
  EXPECT_EQ(SqliteOk(path, "select id from links;"), "{L1}");
}

// Uses a device id with an apostrophe, once written by the tool and once through InsertLink, and
// expects both rows to be found by the same select.
TEST(DolvDB, LinksOfADevice) {
  TempFolder folder;
  const std::string path = folder.File("dolv.db");
  // The doubled apostrophe is SQL's way of writing it's. The value 7 shows that the column is
  // really read, since the links inserted below have 0.
  ASSERT_EQ(SqliteOk(path, std::string(kOldSchema) + "insert into links values ('{L0}', 'it''s', '/old.pdf', 7);"), "");
  CDolvDB db;
  ASSERT_TRUE(db.Open(path));
  ASSERT_TRUE(db.InsertLink({"{L1}", "it's", "/docs/O'Brien.pdf", 0}));
  ASSERT_TRUE(db.InsertLink({"{L2}", "other", "/x.pdf", 0}));
  CppSQLite3Query query;
  ASSERT_TRUE(db.SelectLinks("it's", &query));
  std::vector<CDolvLink> links;
  while (!query.IsAtEnd()) {
    CDolvLink link;
    CDolvDB::LinkFromRow(query, link);
    links.push_back(link);
    query.StepRow();
  }
  // {L0} and {L1} share the device id; {L2} belongs to another device and must be left out.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (CDolvLink{"{L0}", "it's", "/old.pdf", 7}));
  EXPECT_EQ(links[1], (CDolvLink{"{L1}", "it's", "/docs/O'Brien.pdf", 0}));
  EXPECT_FALSE(db.SelectLinks("nobody", &query));
  // A count yields one row even when it is 0, so RunQuery is true here. The query object is used
  // again after the select that found nothing. The three links are {L0}, {L1} and {L2}.
  EXPECT_TRUE(db.RunQuery("select count(*) from links;", &query));
  EXPECT_EQ(query.IntColumn(0), 3);
}

TEST(DolvDB, FailedInsertLeavesNoRow) {
  TempFolder folder;
  const std::string path = folder.File("dolv.db");
  // The trigger and the unique index make chosen inserts fail inside SQLite: a device named 'bad',
  // and a second link with an id already in use.
  ASSERT_EQ(SqliteOk(path, std::string(kFullSchema) +
                               "create trigger refuse before insert on dolv when new.name = 'bad' "
                               "begin select raise(abort, 'refused'); end;"
                               "create unique index links_id on links(id);"),
            "");
  CDolvDB db;
  ASSERT_TRUE(db.Open(path));
  CDolvDevice bad = Sample("{B}");
  bad.name = "bad";
  EXPECT_FALSE(db.InsertDevice(bad));
  EXPECT_TRUE(db.InsertDevice(Sample("{G}")));
  EXPECT_TRUE(db.InsertLink({"{L}", "{G}", "/a", 0}));
  // Same id as the line before but another path, so the check at the end can tell which of the two
  // was kept.
  EXPECT_FALSE(db.InsertLink({"{L}", "{G}", "/b", 0}));
  // The failed statements left no open transaction behind.
  EXPECT_TRUE(db.InsertDevice(Sample("{H}")));
  db.Close();
  // {B} is missing, and {G} and {H}, inserted after failures, are both stored.
  EXPECT_EQ(SqliteOk(path, "select id from dolv order by rowid;"), "{G}\n{H}");
  EXPECT_EQ(SqliteOk(path, "select path from links;"), "/a");
}

// Runs DolvBackupDatabase on pairs of files and checks its result, the content of the backup, and
// that the folder holds nothing else afterwards.
TEST(DolvDB, BackupKeepsTheLastGoodCopy) {
  TempFolder folder;
  const std::string db = folder.File("dolv.db");
  const std::string backup = folder.File("backup_dolv.db");
  // Removes both files first so that no case inherits from the one before. An empty string means
  // no file, and "zero" is a marker for a zero-length one, not SQL. A failing ASSERT leaves only
  // this lambda; the test itself goes on.
  auto reset = [&](const std::string& db_sql, const std::string& backup_sql) {
    std::filesystem::remove(db);
    std::filesystem::remove(backup);
    if (db_sql == "zero") {
      devdb_test::WriteFile(db, "");
    } else if (!db_sql.empty()) {
      ASSERT_EQ(SqliteOk(db, db_sql), "");
    }
    if (!backup_sql.empty()) {
      ASSERT_EQ(SqliteOk(backup, backup_sql), "");
    }
  };
  // One device here against two in the older backup, so the row count tells which content the
  // backup holds.
  const std::string one = std::string(kFullSchema) + "insert into dolv (id) values ('{new}');";
  const std::string two = std::string(kFullSchema) + "insert into dolv (id) values ('{old1}'), ('{old2}');";
  struct Case {
    const char* what;
    std::string db_sql;
    std::string backup_sql;
    bool copied;
  };
  // The two empty-table cases differ only in the backup: without one the empty table is copied,
  // but over a backup with devices it must not be.
  const Case cases[] = {
      {"good database over an older backup", one, two, true},
      {"good database, no backup yet", one, "", true},
      {"zero-length database", "zero", two, false},
      {"database without table dolv", "create table other (x int);", two, false},
      {"empty table over a backup with devices", kFullSchema, two, false},
      {"empty table, no backup yet", kFullSchema, "", true},
      {"missing database", "", two, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.db_sql, c.backup_sql);
    // The cases that expect no copy all start with a backup of two devices, so the later
    // comparison is never between two missing files.
    const std::string old_backup = ReadFile(backup);
    EXPECT_EQ(DolvBackupDatabase(db, backup), c.copied);
    if (c.copied) {
      EXPECT_EQ(ReadFile(backup), ReadFile(db));
      // The count is taken from the backup itself, which shows that it opens as a database: 1 for
      // the good file, 0 for the empty table.
      EXPECT_EQ(SqliteOk(backup, "select count(*) from dolv;"), c.db_sql == one ? "1" : "0");
    } else {
      EXPECT_EQ(ReadFile(backup), old_backup);
    }
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      EXPECT_TRUE(entry.path() == db || entry.path() == backup) << entry.path();
    }
  }
}

}  // namespace
