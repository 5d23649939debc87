// Device database: schema, device and link rows through bound statements, and the start-up backup copy.
#include "logdata/dolvdb.h"

#include "support/sysfiles.h"

#include <sys/stat.h>


namespace {

// Column types follow what older files hold: texts, and integers added with "int default".
constexpr const char* kCreateDolv =
    "create table if not exists \"dolv\" (\"id\" text, \"name\" text, \"ip\" text, \"desc\" text, \"dst\" text, "
    "\"tz\" int, \"dlrange\" int, \"fwver\" text, \"user\" text, \"pwd\" text, \"port\" int, \"sync\" int, "
    "\"flags\" int, \"date\" int, \"timeout\" int default 3000, \"httpport\" int default 80, "
    "\"devtype\" int default 0);";
constexpr const char* kCreateLinks =
    "create table if not exists \"links\" (\"id\" text, \"dolvid\" text, \"path\" text, \"value\" int);";

constexpr const char* kInsertDevice =
    "insert into \"dolv\" (\"id\", \"name\", \"ip\", \"desc\", \"dst\", \"tz\", \"dlrange\", \"fwver\", \"user\", "
    "\"pwd\", \"port\", \"sync\", \"flags\", \"date\", \"timeout\", \"httpport\", \"devtype\") "
    "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17);";
constexpr const char* kUpdateDevice =
    "update \"dolv\" set \"name\" = ?2, \"ip\" = ?3, \"desc\" = ?4, \"dst\" = ?5, \"tz\" = ?6, \"dlrange\" = ?7, "
    "\"fwver\" = ?8, \"user\" = ?9, \"pwd\" = ?10, \"port\" = ?11, \"sync\" = ?12, \"flags\" = ?13, "
    "\"date\" = ?14, \"timeout\" = ?15, \"httpport\" = ?16, \"devtype\" = ?17 where \"id\" = ?1;";

// Parameter n of the statements above is column n - 1 of the table.
void BindDevice(CppSQLite3Statement& statement, const CDolvDevice& device) {
  statement.Bind(1, device.id);
  statement.Bind(2, device.name);
  statement.Bind(3, device.ip);
  statement.Bind(4, device.desc);
  statement.Bind(5, device.dst);
  statement.Bind(6, device.tz);
  statement.Bind(7, device.dlrange);
  statement.Bind(8, device.fwver);
  statement.Bind(9, device.user);
  statement.Bind(10, DolvPasswordMap(device.pwd));
  statement.Bind(11, device.port);
  statement.Bind(12, device.sync);
  statement.Bind(13, device.flags);
  statement.Bind(14, device.date);
  statement.Bind(15, device.timeout);
  statement.Bind(16, device.httpport);
  statement.Bind(17, device.devtype);
}

// Column names go into statement text (they cannot be bound), so only plain identifiers pass.
bool IsIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::string TextOf(const CppSQLite3Query& query, const char* name) {
  return query.HasColumn(name) ? query.TextColumn(name) : std::string();
}

int32_t IntOf(const CppSQLite3Query& query, const char* name) {
  return query.HasColumn(name) ? query.IntColumn(name, 0) : 0;
}

}  // namespace

CDolvDB::~CDolvDB() { Close(); }

template <typename Work>
bool CDolvDB::InTransaction(Work&& work) {
  // Inside a batch a savepoint undoes this one write and leaves the batch's others standing.
  const char* begin = batch_ ? "savepoint \"dolv_write\";" : "begin transaction;";
  const char* end = batch_ ? "release \"dolv_write\";" : "commit transaction;";
  const char* undo = batch_ ? "rollback transaction to \"dolv_write\"; release \"dolv_write\";" : "rollback transaction;";
  try {
    db_.Execute(begin);
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return false;
  }
  try {
    work();
    db_.Execute(end);
    return true;
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    try {
      db_.Execute(undo);
    } catch (const CppSQLite3Exception&) {
      // Nothing more can be done; SQLite rolls back a failed commit by itself.
    }
    return false;
  }
}

bool CDolvDB::BeginBatch() {
  if (!open_ || batch_) return false;
  try {
    db_.Execute("begin immediate transaction;");
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return false;
  }
  batch_ = true;
  return true;
}

bool CDolvDB::CommitBatch() {
  if (!batch_) return false;
  batch_ = false;
  try {
    db_.Execute("commit transaction;");
    return true;
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    RollbackBatch();
    return false;
  }
}

void CDolvDB::RollbackBatch() {
  batch_ = false;
  try {
    if (open_ && sqlite3_get_autocommit(db_.Handle()) == 0) db_.Execute("rollback transaction;");
  } catch (const CppSQLite3Exception&) {
    // SQLite rolls back what a closed connection left open.
  }
}

bool CDolvDB::CreateSchema() {
  return InTransaction([this] {
    db_.Execute(kCreateDolv);
    db_.Execute(kCreateLinks);
  });
}

bool CDolvDB::LastFailureBusy() const {
  const int primary = last_error_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool CDolvDB::Open(const std::string& path, bool create_schema) {
  if (open_) return true;
  last_error_ = SQLITE_OK;
  try {
    db_.SetBusyTimeout(kDolvBusyTimeoutMs);
    db_.Open(path);
    if (!db_.TableExists("dolv")) {
      if (!create_schema || !CreateSchema() || !db_.TableExists("dolv")) return false;
    } else if (create_schema && !db_.TableExists("links")) {
      // Devices stay usable from a file that cannot take the table; only documents are missing then.
      CreateSchema();
    }
    open_ = true;
    return true;
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return false;
  }
}

void CDolvDB::Close() {
  if (batch_) RollbackBatch();
  db_.Close();
  open_ = false;
}

bool CDolvDB::EnsureColumn(const std::string& name, int default_value) {
  if (!open_ || !IsIdentifier(name)) return false;
  try {
    CppSQLite3Statement check =
        db_.Prepare("select count(*) from pragma_table_info('dolv') where name = ?1 collate nocase;");
    check.Bind(1, name);
    CppSQLite3Query found = check.RunQuery();
    if (!found.IsAtEnd() && found.IntColumn(0) > 0) return true;
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return false;
  }
  std::string alter = "alter table \"dolv\" add column \"" + name + "\" int default " + std::to_string(default_value) + ";";
  return InTransaction([this, &alter] { db_.Execute(alter); });
}

bool CDolvDB::RunQuery(const std::string& select, CppSQLite3Query* query) {
  if (!open_ || !query) return false;
  try {
    *query = db_.RunSelect(select);
    return !query->IsAtEnd();
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return false;
  }
}

bool CDolvDB::SelectDevice(const CDolvDevice& device, CppSQLite3Query* query) {
  if (!open_ || !query) return false;
  try {
    if (device.id.empty()) {
      *query = db_.RunSelect("select * from \"dolv\";");
    } else {
      CppSQLite3Statement statement = db_.Prepare("select * from \"dolv\" where \"id\" = ?1;");
      statement.Bind(1, device.id);
      *query = statement.TakeQuery();
    }
    return !query->IsAtEnd();
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return false;
  }
}

bool CDolvDB::SelectLinks(const std::string& device_id, CppSQLite3Query* query) {
  if (!open_ || !query) return false;
  try {
    CppSQLite3Statement statement = db_.Prepare("select * from \"links\" where \"dolvid\" = ?1;");
    statement.Bind(1, device_id);
    *query = statement.TakeQuery();
    return !query->IsAtEnd();
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return false;
  }
}

bool CDolvDB::InsertDevice(const CDolvDevice& device) {
  if (!open_) return false;
  return InTransaction([this, &device] {
    CppSQLite3Statement statement = db_.Prepare(kInsertDevice);
    BindDevice(statement, device);
    statement.Execute();
  });
}

bool CDolvDB::UpdateDevice(const CDolvDevice& device) {
  if (!open_) return false;
  try {
    CppSQLite3Statement statement = db_.Prepare(kUpdateDevice);
    BindDevice(statement, device);
    // No row with the id (another viewer removed the device): nothing was saved, and the caller must say so.
    return statement.Execute() > 0;
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return false;
  }
}

bool CDolvDB::DeleteDevice(const CDolvDevice& device) {
  if (!open_ || device.id.empty()) return false;
  try {
    CppSQLite3Statement statement = db_.Prepare("delete from \"dolv\" where \"id\" = ?1;");
    statement.Bind(1, device.id);
    statement.Execute();
    return true;
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return false;
  }
}

bool CDolvDB::InsertLink(const CDolvLink& link) {
  if (!open_) return false;
  return InTransaction([this, &link] {
    // By position: older files may name the last column differently.
    CppSQLite3Statement statement = db_.Prepare("insert into \"links\" values (?1, ?2, ?3, ?4);");
    statement.Bind(1, link.id);
    statement.Bind(2, link.dolvid);
    statement.Bind(3, link.path);
    statement.Bind(4, link.value);
    statement.Execute();
  });
}

bool CDolvDB::DeleteLink(const CDolvLink& link) {
  if (!open_ || link.id.empty()) return false;
  try {
    CppSQLite3Statement statement = db_.Prepare("delete from \"links\" where \"id\" = ?1;");
    statement.Bind(1, link.id);
    statement.Execute();
    return true;
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return false;
  }
}

bool CDolvDB::ReadLinks(const std::string& device_id, std::vector<CDolvLink>* out) {
  if (!out) return false;
  out->clear();
  if (!open_) return false;
  try {
    // Prepared here rather than through SelectLinks, so that a failing select is not taken for "no links".
    CppSQLite3Statement statement = db_.Prepare("select * from \"links\" where \"dolvid\" = ?1;");
    statement.Bind(1, device_id);
    for (CppSQLite3Query query = statement.TakeQuery(); !query.IsAtEnd(); query.StepRow()) {
      out->emplace_back();
      LinkFromRow(query, out->back());
    }
    return true;
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    out->clear();
    return false;
  }
}

int64_t CDolvDB::CountLinksToPath(const std::string& path) {
  if (!open_) return -1;
  try {
    CppSQLite3Statement statement = db_.Prepare("select count(*) from \"links\" where \"path\" = ?1;");
    statement.Bind(1, path);
    CppSQLite3Query query = statement.RunQuery();
    return query.IsAtEnd() ? -1 : query.Int64Column(0, -1);
  } catch (const CppSQLite3Exception& e) {
    Record(e);
    return -1;
  }
}

void CDolvDB::DeviceFromRow(const CppSQLite3Query& query, CDolvDevice& device) {
  device = CDolvDevice();
  device.id = TextOf(query, "id");
  device.name = TextOf(query, "name");
  device.ip = TextOf(query, "ip");
  device.desc = TextOf(query, "desc");
  device.dst = TextOf(query, "dst");
  device.tz = IntOf(query, "tz");
  device.dlrange = IntOf(query, "dlrange");
  device.fwver = TextOf(query, "fwver");
  device.user = TextOf(query, "user");
  device.pwd = DolvPasswordMap(TextOf(query, "pwd"));
  device.port = IntOf(query, "port");
  device.sync = IntOf(query, "sync");
  device.flags = IntOf(query, "flags");
  device.date = query.HasColumn("date") ? query.Int64Column("date", 0) : 0;
  device.timeout = IntOf(query, "timeout");
  device.httpport = IntOf(query, "httpport");
  device.devtype = IntOf(query, "devtype");
}

void CDolvDB::LinkFromRow(const CppSQLite3Query& query, CDolvLink& link) {
  link = CDolvLink();
  int columns = query.ColumnCount();
  if (columns > 0) link.id = query.TextColumn(0);
  if (columns > 1) link.dolvid = query.TextColumn(1);
  if (columns > 2) link.path = query.TextColumn(2);
  if (columns > 3) link.value = query.IntColumn(3, 0);
}

// ---- backup

namespace {

// Number of rows in table dolv, or -1 when the file is no database with that table (or another program holds
// it locked). With keep_reading the read transaction stays open on db, so no other program can write the file
// until db is closed.
int64_t DeviceRows(const std::string& path, CppSQLite3DB& db, bool keep_reading) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return -1;
  try {
    db.SetBusyTimeout(kDolvBusyTimeoutMs);
    db.Open(path, SQLITE_OPEN_READONLY);
    if (keep_reading) db.Execute("begin transaction;");
    if (!db.TableExists("dolv")) return -1;
    return db.ScalarInt("select count(*) from \"dolv\";");
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

int64_t DeviceRows(const std::string& path) {
  CppSQLite3DB db;
  return DeviceRows(path, db, false);
}

}  // namespace

int64_t DolvDatabaseDeviceCount(const std::string& path) { return DeviceRows(path); }

bool DolvBackupDatabase(const std::string& database_path, const std::string& backup_path) {
  // The file is copied while this read holds its shared lock: a writer cannot change it meanwhile.
  CppSQLite3DB reading;
  const int64_t rows = DeviceRows(database_path, reading, true);
  if (rows < 0) return false;
  // A backup that holds devices is the last good list; an empty table must not replace it.
  if (rows == 0 && DeviceRows(backup_path) > 0) return false;
  return qstd::SysCopyFile(database_path, backup_path, true);
}
