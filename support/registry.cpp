// Registry layer: hive files parsed on every access, rewritten through a temporary file under an flock.
#include "support/registry.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/killpoint.h"
#include "support/workfiles.h"

namespace qwin {
namespace {

// Keeps registry-style keys and typed values in one text file per hive. A CQRegKey holds just a
// hive, a path and an open flag, so queries read and parse the file afresh and see what other
// processes wrote. Changes go through modifyHive, which takes the lock, parses the file, runs the
// caller's change on the parsed sections and has replaceFile swap in the serialised result.
// Readers take no lock and rely on that swap being a rename. Names and paths are matched by
// sameName throughout, and parse and serialise must stay inverse to each other.
struct Section {
  std::string path;
  std::vector<RegValue> values;
};

using Hive = std::vector<Section>;

// Folds ASCII letters only, so the result does not depend on the locale; bytes from 0x80 up, as in
// UTF-8 text, must match exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// "\Software\X\" and "Software\X" name the same key.
std::string normalisePath(const std::string& path) {
  // For "\Software\X\" b is 1 and e is 10, which leaves the ten characters "Software\X". Doubled
  // backslashes inside the path stay; a path of backslashes alone becomes empty.
  size_t b = path.find_first_not_of('\\');
  if (b == std::string::npos) return std::string();
  size_t e = path.find_last_not_of('\\');
  return path.substr(b, e - b + 1);
}

// Covers the characters that parse gives a meaning to, plus blanks, control characters and bytes
// outside ASCII. A line feed in a name or text therefore cannot break a line in two. Backslash is
// not among them, so paths stay readable.
bool needsEscape(unsigned char c) {
  return c < 0x21 || c > 0x7e || c == '%' || c == '=' || c == '[' || c == ']' || c == ';' || c == '#' || c == '@';
}

// "A=B" becomes "A%3DB". Since '%' itself is written as "%25", decode restores the exact bytes.
std::string encode(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (needsEscape(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as an ordinary character, so hand-edited text
    // still loads. "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Accepts unsigned 32-bit numbers: "0x1F" gives 31, while a sign, trailing characters or
// 4294967296 are refused. On false, out may already hold a partial result: "12a" leaves 12 in it.
bool parseDword(std::string_view s, uint32_t& out) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

std::string rootDir(RegHive hive) {
  const char* dir = std::getenv("DOLV_REGISTRY_DIR");
  // The override serves both hives, which then share one directory and differ by file name. An
  // empty variable counts as unset.
  if (dir && *dir) return dir;
  if (hive == RegHive::LocalMachine) return "/etc/xdg/Pindral/DolvViewer/registry";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/Pindral/DolvViewer/registry";
}

// False means the file could not be opened or read to its end; content may then hold a part of it.
// modifyHive looks at errno after a failure to tell a missing file from an unreadable one.
bool readFile(const std::string& file, std::string& content) {
  content.clear();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    content.append(buf, static_cast<size_t>(n));
  }
}

// The pointer goes into the vector, so adding or erasing a section makes it invalid.
Section* findSection(Hive& hive, const std::string& path) {
  for (auto& s : hive)
    if (sameName(s.path, path)) return &s;
  return nullptr;
}

RegValue* findValue(Section& s, const std::string& name) {
  for (auto& v : s.values)
    if (sameName(v.name, name)) return &v;
  return nullptr;
}

// Lines that are not understood (comments, foreign types) are dropped on rewrite; values of unknown types are kept.
Hive parse(const std::string& content) {
  Hive hive;
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    std::string_view line(content.data() + pos, (nl == std::string::npos ? content.size() : nl) - pos);
    pos = nl == std::string::npos ? content.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        // Values under a broken header must not land in the section before it, so they are skipped
        // until the next good header.
        current = nullptr;
        continue;
      }
      std::string path = normalisePath(decode(line.substr(1, line.size() - 2)));
      // A header that repeats an earlier path continues that section, so a parsed hive has one
      // section per path.
      current = findSection(hive, path);
      if (!current) {
        hive.push_back(Section{path, {}});
        current = &hive.back();
      }
      continue;
    }
    // The first '=' separates name from data, because encode writes one inside a name as "%3D".
    size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    RegValue v;
    std::string_view rawName = line.substr(0, eq);
    // A bare "@" is the unnamed value. A value really named "@" is stored as "%40" and so stays
    // distinct.
    v.name = rawName == "@" ? std::string() : decode(rawName);
    std::string_view data = line.substr(eq + 1);
    if (data.substr(0, 3) == "sz:") {
      v.type = RegType::String;
      v.text = decode(data.substr(3));
    } else if (data.substr(0, 6) == "dword:") {
      if (!parseDword(data.substr(6), v.number)) continue;
      v.type = RegType::Dword;
    } else {
      v.type = RegType::None;
      v.text = std::string(data);  // kept raw, written back as read
    }
    // The last of several equal names wins but keeps the place of the first, so names are unique
    // within a section.
    if (RegValue* old = findValue(*current, v.name))
      *old = std::move(v);
    else
      current->values.push_back(std::move(v));
  }
  return hive;
}

std::string serialise(const Hive& hive) {
  std::string out = "; DolvViewer registry hive. Texts: sz:<text>, numbers: dword:<decimal or 0x hex>; %XX escapes.\n";
  for (const auto& s : hive) {
    out += '\n';
    out += '[' + encode(s.path) + "]\n";
    for (const auto& v : s.values) {
      out += (v.name.empty() ? std::string("@") : encode(v.name)) + '=';
      if (v.type == RegType::String) {
        out += "sz:" + encode(v.text);
      } else if (v.type == RegType::Dword) {
        // Numbers are written in decimal: a line read as "dword:0x1F" comes back as "dword:31".
        out += "dword:" + std::to_string(v.number);
      } else {
        out += v.text;
      }
      out += '\n';
    }
  }
  return out;
}

bool loadHive(RegHive which, Hive& hive) {
  std::string content;
  if (!readFile(RegHiveFile(which), content)) return false;
  hive = parse(content);
  return true;
}

// Creates missing parents first, by recursion, and stops at the root slash. EEXIST counts as
// success because another process may create the directory between stat and mkdir.
bool makeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than offered, so the loop goes on from the count reached.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the whole file beside the old one and renames it into place, so readers see the old or the new file.
bool replaceFile(const std::string& file, const std::string& data) {
  // Under the hive's lock: a work file of this hive is either ours or a killed writer's.
  std::string tmpl;
  qstd::WorkHold hold;  // until the work file has its name or is gone
  int fd = qstd::WorkFileBeside(file, &tmpl, &hold);
  if (fd < 0) return false;
  // The data is synced before the rename, so that the hive's name does not come to point at a file
  // whose contents have not reached the disk. fchmod sets 0644 whatever the umask is.
  bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) qstd::KillPoint("registry.temp-written");
  if (ok) ok = ::rename(tmpl.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

// Runs change on the hive as it is on disk, holding the hive's lock from read to rename.
template <typename Change>
bool modifyHive(RegHive which, Change change) {
  std::string file = RegHiveFile(which);
  std::string dir = file.substr(0, file.find_last_of('/'));
  if (!makeDirs(dir)) return false;
  // The lock sits on a separate file because each rewrite replaces the hive file itself; a lock on
  // the hive would stay with the replaced file and not stop a writer opening the new one.
  int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return false;
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lock);
      return false;
    }
  }
  Hive hive;
  std::string content;
  bool ok = true;
  if (readFile(file, content)) {
    hive = parse(content);
  } else if (errno != ENOENT) {
    ok = false;  // an unreadable hive must not be replaced by an empty one
  }
  // When change answers false nothing is written and modifyHive answers false too, so callers with
  // several reasons to stop must record which one it was.
  if (ok) ok = change(hive) && replaceFile(file, serialise(hive));
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return ok;
}

}  // namespace

std::string RegHiveFile(RegHive hive) {
  return rootDir(hive) + (hive == RegHive::LocalMachine ? "/local_machine.reg" : "/current_user.reg");
}

bool CQRegKey::Open(RegHive hive, const std::string& keyPath) {
  // The handle is closed first, so a failed Open leaves it closed instead of on its former key.
  open_ = false;
  Hive h;
  std::string path = normalisePath(keyPath);
  if (!loadHive(hive, h) || !findSection(h, path)) return false;
  hive_ = hive;
  path_ = path;
  open_ = true;
  return true;
}

bool CQRegKey::Create(RegHive hive, const std::string& keyPath) {
  open_ = false;
  std::string path = normalisePath(keyPath);
  Hive h;
  if (!(loadHive(hive, h) && findSection(h, path))) {
    bool ok = modifyHive(hive, [&](Hive& on) {
      // Looked up again under the lock, since another process may have created the key after the
      // unlocked check. That first check spares an existing key the rewrite.
      if (!findSection(on, path)) on.push_back(Section{path, {}});
      return true;
    });
    if (!ok) return false;
  }
  hive_ = hive;
  path_ = path;
  open_ = true;
  return true;
}

// An open handle does not guarantee that the key still exists: if it was deleted meanwhile, the
// query answers false.
bool CQRegKey::QueryValue(const std::string& name, RegValue& out) const {
  if (!open_) return false;
  Hive h;
  if (!loadHive(hive_, h)) return false;
  Section* s = findSection(h, path_);
  RegValue* v = s ? findValue(*s, name) : nullptr;
  if (!v) return false;
  out = *v;
  return true;
}

bool CQRegKey::QueryString(const std::string& name, std::string& out) const {
  RegValue v;
  // A value of another type fails like a missing one and leaves out untouched; nothing is
  // converted.
  if (!QueryValue(name, v) || v.type != RegType::String) return false;
  out = v.text;
  return true;
}

bool CQRegKey::QueryDword(const std::string& name, uint32_t& out) const {
  RegValue v;
  if (!QueryValue(name, v) || v.type != RegType::Dword) return false;
  out = v.number;
  return true;
}

std::vector<RegValue> CQRegKey::EnumValues() const {
  if (!open_) return {};
  Hive h;
  if (!loadHive(hive_, h)) return {};
  Section* s = findSection(h, path_);
  return s ? s->values : std::vector<RegValue>{};
}

bool CQRegKey::SetValue(const RegValue& value) {
  if (!open_) return false;
  return modifyHive(hive_, [&](Hive& h) {
    Section* s = findSection(h, path_);
    // The key may have been deleted since Open or Create; writing a value brings it back.
    if (!s) {
      h.push_back(Section{path_, {}});
      s = &h.back();
    }
    if (RegValue* old = findValue(*s, value.name)) {
      std::string keptName = old->name;
      *old = value;
      old->name = keptName;  // the first spelling of a name stays, as in the registry
    } else {
      s->values.push_back(value);
    }
    return true;
  });
}

bool CQRegKey::SetString(const std::string& name, const std::string& value) {
  RegValue v;
  v.name = name;
  v.type = RegType::String;
  v.text = value;
  return SetValue(v);
}

bool CQRegKey::SetDword(const std::string& name, uint32_t value) {
  RegValue v;
  v.name = name;
  v.type = RegType::Dword;
  v.number = value;
  return SetValue(v);
}

// Compares and stores under one lock, so no other writer using modifyHive can come between. A null
// expected means the value must not exist yet; otherwise it must be a string with exactly that
// text.
CQRegKey::SetIf CQRegKey::SetStringIf(const std::string& name, const std::string* expected,
                                      const std::string& value, std::string* found) {
  if (!open_) return SetIf::Failed;
  bool differs = false;
  std::string standing;
  const bool ok = modifyHive(hive_, [&](Hive& h) {
    Section* s = findSection(h, path_);
    RegValue* old = s ? findValue(*s, name) : nullptr;
    if (old) standing = old->text;
    const bool matches = expected ? old && old->type == RegType::String && old->text == *expected : !old;
    if (!matches) {
      differs = true;
      return false;  // nothing to write
    }
    // Reached without a section only when expected is null; old is null then, so growing the
    // vector leaves no stale pointer in use.
    if (!s) {
      h.push_back(Section{path_, {}});
      s = &h.back();
    }
    RegValue v;
    v.name = old ? old->name : name;
    v.type = RegType::String;
    v.text = value;
    if (old)
      *old = v;
    else
      s->values.push_back(v);
    return true;
  });
  if (found) *found = ok ? value : standing;
  // Tested before ok, because a mismatch also makes modifyHive answer false and would otherwise be
  // reported as Failed.
  if (differs) return SetIf::Differs;
  return ok ? SetIf::Stored : SetIf::Failed;
}

bool CQRegKey::DeleteValue(const std::string& name) {
  if (!open_) return false;
  return modifyHive(hive_, [&](Hive& h) {
    Section* s = findSection(h, path_);
    if (!s) return false;
    // Stopping at the first match is enough, as parse leaves no two equal names in a section.
    for (auto it = s->values.begin(); it != s->values.end(); ++it) {
      if (sameName(it->name, name)) {
        s->values.erase(it);
        return true;
      }
    }
    return false;
  });
}

bool CQRegKey::DeleteKey(RegHive hive, const std::string& keyPath) {
  std::string path = normalisePath(keyPath);
  Hive h;
  // Checking before taking the lock keeps a delete in a missing hive from creating its directory
  // and lock file.
  if (!loadHive(hive, h) || !findSection(h, path)) return false;
  return modifyHive(hive, [&](Hive& on) {
    for (auto it = on.begin(); it != on.end(); ++it) {
      if (sameName(it->path, path)) {
        // Removes this one section with its values. A deeper path such as "Software\X\Y" is a
        // section of its own and stays when "Software\X" goes.
        on.erase(it);
        return true;
      }
    }
    return false;
  });
}

}  // namespace qwin
