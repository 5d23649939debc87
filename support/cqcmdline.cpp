// CQCmdLine: hands out the process arguments one by one, telling options from plain arguments.
#include "support/cqcmdline.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "support/strutil.h"

namespace qstd {
namespace {

bool IsOptionText(const std::string& t) {
  if (t.empty()) return false;
  if (t[0] == '-') return true;
  if (t[0] != '/') return false;
  // A '/' inside the name means a path, not an option.
  std::string name = t.substr(1, t.find(':') == std::string::npos ? std::string::npos : t.find(':') - 1);
  // Only the text before a ':' is searched, so "/u:a/b" is still an option. A lone "/" is one too,
  // with an empty name.
  return name.find('/') == std::string::npos;
}

// At least two non-empty pieces between colons.
bool HasTwoColonPieces(const std::string& t) {
  // The leading '-' or '/' belongs to the first piece, so "-u:x" has two pieces and "-u:" only
  // one.
  int pieces = 0;
  size_t start = 0;
  while (start <= t.size()) {
    size_t colon = t.find(':', start);
    size_t end = colon == std::string::npos ? t.size() : colon;
    if (end > start) ++pieces;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return pieces >= 2;
}

}  // namespace

bool CQCmdLineArg::IsOption(const std::string& name, bool exact) const {
  if (!option_) return false;
  return exact ? text_ == name : StrEqualNoCase(text_, name);
}

bool CQCmdLineArg::IsHelp() const { return IsOption("h", false) || IsOption("?", false); }

// A null vector or negative count becomes zero arguments. The cursor starts at 1 and is then
// already past the end, so argv_ is not read.
CQCmdLine::CQCmdLine(int argc, const char* const* argv, bool split)
    : argc_(argv == nullptr || argc < 0 ? 0 : argc), argv_(argv), split_(split) {}

void CQCmdLine::Restore(const State& s) {
  cursor_ = s.cursor;
  plainCount_ = s.plainCount;
  pending_ = s.pending;
}

bool CQCmdLine::GetNextArg(CQCmdLineArg& arg, bool countPlain) {
  if (cursor_ >= argc_) return false;
  const char* raw = argv_[cursor_++];
  std::string text = raw ? raw : "";
  // An attached value the caller did not fetch is dropped here; otherwise GetValue would hand it
  // to a later option.
  pending_.clear();
  arg.option_ = IsOptionText(text);
  if (arg.option_) {
    size_t colon = text.find(':');
    if (split_ && colon != std::string::npos && HasTwoColonPieces(text)) {
      // The two-piece test guarantees a non-empty value here, which lets GetValue take an empty
      // pending_ to mean "no attached value".
      pending_ = text.substr(colon + 1);
      text.erase(colon);
    }
    arg.text_ = text.substr(1);
  } else {
    arg.text_ = text;
    if (countPlain) arg.index_ = ++plainCount_;
  }
  return true;
}

bool CQCmdLine::GetValue(std::string& out) {
  if (!pending_.empty()) {
    out = pending_;
    pending_.clear();
    return true;
  }
  if (cursor_ >= argc_) return false;
  const char* raw = argv_[cursor_++];
  out = raw ? raw : "";
  return true;
}

// The integer and bool overloads share this parser. It works in 64 bits and checks the caller's
// range, so their narrowing casts lose nothing. Text after the number is ignored: "12abc" gives
// 12.
bool CQCmdLine::TypedValue(int64_t& out, int64_t min, int64_t max, bool isSigned) {
  State saved = Save();
  std::string text;
  if (!GetValue(text)) return false;
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // The sign needs its own test because "-0" would pass a range that starts at 0.
  bool ok = i < text.size() && (isSigned || text[i] != '-');
  if (ok) {
    const char* begin = text.c_str() + i;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so a stale ERANGE would reject a good
    // number. For bool, whose range is all of int64_t, ERANGE is the only sign of overflow.
    errno = 0;
    long long v = std::strtoll(begin, &end, isSigned ? 0 : 10);
    ok = end != begin && errno != ERANGE && v >= min && v <= max;
    if (ok) out = v;
  }
  // Hands the value back: after "abc" fails as an integer, the caller can still fetch it as text.
  if (!ok) Restore(saved);
  return ok;
}

bool CQCmdLine::GetValue(int32_t& out) {
  int64_t v = 0;
  if (!TypedValue(v, INT32_MIN, INT32_MAX, true)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool CQCmdLine::GetValue(uint32_t& out) {
  int64_t v = 0;
  if (!TypedValue(v, 0, UINT32_MAX, false)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool CQCmdLine::GetValue(int16_t& out) {
  int64_t v = 0;
  if (!TypedValue(v, INT16_MIN, INT16_MAX, true)) return false;
  out = static_cast<int16_t>(v);
  return true;
}

bool CQCmdLine::GetValue(uint16_t& out) {
  int64_t v = 0;
  if (!TypedValue(v, 0, UINT16_MAX, false)) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

bool CQCmdLine::GetValue(bool& out) {
  int64_t v = 0;
  if (!TypedValue(v, INT64_MIN, INT64_MAX, true)) return false;
  out = v != 0;
  return true;
}

bool CQCmdLine::GetValue(double& out) {
  State saved = Save();
  std::string text;
  if (!GetValue(text)) return false;
  // Created once and kept for the life of the process, so that '.' is the decimal point under any
  // process locale.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  double v = strtod_l(text.c_str(), &end, cLocale);
  if (end == text.c_str()) {
    Restore(saved);
    return false;
  }
  out = v;
  return true;
}

bool CQCmdLine::GetValue(char& out) {
  State saved = Save();
  std::string text;
  if (!GetValue(text)) return false;
  if (text.empty()) {
    Restore(saved);
    return false;
  }
  out = text[0];
  return true;
}

bool CQCmdLine::GetValue(unsigned char& out) {
  char c = 0;
  if (!GetValue(c)) return false;
  out = static_cast<unsigned char>(c);
  return true;
}

// argc_ includes the program name: "prog a b" has 3, which matches n = 2. Arguments already handed
// out still count.
bool CQCmdLine::HasArgs(int n, bool exact) const { return exact ? argc_ == n + 1 : argc_ >= n + 1; }

bool CQCmdLine::HasArgsBetween(int min, int max) const { return min + 1 <= argc_ && argc_ <= max + 1; }

}  // namespace qstd
