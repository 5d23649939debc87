// The folder and file-open pickers over Qt's file dialog.
#include "app/dir_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "app/frame_strings.h"

namespace dolv {
namespace {

// Sets up a Qt file dialog for picking a folder or existing files and turns the answer into path
// strings. Both pickers prepare their dialog first and then pass it to Run, which hands it to the
// installed runner or shows it modally. That runner is shared by all CDirDialog objects. The
// result members change only when something was chosen, so a cancel leaves those of an earlier
// pick.
CDirDialog::Runner& CurrentRunner() {
  static CDirDialog::Runner runner;
  return runner;
}

}  // namespace

CDirDialog::CDirDialog(unsigned titleId, const std::string* name) {
  // Without an id the name is ignored and title stays empty; the pickers then show IDS_OPEN_TITLE.
  if (titleId != 0) title = name ? FormatString(titleId, *name) : LoadString(titleId);
}

void CDirDialog::SetRunner(Runner runner) { CurrentRunner() = std::move(runner); }

QStringList CDirDialog::Run(QFileDialog& dialog) {
  if (CurrentRunner()) return CurrentRunner()(dialog);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

bool CDirDialog::DoBrowse(QWidget* parent) {
  if (!resolveFolder.empty() && !QFileInfo(QString::fromStdString(resolveFolder)).isDir()) return false;
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The title may run over two lines; the window caption takes the first, the dialog's label all of it.
  const QString text = QString::fromStdString(title.empty() ? Text(IDS_OPEN_TITLE) : title);
  dialog.setWindowTitle(text.section('\n', 0, 0));
  // Section -1 is the last line: "A\nB" gives caption "A" and label "B", a one-line title gives
  // both the same.
  dialog.setLabelText(QFileDialog::LookIn, text.section('\n', -1));
  dialog.setToolTip(text);
  if (!preselectedFolder.empty()) dialog.setDirectory(QString::fromStdString(preselectedFolder));
  const QStringList chosen = Run(dialog);
  if (chosen.isEmpty() || chosen.front().isEmpty()) return false;
  selectedPath = chosen.front().toStdString();
  return true;
}

bool CDirDialog::DoFileOpen(const QString& defaultExtension, bool multiple, const QString& filter, QWidget* parent) {
  if (defaultExtension.isNull()) return false;
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Only leading '*' and '.' go: "*.tar.gz" becomes "tar.gz".
  QString suffix = defaultExtension;
  while (suffix.startsWith('*') || suffix.startsWith('.')) suffix.remove(0, 1);
  dialog.setDefaultSuffix(suffix);
  if (!filter.isEmpty()) dialog.setNameFilters(filter.split(";;", Qt::SkipEmptyParts));
  dialog.setWindowTitle(QString::fromStdString(title.empty() ? Text(IDS_OPEN_TITLE) : title));
  if (!preselectedFolder.empty()) dialog.setDirectory(QString::fromStdString(preselectedFolder));
  QStringList chosen = Run(dialog);
  // Empty entries go before the test, so an answer of nothing but empty paths counts as cancelled.
  chosen.removeAll(QString());
  if (chosen.isEmpty()) return false;
  // A runner may answer several paths even for a single pick; keeping the first makes
  // selectedFiles agree with selectedPath.
  if (!multiple) chosen = QStringList{chosen.front()};
  selectedFiles = chosen;
  selectedPath = chosen.front().toStdString();
  return true;
}

}  // namespace dolv
