// The login dialog (form 145).
#include "transfer/login_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/frame_strings.h"
#include "transfer/transfer_resource_ids.h"

namespace dolv {

CUserPass::CUserPass(QWidget* parent) : CUserPass(std::string(), parent) {}

CUserPass::CUserPass(const std::string& msg, QWidget* parent) : QDialog(parent), message(msg) {
  setObjectName(ResName(IDD_USER_PASS));
  setWindowTitle(QText(IDS_LOGIN_CAPTION));
  auto* top = new QVBoxLayout(this);
  auto* group = new QGroupBox(QText(IDS_LOGIN_GROUP));
  auto* form = new QFormLayout(group);
  m_user = new QLineEdit;
  m_user->setObjectName(ResName(IDC_LOGIN_USER));
  m_password = new QLineEdit;
  m_password->setObjectName(ResName(IDC_LOGIN_PASSWORD));
  m_password->setEchoMode(QLineEdit::Password);
  form->addRow(QText(IDS_LOGIN_USER), m_user);
  form->addRow(QText(IDS_LOGIN_PASSWORD), m_password);
  m_always = new QCheckBox(QText(IDS_LOGIN_ALWAYS_USE));
  m_always->setObjectName(ResName(IDC_LOGIN_ALWAYS_USE));
  form->addRow(m_always);
  top->addWidget(group);
  m_message = new QLabel(QString::fromStdString(message));
  m_message->setObjectName(ResName(IDC_LOGIN_MESSAGE));
  m_message->setWordWrap(true);
  // The message is the server's text: shown as it is, never as markup.
  m_message->setTextFormat(Qt::PlainText);
  top->addWidget(m_message);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QText(IDS_OK), QDialogButtonBox::AcceptRole)->setObjectName(ResName(IDC_LOGIN_OK));
  buttons->addButton(QText(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(ResName(IDC_LOGIN_CANCEL));
  connect(buttons, &QDialogButtonBox::accepted, this, &CUserPass::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(buttons);
}

QSize CUserPass::sizeHint() const {
  QSize hint = QDialog::sizeHint();
  // The caption is the dialog's question. Title bars draw it in bold beside an icon and three buttons, and cut it
  // at the right edge when the window is narrower.
  QFont title = font();
  title.setBold(true);
  const QFontMetrics metrics(title);
  hint.setWidth(std::max(hint.width(), metrics.horizontalAdvance(windowTitle()) + 8 * metrics.height()));
  return hint;
}

void CUserPass::SetUserName(const std::string& name) {
  m_user->setText(QString::fromStdString(name));
  // The password is what the user most likely has to type again.
  if (!name.empty()) m_password->setFocus();
}

void CUserPass::accept() {
  user = m_user->text().toStdString();
  password = m_password->text().toStdString();
  if (m_always->isChecked()) alwaysUse = 1;
  QDialog::accept();
}

}  // namespace dolv
