// INI-file engine: loading, line rules, get and put, atomic write-back, the default profile and one-shot calls.
#include "support/profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/killpoint.h"
#include "support/workfiles.h"
#include "support/xdbg.h"

struct profile_line {
  std::string text;  // the line's bytes, with its LF when it had one; a CR before that LF is kept in `crlf`
  bool crlf = false;
  bool registered = false;  // entered in the topic table
  // Made by the engine, not read from the file: the numbered-key prefix in front of the line's text, and the
  // placeholder topic line. Only these are taken off or left out at write-back; a file's own line that happens
  // to begin with the same bytes is written back as it came.
  bool engine_prefix = false;
  bool engine_topic = false;
  profile_line* prev = nullptr;
  profile_line* next = nullptr;
};

// Look-ups without scanning. The topic table: the hash key of each topic line (the first of equal ones), filled as
// the file loads, with the number of topic lines of each hash key. Then the first topic line of each topic name (for
// names the topic table misses), and per topic the lines of each key in file order, built when first needed. All
// kept up to date by put.
struct profile_index {
  std::unordered_map<std::string, profile_line*> table;
  std::unordered_map<std::string, size_t> topic_lines;
  bool topics_built = false;
  std::unordered_map<std::string, profile_line*> topic_by_name;
  std::unordered_map<const profile_line*, std::unordered_map<std::string, std::vector<profile_line*>>> keys;
};

namespace {

using std::string_view;

constexpr int kLineMax = 8192;
constexpr unsigned kModeFlags[15] = {0,    0x00, 0x01, 0x02, 0x03, 0x74, 0x75, 0x08,
                                     0x09, 0x0A, 0x0B, 0x30, 0x31, 0x32, 0x33};
// Scrambled files depend on these exact bytes.
constexpr unsigned char kScrambleKey[8] = {0x5b, 0xe0, 0xc4, 0x19, 0x7d, 0x23, 0xf8, 0x6a};
// First line of a file the engine creates; written without a line end (the first added line ends it).
constexpr const char* kHeaderLine = "; Morvat configuration file";
constexpr string_view kPlaceholderTopicLine = "[@$tmp_topic$@]";

unsigned Flags(int mode) { return mode >= 1 && mode <= 14 ? kModeFlags[mode] : 0; }
unsigned Flags(const PROFILE* h) { return Flags(h->mode); }

// The whitespace class of the byte-string routines: NUL, TAB, LF, CR, SUB, space.
bool IsWhite(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == 26 || c == ' '; }
// ASCII only, so no process locale can change which topics and keys match.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool EqualNoCase(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

size_t FirstNonWhite(string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (!IsWhite(s[i])) return i;
  return string_view::npos;
}

bool IsBlank(string_view s) { return FirstNonWhite(s) == string_view::npos; }

bool IsComment(string_view s) {
  const size_t i = FirstNonWhite(s);
  return i != string_view::npos && (s[i] == ';' || s[i] == '#');
}

// The bracket scan: '[' counts 1, the first ']' counts 1 and stops, ';' before any '[' stops, and one other byte
// after the first '[' counts 1. Three means a name in brackets.
bool PassesTopicScan(string_view s) {
  int counter = 0;
  bool seen_open = false;
  for (char c : s) {
    if (c == '[') {
      ++counter;
      seen_open = true;
    } else if (c == ']') {
      ++counter;
      break;
    } else if (c == ';' && !seen_open) {
      break;
    } else if (counter == 1) {
      counter = 2;
    }
  }
  return counter == 3;
}

// A topic line is the only kind of line that ends a topic. A line whose first '=' comes before its first '['
// is a key line whatever its value holds, so "Room=[B12]" neither opens a topic nor hides the keys below it.
bool IsTopicLine(string_view s) {
  if (IsBlank(s) || IsComment(s)) return false;
  const size_t eq = s.find('=');
  if (eq != string_view::npos && eq < s.find('[')) return false;
  return PassesTopicScan(s);
}

// After leading spaces a name without blanks, tabs or '=' holding a letter, optional blanks and tabs, then '='.
bool IsKeyLine(string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  const size_t start = i;
  bool letter = false;
  while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '=') letter |= IsLetter(s[i++]);
  if (i == start || !letter) return false;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i < s.size() && s[i] == '=';
}

// Lines that are neither blank, comment, topic nor key lines are bare lines.
bool IsContentLine(string_view s) { return !IsBlank(s) && !IsComment(s) && !IsTopicLine(s); }

// The bytes after the first '[' up to the first ']', further '[' skipped.
std::string TopicName(string_view s) {
  std::string name;
  const size_t open = s.find('[');
  if (open == string_view::npos) return name;
  for (size_t i = open + 1; i < s.size() && s[i] != ']'; ++i)
    if (s[i] != '[') name += s[i];
  return name;
}

// Brackets and whitespace removed, the rest upper-cased: "[ Settings ]" and "settings" share a key.
std::string TopicHashKey(string_view s) {
  std::string key;
  for (char c : s)
    if (c != '[' && c != ']' && !IsWhite(c)) key += Upper(c);
  return key;
}

// From the first non-white byte up to '=' or ';' (and, unless verbatim, the first white byte), trailing white
// removed. Lines whose first non-white byte is ';' have no key.
string_view KeyName(string_view s, bool verbatim) {
  const size_t start = FirstNonWhite(s);
  if (start == string_view::npos || s[start] == ';') return {};
  size_t end = start;
  while (end < s.size() && s[end] != '=' && s[end] != ';' && (verbatim || !IsWhite(s[end]))) ++end;
  while (end > start && IsWhite(s[end - 1])) --end;
  return s.substr(start, end - start);
}

std::string TrimmedValue(string_view line, bool spaced) {
  std::string value;
  const size_t eq = line.find('=');
  if (eq == string_view::npos) return value;
  bool leading = true;
  for (size_t i = eq + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\n' || c == '\0' || (spaced && c == '#')) break;
    if (c == '\t' || (leading && c == ' ')) continue;
    leading = false;
    value += c;
  }
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

std::string RawValue(string_view line, bool spaced) {
  const size_t eq = line.find('=');
  if (eq == string_view::npos) return {};
  size_t end = eq + 1;
  while (end < line.size() && line[end] != '\n' && line[end] != '\0' && !(spaced && line[end] == '#')) ++end;
  return std::string(line.substr(eq + 1, end - eq - 1));
}

bool HasLineBreak(const char* s) { return std::strpbrk(s, "\r\n") != nullptr; }

// ---- lines of a file ----

// Each line goes to add(text, crlf) as it is found, so the file's bytes are walked once and no line is copied twice.
using LineSink = std::function<void(std::string text, bool crlf)>;

bool RefuseLongLine(const std::string& path, size_t number) {
  XDbgInfo("ERR: _open_profile: line %zu of file <%s> is longer than %zu bytes; the file is not opened\n", number,
           path.c_str(), PROFILE_LINE_LIMIT);
  return false;
}

// LF ends a line; one CR before it is taken off and remembered, so the line is written back as it came. False, with
// the message, at a line longer than the limit.
bool SplitPlain(const std::string& path, const std::string& bytes, const LineSink& add) {
  size_t pos = 0;
  size_t number = 0;
  while (pos < bytes.size()) {
    const size_t lf = bytes.find('\n', pos);
    bool crlf = false;
    size_t end = lf == std::string::npos ? bytes.size() : lf;
    if (lf != std::string::npos && end > pos && bytes[end - 1] == '\r') {
      --end;
      crlf = true;
    }
    if (end - pos > PROFILE_LINE_LIMIT) return RefuseLongLine(path, number + 1);
    std::string text;
    text.reserve(end - pos + 1);
    text.assign(bytes, pos, end - pos);
    if (lf != std::string::npos) text += '\n';
    pos = lf == std::string::npos ? bytes.size() : lf + 1;
    ++number;
    add(std::move(text), crlf);
  }
  return true;
}

void ScrambleInto(std::string* out, string_view line) {
  size_t k = 0;
  for (char c : line) *out += static_cast<char>(static_cast<unsigned char>(c) ^ kScrambleKey[k++ % 8]);
  *out += static_cast<char>('\r' ^ kScrambleKey[k++ % 8]);
  *out += static_cast<char>('\n' ^ kScrambleKey[k % 8]);
}

// Each line restarts the key; a descrambled CR LF ends it. The last line may end without CR LF. False, with the
// message, at a line longer than the limit.
bool SplitScrambled(const std::string& path, const std::string& bytes, const LineSink& add) {
  std::string current;
  size_t number = 0;
  size_t k = 0;
  for (char b : bytes) {
    current += static_cast<char>(static_cast<unsigned char>(b) ^ kScrambleKey[k++ % 8]);
    const size_t n = current.size();
    if (n >= 2 && current[n - 2] == '\r' && current[n - 1] == '\n') {
      current.resize(n - 2);
      ++number;
      add(std::move(current), false);
      current.clear();
      k = 0;
    } else if (n > PROFILE_LINE_LIMIT && (n > PROFILE_LINE_LIMIT + 1 || current.back() != '\r')) {
      return RefuseLongLine(path, number + 1);  // one byte more may be the CR of the line's CR LF
    }
  }
  if (current.size() > PROFILE_LINE_LIMIT) return RefuseLongLine(path, number + 1);
  if (!current.empty()) add(std::move(current), false);
  return true;
}

// ---- files ----

std::string ErrnoText(int err) {
  char buffer[256];
  return strerror_r(err, buffer, sizeof buffer);
}

bool RefuseLargeFile(const std::string& path, unsigned long long size) {
  XDbgInfo("ERR: _open_profile: file <%s> has %llu bytes, more than the %zu an INI file may have; it is not opened\n",
           path.c_str(), size, PROFILE_FILE_LIMIT);
  return false;
}

// False for a file that cannot be read or is larger than the limit (with the message), which is then not read at all.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  // O_NONBLOCK: a pipe in place of the file must not hang the open; only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && static_cast<unsigned long long>(st.st_size) > PROFILE_FILE_LIMIT) {
    ::close(fd);
    return RefuseLargeFile(path, static_cast<unsigned long long>(st.st_size));
  }
  if (ok) bytes->reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
    // A file that grows while it is read is bounded all the same.
    if (bytes->size() > PROFILE_FILE_LIMIT) {
      ::close(fd);
      return RefuseLargeFile(path, bytes->size());
    }
  }
  ::close(fd);
  return ok;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the bytes to a temporary file in the target's folder and renames it over the target only when it is
// complete and synced, so a full disk or a crash leaves the old file whole. A symbolic link is followed, so
// the file it names is replaced and the link stays. On failure errno tells why.
bool WriteFileAtomic(const std::string& path, const std::string& bytes) {
  std::string target = path;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) target = resolved;
  }
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // A work name (hidden, short enough for any file name limit); what a killed write-back left goes first.
  std::string temp;
  qstd::WorkHold hold;  // until the work file has its name or is gone
  const int fd = qstd::WorkFileBeside(target, &temp, &hold);
  if (fd < 0) return false;

  int err = 0;
  auto fail = [&err](int e) {
    if (!err) err = e ? e : EIO;
  };
  if (stat(target.c_str(), &st) == 0) {
    if (fchmod(fd, st.st_mode & 07777) != 0) fail(errno);
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) fail(errno);
  } else if (fchmod(fd, 0644) != 0) {
    fail(errno);
  }
  if (!err && !WriteAll(fd, bytes)) fail(errno);
  if (!err && fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) fail(errno);
  if (!err) qstd::KillPoint("ini.temp-written");
  if (!err && rename(temp.c_str(), target.c_str()) != 0) fail(errno);
  if (err) {
    unlink(temp.c_str());
    errno = err;
    return false;
  }
  // Make the rename itself durable; a failure here no longer endangers either version of the file.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

// Creates a missing file holding only the header line. An existing file is never truncated: only ENOENT
// leads here, and O_EXCL makes a racing creator win.
bool CreateWithHeader(const std::string& path, const std::string& header) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST;
  const bool ok = WriteAll(fd, header) && fsync(fd) == 0;
  if (::close(fd) != 0 || !ok) {
    unlink(path.c_str());
    return false;
  }
  return true;
}

std::string HeaderBytes(bool scrambled) {
  if (!scrambled) return kHeaderLine;
  std::string bytes;
  ScrambleInto(&bytes, kHeaderLine);
  return bytes;
}

// A writable profile needs a file with at least one line.
bool EnsureFileWithHeader(const std::string& path, bool scrambled) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    if (!CreateWithHeader(path, HeaderBytes(scrambled))) return false;
    if (stat(path.c_str(), &st) != 0) return false;
  }
  // Folders, devices and pipes are never rewritten (a write-back would replace them with a plain file).
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return WriteFileAtomic(path, HeaderBytes(scrambled));
  return true;
}

// ---- line list ----

profile_index* Index(const PROFILE* h);

void Register(PROFILE* h, profile_line* line) {
  // The first of several equal topics wins.
  std::string key = TopicHashKey(line->text);
  profile_index* index = Index(h);
  ++index->topic_lines[key];
  line->registered = index->table.emplace(std::move(key), line).second;
}

// The registered line of a hash key is gone: the first other topic line of that key in file order takes its place,
// as it would when the file is read again. Without it a look-up would fall back to a line that merely holds the name
// in brackets ("007[files]]"), and what a put wrote there would be lost to the next reader.
void RegisterNextOfKey(PROFILE* h, const std::string& key) {
  for (profile_line* line = h->first; line; line = line->next)
    if (IsTopicLine(line->text) && TopicHashKey(line->text) == key) {
      h->index->table.emplace(key, line);
      line->registered = true;
      return;
    }
}

// Links a new line after `at` (at the front when `at` is none).
profile_line* InsertAfter(PROFILE* h, profile_line* at, std::string text, bool crlf) {
  auto* line = new profile_line;
  line->text = std::move(text);
  line->crlf = crlf;
  line->prev = at;
  line->next = at ? at->next : h->first;
  if (line->next) line->next->prev = line; else h->last = line;
  if (at) at->next = line; else h->first = line;
  return line;
}

profile_line* Append(PROFILE* h, std::string text, bool crlf) { return InsertAfter(h, h->last, std::move(text), crlf); }

// A removed topic line takes its key table with it; another topic of the same name may now come first.
void RemoveLine(PROFILE* h, profile_line* line) {
  std::string orphaned;  // the hash key whose registered line goes while other topic lines of it stand
  if (h->index && IsTopicLine(line->text)) {
    const std::string key = TopicHashKey(line->text);
    const auto count = h->index->topic_lines.find(key);
    const bool others = count != h->index->topic_lines.end() && --count->second > 0;
    if (count != h->index->topic_lines.end() && !others) h->index->topic_lines.erase(count);
    if (line->registered) {
      h->index->table.erase(key);
      if (others) orphaned = key;
    }
    h->index->keys.erase(line);
    h->index->topics_built = false;
  }
  if (line->prev) line->prev->next = line->next; else h->first = line->next;
  if (line->next) line->next->prev = line->prev; else h->last = line->prev;
  delete line;
  if (!orphaned.empty()) RegisterNextOfKey(h, orphaned);
}

// Frees everything and leaves the handle closed.
void Release(PROFILE* h) {
  for (profile_line* line = h->first; line;) {
    profile_line* next = line->next;
    delete line;
    line = next;
  }
  delete h->index;
  h->index = nullptr;
  h->first = h->last = nullptr;
  h->path.clear();
  h->opened = 0;
  h->mode = 0;
  h->changed = 0;
  h->crlf = false;
}

void TakeOver(PROFILE* to, PROFILE* from) {
  Release(to);
  to->path = std::move(from->path);
  to->first = from->first;
  to->last = from->last;
  to->opened = from->opened;
  to->mode = from->mode;
  to->changed = from->changed;
  to->crlf = from->crlf;
  to->index = from->index;
  from->first = from->last = nullptr;
  from->index = nullptr;
  Release(from);
}

// Appends the lines of a file to the handle as they are read, by the rules of its mode.
class LineLoader {
 public:
  explicit LineLoader(PROFILE* h)
      : h_(h), flags_(Flags(h)), placeholder_pending_(!(flags_ & PF_NO_TOPIC_PLACEHOLDER)) {}

  void Add(std::string text, bool crlf) {
    if (!style_known_ && !text.empty() && text.back() == '\n') {
      h_->crlf = crlf;
      style_known_ = true;
    }
    const bool topic = IsTopicLine(text);
    const bool content = IsContentLine(text);
    if (placeholder_pending_ && content) {
      profile_line* placeholder = Append(h_, std::string(kPlaceholderTopicLine) + "\n", false);
      placeholder->engine_topic = true;
      Register(h_, placeholder);
      placeholder_pending_ = false;
    }
    if (topic) {
      counter_ = 0;
      placeholder_pending_ = false;
    }
    const bool numbered =
        !(flags_ & PF_VERBATIM_LINES) && content && ((flags_ & PF_NUMBER_ALL_LINES) || !IsKeyLine(text));
    if (numbered) {
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "%s%05u=", PROFILE_TMP_KEY, static_cast<unsigned>(counter_++));
      text.insert(0, prefix);
    }
    profile_line* line = Append(h_, std::move(text), crlf);
    line->engine_prefix = numbered;
    if (topic) Register(h_, line);
  }

 private:
  PROFILE* h_;
  unsigned flags_;
  bool placeholder_pending_;
  uint16_t counter_ = 0;  // numbers restart at every topic line; 16 bits, as stored files know them
  bool style_known_ = false;
};

profile_index* Index(const PROFILE* h) {
  auto* self = const_cast<PROFILE*>(h);
  if (!self->index) self->index = new profile_index;
  return self->index;
}

// Names as the handle's mode compares them: exactly, or with ASCII letters folded.
std::string NameKey(const PROFILE* h, string_view name) {
  std::string key(name);
  if (!(Flags(h) & PF_CASE_SENSITIVE))
    for (char& c : key) c = Upper(c);
  return key;
}

// Topic names as a look-up by name compares them: exactly, or as the topic table does, ignoring case, blanks and
// tabs. Were blanks to count here, a put of "Z" would not find "label [ Z ]" that " Z " finds, and the topic "[Z]"
// it made would take " Z " over.
std::string TopicNameKey(const PROFILE* h, string_view name) {
  return (Flags(h) & PF_CASE_SENSITIVE) ? std::string(name) : TopicHashKey(name);
}

// The topic table answers for the line's whole text; a miss (or a case-sensitive handle) takes the first topic
// line in file order whose bracketed name equals the name.
profile_line* FindTopic(const PROFILE* h, const char* name) {
  profile_index* index = Index(h);
  if (!(Flags(h) & PF_CASE_SENSITIVE)) {
    const auto found = index->table.find(TopicHashKey(name));
    if (found != index->table.end()) return found->second;
  }
  if (!index->topics_built) {
    index->topic_by_name.clear();
    for (profile_line* line = h->first; line; line = line->next)
      if (IsTopicLine(line->text)) index->topic_by_name.emplace(TopicNameKey(h, TopicName(line->text)), line);
    index->topics_built = true;
  }
  const auto it = index->topic_by_name.find(TopicNameKey(h, name));
  return it == index->topic_by_name.end() ? nullptr : it->second;
}

// Keys that name numbered lines: the engine's own spelling of the prefix, exactly (no numbered lines in verbatim
// modes). Lines put under such a key stand for numbered lines: their prefix goes at write-back.
bool IsNumberedKey(const PROFILE* h, const char* key) {
  return !(Flags(h) & PF_VERBATIM_LINES) && std::strncmp(key, PROFILE_TMP_KEY, std::strlen(PROFILE_TMP_KEY)) == 0;
}

// Numbered lines are filed apart from the file's own keys, under their key as the engine spells it, behind a line
// break that no key name holds. Only that spelling finds them: a file's own key written like one in other letter
// case ("@$TMP_KEY$@00001") is a key of its own, and clearing it never takes a bare line with it.
std::string NumberedSlot(string_view key) { return "\n" + std::string(key); }

using KeySlots = std::unordered_map<std::string, std::vector<profile_line*>>;

std::string LineSlot(const PROFILE* h, const profile_line* line, string_view name) {
  return line->engine_prefix ? NumberedSlot(name) : NameKey(h, name);
}

// The lines of a topic, up to the next topic line, by key in file order.
KeySlots& TopicKeys(const PROFILE* h, profile_line* topic) {
  profile_index* index = Index(h);
  auto found = index->keys.find(topic);
  if (found != index->keys.end()) return found->second;
  auto& keys = index->keys[topic];
  const bool verbatim = Flags(h) & PF_VERBATIM_LINES;
  for (profile_line* line = topic->next; line && !IsTopicLine(line->text); line = line->next) {
    const string_view name = KeyName(line->text, verbatim);
    if (!name.empty()) keys[LineSlot(h, line, name)].push_back(line);
  }
  return keys;
}

const std::vector<profile_line*>* Lines(const KeySlots& keys, const std::string& slot) {
  const auto it = keys.find(slot);
  return it == keys.end() || it->second.empty() ? nullptr : &it->second;
}

// Where the key's lines are filed: a key spelled as the engine numbers lines names the numbered line of that
// number where the topic has one, and is a key like any other where it has none.
std::string KeySlot(const PROFILE* h, profile_line* topic, const char* key) {
  if (IsNumberedKey(h, key)) {
    std::string slot = NumberedSlot(key);
    if (Lines(TopicKeys(h, topic), slot)) return slot;
  }
  return NameKey(h, key);
}

// Every line of the key in the topic, first one first; none for an empty key.
const std::vector<profile_line*>* FindKeyLines(const PROFILE* h, profile_line* topic, const char* key) {
  if (!*key) return nullptr;
  return Lines(TopicKeys(h, topic), KeySlot(h, topic, key));
}

profile_line* FindKey(const PROFILE* h, profile_line* topic, const char* key) {
  const std::vector<profile_line*>* lines = FindKeyLines(h, topic, key);
  return lines ? lines->front() : nullptr;
}

// A topic line appended or inserted: it is the first of its name when it stands before every other one.
void AddTopicToIndex(PROFILE* h, profile_line* line, bool before_all) {
  if (!h->index || !h->index->topics_built) return;
  const std::string key = TopicNameKey(h, TopicName(line->text));
  if (before_all) h->index->topic_by_name[key] = line;
  else h->index->topic_by_name.emplace(key, line);
}

std::string KeyLine(const PROFILE* h, const char* key, const char* value) {
  return std::string(key) + ((Flags(h) & PF_SPACED) ? " = " : "=") + value + "\n";
}

// After the last line of the topic's first run of non-blank lines, never below the next topic line.
profile_line* InsertPosition(profile_line* topic) {
  profile_line* at = topic;
  while (at->next && !IsBlank(at->next->text) && !IsTopicLine(at->next->text)) at = at->next;
  return at;
}

void DeleteTopic(PROFILE* h, profile_line* topic) {
  profile_line* line = topic;
  do {
    profile_line* next = line->next;
    RemoveLine(h, line);
    line = next;
  } while (line && !IsTopicLine(line->text));
}

// The lines of a new placeholder topic go before the first topic line, where a reader will look for them.
profile_line* AddPlaceholderTopic(PROFILE* h, std::string key_line) {
  profile_line* first_topic = h->first;
  while (first_topic && !IsTopicLine(first_topic->text)) first_topic = first_topic->next;
  profile_line* at = first_topic ? first_topic->prev : h->last;
  profile_line* topic = InsertAfter(h, at, std::string(kPlaceholderTopicLine) + "\n", false);
  topic->engine_topic = true;
  Register(h, topic);
  AddTopicToIndex(h, topic, true);
  return InsertAfter(h, topic, std::move(key_line), h->crlf);
}

// A key line that a later get of the same key would not find (a blank, ';' or '[' in the key, blanks around
// it) or that would even read as a topic line is never written: it could only pile up copies or split a topic.
bool KeyLineFindsItself(const PROFILE* h, const std::string& line, const char* key) {
  if (IsTopicLine(line)) return false;
  return KeyName(line, Flags(h) & PF_VERBATIM_LINES) == string_view(key);
}

int Put(PROFILE* h, const char* topic_name, const char* key, const char* value) {
  const unsigned flags = Flags(h);
  if (!h->opened || !(flags & PF_WRITABLE)) return 0;
  if (std::strlen(key) + std::strlen(value) + 1 > static_cast<size_t>(kLineMax)) return 0;
  // A line break would inject lines into the file; '=' in a key could never be read back.
  if (HasLineBreak(topic_name) || HasLineBreak(key) || HasLineBreak(value) || std::strchr(key, '=')) return 0;
  if (*key && *value && !KeyLineFindsItself(h, KeyLine(h, key, value), key)) return 0;

  profile_line* topic = FindTopic(h, topic_name);
  if (topic) {
    if (const std::vector<profile_line*>* found = FindKeyLines(h, topic, key)) {
      if (!*value) {
        // Every line of the key goes: a second line left behind would bring back a value the user cleared.
        const std::vector<profile_line*> lines = *found;
        TopicKeys(h, topic).erase(KeySlot(h, topic, key));
        for (profile_line* line : lines) RemoveLine(h, line);
      } else {
        profile_line* line = found->front();
        std::string text = KeyLine(h, key, value);
        const size_t hash = line->text.find('#', 1);
        if ((flags & PF_SPACED) && hash != std::string::npos) {
          text.pop_back();
          text.append(10, ' ');
          text += line->text.substr(hash);
        }
        if (line->text.empty() || line->text.back() != '\n') line->crlf = h->crlf;
        line->text = std::move(text);
      }
    } else if (*key && *value) {
      profile_line* line = InsertAfter(h, InsertPosition(topic), KeyLine(h, key, value), h->crlf);
      line->engine_prefix = IsNumberedKey(h, key);
      TopicKeys(h, topic)[LineSlot(h, line, key)].push_back(line);
    } else if (!*key && !*value) {
      DeleteTopic(h, topic);
    } else {
      return 0;
    }
  } else {
    if (!*key || !*value) return 0;
    if (!(flags & PF_NO_TOPIC_PLACEHOLDER) && EqualNoCase(topic_name, PROFILE_TMP_TOPIC)) {
      AddPlaceholderTopic(h, KeyLine(h, key, value))->engine_prefix = IsNumberedKey(h, key);
    } else {
      // A topic line that would not read as one (an empty name, say) would put the key into the topic above.
      const std::string topic_line = "[" + std::string(topic_name) + "]\n";
      if (!IsTopicLine(topic_line)) return 0;
      // The blank line also ends a last line that has no line end (a new file's header).
      Append(h, "\n", h->crlf);
      profile_line* added = Append(h, topic_line, h->crlf);
      Register(h, added);
      AddTopicToIndex(h, added, false);
      Append(h, KeyLine(h, key, value), h->crlf)->engine_prefix = IsNumberedKey(h, key);
    }
  }
  h->changed = 1;
  return 1;
}

std::string FileBytes(const PROFILE* h) {
  const unsigned flags = Flags(h);
  std::string bytes;
  bool at_line_start = true;
  for (const profile_line* line = h->first; line; line = line->next) {
    string_view text = line->text;
    if (line->engine_topic) continue;
    if (line->engine_prefix) {
      const size_t eq = text.find('=');
      if (eq != string_view::npos) text.remove_prefix(eq + 1);
    }
    if (flags & PF_SCRAMBLED) {
      ScrambleInto(&bytes, text);
      continue;
    }
    // A line without line end (the file's old last line) must not run into the next one.
    if (!at_line_start && text != "\n") bytes += h->crlf ? "\r\n" : "\n";
    if (line->crlf && !text.empty() && text.back() == '\n') {
      bytes.append(text.substr(0, text.size() - 1));
      bytes += "\r\n";
    } else {
      bytes.append(text);
    }
    if (!text.empty()) at_line_start = text.back() == '\n';
  }
  return bytes;
}

int Get(PROFILE* h, const char* topic_name, const char* key, bool raw, std::string* out) {
  if (!h || !topic_name || !key || !out || !h->opened) return 0;
  profile_line* topic = FindTopic(h, topic_name);
  if (!topic) return 0;
  profile_line* line = FindKey(h, topic, key);
  if (!line) return 0;
  const bool spaced = Flags(h) & PF_SPACED;
  *out = raw ? RawValue(line->text, spaced) : TrimmedValue(line->text, spaced);
  return 1;
}

int GetBounded(PROFILE* h, const char* topic, const char* key, bool raw, char* out, int out_size) {
  if (!out || out_size < 1) return 0;
  std::string value;
  int result = 0;
  try {
    result = Get(h, topic, key, raw, &value);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!result) return 0;
  const size_t n = std::min(value.size(), static_cast<size_t>(out_size) - 1);
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return 1;
}

int GetString(PROFILE* h, const char* topic, const char* key, bool raw, std::string* out) {
  try {
    return Get(h, topic, key, raw, out);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

std::mutex& DefaultLock() {
  static std::mutex lock;
  return lock;
}

// Never destroyed, so no exit-time destructor can find it gone.
PROFILE& DefaultProfile() {
  static PROFILE* profile = new PROFILE;
  return *profile;
}

int OneShotPut(int mode, const char* topic, const char* key, const char* value, const char* path) {
  PROFILE h;
  if (!_open_profile(&h, path, mode)) return 0;
  const int put = _put_profile_string(&h, topic, key, value);
  const int closed = _close_profile(&h);
  return put && closed;
}

int OneShotGet(int mode, const char* topic, const char* key, char* out, int out_size, const char* path) {
  PROFILE h;
  if (!_open_profile(&h, path, mode)) return 0;
  const int got = _get_profile_string(&h, topic, key, out, out_size);
  _close_profile(&h);
  return got;
}

}  // namespace

PROFILE::~PROFILE() { Release(this); }

int _open_profile(PROFILE* h, const char* path, int mode) {
  if (!h || !path || !*path || mode < 1 || mode > 14) return 0;
  if (h->opened) {
    if (h->path == path) return 1;
    XDbgInfo("ERR: _open_profile: try to open file <%s>, but file <%s> is opened in this profile!", path,
             h->path.c_str());
    return 0;
  }
  const unsigned flags = Flags(mode);
  try {
    if ((flags & PF_WRITABLE) && !EnsureFileWithHeader(path, flags & PF_SCRAMBLED)) return 0;
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return 0;
    PROFILE loaded;
    loaded.path = path;
    loaded.mode = mode;
    Index(&loaded);
    LineLoader loader(&loaded);
    const LineSink add = [&loader](std::string text, bool crlf) { loader.Add(std::move(text), crlf); };
    if (!((flags & PF_SCRAMBLED) ? SplitScrambled(path, bytes, add) : SplitPlain(path, bytes, add))) return 0;
    loaded.opened = 1;
    TakeOver(h, &loaded);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int _close_profile(PROFILE* h) {
  if (!h || !h->opened) return 0;
  int result = 1;
  if ((Flags(h) & PF_WRITABLE) && h->changed) {
    try {
      const std::string bytes = FileBytes(h);
      if (bytes.size() > PROFILE_FILE_LIMIT) {
        XDbgInfo("ERR: _close_profile: file <%s> would have %zu bytes, more than the %zu an INI file may have; the "
                 "changes are not written\n",
                 h->path.c_str(), bytes.size(), PROFILE_FILE_LIMIT);
        result = 0;
      } else if (!WriteFileAtomic(h->path, bytes)) {
        XDbgInfo("ERR: _close_profile: cannot write file <%s>: %s\n", h->path.c_str(), ErrnoText(errno).c_str());
        result = 0;
      }
    } catch (const std::bad_alloc&) {
      result = 0;
    }
  }
  Release(h);
  return result;
}

int _put_profile_string(PROFILE* h, const char* topic, const char* key, const char* value) {
  if (!h || !topic || !key || !value) return 0;
  try {
    return Put(h, topic, key, value);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int _get_profile_string(PROFILE* h, const char* topic, const char* key, char* out, int outSize) {
  return GetBounded(h, topic, key, false, out, outSize);
}
int _get_profile_string(PROFILE* h, const char* topic, const char* key, std::string* out) {
  return GetString(h, topic, key, false, out);
}
int _get_profile_string_raw(PROFILE* h, const char* topic, const char* key, char* out, int outSize) {
  return GetBounded(h, topic, key, true, out, outSize);
}
int _get_profile_string_raw(PROFILE* h, const char* topic, const char* key, std::string* out) {
  return GetString(h, topic, key, true, out);
}

PROFILE* open_profile(const char* path, int mode) {
  auto* h = new (std::nothrow) PROFILE;
  if (h && !_open_profile(h, path, mode)) {
    delete h;
    h = nullptr;
  }
  return h;
}

int close_profile(PROFILE** h) {
  if (!h || !*h) return 0;
  const int result = _close_profile(*h);
  delete *h;
  *h = nullptr;
  return result;
}

int put_profile_string(PROFILE* h, const char* topic, const char* key, const char* value) {
  return _put_profile_string(h, topic, key, value);
}
int get_profile_string(PROFILE* h, const char* topic, const char* key, char* out, int outSize) {
  return _get_profile_string(h, topic, key, out, outSize);
}
int get_profile_string(PROFILE* h, const char* topic, const char* key, std::string* out) {
  return _get_profile_string(h, topic, key, out);
}
int get_profile_string_raw(PROFILE* h, const char* topic, const char* key, char* out, int outSize) {
  return _get_profile_string_raw(h, topic, key, out, outSize);
}
int get_profile_string_raw(PROFILE* h, const char* topic, const char* key, std::string* out) {
  return _get_profile_string_raw(h, topic, key, out);
}

int open_default_profile(const char* path, int mode) {
  std::lock_guard<std::mutex> guard(DefaultLock());
  return _open_profile(&DefaultProfile(), path, mode);
}
int close_default_profile() {
  std::lock_guard<std::mutex> guard(DefaultLock());
  return _close_profile(&DefaultProfile());
}
int put_default_profile_string(const char* topic, const char* key, const char* value) {
  std::lock_guard<std::mutex> guard(DefaultLock());
  return _put_profile_string(&DefaultProfile(), topic, key, value);
}
int get_default_profile_string(const char* topic, const char* key, char* out, int outSize) {
  std::lock_guard<std::mutex> guard(DefaultLock());
  return _get_profile_string(&DefaultProfile(), topic, key, out, outSize);
}
int get_default_profile_string(const char* topic, const char* key, std::string* out) {
  std::lock_guard<std::mutex> guard(DefaultLock());
  return _get_profile_string(&DefaultProfile(), topic, key, out);
}
int get_default_profile_string_raw(const char* topic, const char* key, char* out, int outSize) {
  std::lock_guard<std::mutex> guard(DefaultLock());
  return _get_profile_string_raw(&DefaultProfile(), topic, key, out, outSize);
}
int get_default_profile_string_raw(const char* topic, const char* key, std::string* out) {
  std::lock_guard<std::mutex> guard(DefaultLock());
  return _get_profile_string_raw(&DefaultProfile(), topic, key, out);
}

int put_ini_string(const char* topic, const char* key, const char* value, const char* path) {
  return OneShotPut(PROFILE_WRITE, topic, key, value, path);
}
int get_ini_string(const char* topic, const char* key, char* out, int outSize, const char* path) {
  return OneShotGet(PROFILE_READ, topic, key, out, outSize, path);
}
int put_ini_string_scrambled(const char* topic, const char* key, const char* value, const char* path) {
  return OneShotPut(PROFILE_WRITE_SCRAMBLED, topic, key, value, path);
}
int get_ini_string_scrambled(const char* topic, const char* key, char* out, int outSize, const char* path) {
  return OneShotGet(PROFILE_READ_SCRAMBLED, topic, key, out, outSize, path);
}
int put_ini_string_spaced(const char* topic, const char* key, const char* value, const char* path) {
  return OneShotPut(PROFILE_WRITE_SPACED, topic, key, value, path);
}
int get_ini_string_spaced(const char* topic, const char* key, char* out, int outSize, const char* path) {
  return OneShotGet(PROFILE_READ_SPACED, topic, key, out, outSize, path);
}

int enum_profile_topics(PROFILE* h, std::vector<std::string>* names) {
  if (!h || !names || !h->opened) return 0;
  try {
    names->clear();
    for (const profile_line* line = h->first; line; line = line->next) {
      if (!IsTopicLine(line->text)) continue;
      std::string name = TopicName(line->text);
      // Listed only when a lookup by this name finds this very line.
      if (FindTopic(h, name.c_str()) == line) names->push_back(std::move(name));
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int enum_profile_keys(PROFILE* h, const char* topic, std::vector<std::string>* keys) {
  if (!h || !topic || !keys || !h->opened) return 0;
  profile_line* topic_line = FindTopic(h, topic);
  if (!topic_line) return 0;
  try {
    keys->clear();
    const bool verbatim = Flags(h) & PF_VERBATIM_LINES;
    for (const profile_line* line = topic_line->next; line && !IsTopicLine(line->text); line = line->next) {
      const string_view name = KeyName(line->text, verbatim);
      if (IsContentLine(line->text) && !name.empty()) keys->emplace_back(name);
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int profile_mode_is_read_only(int mode) { return (mode & 1) ? 1 : 0; }

int profile_line_max() { return kLineMax; }

int dump_profile(PROFILE* h) {
  if (!h || !h->opened) return 0;
  if (!h->first) {
    XDbgInfo("node without text memory\n");
    return 1;
  }
  int count = 0;
  for (const profile_line* line = h->first; line; line = line->next, ++count) XDbgInfo("%s", line->text.c_str());
  return count;
}
