// Tests of CQToken: field reading, typed getters, bounded setters and the unsigned round trip.
#include "support/cqtoken.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using qstd::CQToken;

// Each case is read through both the buffer form and the string form, which must agree. Fields
// count from 1; with a non-empty delimiter, number 0 or one past the end gives empty text, and the
// call still returns true.
TEST(CQToken, CountAndReadFields) {
  struct Case {
    const char* delimiter;
    const char* text;
    int n;
    bool trim;
    const char* field;
  };
  const Case cases[] = {
      {",", "a,b", 2, false, "b"},      {",", "a,b", 3, false, ""},       {",", "a,b", 0, false, ""},
      {",", "a,,c", 2, false, ""},      {",", " x , y ", 1, true, "x"},   {",", " x , y ", 2, true, "y"},
      {",", " x , y ", 1, false, " x "}, {",", " x , y ", 2, false, " y "},
      {", ", "a,b, c", 1, false, "a,b"}, {", ", "a,b, c", 2, false, "c"},  // the delimiter is a whole text
      {"", "a;b", 1, false, "a;b"},     {"", "a;b", 5, false, "a;b"},
      {"\n", "l1\nl2\nl3\nl4", 4, false, "l4"},
  };
  for (const Case& c : cases) {
    CQToken tok(c.delimiter);
    // Starts non-empty so that a missing field has to be written as empty text; an untouched
    // buffer would fail the comparison.
    char out[64] = "garbage";
    EXPECT_TRUE(tok.GetToken(out, sizeof out, c.text, c.n, c.trim));
    EXPECT_STREQ(out, c.field) << "[" << c.text << "] #" << c.n;
    EXPECT_EQ(tok.GetTokenString(std::string(c.text), c.n, c.trim), c.field);
  }

  CQToken comma(",");
  EXPECT_EQ(comma.CountTokens("a,b,c"), 3);
  EXPECT_EQ(comma.CountTokens("a,,c"), 3);
  EXPECT_EQ(comma.CountTokens("a,"), 2);
  // Empty text has no fields, although "a," above has two: the empty piece after a trailing
  // delimiter counts.
  EXPECT_EQ(comma.CountTokens(""), 0);
  EXPECT_EQ(comma.CountTokens(static_cast<const char*>(nullptr)), 0);
  CQToken pair(", ");
  EXPECT_EQ(pair.CountTokens("a,b, c"), 2);
  EXPECT_TRUE(pair.SetDelimiters("|"));
  EXPECT_EQ(pair.CountTokens("a|b|c|d"), 4);
  // A null delimiter acts like the empty one in the cases above: nothing is split, so "a,b" is one
  // field.
  CQToken none(static_cast<const char*>(nullptr));
  EXPECT_EQ(none.CountTokens("a,b"), 1);
}

TEST(CQToken, GetTokenBoundsAndNulls) {
  CQToken tok(",");
  char small[2] = {'?', '?'};
  // Two bytes hold one character and the terminator, so "abc" is cut to "a". A cut read still
  // returns true, whereas the setters refuse text that does not fit.
  EXPECT_TRUE(tok.GetToken(small, sizeof small, "abc,d", 1, false));
  EXPECT_STREQ(small, "a");
  char out[8] = "keep";
  EXPECT_FALSE(tok.GetToken(nullptr, 8, "a", 1, false));
  EXPECT_FALSE(tok.GetToken(out, sizeof out, nullptr, 1, false));
  EXPECT_STREQ(out, "keep");
  EXPECT_TRUE(tok.GetToken(out, 0, "abc", 1, false));  // nothing written
  EXPECT_STREQ(out, "keep");
}

TEST(CQToken, TypedGetters) {
  CQToken tok(";");
  // The getters below pick by position: 3 is "70000", 6 is "-1", 7 is "4294967295" and 8 lies
  // beyond 32 bits.
  const char* text = "12abc; -7 ;70000;x;1.5;-1;4294967295;99999999999";
  int32_t i = 99;
  // Reading stops at the first character that is no digit, so "12abc" gives 12.
  EXPECT_TRUE(tok.GetInt(&i, text, 1));
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(tok.GetInt(&i, text, 2));
  EXPECT_EQ(i, -7);
  EXPECT_TRUE(tok.GetInt(&i, text, 4));  // non-numeric
  EXPECT_EQ(i, 0);
  // Set again because the previous check left 0, which would hide a call that writes nothing for a
  // missing field.
  i = 99;
  EXPECT_TRUE(tok.GetInt(&i, text, 20));  // missing
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(tok.GetLong(&i, text, 8));  // beyond 32 bits: saturates like atol, never undefined
  EXPECT_EQ(i, INT32_MAX);

  int16_t s = 0;
  EXPECT_TRUE(tok.GetShort(&s, text, 3));  // cut to 16 bits
  // 70000 - 65536 = 4464 is what stays in 16 bits.
  EXPECT_EQ(s, static_cast<int16_t>(70000));
  uint16_t us = 0;
  // "-1" keeps its low 16 bits, all set, which read as 65535 unsigned.
  EXPECT_TRUE(tok.GetUShort(&us, text, 6));
  EXPECT_EQ(us, 65535);

  float f = 0;
  double d = 0;
  EXPECT_TRUE(tok.GetFloat(&f, text, 5));
  EXPECT_FLOAT_EQ(f, 1.5f);
  EXPECT_TRUE(tok.GetDouble(&d, text, 5));
  EXPECT_DOUBLE_EQ(d, 1.5);

  uint32_t u = 0;
  EXPECT_TRUE(tok.GetULong(&u, text, 6));
  EXPECT_EQ(u, 4294967295u);
  EXPECT_TRUE(tok.GetUInt(&u, text, 7));
  EXPECT_EQ(u, 4294967295u);

  i = 5;
  EXPECT_FALSE(tok.GetInt(nullptr, text, 1));
  EXPECT_FALSE(tok.GetInt(&i, nullptr, 1));
  EXPECT_EQ(i, 5);
}

TEST(CQToken, UnsignedValuesRoundTrip) {
  // Both spellings of the largest 32-bit value must read back to it: "-1" as SetTokenULong writes
  // it, and "4294967295" as SetTokenUInt writes it (atol would stop at 2147483647).
  CQToken tok(",");
  char buf[64] = "";
  // Field number 0 appends. The setters read the old text first, so the buffer has to start as a
  // valid, empty string.
  ASSERT_TRUE(tok.SetTokenULong(4294967295u, buf, sizeof buf, 0));
  ASSERT_TRUE(tok.SetTokenUInt(4294967295u, buf, sizeof buf, 0));
  EXPECT_STREQ(buf, "-1,4294967295");
  uint32_t a = 0, b = 0;
  EXPECT_TRUE(tok.GetULong(&a, buf, 1));
  EXPECT_TRUE(tok.GetUInt(&b, buf, 2));
  EXPECT_EQ(a, 4294967295u);
  EXPECT_EQ(b, 4294967295u);
}

TEST(CQToken, SetTokenPlacesTheValue) {
  struct Case {
    const char* text;
    int n;
    const char* expected;
  };
  // Number 0 appends, and a number past the end pads with empty fields: "a,b,c" with 6 gets empty
  // fields 4 and 5 before x. On empty text, 0 and 1 both give x without a delimiter.
  const Case cases[] = {
      {"", 3, ",,x"},
      {"", 1, "x"},
      {"", 0, "x"},
      {"a,b,c", 2, "a,x,c"},
      {"a,b,c", 3, "a,b,x"},
      {"a,b,c", 4, "a,b,c,x"},
      {"a,b,c", 6, "a,b,c,,,x"},
      {"a,b,c", 0, "a,b,c,x"},
      {"a,b,c", 1, "x,b,c"},  // field 1 is replaced, not appended
      {"a,,c", 2, "a,x,c"},
      {"a,", 2, "a,x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CQToken::SetToken(std::string(c.text), c.n, ",", "x"), c.expected) << c.text << " #" << c.n;
    char buf[32];
    std::strcpy(buf, c.text);
    // The buffer form edits in place and answers the buffer itself; a refusal answers null.
    EXPECT_EQ(CQToken::SetToken(buf, sizeof buf, c.n, ",", "x"), buf);
    EXPECT_STREQ(buf, c.expected);
  }
  EXPECT_EQ(CQToken::SetToken(std::string("a::b"), 2, "::", "x"), "a::x");
}

TEST(CQToken, SettersRefuseWhatDoesNotFit) {
  CQToken tok(",");
  // A 4-byte buffer inside a larger one: nothing may be written past its end.
  char guard[8] = {'a', 'b', '\0', '\0', 'Z', 'Z', 'Z', '\0'};
  // "ab,xyz" needs 7 bytes with its terminator. The setter refuses it whole and keeps the old text
  // instead of cutting it.
  EXPECT_FALSE(tok.SetTokenText("xyz", guard, 4, 2));
  EXPECT_STREQ(guard, "ab");
  EXPECT_STREQ(guard + 4, "ZZZ");
  EXPECT_FALSE(tok.SetTokenText("x", guard, 4, 2));  // "ab,x" needs 5 bytes
  EXPECT_STREQ(guard, "ab");
  // Shortens the old text to "a", so the result takes three characters and a terminator, exactly
  // the 4 bytes allowed.
  guard[1] = '\0';
  EXPECT_TRUE(tok.SetTokenText("x", guard, 4, 2));  // "a,x" fits exactly
  EXPECT_STREQ(guard, "a,x");
  EXPECT_STREQ(guard + 4, "ZZZ");
  // An old text without a terminator inside the buffer is read only up to the buffer's end.
  char full[3] = {'a', 'b', 'c'};
  EXPECT_EQ(CQToken::SetToken(full, sizeof full, 0, ",", "x"), nullptr);
}

TEST(CQToken, TypedSetterFormats) {
  CQToken tok(";");
  char buf[128] = "";
  // Each call appends to the same buffer, so the single comparison below checks all the formats at
  // once, including the six decimals of float and double.
  EXPECT_TRUE(tok.SetTokenChar('c', buf, sizeof buf, 0));
  EXPECT_TRUE(tok.SetTokenShort(-32768, buf, sizeof buf, 0));
  EXPECT_TRUE(tok.SetTokenUShort(65535, buf, sizeof buf, 0));
  EXPECT_TRUE(tok.SetTokenInt(INT32_MIN, buf, sizeof buf, 0));
  EXPECT_TRUE(tok.SetTokenLong(-5, buf, sizeof buf, 0));
  EXPECT_TRUE(tok.SetTokenFloat(1.5f, buf, sizeof buf, 0));
  EXPECT_TRUE(tok.SetTokenDouble(-0.1, buf, sizeof buf, 0));
  EXPECT_STREQ(buf, "c;-32768;65535;-2147483648;-5;1.500000;-0.100000");
  EXPECT_FALSE(tok.SetTokenInt(1, nullptr, 10, 0));
  EXPECT_FALSE(tok.SetTokenText(nullptr, buf, sizeof buf, 0));
}

TEST(CQToken, TrimTextInPlace) {
  char buf[] = "  ab  ";
  // The answer points into the caller's buffer: leading blanks are skipped, and a terminator is
  // written over the first trailing blank, here index 4.
  char* p = CQToken::TrimText(buf);
  EXPECT_EQ(p, buf + 2);
  EXPECT_STREQ(p, "ab");
  EXPECT_EQ(buf[4], '\0');
  char blank[] = " \t ";
  p = CQToken::TrimText(blank);
  EXPECT_EQ(*p, '\0');
  // With nothing but blanks, the answer is the text's own terminator, three characters in.
  EXPECT_EQ(p, blank + 3);
  char empty[] = "";
  EXPECT_EQ(CQToken::TrimText(empty), empty);
  EXPECT_EQ(CQToken::TrimText(nullptr), nullptr);
}
