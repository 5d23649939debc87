// GUID texts for ids that must stay unique across installations (device and document rows).
#pragma once
#include <cstdint>
#include <string>

namespace qstd {

// The Windows text form: 38 characters, upper-case hex digits in the groups 8-4-4-4-12, braced,
// e.g. "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}". The first three groups are the first 4, 2 and 2
// bytes read as big-endian numbers; the last two groups are the remaining 8 bytes in order.
std::string GuidToText(const uint8_t bytes[16]);

// A new random (version 4) GUID from /dev/urandom as its text; false and out emptied when no
// random bytes could be read.
bool GuidCreateString(std::string& out);

// True for a text of the form above (hex digits of either case).
bool GuidIsText(const std::string& text);

}  // namespace qstd
