// Runs the folder listing, import and export fuzz target over folders of every kind of entry and a fixed number of
// their mutations.
#include <gtest/gtest.h>

#include "logdata/tests/fuzz/folderImportFuzzTarget.cpp"
#include "tests/common/fuzz_driver.h"

namespace {

TEST(FolderImportFuzz, SeededMutationsOfFolders) {
  // Two bytes an entry: kind (0 file, 1 placeholder, 2 link, 3 subfolder, 4 empty file, 5 pipe, 6 cut placeholder),
  // then name (low four bits) and, for a link, its target (high four bits).
  const std::vector<fuzzdriver::Bytes> seeds = {
      // A placeholder, and a link to it named like the device folder's log.
      {1, 0x02, 2, 0x00},
      // A file, a subfolder, links (one by way of another) to a placeholder, a pipe named like the ring index.
      {0, 0x04, 3, 0x05, 1, 0x02, 2, 0x21, 2, 0x30, 5, 0x03},
      // A placeholder cut short (data), an empty file, a link out of the source folder and one to the device folder's
      // own log, the ring index, a subfolder.
      {6, 0x00, 4, 0x02, 2, 0x21, 2, 0x44, 0, 0x03, 3, 0x05},
  };
  const std::vector<std::string> tokens = {std::string("\x01\x00", 2), std::string("\x02\x00", 2), "\x02\x10",
                                           "\x02\x21", "\x03\x05", "\x05\x03", "\x06\x01"};
  fuzzdriver::Run(&FuzzFolderImport, seeds, tokens, 1000, 20250101, "folder");
}

}  // namespace
