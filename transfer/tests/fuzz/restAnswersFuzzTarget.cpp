// Fuzz target: any bytes as the newer adapter's answers to "/api/system/info" and "/api/devices/dolv/report".
// Properties: nothing the answer holds throws (one nested deeper than the JSON reader goes neither); nothing but
// texts of the expected members reach the device record, an unreadable answer none at all, and the firmware text
// stays within its 127 characters.
#include <string>

#include "logdata/dolvdevice.h"
#include "tests/common/fuzz_entry.h"
#include "transfer/log_download.h"

namespace {

int FuzzRestAnswers(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CDolvDevice device;
  device.fwver = "old";
  dolv::UnreadableAnswer info;
  if (!dolv::ApplyDeviceInfoAnswer(text, &device, &info)) DOLV_FUZZ_CHECK(device.fwver == "old");
  if (info.unreadable) DOLV_FUZZ_CHECK(device.backend.empty());
  DOLV_FUZZ_CHECK(device.fwver.size() <= 127);
  device.hardware_version = device.software_version = "old";
  dolv::UnreadableAnswer report;
  const bool read = dolv::ApplyDeviceReportAnswer(text, &device, &report);
  DOLV_FUZZ_CHECK(!(read && report.unreadable) && info.unreadable == report.unreadable);
  if (!read) DOLV_FUZZ_CHECK(device.hardware_version == "old" && device.software_version == "old");
  DOLV_FUZZ_CHECK(device.hardware_version.size() <= size + 3 && device.software_version.size() <= size + 3);
  return 0;
}

}  // namespace

DOLV_FUZZ_ENTRY(FuzzRestAnswers)
