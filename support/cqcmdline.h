// CQCmdLine: hands out the process arguments one by one, telling options from plain arguments.
#pragma once
#include <cstdint>
#include <string>

namespace qstd {

// One argument as handed out by CQCmdLine::GetNextArg; a caller may reuse one object for all.
class CQCmdLineArg {
 public:
  CQCmdLineArg() = default;

  bool IsOptionArg() const { return option_; }
  // False for a plain argument; exact compares bytes, otherwise case is ignored ("/S" is "s").
  bool IsOption(const std::string& name, bool exact) const;
  // The option "h" or "?".
  bool IsHelp() const;
  // Ordinal of the last counted plain argument (1 for the first); options leave it unchanged.
  int32_t GetIndex() const { return index_; }
  // The argument's text; for an option its name without the leading '-' or '/'.
  const std::string& GetName() const { return text_; }

 private:
  friend class CQCmdLine;
  std::string text_;
  bool option_ = false;
  int32_t index_ = 0;
};

// Arguments start at argv[1]. An argument is an option when it begins with '-', or with '/' and its
// name (the text up to a ':') holds no further '/': "/R" and "/u:dolvview:host" are options while an
// absolute path such as "/home/me/x" stays a plain argument. With the split flag, an option text
// that holds at least two non-empty pieces between colons is split at its first colon into name
// and value: "-u:dolvview:10.0.0.5" gives the option u with the value "dolvview:10.0.0.5". The
// argument vector is borrowed and must outlive the parser.
class CQCmdLine {
 public:
  CQCmdLine(int argc, const char* const* argv, bool split);

  // False (nothing changed) when every argument has been handed out. countPlain numbers plain
  // arguments into the object's index.
  bool GetNextArg(CQCmdLineArg& arg, bool countPlain);

  // Value of the last option: its attached value, else the next argument whatever it looks like
  // (so "-u -x" gives "-x"), which is then used up. False, nothing used up, when neither exists.
  bool GetValue(std::string& out);
  // Typed values: false, with the target and the parser unchanged, when there is no value or the
  // text does not begin with a number of the type's range. The signed integers read decimal,
  // "0x" hex and "0" octal like scanf's %i; the unsigned ones read decimal without a sign; bool is
  // true for a non-zero integer; the characters take the first byte of a non-empty text.
  bool GetValue(int32_t& out);
  bool GetValue(uint32_t& out);
  bool GetValue(int16_t& out);
  bool GetValue(uint16_t& out);
  bool GetValue(double& out);
  bool GetValue(bool& out);
  bool GetValue(char& out);
  bool GetValue(unsigned char& out);

  // exact: exactly n arguments after the program; else at least n.
  bool HasArgs(int n, bool exact) const;
  bool HasArgsBetween(int min, int max) const;
  int32_t GetPlainCount() const { return plainCount_; }

 private:
  struct State {
    int cursor;
    int32_t plainCount;
    std::string pending;
  };
  State Save() const { return {cursor_, plainCount_, pending_}; }
  void Restore(const State& s);
  bool TypedValue(int64_t& out, int64_t min, int64_t max, bool isSigned);

  int argc_;
  const char* const* argv_;
  bool split_;
  int cursor_ = 1;
  int32_t plainCount_ = 0;
  std::string pending_;
};

}  // namespace qstd
