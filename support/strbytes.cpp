// Byte-string routines: fields, words, bounded copies, numbers and locale-free formatting.
#include "support/strbytes.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>

namespace {

const char* orEmpty(const char* s) { return s ? s : ""; }

bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Copies len bytes of src, cut to size - 1, and terminates.
char* copyN(char* out, int size, const char* src, size_t len) {
  // memmove lets src lie inside out, so callers may copy a later part of a buffer to its own
  // start. With size 4, "abcdef" becomes "abc": three characters and the NUL.
  if (!out || size <= 0) return out;
  if (len > static_cast<size_t>(size - 1)) len = static_cast<size_t>(size - 1);
  std::memmove(out, src, len);
  out[len] = '\0';
  return out;
}

// strncmp stops at the NUL of p, so a delimiter longer than the rest of the text is no match and
// nothing past the end is read. Callers rule out an empty delimiter first, because it would match
// everywhere and their loops would not advance.
bool startsWith(const char* p, const char* delim, size_t dl) { return std::strncmp(p, delim, dl) == 0; }

// Length of the text from p up to the next delimiter or the end.
size_t fieldLength(const char* p, const char* delim) {
  const char* e = std::strstr(p, delim);
  return e ? static_cast<size_t>(e - p) : std::strlen(p);
}

// A C locale for formatting, so that a desktop locale never turns "1.5" into "1,5".
locale_t cLocale() {
  // Created on first use and kept for the life of the process. newlocale gives 0 on failure, and
  // CLocaleScope then leaves the current locale in force.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// Switches the calling thread to the C locale for the lifetime of the object. uselocale acts per
// thread, so other threads keep their own locale while this one formats. Copying is deleted
// because each copy's destructor would set the previous locale again.
class CLocaleScope {
 public:
  CLocaleScope() : prev_(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(0)) {}
  ~CLocaleScope() {
    if (prev_) uselocale(prev_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t prev_;
};

}  // namespace

bool strIsWhite(int c) { return c == 0 || c == 9 || c == 10 || c == 13 || c == 26 || c == 32; }

char* strGetField(char* out, int outSize, const char* text, const char* delim, int n) {
  if (!out || outSize <= 0) return out;
  // The result is emptied before text is read, so out must not be the buffer that holds text.
  out[0] = '\0';
  text = orEmpty(text);
  delim = orEmpty(delim);
  if (!*text || n <= 0) return out;
  size_t dl = std::strlen(delim);
  if (dl == 0) return copyN(out, outSize, text, std::strlen(text));
  int counter = 1;
  for (const char* p = text; *p;) {
    // Testing the counter before the delimiter is what makes empty fields count: in "a,,c" field 2
    // starts at the second comma, where fieldLength gives 0. In "a," the loop ends before field 2
    // is tested, and out is already empty.
    if (counter == n) return copyN(out, outSize, p, fieldLength(p, delim));
    if (startsWith(p, delim, dl)) {
      p += dl;
      ++counter;
    } else {
      ++p;
    }
  }
  return out;
}

int strCountFields(const char* text, const char* delim) {
  text = orEmpty(text);
  delim = orEmpty(delim);
  if (!*text) return 0;
  size_t dl = std::strlen(delim);
  if (dl == 0) return 1;
  int count = 1;
  // The search resumes after the whole delimiter, so matches do not overlap: "aaa" split by "aa"
  // has one delimiter and two fields.
  for (const char* p = std::strstr(text, delim); p; p = std::strstr(p + dl, delim)) ++count;
  return count;
}

char* strGetFieldSkipEmpty(char* out, int outSize, const char* text, const char* delim, int n) {
  if (!out || outSize <= 0) return out;
  out[0] = '\0';
  text = orEmpty(text);
  delim = orEmpty(delim);
  if (!*text || n <= 0) return out;
  size_t dl = std::strlen(delim);
  if (dl == 0) return copyN(out, outSize, text, std::strlen(text));
  const char* p = text;
  while (startsWith(p, delim, dl)) p += dl;
  int counter = 1;
  while (*p) {
    if (counter == n) return copyN(out, outSize, p, fieldLength(p, delim));
    if (startsWith(p, delim, dl)) {
      p += dl;
      // The counter moves only at the last delimiter of a run. In "a,,b" the first comma is
      // followed by another and leaves it at 1; the second leads to "b" and makes it 2.
      if (!startsWith(p, delim, dl)) ++counter;
    } else {
      ++p;
    }
  }
  return out;
}

int strCountFieldsSkipEmpty(const char* text, const char* delim) {
  text = orEmpty(text);
  delim = orEmpty(delim);
  if (!*text) return 0;
  size_t dl = std::strlen(delim);
  if (dl == 0) return 1;
  const char* p = text;
  while (startsWith(p, delim, dl)) p += dl;
  if (!*p) return 0;
  int count = 1;
  while (*p) {
    if (startsWith(p, delim, dl)) {
      p += dl;
      // The test of *p keeps a closing delimiter from opening a field. ",a,,b," gives 2: one for
      // "a", one more where the double comma meets "b", and none for the last comma.
      if (*p && !startsWith(p, delim, dl)) ++count;
    } else {
      ++p;
    }
  }
  return count;
}

namespace {

// Shared walk of the word routines: inWord tells the bytes of a word from the separators.
template <typename InWord>
const char* findWord(const char* text, int n, InWord inWord) {
  // Returns a pointer into text at the first byte of word n, or null when there is no such word;
  // the caller finds the word's end. Leading separators are skipped first so that word 1 starts at
  // the first word byte.
  const char* p = orEmpty(text);
  while (*p && !inWord(static_cast<unsigned char>(*p))) ++p;
  if (!*p || n <= 0) return nullptr;
  int counter = 1;
  for (; *p; ++p) {
    if (counter == n && inWord(static_cast<unsigned char>(*p))) return p;
    // Looks one byte ahead and counts on the last separator before a word, so a run of separators
    // counts once. In "ab  cd" the second blank raises the counter to 2 and the next step returns
    // "cd". *p is not NUL here, so p[1] is at worst the terminator.
    if (!inWord(static_cast<unsigned char>(*p)) && p[1] && inWord(static_cast<unsigned char>(p[1]))) ++counter;
  }
  return nullptr;
}

template <typename InWord>
int countWords(const char* text, InWord inWord) {
  const char* p = orEmpty(text);
  while (*p && !inWord(static_cast<unsigned char>(*p))) ++p;
  if (!*p) return 0;
  int count = 1;
  for (; *p; ++p)
    if (!inWord(static_cast<unsigned char>(*p)) && p[1] && inWord(static_cast<unsigned char>(p[1]))) ++count;
  return count;
}

bool notWhite(unsigned char c) { return !strIsWhite(c); }

}  // namespace

char* strGetWord(char* out, int outSize, const char* text, int n) {
  if (!out || outSize <= 0) return out;
  out[0] = '\0';
  const char* w = findWord(text, n, notWhite);
  return w ? strCopyWord(out, outSize, w) : out;
}

int strCountWords(const char* text) { return countWords(text, notWhite); }

char* strGetLetterWord(char* out, int outSize, const char* text, int n) {
  if (!out || outSize <= 0) return out;
  out[0] = '\0';
  const char* w = findWord(text, n, isLetter);
  return w ? strCopyLetters(out, outSize, w) : out;
}

int strCountLetterWords(const char* text) { return countWords(text, isLetter); }

// SIZE_MAX stands for no limit; the comparison then ends at a difference or at the common NUL.
int strCompareNoCase(const char* a, const char* b) { return strCompareNoCaseN(a, b, SIZE_MAX); }

int strCompareNoCaseN(const char* a, const char* b, size_t count) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(orEmpty(a));
  const unsigned char* y = reinterpret_cast<const unsigned char*>(orEmpty(b));
  for (size_t i = 0; i < count; ++i) {
    int d = lower(x[i]) - lower(y[i]);
    // With d at 0, a NUL in x means y ends here too, so neither string is read past its end. "ab"
    // against "ABC" gives 0 - 'c' = -99.
    if (d != 0 || x[i] == 0) return d;
  }
  return 0;
}

int strCompare(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(orEmpty(a));
  const unsigned char* y = reinterpret_cast<const unsigned char*>(orEmpty(b));
  for (size_t i = 0;; ++i) {
    // Bytes are compared unsigned, so 0xE9 sorts after 'z' (233 - 122 = 111) even where plain char
    // is signed.
    if (x[i] != y[i] || x[i] == 0) return x[i] - y[i];
  }
}

char* strDuplicate(const char* text) {
  text = orEmpty(text);
  size_t len = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(len + 1));
  if (copy) std::memcpy(copy, text, len + 1);
  return copy;
}

char* strCopyBounded(char* out, const char* text, int size) {
  text = orEmpty(text);
  return copyN(out, size, text, std::strlen(text));
}

char* strCopyToBlank(char* out, const char* text, int size) {
  text = orEmpty(text);
  return copyN(out, size, text, std::strcspn(text, " "));
}

void strCopyBlankPadded(char* out, const char* text, int width) {
  if (!out || width <= 0) return;
  // strnlen looks at no more than width bytes, so text needs no terminator when it fills the
  // field. "ab" at width 5 is followed by three spaces.
  size_t len = strnlen(orEmpty(text), static_cast<size_t>(width));
  std::memcpy(out, orEmpty(text), len);
  std::memset(out + len, ' ', static_cast<size_t>(width) - len);
}

char* strCopyZeroPadded(char* out, const char* text, int width) {
  if (!out) return out;
  if (width < 0) width = 0;
  size_t len = strnlen(orEmpty(text), static_cast<size_t>(width));
  std::memcpy(out, orEmpty(text), len);
  // The extra 1 is the NUL at [width], so out must hold width + 1 bytes. A width of 0 or less
  // still writes that one NUL.
  std::memset(out + len, 0, static_cast<size_t>(width) - len + 1);
  return out + width;
}

char* strCopyWord(char* out, int size, const char* text) {
  const char* p = orEmpty(text);
  size_t len = 0;
  while (!strIsWhite(static_cast<unsigned char>(p[len]))) ++len;
  return copyN(out, size, p, len);
}

char* strCopyLetters(char* out, int size, const char* text) {
  const char* p = orEmpty(text);
  size_t len = 0;
  while (isLetter(static_cast<unsigned char>(p[len]))) ++len;
  return copyN(out, size, p, len);
}

int strContainsWithin(const char* data, const char* needle, int n) {
  if (!data || !needle || n < 0) return 0;
  size_t nl = std::strlen(needle);
  // Once this has passed, the loop runs at least once. An empty needle therefore gives 1 at
  // position 0, even when n is 0.
  if (nl > static_cast<size_t>(n)) return 0;
  for (size_t p = 0; p + nl <= static_cast<size_t>(n); ++p)
    if (std::memcmp(data + p, needle, nl) == 0) return 1;
  return 0;
}

char* strAlign(char* text, int bufSize, int width, char fill, int mode) {
  if (!text || bufSize <= 0) return text;
  if (width > bufSize - 1) width = bufSize - 1;
  if (width < 0) width = 0;
  // The text is set aside because the left padding is written over its start.
  char held[256];
  size_t len = strnlen(text, 255);
  std::memcpy(held, text, len);
  size_t w = static_cast<size_t>(width);
  size_t left = 0;
  size_t right = 0;
  if (mode == 3) {
    if (len > w) len = w;
    // An odd remainder goes to the right: width 7 with 4 characters gives 1 fill byte on the left
    // and 2 on the right.
    left = (w - len) / 2;
    right = w - len - left;
  } else if (len >= w) {
    // Outside mode 3 a text that already reaches the width is left uncut.
    return text;
  } else if (mode == 2) {
    left = w - len;
  } else {
    right = w - len;
  }
  std::memset(text, fill, left);
  std::memcpy(text + left, held, len);
  std::memset(text + left + len, fill, right);
  // left + len + right equals the width, which was cut to bufSize - 1, so the NUL stays inside the
  // buffer.
  text[left + len + right] = '\0';
  return text;
}

int charToUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

char* strToUpperInPlace(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = static_cast<char>(charToUpper(static_cast<unsigned char>(*p)));
  return text;
}

char* strToUpperCopy(char* out, int outSize, const char* text) {
  return strToUpperInPlace(strCopyBounded(out, text, outSize));
}

// Each run of one pattern character c writes its data characters into the run of c that starts at c's first
// position in the template; a data character beyond the template's run is dropped, and a pattern character
// absent from the template only consumes its data character. Example: template "DD.MM.YYYY", pattern
// "YYYYMMDD", data "20240305" gives "05.03.2024".
char* strFillTemplate(char* out, int outSize, const char* data, const char* tmpl, const char* pattern) {
  if (!out || outSize <= 0) return out;
  tmpl = orEmpty(tmpl);
  strCopyBounded(out, tmpl, outSize);
  size_t olen = std::strlen(out);
  const char* d = orEmpty(data);
  const char* p = orEmpty(pattern);
  while (*p && *d) {
    char c = *p;
    // Positions are looked up in tmpl rather than in out, where earlier runs have already put data
    // over pattern characters.
    const char* first = std::strchr(tmpl, c);
    size_t at = first ? static_cast<size_t>(first - tmpl) : 0;
    // olen is the length after cutting to outSize, so a run that starts beyond the cut writes
    // nothing.
    bool active = first && at < olen;
    bool firstOfRun = true;
    for (; *p == c && *d; ++p, ++d) {
      // An inactive run still steps through pattern and data together, which keeps the following
      // runs aligned with their data. Template "YY", pattern "YYYY" and data "2024" give "20", and
      // the "24" is consumed unseen.
      if (!active) continue;
      if (!firstOfRun) {
        ++at;
        if (at >= olen || tmpl[at] != c) {
          active = false;
          continue;
        }
      }
      out[at] = *d;
      firstOfRun = false;
    }
  }
  return out;
}

// The length is known before anything is written and copyN moves overlapping bytes correctly, so
// out may be text itself.
char* strTrimCopy(char* out, int outSize, const char* text) {
  const char* p = orEmpty(text);
  while (*p == ' ') ++p;
  size_t len = std::strlen(p);
  while (len > 0 && p[len - 1] == ' ') --len;
  return copyN(out, outSize, p, len);
}

char* strTrimRight(char* text) {
  if (!text) return text;
  size_t len = std::strlen(text);
  while (len > 0 && strIsWhite(static_cast<unsigned char>(text[len - 1]))) --len;
  text[len] = '\0';
  return text;
}

bool strFormatDateTime(int64_t seconds, char* date, int dateSize, char* time, int timeSize, int flags) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // Casting back detects a time_t too narrow for seconds. localtime_r returns null when the year
  // does not fit struct tm.
  if (static_cast<int64_t>(t) != seconds || !localtime_r(&t, &tm)) return false;
  char d[64];
  char h[64];
  int year = tm.tm_year + 1900;
  // Adding 100 before the second remainder keeps the two digits non-negative for years below zero:
  // -5 gives 95, while 2024 gives 24.
  if (flags & 1)
    std::snprintf(d, sizeof d, "%02d.%02d.%02d", tm.tm_mday, tm.tm_mon + 1, ((year % 100) + 100) % 100);
  else
    std::snprintf(d, sizeof d, "%02d.%02d.%d", tm.tm_mday, tm.tm_mon + 1, year);
  if (flags & 2)
    std::snprintf(h, sizeof h, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  else
    std::snprintf(h, sizeof h, "%02d:%02d", tm.tm_hour, tm.tm_min);
  // Both lengths are checked before either copy, so a failure leaves both buffers untouched. The
  // >= reserves room for the NUL: the 10 characters of "05.03.2024" need a size of 11.
  if (date && std::strlen(d) >= static_cast<size_t>(dateSize > 0 ? dateSize : 0)) return false;
  if (time && std::strlen(h) >= static_cast<size_t>(timeSize > 0 ? timeSize : 0)) return false;
  if (date) std::strcpy(date, d);
  if (time) std::strcpy(time, h);
  return true;
}

namespace {

char* writeNumber(uint32_t magnitude, bool negative, char* out, int outSize, int radix) {
  if (!out || outSize <= 0) return out;
  out[0] = '\0';
  if (radix < 2 || radix > 36) return out;
  // Radix 2 is the longest case, with 32 digits; a sign would add one more.
  char digits[40];
  size_t n = 0;
  // Digits come out lowest first and are reversed below: 26 in radix 16 yields 'a', then '1', and
  // is written as "1a". Testing at the end makes zero produce "0".
  do {
    unsigned d = magnitude % static_cast<uint32_t>(radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude != 0);
  if (negative) digits[n++] = '-';
  // A number that does not fit is left out whole, since a cut one would read as a different value.
  if (n >= static_cast<size_t>(outSize)) return out;
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
  return out;
}

}  // namespace

char* strFromInt(int32_t value, char* out, int outSize, int radix) {
  // Negated in unsigned arithmetic, so INT32_MIN gives its true magnitude.
  bool negative = radix == 10 && value < 0;
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  return writeNumber(magnitude, negative, out, outSize, radix);
}

char* strFromUInt(uint32_t value, char* out, int outSize, int radix) {
  return writeNumber(value, false, out, outSize, radix);
}

int strFormatV(char* buffer, size_t count, const char* format, va_list args) {
  if (!buffer || !format) return -1;
  // Keeps count + 1 from wrapping to 0 for SIZE_MAX and within INT_MAX, the largest length
  // vsnprintf can report.
  if (count > static_cast<size_t>(INT_MAX) - 1) count = static_cast<size_t>(INT_MAX) - 1;
  int written;
  {
    CLocaleScope scope;
    written = std::vsnprintf(buffer, count + 1, format, args);
  }
  if (written < 0) {
    // After an encoding or format error the buffer content cannot be relied on, so it is emptied.
    buffer[0] = '\0';
    return -1;
  }
  // vsnprintf reports the length the full text would need. With count 5, "abcdef" gives 6, so the
  // result is -1 and the buffer holds "abcde".
  return static_cast<size_t>(written) > count ? -1 : written;
}

int strFormat(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = strFormatV(buffer, count, format, args);
  va_end(args);
  return r;
}

int filePrint(FILE* stream, const char* format, ...) {
  if (!stream || !format) return -1;
  va_list args;
  va_start(args, format);
  int r;
  {
    // The inner block restores the thread's locale as soon as the write is done.
    CLocaleScope scope;
    r = std::vfprintf(stream, format, args);
  }
  va_end(args);
  return r;
}
