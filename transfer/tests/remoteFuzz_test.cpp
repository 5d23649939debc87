// Runs the fuzz targets of what an adapter hands the program over the network (FTP listings and the names in
// them, REST answers) over their seeds and a fixed number of mutations.
#include <gtest/gtest.h>

#include "tests/common/fuzz_driver.h"
#include "transfer/tests/fuzz/remoteNamesFuzzTarget.cpp"
#include "transfer/tests/fuzz/restAnswersFuzzTarget.cpp"

namespace {

TEST(RemoteFuzz, FtpListingsAndRemoteNames) {
  const std::vector<fuzzdriver::Bytes> seeds = {
      fuzzdriver::FromText("-rw-r--r--   1 owner    group        3000 Jan 01 12:00 20240101.log\r\n"
                           "drwxr-xr-x   2 owner    group           0 Jan 01 12:00 sub\r\n"
                           "lrwxrwxrwx   1 owner    group          10 Jan 01 12:00 link.log -> /etc/passwd\r\n"
                           "-rw-r--r--   1 owner    group          10 Jan 01 12:00 ../escape.log\r\n"),
      fuzzdriver::FromText("01-01-24  12:00PM       <DIR>          logfiles\r\n"
                           "01-02-24  01:00AM                 1234 20240102.008\r\n"
                           "01-02-24  01:00AM                 1234 name with blanks.log\r\n"),
  };
  const std::vector<std::string> tokens = {"\r\n", " ", "..", "/", "\\", "<DIR>", "99999999999999999999999",
                                           ".dolvtmp-1-abcdef", "\x7f", "\t", "-rw-r--r--   1 o g 1 Jan 01 12:00 "};
  fuzzdriver::Run(&FuzzRemoteNames, seeds, tokens, 20000, 20240615, "ftplist");
}

TEST(RemoteFuzz, RestAnswers) {
  const std::vector<fuzzdriver::Bytes> seeds = {
      fuzzdriver::FromText(R"({"version": "RM900 V2.0.1", "backend": "api v1.0 v2.0 v3.4) x"})"),
      fuzzdriver::FromText(R"({"dolv2": {"systemValues": {"hardware_version": "HW3", "software_version": "SW7"}}})"),
      fuzzdriver::FromText(R"({"version": {"V": 1}, "backend": 5, "dolv2": "text"})"),
      fuzzdriver::FromText("[1, 2, null]"),
      // Nested deeper than the JSON reader goes (its limit is 1,000): its exception must not get out.
      fuzzdriver::FromText(std::string(1200, '[')),
      fuzzdriver::FromText(R"({"version": )" + std::string(1100, '[') + std::string(1100, ']') + "}"),
  };
  const std::vector<std::string> tokens = {"\"", "{", "}", "[", "]", ":", ",", "V", "v", ")", "null", "1e999",
                                           "\"version\":", "\"dolv2\":", "\\u0000", "/* */"};
  fuzzdriver::Run(&FuzzRestAnswers, seeds, tokens, 20000, 20240616, "rest");
}

}  // namespace
