// The description field and its larger editor.
#include "app/enhanced_description.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/frame_strings.h"
#include "res/resource_ids.h"

namespace dolv {

// Edits a one-line description in a roomier modal window. The trailing action of the line field
// runs OnBrowse, which hands the field's text to a CEnhEdit; its exec places and fills the editor
// through OnInitDialog before the modal loop starts. The public text member carries the value both
// ways: accept overwrites it, and OnBrowse reads it back only after Accepted.
CEnhEdit::CEnhEdit(const std::string& initial, QWidget* parent) : QDialog(parent), text(initial) {
  setObjectName(ResName(IDD_ENH_EDIT));
  setWindowTitle(QText(IDS_DESCRIPTION_CAPTION));
  auto* column = new QVBoxLayout(this);
  m_edit = new QPlainTextEdit;
  m_edit->setObjectName(ResName(IDC_ENH_EDIT_TEXT));
  column->addWidget(m_edit);
  m_ok = new QPushButton(QText(IDS_OK));
  m_ok->setObjectName(ResName(IDOK_BUTTON));
  m_ok->setAutoDefault(false);  // Enter makes a new line in the editor
  connect(m_ok, &QPushButton::clicked, this, &CEnhEdit::accept);
  column->addWidget(m_ok, 0, Qt::AlignRight);
  resize(420, 220);
}

bool CEnhEdit::OnInitDialog() {
  if (QWidget* owner = parentWidget()) {
    // The search covers all descendants of the owner. OnBrowse passes window() as parent, so the
    // field is found however deeply layouts nest it.
    if (auto* field = owner->findChild<QWidget*>(ResName(IDC_DEVICE_DESCRIPTION))) {
      // Height 0 to field->height() downwards gives the bottom-left corner; global coordinates are
      // needed because a dialog is moved in screen terms.
      const QPoint corner = field->mapToGlobal(QPoint(0, field->height()));
      move(corner);
    }
  }
  m_edit->setPlainText(QString::fromStdString(text));
  QTextCursor cursor = m_edit->textCursor();
  cursor.clearSelection();
  m_edit->setTextCursor(cursor);
  m_edit->ensureCursorVisible();
  m_edit->setFocus();
  return false;
}

int CEnhEdit::exec() {
  OnInitDialog();
  return QDialog::exec();
}

void CEnhEdit::accept() {
  // Only this path changes text, so a cancelled dialog still holds the initial value.
  text = m_edit->toPlainText().toStdString();
  QDialog::accept();
}

CEnhancedDescription::CEnhancedDescription(QWidget* parent) : QLineEdit(parent) {
  m_browse = addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QLineEdit::TrailingPosition);
  m_browse->setObjectName("browse");
  connect(m_browse, &QAction::triggered, this, &CEnhancedDescription::OnBrowse);
}

void CEnhancedDescription::OnBrowse() {
  CEnhEdit editor(text().toStdString(), window());
  // setText emits textChanged but not textEdited, so a listener for user edits must watch the
  // former.
  if (editor.exec() == QDialog::Accepted) setText(QString::fromStdString(editor.text));
}

}  // namespace dolv
