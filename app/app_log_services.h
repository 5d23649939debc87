// What the log readers need from the application: its settings, its module-type catalogue and its texts.
#pragma once
#include "app/app_settings.h"
#include "app/module_catalogue.h"
#include "lib/dolvapi/src/dolvapi.h"
#include "logdata/dolvLogServices.h"

namespace dolv {

class CAppLogServices : public CDolvLogServices {
 public:
  CAppLogServices(const AppSettings& settings, const ModuleTypeCatalogue& catalogue, DOLVContext* const& context)
      : m_settings(settings), m_catalogue(catalogue), m_context(context) {}

  bool Interpolate() const override { return m_settings.Interpolate != 0; }
  int TempUnit() const override { return m_settings.TemperatureUnit; }
  bool LoadAllFiles() const override { return m_settings.LoadAllFiles != 0; }
  int MaxFileAgeDays() const override { return m_settings.DataFilesDays; }
  bool IsKnownModuleType(uint8_t id) const override { return m_catalogue.IsKnownModuleType(id); }
  double ModuleRawToScaled(uint8_t type, uint8_t raw) const override { return m_catalogue.ModuleRawToScaled(type, raw); }
  double ModuleRawToPercent(uint8_t type, uint16_t capacity, uint8_t raw) const override {
    return m_catalogue.ModuleRawToPercent(type, capacity, raw);
  }
  double ModuleRawToValue(uint8_t type, uint8_t raw) const override { return m_catalogue.ModuleRawToValue(type, raw); }
  std::string GetModuleTypeName(uint16_t type) const override { return m_catalogue.GetModuleTypeName(type); }
  bool DeviceIsMetric(const std::string& folder) const override;
  // The string table's text; the log library's own English text where the table has none.
  std::string Text(int id) const override;

 private:
  const AppSettings& m_settings;
  const ModuleTypeCatalogue& m_catalogue;
  DOLVContext* const& m_context;
};

}  // namespace dolv
