// The question box with an option (form 179).
#include "app/msg_opt_dialog.h"

#include <algorithm>
#include <climits>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "app/frame_strings.h"
#include "res/resource_ids.h"

namespace dolv {

CMsgOpt::CMsgOpt(const std::string& messageText, const std::string& optionText, int initialCheck, QWidget* parent)
    : QDialog(parent), check(initialCheck), message(messageText), option(optionText) {
  setObjectName(ResName(IDD_MSG_OPT));
  setWindowTitle(QText(IDS_MSGBOX_CAPTION));
  auto* column = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setObjectName(ResName(IDC_MSGOPT_ICON));
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  m_text = new QLabel;
  m_text->setObjectName(ResName(IDC_MSGOPT_TEXT));
  m_text->setTextFormat(Qt::PlainText);
  m_text->setWordWrap(true);
  row->addWidget(icon);
  row->addWidget(m_text, 1);
  column->addLayout(row);
  m_option = new QCheckBox;
  m_option->setObjectName(ResName(IDC_MSGOPT_CHECK));
  column->addWidget(m_option);
  auto* buttons = new QDialogButtonBox;
  m_ok = buttons->addButton(QText(IDS_OK), QDialogButtonBox::AcceptRole);
  m_ok->setObjectName(ResName(IDOK_BUTTON));
  m_cancel = buttons->addButton(QText(IDS_CANCEL), QDialogButtonBox::RejectRole);
  m_cancel->setObjectName(ResName(IDCANCEL_BUTTON));
  connect(buttons, &QDialogButtonBox::accepted, this, &CMsgOpt::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
}

bool CMsgOpt::OnInitDialog() {
  QFont bold = m_text->font();
  bold.setBold(true);
  m_text->setFont(bold);
  m_option->setVisible(!option.empty());
  m_text->setText(QString::fromStdString(message));
  m_option->setText(QString::fromStdString(option));
  m_option->setChecked(check != 0);
  // A question that may delete files answers Cancel to a hasty Enter; one whose OK changes nothing the user has not
  // chosen in the box answers OK.
  m_ok->setAutoDefault(okByDefault);
  m_ok->setDefault(okByDefault);
  m_cancel->setAutoDefault(!okByDefault);
  m_cancel->setDefault(!okByDefault);
  m_initialised = true;
  return false;
}

void CMsgOpt::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  (okByDefault ? m_ok : m_cancel)->setFocus();
}

int CMsgOpt::exec() {
  if (!m_initialised) OnInitDialog();
  FitHeight();
  return QDialog::exec();
}

void CMsgOpt::FitHeight() {
  ensurePolished();
  adjustSize();
  QLayout* column = layout();
  if (!column || !column->hasHeightForWidth()) return;
  // Qt's first guess of a window's size leaves a long wrapped text short of lines, cut at its top and bottom: the
  // window gets the height the text needs at the width it got, within the screen (less room for its frame).
  const QScreen* s = screen();
  const int most = s ? s->availableGeometry().height() - 2 * style()->pixelMetric(QStyle::PM_TitleBarHeight) : INT_MAX;
  resize(width(), std::min(std::max(height(), column->totalHeightForWidth(width())), most));
}

void CMsgOpt::accept() {
  // Only a visible box is the user's answer; a hidden one keeps its initial state.
  if (!option.empty()) check = m_option->isChecked() ? 1 : 0;
  QDialog::accept();
}

}  // namespace dolv
