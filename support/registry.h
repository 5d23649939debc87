// Registry layer: keys and string / 32-bit values kept in one text file per hive, written atomically under a lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qwin {

// Where the hives live:
// - $DOLV_REGISTRY_DIR, when set and not empty, holds both files (tests and portable use);
// - else the current user's hive is in $XDG_CONFIG_HOME (default ~/.config) + "/Pindral/DolvViewer/registry" and
//   the local machine's in "/etc/xdg/Pindral/DolvViewer/registry".
// Files: "current_user.reg" and "local_machine.reg". The layout is INI-like so an administrator can edit it:
//   [Software\Morvat\Debug]
//   Mode=sz:winnet
//   port=dword:962
// Key paths and value names compare without regard to ASCII case, like the registry they replace. Bytes outside
// 0x21..0x7E and the characters % = [ ] ; # @ are written as %XX in key paths, names and texts, so any text fits;
// the empty (default) value name is written "@", so that every line stays ordinary INI.
// This layer never prints through the trace print: the trace print loads its own settings through it.
enum class RegHive { CurrentUser, LocalMachine };

enum class RegType { None = 0, String = 1, Dword = 4 };  // the numbers of REG_SZ and REG_DWORD

struct RegValue {
  std::string name;
  RegType type = RegType::None;
  std::string text;     // String
  uint32_t number = 0;  // Dword
};

// Full path of a hive's file under the current environment.
std::string RegHiveFile(RegHive hive);

class CQRegKey {
 public:
  CQRegKey() = default;

  // Opens an existing key; false when the hive or the key does not exist.
  bool Open(RegHive hive, const std::string& keyPath);
  // Opens the key, creating it (and the hive's folder and file) when missing; false when that write fails.
  bool Create(RegHive hive, const std::string& keyPath);
  void Close() { open_ = false; }
  bool IsOpen() const { return open_; }

  // Reads go to the file each time, so a key object sees what other processes wrote since it was opened.
  bool QueryValue(const std::string& name, RegValue& out) const;
  bool QueryString(const std::string& name, std::string& out) const;  // false unless a String value
  bool QueryDword(const std::string& name, uint32_t& out) const;      // false unless a Dword value
  std::vector<RegValue> EnumValues() const;                           // in stored order

  // Each write re-reads the hive under its lock, changes it and replaces the file whole; false leaves the old
  // file as it was. Writing to a key that another process deleted re-creates it.
  bool SetString(const std::string& name, const std::string& value);
  bool SetDword(const std::string& name, uint32_t value);
  bool DeleteValue(const std::string& name);  // false when the value is missing or the write failed

  // Compare-and-store: name becomes value only when it holds the String expected (exactly), or, with expected
  // null, when it has no value at all. The comparison and the write happen under the hive's lock, so of several
  // holders (threads or processes) that read the same value, only one can replace it. Differs leaves the hive as
  // it was and puts what stands into *found (empty when nothing stands; the raw text of a value that is not a
  // String).
  enum class SetIf { Stored, Differs, Failed };
  SetIf SetStringIf(const std::string& name, const std::string* expected, const std::string& value,
                    std::string* found = nullptr);

  // Removes a key with its values (not the keys below it); false when missing or the write failed.
  static bool DeleteKey(RegHive hive, const std::string& keyPath);

 private:
  bool SetValue(const RegValue& value);

  RegHive hive_ = RegHive::CurrentUser;
  std::string path_;
  bool open_ = false;
};

}  // namespace qwin
