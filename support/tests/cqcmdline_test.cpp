// Tests of CQCmdLine: argument vectors walked into a trace of options, plain arguments and values.
#include "support/cqcmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qstd::CQCmdLine;
using qstd::CQCmdLineArg;

namespace {

// Walks every argument with counting on; after option "u" asks for its value. Each argument gives
// "O:name#index" or "P:name#index", followed by "=value" or "=!" when a value was asked for.
std::string Walk(std::vector<const char*> args, bool split) {
  args.insert(args.begin(), "dolvview");
  CQCmdLine cmd(static_cast<int>(args.size()), args.data(), split);
  CQCmdLineArg arg;
  std::string trace;
  while (cmd.GetNextArg(arg, true)) {
    if (!trace.empty()) trace += ' ';
    trace += (arg.IsOptionArg() ? "O:" : "P:") + arg.GetName() + "#" + std::to_string(arg.GetIndex());
    if (arg.IsOption("u", false)) {
      std::string value;
      trace += cmd.GetValue(value) ? "=" + value : "=!";
    }
  }
  return trace;
}

}  // namespace

TEST(CQCmdLine, ArgumentVectors) {
  struct Case {
    std::vector<const char*> args;
    bool split;
    const char* trace;
  };
  const Case cases[] = {
      {{"host", "-r"}, true, "P:host#1 O:r#1"},  // an option keeps the last plain index
      {{"-r", "host"}, true, "O:r#0 P:host#1"},
      {{"/S"}, true, "O:S#0"},
      {{"-u:a:b", "next"}, true, "O:u#0=a:b P:next#1"},  // attached value, next argument not used
      {{"-u:a:b"}, false, "O:u:a:b#0"},
      {{"-u", "-x"}, true, "O:u#0=-x"},  // any text is a value, also one that looks like an option
      {{"-u"}, true, "O:u#0=!"},
      {{"-x:"}, true, "O:x:#0"},  // one non-empty piece: not split
      {{"-"}, true, "O:#0"},
      {{"/"}, true, "O:#0"},
      {{"-u", "dolvview:10.0.0.5"}, true, "O:u#0=dolvview:10.0.0.5"},
      {{"-u:dolvview:10.0.0.5"}, true, "O:u#0=dolvview:10.0.0.5"},
      {{"/u:dolvview:10.0.0.5"}, true, "O:u#0=dolvview:10.0.0.5"},
      {{"-u:host"}, true, "O:u#0=host"},  // two pieces split, as the parser's rule says
      {{"-u::x"}, true, "O:u#0=:x"},
      {{"a", "b", "-?", "-h"}, true, "P:a#1 P:b#2 O:?#2 O:h#2"},
      // Absolute paths are plain arguments; a '/' option's name never holds a '/'.
      {{"/home/me/x.dat", "/R"}, true, "P:/home/me/x.dat#1 O:R#1"},
      {{"/u:http://h/x"}, true, "O:u#0=http://h/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(c.args, c.split), c.trace) << c.trace;
}

TEST(CQCmdLine, OptionMatchingAndHelp) {
  const char* argv[] = {"prog", "/S", "-?", "-H", "plain"};
  CQCmdLine cmd(5, argv, true);
  CQCmdLineArg arg;
  ASSERT_TRUE(cmd.GetNextArg(arg, true));
  EXPECT_TRUE(arg.IsOption("s", false));
  EXPECT_FALSE(arg.IsOption("s", true));
  EXPECT_TRUE(arg.IsOption("S", true));
  EXPECT_FALSE(arg.IsHelp());
  ASSERT_TRUE(cmd.GetNextArg(arg, true));
  EXPECT_TRUE(arg.IsHelp());
  ASSERT_TRUE(cmd.GetNextArg(arg, true));
  EXPECT_TRUE(arg.IsHelp());
  ASSERT_TRUE(cmd.GetNextArg(arg, false));
  EXPECT_FALSE(arg.IsOption("plain", false));  // a plain argument is never an option
  EXPECT_EQ(arg.GetIndex(), 0);                // read without counting
  EXPECT_EQ(cmd.GetPlainCount(), 0);
  EXPECT_FALSE(cmd.GetNextArg(arg, true));
  EXPECT_EQ(arg.GetName(), "plain");  // a failed call changes nothing
}

TEST(CQCmdLine, ValueAtTheEndFailsWithoutConsuming) {
  const char* argv[] = {"prog", "-u"};
  CQCmdLine cmd(2, argv, true);
  CQCmdLineArg arg;
  ASSERT_TRUE(cmd.GetNextArg(arg, true));
  std::string value = "untouched";
  EXPECT_FALSE(cmd.GetValue(value));
  EXPECT_EQ(value, "untouched");
  EXPECT_FALSE(cmd.GetNextArg(arg, true));
}

TEST(CQCmdLine, TypedValues) {
  const char* argv[] = {"prog", "-n", "0x10", "-n", "abc", "-n:-5:x", "-t", "70000", "-d", "2.5", "-b", "0", "-c", "", "-c", "q"};
  CQCmdLine cmd(16, argv, true);
  CQCmdLineArg arg;

  ASSERT_TRUE(cmd.GetNextArg(arg, true));
  int32_t i = 7;
  EXPECT_TRUE(cmd.GetValue(i));
  EXPECT_EQ(i, 16);

  // Not a number: false, target unchanged, and the text is still there for a string read.
  ASSERT_TRUE(cmd.GetNextArg(arg, true));
  EXPECT_FALSE(cmd.GetValue(i));
  EXPECT_EQ(i, 16);
  std::string text;
  EXPECT_TRUE(cmd.GetValue(text));
  EXPECT_EQ(text, "abc");

  ASSERT_TRUE(cmd.GetNextArg(arg, true));  // -n:-5:x, attached value "-5:x"
  uint32_t u = 3;
  EXPECT_FALSE(cmd.GetValue(u));  // no sign for unsigned values
  EXPECT_EQ(u, 3u);
  EXPECT_TRUE(cmd.GetValue(i));
  EXPECT_EQ(i, -5);

  ASSERT_TRUE(cmd.GetNextArg(arg, true));  // -t 70000
  int16_t s = 1;
  EXPECT_FALSE(cmd.GetValue(s));  // out of the 16-bit range
  EXPECT_EQ(s, 1);
  uint32_t big = 0;
  EXPECT_TRUE(cmd.GetValue(big));
  EXPECT_EQ(big, 70000u);

  ASSERT_TRUE(cmd.GetNextArg(arg, true));
  double d = 0;
  EXPECT_TRUE(cmd.GetValue(d));
  EXPECT_DOUBLE_EQ(d, 2.5);

  ASSERT_TRUE(cmd.GetNextArg(arg, true));
  bool b = true;
  EXPECT_TRUE(cmd.GetValue(b));
  EXPECT_FALSE(b);

  ASSERT_TRUE(cmd.GetNextArg(arg, true));
  char c = 'z';
  EXPECT_FALSE(cmd.GetValue(c));  // empty argument
  EXPECT_EQ(c, 'z');
  EXPECT_TRUE(cmd.GetValue(text));
  ASSERT_TRUE(cmd.GetNextArg(arg, true));
  unsigned char uc = 0;
  EXPECT_TRUE(cmd.GetValue(uc));
  EXPECT_EQ(uc, 'q');
}

TEST(CQCmdLine, ArgumentCounts) {
  const char* argv[] = {"prog", "a", "b"};
  CQCmdLine cmd(3, argv, false);
  EXPECT_TRUE(cmd.HasArgs(2, true));
  EXPECT_FALSE(cmd.HasArgs(1, true));
  EXPECT_TRUE(cmd.HasArgs(1, false));
  EXPECT_FALSE(cmd.HasArgs(3, false));
  EXPECT_TRUE(cmd.HasArgsBetween(1, 2));
  EXPECT_FALSE(cmd.HasArgsBetween(3, 4));
  // main's own argv type converts without a cast.
  char prog[] = "prog", host[] = "host";
  char* mainArgv[] = {prog, host, nullptr};
  CQCmdLine fromMain(2, mainArgv, true);
  CQCmdLineArg first;
  ASSERT_TRUE(fromMain.GetNextArg(first, true));
  EXPECT_EQ(first.GetName(), "host");
  CQCmdLine none(0, nullptr, false);
  CQCmdLineArg arg;
  EXPECT_FALSE(none.GetNextArg(arg, true));
}
