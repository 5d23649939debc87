// One document linked to a device: a row of table links.
#pragma once
#include <cstdint>
#include <string>

struct CDolvLink {
  std::string id;      // GUID text of the link itself
  std::string dolvid;  // id of the device
  std::string path;    // full path of the linked file
  int32_t value = 0;   // written 0; read back and kept
  bool operator==(const CDolvLink&) const = default;
};
