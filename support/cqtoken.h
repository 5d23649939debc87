// CQToken: typed reading and writing of the n-th field of a text split by a delimiter text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qstd {

// Fields are numbered from 1 and separated by every occurrence of the delimiter text (compared as
// a whole: with ", " only comma-space separates). Empty fields count; an empty text has no field;
// with an empty delimiter the whole text is field 1. A missing field reads as the empty text.
// An object is used by one thread at a time.
class CQToken {
 public:
  // The delimiter has no length limit; a null delimiter is the empty one.
  explicit CQToken(const std::string& delimiter) : delimiter_(delimiter) {}
  explicit CQToken(const char* delimiter) : delimiter_(delimiter ? delimiter : "") {}
  virtual ~CQToken() = default;

  bool SetDelimiters(const std::string& delimiter) {
    delimiter_ = delimiter;
    return true;
  }
  bool SetDelimiters(const char* delimiter) { return SetDelimiters(std::string(delimiter ? delimiter : "")); }
  const std::string& GetDelimiters() const { return delimiter_; }

  // Field n, trimmed on request; empty when missing or text is null.
  std::string GetTokenString(const char* text, int n, bool trim) const;
  std::string GetTokenString(const std::string& text, int n, bool trim) const;

  // Copies field n into out, cut to outSize - 1 characters and terminated. False only when out or
  // text is null; a missing field gives the empty text and true, so callers test the text.
  bool GetToken(char* out, size_t outSize, const char* text, int n, bool trim) const;

  // Typed getters: the trimmed field converted the way atoi/atol/atof read it (32-bit, values
  // beyond the range saturate); a missing or non-numeric field stores 0. False only for null
  // arguments. The unsigned getters also take the signed spelling: "-1" gives 4294967295.
  bool GetShort(int16_t* out, const char* text, int n) const;
  bool GetUShort(uint16_t* out, const char* text, int n) const;
  bool GetInt(int32_t* out, const char* text, int n) const;
  bool GetUInt(uint32_t* out, const char* text, int n) const;
  bool GetLong(int32_t* out, const char* text, int n) const;
  bool GetULong(uint32_t* out, const char* text, int n) const;
  bool GetFloat(float* out, const char* text, int n) const;
  bool GetDouble(double* out, const char* text, int n) const;

  // 0 for a null or empty text.
  int CountTokens(const char* text) const;
  int CountTokens(const std::string& text) const;

  // Trims a buffer in place: terminators over trailing white space; returns the first kept
  // character inside the same buffer (its terminator when all blank). Null gives null.
  static char* TrimText(char* text);

  // Sets field n of text to value: n = 0 appends a new last field; n >= 1 replaces field n, adding
  // empty fields first when the text has fewer than n - 1.
  static std::string SetToken(const std::string& text, int n, const std::string& delimiter, const std::string& value);
  // The same on a terminated buffer of bufferSize bytes, rewritten in place. Returns buffer, or
  // null (buffer unchanged) when an argument is null or the result would not fit.
  static char* SetToken(char* buffer, size_t bufferSize, int n, const char* delimiter, const char* value);

  // Setters with the object's delimiter; false for null arguments or when the result does not fit.
  bool SetTokenText(const char* value, char* buffer, size_t bufferSize, int n) const;
  bool SetTokenChar(char value, char* buffer, size_t bufferSize, int n) const;
  bool SetTokenShort(int16_t value, char* buffer, size_t bufferSize, int n) const;
  bool SetTokenUShort(uint16_t value, char* buffer, size_t bufferSize, int n) const;
  bool SetTokenInt(int32_t value, char* buffer, size_t bufferSize, int n) const;
  bool SetTokenUInt(uint32_t value, char* buffer, size_t bufferSize, int n) const;
  bool SetTokenLong(int32_t value, char* buffer, size_t bufferSize, int n) const;
  // Written as the signed 32-bit value ("-1" for 4294967295), as stored texts have it;
  // GetULong reads it back to the same bits.
  bool SetTokenULong(uint32_t value, char* buffer, size_t bufferSize, int n) const;
  // Six decimals, '.' whatever the locale.
  bool SetTokenFloat(float value, char* buffer, size_t bufferSize, int n) const;
  bool SetTokenDouble(double value, char* buffer, size_t bufferSize, int n) const;

 private:
  std::string delimiter_;
};

}  // namespace qstd
