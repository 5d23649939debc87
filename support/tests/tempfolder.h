// Test helper: a fresh temporary folder per test, registered as an owned folder and removed afterwards.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/dirwalk.h"

class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps parallel runs apart: test B of suite A in process 123 gets
    // dolv_A_B_123.
    root_ = std::filesystem::temp_directory_path() /
            ("dolv_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(qwin::DirAddOwnedRoot(root_.string()));
  }
  void TearDown() override {
    qwin::DirRemoveOwnedRoot(root_.string());
    // With an error code, a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Pass a relative path: joining an absolute one would drop root_ and point outside the folder.
  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }
  void Write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((root_ / rel).parent_path());
    // The temporary stream closes at the end of this statement, so the text can be read back on
    // return; an existing file is replaced.
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  void MakeDir(const std::string& rel) { std::filesystem::create_directories(root_ / rel); }
  bool Exists(const std::string& rel) const {
    // The link itself is examined, not its target, so a dangling symlink still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(root_ / rel));
  }
  std::filesystem::path root_;
};

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}
