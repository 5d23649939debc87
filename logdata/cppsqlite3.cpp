// SQLite wrapper classes: every failure becomes a CppSQLite3Exception; destructors never raise.
#include "logdata/cppsqlite3.h"

#include "support/strutil.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Wraps a SQLite connection and its statements and results in owning objects, and adds a text
// encoding for binary data and a buffer for formatted SQL. CppSQLite3DB compiles SQL and hands the
// raw statement either to a CppSQLite3Statement, for binding and repeated runs, or straight to a
// CppSQLite3Query. A query is created with its first step already taken, so callers test
// IsAtEnd(), read columns, then call StepRow(). An ownership flag decides whether a query
// finalizes its statement or merely borrows it from a CppSQLite3Statement that must outlive it.
// CppSQLite3Table instead holds a whole result in memory, and methods guard their handles with
// Check calls before use.
constexpr const char* kNotOpen = "Database not open";
constexpr const char* kNullVM = "Null Virtual Machine pointer";
constexpr const char* kBadIndex = "Invalid field index requested";
constexpr const char* kBadName = "Invalid field name requested";

// Being [[noreturn]], this lets functions such as ColumnIndex() and StepFirst() end in a failure
// without a dummy return value.
[[noreturn]] void Raise(int code, const char* message) { throw CppSQLite3Exception(code, message); }

}  // namespace

// ---- CppSQLite3Exception

CppSQLite3Exception::CppSQLite3Exception(int code, char* message, bool free_message) : code_(code) {
  // Code 1 with the message "no such table: t" becomes "SQLITE_ERROR[1]: no such table: t". A null
  // message prints as empty, and if the formatting itself runs out of memory the stored text is
  // empty too.
  char* text = sqlite3_mprintf("%s[%d]: %s", CodeName(code), code, message ? message : "");
  message_ = text ? text : "";
  sqlite3_free(text);
  // With free_message set, the exception takes over a message that SQLite allocated, as
  // sqlite3_exec and sqlite3_get_table do. It is released after the formatting above has used it.
  if (free_message && message) sqlite3_free(message);
}

// For literals and text owned elsewhere: the false flag means the cast pointer is read but never
// freed.
CppSQLite3Exception::CppSQLite3Exception(int code, const char* message)
    : CppSQLite3Exception(code, const_cast<char*>(message), false) {}

// Matches primary result codes. An extended code such as 266 (SQLITE_IOERR_READ) falls to the
// default name, but its number still shows in the brackets of the message.
const char* CppSQLite3Exception::CodeName(int code) {
  switch (code) {
    case SQLITE_OK: return "SQLITE_OK";
    case SQLITE_ERROR: return "SQLITE_ERROR";
    case SQLITE_INTERNAL: return "SQLITE_INTERNAL";
    case SQLITE_PERM: return "SQLITE_PERM";
    case SQLITE_ABORT: return "SQLITE_ABORT";
    case SQLITE_BUSY: return "SQLITE_BUSY";
    case SQLITE_LOCKED: return "SQLITE_LOCKED";
    case SQLITE_NOMEM: return "SQLITE_NOMEM";
    case SQLITE_READONLY: return "SQLITE_READONLY";
    case SQLITE_INTERRUPT: return "SQLITE_INTERRUPT";
    case SQLITE_IOERR: return "SQLITE_IOERR";
    case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND: return "SQLITE_NOTFOUND";
    case SQLITE_FULL: return "SQLITE_FULL";
    case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL: return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY: return "SQLITE_EMPTY";
    case SQLITE_SCHEMA: return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG: return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT: return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH: return "SQLITE_MISMATCH";
    case SQLITE_MISUSE: return "SQLITE_MISUSE";
    case SQLITE_NOLFS: return "SQLITE_NOLFS";
    case SQLITE_AUTH: return "SQLITE_AUTH";
    case SQLITE_FORMAT: return "SQLITE_FORMAT";
    case SQLITE_RANGE: return "SQLITE_RANGE";
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    case CPPSQLITE_ERROR: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
  }
}

// ---- CppSQLite3Query

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool at_end, bool owns_statement)
    : db_(db), stmt_(stmt), at_end_(at_end), columns_(stmt ? sqlite3_column_count(stmt) : 0), owns_(owns_statement) {}

// Exactly one object may finalize the statement, so the source loses both the pointer and the
// ownership flag. Using the moved-from query then raises the null pointer error in
// CheckStatement().
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      at_end_(other.at_end_),
      columns_(other.columns_),
      owns_(other.owns_) {
  other.at_end_ = true;
  other.columns_ = 0;
  other.owns_ = false;
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    // The statement held so far must go before its pointer is overwritten, or it would leak. The
    // self-assignment test keeps this from destroying the very statement being moved.
    Finalize();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    at_end_ = std::exchange(other.at_end_, true);
    columns_ = std::exchange(other.columns_, 0);
    owns_ = std::exchange(other.owns_, false);
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() { Finalize(); }

// A borrowed statement is just forgotten, neither finalized nor reset, so its CppSQLite3Statement
// needs Reset() before parameters are bound again. Clearing the pointer makes a second call
// harmless.
void CppSQLite3Query::Finalize() noexcept {
  if (stmt_ && owns_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  owns_ = false;
  at_end_ = true;
}

void CppSQLite3Query::CheckStatement() const {
  if (!stmt_) Raise(CPPSQLITE_ERROR, kNullVM);
}

// Valid columns run from 0 to columns_ - 1, a count taken once when the query was built. The row
// state is not looked at, so callers test IsAtEnd() before reading values.
void CppSQLite3Query::CheckColumn(int column) const {
  CheckStatement();
  if (column < 0 || column >= columns_) Raise(CPPSQLITE_ERROR, kBadIndex);
}

int CppSQLite3Query::ColumnCount() const {
  CheckStatement();
  return columns_;
}

// Unlike ColumnIndex(), this answers false rather than raising when there is no statement. The
// comparison is exact, including letter case.
bool CppSQLite3Query::HasColumn(const std::string& name) const {
  if (!stmt_) return false;
  for (int i = 0; i < columns_; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column && name == column) return true;
  }
  return false;
}

// When two columns share a name, as in a join, the leftmost wins; the others can be reached by
// index. It scans the names on each call, so a loop over many rows does better to look the index
// up once.
int CppSQLite3Query::ColumnIndex(const std::string& name) const {
  CheckStatement();
  for (int i = 0; i < columns_; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column && name == column) return i;
  }
  Raise(CPPSQLITE_ERROR, kBadName);
}

std::string CppSQLite3Query::ColumnName(int column) const {
  CheckColumn(column);
  const char* text = sqlite3_column_name(stmt_, column);
  return text ? text : "";
}

// SQLite reports a declared type just for results that come directly from a table column. An
// expression such as count(*) has none and gives an empty string.
std::string CppSQLite3Query::ColumnDeclType(int column) const {
  CheckColumn(column);
  const char* text = sqlite3_column_decltype(stmt_, column);
  return text ? text : "";
}

// This is the type of the value in the current row, and it can differ from row to row. Ask before
// reading the value: once SQLite has converted it, the reported type is undefined. The typed
// getters keep that order by calling IsNull() first.
int CppSQLite3Query::ColumnType(int column) const {
  CheckColumn(column);
  return sqlite3_column_type(stmt_, column);
}

bool CppSQLite3Query::IsNull(int column) const { return ColumnType(column) == SQLITE_NULL; }
bool CppSQLite3Query::IsNull(const std::string& name) const { return IsNull(ColumnIndex(name)); }

// null_value stands in for SQL NULL alone; text that is not a number converts to 0 by SQLite's own
// rules.
int CppSQLite3Query::IntColumn(int column, int null_value) const {
  if (IsNull(column)) return null_value;
  return sqlite3_column_int(stmt_, column);
}
int CppSQLite3Query::IntColumn(const std::string& name, int null_value) const {
  return IntColumn(ColumnIndex(name), null_value);
}

int64_t CppSQLite3Query::Int64Column(int column, int64_t null_value) const {
  if (IsNull(column)) return null_value;
  return sqlite3_column_int64(stmt_, column);
}
int64_t CppSQLite3Query::Int64Column(const std::string& name, int64_t null_value) const {
  return Int64Column(ColumnIndex(name), null_value);
}

double CppSQLite3Query::DoubleColumn(int column, double null_value) const {
  if (IsNull(column)) return null_value;
  return sqlite3_column_double(stmt_, column);
}
double CppSQLite3Query::DoubleColumn(const std::string& name, double null_value) const {
  return DoubleColumn(ColumnIndex(name), null_value);
}

std::string CppSQLite3Query::TextColumn(int column, const std::string& null_value) const {
  if (IsNull(column)) return null_value;
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  // The size must be asked for after sqlite3_column_text, because that call may convert the value
  // and so change its length. Copying by size keeps zero bytes inside the text.
  int size = sqlite3_column_bytes(stmt_, column);
  // NULL was handled above, so a null pointer here means the conversion ran out of memory.
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}
std::string CppSQLite3Query::TextColumn(const std::string& name, const std::string& null_value) const {
  return TextColumn(ColumnIndex(name), null_value);
}

// SQL NULL and a zero-length blob both come back as an empty string; use IsNull() to tell them
// apart. The string serves as a byte container and may hold zero bytes.
std::string CppSQLite3Query::BlobColumn(int column) const {
  CheckColumn(column);
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}
std::string CppSQLite3Query::BlobColumn(const std::string& name) const { return BlobColumn(ColumnIndex(name)); }

bool CppSQLite3Query::IsAtEnd() const {
  CheckStatement();
  return at_end_;
}

// Moves to the next row; the first was already fetched when the query was made, so calling this
// before reading skips a row. Stop once IsAtEnd() is true, since stepping a finished statement can
// start it over.
void CppSQLite3Query::StepRow() {
  CheckStatement();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) {
    at_end_ = true;
  } else if (rc == SQLITE_ROW) {
    at_end_ = false;
  } else {
    // The error text belongs to the connection; read it before the statement goes.
    std::string message = sqlite3_errmsg(db_);
    // An owned statement is destroyed, while a borrowed one is reset so that its
    // CppSQLite3Statement can run it again.
    if (owns_) {
      sqlite3_finalize(stmt_);
    } else {
      sqlite3_reset(stmt_);
    }
    // Dropping the pointer before raising keeps the destructor from finalizing the statement a
    // second time, and makes later reads raise instead of touching it.
    stmt_ = nullptr;
    owns_ = false;
    at_end_ = true;
    Raise(rc, message.c_str());
  }
}

// ---- CppSQLite3Table

CppSQLite3Table::CppSQLite3Table(char** results, int rows, int columns)
    : columns_(columns), rows_(rows), current_(0), results_(results) {}

// The result array has one owner. The source is left with null results, so its destructor frees
// nothing and its accessors raise.
CppSQLite3Table::CppSQLite3Table(CppSQLite3Table&& other) noexcept
    : columns_(std::exchange(other.columns_, 0)),
      rows_(std::exchange(other.rows_, 0)),
      current_(std::exchange(other.current_, 0)),
      results_(std::exchange(other.results_, nullptr)) {}

CppSQLite3Table& CppSQLite3Table::operator=(CppSQLite3Table&& other) noexcept {
  if (this != &other) {
    Finalize();
    columns_ = std::exchange(other.columns_, 0);
    rows_ = std::exchange(other.rows_, 0);
    current_ = std::exchange(other.current_, 0);
    results_ = std::exchange(other.results_, nullptr);
  }
  return *this;
}

CppSQLite3Table::~CppSQLite3Table() { Finalize(); }

void CppSQLite3Table::Finalize() noexcept {
  // The array and its strings were allocated by sqlite3_get_table and have to be released together
  // by this matching call.
  if (results_) sqlite3_free_table(results_);
  results_ = nullptr;
}

void CppSQLite3Table::CheckResults() const {
  if (!results_) Raise(CPPSQLITE_ERROR, "Null Results pointer");
}

int CppSQLite3Table::RowCount() const {
  CheckResults();
  return rows_;
}

int CppSQLite3Table::ColumnCount() const {
  CheckResults();
  return columns_;
}

std::string CppSQLite3Table::ColumnName(int column) const {
  CheckResults();
  if (column < 0 || column >= columns_) Raise(CPPSQLITE_ERROR, kBadIndex);
  // The first columns_ entries of the array are the header names, so a column number indexes them
  // directly.
  return results_[column] ? results_[column] : "";
}

// Searches the header entries for an exact match; the first of several equal names wins.
int CppSQLite3Table::Index(const std::string& name) const {
  CheckResults();
  for (int i = 0; i < columns_; ++i) {
    if (results_[i] && name == results_[i]) return i;
  }
  Raise(CPPSQLITE_ERROR, kBadName);
}

// Rows count from 0 without the header. A rejected row leaves the current one unchanged.
void CppSQLite3Table::SetRow(int row) {
  CheckResults();
  if (row < 0 || row >= rows_) Raise(CPPSQLITE_ERROR, "Invalid row index requested");
  current_ = row;
}

const char* CppSQLite3Table::Cell(int column) const {
  CheckResults();
  if (column < 0 || column >= columns_) Raise(CPPSQLITE_ERROR, kBadIndex);
  // The header row comes first in the array.
  return results_[(current_ + 1) * columns_ + column];
}

std::string CppSQLite3Table::TextColumn(int column, const std::string& null_value) const {
  const char* cell = Cell(column);
  return cell ? std::string(cell) : null_value;
}
std::string CppSQLite3Table::TextColumn(const std::string& name, const std::string& null_value) const {
  return TextColumn(Index(name), null_value);
}

// Cells are text, so the number is parsed here: "12.7" gives 12 and "abc" gives 0. null_value is
// used for SQL NULL, not for text that fails to parse.
int CppSQLite3Table::IntColumn(int column, int null_value) const {
  const char* cell = Cell(column);
  return cell ? std::atoi(cell) : null_value;
}
int CppSQLite3Table::IntColumn(const std::string& name, int null_value) const {
  return IntColumn(Index(name), null_value);
}

double CppSQLite3Table::DoubleColumn(int column, double null_value) const {
  const char* cell = Cell(column);
  // SQLite writes reals with '.', whatever the process locale.
  return cell ? qstd::StrToDouble(cell) : null_value;
}
double CppSQLite3Table::DoubleColumn(const std::string& name, double null_value) const {
  return DoubleColumn(Index(name), null_value);
}

bool CppSQLite3Table::IsNull(int column) const { return Cell(column) == nullptr; }
bool CppSQLite3Table::IsNull(const std::string& name) const { return IsNull(Index(name)); }

// ---- CppSQLite3Statement

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// The result of sqlite3_finalize is dropped because a destructor must not raise; call Finalize()
// to learn of a failure.
CppSQLite3Statement::~CppSQLite3Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void CppSQLite3Statement::CheckDB() const {
  if (!db_) Raise(CPPSQLITE_ERROR, kNotOpen);
}

void CppSQLite3Statement::CheckStatement() const {
  if (!stmt_) Raise(CPPSQLITE_ERROR, kNullVM);
}

// Parameters count from 1, as SQLite numbers them. A statement that has been stepped must be reset
// before binding, or SQLite refuses with SQLITE_MISUSE; this holds for the other overloads too.
void CppSQLite3Statement::Bind(int param, int value) {
  CheckStatement();
  int rc = sqlite3_bind_int(stmt_, param, value);
  if (rc != SQLITE_OK) Raise(rc, "Error binding int param");
}

void CppSQLite3Statement::Bind(int param, int64_t value) {
  CheckStatement();
  int rc = sqlite3_bind_int64(stmt_, param, value);
  if (rc != SQLITE_OK) Raise(rc, "Error binding int param");
}

void CppSQLite3Statement::Bind(int param, double value) {
  CheckStatement();
  int rc = sqlite3_bind_double(stmt_, param, value);
  if (rc != SQLITE_OK) Raise(rc, "Error binding double param");
}

void CppSQLite3Statement::Bind(int param, const std::string& value) {
  CheckStatement();
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so value may be a temporary, as
  // it is when the const char* overload forwards here. The explicit size keeps embedded zero
  // bytes.
  int rc = sqlite3_bind_text(stmt_, param, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Raise(rc, "Error binding string param");
}

// A null pointer becomes SQL NULL, whereas an empty string is bound as empty text. The test has to
// come first, since building a std::string from null is undefined.
void CppSQLite3Statement::Bind(int param, const char* value) {
  if (!value) {
    BindNull(param);
    return;
  }
  Bind(param, std::string(value));
}

// The bytes are copied, so the caller may free data afterwards. SQLite treats a null data pointer
// as SQL NULL, whatever the size.
void CppSQLite3Statement::BindBlob(int param, const void* data, int size) {
  CheckStatement();
  int rc = sqlite3_bind_blob(stmt_, param, data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Raise(rc, "Error binding blob param");
}

void CppSQLite3Statement::BindNull(int param) {
  CheckStatement();
  int rc = sqlite3_bind_null(stmt_, param);
  if (rc != SQLITE_OK) Raise(rc, "Error binding NULL param");
}

// Runs a statement that yields no rows and resets it, so it can be bound and executed again;
// values already bound stay until replaced. The returned count is the connection's latest from an
// INSERT, UPDATE or DELETE, so after a CREATE TABLE it still reflects an earlier change.
int CppSQLite3Statement::Execute() {
  CheckDB();
  CheckStatement();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) {
    int changes = sqlite3_changes(db_);
    rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) Raise(rc, sqlite3_errmsg(db_));
    return changes;
  }
  // Resetting after a failed step returns that step's error again, and also leaves the statement
  // usable for another try.
  int code = sqlite3_reset(stmt_);
  if (code == SQLITE_OK) code = rc;  // a statement that gave a row is no change statement
  Raise(code, sqlite3_errmsg(db_));
}

// Shared first step of RunQuery() and TakeQuery(). at_end is written on success alone, and a
// failure resets the statement but leaves it owned here.
sqlite3_stmt* CppSQLite3Statement::StepFirst(bool& at_end) {
  CheckDB();
  CheckStatement();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
    at_end = (rc == SQLITE_DONE);
    return stmt_;
  }
  // The message is copied out first because the reset below may replace the connection's error
  // text.
  std::string message = sqlite3_errmsg(db_);
  int code = sqlite3_reset(stmt_);
  Raise(code != SQLITE_OK ? code : rc, message.c_str());
}

// The query borrows the statement, so this object must outlive it. Call Reset() before binding new
// values or running from the start again.
CppSQLite3Query CppSQLite3Statement::RunQuery() {
  bool at_end = true;
  sqlite3_stmt* stmt = StepFirst(at_end);
  return CppSQLite3Query(db_, stmt, at_end, false);
}

CppSQLite3Query CppSQLite3Statement::TakeQuery() {
  bool at_end = true;
  sqlite3_stmt* stmt = StepFirst(at_end);
  // Ownership passes to the query, which may now outlive this object; later calls here raise the
  // null pointer error. The pointer is cleared after StepFirst() has succeeded, so a failed step
  // still leaves the statement to this destructor.
  stmt_ = nullptr;
  return CppSQLite3Query(db_, stmt, at_end, true);
}

// Rewinds the statement for another run and keeps its bound values. The code SQLite returns is
// that of the last step, so an earlier failure can surface here.
void CppSQLite3Statement::Reset() {
  CheckStatement();
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) Raise(rc, sqlite3_errmsg(db_));
}

void CppSQLite3Statement::Finalize() {
  if (!stmt_) return;
  int rc = sqlite3_finalize(stmt_);
  // Cleared before the possible raise so that the destructor cannot finalize it twice. The code
  // can again be that of an earlier failed step, although the statement is gone either way.
  stmt_ = nullptr;
  if (rc != SQLITE_OK && db_) Raise(rc, sqlite3_errmsg(db_));
}

// ---- CppSQLite3DB

CppSQLite3DB::~CppSQLite3DB() { Close(); }

void CppSQLite3DB::Open(const std::string& path) { Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); }

void CppSQLite3DB::Open(const std::string& path, int flags) {
  // The old connection goes first, so a failed open leaves the object closed rather than on the
  // previous database.
  Close();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. It carries the detailed message,
    // which must be copied before the handle is closed; without a handle, the generic text for the
    // code is used.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    Raise(rc, message.c_str());
  }
  db_ = db;
  // The timeout belongs to the connection, so the remembered value is applied to each new handle.
  SetBusyTimeout(busy_timeout_ms_);
}

void CppSQLite3DB::Close() noexcept {
  if (db_) {
    // Every statement is finalized by its owner before this; close_v2 copes with stragglers.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void CppSQLite3DB::CheckDB() const {
  if (!db_) Raise(CPPSQLITE_ERROR, kNotOpen);
}

// May be called before Open(); the value is then kept and takes effect on opening.
void CppSQLite3DB::SetBusyTimeout(int milliseconds) {
  busy_timeout_ms_ = milliseconds;
  if (db_) sqlite3_busy_timeout(db_, milliseconds);
}

// The text may hold several statements separated by semicolons, run in order until one fails;
// those before it are not undone unless a transaction covers them. The count returned is for the
// last changing statement, not a sum.
int CppSQLite3DB::Execute(const std::string& sql) {
  CheckDB();
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, error, true);
  return sqlite3_changes(db_);
}

// The caller owns the returned statement. Since no tail pointer is passed, text after the first
// statement is ignored: "select 1; select 2" compiles the first.
sqlite3_stmt* CppSQLite3DB::Compile(const std::string& sql) {
  CheckDB();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) Raise(rc, sqlite3_errmsg(db_));
  // SQLite reports success with a null statement for blank or comment-only text, which would
  // otherwise fail later in a less obvious place.
  if (!stmt) Raise(CPPSQLITE_ERROR, "Empty statement");
  return stmt;
}

// Takes the first step here so that run-time errors appear at once, and gives the statement to the
// returned query. On failure there is no query to clean up, so the statement is finalized by hand
// after its message is copied.
CppSQLite3Query CppSQLite3DB::RunSelect(const std::string& sql) {
  sqlite3_stmt* stmt = Compile(sql);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return CppSQLite3Query(db_, stmt, true, true);
  if (rc == SQLITE_ROW) return CppSQLite3Query(db_, stmt, false, true);
  std::string message = sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  Raise(rc, message.c_str());
}

// Reads the first column of the first row as text and parses its leading digits, so "42abc" gives
// 42. A query without rows raises rather than returning 0.
int CppSQLite3DB::ScalarInt(const std::string& sql) {
  CppSQLite3Query query = RunSelect(sql);
  if (query.IsAtEnd() || query.ColumnCount() < 1) Raise(CPPSQLITE_ERROR, "Invalid scalar query");
  return std::atoi(query.TextColumn(0).c_str());
}

// Binding the name spares it from quoting, so an apostrophe in it is harmless. Views do not count,
// nor do temporary tables, which SQLite lists in a separate schema table.
bool CppSQLite3DB::TableExists(const std::string& table) {
  CppSQLite3Statement statement = Prepare("select count(*) from sqlite_master where type='table' and name=?;");
  statement.Bind(1, table);
  // Declared after the statement it borrows, so it is destroyed before it.
  CppSQLite3Query query = statement.RunQuery();
  if (query.IsAtEnd() || query.ColumnCount() < 1) Raise(CPPSQLITE_ERROR, "Invalid scalar query");
  return query.IntColumn(0) > 0;
}

CppSQLite3Table CppSQLite3DB::LoadTable(const std::string& sql) {
  CheckDB();
  char** results = nullptr;
  int rows = 0;
  int columns = 0;
  char* error = nullptr;
  int rc = sqlite3_get_table(db_, sql.c_str(), &results, &rows, &columns, &error);
  if (rc != SQLITE_OK) {
    if (results) sqlite3_free_table(results);
    // The exception takes over and frees the error text.
    throw CppSQLite3Exception(rc, error, true);
  }
  return CppSQLite3Table(results, rows, columns);
}

CppSQLite3Statement CppSQLite3DB::Prepare(const std::string& sql) { return CppSQLite3Statement(db_, Compile(sql)); }

int64_t CppSQLite3DB::LastInsertId() {
  CheckDB();
  return sqlite3_last_insert_rowid(db_);
}

// ---- SqlBinaryText

std::string SqlBinaryText::Encode(const uint8_t* data, int size) {
  // Empty input still needs a non-empty result, because Decode() rejects empty text. "x" decodes
  // as an offset with no data after it, giving zero bytes.
  if (size <= 0 || !data) return "x";
  int count[256] = {};
  for (int i = 0; i < size; ++i) ++count[data[i]];
  // The offset that leaves fewest bytes needing an escape; never 39 (apostrophe) nor 0.
  int offset = 1;
  int best = -1;
  for (int i = 1; i < 256; ++i) {
    if (i == '\'') continue;
    // After subtracting offset i, the bytes i, i + 1 and i + 39 (mod 256) become 0, 1 and 39, the
    // values that take two characters. Their counts add up to the extra length; on a tie the
    // lowest offset stays.
    int cost = count[i] + count[(i + 1) % 256] + count[(i + '\'') % 256];
    if (best < 0 || cost < best) {
      best = cost;
      offset = i;
    }
  }
  std::string out;
  out.reserve(static_cast<size_t>(size) * 257 / 254 + 3);
  out += static_cast<char>(offset);
  for (int i = 0; i < size; ++i) {
    // For bytes 0, 0, 5 the offset is 1, and the output is 1, 255, 255, 4: adding 256 keeps 0 - 1
    // from going negative. Value 1 is escaped because it is the escape mark itself.
    int y = (data[i] - offset + 256) % 256;
    if (y == 0) {
      out += '\x01';
      out += '\x01';
    } else if (y == 1) {
      out += '\x01';
      out += '\x02';
    } else if (y == '\'') {
      out += '\x01';
      out += '\x03';
    } else {
      out += static_cast<char>(y);
    }
  }
  return out;
}

// Adds the offset in the first byte back to each value, modulo 256. With offset 1, the pair 1, 3
// stands for 39 and yields byte 40. It returns false for empty text, a cut-off pair or an unknown
// escape, and out may then hold the bytes decoded so far.
bool SqlBinaryText::Decode(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  // The encoding ends at its first zero byte.
  size_t end = text.find('\0');
  if (end == std::string::npos) end = text.size();
  if (end == 0) return false;
  const int offset = static_cast<uint8_t>(text[0]);
  for (size_t i = 1; i < end; ++i) {
    int c = static_cast<uint8_t>(text[i]);
    if (c == 1) {
      if (++i >= end) return false;
      int escape = static_cast<uint8_t>(text[i]);
      if (escape == 1) {
        c = 0;
      } else if (escape == 2) {
        c = 1;
      } else if (escape == 3) {
        c = '\'';
      } else {
        return false;
      }
    }
    out.push_back(static_cast<uint8_t>((c + offset) % 256));
  }
  return true;
}

// The raw bytes become the valid form and the encoded text goes stale until GetEncoded() rebuilds
// it. A null pointer or non-positive size stores an empty value.
void SqlBinaryText::SetBinary(const uint8_t* data, int size) {
  binary_.assign(data, data + (size > 0 && data ? size : 0));
  binary_valid_ = true;
  encoded_valid_ = false;
}

// Encodes on first use and caches the result. The reference is to that cache, so its contents
// change with a later SetEncoded() or rebuild.
const std::string& SqlBinaryText::GetEncoded() {
  if (!encoded_valid_) {
    encoded_ = Encode(binary_.data(), static_cast<int>(binary_.size()));
    encoded_valid_ = true;
  }
  return encoded_;
}

// Nothing is decoded or checked here; malformed text shows up as an exception from GetBinary().
void SqlBinaryText::SetEncoded(const std::string& text) {
  encoded_ = text;
  encoded_valid_ = true;
  binary_valid_ = false;
}

const std::vector<uint8_t>& SqlBinaryText::GetBinary() {
  if (!binary_valid_) {
    // The valid flag is set after success alone, so a failed decode is tried again, and raises
    // again, on each call instead of exposing partial bytes.
    if (!Decode(encoded_, binary_)) Raise(CPPSQLITE_ERROR, "Cannot decode binary");
    binary_valid_ = true;
  }
  return binary_;
}

// ---- SqlFormatBuffer

const char* SqlFormatBuffer::Format(const char* format, ...) {
  // Frees the previous text before formatting, so an argument must not point into this buffer's
  // own earlier result.
  Clear();
  va_list args;
  va_start(args, format);
  // SQLite's formatter adds %q and %Q, which double apostrophes for use in SQL literals. It
  // returns null when memory runs out.
  text_ = sqlite3_vmprintf(format, args);
  va_end(args);
  return Text();
}

// Text from sqlite3_vmprintf must go back through sqlite3_free. The pointer is nulled so that
// repeated calls do not free it twice.
void SqlFormatBuffer::Clear() noexcept {
  if (text_) sqlite3_free(text_);
  text_ = nullptr;
}
