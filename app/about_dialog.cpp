// The about box (form 100) and the document openers it shares with the help command.
#include "app/about_dialog.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app_messages.h"
#include "app/data_folder.h"
#include "app/frame_strings.h"
#include "app/hyperlink.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "res/resource_ids.h"
#include "support/versioninfo.h"

namespace dolv {

bool OpenLocalFile(const std::string& path) {
  // xdg-open reports success as soon as it starts, so the file's existence is what tells a failure.
  const QString p = QString::fromStdString(path);
  if (path.empty() || !QFileInfo(p).isFile()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(p));
}

void OpenHelpDocument(const std::string& path) {
  if (!OpenLocalFile(path)) ShowMessage(MessageIcon::Exclamation, Text(IDS_UNABLE_FIND_HELP));
}

std::string CAboutDlg::VersionLine() {
  qwin::CQVersionInfo info;
  return info.GetString("FileDescription") + " - " + info.GetString("FileVersion") + " : " + DOLVGetApiVersion();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(ResName(IDD_ABOUT));
  setWindowTitle(QText(IDS_ABOUT_CAPTION));
  qwin::CQVersionInfo info;
  auto* top = new QVBoxLayout(this);
  auto* copyright = new QLabel(QString::fromStdString(info.GetString("LegalCopyright")));
  copyright->setObjectName(ResName(IDC_ABOUT_COPYRIGHT));
  auto* version = new QLabel(QString::fromStdString(VersionLine()));
  version->setObjectName(ResName(IDC_ABOUT_VERSION));
  top->addWidget(version);
  top->addWidget(copyright);

  auto link = [this](int id, unsigned textId, unsigned targetId) {
    auto* l = new CHyperLinkEx;
    l->setObjectName(ResName(id));
    l->caption = Text(textId);
    l->target = Text(targetId);
    l->setText(QString::fromStdString(l->caption));
    l->SetURL(QString::fromStdString(l->target));
    l->setText(QString::fromStdString(l->caption));
    l->Attach();
    connect(l, &CHyperLink::clicked, this, [this, l] { OnLink(QString::fromStdString(l->target)); });
    return l;
  };
  top->addWidget(link(IDC_ABOUT_WEBLINK, IDS_ABOUT_WEB_TEXT, IDS_ABOUT_WEB_TARGET));
  top->addWidget(link(IDC_ABOUT_MAILLINK, IDS_ABOUT_MAIL_TEXT, IDS_ABOUT_MAIL_TARGET));

  auto* row = new QHBoxLayout;
  auto* ack = new QPushButton(QText(IDS_ABOUT_ACKNOWLEDGE));
  ack->setObjectName(ResName(IDC_ABOUT_ACKNOWLEDGE));
  connect(ack, &QPushButton::clicked, this, &CAboutDlg::OnAcknowledgements);
  auto* ok = new QPushButton(QText(IDS_OK));
  ok->setObjectName(ResName(IDOK_BUTTON));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(ack);
  row->addStretch();
  row->addWidget(ok);
  top->addLayout(row);
}

void CAboutDlg::OnAcknowledgements() { OpenHelpDocument(DataFile(kAcknowledgeFileName)); }

void CAboutDlg::OnLink(const QString& target) { OpenHyperlink(target); }

}  // namespace dolv
