// Runs the "dolvdev.ini" fuzz target over header files and a fixed number of their mutations.
#include <gtest/gtest.h>

#include "app/tests/fuzz/reportHeaderFuzzTarget.cpp"
#include "tests/common/fuzz_driver.h"

namespace {

// Compiles the fuzz target into this test and feeds it mutations of three seeds: a filled-in
// header, a CRLF one with a comment line and an empty key, and an empty text.
TEST(ReportHeaderFuzz, SeededMutationsOfHeaderFiles) {
  const std::vector<fuzzdriver::Bytes> seeds = {
      fuzzdriver::FromText("[settings]\ncustname=ACME\ncustroom=Room [B12]\ncustdate=1700000000\nnotes=a|b||c\n"
                           "dischcurr=12.5\nratedload=1e3\ndischtime=0.25\nshowlegend=1\ntitleportrait=0\n"),
      fuzzdriver::FromText("; Morvat configuration file\r\n[Settings]\r\nupsname=UPS 1\r\nupstype=\r\n"),
      fuzzdriver::FromText(""),
  };
  // Besides the format's own separators and key names, the tokens hold numeric extremes:
  // 4294967296 is 2^32, whose low 32 bits are all zero.
  const std::vector<std::string> tokens = {"\n[settings]\n", "=", "|", "\r\n", "-", "1e308", "nan", "inf",
                                           "4294967296", "custdate=", "notes=", "dischcurr=", "showlegend=", " "};
  fuzzdriver::Run(&FuzzReportHeader, seeds, tokens, 600, 20240614, "dolvdev");
}

}  // namespace
