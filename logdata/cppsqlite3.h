// Thin classes over the SQLite 3 library: connection, cursor, result table, prepared statement, one exception type.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

// Result code of errors raised by these classes themselves; every other code is SQLite's.
inline constexpr int CPPSQLITE_ERROR = 1000;

// Every failure of the classes below is thrown as this, by value. The message text is
// "<code name>[<code>]: <message>".
class CppSQLite3Exception {
 public:
  // With free_message set the message came from SQLite's allocator and is released here.
  CppSQLite3Exception(int code, char* message, bool free_message);
  CppSQLite3Exception(int code, const char* message);
  CppSQLite3Exception(const CppSQLite3Exception&) = default;
  CppSQLite3Exception& operator=(const CppSQLite3Exception&) = default;
  virtual ~CppSQLite3Exception() = default;

  int ErrorCode() const { return code_; }
  const char* ErrorMessage() const { return message_.c_str(); }

  // "SQLITE_OK" ... "SQLITE_DONE", "CPPSQLITE_ERROR", else "UNKNOWN_ERROR".
  static const char* CodeName(int code);

 private:
  int code_;
  std::string message_;
};

// Forward cursor over a statement. Moving hands the statement over (the source loses it); a cursor
// that owns its statement finalizes it on destruction. Text and blob columns keep every byte,
// zero bytes included.
class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool at_end, bool owns_statement);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
  virtual ~CppSQLite3Query();

  int ColumnCount() const;
  // Exact byte comparison with every column name.
  int ColumnIndex(const std::string& name) const;
  // True when the statement has a column of that name (nothing raised).
  bool HasColumn(const std::string& name) const;
  std::string ColumnName(int column) const;
  std::string ColumnDeclType(int column) const;
  int ColumnType(int column) const;

  // The default when the column is NULL.
  int IntColumn(int column, int null_value = 0) const;
  int IntColumn(const std::string& name, int null_value = 0) const;
  int64_t Int64Column(int column, int64_t null_value = 0) const;
  int64_t Int64Column(const std::string& name, int64_t null_value = 0) const;
  double DoubleColumn(int column, double null_value = 0.0) const;
  double DoubleColumn(const std::string& name, double null_value = 0.0) const;
  std::string TextColumn(int column, const std::string& null_value = std::string()) const;
  std::string TextColumn(const std::string& name, const std::string& null_value = std::string()) const;
  std::string BlobColumn(int column) const;
  std::string BlobColumn(const std::string& name) const;
  bool IsNull(int column) const;
  bool IsNull(const std::string& name) const;

  bool IsAtEnd() const;
  void StepRow();
  // Releases the statement (when owned); errors are ignored.
  void Finalize() noexcept;

 private:
  void CheckStatement() const;
  void CheckColumn(int column) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool at_end_ = true;
  int columns_ = 0;
  bool owns_ = false;
};

// A whole result held in memory (sqlite3_get_table); moving hands the array over.
class CppSQLite3Table {
 public:
  CppSQLite3Table() = default;
  CppSQLite3Table(char** results, int rows, int columns);
  CppSQLite3Table(CppSQLite3Table&& other) noexcept;
  CppSQLite3Table& operator=(CppSQLite3Table&& other) noexcept;
  CppSQLite3Table(const CppSQLite3Table&) = delete;
  CppSQLite3Table& operator=(const CppSQLite3Table&) = delete;
  virtual ~CppSQLite3Table();

  int RowCount() const;
  int ColumnCount() const;
  std::string ColumnName(int column) const;
  void SetRow(int row);
  // Cells of the current row; a NULL cell gives the default.
  std::string TextColumn(int column, const std::string& null_value = std::string()) const;
  std::string TextColumn(const std::string& name, const std::string& null_value = std::string()) const;
  int IntColumn(int column, int null_value = 0) const;
  int IntColumn(const std::string& name, int null_value = 0) const;
  double DoubleColumn(int column, double null_value = 0.0) const;
  double DoubleColumn(const std::string& name, double null_value = 0.0) const;
  bool IsNull(int column) const;
  bool IsNull(const std::string& name) const;
  void Finalize() noexcept;

 private:
  void CheckResults() const;
  int Index(const std::string& name) const;
  const char* Cell(int column) const;

  int columns_ = 0;
  int rows_ = 0;
  int current_ = 0;
  char** results_ = nullptr;
};

// A prepared statement with 1-based parameters. Moving hands the statement over.
class CppSQLite3Statement {
 public:
  CppSQLite3Statement() = default;
  CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
  CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement(const CppSQLite3Statement&) = delete;
  CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
  virtual ~CppSQLite3Statement();

  void Bind(int param, int value);
  void Bind(int param, int64_t value);
  void Bind(int param, double value);
  // Bound with its length, so zero bytes and any other byte are kept.
  void Bind(int param, const std::string& value);
  void Bind(int param, const char* value);
  void BindBlob(int param, const void* data, int size);
  void BindNull(int param);

  // Steps once, then resets; the number of changed rows. A step that does not finish raises.
  int Execute();
  // A cursor on the first row that borrows the statement: keep this object alive while it is used.
  CppSQLite3Query RunQuery();
  // The same, but the cursor takes the statement over and this object is left empty.
  CppSQLite3Query TakeQuery();
  void Reset();
  void Finalize();

 private:
  void CheckDB() const;
  void CheckStatement() const;
  sqlite3_stmt* StepFirst(bool& at_end);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One connection. Every operation on a closed connection raises "Database not open".
class CppSQLite3DB {
 public:
  CppSQLite3DB() = default;
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  virtual ~CppSQLite3DB();

  // Opens (and creates a missing file); sets the busy timeout.
  void Open(const std::string& path);
  // The same with sqlite3_open_v2 flags, e.g. SQLITE_OPEN_READONLY.
  void Open(const std::string& path, int flags);
  void Close() noexcept;
  bool IsOpen() const { return db_ != nullptr; }

  // Runs fixed statement text (all its statements); the number of changed rows. Values never go
  // into this text: use Prepare and bind them.
  int Execute(const std::string& sql);
  // Prepares and steps once; the cursor owns its statement.
  CppSQLite3Query RunSelect(const std::string& sql);
  // First column of the first row read as atoi does.
  int ScalarInt(const std::string& sql);
  bool TableExists(const std::string& table);
  CppSQLite3Table LoadTable(const std::string& sql);
  CppSQLite3Statement Prepare(const std::string& sql);
  void SetBusyTimeout(int milliseconds);
  int64_t LastInsertId();
  sqlite3* Handle() const { return db_; }

 private:
  void CheckDB() const;
  sqlite3_stmt* Compile(const std::string& sql);

  sqlite3* db_ = nullptr;
  int busy_timeout_ms_ = 60000;
};

// Binary data for a text column: an encoding without zero bytes and without apostrophes.
class SqlBinaryText {
 public:
  void SetBinary(const uint8_t* data, int size);
  const std::string& GetEncoded();
  void SetEncoded(const std::string& text);
  // Raises "Cannot decode binary" when the encoded text is not a valid encoding.
  const std::vector<uint8_t>& GetBinary();

  static std::string Encode(const uint8_t* data, int size);
  // False when the text is not a valid encoding.
  static bool Decode(const std::string& text, std::vector<uint8_t>& out);

 private:
  std::string encoded_;
  std::vector<uint8_t> binary_;
  bool encoded_valid_ = false;
  bool binary_valid_ = false;
};

// A text formatted by sqlite3_vmprintf (%q, %Q and %w quote for SQL).
class SqlFormatBuffer {
 public:
  SqlFormatBuffer() = default;
  SqlFormatBuffer(const SqlFormatBuffer&) = delete;
  SqlFormatBuffer& operator=(const SqlFormatBuffer&) = delete;
  ~SqlFormatBuffer() { Clear(); }
  const char* Format(const char* format, ...);
  void Clear() noexcept;
  const char* Text() const { return text_ ? text_ : ""; }

 private:
  char* text_ = nullptr;
};
