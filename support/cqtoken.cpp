// CQToken: typed reading and writing of the n-th field of a text split by a delimiter text.
#include "support/cqtoken.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "support/strutil.h"

namespace qstd {
namespace {

std::string FixedSix(double value) {
  // Large enough for the widest double in fixed notation with six decimals.
  char buf[400];
  // to_chars ignores the locale and writes no terminator, so the text is built from the end
  // pointer. The widest double needs a sign, 309 digits, the point and six decimals: 317
  // characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (ec != std::errc()) return "0.000000";
  return std::string(buf, end);
}

}  // namespace

std::string CQToken::GetTokenString(const char* text, int n, bool trim) const {
  if (text == nullptr) return {};
  return GetTokenString(std::string(text), n, trim);
}

// Trimming comes after the split, so white space that is part of the delimiter still separates
// fields.
std::string CQToken::GetTokenString(const std::string& text, int n, bool trim) const {
  std::string field = StrGetField(text, delimiter_, n, false);
  return trim ? StrTrim(field) : field;
}

bool CQToken::GetToken(char* out, size_t outSize, const char* text, int n, bool trim) const {
  if (out == nullptr || text == nullptr) return false;
  // Without room for a terminator nothing is written; this also keeps outSize - 1 below from
  // wrapping around to a huge length.
  if (outSize == 0) return true;
  std::string field = GetTokenString(text, n, trim);
  size_t len = std::min(field.size(), outSize - 1);
  std::memcpy(out, field.data(), len);
  out[len] = '\0';
  return true;
}

// The field is converted as a 32-bit number and the cast keeps its low 16 bits, so 70000 is stored
// as 4464.
bool CQToken::GetShort(int16_t* out, const char* text, int n) const {
  if (out == nullptr || text == nullptr) return false;
  *out = static_cast<int16_t>(StrToLong32(GetTokenString(text, n, true)));
  return true;
}

// Going through the signed 32-bit value leaves room for all of 0 to 65535, and "-1" becomes 65535.
bool CQToken::GetUShort(uint16_t* out, const char* text, int n) const {
  if (out == nullptr || text == nullptr) return false;
  *out = static_cast<uint16_t>(StrToLong32(GetTokenString(text, n, true)));
  return true;
}

bool CQToken::GetInt(int32_t* out, const char* text, int n) const {
  if (out == nullptr || text == nullptr) return false;
  *out = StrToLong32(GetTokenString(text, n, true));
  return true;
}

// Needs the unsigned conversion: the signed one would stop at 2147483647.
bool CQToken::GetUInt(uint32_t* out, const char* text, int n) const {
  if (out == nullptr || text == nullptr) return false;
  *out = StrToULong32(GetTokenString(text, n, true));
  return true;
}

bool CQToken::GetLong(int32_t* out, const char* text, int n) const { return GetInt(out, text, n); }

bool CQToken::GetULong(uint32_t* out, const char* text, int n) const { return GetUInt(out, text, n); }

bool CQToken::GetFloat(float* out, const char* text, int n) const {
  if (out == nullptr || text == nullptr) return false;
  *out = static_cast<float>(StrToDouble(GetTokenString(text, n, true)));
  return true;
}

bool CQToken::GetDouble(double* out, const char* text, int n) const {
  if (out == nullptr || text == nullptr) return false;
  *out = StrToDouble(GetTokenString(text, n, true));
  return true;
}

int CQToken::CountTokens(const char* text) const {
  if (text == nullptr) return 0;
  return CountTokens(std::string(text));
}

int CQToken::CountTokens(const std::string& text) const {
  // Keeps the count in step with SetToken, which also takes an empty text as having no fields.
  if (text.empty()) return 0;
  return StrCountFields(text, delimiter_, false);
}

// The text is not moved, so for "  ab " the result points two bytes into the buffer. A caller that
// owns the memory must keep the original pointer to release it.
char* CQToken::TrimText(char* text) {
  if (text == nullptr) return nullptr;
  char* first = text;
  while (*first != '\0' && std::isspace(static_cast<unsigned char>(*first))) ++first;
  char* end = first + std::strlen(first);
  while (end > first && std::isspace(static_cast<unsigned char>(end[-1]))) *--end = '\0';
  return first;
}

// Splits the whole text, changes the list and joins it again. The value is not escaped, so one
// that contains the delimiter reads back as several fields.
std::string CQToken::SetToken(const std::string& text, int n, const std::string& delimiter, const std::string& value) {
  std::vector<std::string> fields;
  // Counting an empty text as no fields makes an append to it give "x" rather than ",x".
  const int count = text.empty() ? 0 : StrCountFields(text, delimiter, false);
  for (int i = 1; i <= count; ++i) fields.push_back(StrGetField(text, delimiter, i, false));

  // Negative numbers append as well, not only 0.
  if (n <= 0) {
    fields.push_back(value);
  } else if (n <= count) {
    fields[static_cast<size_t>(n - 1)] = value;
  } else {
    // Fills the gap with empty fields: setting field 5 of "a,b" to "x" gives "a,b,,,x". When n is
    // count + 1 the size stays the same and the value simply follows.
    fields.resize(static_cast<size_t>(n - 1));
    fields.push_back(value);
  }

  std::string out;
  // A list of one empty field joins to the empty text, which later reads as having no fields.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += delimiter;
    out += fields[i];
  }
  return out;
}

char* CQToken::SetToken(char* buffer, size_t bufferSize, int n, const char* delimiter, const char* value) {
  if (buffer == nullptr || delimiter == nullptr || value == nullptr || bufferSize == 0) return nullptr;
  // The old text ends at its terminator or at the buffer's end, whichever comes first.
  std::string text(buffer, strnlen(buffer, bufferSize));
  // The result is complete in its own string before the buffer is touched, so value may point into
  // the buffer and a result that is too long leaves the old text intact.
  std::string result = SetToken(text, n, delimiter, value);
  // The extra byte is the terminator: "a,b" fits a buffer of 4, but "a,bc" needs 5.
  if (result.size() + 1 > bufferSize) return nullptr;
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  return buffer;
}

bool CQToken::SetTokenText(const char* value, char* buffer, size_t bufferSize, int n) const {
  if (value == nullptr || buffer == nullptr) return false;
  return SetToken(buffer, bufferSize, n, delimiter_.c_str(), value) != nullptr;
}

// A value of '\0' writes an empty field, because the text passed on ends at its first terminator.
bool CQToken::SetTokenChar(char value, char* buffer, size_t bufferSize, int n) const {
  return SetTokenText(std::string(1, value).c_str(), buffer, bufferSize, n);
}

bool CQToken::SetTokenShort(int16_t value, char* buffer, size_t bufferSize, int n) const {
  return SetTokenText(StrFromInt(value, 10).c_str(), buffer, bufferSize, n);
}

bool CQToken::SetTokenUShort(uint16_t value, char* buffer, size_t bufferSize, int n) const {
  return SetTokenText(StrFromUInt(value, 10).c_str(), buffer, bufferSize, n);
}

bool CQToken::SetTokenInt(int32_t value, char* buffer, size_t bufferSize, int n) const {
  return SetTokenText(StrFromInt(value, 10).c_str(), buffer, bufferSize, n);
}

bool CQToken::SetTokenUInt(uint32_t value, char* buffer, size_t bufferSize, int n) const {
  return SetTokenText(StrFromUInt(value, 10).c_str(), buffer, bufferSize, n);
}

bool CQToken::SetTokenLong(int32_t value, char* buffer, size_t bufferSize, int n) const {
  return SetTokenInt(value, buffer, bufferSize, n);
}

// The cast keeps the bits, so values up to 2147483647 look the same as from SetTokenUInt and only
// larger ones turn negative.
bool CQToken::SetTokenULong(uint32_t value, char* buffer, size_t bufferSize, int n) const {
  return SetTokenInt(static_cast<int32_t>(value), buffer, bufferSize, n);
}

bool CQToken::SetTokenFloat(float value, char* buffer, size_t bufferSize, int n) const {
  return SetTokenText(FixedSix(static_cast<double>(value)).c_str(), buffer, bufferSize, n);
}

// Digits beyond the sixth decimal are lost in the stored text: 0.0000001 is written as "0.000000"
// and reads back as 0.
bool CQToken::SetTokenDouble(double value, char* buffer, size_t bufferSize, int n) const {
  return SetTokenText(FixedSix(value).c_str(), buffer, bufferSize, n);
}

}  // namespace qstd
