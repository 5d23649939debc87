// The device database "dolv.db": table dolv (one row per device) and table links (documents of devices).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "logdata/cppsqlite3.h"
#include "logdata/dolvdevice.h"
#include "logdata/dolvlink.h"

// Every operation answers false on failure and never lets a wrapper exception out. All values travel
// as bound parameters, so any text (apostrophes, zero bytes, the mapped password) is stored as it is.
// Used on the UI thread; the database is opened and closed around each use, never held open.
class CDolvDB {
 public:
  CDolvDB() = default;
  CDolvDB(const CDolvDB&) = delete;
  CDolvDB& operator=(const CDolvDB&) = delete;
  virtual ~CDolvDB();

  // True at once when already open. Opens the file (a missing one is created) and checks for table
  // dolv. With create_schema a file without it (a new or empty file) gets tables dolv and links
  // first; a file that has dolv but no links gets links when it can. A file that is no database,
  // or whose schema cannot be written, gives false.
  // Another program's lock is waited for kDolvBusyTimeoutMs at most, on this and every later statement.
  bool Open(const std::string& path, bool create_schema = true);
  void Close();
  bool IsOpen() const { return open_; }

  // SQLite's code of the last failed statement since Open began (SQLITE_OK when none failed so far).
  int LastError() const { return last_error_; }
  // True when that failure was another program holding the file locked (not damage, not a missing table):
  // the same operation can succeed once that program lets go.
  bool LastFailureBusy() const;
  // Notes a failure of a statement run on Connection() directly.
  void Record(const CppSQLite3Exception& e) { last_error_ = e.ErrorCode(); }

  // True when table dolv has the column (found in the table's schema, so an empty table answers
  // too) or it was added as an integer column with that default. Names other than plain
  // identifiers are refused. Whether the table holds devices is a question for SelectDevice.
  bool EnsureColumn(const std::string& name, int default_value);
  // Runs fixed select text; the cursor goes to query. True when it stands on a row.
  bool RunQuery(const std::string& select, CppSQLite3Query* query);
  // Rows of dolv with the device's id, or every row for an empty id.
  bool SelectDevice(const CDolvDevice& device, CppSQLite3Query* query);
  // Rows of links that belong to the device id.
  bool SelectLinks(const std::string& device_id, CppSQLite3Query* query);
  bool InsertDevice(const CDolvDevice& device);
  // Writes every stored column of the row with the device's id; false when no row has that id.
  bool UpdateDevice(const CDolvDevice& device);
  // An empty id deletes nothing and gives false.
  bool DeleteDevice(const CDolvDevice& device);
  bool InsertLink(const CDolvLink& link);
  bool DeleteLink(const CDolvLink& link);
  // Every link row of the device id, in table order, into out (emptied first). False when they cannot be read.
  bool ReadLinks(const std::string& device_id, std::vector<CDolvLink>* out);
  // Number of link rows of any device whose path is this text; -1 when it cannot be counted.
  int64_t CountLinksToPath(const std::string& path);

  // A device from the cursor's row, columns found by name (a missing column or NULL gives an empty
  // text or 0); the stored password is mapped back. The three version texts stay empty.
  static void DeviceFromRow(const CppSQLite3Query& query, CDolvDevice& device);
  static void LinkFromRow(const CppSQLite3Query& query, CDolvLink& link);

  // One transaction around many writes: each write inside it that fails is undone alone, and nothing of them
  // reaches the file before CommitBatch succeeds (a writer ended before that leaves the file as it was).
  bool BeginBatch();
  // False when the commit fails; everything written since BeginBatch is then undone.
  bool CommitBatch();
  void RollbackBatch();

  CppSQLite3DB& Connection() { return db_; }

 private:
  template <typename Work>
  bool InTransaction(Work&& work);
  bool CreateSchema();

  CppSQLite3DB db_;
  bool open_ = false;
  bool batch_ = false;
  int last_error_ = SQLITE_OK;
};

// How long a statement on the device database waits for another program's lock before it fails as busy: a
// viewer that waits longer looks hung, and the user is better told that another program holds the file.
inline constexpr int kDolvBusyTimeoutMs = 2000;

// Defaults of the columns that older files lack.
inline constexpr int kDolvDefaultTimeout = 3000;
inline constexpr int kDolvDefaultHttpPort = 80;
inline constexpr int kDolvDefaultDevType = 0;

// Copies the database file over the backup file, through a temporary file renamed into place. The
// copy is made only from a database that has table dolv, and a backup holding devices is not
// replaced by a database holding none. The file is read under a shared lock, so a writer in another
// program can never leave a half-written copy; while it holds the file locked (waited for
// kDolvBusyTimeoutMs at most) the backup stays as it was. True when the backup was written.
bool DolvBackupDatabase(const std::string& database_path, const std::string& backup_path);
// Rows of table dolv in the file, read without writing; -1 when it is no readable database with that table.
int64_t DolvDatabaseDeviceCount(const std::string& path);
