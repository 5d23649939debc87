// The about box: version block, device library version, two links and the acknowledgements document.
#pragma once
#include <string>

#include <QDialog>

class QLabel;

namespace dolv {

// Opens a local file with the desktop's viewer after checking that it exists; false when it is missing or
// no viewer could be started.
bool OpenLocalFile(const std::string& path);
// Whether the desktop names a program for files of this MIME type ("application/pdf"): a desktop entry in the
// "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS that lists the type (in the entry itself or in
// mimeinfo.cache), or an association to an existing entry in a mimeapps.list.
bool HasDesktopViewer(const std::string& mimeType);
// Opens a help-like document. A missing file says "Unable to find help file!"; a file that no program on this
// desktop opens says so and where the file is, so that the user can open it by other means.
void OpenHelpDocument(const std::string& path);

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // "<description> - FileVersion : <device library version>", the description in the user's language.
  static std::string VersionLine();

 private:
  void OnAcknowledgements();
  void OnLink(const QString& target);
};

}  // namespace dolv
