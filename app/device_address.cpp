// The host and port of an adapter address.
#include "app/device_address.h"

#include <arpa/inet.h>

namespace dolv {
namespace {

bool IsIpv4(const std::string& s) {
  in_addr a;
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool IsIpv6(const std::string& s) {
  in6_addr a;
  return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLabelChar(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

// Dot-separated labels of 1 to 63 letters, digits, '_' or '-', none beginning or ending with '-'; a last dot may
// follow. Digits and dots alone are a mistyped IPv4 address rather than a name.
bool IsHostName(const std::string& s) {
  const std::string name = !s.empty() && s.back() == '.' ? s.substr(0, s.size() - 1) : s;
  if (name.empty()) return false;
  bool onlyDigits = true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    const std::string label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!IsLabelChar(c)) return false;
      onlyDigits = onlyDigits && IsDigit(c);
    }
    start = end + 1;
  }
  return !onlyDigits;
}

// "1" to "65535", five digits at most (leading zeros allowed).
bool ParsePort(const std::string& s, int* port) {
  if (s.empty() || s.size() > 5) return false;
  int p = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    p = p * 10 + (c - '0');
  }
  if (p < 1 || p > 65535) return false;
  *port = p;
  return true;
}

}  // namespace

bool ParseDeviceAddress(const std::string& text, DeviceAddress* out) {
  if (text.empty() || text.size() > 255) return false;
  // The address checks below read a C string: a NUL byte would end it there, and "1.2.3.4" followed by a NUL
  // and anything at all would pass as 1.2.3.4. No control byte belongs in an address.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  DeviceAddress a;
  if (IsIpv4(text) || IsIpv6(text)) {
    // An IPv6 address written without brackets: its last group is never taken for a port.
    a.host = text;
  } else {
    std::string host = text;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && (text.front() != '[' || text[colon - 1] == ']')) {
      if (!ParsePort(text.substr(colon + 1), &a.port)) return false;
      host = text.substr(0, colon);
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      a.host = host.substr(1, host.size() - 2);
      if (!IsIpv6(a.host)) return false;
    } else if (IsIpv4(host) || IsHostName(host)) {
      a.host = host;
    } else {
      return false;
    }
  }
  if (out) *out = a;
  return true;
}

}  // namespace dolv
