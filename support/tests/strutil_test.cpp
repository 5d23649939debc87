// Tests of the string utilities: tables of edge cases per function family.
#include "support/strutil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>

using namespace qstd;

// Checks the qstd string utilities, mostly with a local table per function family whose rows hold
// the input and the exact expected result. Most functions return a new value. Those that answer
// through reference or pointer arguments are called with recognisable old values, so that the
// checks show which arguments were written and which were left alone. The tests share no data, and
// the two that change the process locale put the former one back themselves.
TEST(StrUtil, CaseInsensitiveComparison) {
  EXPECT_TRUE(StrEqualNoCase("abc", "ABC"));
  EXPECT_FALSE(StrEqualNoCase("abc", "abcd"));
  EXPECT_FALSE(StrEqualNoCase("abcd", "abc"));
  EXPECT_TRUE(StrEqualNoCase("", ""));
  EXPECT_TRUE(StrEqualNoCaseN("abcd", "ABxx", 2));
  EXPECT_FALSE(StrEqualNoCaseN("abcd", "ABxx", 3));
  // Both texts must have at least n bytes: "a" against "a" fails for n = 2, where the C function
  // strncasecmp would stop at the terminators and call them equal.
  EXPECT_FALSE(StrEqualNoCaseN("a", "a", 2));
  EXPECT_TRUE(StrEqualNoCaseN("", "", 0));
}

TEST(StrUtil, CaseMappingLeavesUtf8BytesAlone) {
  // Under a UTF-8 process locale, bytes of multibyte sequences must not be case-mapped one by one.
  const std::string umlaut = "\xc3\xa4x\xc3\x84";  // "äxÄ"
  EXPECT_EQ(StrToUpper(umlaut), "\xc3\xa4X\xc3\x84");
  EXPECT_EQ(StrToLower("MiXeD 1_2"), "mixed 1_2");
  try {
    // An empty name asks for the locale set in the environment. The constructor throws when that
    // locale is not installed, before the global one has changed, so the handler has nothing to
    // restore.
    std::locale previous = std::locale::global(std::locale(""));
    EXPECT_EQ(StrToUpper(umlaut), "\xc3\xa4X\xc3\x84");
    std::locale::global(previous);
  } catch (const std::runtime_error&) {
    // The environment names a locale that is not installed: the classic locale was checked above.
  }
  EXPECT_TRUE(CharIsIdentStart('_'));
  EXPECT_TRUE(CharIsIdentStart('a'));
  // A digit may continue an identifier but not begin one.
  EXPECT_FALSE(CharIsIdentStart('1'));
  EXPECT_TRUE(CharIsIdentChar('1'));
  EXPECT_FALSE(CharIsIdentChar('-'));
}

TEST(StrUtil, TrimStripAndFill) {
  EXPECT_EQ(StrTrim(" \t \t "), "");
  EXPECT_EQ(StrTrim(""), "");
  EXPECT_EQ(StrTrim("  a b\t\n"), "a b");
  EXPECT_EQ(StrTrimLeft("  a "), "a ");
  EXPECT_EQ(StrTrimRight("  a "), "  a");
  EXPECT_EQ(StrCountLeadingChar("00700", '0'), 2u);
  EXPECT_EQ(StrCountTrailingChar("00700", '0'), 2u);
  // When the text consists of the character alone, its whole length counts.
  EXPECT_EQ(StrCountLeadingChar("000", '0'), 3u);
  EXPECT_EQ(StrStripChar("xxaxx", 'x'), "a");
  EXPECT_EQ(StrStripChar("xxxx", 'x'), "");
  // The run is set to exactly the given length, whether it was longer or shorter before: "007"
  // becomes "07" for 1 and "7" for 0, and an empty text grows to "000" for 3.
  EXPECT_EQ(StrSetLeading("007", '0', 1), "07");
  EXPECT_EQ(StrSetLeading("007", '0', 0), "7");
  EXPECT_EQ(StrSetLeading("", '0', 3), "000");
  // The literal is "dir" with two backslashes, of which one stays.
  EXPECT_EQ(StrSetTrailing("dir\\\\", '\\', 1), "dir\\");
  EXPECT_EQ(StrSetTrailing("dir", '/', 2), "dir//");
  // With false, a text that already has the quotes at both ends is left alone; with true it gets
  // another pair regardless.
  EXPECT_EQ(StrEnclose("\"x\"", '"', false), "\"x\"");
  EXPECT_EQ(StrEnclose("\"x\"", '"', true), "\"\"x\"\"");
  EXPECT_EQ(StrEnclose("x", '\'', false), "'x'");
  EXPECT_EQ(StrEnclose("", '"', false), "\"\"");
}

// Only digits are accepted, so a negative lower bound can never be reached by a negative number,
// while leading zeros do no harm.
TEST(StrUtil, NumericChecks) {
  struct Case {
    const char* text;
    int32_t min, max;
    bool expected;
  };
  const Case cases[] = {
      {"", 0, 10, false},
      {"5", 0, 10, true},
      {"007", 0, 10, true},
      {"11", 0, 10, false},
      {"-1", -5, 5, false},  // a sign is not a digit
      {"+1", -5, 5, false},
      {"2147483647", 0, INT32_MAX, true},
      {"2147483648", 0, INT32_MAX, false},
      // Values beyond 32 or 64 bits must be out of range, not wrapped into it.
      {"4294967296", 0, 255, false},
      {"18446744073709551616", 0, 255, false},
      {"99999999999999999999999", 0, INT32_MAX, false},
  };
  // 4294967296 is 2^32 and 18446744073709551616 is 2^64. Arithmetic that wrapped would turn either
  // into 0, which lies inside 0..255, so those rows catch a missing overflow check.
  for (const Case& c : cases) EXPECT_EQ(StrIsIntInRange(c.text, c.min, c.max), c.expected) << c.text;
  EXPECT_TRUE(StrIsUIntInRange("4294967295", 0, UINT32_MAX));
  // The value and the upper bound are above INT32_MAX, so a signed comparison would get this
  // wrong.
  EXPECT_TRUE(StrIsUIntInRange("3000000000", 2000000000u, 4000000000u));
  EXPECT_FALSE(StrIsUIntInRange("4294967296", 0, UINT32_MAX));
  EXPECT_FALSE(StrIsDigits(""));
  EXPECT_FALSE(StrIsDigits("12a"));
  EXPECT_TRUE(StrIsDigits("0123456789"));
}

// Counting non-empty fields alone is not enough: "1..2.3.4" and ".1.2.3.4" have four of them and
// are still refused. Each number must also stay within 255 without wrapping, as 4294967296 would
// to 0.
TEST(StrUtil, DottedQuad) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"192.168.0.1", true}, {"0.0.0.0", true},     {"255.255.255.255", true},
      {"1.2.3", false},      {"1..2.3.4", false},   {".1.2.3.4", false},
      {"256.1.1.1", false},  {"1.2.3.-4", false},   {"4294967296.1.1.1", false},
      {"1.2.3.4.5", false},  {"a.b.c.d", false},    {"", false},
      {"1.2.3.4.", true},  // a trailing dot opens no field under the skip-empty count
  };
  for (const Case& c : cases) EXPECT_EQ(StrIsIPv4(c.text), c.expected) << c.text;
}

TEST(StrUtil, IntegersAsText) {
  // Only radix 10 gives a minus sign. In the others the two's complement bits are written:
  // 4294967296 - 255 is ffffff01.
  EXPECT_EQ(StrFromLong(-255, 16), "ffffff01");
  EXPECT_EQ(StrFromLong(-255, 10), "-255");
  EXPECT_EQ(StrFromInt(0, 2), "0");
  EXPECT_EQ(StrFromInt(INT32_MIN, 10), "-2147483648");
  EXPECT_EQ(StrFromInt(INT32_MIN, 16), "80000000");
  EXPECT_EQ(StrFromInt(INT32_MIN, 2), "10000000000000000000000000000000");
  EXPECT_EQ(StrFromShort(-1, 16), "ffffffff");  // sign-extended to 32 bits first
  EXPECT_EQ(StrFromShort(INT16_MIN, 10), "-32768");
  // An unsigned short is widened with zeros, so its text stays at four digits, unlike that of the
  // signed -1 above.
  EXPECT_EQ(StrFromUShort(65535, 16), "ffff");
  EXPECT_EQ(StrFromULong(4294967295u, 10), "4294967295");
  // Digits above 9 go on with the small letters, so 35 is the last one, "z".
  EXPECT_EQ(StrFromUInt(35, 36), "z");
  // The magnitude 2^63 does not fit a positive int64_t, so negating the value as signed would
  // overflow.
  EXPECT_EQ(StrFromInt64(INT64_MIN, 10), "-9223372036854775808");
  EXPECT_EQ(StrFromInt64(-1, 16), "ffffffffffffffff");
  EXPECT_EQ(StrFromInt64(1234567890123LL, 10), "1234567890123");
  EXPECT_EQ(StrFromUInt64(UINT64_MAX, 10), "18446744073709551615");
  // Radices outside 2..36 would divide by zero or never end.
  EXPECT_EQ(StrFromInt(5, 0), "");
  EXPECT_EQ(StrFromInt(5, 1), "");
  EXPECT_EQ(StrFromInt64(5, 37), "");
}

// Groups of three are counted from the right, and the sign is not counted as a digit; otherwise
// "-123" would come out as "-.123".
TEST(StrUtil, DigitGrouping) {
  struct Case {
    const char* digits;
    const char* expected;
  };
  const Case cases[] = {
      {"1234567", "1.234.567"}, {"123456", "123.456"}, {"1000", "1.000"}, {"-123", "-123"},
      {"-100", "-100"},         {"-123456", "-123.456"}, {"", ""},       {"12", "12"},
  };
  for (const Case& c : cases) EXPECT_EQ(StrGroupDigits(c.digits, "."), c.expected) << c.digits;
  EXPECT_EQ(StrGroupDigits("1234567", "'"), "1'234'567");
  // The separator is a text of any length, not a single character.
  EXPECT_EQ(StrGroupDigits("1234", ", "), "1, 234");
  EXPECT_EQ(StrFromInt64Grouped(INT64_MIN, "."), "-9.223.372.036.854.775.808");
  EXPECT_EQ(StrFromInt64Grouped(-1000, "."), "-1.000");
}

// Reading skips leading blanks, takes a sign and stops at the first character that does not
// belong; without digits the result is 0. Both functions clamp values that are too large. For
// negative ones StrToLong32 clamps at INT32_MIN, while StrToULong32 wraps modulo 2^32: "-7" gives
// 4294967296 - 7 = 4294967289.
TEST(StrUtil, ThirtyTwoBitReading) {
  struct Case {
    const char* text;
    int32_t asLong;
    uint32_t asULong;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"12abc", 12, 12},
      {"  -7", -7, 4294967289u},
      {"+8", 8, 8},
      {"-1", -1, 4294967295u},
      {"4294967295", INT32_MAX, 4294967295u},
      {"-2147483648", INT32_MIN, 2147483648u},
      {"-2147483649", INT32_MIN, 2147483647u},
      {"99999999999999999999", INT32_MAX, UINT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToLong32(c.text), c.asLong) << c.text;
    EXPECT_EQ(StrToULong32(c.text), c.asULong) << c.text;
  }
}

TEST(StrUtil, DoubleReadingIgnoresProcessLocale) {
  // A null locale name only asks for the current setting and changes nothing.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string that the pointer
  // refers to.
  std::string saved = previous ? previous : "C";
  // Where the German locale is installed, atof would read "1.5" as 1; here it must stay 1.5.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_DOUBLE_EQ(StrToDouble("1.5"), 1.5);
  std::setlocale(LC_NUMERIC, saved.c_str());
  // The leading blank is skipped, the exponent is read and the x ends the number: -2.25 times 100.
  EXPECT_DOUBLE_EQ(StrToDouble(" -2.25e2x"), -225.0);
  EXPECT_DOUBLE_EQ(StrToDouble("x"), 0.0);
}

// In "a;;b" field 2 is empty when empty fields are kept, and "b" when they are skipped. An empty
// separator makes the whole text the answer for 1 and 3 alike.
TEST(StrUtil, SeparatorFields) {
  struct Case {
    const char* text;
    const char* sep;
    int n;
    bool skipEmpty;
    const char* expected;
  };
  const Case cases[] = {
      {"a;;b", ";", 2, false, ""},  {"a;;b", ";", 3, false, "b"}, {"a;;b", ";", 2, true, "b"},
      {",,a,,b", ",", 2, true, "b"}, {"a,b,c", ",", 4, false, ""}, {"a,b,c", ",", 0, false, ""},
      {"a,b,c", ",", -1, false, ""}, {"", ",", 1, false, ""},     {"a,b", "", 1, false, "a,b"},
      {"a,b", "", 3, false, "a,b"},  {"a::b:c", "::", 2, false, "b:c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrGetField(c.text, c.sep, c.n, c.skipEmpty), c.expected) << c.text << " #" << c.n;

  EXPECT_EQ(StrCountFields("a;;b", ";", false), 3);
  EXPECT_EQ(StrCountFields("a;", ";", false), 2);
  // A lone separator has an empty field on each side, but an empty text has no field at all.
  EXPECT_EQ(StrCountFields(";", ";", false), 2);
  EXPECT_EQ(StrCountFields("", ";", false), 0);
  EXPECT_EQ(StrCountFields("abc", "", false), 1);
  // With empty fields skipped, a text of separators alone has none left.
  EXPECT_EQ(StrCountFields(",,,", ",", true), 0);
  EXPECT_EQ(StrCountFields("a,", ",", true), 1);
}

TEST(StrUtil, LongFieldsAreNotCut) {
  // 5000 characters would show any fixed-size buffer on the way. The extra "y" in the second field
  // tells it from the first.
  const std::string big(5000, 'x');
  EXPECT_EQ(StrGetField(big, ";", 1, false), big);
  const std::string two = big + ";" + big + "y";
  EXPECT_EQ(StrGetField(two, ";", 2, false), big + "y");
  EXPECT_EQ(StrGetField(two, ";", 2, true), big + "y");
}

TEST(StrUtil, ReplaceBetweenSplit) {
  // The search runs from the left and goes on behind each match: the first two letters become "b"
  // and the single "a" left over no longer matches.
  EXPECT_EQ(StrReplaceAll("aaa", "aa", "b"), "ba");
  // An empty search text would match at every position, so it must leave the text as it is.
  EXPECT_EQ(StrReplaceAll("aaa", "", "b"), "aaa");
  EXPECT_EQ(StrReplaceAll("a.b.c", ".", ""), "abc");
  EXPECT_EQ(StrReplaceAll("ab", "a", "aa"), "aab");  // inserted text is not rescanned
  EXPECT_EQ(StrReplaceAll("", "a", "b"), "");
  EXPECT_EQ(StrBetween("(x)", "(", ")"), "x");
  // A missing marker on either side gives an empty text, so a caller cannot tell this from markers
  // with nothing between them.
  EXPECT_EQ(StrBetween("(x", "(", ")"), "");
  EXPECT_EQ(StrBetween("x)", "(", ")"), "");
  EXPECT_EQ(StrBetween("<<a>>", "<<", ">>"), "a");
  EXPECT_EQ(StrBetween("[x]", "[", "["), "");  // the end marker is searched after the begin marker

  std::string head, tail = "untouched";
  // The split is at the first separator, so later ones stay in the tail.
  EXPECT_TRUE(StrSplitFirst("key=value=2", "=", head, tail));
  EXPECT_EQ(head, "key");
  EXPECT_EQ(tail, "value=2");
  tail = "untouched";
  // Without the separator the whole text goes to head and tail keeps its old value; a caller that
  // reuses tail must look at the result first.
  EXPECT_FALSE(StrSplitFirst("keyonly", "=", head, tail));
  EXPECT_EQ(head, "keyonly");
  EXPECT_EQ(tail, "untouched");
  // An empty separator counts as not found.
  EXPECT_FALSE(StrSplitFirst("abc", "", head, tail));
  EXPECT_EQ(head, "abc");
}

TEST(StrUtil, UrlPartsWrittenOnlyWhenPresent) {
  // The defaults mark each part as not written. Rows repeat them wherever the URL lacks that part,
  // so a parser that cleared missing parts would fail.
  struct Parts {
    std::string protocol = "P", user = "U", password = "W", host = "H", path = "T";
    int port = -1;
  };
  struct Case {
    const char* url;
    Parts expected;
  };
  const Case cases[] = {
      {"myhost", {"P", "U", "W", "myhost", "T", -1}},
      {"ftp://u:pw@host:21/dir/f", {"ftp:", "u", "pw", "host", "/dir/f", 21}},
      {"u@host/x", {"P", "u", "W", "host", "/x", -1}},  // user without ':' leaves the password
      {"host:", {"P", "U", "W", "host", "T", -1}},      // empty port text leaves the port
      {"https://10.0.0.5:8443", {"https:", "U", "W", "10.0.0.5", "T", 8443}},
      {"//host", {"", "U", "W", "host", "T", -1}},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so that no part found in one URL is carried into the next.
    Parts got;
    EXPECT_TRUE(StrParseUrl(c.url, got.protocol, got.user, got.password, got.host, got.port, got.path));
    // The protocol keeps its colon but not the slashes: "ftp:". For "//host" it is written as an
    // empty text, since the slashes are there.
    EXPECT_EQ(got.protocol, c.expected.protocol) << c.url;
    EXPECT_EQ(got.user, c.expected.user) << c.url;
    EXPECT_EQ(got.password, c.expected.password) << c.url;
    EXPECT_EQ(got.host, c.expected.host) << c.url;
    EXPECT_EQ(got.port, c.expected.port) << c.url;
    EXPECT_EQ(got.path, c.expected.path) << c.url;
  }
  std::string host;
  int port = 0;
  // The protocol is accepted and skipped, and only host and port are reported.
  EXPECT_TRUE(StrParseHostPort("sftp://dev:22", host, port));
  EXPECT_EQ(host, "dev");
  EXPECT_EQ(port, 22);
}

// Quotes protect the delimiter only if the closing one ends the field: "'a,b',c" gives a,b, but in
// "'a'x,b" the first field keeps its quotes. A doubled quote stands for one, inside quotes or not.
// Blanks around a field are dropped unless the blank is the delimiter; then "a  b" has an empty
// second field.
TEST(StrUtil, QuotedFields) {
  struct Case {
    const char* text;
    char delimiter;
    int n;
    const char* expected;
  };
  const Case cases[] = {
      {"'a,b',c", ',', 1, "a,b"}, {"'a,b',c", ',', 2, "c"},   {"'a,b',c", ',', 3, ""},
      {"'a'x,b", ',', 1, "'a'x"}, {"'a'x,b", ',', 2, "b"},    {"a , b", ',', 1, "a"},
      {"a , b", ',', 2, "b"},     {"a,", ',', 2, ""},         {"a,", ',', 3, ""},
      {"a,b", ',', 0, ""},        {"", ',', 1, ""},           {"a  b", ' ', 1, "a"},
      {"a  b", ' ', 2, ""},       {"a  b", ' ', 3, "b"},      {"a  b", ' ', 4, ""},
      {"'it''s',x", ',', 1, "it's"}, {"it''s", ',', 1, "it's"}, {"a,b", ',', 3, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrGetQuotedField(c.text, c.delimiter, c.n, '\''), c.expected)
        << "[" << c.text << "] #" << c.n;

  EXPECT_EQ(StrCountQuotedFields("a,'b,c',d", ',', '\''), 3);
  EXPECT_EQ(StrCountQuotedFields("", ',', '\''), 0);
  EXPECT_EQ(StrCountQuotedFields("a,", ',', '\''), 2);

  // The start value is no possible result for these short texts, so the checks show that end was
  // really written.
  size_t end = 99;
  EXPECT_EQ(StrNextQuotedField("'it''s',next", ',', '\'', &end), "it's");
  // The quoted field takes indexes 0 to 6, so end is the index of the delimiter itself, and the
  // next field begins one behind it.
  EXPECT_EQ(end, 7u);
  EXPECT_EQ(StrNextQuotedField("abc", ',', '\'', &end), "abc");
  // Without a further delimiter, end is the length of the text.
  EXPECT_EQ(end, 3u);
  // Without a place for end the call gives an empty text, even though there is a field to read.
  EXPECT_EQ(StrNextQuotedField("abc", ',', '\'', nullptr), "");
}

// The pattern must cover the whole text, so "a.txt2" fails "*.txt". A star may stand for nothing,
// a question mark needs exactly one character. In "abcabd" against "*ab?" the first "ab" leaves
// text over, so the star has to take more and match the second "ab".
TEST(StrUtil, WildcardMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    bool caseSensitive;
    bool expected;
  };
  const Case cases[] = {
      {"a.txt", "*.txt", true, true},     {".txt", "*.txt", true, true},    {"a.txt2", "*.txt", true, false},
      {"abc", "a?c", true, true},         {"ac", "a?c", true, false},       {"ABC.TXT", "*.txt", false, true},
      {"ABC.TXT", "*.txt", true, false},  {"", "*", true, true},            {"", "?", true, false},
      {"", "", true, true},               {"a", "", true, false},           {"abc", "**c", true, true},
      {"abcabd", "*ab?", true, true},     {"mississippi", "m*iss*ppi", true, true},
      {"dolv_2024.log", "DOLV_*.LOG", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrWildcardMatch(c.text, c.pattern, c.caseSensitive), c.expected) << c.text << " ~ " << c.pattern;
}

TEST(StrUtil, WildcardMatchStaysFastOnBacktrackingPatterns) {
  // A recursive matcher needs exponential time here; the answer must come at once.
  const std::string text(200, 'a');
  // No time limit is checked: a matcher that tries every split would show itself by not coming
  // back.
  EXPECT_FALSE(StrWildcardMatch(text, "*a*a*a*a*a*a*a*a*a*a*a*a*b", true));
  // The same pattern succeeds once a "b" ends the text, so the refusal above comes from the
  // missing "b" alone.
  EXPECT_TRUE(StrWildcardMatch(text + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b", true));
}

TEST(StrUtil, NamedConstants) {
  EXPECT_EQ(kBackslash, "\\");
  EXPECT_EQ(kDoubleQuote, "\"");
  EXPECT_EQ(kMinus, kDash);
  EXPECT_EQ(kSpace, kBlank);
  EXPECT_EQ(kSlash, kDivide);
  EXPECT_EQ(kAsterisk, kStar);
  // The two have equal values but must be separate objects; making one a reference to the other
  // would fail here.
  EXPECT_NE(&kMinus, &kDash);
}
