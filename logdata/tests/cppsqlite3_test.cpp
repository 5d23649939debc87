// Tests of the SQLite wrapper against a real database file: errors, cursors, tables, bound statements, binary text.
#include "logdata/cppsqlite3.h"

#include <gtest/gtest.h>

#include <random>

#include "support/strutil.h"
#include "devdb_test_support.h"

namespace {

using devdb_test::SqliteOk;
using devdb_test::TempFolder;

// Turns a wrapper exception into its code so that a test can compare it. A call that throws
// nothing gives -1, which differs from the codes expected here, and leaves message as it was.
// Exceptions of other types pass through to the test framework.
int CodeOf(const std::function<void()>& work, std::string* message = nullptr) {
  try {
    work();
  } catch (const CppSQLite3Exception& e) {
    if (message) *message = e.ErrorMessage();
    return e.ErrorCode();
  }
  return -1;
}

TEST(CppSQLite3, ExceptionTexts) {
  // The cast gives the null pointer the type of a C string. A null text leaves just the prefix of
  // name and code.
  CppSQLite3Exception constraint(19, static_cast<const char*>(nullptr));
  EXPECT_EQ(constraint.ErrorCode(), 19);
  EXPECT_STREQ(constraint.ErrorMessage(), "SQLITE_CONSTRAINT[19]: ");
  CppSQLite3Exception copy(constraint);
  EXPECT_STREQ(copy.ErrorMessage(), "SQLITE_CONSTRAINT[19]: ");
  // A code without a known name still shows its number, so the text stays traceable.
  EXPECT_STREQ(CppSQLite3Exception(26, "x").ErrorMessage(), "UNKNOWN_ERROR[26]: x");
  EXPECT_STREQ(CppSQLite3Exception(1000, "Database not open").ErrorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
  // A message from SQLite's allocator is taken over and freed.
  EXPECT_STREQ(CppSQLite3Exception(1, sqlite3_mprintf("near %s", "x"), true).ErrorMessage(), "SQLITE_ERROR[1]: near x");
  const std::pair<int, const char*> names[] = {{0, "SQLITE_OK"},       {5, "SQLITE_BUSY"},    {8, "SQLITE_READONLY"},
                                               {13, "SQLITE_FULL"},    {25, "SQLITE_RANGE"},  {100, "SQLITE_ROW"},
                                               {101, "SQLITE_DONE"},   {-1, "UNKNOWN_ERROR"}, {99, "UNKNOWN_ERROR"}};
  for (const auto& [code, name] : names) EXPECT_STREQ(CppSQLite3Exception::CodeName(code), name) << code;
}

// Objects with no connection, statement or result behind them must report the wrapper's own code
// 1000 through an exception.
TEST(CppSQLite3, ClosedConnectionAndStatementErrors) {
  CppSQLite3DB db;
  std::string message;
  EXPECT_EQ(CodeOf([&] { db.Execute("select 1;"); }, &message), CPPSQLITE_ERROR);
  EXPECT_EQ(message, "CPPSQLITE_ERROR[1000]: Database not open");
  EXPECT_EQ(CodeOf([&] { db.RunSelect("select 1;"); }), CPPSQLITE_ERROR);
  EXPECT_EQ(CodeOf([&] { db.TableExists("dolv"); }), CPPSQLITE_ERROR);
  EXPECT_EQ(CodeOf([&] { db.LastInsertId(); }), CPPSQLITE_ERROR);

  // A default-constructed cursor or statement holds no SQLite statement, and a default-constructed
  // table holds no result, hence the two different messages.
  CppSQLite3Query none;
  EXPECT_EQ(CodeOf([&] { none.IsAtEnd(); }, &message), CPPSQLITE_ERROR);
  EXPECT_EQ(message, "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  CppSQLite3Statement empty;
  EXPECT_EQ(CodeOf([&] { empty.Bind(1, 5); }), CPPSQLITE_ERROR);
  CppSQLite3Table table;
  EXPECT_EQ(CodeOf([&] { table.RowCount(); }, &message), CPPSQLITE_ERROR);
  EXPECT_EQ(message, "CPPSQLITE_ERROR[1000]: Null Results pointer");

  TempFolder folder;
  // A folder cannot be opened as a database.
  EXPECT_EQ(CodeOf([&] { db.Open(folder.Path()); }), SQLITE_CANTOPEN);
  // A failed open must leave the object closed, not half open.
  EXPECT_FALSE(db.IsOpen());
}

TEST(CppSQLite3, TableExistsCursorAndNulls) {
  TempFolder folder;
  const std::string path = folder.File("t.db");
  // The tables are made before the wrapper opens the file, so the reads below don't depend on its
  // own write path. The second row is all NULL to exercise the fallbacks.
  ASSERT_EQ(SqliteOk(path, "create table empty(a int); create table t(i int, r real, s text, b blob);"
                           "insert into t values (7, 2.5, 'x', x'00FF'); insert into t values (NULL, NULL, NULL, NULL);"),
            "");
  CppSQLite3DB db;
  db.Open(path);
  EXPECT_TRUE(db.TableExists("empty"));
  EXPECT_TRUE(db.TableExists("t"));
  EXPECT_FALSE(db.TableExists("dolv"));
  EXPECT_FALSE(db.TableExists("t' or '1'='1"));  // a name is a value, never statement text
  EXPECT_EQ(db.ScalarInt("select count(*) from t;"), 2);
  // A query without rows has no scalar to return, so it throws instead of giving 0.
  EXPECT_EQ(CodeOf([&] { db.ScalarInt("select * from empty;"); }), CPPSQLITE_ERROR);
  EXPECT_EQ(CodeOf([&] { db.RunSelect("select * from missing;"); }), SQLITE_ERROR);

  // The cursor already stands on the first row after RunSelect; StepRow is needed only for the
  // rows after it. Ordering by rowid makes the row with values come first.
  CppSQLite3Query q = db.RunSelect("select i, r, s, b from t order by rowid;");
  ASSERT_FALSE(q.IsAtEnd());
  EXPECT_EQ(q.ColumnCount(), 4);
  EXPECT_EQ(q.ColumnIndex("s"), 2);
  EXPECT_EQ(q.ColumnName(3), "b");
  // Lower-casing keeps the check independent of the letter case in which the type is returned.
  EXPECT_EQ(qstd::StrToLower(q.ColumnDeclType(0)), "int");
  EXPECT_EQ(q.IntColumn("i"), 7);
  EXPECT_DOUBLE_EQ(q.DoubleColumn(1), 2.5);
  EXPECT_EQ(q.TextColumn(2), "x");
  // The length is given because the first byte is zero; without it the expected string would be
  // empty.
  EXPECT_EQ(q.BlobColumn("b"), std::string("\0\xFF", 2));
  std::string message;
  // Four columns have indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(CodeOf([&] { q.IntColumn(4); }, &message), CPPSQLITE_ERROR);
  EXPECT_EQ(message, "CPPSQLITE_ERROR[1000]: Invalid field index requested");
  EXPECT_EQ(CodeOf([&] { q.IntColumn("I"); }, &message), CPPSQLITE_ERROR);  // names compare exactly
  EXPECT_EQ(message, "CPPSQLITE_ERROR[1000]: Invalid field name requested");
  EXPECT_EQ(CodeOf([&] { q.IntColumn(-1); }), CPPSQLITE_ERROR);

  q.StepRow();
  ASSERT_FALSE(q.IsAtEnd());
  EXPECT_TRUE(q.IsNull(0));
  // For a NULL column the second argument comes back, which lets a caller tell NULL from a stored
  // 0.
  EXPECT_EQ(q.IntColumn(0, -5), -5);
  EXPECT_DOUBLE_EQ(q.DoubleColumn("r", 9.5), 9.5);
  EXPECT_EQ(q.TextColumn("s", "none"), "none");
  EXPECT_EQ(q.ColumnType(3), SQLITE_NULL);
  q.StepRow();
  EXPECT_TRUE(q.IsAtEnd());

  // Moving hands the statement over.
  CppSQLite3Query first = db.RunSelect("select 1;");
  CppSQLite3Query second = std::move(first);
  // The source of the move is left without a statement, so using it throws like a
  // default-constructed cursor.
  EXPECT_EQ(CodeOf([&] { first.IsAtEnd(); }), CPPSQLITE_ERROR);
  EXPECT_EQ(second.IntColumn(0), 1);
}

TEST(CppSQLite3, LoadTable) {
  TempFolder folder;
  const std::string path = folder.File("t.db");
  ASSERT_EQ(SqliteOk(path, "create table t(a int, b text); insert into t values (1, '1.5'), (NULL, 'y');"), "");
  CppSQLite3DB db;
  db.Open(path);
  // The rows are addressed by index here, starting at row 0, in contrast to the forward-stepping
  // cursor.
  CppSQLite3Table table = db.LoadTable("select a, b from t order by rowid;");
  EXPECT_EQ(table.RowCount(), 2);
  EXPECT_EQ(table.ColumnCount(), 2);
  EXPECT_EQ(table.ColumnName(1), "b");
  EXPECT_EQ(table.IntColumn(0), 1);
  // Column b holds the text '1.5', so this also covers the conversion from text to a number.
  EXPECT_DOUBLE_EQ(table.DoubleColumn("b"), 1.5);
  table.SetRow(1);
  EXPECT_TRUE(table.IsNull("a"));
  EXPECT_EQ(table.IntColumn(0, 42), 42);
  EXPECT_EQ(table.TextColumn(1), "y");
  std::string message;
  // With two rows the valid indexes are 0 and 1.
  EXPECT_EQ(CodeOf([&] { table.SetRow(2); }, &message), CPPSQLITE_ERROR);
  EXPECT_EQ(message, "CPPSQLITE_ERROR[1000]: Invalid row index requested");
  EXPECT_EQ(CodeOf([&] { table.TextColumn("c"); }), CPPSQLITE_ERROR);
  EXPECT_EQ(CodeOf([&] { db.LoadTable("select * from nothing;"); }), SQLITE_ERROR);
  CppSQLite3Table moved = std::move(table);
  EXPECT_EQ(moved.RowCount(), 2);
  // The result moved away with the other object, so the old one reports a null result instead of
  // zero rows.
  EXPECT_EQ(CodeOf([&] { table.RowCount(); }), CPPSQLITE_ERROR);
}

TEST(CppSQLite3, BoundTextKeepsEveryByte) {
  TempFolder folder;
  const std::string path = folder.File("t.db");
  CppSQLite3DB db;
  db.Open(path);
  db.Execute("create table t(s text, n int, d real, b blob);");
  // The length 33 takes in the zero byte after the dashes and the literal's own closing zero;
  // without a length the text would end after 27 characters. The quote and the drop statement
  // would do damage if the text were spliced into SQL.
  const std::string tricky = std::string("O'Brien'); drop table t; --\0tail", 33) + devdb_test::AllBytes();
  CppSQLite3Statement insert = db.Prepare("insert into t values (?1, ?2, ?3, ?4);");
  insert.Bind(1, tricky);
  // 5000000000 is above the 32-bit range, so a narrowing anywhere on the way would change it.
  insert.Bind(2, int64_t{5000000000});
  insert.Bind(3, 0.25);
  insert.BindBlob(4, "\0\1", 2);
  EXPECT_EQ(insert.Execute(), 1);
  // SQLite refuses to bind on a statement that has been stepped and not reset, so Execute has to
  // leave it ready for new values. Bindings survive a reset, which is why all four parameters are
  // set again.
  insert.Bind(1, "second");
  insert.BindNull(2);
  insert.Bind(3, 1.0);
  insert.BindNull(4);
  EXPECT_EQ(insert.Execute(), 1);
  EXPECT_EQ(db.LastInsertId(), 2);
  std::string message;
  // The statement has parameters 1 to 4, so index 5 is out of range.
  EXPECT_EQ(CodeOf([&] { insert.Bind(5, 1); }, &message), SQLITE_RANGE);
  EXPECT_EQ(message, "SQLITE_RANGE[25]: Error binding int param");

  // The peer sees the same bytes.
  EXPECT_EQ(SqliteOk(path, "select hex(s), n, typeof(s) from t where rowid = 1;"),
            devdb_test::Hex(tricky) + "|5000000000|text");

  // The row is found only if the bound text equals the stored text in every byte, including those
  // after the first zero.
  CppSQLite3Statement select = db.Prepare("select s, n from t where s = ?1;");
  select.Bind(1, tricky);
  CppSQLite3Query q = select.RunQuery();
  ASSERT_FALSE(q.IsAtEnd());
  EXPECT_EQ(q.TextColumn(0), tricky);
  EXPECT_EQ(q.Int64Column(1), 5000000000);
  q.StepRow();
  EXPECT_TRUE(q.IsAtEnd());
  select.Reset();

  // A cursor that takes the statement over outlives the statement object.
  CppSQLite3Query taken;
  {
    CppSQLite3Statement again = db.Prepare("select count(*) from t;");
    taken = again.TakeQuery();
    // Once the cursor has taken the statement, the old object is empty and throws.
    EXPECT_EQ(CodeOf([&] { again.Execute(); }), CPPSQLITE_ERROR);
  }
  EXPECT_EQ(taken.IntColumn(0), 2);

  // A failing step reports SQLite's code and text.
  db.Execute("create table u(x int unique);");
  CppSQLite3Statement dup = db.Prepare("insert into u values (1);");
  // The first run inserts 1; the same statement run again then breaks the unique constraint.
  dup.Execute();
  EXPECT_EQ(CodeOf([&] { dup.Execute(); }, &message), SQLITE_CONSTRAINT);
  EXPECT_NE(message.find("UNIQUE constraint failed"), std::string::npos) << message;
  // SQLite resolves table names while preparing, so the error comes before anything is executed.
  EXPECT_EQ(CodeOf([&] { db.Prepare("insert into nowhere values (1);"); }), SQLITE_ERROR);
}

TEST(CppSQLite3, BinaryTextEncoding) {
  EXPECT_EQ(SqlBinaryText::Encode(nullptr, 0), "x");
  // The vector starts filled to show that decoding replaces old content. Empty data is encoded as
  // a lone "x", so the text is never empty.
  std::vector<uint8_t> out{1, 2};
  EXPECT_TRUE(SqlBinaryText::Decode("x", out));
  EXPECT_TRUE(out.empty());

  // 39 is the single quote, which must not appear in the encoded text, not even as its first byte.
  const uint8_t quote = 39;
  const std::string single = SqlBinaryText::Encode(&quote, 1);
  EXPECT_NE(static_cast<uint8_t>(single[0]), 39);
  EXPECT_EQ(single.find('\''), std::string::npos);
  ASSERT_TRUE(SqlBinaryText::Decode(single, out));
  EXPECT_EQ(out, std::vector<uint8_t>{39});

  // The fixed seed repeats the same data on every run, so a failing round can be reproduced.
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> data(random() % 600);
    // Skewed data makes every offset expensive, so the escapes get used.
    for (uint8_t& b : data) b = static_cast<uint8_t>(round % 2 ? random() % 256 : random() % 4);
    const std::string text = SqlBinaryText::Encode(data.data(), static_cast<int>(data.size()));
    // With neither zero bytes nor single quotes the text can stand inside a quoted SQL literal.
    ASSERT_EQ(text.find('\0'), std::string::npos);
    ASSERT_EQ(text.find('\''), std::string::npos);
    // The bound is loose and uses integer division: 508 bytes allow 514 + 3 + 508 = 1025. For
    // empty data the 3 leaves room for the "x".
    ASSERT_LE(text.size(), data.size() * 257 / 254 + 3 + data.size());
    ASSERT_TRUE(SqlBinaryText::Decode(text, out));
    ASSERT_EQ(out, data);
  }

  SqlBinaryText holder;
  // The sample mixes 0, 1 and 39 with ordinary bytes and the highest value, for the round trip
  // through the holder class.
  const uint8_t bytes[] = {0, 1, 39, 40, 255};
  holder.SetBinary(bytes, 5);
  std::string encoded = holder.GetEncoded();
  SqlBinaryText reader;
  reader.SetEncoded(encoded);
  EXPECT_EQ(reader.GetBinary(), std::vector<uint8_t>(bytes, bytes + 5));
  reader.SetEncoded(std::string("A\x01\x07", 3));  // an escape byte followed by no escape code
  std::string message;
  EXPECT_EQ(CodeOf([&] { reader.GetBinary(); }, &message), CPPSQLITE_ERROR);
  EXPECT_EQ(message, "CPPSQLITE_ERROR[1000]: Cannot decode binary");
  // An escape byte at the very end has no code after it. Decode reports this by returning false,
  // while GetBinary throws.
  EXPECT_FALSE(SqlBinaryText::Decode(std::string("A\x01", 2), out));
}

TEST(CppSQLite3, FormatBufferQuotes) {
  SqlFormatBuffer buffer;
  // %q doubles the quote and leaves the outer quotes to the format; %Q writes a null pointer as a
  // bare NULL.
  EXPECT_STREQ(buffer.Format("select '%q', %Q, %d;", "O'Brien", nullptr, 7), "select 'O''Brien', NULL, 7;");
  buffer.Clear();
  // After Clear the text is an empty string, not a null pointer.
  EXPECT_STREQ(buffer.Text(), "");
}

}  // namespace
