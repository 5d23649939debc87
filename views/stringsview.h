// The strings view: one column per log set with data of the chosen kind, with an "All strings" button and one
// button per string; a click tells the frame which configuration and string to show.
#pragma once
#include <vector>

#include <QFont>

#include "app/view_base.h"

class QLabel;
class QPushButton;
class QWidget;

namespace dolv {

class CStrings : public CDOLVViewBase {
  Q_OBJECT
 public:
  static constexpr int kWindowId = 158;

  explicit CStrings(QWidget* parent = nullptr);
  ~CStrings() override;

  void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) override;

  // Numeric ids of the buttons of configuration k (1-based) and its string n (1-based).
  static int AllStringsId(int k) { return 9999 + k; }
  static int StringId(int k, int n) { return 11000 + 20 * (k - 1) + (n - 1); }

  // Sends the frame the choice of configuration index c (0-based) and string s (0-based, -1 all strings).
  void OnStringClicked(int c, int s, int stringCount);

  const std::vector<QPushButton*>& Buttons() const { return m_buttons; }
  const std::vector<QLabel*>& Texts() const { return m_texts; }

 private:
  void DestroyControls();
  void ShowStatus(unsigned stringId);

  QWidget* m_canvas = nullptr;  // holds the created columns; scrolls when they do not fit
  QLabel* m_status = nullptr;   // text 1067
  std::vector<QPushButton*> m_buttons;
  std::vector<QLabel*> m_texts;
  QFont m_normalFont, m_boldFont;
};

void RegisterStringsView();

}  // namespace dolv
