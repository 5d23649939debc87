// The host and port an adapter address names, and the forms refused.
#include <gtest/gtest.h>

#include <string>

#include "app/device_address.h"
#include "app/device_conf_dialog.h"

namespace {

using dolv::DeviceAddress;
using dolv::ParseDeviceAddress;

// Brackets are dropped from the host, while a trailing dot stays. The port is read as decimal
// whatever zeros lead it, so "00080" gives 80.
TEST(DeviceAddress, HostAndPortOfEachForm) {
  struct Case {
    const char* text;
    const char* host;
    // 0 means that the address names no port, which is why "adapter:0" is among the refused forms
    // below.
    int port;
  };
  const Case cases[] = {
      {"10.0.0.2", "10.0.0.2", 0},
      {"10.0.0.2:2121", "10.0.0.2", 2121},
      {"dolv-7.example.org:22", "dolv-7.example.org", 22},
      {"adapter.", "adapter.", 0},
      {"adapter:00080", "adapter", 80},
      {"adapter:65535", "adapter", 65535},
      // Without brackets an IPv6 address never carries a port, however its last group reads.
      {"::1", "::1", 0},
      {"fe80::1", "fe80::1", 0},
      {"fe80::1:2121", "fe80::1:2121", 0},
      {"::ffff:10.0.0.2", "::ffff:10.0.0.2", 0},
      {"[::1]", "::1", 0},
      {"[fe80::1]:2121", "fe80::1", 2121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new record for each row, so no host or port carries over from the row before.
    DeviceAddress a;
    ASSERT_TRUE(ParseDeviceAddress(c.text, &a));
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    // The yes-or-no check must agree with the parser, here and for the refused forms.
    EXPECT_TRUE(dolv::IsValidDeviceAddress(c.text));
  }
}

TEST(DeviceAddress, FormsThatNameNoAdapterAreRefused) {
  const std::string refused[] = {"",
                                 "adapter:",
                                 "adapter:0",
                                 "adapter:65536",
                                 "adapter:123456",
                                 "adapter:21a",
                                 "adapter:-21",
                                 "a:b:80",
                                 "[::1]:",
                                 "[::1",
                                 "::1]:80",
                                 "[::1]x",
                                 "[::1]:80:80",
                                 "[10.0.0.2]:80",
                                 "fe80::1:70000:1",
                                 "fe80::1%eth0",
                                 " adapter",
                                 "two words",
                                 "a/b",
                                 "user@adapter",
                                 "999.1.1.1",
                                 "123",
                                 "-adapter",
                                 "adapter-.org",
                                 "a..b",
                                 std::string(64, 'a') + ".org",
                                 std::string(250, 'a') + ".org:21",
                                 // A NUL or another control byte after (or in) an address that is valid up to it.
                                 std::string("1.2.3.4\0junk", 12),
                                 std::string("1.2.3.4\0", 8),
                                 std::string("::1\0", 4),
                                 std::string("adapter\0:21", 11),
                                 "adapter\t",
                                 "10.0.0.2\n",
                                 "[::1]:80\x7f"};
  // The texts go in as std::string, so the bytes after a NUL reach the parser too.
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    DeviceAddress a;
    // A marker to show that a refusal leaves the caller's host alone, even where the text begins
    // with a usable host, as "adapter:65536" does.
    a.host = "untouched";
    EXPECT_FALSE(ParseDeviceAddress(text, &a));
    EXPECT_EQ(a.host, "untouched");
    EXPECT_FALSE(dolv::IsValidDeviceAddress(text));
  }
}

}  // namespace
