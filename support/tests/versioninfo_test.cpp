// Tests of the version information read back from the generated version block.
#include "support/versioninfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/sysfiles.h"

using qwin::CQVersionInfo;

namespace {
// The version that the top-level CMakeLists.txt gives the project, e.g. "0.1.0".
std::string ProjectVersion() {
  // Read from the source tree at run time, so the expected version follows the build file. A file
  // that cannot be opened leaves the text empty, and the result is then empty too.
  std::ifstream in(std::string(DOLV_SOURCE_DIR) + "/CMakeLists.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string key = "project(dolvview VERSION ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  // The version ends at the first character that is neither digit nor dot: "0.1.0 LANGUAGES" gives
  // "0.1.0".
  return text.substr(start, text.find_first_not_of("0123456789.", start) - start);
}
}  // namespace

TEST(VersionInfo, DefaultObjectReadsTheProgramsOwnBlock) {
  CQVersionInfo info;
  EXPECT_EQ(info.GetInternalName(), "dolvview");
  EXPECT_FALSE(info.GetProductName().empty());
  EXPECT_FALSE(info.GetLegalCopyright().empty());
  EXPECT_FALSE(info.GetString("FileDescription").empty());
  EXPECT_EQ(info.Translation(), 0x040904B0u);
  EXPECT_EQ(info.GetString("NoSuchValue"), "");
  EXPECT_EQ(info.GetString("InternalName", 0x04070000u), "") << "a translation the block lacks";
  EXPECT_EQ(info.GetString("InternalName", 0x040904B0u), "dolvview");
  const std::string version = ProjectVersion();
  // Stops here because an empty version would make the prefix check below pass for any text.
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(info.GetString("ProductVersion"), version);
  EXPECT_EQ(info.GetFileVersionText().rfind(version, 0), 0u) << "file version starts with the project's";
  EXPECT_EQ(info.GetProductVersion(), info.GetFileVersion());
  std::string dotted = info.GetFileVersionText();
  std::replace(dotted.begin(), dotted.end(), '.', ',');
  EXPECT_EQ(dotted, info.GetFileVersion());
  qwin::CQFixedFileInfo fixed {};
  ASSERT_TRUE(info.GetFixedInfo(&fixed));
  EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
}

TEST(VersionInfo, OtherFilesHaveNoBlock) {
  CQVersionInfo info;
  EXPECT_FALSE(info.LoadFile("/bin/sh"));
  EXPECT_FALSE(info.LoadFile(""));
  // Translation() does not load a block itself, unlike the string readers, so it must be checked
  // before any of them is called.
  EXPECT_EQ(info.Translation(), 0u) << "unchanged by the failed load";
  EXPECT_TRUE(info.LoadFile(qstd::SysGetModuleFileName()));
  EXPECT_TRUE(info.Load(reinterpret_cast<const void*>(&qstd::SysGetModuleFileName)));
  info.Release();
  EXPECT_EQ(info.Translation(), 0u);
  EXPECT_EQ(info.GetInternalName(), "dolvview") << "readers load the program's block again";
}

TEST(VersionInfo, Banner) {
  CQVersionInfo info;
  const std::string line = info.GetProductName() + " - dolvview V" + info.GetFileVersionText();
  EXPECT_EQ(CQVersionInfo::GetBanner(false), line);
  EXPECT_EQ(CQVersionInfo::GetBanner(true), line + "\n" + info.GetLegalCopyright() + "\n");
}
