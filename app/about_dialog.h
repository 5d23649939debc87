// The about box: version block, device library version, two links and the acknowledgements document.
#pragma once
#include <string>

#include <QDialog>

class QLabel;

namespace dolv {

// Opens a local file with the desktop's viewer after checking that it exists; false when it is missing or
// no viewer could be started.
bool OpenLocalFile(const std::string& path);
// Opens a help-like document and says "Unable to find help file!" when that fails.
void OpenHelpDocument(const std::string& path);

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // "FileDescription - FileVersion : <device library version>".
  static std::string VersionLine();

 private:
  void OnAcknowledgements();
  void OnLink(const QString& target);
};

}  // namespace dolv
