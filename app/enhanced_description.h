// The description field of the device configuration dialog: a line with a browse button that opens a larger
// editor just below the field.
#pragma once
#include <string>

#include <QDialog>
#include <QLineEdit>

class QAction;
class QPlainTextEdit;
class QPushButton;

namespace dolv {

// The larger editor (form 177).
class CEnhEdit : public QDialog {
  Q_OBJECT
 public:
  CEnhEdit(const std::string& text, QWidget* parent = nullptr);

  // Lies with its top-left corner on the bottom-left corner of the parent's description field, when the parent
  // has one; focus in the editor with the caret in view.
  bool OnInitDialog();
  int exec() override;
  void accept() override;

  std::string text;
  QPlainTextEdit* Editor() const { return m_edit; }
  QPushButton* OkButton() const { return m_ok; }

 private:
  QPlainTextEdit* m_edit = nullptr;
  QPushButton* m_ok = nullptr;
};

class CEnhancedDescription : public QLineEdit {
  Q_OBJECT
 public:
  explicit CEnhancedDescription(QWidget* parent = nullptr);

  // The browse button: edits the text in the larger editor; OK takes the edited text.
  void OnBrowse();
  QAction* BrowseAction() const { return m_browse; }

 private:
  QAction* m_browse = nullptr;
};

}  // namespace dolv
