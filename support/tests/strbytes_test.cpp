// Tests of the byte-string routines: fields, words, copies, alignment, numbers, dates and bounded formatting.
#include "support/strbytes.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Drives the byte-string routines with tables of inputs and expected texts. A row usually checks
// two routines at once: the one that extracts the n-th piece and the one that counts the pieces,
// whose answer must not depend on n. Most routines get a buffer with its size, so the tests also
// fill buffers with marker bytes to see what was written and what was left alone. Two tests change
// state of the whole process: the date test sets the time zone and leaves it set, and the locale
// test puts the "C" numeric locale back at its end.
struct FieldCase {
  const char* text;
  const char* delim;
  int n;
  const char* field;
  int count;
};

// Fields are numbered from 1, and any n outside 1..count gives an empty text. An empty text has no
// fields at all, while "a,b," has three.
TEST(StrBytes, FieldsKeepEmptyFields) {
  const FieldCase cases[] = {
      {"a,b,c", ",", 2, "b", 3},
      {"a,b,c", ",", 4, "", 3},
      {"a,b,c", ",", 0, "", 3},
      {"a,b,c", ",", -1, "", 3},
      {"a,,c", ",", 2, "", 3},
      {"a,,c", ",", 3, "c", 3},
      {"a,b,", ",", 3, "", 3},  // a trailing delimiter gives an empty last field
      {"", ",", 1, "", 0},
      {nullptr, ",", 1, "", 0},
      {"a,b", "", 1, "a,b", 1},
      {"a,b", "", 2, "a,b", 1},  // an empty delimiter answers the whole text for any positive n
      {"x::y::z", "::", 2, "y", 3},
      {"x:y", "::", 1, "x:y", 1},
      {":::", "::", 2, ":", 2},  // occurrences do not overlap
      {",a", ",", 1, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + c.delim + " / " + std::to_string(c.n));
    char out[32];
    // The marker bytes make sure that an expected empty field was really written: a buffer left
    // untouched would not start with a zero byte.
    std::memset(out, 'X', sizeof out);
    EXPECT_STREQ(strGetField(out, sizeof out, c.text, c.delim, c.n), c.field);
    EXPECT_EQ(strCountFields(c.text, c.delim), c.count);
  }
}

// Here runs of delimiters count as one gap and those at the ends count for nothing: ",,a,,b" has
// the fields "a" and "b" only, where the test above would count five.
TEST(StrBytes, FieldsSkipEmpty) {
  const FieldCase cases[] = {
      {",,a,,b", ",", 1, "a", 2},
      {",,a,,b", ",", 2, "b", 2},
      {",,a,,b", ",", 3, "", 2},
      {"a,,b", ",", 2, "b", 2},
      {"a,", ",", 1, "a", 1},
      {"a,", ",", 2, "", 1},
      {",,,", ",", 1, "", 0},
      {"", ",", 1, "", 0},
      {"a b", "", 1, "a b", 1},
      {"::x::::y::", "::", 2, "y", 2},
  };
  for (const auto& c : cases) {
    // The text goes into a std::string unchecked, so unlike the table above this one must hold no
    // null text.
    SCOPED_TRACE(std::string(c.text) + " / " + c.delim + " / " + std::to_string(c.n));
    char out[32];
    EXPECT_STREQ(strGetFieldSkipEmpty(out, sizeof out, c.text, c.delim, c.n), c.field);
    EXPECT_EQ(strCountFieldsSkipEmpty(c.text, c.delim), c.count);
  }
}

TEST(StrBytes, LongFieldIsCutToBufferAndTerminated) {
  char out[8];
  std::memset(out, 'X', sizeof out);
  const char guard = 'G';
  char big[16];
  std::memset(big, guard, sizeof big);
  // Eight bytes hold seven characters and the terminator, so the sixteen-letter field ends at "g".
  EXPECT_STREQ(strGetField(out, sizeof out, "short,abcdefghijklmnop,z", ",", 2), "abcdefg");
  EXPECT_STREQ(strGetFieldSkipEmpty(big, 4, ",,abcdef", ",", 1), "abc");
  EXPECT_EQ(big[4], guard);  // nothing written past the given size
  // A size of 0 leaves the buffer untouched.
  char untouched[4] = {'q', 'q', 'q', 0};
  strGetField(untouched, 0, "a,b", ",", 1);
  // strCopyBounded takes its size last and signed. A negative size must count as no room; read as
  // unsigned it would allow a huge copy.
  strCopyBounded(untouched, "zz", 0);
  strCopyBounded(untouched, "zz", -3);
  EXPECT_STREQ(untouched, "qqq");
}

struct WordCase {
  const char* text;
  int n;
  const char* word;
  int count;
};

// A run of class bytes is one gap: "\r\n" between beta and gamma adds no word, and neither do the
// leading blanks or the trailing 0x1a, so the count is 3.
TEST(StrBytes, WordsSplitOnTheSixByteWhitespaceClass) {
  const WordCase cases[] = {
      {"  alpha\tbeta\r\ngamma\x1a", 1, "alpha", 3},
      {"  alpha\tbeta\r\ngamma\x1a", 2, "beta", 3},
      {"  alpha\tbeta\r\ngamma\x1a", 3, "gamma", 3},
      {"  alpha\tbeta\r\ngamma\x1a", 4, "", 3},
      {"a\vb", 1, "a\vb", 1},  // vertical tab is not in the class
      {"", 1, "", 0},
      {" \t\r\n", 1, "", 0},
      {"x,y;z", 1, "x,y;z", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " of " + c.text);
    char out[32];
    EXPECT_STREQ(strGetWord(out, sizeof out, c.text, c.n), c.word);
    EXPECT_EQ(strCountWords(c.text), c.count);
  }
}

// In "12abc-de9f" the digits and the dash all act as gaps, which leaves "abc", "de" and "f".
TEST(StrBytes, LetterWordsSplitOnAnyNonLetter) {
  const WordCase cases[] = {
      {"12abc-de9f", 1, "abc", 3},
      {"12abc-de9f", 2, "de", 3},
      {"12abc-de9f", 3, "f", 3},
      {"1234", 1, "", 0},
      {"\xc3\xa4x", 1, "x", 1},  // bytes above 127 are no letters, whatever the locale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " of " + c.text);
    char out[32];
    EXPECT_STREQ(strGetLetterWord(out, sizeof out, c.text, c.n), c.word);
    EXPECT_EQ(strCountLetterWords(c.text), c.count);
  }
}

TEST(StrBytes, CopiesStopAndPadAsDocumented) {
  char out[16];
  EXPECT_STREQ(strCopyToBlank(out, "key value", sizeof out), "key");
  EXPECT_STREQ(strCopyWord(out, sizeof out, "key\tvalue"), "key");
  EXPECT_STREQ(strCopyLetters(out, sizeof out, "abc1d"), "abc");
  // The size includes the terminator: 16 bytes take the fifteen letters up to "o".
  EXPECT_STREQ(strCopyBounded(out, "abcdefghijklmnopqrstuvwxyz", sizeof out), "abcdefghijklmno");

  char fixed[8];
  std::memset(fixed, 'X', sizeof fixed);
  // Exactly five bytes are written and no terminator, so the result is compared by length. The
  // sixth byte must still be the marker.
  strCopyBlankPadded(fixed, "ab", 5);
  EXPECT_EQ(std::string(fixed, 6), "ab   X");
  strCopyBlankPadded(fixed, "abcdefg", 5);
  EXPECT_EQ(std::string(fixed, 6), "abcdeX");

  std::memset(fixed, 'X', sizeof fixed);
  // The width leaves out the terminator: five bytes of text and zeros, then one more zero at index
  // 5, where the returned pointer stands. A buffer for this call needs width + 1 bytes.
  char* end = strCopyZeroPadded(fixed, "ab", 5);
  EXPECT_EQ(end, fixed + 5);
  // Both sides are built with an explicit length, because a comparison as C strings would stop at
  // the first zero and miss the padding.
  EXPECT_EQ(std::string(fixed, 7), std::string("ab\0\0\0\0X", 7));
}

TEST(StrBytes, ComparisonsAndUpperCase) {
  EXPECT_EQ(strCompareNoCase("MsgBox", "msgbox"), 0);
  EXPECT_LT(strCompareNoCase("abc", "abd"), 0);
  EXPECT_GT(strCompareNoCase("abcd", "ABC"), 0);
  // Only the first six bytes count, so the differing seventh is not looked at.
  EXPECT_EQ(strCompareNoCaseN("winnetX", "WINNETy", 6), 0);
  EXPECT_EQ(strCompare("abc", "abc"), 0);
  // The result is the difference of the first two unequal bytes, here -2, and not just a sign. The
  // standard strcmp promises only the sign.
  EXPECT_EQ(strCompare("abc", "abe"), 'c' - 'e');
  EXPECT_EQ(strCompare("a\xff", "a"), 0xff);  // bytes compare unsigned
  char out[8];
  // The byte 0xe4 passes unchanged, and the copy is cut to seven characters plus the terminator.
  EXPECT_STREQ(strToUpperCopy(out, sizeof out, "abc\xe4z1234"), "ABC\xe4Z12");
  EXPECT_EQ(charToUpper('q'), 'Q');
  char* dup = strDuplicate("copy");
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup, "copy");
  // The duplicate belongs to the caller and is released with free, not delete.
  std::free(dup);
}

TEST(StrBytes, ContainsWithinLooksOnlyAtTheFirstNBytes) {
  // The array has a zero byte inside and none at its end, so the search has to go by the length
  // alone. "xyz" lies at indexes 2 to 4 and is found only when at least five bytes are searched.
  const char data[] = {'a', '\0', 'x', 'y', 'z', 'q'};
  EXPECT_EQ(strContainsWithin(data, "xyz", 5), 1);
  EXPECT_EQ(strContainsWithin(data, "xyz", 4), 0);
  EXPECT_EQ(strContainsWithin(data, "yzq", 6), 1);
  EXPECT_EQ(strContainsWithin(data, "zz", -1), 0);
}

// Mode 2 puts the text at the right, 3 in the middle, 0 and 1 at the left. Centring "ab" in 5
// leaves three fill characters, one before and two after. Of the modes tried with a text longer
// than the width, only 3 cuts it.
TEST(StrBytes, AlignStaysInsideItsBuffer) {
  struct Case {
    const char* text;
    int width;
    int mode;
    const char* result;
  };
  const Case cases[] = {
      {"ab", 5, 2, "...ab"},     {"ab", 5, 3, ".ab.."},  {"ab", 5, 1, "ab..."}, {"ab", 5, 0, "ab..."},
      {"abcdef", 4, 3, "abcd"},  {"abcdef", 4, 2, "abcdef"}, {"abcdef", 4, 1, "abcdef"},
      {"", 3, 3, "..."},
      {"ab", 50, 2, "..........ab"},  // width cut to the 13-byte buffer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " w" + std::to_string(c.width) + " m" + std::to_string(c.mode));
    char buf[20];
    // The call is told of 13 bytes although 20 exist, so index 13 is the first byte it may not
    // touch. Width 50 is thus cut to twelve characters: ten dots and "ab".
    std::memset(buf, 'G', sizeof buf);
    std::strcpy(buf, c.text);
    EXPECT_STREQ(strAlign(buf, 13, c.width, '.', c.mode), c.result);
    EXPECT_EQ(buf[13], 'G');
  }
}

// Each data character takes the letter at its own index in the pattern and goes to the next free
// place of that letter in the template. With "123x45" and "AAAZBB", 1 and 2 fill "AA", 3 finds no
// place left, x falls on the unknown Z, 4 fills "B" and 5 is dropped: "12-4".
TEST(StrBytes, FillTemplateSpreadsDataByPattern) {
  char out[32];
  EXPECT_STREQ(strFillTemplate(out, sizeof out, "20240305", "DD.MM.YYYY", "YYYYMMDD"), "05.03.2024");
  // A run longer than the template's run drops its extra data characters; an unknown pattern character skips one.
  EXPECT_STREQ(strFillTemplate(out, sizeof out, "123x45", "AA-B", "AAAZBB"), "12-4");
  // Data shorter than the pattern leaves the rest of the template.
  EXPECT_STREQ(strFillTemplate(out, sizeof out, "9", "hh:mm", "hhmm"), "9h:mm");
  // A template longer than the buffer is cut, and no data lands past the cut.
  EXPECT_STREQ(strFillTemplate(out, 4, "1234", "xxxxxx", "xxxx"), "123");
}

// The two routines differ in what they remove: strTrimCopy takes only blanks, from both ends,
// while strTrimRight also takes tabs, line ends and 0x1a, from the right only.
TEST(StrBytes, TrimmingHandlesEmptyAndAllBlankTexts) {
  struct Case {
    const char* text;
    const char* trimCopy;
    const char* trimRight;
  };
  const Case cases[] = {
      {"  x y  ", "x y", "  x y"},
      {"    ", "", ""},
      {"", "", ""},
      {"\tx\t", "\tx\t", "\tx"},
      {"a\r\n\x1a ", "a\r\n\x1a", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[16];
    EXPECT_STREQ(strTrimCopy(out, sizeof out, c.text), c.trimCopy);
    char buf[16];
    // strTrimRight gets a modifiable array rather than the literal itself; each text must fit its
    // 16 bytes.
    std::strcpy(buf, c.text);
    EXPECT_STREQ(strTrimRight(buf), c.trimRight);
  }
}

TEST(StrBytes, NumbersInAnyRadixIncludingTheExtremes) {
  struct Case {
    // 64 bits hold both INT32_MIN and UINT32_MAX, so one table serves the signed and the unsigned
    // routine.
    int64_t value;
    bool isSigned;
    int radix;
    const char* text;
  };
  const Case cases[] = {
      {-255, true, 16, "ffffff01"},
      {-255, true, 10, "-255"},
      {0, true, 2, "0"},
      {INT32_MIN, true, 10, "-2147483648"},
      {INT32_MIN, true, 2, "10000000000000000000000000000000"},
      {INT32_MAX, true, 36, "zik0zj"},
      {UINT32_MAX, false, 10, "4294967295"},
      {UINT32_MAX, false, 16, "ffffffff"},
      {5, true, 1, ""},
      {5, true, 37, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix));
    // The longest result is 32 binary digits plus the terminator, 33 bytes.
    char out[34];
    if (c.isSigned)
      EXPECT_STREQ(strFromInt(static_cast<int32_t>(c.value), out, sizeof out, c.radix), c.text);
    else
      EXPECT_STREQ(strFromUInt(static_cast<uint32_t>(c.value), out, sizeof out, c.radix), c.text);
  }
  char small[4];
  EXPECT_STREQ(strFromInt(-255, small, sizeof small, 10), "");  // "-255" needs 5 bytes
  // Three digits and the terminator fill the four bytes exactly. A number that does not fit gives
  // an empty text instead of a cut one, which would read as another number.
  EXPECT_STREQ(strFromInt(255, small, sizeof small, 10), "255");
}

TEST(StrBytes, DateAndTimeTextsInLocalTime) {
  setenv("TZ", "Europe/Berlin", 1);
  // tzset makes the new TZ value take effect before mktime and the formatting convert with it.
  tzset();
  struct tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 9;
  tm.tm_min = 7;
  tm.tm_sec = 2;
  // -1 lets mktime decide from the zone's rules whether summer time holds. On 5 March it does not,
  // so Berlin is one hour ahead of UTC.
  tm.tm_isdst = -1;
  int64_t t = static_cast<int64_t>(mktime(&tm));
  EXPECT_EQ(t, 1709626022);  // 08:07:02 UTC

  char date[11];
  char time[9];
  // The last argument picks the form: 0 gives a four-digit year and no seconds, 3 a two-digit year
  // with seconds.
  ASSERT_TRUE(strFormatDateTime(t, date, sizeof date, time, sizeof time, 0));
  EXPECT_STREQ(date, "05.03.2024");
  EXPECT_STREQ(time, "09:07");
  ASSERT_TRUE(strFormatDateTime(t, date, sizeof date, time, sizeof time, 3));
  EXPECT_STREQ(date, "05.03.24");
  EXPECT_STREQ(time, "09:07:02");
  // A null buffer of size 0 leaves the date out, and the call still succeeds.
  ASSERT_TRUE(strFormatDateTime(t, nullptr, 0, time, sizeof time, 0));

  char tiny[8] = "keep";
  // "05.03.2024" needs 11 bytes. With 8 the call fails and leaves the buffer as it was.
  EXPECT_FALSE(strFormatDateTime(t, tiny, sizeof tiny, nullptr, 0, 0));
  EXPECT_STREQ(tiny, "keep");
}

TEST(StrBytes, FormatReportsTextThatDoesNotFit) {
  char buf[8];
  // The size given to strFormat leaves out the terminator: 7 allows seven characters and writes an
  // eighth byte, so the array must be one longer.
  EXPECT_EQ(strFormat(buf, sizeof buf - 1, "%s", "1234567"), 7);
  EXPECT_STREQ(buf, "1234567");
  EXPECT_EQ(strFormat(buf, sizeof buf - 1, "%s", "12345678"), -1);
  EXPECT_STREQ(buf, "1234567");  // cut, still terminated
  EXPECT_EQ(strFormat(buf, sizeof buf - 1, "%s", ""), 0);
  EXPECT_STREQ(buf, "");
}

TEST(StrBytes, FormatIgnoresTheProcessNumericLocale) {
  // The German locale writes a decimal comma, which would show up as "1,5". Without that locale
  // installed the test could prove nothing, so it is skipped.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  char buf[32];
  EXPECT_EQ(strFormat(buf, sizeof buf - 1, "%.1f", 1.5), 3);
  EXPECT_STREQ(buf, "1.5");
  // The numeric locale belongs to the whole process and would otherwise stay German for later
  // tests.
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
