// The folder picker and the file-open picker of the device dialogs.
#pragma once
#include <functional>
#include <string>

#include <QStringList>

class QFileDialog;
class QWidget;

namespace dolv {

class CDirDialog {
 public:
  // Title: the string of titleId, with its "%s" replaced by *name when a name is given; no id, no title.
  explicit CDirDialog(unsigned titleId = 0, const std::string* name = nullptr);
  virtual ~CDirDialog() = default;

  // Lets the user choose a folder, starting at the preselected folder. False without showing anything when the
  // resolve folder is set but is no folder (any more); false when nothing was chosen.
  bool DoBrowse(QWidget* parent = nullptr);
  // Lets the user choose existing files. False at once without a default extension ("*.gz" or "gz"). filter is a
  // Qt name filter list separated by ";;". Every chosen path lands in selectedFiles; selectedPath is the first.
  bool DoFileOpen(const QString& defaultExtension, bool multiple, const QString& filter, QWidget* parent = nullptr);

  std::string selectedPath;
  std::string resolveFolder;
  std::string preselectedFolder;
  std::string title;
  // The chosen files in full, one path an entry: a '|' or any other character in a name is kept as it is.
  QStringList selectedFiles;

  // Runs the prepared dialog and answers the chosen paths (empty: cancelled). The default shows it modally;
  // tests install their own to look at the prepared dialog and to choose. An empty runner restores the default.
  using Runner = std::function<QStringList(QFileDialog& dialog)>;
  static void SetRunner(Runner runner);

 private:
  static QStringList Run(QFileDialog& dialog);
};

}  // namespace dolv
