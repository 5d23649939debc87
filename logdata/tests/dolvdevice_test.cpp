// Tests of the device record: the password byte map, copy and move.
#include "logdata/dolvdevice.h"

#include <gtest/gtest.h>

#include "devdb_test_support.h"

namespace {

CDolvDevice FullDevice() {
  CDolvDevice d;
  d.id = "{00000000-0000-4000-8000-000000000001}";
  d.name = "Site";
  d.desc = "desc";
  d.ip = "10.0.0.1";
  d.dst = "/data/site";
  d.user = "admin";
  d.pwd = "secret";
  d.fwver = "1.2";
  d.hardware_version = "hw";
  d.software_version = "sw";
  d.backend = "be";
  d.dlrange = 3;
  d.tz = 7;
  d.port = 22;
  d.sync = 1;
  d.flags = 1;
  d.timeout = 3000;
  d.date = 5000000000LL;
  d.httpport = 443;
  d.devtype = 2;
  return d;
}

TEST(DolvDevice, PasswordMapTable) {
  EXPECT_EQ(DolvPasswordMap("abc"), std::string("\x3F\x3E\x3D"));
  EXPECT_EQ(DolvPasswordMap(std::string("\x3F\x3E\x3D")), "abc");
  EXPECT_EQ(DolvPasswordMap("y"), "'");  // why the mapped value must never be pasted into SQL
  EXPECT_EQ(DolvPasswordMap(std::string(1, '\xA0')), std::string(1, '\0'));
  // Every byte survives the round trip, the zero byte and 160 included, and the length is kept.
  const std::string all = devdb_test::AllBytes();
  const std::string mapped = DolvPasswordMap(all);
  ASSERT_EQ(mapped.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<uint8_t>(mapped[b]), static_cast<uint8_t>((160 - b) & 0xFF));
  EXPECT_EQ(DolvPasswordMap(mapped), all);

  // The C form stops at the terminating zero, as stored rows of older files expect.
  char out[8];
  DolvPasswordMap(out, "abc");
  EXPECT_STREQ(out, "\x3F\x3E\x3D");
  DolvPasswordMap(out, nullptr);
  EXPECT_STREQ(out, "");
}

TEST(DolvDevice, CopyMoveAndDefaults) {
  const CDolvDevice empty;
  EXPECT_TRUE(empty.id.empty() && empty.pwd.empty() && empty.backend.empty());
  EXPECT_EQ(empty.date, 0);
  EXPECT_EQ(empty.dlrange, 0);
  EXPECT_EQ(empty.timeout, 0);

  const CDolvDevice full = FullDevice();
  CDolvDevice copy(full);
  EXPECT_EQ(copy, full);
  CDolvDevice assigned;
  assigned = full;
  EXPECT_EQ(assigned, full);
  CDolvDevice& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned, full);

  CDolvDevice source = full;
  CDolvDevice target;
  target.MoveFrom(source);
  EXPECT_EQ(target, full);
  EXPECT_TRUE(source.id.empty() && source.name.empty() && source.desc.empty() && source.ip.empty() &&
              source.dst.empty() && source.user.empty() && source.pwd.empty() && source.fwver.empty() &&
              source.hardware_version.empty() && source.software_version.empty() && source.backend.empty());
  EXPECT_EQ(source.dlrange, 3);
  EXPECT_EQ(source.tz, 7);
  EXPECT_EQ(source.port, 22);
  EXPECT_EQ(source.sync, 1);
  EXPECT_EQ(source.flags, 1);
  EXPECT_EQ(source.timeout, 3000);
  EXPECT_EQ(source.date, 5000000000LL);
  EXPECT_EQ(source.httpport, 443);
  EXPECT_EQ(source.devtype, 2);

  CDolvDevice moved(std::move(target));
  EXPECT_EQ(moved, full);
  EXPECT_TRUE(target.name.empty());
}

}  // namespace
