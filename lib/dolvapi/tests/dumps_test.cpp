// Tests of the run-time record dumps: the exact lines, unset markers included, read back from the stream
// the trace print writes to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "lib/dolvapi/src/dolvapi.h"
#include "lib/dolvapi/tests/ctlRecords.h"
#include "support/tests/trace_capture.h"
#include "support/xdbg.h"
#include "support/xdbg_testing.h"

namespace {

// Runs `print` with the Information channel written to a temporary file, and returns what the file holds.
std::string traced(const std::function<void()>& print) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  // Clears earlier trace settings first, so that the temporary file receives just what `print`
  // writes.
  XDbgResetForTests();
  XDbgSetFlags(0, 0x01);
  XDbgSetFile(0, f);
  print();
  // Detaches the channel before the file is closed below; a later trace line must not reach a
  // closed stream.
  XDbgResetForTests();
  std::string out;
  // C requires a repositioning call between writing and reading the same stream; this one also
  // starts the read at the first byte.
  std::rewind(f);
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Member order matters: `ctx` and `module` are taken from the helpers declared before them.
// Members are destroyed in reverse, so the module's rings are freed before the context.
class Dumps : public ::testing::Test {
 protected:
  QuietContext context;
  DOLVContext* const ctx = context.ctx;
  TestModule fresh;
  moduleRECORD& module = fresh.m;
};

// Unset numbers hold all-ones markers: 4294967295 is 0xFFFFFFFF, 255 is 0xFF and 65535 is 0xFFFF.
// The values dump adds "(nil)" to such a number, while the header dump prints it without a suffix.
// The alarm word starts at 0 and has no unset form here.
TEST_F(Dumps, FreshModuleShowsItsUnsetMarkers) {
  EXPECT_EQ(traced([&] { DOLVDumpModuleValues(&module.values); }),
            "moduleVALUES:\n"
            " alarm: 0x0\n"
            " temp: 4294967295.0 (nil)\n"
            " volt: 4294967295.000 (nil)\n"
            " byps: 255 (nil)\n"
            " impc: 4294967295.00 (nil)\n");
  EXPECT_EQ(traced([&] { DOLVDumpModuleHeader(&module.header); }),
            "moduleHEADER:\n"
            " addr : 65535\n"
            " type : 0xffffffff\n"
            " hwRev: -1\n"
            " swRev: -1\n");
}

TEST_F(Dumps, ModuleWithValues) {
  // Works on copies of the fixture's header and values. The combined dump prints one heading and
  // then the lines of both parts, without their own headings.
  moduleINFO info{module.header, module.values};
  info.header.addr = 12;
  info.header.type = 20;
  // Six bytes are the five characters and the terminator.
  std::memcpy(info.header.hwRev, "03.04", 6);
  std::memcpy(info.header.swRev, "02.02.07", 8);  // fills the field: no terminator
  info.values.alarm = 0x8041;
  info.values.temp = 25.3;
  info.values.volt = 13.004;
  info.values.byps = 7;
  // A negative value is a real reading, not an unset one, so it prints without "(nil)". The
  // decimals differ by field: one for temp, three for volt, two for impc.
  info.values.impc = -2;
  EXPECT_EQ(traced([&] { DOLVDumpModuleInfo(&info); }),
            "moduleINFO:\n"
            " addr : 12\n"
            " type : 0x14\n"
            " hwRev: 03.04\n"
            " swRev: 02.02.07\n"
            " alarm: 0x8041\n"
            " temp: 25.3 \n"
            " volt: 13.004 \n"
            " byps: 7 \n"
            " impc: -2.00 \n");
}

TEST_F(Dumps, StringRecords) {
  // The name must be in the configuration before the strings are allocated: the test never writes
  // the header's name, yet the dump shows it.
  std::strcpy(ctx->working.strings.stringNames[0], "Battery A");
  ASSERT_EQ(dolvAllocStrings(ctx, 2, &ctx->working.strings), 1);
  stringRECORD& s = ctx->strings[0];
  s.lead = 0x7777;  // the leading word is not the header's size tag
  std::memcpy(s.header.szCurrentSensorHwRev, "04.01", 6);
  std::memcpy(s.header.szCurrentSensorSwRev, "01.02.33", 8);
  s.values.state = 0x80200000;
  // Printed with one decimal, so -12.34 comes out as -12.3; the voltage below keeps three,
  // 270.1234 giving 270.123. The AC current and average voltage are left alone to show their
  // markers.
  s.values.ampDC = -12.34;
  s.values.totalVolt = 270.1234;
  s.values.alarm2 = 0x1020;
  const std::string header =
      " cbSize               : 0x36\n"
      " szName               : Battery A\n"
      " szCurrentSensorHwRev : 04.01\n"
      " szCurrentSensorSwRev : 01.02.33\n";
  const std::string values =
      " state           : 0x80200000\n"
      " amp(DC)         : -12.3 \n"
      " amp(AC)         : 4294967295.0 (nil)\n"
      " total voltage   : 270.123 \n"
      " average voltage : 4294967295.000 (nil)\n"
      " alarm : 0x0\n"
      " alarm2: 0x1020\n";
  EXPECT_EQ(traced([&] { DOLVDumpStringInfo(&s); }), "stringINFO:\n" + header + values);
  EXPECT_EQ(traced([&] { DOLVDumpStringHeader(&s.header); }), "stringHEADER:\n" + header);
  EXPECT_EQ(traced([&] { DOLVDumpStringValues(&s.values); }), "stringVALUES:\n" + values);
}

TEST_F(Dumps, SystemRecords) {
  systemINFO* info = DOLVGetSystemInfo(ctx);
  info->header.moduleType = 20;
  info->header.moduleVolt = 4;
  // 0x15 is 0x10 + 0x04 + 0x01. Bit 0x02, the current sensor option, is clear, hence the single
  // "off" among the four option lines.
  info->header.options = 0x15;
  info->values.state = 0x80010201;
  info->values.alarm = 0x41;
  // Both version lines come from the fresh context, as the test sets neither. Type and voltage are
  // printed as text instead of codes: 20 gives C40 and 4 gives 12.
  const std::string header =
      " software version : 0.4.54\n"
      " hardware version : \n"
      " moduletype       : C40\n"
      " modulevolt       : 12\n"
      " impedance        : on\n"
      " equalizing       : on\n"
      " currsensor       : off\n"
      " rauxsensors      : on\n";
  const std::string values =
      " state : 0x80010201\n"
      " alarm : 0x41\n";
  EXPECT_EQ(traced([&] { DOLVDumpSystemInfo(info); }), "systemINFO:\n" + header + values);
  EXPECT_EQ(traced([&] { DOLVDumpSystemHeader(&info->header); }), "systemHEADER:\n" + header);
  EXPECT_EQ(traced([&] { DOLVDumpSystemValues(&info->values); }), "systemVALUES:\n" + values);
}

// A null record prints its heading alone.
TEST_F(Dumps, NullRecordsPrintTheHeadingOnly) {
  // All nine calls share one capture, so the expected text also fixes their order.
  EXPECT_EQ(traced([] {
              DOLVDumpSystemInfo(nullptr);
              DOLVDumpSystemHeader(nullptr);
              DOLVDumpSystemValues(nullptr);
              DOLVDumpStringInfo(nullptr);
              DOLVDumpStringHeader(nullptr);
              DOLVDumpStringValues(nullptr);
              DOLVDumpModuleInfo(nullptr);
              DOLVDumpModuleHeader(nullptr);
              DOLVDumpModuleValues(nullptr);
            }),
            "systemINFO:\nsystemHEADER:\nsystemVALUES:\nstringINFO:\nstringHEADER:\nstringVALUES:\n"
            "moduleINFO:\nmoduleHEADER:\nmoduleVALUES:\n");
}

}  // namespace
