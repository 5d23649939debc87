// Tests of the GUID texts: Windows form, byte order of the groups, uniqueness.
#include "support/guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(Guid, TextFormGroupsBytesInOrder) {
  // The bytes appear in the order stored: 3f 25 04 e0 gives 3F2504E0. A Windows GUID structure on
  // a little-endian machine would have its first three groups swapped.
  const uint8_t bytes[16] = {0x3f, 0x25, 0x04, 0xe0, 0x4f, 0x89, 0x41, 0xd3,
                             0x9a, 0x0c, 0x03, 0x05, 0xe8, 0x2c, 0x33, 0x01};
  EXPECT_EQ(qstd::GuidToText(bytes), "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}");
}

TEST(Guid, CreatedTextsAreBracedUpperCaseAndDistinct) {
  const std::regex form("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    // Old content must be replaced, not appended to.
    std::string text = "old";
    ASSERT_TRUE(qstd::GuidCreateString(text));
    ASSERT_TRUE(std::regex_match(text, form)) << text;
    // Index 15 follows the brace, 8 digits, a dash, 4 digits and a dash.
    EXPECT_EQ(text[15], '4') << text;  // version nibble
    EXPECT_TRUE(qstd::GuidIsText(text));
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Guid, TextCheck) {
  EXPECT_TRUE(qstd::GuidIsText("{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"));
  EXPECT_FALSE(qstd::GuidIsText("3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
  EXPECT_FALSE(qstd::GuidIsText("{3F2504E0-4F89-41D3-9A0C-0305E82C330G}"));
  // A 0 replaces the second dash, so the length is still right and only the position check can
  // reject it.
  EXPECT_FALSE(qstd::GuidIsText("{3F2504E0-4F89041D3-9A0C-0305E82C3301}"));
  EXPECT_FALSE(qstd::GuidIsText(""));
}

}  // namespace
