// The "Search module" dialog of the chart view: a string and a module of a log set.
#pragma once
#include <QDialog>

class CDolvData;
class QComboBox;

namespace dolv {

class CFindModDlg : public QDialog {
  Q_OBJECT
 public:
  // numbering: points to the device's "modules numbered within their string" flag. stringIndex -1: all strings.
  CFindModDlg(const CDolvData* set, const bool* numbering, int stringIndex, QWidget* parent = nullptr);

  // Fills the combos; false (the dialog then ends with Cancel at once) without a log set, without the flag, or
  // for a set without strings.
  bool OnInitDialog();
  int exec() override;
  void accept() override;

  int chosenString = 0;  // selected entry of the string combo
  int chosenModule = 0;  // selected entry of the module combo
  QComboBox* Strings() const { return m_strings; }
  QComboBox* Modules() const { return m_modules; }

 private:
  void FillModules();

  const CDolvData* m_set;
  const bool* m_numbering;
  int m_stringIndex;
  QComboBox* m_strings = nullptr;
  QComboBox* m_modules = nullptr;
};

}  // namespace dolv
