// The tests' own temporary folder: its clean-up stays inside it, whatever links a test left there.
#include <sys/stat.h>

#include <filesystem>

#include "app/tests/app_test_util.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A transfer test leaves links to files outside its folder (a server's tree may hold any); a folder a test
// locked must still go. The targets, in a folder of this test, keep their modes and contents.
TEST(TempDirCleanUp, NeverFollowsALinkOutOfTheFolder) {
  TempDir outside;
  const std::string file = outside.file("passwd");
  const std::string folder = outside.file("keep");
  WriteText(file, "root:x:0:0\n");
  fs::create_directories(folder);
  WriteText(folder + "/inner.txt", "inner");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  
  std::string gone;
  {
    TempDir dir;
    gone = dir.path();
    fs::create_directories(dir.file("logs/locked"));
    fs::create_symlink(file, dir.file("logs/dolv20261206.log"));
    fs::create_symlink(folder, dir.file("logs/folder"));
    fs::create_symlink(outside.path(), dir.file("up"));
    fs::create_symlink(file, dir.file("logs/locked/inner.log"));
    ASSERT_EQ(::chmod(dir.file("logs/locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod(outside.path().c_str(), 0500), 0);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_EQ(ModeOf(file), 0644u);
  EXPECT_EQ(ReadText(file), "root:x:0:0\n");
  EXPECT_EQ(ModeOf(folder), 0555u);
  EXPECT_EQ(ReadText(folder + "/inner.txt"), "inner");
  EXPECT_EQ(ModeOf(outside.path()), 0500u);
}

}  // namespace
