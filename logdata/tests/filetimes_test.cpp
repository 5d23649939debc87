// Tests of the file and folder times: times before 1970 give 0 instead of failing.
#include "logdata/filetimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>

#include "devdb_test_support.h"

namespace {

// Checks the file and folder time queries against a real temporary folder. A subfolder made during
// the test must report a creation time near the current clock, missing paths must give 0, and one
// file is stamped repeatedly with chosen times to compare what comes back.
TEST(FileTimes, FolderCreationAndModifiedTimes) {
  devdb_test::TempFolder folder;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const std::string sub = folder.File("Site1");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const int64_t created = DolvFolderCreationTime(sub);
  EXPECT_GE(created, now - 60);
  EXPECT_LE(created, now + 60);
  EXPECT_EQ(DolvFolderCreationTime(folder.File("missing")), 0);
  EXPECT_EQ(DolvFileModifiedTime(folder.File("missing")), 0);

  const std::string file = folder.File("old.log");
  devdb_test::WriteFile(file, "x");
  struct Case {
    int64_t seconds;
    int64_t expected;
  };
  // 1969-12-31 23:59:59, 1901-12-14, the epoch itself, and a time after 2038.
  const Case cases[] = {{-1, 0}, {-2147483648LL, 0}, {0, 0}, {86400, 86400}, {4102444800LL, 4102444800LL}};
  for (const Case& c : cases) {
    // utimensat takes the access time first and the modification time second, so the second entry
    // carries the value under test.
    struct timespec times[2] = {{static_cast<time_t>(c.seconds), 0}, {static_cast<time_t>(c.seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(DolvFileModifiedTime(file), c.expected) << c.seconds;
  }
}

}  // namespace
