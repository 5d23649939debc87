// GUID texts from the system's random source.
#include "support/guid.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qstd {

namespace {

// Makes random GUID texts and checks the form of given ones. ReadRandom continues after short or
// interrupted reads and succeeds only with a full buffer; GuidCreateString then sets the fixed
// bits and has GuidToText format the bytes. GuidIsText looks at the shape alone, so it accepts
// other versions too.
bool ReadRandom(uint8_t* out, size_t size) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == size;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string GuidToText(const uint8_t bytes[16]) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  text += '}';
  return text;
}

bool GuidCreateString(std::string& out) {
  out.clear();
  uint8_t bytes[16];
  if (!ReadRandom(bytes, sizeof bytes)) return false;
  // Only the high four bits are replaced: 0xAB becomes 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  out = GuidToText(bytes);
  return true;
}

bool GuidIsText(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // Positions count the opening brace: 1 + 8 digits puts the first dash at 9, four more digits
    // the next at 14.
    bool dash = (i == 9 || i == 14 || i == 19 || i == 24);
    if (dash ? text[i] != '-' : !IsHex(text[i])) return false;
  }
  return true;
}

}  // namespace qstd
