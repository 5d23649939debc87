// The question box of the device dialogs: a bold question, an optional check box, OK and Cancel (the default, unless
// OK is the safe answer).
#pragma once
#include <string>

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace dolv {

class CMsgOpt : public QDialog {
  Q_OBJECT
 public:
  // An empty option text hides the check box; check is its initial state and the answer read after OK.
  CMsgOpt(const std::string& message, const std::string& option, int check, QWidget* parent = nullptr);

  bool OnInitDialog();
  int exec() override;
  void accept() override;

  int check;
  std::string message;
  std::string option;
  bool okByDefault = false;  // set before exec where OK is the safe answer (an import that replaces nothing unasked)

  QLabel* TextLabel() const { return m_text; }
  QCheckBox* OptionBox() const { return m_option; }
  QPushButton* OkButton() const { return m_ok; }
  QPushButton* CancelButton() const { return m_cancel; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FitHeight();
  QLabel* m_text = nullptr;
  QCheckBox* m_option = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  bool m_initialised = false;
};

}  // namespace dolv
