// String utilities over std::string: case, trimming, numeric checks, number texts, fields, URLs, wildcards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qstd {

// Named texts shared by every user of the library (several pairs share one text on purpose).
inline const std::string kPlus = "+";
inline const std::string kAsterisk = "*";
inline const std::string kBackslash = "\\";
inline const std::string kNewline = "\n";
inline const std::string kColon = ":";
inline const std::string kComma = ",";
inline const std::string kSlash = "/";
inline const std::string kDot = ".";
inline const std::string kDoubleQuote = "\"";
inline const std::string kHash = "#";
inline const std::string kMinus = "-";
inline const std::string kLeftBrace = "{";
inline const std::string kLeftBracket = "[";
inline const std::string kLeftParen = "(";
inline const std::string kDash = "-";
inline const std::string kStar = "*";
inline const std::string kRightBrace = "}";
inline const std::string kRightBracket = "]";
inline const std::string kRightParen = ")";
inline const std::string kSemicolon = ";";
inline const std::string kQuote = "'";
inline const std::string kDivide = "/";
inline const std::string kSpace = " ";
inline const std::string kTab = "\t";
inline const std::string kUnderscore = "_";
inline const std::string kBlank = " ";

// Comparison, case and character classes. Classes and case mapping follow the ctype facet of the
// global C++ locale; bytes of UTF-8 sequences are left alone by every locale the program uses.
bool StrEqualNoCase(const std::string& a, const std::string& b);
// False when either text is shorter than n; n = 0 gives true.
bool StrEqualNoCaseN(const std::string& a, const std::string& b, size_t n);
char CharToUpper(char c);
char CharToLower(char c);
std::string StrToUpper(const std::string& s);
std::string StrToLower(const std::string& s);
bool CharIsIdentStart(char c);
bool CharIsIdentChar(char c);

// Trimming (white space) and stripping or re-filling one character at the ends.
std::string StrTrimLeft(const std::string& s);
std::string StrTrimRight(const std::string& s);
std::string StrTrim(const std::string& s);
size_t StrCountLeadingChar(const std::string& s, char c);
size_t StrCountTrailingChar(const std::string& s, char c);
std::string StrStripLeadingChar(const std::string& s, char c);
std::string StrStripTrailingChar(const std::string& s, char c);
std::string StrStripChar(const std::string& s, char c);
// Exactly n copies of c at the start / at the end.
std::string StrSetLeading(const std::string& s, char c, size_t n);
std::string StrSetTrailing(const std::string& s, char c, size_t n);
// c + s + c; with keep false an existing enclosure is not doubled.
std::string StrEnclose(const std::string& s, char c, bool keep);

// Numeric texts. The range checks accept digits only (no sign); a text too large for 64 bits is
// out of range, never wrapped.
bool StrIsDigits(const std::string& text);
bool StrIsIntInRange(const std::string& text, int32_t min, int32_t max);
bool StrIsUIntInRange(const std::string& text, uint32_t min, uint32_t max);
// Dotted quad of four 0..255 fields.
bool StrIsIPv4(const std::string& text);

// Integers as text in radix 2..36 (lower-case digits); any other radix gives the empty text.
// The signed forms write '-' only in radix 10; in other radices a negative value appears as its
// two's complement of the type's width (32 bits for long, int and short, 64 bits for int64).
std::string StrFromLong(int32_t value, int radix);
std::string StrFromInt(int32_t value, int radix);
std::string StrFromShort(int16_t value, int radix);
std::string StrFromULong(uint32_t value, int radix);
std::string StrFromUInt(uint32_t value, int radix);
std::string StrFromUShort(uint16_t value, int radix);
std::string StrFromInt64(int64_t value, int radix);
std::string StrFromUInt64(uint64_t value, int radix);
// Decimal with sep between groups of three digits: -1234567, "." gives "-1.234.567".
std::string StrFromInt64Grouped(int64_t value, const std::string& sep);
std::string StrGroupDigits(const std::string& digits, const std::string& sep);

// Text to 32-bit integer the way the C runtime's atoi/atol read it when long is 32 bits: leading
// white space, an optional sign, then digits up to the first non-digit; no digits gives 0. Values
// beyond the range saturate at its ends instead of being undefined.
int32_t StrToLong32(const std::string& text);
// Unsigned 32-bit reading in strtoul fashion: "-1" gives 4294967295, so both the signed and the
// unsigned spelling of a value read back to the same 32 bits; values beyond 32 bits saturate.
uint32_t StrToULong32(const std::string& text);
// atof in the C numeric locale, whatever the process locale is; no number gives 0.
double StrToDouble(const std::string& text);

// Fields split by a separator text (matched as a whole), numbered from 1. skipEmpty ignores leading
// separators and counts a run of separators once. A missing field, n <= 0 or an empty text give
// the empty text; an empty separator makes the whole text field 1. Fields are never cut short.
std::string StrGetField(const std::string& text, const std::string& separator, int n, bool skipEmpty);
// 0 for an empty text, 1 for an empty separator.
int StrCountFields(const std::string& text, const std::string& separator, bool skipEmpty);

// Every non-overlapping occurrence of from, left to right; the inserted text is not rescanned.
std::string StrReplaceAll(const std::string& text, const std::string& from, const std::string& to);
// Text between the first begin and the next end after it; empty when either is missing.
std::string StrBetween(const std::string& text, const std::string& begin, const std::string& end);
// Split at the first separator: true with head and tail set; else false, head = text, tail untouched.
// An empty separator counts as not found.
bool StrSplitFirst(const std::string& text, const std::string& separator, std::string& head, std::string& tail);

// protocol://user:password@host:port/path. Only the parts present are written; the protocol keeps
// its colon ("ftp:"); the path keeps its leading '/'. Always true.
bool StrParseUrl(const std::string& url, std::string& protocol, std::string& user, std::string& password,
                 std::string& host, int& port, std::string& path);
bool StrParseHostPort(const std::string& url, std::string& host, int& port);

// Fields split by a delimiter character, where a delimiter inside quote characters does not split.
// A field enclosed in quotes loses them, a doubled quote stands for one; around a delimiter that
// is not white space, fields are trimmed.
int StrCountQuotedFields(const std::string& text, char delimiter, char quote);
// The first field; *end receives the index where it stopped (the delimiter or the text's end).
// Without end the result is empty.
std::string StrNextQuotedField(const std::string& text, char delimiter, char quote, size_t* end);
std::string StrGetQuotedField(const std::string& text, char delimiter, int n, char quote);

// '*' matches any run (also empty), '?' one character. Without caseSensitive both sides go
// through toupper. Runs in O(text x pattern) time whatever the pattern.
bool StrWildcardMatch(const std::string& text, const std::string& pattern, bool caseSensitive);

// Bytes as lower-case hexadecimal pairs joined by ':' ("0a:ff:..."), the form host-key fingerprints are shown in.
std::string StrHexPairs(const unsigned char* bytes, size_t count);

}  // namespace qstd
