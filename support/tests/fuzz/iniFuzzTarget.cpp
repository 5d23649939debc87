// Fuzz target: any bytes as an INI file in one of the fourteen modes (chosen by the first byte): loaded, every
// topic and key read, and in the writable modes changed and written back. Properties: every key listed is found;
// a read-only open never writes; a topic added keeps every byte of the old file before it (plain modes); a key
// put is read back after the write, and a key cleared stays cleared.
#include <cctype>
#include <string>
#include <vector>

#include "support/profile.h"
#include "tests/common/fuzz_entry.h"
#include "tests/common/fuzz_files.h"

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The key every writable run puts, into its own topic.
constexpr const char* kPutKey = "fzkey";

bool HasTopic(PROFILE* h, const char* topic) {
  std::vector<std::string> keys;
  return enum_profile_keys(h, topic, &keys) != 0;
}

int FuzzIniFile(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = 1 + data[0] % 14;
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string path = fuzzfiles::Fresh("ini") + "/f.ini";
  fuzzfiles::Write(path, file.data(), file.size());

  PROFILE h;
  if (!_open_profile(&h, path.c_str(), mode)) return 0;
  const std::string opened = fuzzfiles::Read(path);  // a writable open gives an empty file its header line
  std::vector<std::string> topics, keys;
  DOLV_FUZZ_CHECK(enum_profile_topics(&h, &topics));
  std::string value;
  std::string clearTopic, clearKey;
  for (const std::string& topic : topics) {
    // Names are passed as C texts: one holding a NUL byte cannot be named.
    if (topic.find('\0') != std::string::npos) continue;
    DOLV_FUZZ_CHECK(enum_profile_keys(&h, topic.c_str(), &keys));
    for (const std::string& key : keys) {
      if (key.find('\0') != std::string::npos) continue;
      DOLV_FUZZ_CHECK(_get_profile_string(&h, topic.c_str(), key.c_str(), &value));
      DOLV_FUZZ_CHECK(_get_profile_string_raw(&h, topic.c_str(), key.c_str(), &value));
      char small[8];
      DOLV_FUZZ_CHECK(_get_profile_string(&h, topic.c_str(), key.c_str(), small, sizeof small));
      // A key to clear: not a numbered line's (numbers move when a line goes), one a put may name (a line break
      // in a key is refused), not in the placeholder topic (a file's own "[@$tmp_topic$@]" line may take over
      // that name once the lines before the first topic are gone), and not the key put below, which would then
      // be both read back and cleared.
      if (clearKey.empty() && key.rfind(PROFILE_TMP_KEY, 0) != 0 && key.find_first_of("\r\n") == std::string::npos &&
          topic.find_first_of("\r\n") == std::string::npos && !EqualNoCase(topic, PROFILE_TMP_TOPIC) &&
          !EqualNoCase(key, kPutKey)) {
        clearTopic = topic;
        clearKey = key;
      }
    }
  }
  if (profile_mode_is_read_only(mode)) {
    DOLV_FUZZ_CHECK(_put_profile_string(&h, "T", "k", "v") == 0);
    _close_profile(&h);
    DOLV_FUZZ_CHECK(fuzzfiles::Read(path) == opened);
    return 0;
  }

  const bool spaced = mode == PROFILE_WRITE_SPACED;
  const bool scrambled = mode == PROFILE_WRITE_SCRAMBLED || mode == PROFILE_WRITE_LINES_SCRAMBLED ||
                         mode == PROFILE_WRITE_VERBATIM_SCRAMBLED;
  const bool numbered = mode == PROFILE_WRITE_LINES || mode == PROFILE_WRITE_LINES_SCRAMBLED;
  const char* topic = "FzNewTopic";
  const bool newTopic = !HasTopic(&h, topic);
  DOLV_FUZZ_CHECK(_put_profile_string(&h, topic, kPutKey, "fz value") == 1);
  DOLV_FUZZ_CHECK(_get_profile_string(&h, topic, kPutKey, &value) && value == "fz value");
  if (!clearKey.empty()) {
    DOLV_FUZZ_CHECK(_put_profile_string(&h, clearTopic.c_str(), clearKey.c_str(), "") == 1);
    DOLV_FUZZ_CHECK(_get_profile_string(&h, clearTopic.c_str(), clearKey.c_str(), &value) == 0);
  }
  DOLV_FUZZ_CHECK(_close_profile(&h) == 1);

  const std::string written = fuzzfiles::Read(path);
  if (newTopic && clearKey.empty() && !scrambled) {
    // Appended after every old byte, in the line ends of the file's first line.
    const size_t lf = opened.find('\n');
    const std::string eol = lf != std::string::npos && lf > 0 && opened[lf - 1] == '\r' ? "\r\n" : "\n";
    const std::string expected =
        opened + eol + "[" + topic + "]" + eol + kPutKey + (spaced ? " = " : "=") + "fz value" + eol;
    DOLV_FUZZ_CHECK(written == expected);
  }
  DOLV_FUZZ_CHECK(_open_profile(&h, path.c_str(), mode - 1));
  if (numbered) {
    // Read back, every line of a topic is a numbered line; the new topic's first is the key line.
    if (newTopic)
      DOLV_FUZZ_CHECK(_get_profile_string(&h, topic, (std::string(PROFILE_TMP_KEY) + "00000").c_str(), &value) &&
                      value == std::string(kPutKey) + (spaced ? " = " : "=") + "fz value");
  } else {
    DOLV_FUZZ_CHECK(_get_profile_string(&h, topic, kPutKey, &value) && value == "fz value");
  }
  if (!clearKey.empty()) DOLV_FUZZ_CHECK(_get_profile_string(&h, clearTopic.c_str(), clearKey.c_str(), &value) == 0);
  _close_profile(&h);
  return 0;
}

}  // namespace

DOLV_FUZZ_ENTRY(FuzzIniFile)
