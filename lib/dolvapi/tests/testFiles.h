// Test helpers: a temporary folder per test, whole-file reads and writes, hex fixtures.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// Gives a test its own folder, which is removed with its contents when the TempDir object goes.
// The free functions move whole files to and from byte vectors and turn hex text into bytes, so
// that tests can compare contents directly.
class TempDir {
 public:
  // A new folder below base (the usual temporary folder unless given).
  explicit TempDir(const std::string& base = std::filesystem::temp_directory_path().string()) {
    std::string tmpl = (std::filesystem::path(base) / "dolvlog-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using Bytes = std::vector<uint8_t>;

inline Bytes readAll(const std::string& path) {
  // A file that cannot be opened reads as empty, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Hex digits; blanks are ignored.
inline Bytes fromHex(const std::string& hex) {
  Bytes out;
  // -1 means that a high digit comes next: "1F" gives 1 * 16 + 15 = 31. An unpaired last digit is
  // dropped.
  int hi = -1;
  for (char ch : hex) {
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}
