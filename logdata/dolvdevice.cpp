// Device record: move and the stored password's byte map.
#include "logdata/dolvdevice.h"

#include <cstring>
#include <utility>

// Moves device records and maps passwords to and from their stored form. The move swaps an empty
// string into each source text, because a plain string move would leave its content unspecified;
// the source keeps its numbers. Both password functions share one byte map.
void CDolvDevice::MoveFrom(CDolvDevice& other) noexcept {
  id = std::exchange(other.id, {});
  name = std::exchange(other.name, {});
  desc = std::exchange(other.desc, {});
  ip = std::exchange(other.ip, {});
  dst = std::exchange(other.dst, {});
  user = std::exchange(other.user, {});
  pwd = std::exchange(other.pwd, {});
  fwver = std::exchange(other.fwver, {});
  hardware_version = std::exchange(other.hardware_version, {});
  software_version = std::exchange(other.software_version, {});
  backend = std::exchange(other.backend, {});
  dlrange = other.dlrange;
  tz = other.tz;
  port = other.port;
  sync = other.sync;
  flags = other.flags;
  timeout = other.timeout;
  date = other.date;
  httpport = other.httpport;
  devtype = other.devtype;
}

namespace {
// The unsigned casts make the result wrap: 200 gives -40, kept as 216, and 216 gives 200 again.
char MapByte(char c) { return static_cast<char>(static_cast<uint8_t>(160 - static_cast<uint8_t>(c))); }
}  // namespace

std::string DolvPasswordMap(const std::string& text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = MapByte(text[i]);
  return out;
}

void DolvPasswordMap(char* out, const char* text) {
  if (!out) return;
  size_t i = 0;
  if (text) {
    for (; text[i] != '\0'; ++i) out[i] = MapByte(text[i]);
  }
  // Null text leaves i at 0, so out becomes an empty string.
  out[i] = '\0';
}
