// String utilities over std::string: case, trimming, numeric checks, number texts, URLs, wildcards.
#include "support/strutil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale>

#include "support/strbytes.h"

namespace qstd {
namespace {

const std::ctype<char>& Ctype() { return std::use_facet<std::ctype<char>>(std::locale()); }

bool IsWhite(char c) { return Ctype().is(std::ctype_base::space, c); }

// Digits of a magnitude in radix 2..36, most significant first.
std::string Digits(uint64_t value, int radix) {
  if (radix < 2 || radix > 36) return {};
  char buf[65];
  size_t len = 0;
  do {
    unsigned d = static_cast<unsigned>(value % static_cast<unsigned>(radix));
    buf[len++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    value /= static_cast<unsigned>(radix);
  } while (value != 0);
  std::reverse(buf, buf + len);
  return std::string(buf, len);
}

// "-" + digits of the magnitude in radix 10; the magnitude is taken in unsigned arithmetic so that
// the most negative value of each width comes out right.
std::string SignedText(int64_t value, uint64_t asUnsigned, int radix) {
  if (radix == 10 && value < 0) return "-" + Digits(0 - static_cast<uint64_t>(value), 10);
  return Digits(asUnsigned, radix);
}

bool IsCSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Skips leading white space and an optional sign; returns the magnitude of the digit run,
// saturated at UINT64_MAX (*overflow set), and whether a digit was seen.
size_t ReadMagnitude(const std::string& text, bool& negative, uint64_t& magnitude, bool& overflow) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  magnitude = 0;
  overflow = false;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      overflow = true;
      magnitude = std::numeric_limits<uint64_t>::max();
    } else if (!overflow) {
      magnitude = magnitude * 10 + d;
    }
  }
  return digits;
}

}  // namespace

bool StrEqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (CharToUpper(a[i]) != CharToUpper(b[i])) return false;
  return true;
}

bool StrEqualNoCaseN(const std::string& a, const std::string& b, size_t n) {
  if (a.size() < n || b.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (CharToUpper(a[i]) != CharToUpper(b[i])) return false;
  return true;
}

char CharToUpper(char c) { return Ctype().toupper(c); }
char CharToLower(char c) { return Ctype().tolower(c); }

std::string StrToUpper(const std::string& s) {
  std::string out = s;
  Ctype().toupper(out.data(), out.data() + out.size());
  return out;
}

std::string StrToLower(const std::string& s) {
  std::string out = s;
  Ctype().tolower(out.data(), out.data() + out.size());
  return out;
}

bool CharIsIdentStart(char c) { return c == '_' || Ctype().is(std::ctype_base::alpha, c); }
bool CharIsIdentChar(char c) { return CharIsIdentStart(c) || Ctype().is(std::ctype_base::digit, c); }

std::string StrTrimLeft(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsWhite(s[i])) ++i;
  return s.substr(i);
}

std::string StrTrimRight(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && IsWhite(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string StrTrim(const std::string& s) { return StrTrimRight(StrTrimLeft(s)); }

size_t StrCountLeadingChar(const std::string& s, char c) {
  size_t i = 0;
  while (i < s.size() && s[i] == c) ++i;
  return i;
}

size_t StrCountTrailingChar(const std::string& s, char c) {
  size_t i = 0;
  while (i < s.size() && s[s.size() - 1 - i] == c) ++i;
  return i;
}

std::string StrStripLeadingChar(const std::string& s, char c) { return s.substr(StrCountLeadingChar(s, c)); }

std::string StrStripTrailingChar(const std::string& s, char c) {
  return s.substr(0, s.size() - StrCountTrailingChar(s, c));
}

std::string StrStripChar(const std::string& s, char c) { return StrStripTrailingChar(StrStripLeadingChar(s, c), c); }

std::string StrSetLeading(const std::string& s, char c, size_t n) {
  return std::string(n, c) + StrStripLeadingChar(s, c);
}

std::string StrSetTrailing(const std::string& s, char c, size_t n) {
  return StrStripTrailingChar(s, c) + std::string(n, c);
}

std::string StrEnclose(const std::string& s, char c, bool keep) {
  return c + (keep ? s : StrStripChar(s, c)) + c;
}

bool StrIsDigits(const std::string& text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool StrIsIntInRange(const std::string& text, int32_t min, int32_t max) {
  if (!StrIsDigits(text)) return false;
  uint64_t value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  int64_t v = static_cast<int64_t>(value);
  return min <= v && v <= max;
}

bool StrIsUIntInRange(const std::string& text, uint32_t min, uint32_t max) {
  if (!StrIsDigits(text)) return false;
  uint64_t value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  return min <= value && value <= max;
}

bool StrIsIPv4(const std::string& text) {
  if (StrCountFields(text, ".", true) != 4) return false;
  for (int n = 1; n <= 4; ++n)
    if (!StrIsIntInRange(StrGetField(text, ".", n, false), 0, 255)) return false;
  return true;
}

std::string StrFromLong(int32_t value, int radix) { return SignedText(value, static_cast<uint32_t>(value), radix); }
std::string StrFromInt(int32_t value, int radix) { return StrFromLong(value, radix); }
std::string StrFromShort(int16_t value, int radix) { return StrFromLong(static_cast<int32_t>(value), radix); }
std::string StrFromULong(uint32_t value, int radix) { return Digits(value, radix); }
std::string StrFromUInt(uint32_t value, int radix) { return Digits(value, radix); }
std::string StrFromUShort(uint16_t value, int radix) { return Digits(value, radix); }
std::string StrFromInt64(int64_t value, int radix) { return SignedText(value, static_cast<uint64_t>(value), radix); }
std::string StrFromUInt64(uint64_t value, int radix) { return Digits(value, radix); }

std::string StrFromInt64Grouped(int64_t value, const std::string& sep) {
  return StrGroupDigits(StrFromInt64(value, 10), sep);
}

std::string StrGroupDigits(const std::string& digits, const std::string& sep) {
  // Works on the reversed text so that groups count from the last digit; sep is reversed too so
  // that a separator of several characters reads right after the final reversal.
  std::string rev(digits.rbegin(), digits.rend());
  std::string revSep(sep.rbegin(), sep.rend());
  std::string out;
  size_t pos = 0;
  while (rev.size() - pos > 3) {
    out.append(rev, pos, 3);
    pos += 3;
    if (rev.compare(pos, std::string::npos, "-") != 0) out += revSep;
  }
  out.append(rev, pos, std::string::npos);
  std::reverse(out.begin(), out.end());
  return out;
}

int32_t StrToLong32(const std::string& text) {
  bool negative = false, overflow = false;
  uint64_t magnitude = 0;
  ReadMagnitude(text, negative, magnitude, overflow);
  if (negative) {
    if (magnitude > 2147483648ULL) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(0 - static_cast<int64_t>(magnitude));
  }
  if (magnitude > 2147483647ULL) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(magnitude);
}

uint32_t StrToULong32(const std::string& text) {
  bool negative = false, overflow = false;
  uint64_t magnitude = 0;
  ReadMagnitude(text, negative, magnitude, overflow);
  if (magnitude > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  uint32_t v = static_cast<uint32_t>(magnitude);
  return negative ? 0u - v : v;
}

double StrToDouble(const std::string& text) {
  // strtod_l with a C locale: the process locale may be German, where atof would stop at the '.'.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, cLocale);
}

std::string StrGetField(const std::string& text, const std::string& separator, int n, bool skipEmpty) {
  if (text.empty() || n <= 0) return {};
  // The buffer holds the whole text, so no field is ever cut; the routines take an int size.
  if (text.size() >= static_cast<size_t>(std::numeric_limits<int>::max())) return {};
  std::string buf(text.size() + 1, '\0');
  const int size = static_cast<int>(buf.size());
  if (skipEmpty)
    strGetFieldSkipEmpty(buf.data(), size, text.c_str(), separator.c_str(), n);
  else
    strGetField(buf.data(), size, text.c_str(), separator.c_str(), n);
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

int StrCountFields(const std::string& text, const std::string& separator, bool skipEmpty) {
  return skipEmpty ? strCountFieldsSkipEmpty(text.c_str(), separator.c_str())
                   : strCountFields(text.c_str(), separator.c_str());
}

std::string StrReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, std::min(pos, text.size()), std::string::npos);
  return out;
}

std::string StrBetween(const std::string& text, const std::string& begin, const std::string& end) {
  size_t b = text.find(begin);
  if (b == std::string::npos) return {};
  b += begin.size();
  size_t e = text.find(end, b);
  if (e == std::string::npos) return {};
  return text.substr(b, e - b);
}

bool StrSplitFirst(const std::string& text, const std::string& separator, std::string& head, std::string& tail) {
  size_t pos = separator.empty() ? std::string::npos : text.find(separator);
  if (pos == std::string::npos) {
    head = text;
    return false;
  }
  head = text.substr(0, pos);
  tail = text.substr(pos + separator.size());
  return true;
}

bool StrParseUrl(const std::string& url, std::string& protocol, std::string& user, std::string& password,
                 std::string& host, int& port, std::string& path) {
  std::string rest = url;
  size_t pos = rest.find("//");
  if (pos != std::string::npos) {
    protocol = rest.substr(0, pos);
    rest.erase(0, pos + 2);
  }
  pos = rest.find('@');
  if (pos != std::string::npos) {
    std::string userPart = rest.substr(0, pos);
    rest.erase(0, pos + 1);
    size_t colon = userPart.find(':');
    if (colon == std::string::npos) {
      user = userPart;
    } else {
      user = userPart.substr(0, colon);
      password = userPart.substr(colon + 1);
    }
  }
  pos = rest.find('/');
  if (pos != std::string::npos) {
    path = rest.substr(pos);
    rest.erase(pos);
  }
  pos = rest.find(':');
  host = rest.substr(0, pos);
  if (pos != std::string::npos && pos + 1 < rest.size()) port = StrToLong32(rest.substr(pos + 1));
  return true;
}

bool StrParseHostPort(const std::string& url, std::string& host, int& port) {
  std::string protocol, user, password, path;
  return StrParseUrl(url, protocol, user, password, host, port, path);
}

int StrCountQuotedFields(const std::string& text, char delimiter, char quote) {
  if (text.empty()) return 0;
  int count = 1;
  size_t quotes = 0;
  for (char c : text) {
    if (c == delimiter && quotes % 2 == 0)
      ++count;
    else if (c == quote)
      ++quotes;
  }
  return count;
}

std::string StrNextQuotedField(const std::string& text, char delimiter, char quote, size_t* end) {
  if (end == nullptr) return {};
  size_t quotes = 0, stop = 0;
  for (; stop < text.size(); ++stop) {
    char c = text[stop];
    if (c == delimiter && quotes % 2 == 0) break;
    if (c == quote) ++quotes;
  }
  std::string field = text.substr(0, stop);
  if (!IsWhite(delimiter)) field = StrTrim(field);
  if (field.size() >= 2 && field.front() == quote && field.back() == quote) field = field.substr(1, field.size() - 2);
  field = StrReplaceAll(field, std::string(2, quote), std::string(1, quote));
  *end = stop;
  return field;
}

std::string StrGetQuotedField(const std::string& text, char delimiter, int n, char quote) {
  if (text.empty()) return {};
  const bool white = IsWhite(delimiter);
  std::string rest = text, field;
  for (int k = n; k >= 1; --k) {
    size_t end = 0;
    field = StrNextQuotedField(rest, delimiter, quote, &end);
    rest.erase(0, end);
    if (!white) rest = StrTrimLeft(rest);
    if (rest.empty()) {
      // Text used up: field n exists only when this was the n-th field read.
      return k == 1 ? field : std::string();
    }
    if (rest.front() != delimiter) return {};
    rest.erase(0, 1);
  }
  return field;
}

bool StrWildcardMatch(const std::string& text, const std::string& pattern, bool caseSensitive) {
  auto same = [caseSensitive](char a, char b) {
    if (caseSensitive) return a == b;
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  };
  // Greedy scan that backs up to the last '*' on a mismatch: the same answers as trying every split
  // recursively, without the exponential cost of patterns such as "*a*a*a*b".
  size_t t = 0, p = 0, starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
      ++p;
      ++t;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string StrHexPairs(const unsigned char* bytes, size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ':';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace qstd
