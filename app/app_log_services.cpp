// The application's answers to the log readers.
#include "app/app_log_services.h"

#include "app/device_config.h"
#include "app/frame_strings.h"

namespace dolv {

// Answers the log readers: a device counts as metric unless its locale configuration can be read
// and says otherwise, and an empty text falls back to the base class.
bool CAppLogServices::DeviceIsMetric(const std::string& folder) const {
  localeCONFIG locale{};
  if (!m_context || folder.empty() || !ReadDeviceLocaleConfig(m_context, folder, &locale)) return true;
  return locale.metricSystem != 0;
}

std::string CAppLogServices::Text(int id) const {
  std::string s = dolv::Text(unsigned(id));
  return s.empty() ? CDolvLogServices::Text(id) : s;
}

}  // namespace dolv
