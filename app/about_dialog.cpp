// The about box (form 100) and the document openers it shares with the help command.
#include "app/about_dialog.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/app_messages.h"
#include "app/data_folder.h"
#include "app/frame_strings.h"
#include "app/hyperlink.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "res/resource_ids.h"
#include "support/versioninfo.h"

namespace dolv {

namespace fs = std::filesystem;

// Shows the about box and opens files and links through the desktop. OnAcknowledgements passes a
// data file to OpenHelpDocument, which checks that the file exists, asks HasDesktopViewer about
// its MIME type and only then calls OpenLocalFile. OpenLocalFile gives false for an empty path, a
// folder or a missing file. The dialog's constructor builds the widgets and wires its two links to
// OnLink.
bool OpenLocalFile(const std::string& path) {
  // xdg-open reports success as soon as it starts, so the file's existence is what tells a failure.
  const QString p = QString::fromStdString(path);
  if (path.empty() || !QFileInfo(p).isFile()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(p));
}

namespace {

// Lines of a small text file; none when it cannot be read.
std::vector<std::string> TextLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // A file with CRLF line ends would leave '\r' on the last list item or on a heading, and the
    // exact comparisons made by the callers would then fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Whether a ';'-separated list holds the item.
bool ListHolds(const std::string& list, const std::string& item) {
  std::stringstream all(list);
  // Entries are compared whole, so "text/plain" is not found in "text/plain-x;text/html;", and the
  // closing ';' adds no empty entry.
  for (std::string entry; std::getline(all, entry, ';');)
    if (entry == item) return true;
  return false;
}

}  // namespace

bool HasDesktopViewer(const std::string& mimeType) {
  if (mimeType.empty()) return false;
  std::error_code ec;
  // The folders the desktop reads, the user's own first.
  std::vector<fs::path> appDirs;
  for (const QString& d : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
    appDirs.push_back(d.toStdString());
  // Tells whether a desktop entry named in a mimeapps.list is present in one of the application
  // folders; an association to a program that was removed must not count as a viewer.
  const auto entryExists = [&](const std::string& name) {
    for (const fs::path& dir : appDirs)
      if (fs::is_regular_file(dir / name, ec)) return true;
    return false;
  };
  for (const fs::path& dir : appDirs) {
    // For "application/pdf" the first 16 characters must be "application/pdf=", and the line must
    // be longer than 16, so a key with no program behind it is not a match.
    for (const std::string& line : TextLines(dir / "mimeinfo.cache"))
      if (line.compare(0, mimeType.size() + 1, mimeType + "=") == 0 && line.size() > mimeType.size() + 1) return true;
    if (!fs::is_directory(dir, ec)) continue;
    // The error_code forms keep an unreadable folder from throwing: the walk of that folder ends
    // and the search goes on with the next one.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // Depth counts from 0 for the folder's own entries, so entries down to depth 3 are looked at
      // and folders found there are not entered.
      if (it.depth() > 2) it.disable_recursion_pending();
      if (it->path().extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      for (const std::string& line : TextLines(it->path()))
        if (line.compare(0, 9, "MimeType=") == 0 && ListHolds(line.substr(9), mimeType)) return true;
    }
    ec.clear();
  }
  // Associations the user or the system made by hand.
  std::vector<fs::path> lists;
  for (const QString& d : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
    lists.push_back(fs::path(d.toStdString()) / "mimeapps.list");
  for (const fs::path& dir : appDirs) lists.push_back(dir / "mimeapps.list");
  for (const fs::path& list : lists) {
    bool associations = false;
    for (const std::string& line : TextLines(list)) {
      if (!line.empty() && line[0] == '[') {
        // Any other heading switches matching off, so programs listed under "[Removed
        // Associations]" are not taken for viewers.
        associations = line == "[Default Applications]" || line == "[Added Associations]";
        continue;
      }
      if (!associations || line.compare(0, mimeType.size() + 1, mimeType + "=") != 0) continue;
      std::stringstream names(line.substr(mimeType.size() + 1));
      for (std::string name; std::getline(names, name, ';');)
        if (!name.empty() && entryExists(name)) return true;
    }
  }
  return false;
}

void OpenHelpDocument(const std::string& path) {
  const QString p = QString::fromStdString(path);
  if (path.empty() || !QFileInfo(p).isFile()) {
    ShowMessage(MessageIcon::Exclamation, Text(IDS_UNABLE_FIND_HELP));
    return;
  }
  // The file is there: when nothing opens it, the user learns that a viewer is missing and where the file is.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(p);
  // The order matters: asking for a viewer first avoids starting the desktop opener when it has
  // nothing to hand the file to, since its start alone would count as success.
  if (!HasDesktopViewer(type.name().toStdString()) || !OpenLocalFile(path)) {
    const QString suffix = QFileInfo(p).suffix().toUpper();
    const std::string kind = suffix.isEmpty() ? type.name().toStdString() : suffix.toStdString();
    ShowMessage(MessageIcon::Exclamation, FormatString(IDS_NO_DOCUMENT_VIEWER, kind, path));
  }
}

std::string CAboutDlg::VersionLine() {
  qwin::CQVersionInfo info;
  // The version block is written in English only: the description the user reads is the string table's.
  return Text(IDS_ABOUT_DESCRIPTION) + " - " + info.GetString("FileVersion") + " : " + DOLVGetApiVersion();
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
    // Made without a parent: adding the label to the dialog's layout gives it to the dialog, which
    // then deletes it.
    auto* l = new CHyperLinkEx;
    l->setObjectName(ResName(id));
    l->caption = Text(textId);
    l->target = Text(targetId);
    l->setText(QString::fromStdString(l->caption));
    l->SetURL(QString::fromStdString(l->target));
    l->setText(QString::fromStdString(l->caption));
    l->Attach();
    // The target is read from the label at the time of the click, and the dialog as context object
    // ends the connection when it is destroyed.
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
