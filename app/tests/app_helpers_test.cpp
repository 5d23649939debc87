// Tests of the application helpers: time window, equalising scale, file times, folders and GUID texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <set>

#include "app/app_helpers.h"
#include "app/tests/app_test_util.h"
#include "lib/dolvapi/src/dolvConvert.h"

using namespace dolv;

// A time before 1072911600, the start of 2004 in UTC+1, is outside even an open window unless
// showOld is set. Both ends of the window belong to it: with start, end and t all 1072911600 the
// time is inside. The last two rows miss by one second and are refused although showOld is set, so
// that flag lifts only the 2004 limit.
TEST(AppHelpers, TimeWindow) {
  struct Case {
    int64_t t, start, end;
    bool showOld, inside;
  };
  const Case cases[] = {
      {1072911599, 0, 2000000000, false, false},  // the last second of 2003 (UTC+1)
      {1072911600, 0, 2000000000, false, true},
      {1072911599, 0, 2000000000, true, true},
      {1072911600, 1072911600, 1072911600, false, true},
      {1500000000, 1500000001, 1600000000, true, false},
      {1600000001, 1500000000, 1600000000, true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsInTimeWindow(c.t, c.start, c.end, c.showOld), c.inside) << c.t;
}

// With the flag off the raw value comes back unchanged (77 stays 77). With it on, the expected
// value is the library's own percentage cut to an int, so this checks the hand-over and not the
// formula.
TEST(AppHelpers, EqualisingScaleAndCellsPerModule) {
  EXPECT_EQ(ScaleEqualisingValue(false, ModuleC20, 100, 77), 77);
  for (uint8_t raw : {0, 10, 128, 255})
    EXPECT_EQ(ScaleEqualisingValue(true, ModuleC30, 200, raw), static_cast<int>(impcPercentFor(ModuleC30, 200, raw)));
  EXPECT_EQ(GetCellsPerModule(ModuleC20, 4), 6);
  EXPECT_EQ(GetCellsPerModule(ModuleCSYM, 6), 12);
  EXPECT_EQ(GetCellsPerModule(ModuleC30, 3), 3);
  // A pair the device library does not know.
  EXPECT_EQ(GetCellsPerModule(77, 4), 6);
}

// A file dated before 1970 (an archive without dates) gives 0 instead of failing.
TEST(AppHelpers, FileTimesBefore1970GiveZero) {
  TempDir tmp;
  const std::string file = tmp.file("old.log");
  WriteText(file, "x");
  struct timeval times[2] = {{-315619200, 0}, {-315619200, 0}};  // 1960-01-01
  ASSERT_EQ(utimes(file.c_str(), times), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Proves that the file system really stored a negative time; without it, the zero expected below
  // could come from a clamped date.
  ASSERT_LT(st.st_mtime, 0);
  EXPECT_EQ(GetFileModifiedTime(file), 0);
  EXPECT_EQ(FileTimeToLocalTime(-1), 0);
  EXPECT_EQ(FileTimeToLocalTime(-2208988800LL), 0);  // 1900

  struct timeval recent[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimes(file.c_str(), recent), 0);
  EXPECT_EQ(GetFileModifiedTime(file), 1700000000);
  // A missing file gives 0 as well, so callers cannot tell it from a file dated before 1970.
  EXPECT_EQ(GetFileModifiedTime(tmp.file("missing")), 0);
}

TEST(AppHelpers, FolderCreationTimeAndEnsureDirectory) {
  TempDir tmp;
  const std::string folder = tmp.file("a/b/c");
  EnsureDirectory(folder);
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  EnsureDirectory(folder);  // an existing folder is left alone
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const int64_t created = GetFolderCreationTime(folder);
  // The clock is read after the folder was made, so its time may lie slightly before now; a minute
  // either way allows for that.
  EXPECT_GE(created, now - 60);
  EXPECT_LE(created, now + 60);
  EXPECT_EQ(GetFolderCreationTime(tmp.file("missing")), 0);
}

namespace {

// "{8-4-4-4-12}" with upper-case hex digits.
bool IsGuidText(const std::string& g) {
  // 38 is 32 hex digits, 4 hyphens and 2 braces. The size is tested first, so front(), back() and
  // the indexes below stay within the text.
  if (g.size() != 38 || g.front() != '{' || g.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
    const char c = g[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

TEST(AppHelpers, GuidTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    // A text already in the target must be replaced: appending would give 41 characters and fail
    // the size check.
    std::string g = "old";
    ASSERT_EQ(CreateGuidString(g), kResultOk);
    ASSERT_EQ(g.size(), 38u);
    ASSERT_TRUE(IsGuidText(g)) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 1000u);
  std::string text = "old";
  const uint8_t bytes[16] = {0x6b, 0x29, 0xfc, 0x40, 0xca, 0x47, 0x10, 0x67,
                             0xb3, 0x1d, 0x00, 0xdd, 0x01, 0x06, 0x62, 0xda};
  // The bytes appear in the order they are stored, without swapping in the first three groups: 6b
  // 29 fc 40 becomes 6B29FC40.
  EXPECT_EQ(GuidToText(&text, bytes), kResultOk);
  EXPECT_EQ(text, "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  // Checks the checker: lower case must fail, or the loop above would not prove upper case.
  EXPECT_FALSE(IsGuidText("{6b29fc40-ca47-1067-b31d-00dd010662da}"));
  EXPECT_EQ(GuidToText(nullptr, bytes), kResultPointer);
}
