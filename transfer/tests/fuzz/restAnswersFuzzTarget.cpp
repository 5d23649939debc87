// Fuzz target: any bytes as the newer adapter's answers to "/api/system/info" and "/api/devices/dolv/report".
// Properties: nothing but texts of the expected members reach the device record, and the firmware text stays
// within its 127 characters.
#include <string>

#include "logdata/dolvdevice.h"
#include "tests/common/fuzz_entry.h"
#include "transfer/log_download.h"

namespace {

int FuzzRestAnswers(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CDolvDevice device;
  device.fwver = "old";
  if (!dolv::ApplyDeviceInfoAnswer(text, &device)) DOLV_FUZZ_CHECK(device.fwver == "old");
  DOLV_FUZZ_CHECK(device.fwver.size() <= 127);
  dolv::ApplyDeviceReportAnswer(text, &device);
  DOLV_FUZZ_CHECK(device.hardware_version.size() <= size && device.software_version.size() <= size);
  return 0;
}

}  // namespace

DOLV_FUZZ_ENTRY(FuzzRestAnswers)
