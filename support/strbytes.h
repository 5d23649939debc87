// Byte-string routines on NUL-terminated buffers: fields, words, bounded copies, numbers and bounded formatting.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Conventions of this family:
// - Text is bytes; letters, digits and case are ASCII only, whatever the process locale says.
// - A null text counts as the empty text.
// - Output sizes are whole buffer sizes in bytes: at most size - 1 characters plus a terminating NUL are written;
//   a size of 0 or less writes nothing.
// - Field numbers count from 1.

// Whitespace class: NUL, TAB, LF, CR, SUB (Ctrl-Z) and space. NUL belongs to it, so a string's end counts as white.
bool strIsWhite(int c);

// Field n of text, fields separated by every occurrence of the whole delimiter string; empty fields count.
// A missing field, an empty text or n <= 0 gives the empty text; an empty delimiter gives the whole text.
char* strGetField(char* out, int outSize, const char* text, const char* delim, int n);
// 0 for an empty text, 1 for an empty delimiter, else 1 + the non-overlapping delimiter occurrences.
int strCountFields(const char* text, const char* delim);
// Like strGetField, but leading delimiters are skipped and a run of delimiters separates once.
char* strGetFieldSkipEmpty(char* out, int outSize, const char* text, const char* delim, int n);
// Fields under the skip-empty rule: 0 for an empty text or delimiters only; a delimiter at the end opens no field.
int strCountFieldsSkipEmpty(const char* text, const char* delim);

// Word n: runs of bytes outside the whitespace class.
char* strGetWord(char* out, int outSize, const char* text, int n);
int strCountWords(const char* text);
// Letter word n: runs of ASCII letters; any other byte separates.
char* strGetLetterWord(char* out, int outSize, const char* text, int n);
int strCountLetterWords(const char* text);

// Comparisons: the result is the difference of the first differing bytes (after ASCII lower-casing for NoCase).
int strCompareNoCase(const char* a, const char* b);
int strCompareNoCaseN(const char* a, const char* b, size_t count);
int strCompare(const char* a, const char* b);
// Heap copy for the caller to release with free(); null when out of memory.
char* strDuplicate(const char* text);

// Bounded copies (note the argument order of the first two, kept for their callers).
char* strCopyBounded(char* out, const char* text, int size);
// Stops before the first space.
char* strCopyToBlank(char* out, const char* text, int size);
// Fixed-width field: exactly width bytes, text cut or padded with spaces, no terminator.
void strCopyBlankPadded(char* out, const char* text, int width);
// Exactly width + 1 bytes: text cut or padded with NULs, then a NUL at [width]; returns &out[width].
char* strCopyZeroPadded(char* out, const char* text, int width);
// Stops before the first byte of the whitespace class.
char* strCopyWord(char* out, int size, const char* text);
// Stops before the first non-letter.
char* strCopyLetters(char* out, int size, const char* text);

// 1 when needle occurs in the first n bytes of data (which must hold n bytes; NUL bytes are ordinary there).
int strContainsWithin(const char* data, const char* needle, int n);

// In-place alignment to width within a buffer of bufSize bytes (width is cut to bufSize - 1).
// mode 2 right-aligns, mode 3 centres (and cuts a longer text to width), any other mode left-aligns.
// At most 255 characters of the text are considered.
char* strAlign(char* text, int bufSize, int width, char fill, int mode);

int charToUpper(int c);
char* strToUpperInPlace(char* text);
char* strToUpperCopy(char* out, int outSize, const char* text);

// Copies the template into out, then spreads data over it by pattern: each run of one pattern character c fills
// the run of c in the template (from its first position), one data character per pattern character; see strbytes.cpp.
char* strFillTemplate(char* out, int outSize, const char* data, const char* tmpl, const char* pattern);

// Copy without leading and trailing spaces (space only; tabs stay).
char* strTrimCopy(char* out, int outSize, const char* text);
// Cuts the trailing run of whitespace-class bytes in place.
char* strTrimRight(char* text);

// Local-time texts of seconds since 1970. Date: "dd.mm.yyyy", or "dd.mm.yy" with flag 1; time: "hh:mm", or
// "hh:mm:ss" with flag 2. Either buffer may be null. Returns false (writing nothing) when the time cannot be
// converted or a text does not fit its buffer (11 and 9 bytes always suffice).
bool strFormatDateTime(int64_t seconds, char* date, int dateSize, char* time, int timeSize, int flags);

// Number to text in radix 2..36, lower-case digits. strFromInt writes a '-' only in radix 10; other radixes show
// a negative value as its 32-bit two's complement. An unusable radix or a too small buffer gives the empty text
// (34 bytes always suffice).
char* strFromInt(int32_t value, char* out, int outSize, int radix);
char* strFromUInt(uint32_t value, char* out, int outSize, int radix);

// printf-style formatting, numbers always in the C locale. Writes at most count characters and a terminating NUL,
// so the buffer must hold count + 1 bytes (callers pass their buffer size - 1). Returns the number of characters
// written, or -1 when the text does not fit in count characters (the buffer then holds the cut text).
int strFormat(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));
int strFormatV(char* buffer, size_t count, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

// Formatted write to an open stream, numbers in the C locale; characters written, or negative on error.
int filePrint(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
