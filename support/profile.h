// INI-file engine: a file loaded as its list of lines, read and changed by topic and key, written back on close.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Open modes. Odd modes are read-only; each even mode is the writable twin of the mode before.
enum PROFILE_MODE : int {
  PROFILE_READ = 1,
  PROFILE_WRITE = 2,
  PROFILE_READ_SCRAMBLED = 3,
  PROFILE_WRITE_SCRAMBLED = 4,
  PROFILE_READ_SPACED = 5,
  PROFILE_WRITE_SPACED = 6,
  PROFILE_READ_LINES = 7,
  PROFILE_WRITE_LINES = 8,
  PROFILE_READ_LINES_SCRAMBLED = 9,
  PROFILE_WRITE_LINES_SCRAMBLED = 10,
  PROFILE_READ_VERBATIM = 11,
  PROFILE_WRITE_VERBATIM = 12,
  PROFILE_READ_VERBATIM_SCRAMBLED = 13,
  PROFILE_WRITE_VERBATIM_SCRAMBLED = 14,
};

// The flag bits behind the modes.
enum : unsigned {
  PF_WRITABLE = 0x01,              // created if missing, puts allowed, written back on close
  PF_SCRAMBLED = 0x02,             // XOR-scrambled lines, each ending in a scrambled CR LF
  PF_SPACED = 0x04,                // "key = value" lines; '#' ends a value; an update keeps the line's '#' comment
  PF_NUMBER_ALL_LINES = 0x08,      // every content line, key lines too, gets a numbered placeholder key
  PF_VERBATIM_LINES = 0x10,        // lines stored exactly as read; key names may hold blanks
  PF_NO_TOPIC_PLACEHOLDER = 0x20,  // no placeholder topic for lines before the first topic line
  PF_CASE_SENSITIVE = 0x40,        // topic and key names compare exactly
};

// Topic of the content lines that stand before the first topic line (never written back as a line).
inline constexpr const char* PROFILE_TMP_TOPIC = "@$tmp_topic$@";
// Prefix of numbered line keys: "@$tmp_key$@" followed by the line's number as "%05u" within its topic. Only this
// exact spelling names a numbered line, in every mode: a file's own key written like it in other letter case is a key
// of its own, and one in this spelling is reached by it only where the topic has no numbered line of that number.
inline constexpr const char* PROFILE_TMP_KEY = "@$tmp_key$@";

// Bounds of what the engine loads, far above the largest files of the system (configurations and catalogues of a
// few megabytes, lines of at most a few kilobytes): a larger file or a longer line is no INI file of ours, and loading
// it would take memory and time out of all proportion. Such a file is refused, never cut, so nothing of it is lost.
inline constexpr size_t PROFILE_FILE_LIMIT = size_t{64} << 20;  // bytes of a whole file
inline constexpr size_t PROFILE_LINE_LIMIT = size_t{1} << 20;   // bytes of one line, without its line end

struct profile_line;
struct profile_index;

// A handle on one INI file. Construct it closed (PROFILE p;); it must not be copied or memset. Its destructor
// frees the lines but writes nothing back: changes are written only by a close.
// A handle is used by one thread at a time.
struct PROFILE {
  std::string path;
  profile_line* first = nullptr;  // the lines in file order (none for an empty file)
  profile_line* last = nullptr;
  int opened = 0;
  int mode = 0;
  int changed = 0;
  bool crlf = false;  // line end of lines the engine adds: CR LF when the file's first line end was CR LF
  // The topic table (hash key of each topic line -> its line, the first of equal topics) and the look-up tables of
  // topics and keys, built as they are first asked.
  profile_index* index = nullptr;

  PROFILE() = default;
  PROFILE(const PROFILE&) = delete;
  PROFILE& operator=(const PROFILE&) = delete;
  ~PROFILE();
};

// All operations answer 1 for success and 0 for failure; null handles, paths, topics, keys and values are refused.
// Gets copy into the caller's buffer, cut to outSize - 1 bytes and NUL-terminated (outSize < 1 is refused), or
// into a std::string.

// Loads the file. Writable modes create a missing file holding one header comment line. A handle that is already
// open succeeds for the same path (keeping its mode) and fails, with an "ERR: " trace, for another. A file over
// PROFILE_FILE_LIMIT bytes or with a line over PROFILE_LINE_LIMIT bytes fails with an "ERR: " trace that says so,
// and stays as it is.
int _open_profile(PROFILE* h, const char* path, int mode);
// Writes back when writable and changed, then frees the lines and marks the handle closed (also when the
// write-back failed). The write goes to a temporary file in the same folder that replaces the file only when
// complete, so a failure leaves the old file whole; it answers 0. Changes that would make the file larger than
// PROFILE_FILE_LIMIT are not written (an "ERR: " trace; the file stays as it was), so the engine never writes a
// file it would refuse to load.
int _close_profile(PROFILE* h);
// A non-empty value adds or replaces the key; an empty value deletes it (0 when it is missing); an empty key
// with an empty value deletes the whole topic. Refused: read-only or closed handles, key and value longer than
// 8191 bytes together, CR or LF in topic, key or value, '=' in the key.
int _put_profile_string(PROFILE* h, const char* topic, const char* key, const char* value);
// The value without tabs and without leading and trailing spaces; ';' is part of the value.
int _get_profile_string(PROFILE* h, const char* topic, const char* key, char* out, int outSize);
int _get_profile_string(PROFILE* h, const char* topic, const char* key, std::string* out);
// The value as stored after the first '=', blanks and tabs included.
int _get_profile_string_raw(PROFILE* h, const char* topic, const char* key, char* out, int outSize);
int _get_profile_string_raw(PROFILE* h, const char* topic, const char* key, std::string* out);

// Enumeration, in file order. Topics: the bracketed name of each topic line, a name that the handle's mode
// matches to an earlier one left out (PROFILE_TMP_TOPIC stands for lines before the first topic). Keys: the key
// name of each content line of the topic, numbered lines under their "@$tmp_key$@%05u" keys. 0 when the handle
// is closed or the topic is missing.
int enum_profile_topics(PROFILE* h, std::vector<std::string>* names);
int enum_profile_keys(PROFILE* h, const char* topic, std::vector<std::string>* keys);

// Allocating wrappers: open_profile answers a new open handle or none; close_profile closes, frees and nulls it.
PROFILE* open_profile(const char* path, int mode);
int close_profile(PROFILE** h);
int put_profile_string(PROFILE* h, const char* topic, const char* key, const char* value);
int get_profile_string(PROFILE* h, const char* topic, const char* key, char* out, int outSize);
int get_profile_string(PROFILE* h, const char* topic, const char* key, std::string* out);
int get_profile_string_raw(PROFILE* h, const char* topic, const char* key, char* out, int outSize);
int get_profile_string_raw(PROFILE* h, const char* topic, const char* key, std::string* out);

// The process-wide default profile: one handle, each call under a lock so that threads cannot corrupt it.
// Between one caller's open and close it holds that caller's file; threads that work in parallel use their own
// handles. Paths compare byte for byte.
int open_default_profile(const char* path, int mode);
int close_default_profile();
int put_default_profile_string(const char* topic, const char* key, const char* value);
int get_default_profile_string(const char* topic, const char* key, char* out, int outSize);
int get_default_profile_string(const char* topic, const char* key, std::string* out);
int get_default_profile_string_raw(const char* topic, const char* key, char* out, int outSize);
int get_default_profile_string_raw(const char* topic, const char* key, std::string* out);

// One-shot operations (path last): open in a fixed mode, one put or get, close. A put answers 1 only when the
// file was also written back. Plain: modes 2 / 1; scrambled: 4 / 3; spaced: 6 / 5.
int put_ini_string(const char* topic, const char* key, const char* value, const char* path);
int get_ini_string(const char* topic, const char* key, char* out, int outSize, const char* path);
int put_ini_string_scrambled(const char* topic, const char* key, const char* value, const char* path);
int get_ini_string_scrambled(const char* topic, const char* key, char* out, int outSize, const char* path);
int put_ini_string_spaced(const char* topic, const char* key, const char* value, const char* path);
int get_ini_string_spaced(const char* topic, const char* key, char* out, int outSize, const char* path);

// 1 for the odd (read-only) modes.
int profile_mode_is_read_only(int mode);
// 8192: the limit of key and value together, terminator included; a buffer this size holds any value put.
int profile_line_max();
// Prints every line through the trace print; answers the number of line nodes (an empty file counts one empty
// node, printed as "node without text memory\n"), 0 for a closed handle.
int dump_profile(PROFILE* h);
