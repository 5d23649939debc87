// The log folder export and imports with their pickers, questions, progress and messages.
#include "app/log_folder_transfer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>

#include "app/app_messages.h"
#include "app/busy_guard.h"
#include "app/dir_dialog.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/main_frame.h"
#include "app/msg_opt_dialog.h"
#include "logdata/dolvdevice.h"
#include "logdata/logFolderFiles.h"
#include "support/path.h"
#include "support/xdbg.h"

namespace dolv {
namespace {

// The plain window used when no other is installed.
class CPlainProgressWindow : public QProgressDialog, public CProgressWindow {
 public:
  CPlainProgressWindow(const std::string& caption, QWidget* owner, std::function<void()> onCancel)
      : QProgressDialog(owner) {
    setObjectName("logFolderProgress");
    setWindowTitle(QString::fromStdString(caption));
    setCancelButtonText(QText(IDS_CANCEL));
    setAutoClose(false);
    setAutoReset(false);
    setMinimumDuration(0);
    setWindowModality(Qt::NonModal);
    connect(this, &QProgressDialog::canceled, this, [onCancel = std::move(onCancel)] {
      if (onCancel) onCancel();
    });
    show();
  }
  void UpdateProgress(const std::string& source, const std::string& destination, int64_t total,
                      int64_t position) override {
    if (position == 0) setRange(0, int(std::min<int64_t>(total, INT32_MAX)));
    setValue(int(std::min<int64_t>(position, maximum())));
    setLabelText(QString::fromStdString(source) + "\n" + QString::fromStdString(destination));
  }
  void DestroyWindow() override {
    hide();
    deleteLater();
  }
};

ProgressWindowFactory& Factory() {
  static ProgressWindowFactory factory;
  return factory;
}

CLogFolderTransfer::Ask& AskHook() {
  static CLogFolderTransfer::Ask ask;
  return ask;
}

bool AskYesNo(const std::string& text, QWidget* owner) {
  if (AskHook()) return AskHook()(text, owner);
  QMessageBox box(QMessageBox::Question, QText(IDS_MSGBOX_CAPTION), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, owner);
  return box.exec() == QMessageBox::Yes;
}

// The files that failed, one a line, at most 20 of them.
std::string FileList(const std::vector<std::string>& files) {
  std::string out;
  for (size_t i = 0; i < files.size() && i < 20; ++i) out += files[i] + "\n";
  if (files.size() > 20) out += "...\n";
  return out;
}

// "Files imported: n\nEntries skipped: m", then each list of names left out, under the text id of its reason, as a
// paragraph of its own; a list ends with its line end.
std::string ImportSummary(int copied, int skipped,
                          const std::vector<std::pair<unsigned, std::vector<std::string>>>& lists) {
  std::string summary = FormatString(IDS_IMPORT_SUMMARY, std::to_string(copied), std::to_string(skipped));
  for (const auto& [id, names] : lists) {
    if (names.empty()) continue;
    summary += summary.back() == '\n' ? "\n" : "\n\n";
    summary += FormatString(id, FileList(names));
  }
  return summary;
}

// "The directory is empty!", and what was there but could not be taken, under the heading that says why.
std::string EmptyText(const FolderListing& listing, unsigned skippedHeading) {
  std::string text = Text(IDS_DIRECTORY_EMPTY);
  if (!listing.skipped.empty()) text += "\n\n" + FormatString(skippedHeading, FileList(listing.skipped));
  return text;
}

}  // namespace

std::string ExportFailureText(int errorNumber, const std::string& folder, const std::string& archiveName) {
  switch (errorNumber) {
    case ENOSPC:
    case EDQUOT: return FormatString(IDS_EXPORT_DISK_FULL, folder, archiveName);
    case EROFS: return FormatString(IDS_EXPORT_READ_ONLY, folder, archiveName);
    case EFBIG: return FormatString(IDS_EXPORT_TOO_LARGE, folder, archiveName);
    default: return Text(IDS_COMPRESS_ERROR);
  }
}

void SetProgressWindowFactory(ProgressWindowFactory factory) { Factory() = std::move(factory); }

CProgressWindow* CreateProgressWindow(const std::string& caption, QWidget* owner, std::function<void()> onCancel) {
  if (Factory()) return Factory()(caption, owner, std::move(onCancel));
  return new CPlainProgressWindow(caption, owner, std::move(onCancel));
}

void CLogFolderTransfer::SetAskHook(Ask ask) { AskHook() = std::move(ask); }

std::string& CLogFolderTransfer::LastExportFolder() {
  static std::string folder;
  return folder;
}

std::string& CLogFolderTransfer::LastImportFolder() {
  static std::string folder;
  return folder;
}

void CLogFolderTransfer::FolderChanged() const {
  // The open device's pages show what its folder holds now.
  if (CDOLVViewApp* app = GetDolvApp()) app->DeviceFolderChanged(device->dst);
}

bool CLogFolderTransfer::Ready() const {
  if (!device || !owner || m_running) return false;
  // Without its own folder the files would land in the working folder.
  if (device->dst.empty()) {
    ShowMessage(MessageIcon::Exclamation, Text(IDS_NO_DEVICE_FOLDER));
    return false;
  }
  return true;
}

void CLogFolderTransfer::ExportLogfiles() {
  if (!Ready()) return;
  CDirDialog picker(IDS_EXPORT_PICK_TITLE, &device->name);
  picker.preselectedFolder = LastExportFolder();
  cancel = 0;
  const std::string folder = device->dst;
  const FolderListing listing = ListFolderTree(folder);
  const size_t count = listing.files.size();
  if (count == 0) {
    ShowMessage(MessageIcon::Exclamation, EmptyText(listing, IDS_IMPORT_SKIPPED_NAMES));
    return;
  }
  if (!picker.DoBrowse(owner)) return;
  LastExportFolder() = picker.selectedPath;

  m_running = true;
  progress = CreateProgressWindow(Text(IDS_EXPORTING_FILES), owner, [this] { cancel = 1; });
  if (!progress) {
    m_running = false;
    ShowMessage(MessageIcon::Exclamation, Text(IDS_ERROR));
    return;
  }
  progress->UpdateProgress("", "", int64_t(count), 0);
  const ExportOutcome r = ExportFolderToZip(
      folder, picker.selectedPath,
      [this](int64_t position, int64_t, const std::string& source, const std::string& target) {
        progress->UpdateProgress(source, target, 0, position);
        PumpOneMessage();  // so that Cancel is seen
      },
      [this] { return cancel != 0; });
  progress->DestroyWindow();
  progress = nullptr;
  m_running = false;
  switch (r.result) {
    case ExportResult::Ok:
      // What the archive lacks is said; a complete export shows no message.
      if (!r.skipped.empty())
        ShowMessage(MessageIcon::Exclamation, FormatString(IDS_EXPORT_SKIPPED, r.archive, FileList(r.skipped)));
      break;
    case ExportResult::Empty: ShowMessage(MessageIcon::Exclamation, Text(IDS_DIRECTORY_EMPTY)); break;
    case ExportResult::Cancelled: ShowMessage(MessageIcon::Information, Text(IDS_EXPORT_CANCELLED)); break;
    default:
      ShowMessage(MessageIcon::Exclamation,
                  ExportFailureText(r.errorNumber, picker.selectedPath,
                                    qstd::PathGetFileName(ExportArchivePath(folder, picker.selectedPath))));
      break;
  }
}

void CLogFolderTransfer::ImportFromFolder() {
  if (!Ready()) return;
  CDirDialog picker(IDS_IMPORT_PICK_TITLE, &device->name);
  picker.preselectedFolder = LastImportFolder();
  cancel = 0;
  if (!picker.DoBrowse(owner)) return;
  LastImportFolder() = picker.selectedPath;
  const FolderListing listing = ListFolderFiles(picker.selectedPath);
  const std::vector<std::string>& files = listing.files;
  if (files.empty()) {
    ShowMessage(MessageIcon::Exclamation, EmptyText(listing, IDS_IMPORT_FOLDER_SKIPPED));
    return;
  }
  if (!AskYesNo(FormatString(IDS_IMPORT_FOLDER_CONFIRM, picker.selectedPath, device->name), owner)) return;

  m_running = true;
  progress = CreateProgressWindow(Text(IDS_IMPORTING_FILES), owner, [this] { cancel = 1; });
  if (!progress) {
    m_running = false;
    ShowMessage(MessageIcon::Exclamation, Text(IDS_ERROR));
    return;
  }
  progress->UpdateProgress("", "", int64_t(files.size()), 0);
  const FolderImportOutcome r = ImportFilesToFolder(
      files, device->dst,
      [this](int64_t position, int64_t, const std::string& source, const std::string& target) {
        progress->UpdateProgress(source, target, 0, position);
        PumpOneMessage();
      },
      [this] { return cancel != 0; });
  progress->DestroyWindow();
  progress = nullptr;
  m_running = false;
  // Also when it was cancelled or a copy failed: the files that came are there.
  if (r.copied > 0) FolderChanged();
  if (r.cancelled) ShowMessage(MessageIcon::Information, Text(IDS_IMPORT_CANCELLED));
  if (!r.failed.empty()) ShowMessage(MessageIcon::Exclamation, FormatString(IDS_IMPORT_COPY_FAILED, FileList(r.failed)));
  if (r.cancelled || !r.failed.empty()) return;
  // What the folder's listing left out (subfolders, links that lead to no file, special files) and what the import
  // left out, each named.
  std::vector<std::string> skippedNames = listing.skipped;
  skippedNames.insert(skippedNames.end(), r.skippedNames.begin(), r.skippedNames.end());
  ShowMessage(MessageIcon::Information,
              ImportSummary(r.copied, r.skipped + int(listing.skipped.size()),
                            {{IDS_IMPORT_FOLDER_SKIPPED, skippedNames},
                             {IDS_IMPORT_OWN_FILES, r.ownNames},
                             {IDS_IMPORT_KEPT_LONGER, r.keptNames}}));
}

namespace {

// Why an archive was not imported, in the user's words.
std::string ArchiveFailureText(const ArchiveImportOutcome& r, const std::string& deviceFolder) {
  const std::string reason = r.errorNumber ? std::string(std::strerror(r.errorNumber)) : std::string();
  switch (r.failure) {
    case ArchiveError::Unreadable: return FormatString(IDS_ARCHIVE_UNREADABLE, r.detail);
    case ArchiveError::WriteFailed: return FormatString(IDS_ARCHIVE_WRITE_FAILED, r.detail, reason);
    case ArchiveError::PlaceFailed: return FormatString(IDS_ARCHIVE_PLACE_FAILED, r.detail, reason);
    case ArchiveError::TooLarge:
      return FormatStringArgs(r.neededKnown ? IDS_ARCHIVE_NEEDS_ROOM : IDS_ARCHIVE_NEEDS_MORE_ROOM,
                              {std::to_string(r.needed), deviceFolder, std::to_string(r.freeBytes),
                               std::to_string(r.keptFree)});
    case ArchiveError::NoFiles: return Text(IDS_ARCHIVE_NO_FILES);
    default: return std::string();
  }
}

}  // namespace

void CLogFolderTransfer::ImportFromArchive() {
  if (!Ready()) return;
  cancel = 0;
  CDirDialog picker;
  const QString filter = QText(IDS_ARCHIVE_FILTER) + ";;" + QText(IDS_ALL_FILES_FILTER);
  if (!picker.DoFileOpen(QStringLiteral("*.gz"), true, filter, owner)) return;
  {
    CMsgOpt ask(FormatString(IDS_ARCHIVE_CONFIRM, device->name), "", 0, owner);
    if (ask.exec() != QDialog::Accepted) return;
  }
  m_running = true;
  std::string failed;
  bool cancelled = false;
  int copied = 0, skipped = 0;
  std::vector<std::string> skippedNames, shadowedNames, longNames, keptNames;
  {
    // Escape stops the import of the archive being read; nothing of it is placed then.
    CBusyGuard busy([this] { cancel = 1; });
    // The main window's status bar shows how far each archive has been read, then its files taking their place.
    CMainFrame* frame = GetDolvApp() ? GetDolvApp()->MainFrame() : nullptr;
    QElapsedTimer sincePump;  // invalid until the first pump: the first step pumps, so Escape counts at once
    for (const QString& archive : picker.selectedFiles) {
      const std::string path = archive.toStdString();
      int64_t lastTotal = -1;
      const ArchiveImportOutcome r = ImportArchiveToFolder(
          path, device->dst,
          [&](int64_t position, int64_t total, const std::string&, const std::string&) {
            bool due = !sincePump.isValid() || sincePump.elapsed() >= 30;
            if (!frame) {
              if (due) PumpOneMessage(), sincePump.start();
              return;
            }
            if (total != lastTotal) {
              // A new phase (reading, then placing) shows at once.
              frame->SetProgressRange(int(std::min<int64_t>(total, INT32_MAX)));
              lastTotal = total;
              due = true;
            }
            // Pumping costs time: a few times a second is enough to draw and to see Escape.
            if (due) {
              frame->SetProgressPos(int(std::min<int64_t>(position, INT32_MAX)));
              sincePump.start();
            }
          },
          [this] { return cancel != 0; });
      if (frame) {
        // The frame has no public end of progress: an empty range stops the steps, and the bar is put away.
        frame->SetProgressRange(0);
        if (frame->ProgressBar()) frame->ProgressBar()->hide();
      }
      skipped += r.skipped;
      skippedNames.insert(skippedNames.end(), r.skippedNames.begin(), r.skippedNames.end());
      shadowedNames.insert(shadowedNames.end(), r.shadowedNames.begin(), r.shadowedNames.end());
      longNames.insert(longNames.end(), r.longNames.begin(), r.longNames.end());
      keptNames.insert(keptNames.end(), r.keptNames.begin(), r.keptNames.end());
      if (r.failure == ArchiveError::Cancelled) {
        cancelled = true;
        break;
      }
      if (!r.ok) {
        XDbgInfo("ERR: import of %s: %s\n", path.c_str(), r.error.c_str());
        failed = Text(IDS_ARCHIVE_FAILED) + "\n\n" + path + "\n\n" + ArchiveFailureText(r, device->dst) + "\n" +
                 Text(IDS_ARCHIVE_NOTHING_IMPORTED);
        break;  // the archives after a failed one are not tried
      }
      copied += r.copied;
    }
  }
  m_running = false;
  if (copied > 0) FolderChanged();
  // How many files came and how many entries were left out, also after a failure or a cancel.
  const std::string summary = ImportSummary(copied, skipped,
                                            {{IDS_IMPORT_SKIPPED_NAMES, skippedNames},
                                             {IDS_IMPORT_SHADOWED_NAMES, shadowedNames},
                                             {IDS_IMPORT_LONG_NAMES, longNames},
                                             {IDS_IMPORT_KEPT_LONGER, keptNames}});
  if (cancelled)
    ShowMessage(MessageIcon::Information, Text(IDS_IMPORT_CANCELLED) + "\n\n" + summary);
  else if (!failed.empty())
    ShowMessage(MessageIcon::Exclamation, failed + "\n\n" + summary);
  else
    ShowMessage(MessageIcon::Information, summary);
}

}  // namespace dolv
