// What the address of a device's adapter names: the host, and the port when one follows it.
#pragma once
#include <string>

namespace dolv {

struct DeviceAddress {
  std::string host;  // a host name, an IPv4 address or an IPv6 address (without brackets)
  int port = 0;      // 0: the address names none
};

// Splits an address as the device dialog takes it: a host name or IPv4 address, either followed by ":port"; an
// IPv6 address alone ("fe80::1": with its colons it never carries a port); an IPv6 address in brackets, with or
// without ":port" ("[fe80::1]:2121"). The port is a number from 1 to 65535. False for anything else (no
// blanks around it, no control byte such as NUL in it, at most 255 characters); out may be null.
bool ParseDeviceAddress(const std::string& text, DeviceAddress* out);

}  // namespace dolv
