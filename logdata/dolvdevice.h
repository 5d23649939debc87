// One monitored installation: how to reach its adapter, where its log files live, one row of table dolv.
#pragma once
#include <cstdint>
#include <list>
#include <string>

// The password of each adapter generation as it leaves the factory; a device without a stored
// password gets the newer one.
inline constexpr const char* kDolvDefaultPasswordGen1 = "rm700-dolv";
inline constexpr const char* kDolvDefaultPasswordGen2 = "rm900-dolv";

class CDolvDevice {
 public:
  CDolvDevice() = default;
  CDolvDevice(const CDolvDevice&) = default;
  CDolvDevice& operator=(const CDolvDevice&) = default;
  // Takes over the strings (the source's become empty) and copies the numbers.
  CDolvDevice(CDolvDevice&& other) noexcept { MoveFrom(other); }
  CDolvDevice& operator=(CDolvDevice&& other) noexcept {
    if (this != &other) MoveFrom(other);
    return *this;
  }
  virtual ~CDolvDevice() = default;

  void MoveFrom(CDolvDevice& other) noexcept;

  bool operator==(const CDolvDevice& other) const = default;

  // Text fields hold bytes as they come (UTF-8, or Windows-1252 from old files).
  std::string id;    // GUID text, made once when the device is created; key of the row
  std::string name;  // shown in the device list
  std::string desc;
  std::string ip;    // host name or address of the network adapter
  std::string dst;   // local folder of the device's log and configuration files
  std::string user;
  std::string pwd;   // plain text in memory; stored through DolvPasswordMap
  std::string fwver;
  // Learned from the newer adapter; never stored.
  std::string hardware_version;
  std::string software_version;
  std::string backend;
  // 1 last hour, 2 last day, 3 last week, 4 last 28 days, 5 last 365 days, other: all files.
  int32_t dlrange = 0;
  int32_t tz = 0;  // index into the time-zone list; outside it: the computer's own zone
  int32_t port = 0;
  int32_t sync = 0;   // non-zero: part of automatic synchronisation
  int32_t flags = 0;  // bit 0: the device has linked documents
  int32_t timeout = 0;  // milliseconds
  int64_t date = 0;     // creation time, seconds since 1970
  int32_t httpport = 0;
  int32_t devtype = 0;  // 0 unknown, 1 older adapter (FTP), 2 newer adapter (HTTPS, SFTP)
};

inline constexpr int32_t kDolvDocumentsFlag = 0x1;

// The application's device list, in database row order.
using CDolvDeviceList = std::list<CDolvDevice>;

// The byte map under which passwords are stored: every byte b becomes (160 - b) mod 256. It is its
// own inverse, so one call serves writing and reading. Every byte is mapped, a zero byte and a byte
// 160 included, and the result keeps the text's length, so any password survives the round trip.
std::string DolvPasswordMap(const std::string& text);
// The same into a C buffer, stopping at the text's terminating zero as stored rows of old databases
// expect; out must hold strlen(text) + 1 bytes.
void DolvPasswordMap(char* out, const char* text);
