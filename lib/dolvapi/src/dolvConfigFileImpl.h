// Internal: what the "dolv.ini" section readers and writers share: locale-free number texts, handles, key access.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "support/profile.h"

// The file used when a caller gives no path.
const char* dolvIniPath(const char* path);

// Number texts, the same under every process locale. Integers read like atoi (leading blanks, a sign, digits;
// no number gives 0) but saturate instead of overflowing; reals read like strtod in the C locale, NaN as 0.
int64_t dolvIniParseInt(const std::string& text);
double dolvIniParseReal(const std::string& text);
std::string dolvIniInt(int64_t v);                 // "%d", "%ld" and "%lu" of the values given
std::string dolvIniFixed(double v, int decimals);  // "%.3f" with 3, "%f" and "%lf" with 6

inline int64_t dolvClampInt(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline double dolvClampReal(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// A fixed text field as a string, also when the field is full and unterminated.
template <size_t N>
std::string dolvFieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The handle one section reader or writer works on: the caller's profile, or the path opened in `mode` and
// closed at the end (or by close(), which answers the write-back result).
class DolvIniFile {
 public:
  DolvIniFile(PROFILE* given, const char* path, int mode);
  ~DolvIniFile();
  DolvIniFile(const DolvIniFile&) = delete;
  DolvIniFile& operator=(const DolvIniFile&) = delete;

  PROFILE* get() const { return handle_; }  // null when the path could not be opened
  int close();

 private:
  PROFILE own_;
  PROFILE* handle_ = nullptr;
};

// Gets of one topic; false when the key is missing. Values are whole, whatever their length.
class DolvIniReader {
 public:
  DolvIniReader(PROFILE* profile, const char* topic) : profile_(profile), topic_(topic) {}
  bool text(const char* key, std::string* out) const;
  bool integer(const char* key, int64_t* out) const;
  bool real(const char* key, double* out) const;

 private:
  PROFILE* profile_;
  const char* topic_;
};

// Puts of one topic. An empty value deletes the key; a value that cannot be put makes result() 0.
class DolvIniWriter {
 public:
  DolvIniWriter(PROFILE* profile, const char* topic) : profile_(profile), topic_(topic) {}
  void text(const char* key, const std::string& value);
  void integer(const char* key, int64_t v) { text(key, dolvIniInt(v)); }
  void fixed(const char* key, double v, int decimals) { text(key, dolvIniFixed(v, decimals)); }
  void remove(const char* key) { text(key, std::string()); }
  int result() const { return ok_ ? 1 : 0; }

 private:
  PROFILE* profile_;
  const char* topic_;
  bool ok_ = true;
};

// Closes a writer's handle (writing an own one back) and answers 1 only when that and every put succeeded.
inline int dolvIniFinish(DolvIniFile& file, const DolvIniWriter& out) {
  const int closed = file.close();
  return closed && out.result() ? 1 : 0;
}
