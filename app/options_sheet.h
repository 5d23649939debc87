// The "Settings" sheet: seven pages over the user settings that the settings command lets the user change.
#pragma once
#include <string>

#include <QDialog>

#include "app/app_settings.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QTabWidget;

namespace dolv {

class COptionsSheet : public QDialog {
  Q_OBJECT
 public:
  // Shows the settings on the page with index firstPage (0 = FTP).
  explicit COptionsSheet(const AppSettings& settings, QWidget* parent = nullptr, int firstPage = 0);

  // Runs the sheet on a copy of the settings; true (and the settings updated) only on OK with a change.
  static bool Edit(AppSettings& settings, QWidget* parent);

  // The settings as shown; after OK they hold the edits.
  const AppSettings& Values() const { return m_values; }
  // Set by OK when any value differs from the one the sheet was given.
  bool changed = false;

  // A page by its form id (the pages reuse control ids, so controls are looked up within their page).
  QWidget* Page(int formId) const;
  QTabWidget* Tabs() const { return m_tabs; }

 public slots:
  void accept() override;

 private:
  // A refusal: the text to show and the page and field to return to.
  struct Refusal {
    std::string text;
    int page = -1;
    QWidget* field = nullptr;
  };

  void Build(int firstPage);
  void Fill();
  void UpdateDaysEnabled();
  void OnPageChanged(int index);
  // Reads the fields of one page (or, with -1, of all pages) into out; false with the first refusal.
  bool Read(int page, AppSettings& out, Refusal& refusal) const;
  void Refuse(const Refusal& refusal);

  const AppSettings m_given;
  AppSettings m_values;
  int m_shownPage = 0;
  QTabWidget* m_tabs = nullptr;
  QCheckBox* m_autoSync = nullptr;
  QRadioButton* m_activeFtp = nullptr;
  QRadioButton* m_passiveFtp = nullptr;
  QCheckBox* m_fingerprint = nullptr;
  QCheckBox* m_fingerprintAutoSync = nullptr;
  QLineEdit* m_delimiter = nullptr;
  QCheckBox* m_scaleEq = nullptr;
  QCheckBox* m_suppressGaps = nullptr;
  QLineEdit* m_gapMinutes = nullptr;
  QCheckBox* m_oldData = nullptr;
  QCheckBox* m_loadAll = nullptr;
  QLineEdit* m_days = nullptr;
  QRadioButton* m_unit[3] = {};
  QCheckBox* m_fastDraw = nullptr;
};

// Allowed ranges of the sheet's numbers.
inline constexpr int kGapMinutesMin = 10;
inline constexpr int kGapMinutesMax = 60000;
inline constexpr int kDataDaysMin = 90;
inline constexpr int kDataDaysMax = 365;

}  // namespace dolv
