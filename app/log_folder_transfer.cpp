// The log folder export and imports with their pickers, questions, progress and messages.
#include "app/log_folder_transfer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProgressBar>
#include <QProgressDialog>

#include "app/app_messages.h"
#include "app/busy_guard.h"
#include "app/dir_dialog.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/main_frame.h"
#include "app/msg_opt_dialog.h"
#include "logdata/dolvReader.h"
#include "logdata/dolvdevice.h"
#include "logdata/logFolderFiles.h"
#include "support/path.h"
#include "support/sysfiles.h"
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

constexpr size_t kListed = 20;  // names a message lists; it says how many more there are

// Names, one a line, at most kListed of them, then how many more there are. An import's outcome keeps no more than
// kImportNamesKept names of a kind, unless the list is complete: beyond, there are at least as many more.
std::string FileList(const std::vector<std::string>& files, bool complete = false) {
  std::string out;
  for (size_t i = 0; i < files.size() && i < kListed; ++i) out += files[i] + "\n";
  if (files.size() > kListed)
    out += FormatString(!complete && files.size() >= kImportNamesKept ? IDS_IMPORT_AT_LEAST_MORE_NAMES
                                                                      : IDS_IMPORT_MORE_NAMES,
                        std::to_string(files.size() - kListed)) +
           "\n";
  return out;
}

// What an import did: the files taken as new and in place of the device folder's, those not taken because the
// device folder's file stays, the entries skipped, and the names of each kind left out or replaced by other bytes.
struct ImportTally {
  int added = 0, replaced = 0, kept = 0, skipped = 0;
  std::vector<std::pair<unsigned, std::vector<std::string>>> lists;  // text id of the reason, names

  void Names(unsigned id, const std::vector<std::string>& names) {
    for (auto& [known, list] : lists)
      if (known == id) {
        list.insert(list.end(), names.begin(), names.end());
        return;
      }
    lists.emplace_back(id, names);
  }
  // The counts, then each list, under the text id of its reason, as a paragraph of its own; a list ends with its line
  // end.
  std::string Summary() const {
    std::string summary = FormatStringArgs(IDS_IMPORT_SUMMARY, {std::to_string(added), std::to_string(replaced),
                                                                std::to_string(kept), std::to_string(skipped)});
    for (const auto& [id, names] : lists) {
      if (names.empty()) continue;
      summary += summary.back() == '\n' ? "\n" : "\n\n";
      summary += FormatString(id, FileList(names));
    }
    return summary;
  }
};

// The day a log's name tells ("<prefix>YYYYMMDD.<modules>", as the logger names its files), else the name itself.
std::string DayOfLog(const std::string& path) {
  const std::string name = qstd::PathGetFileName(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot >= 8) {
    const std::string digits = name.substr(dot - 8, 8);
    const int year = std::atoi(digits.substr(0, 4).c_str()), month = std::atoi(digits.substr(4, 2).c_str()),
              day = std::atoi(digits.substr(6, 2).c_str());
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) && month >= 1 &&
        month <= 12 && day >= 1 && day <= 31 && year >= 1970)
      return digits.substr(6, 2) + "." + digits.substr(4, 2) + "." + digits.substr(0, 4);
  }
  return name;
}

// A log's configuration as its head tells it: strings, modules per string, module type.
std::string LayoutOf(const CDolvHeader& h) {
  const unsigned strings = h.strings ? h.strings : 1;
  return FormatStringArgs(IDS_LOG_LAYOUT,
                          {std::to_string(h.strings), std::to_string(h.modules / strings), std::to_string(h.moduleType)});
}

// Adds text to a list joined by ", " unless it is there already.
void AddOnce(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < kListed; ++i) out += (i ? ", " : "") + items[i];
  if (items.size() > kListed) out += ", " + FormatString(IDS_IMPORT_MORE_NAMES, std::to_string(items.size() - kListed));
  return out;
}

// What the question says of the files that would replace logs of the device folder by other bytes: how many and
// which days, and where their heads tell another configuration (strings, modules, module type) than the logs they
// would replace, that they read as another device's.
std::string ReplacementText(const std::vector<LogReplacement>& replacing) {
  std::vector<std::string> days, theirs, ours;
  int foreign = 0;
  for (const LogReplacement& r : replacing) {
    days.push_back(DayOfLog(r.target));
    CDolvHeader incoming, local;
    if (!incoming.Open(r.incoming) || !local.Open(r.target) ||
        (incoming.SameKey(local) && (incoming.version == 0) == (local.version == 0)))
      continue;
    ++foreign;
    AddOnce(theirs, LayoutOf(incoming));
    AddOnce(ours, LayoutOf(local));
  }
  std::string text = FormatString(IDS_IMPORT_REPLACES_LOGS, std::to_string(replacing.size()), Joined(days));
  if (foreign > 0)
    text += "\n" + FormatStringArgs(IDS_IMPORT_OTHER_DEVICE, {std::to_string(foreign), Joined(theirs), Joined(ours)});
  return text;
}

// The question before an import: question names the source and the device. Where files would replace logs of the
// device folder by other bytes it says so, with a box that lets them be replaced too. OK, also Return, imports and
// keeps those logs unless the box is ticked: the safe answer is the default. Cancel only where the user cancelled.
LogReplaceAnswer AskImport(const std::string& question, const std::vector<LogReplacement>& replacing,
                           QWidget* owner) {
  const std::string option = replacing.empty() ? std::string() : Text(IDS_IMPORT_REPLACE_OPTION);
  CMsgOpt ask(replacing.empty() ? question : question + "\n\n" + ReplacementText(replacing), option, 0, owner);
  ask.okByDefault = true;
  // An archive's question comes while the import holds the wait cursor.
  QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  const int answer = ask.exec();
  QGuiApplication::restoreOverrideCursor();
  if (answer != QDialog::Accepted) return LogReplaceAnswer::Cancel;
  return ask.check ? LogReplaceAnswer::ReplaceLogs : LogReplaceAnswer::KeepLogs;
}

// Why files could not be copied, with how many of each reason where there are several.
std::string CopyFailureReasons(const std::vector<int>& errors) {
  std::vector<std::pair<int, int>> counts;  // errno, files, in the order first met
  for (const int e : errors) {
    auto it = std::find_if(counts.begin(), counts.end(), [e](const auto& c) { return c.first == e; });
    if (it == counts.end()) counts.emplace_back(e, 1);
    else ++it->second;
  }
  std::string out;
  for (const auto& [e, n] : counts) {
    out += out.empty() ? "" : "; ";
    out += qstd::SysErrorText(e);
    if (counts.size() > 1) out += " (" + std::to_string(n) + ")";
  }
  return out;
}

// "The directory is empty!", and what was there but could not be taken, under the heading that says why.
std::string EmptyText(const FolderListing& listing, unsigned skippedHeading) {
  std::string text = Text(IDS_DIRECTORY_EMPTY);
  if (!listing.skipped.empty()) text += "\n\n" + FormatString(skippedHeading, FileList(listing.skipped, true));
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
        ShowMessage(MessageIcon::Exclamation, FormatString(IDS_EXPORT_SKIPPED, r.archive, FileList(r.skipped, true)));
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
  // Which of the device folder's logs the files would replace by other bytes is found before the question, which
  // says so; nothing is written before it is answered.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const std::vector<LogReplacement> replacing = FindLogReplacements(files, device->dst);
  QGuiApplication::restoreOverrideCursor();
  const LogReplaceAnswer answer =
      AskImport(FormatString(IDS_IMPORT_FOLDER_CONFIRM, picker.selectedPath, device->name), replacing, owner);
  if (answer == LogReplaceAnswer::Cancel) return;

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
      [this] { return cancel != 0; }, answer == LogReplaceAnswer::ReplaceLogs);
  progress->DestroyWindow();
  progress = nullptr;
  m_running = false;
  // Also when it was cancelled or a copy failed: the files that came are there.
  if (r.copied > 0) FolderChanged();
  // What the folder's listing left out (subfolders, links that lead to no file, special files) and what the import
  // left out, each named; also after a cancel or a failed copy.
  ImportTally tally;
  tally.added = r.added;
  tally.replaced = r.replaced;
  tally.kept = r.kept;
  tally.skipped = r.skipped + int(listing.skipped.size());
  std::vector<std::string> skippedNames = listing.skipped;
  skippedNames.insert(skippedNames.end(), r.skippedNames.begin(), r.skippedNames.end());
  tally.Names(IDS_IMPORT_FOLDER_SKIPPED, skippedNames);
  tally.Names(IDS_IMPORT_OWN_FILES, r.ownNames);
  tally.Names(IDS_IMPORT_KEPT_LONGER, r.keptNames);
  tally.Names(IDS_IMPORT_KEPT_SAME, r.sameNames);
  tally.Names(IDS_IMPORT_KEPT_OTHER_BYTES, r.declinedNames);
  tally.Names(IDS_IMPORT_REPLACED_LOGS, r.replacedLogNames);
  std::string text;
  if (r.cancelled) text = Text(IDS_IMPORT_CANCELLED) + "\n\n";
  if (!r.failed.empty())
    text += FormatStringArgs(IDS_IMPORT_COPY_FAILED,
                             {device->dst, std::to_string(r.copied), std::to_string(files.size()),
                              std::to_string(r.failed.size()), CopyFailureReasons(r.failedErrors),
                              FileList(r.failed, true)}) +
            "\n";
  ShowMessage(r.failed.empty() ? MessageIcon::Information : MessageIcon::Exclamation, text + tally.Summary());
}

namespace {

// Why an archive was not imported, in the user's words.
std::string ArchiveFailureText(const ArchiveImportOutcome& r, const std::string& deviceFolder) {
  const std::string reason = r.errorNumber ? qstd::SysErrorText(r.errorNumber) : std::string();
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
  std::string sources;
  for (const QString& archive : picker.selectedFiles) sources += (sources.empty() ? "<" : ">\n<") + archive.toStdString();
  sources += ">";
  if (AskImport(FormatString(IDS_ARCHIVE_CONFIRM, sources, device->name), {}, owner) == LogReplaceAnswer::Cancel)
    return;
  m_running = true;
  std::string failed;
  bool cancelled = false;
  bool declined = false;  // the user answered an archive's question with Cancel
  int imported = 0;  // archives
  ImportTally tally;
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
          [this] { return cancel != 0; }, 0,
          // Whether files may replace logs of the device folder by other bytes is known once the archive is read:
          // asked then, before any file takes its place.
          [&](const std::vector<LogReplacement>& replacing) {
            const LogReplaceAnswer answer =
                AskImport(FormatString(IDS_IMPORT_FOLDER_CONFIRM, path, device->name), replacing, owner);
            declined = answer == LogReplaceAnswer::Cancel;
            return answer;
          });
      if (frame) {
        // The frame has no public end of progress: an empty range stops the steps, and the bar is put away.
        frame->SetProgressRange(0);
        if (frame->ProgressBar()) frame->ProgressBar()->hide();
      }
      tally.skipped += r.skipped;
      tally.Names(IDS_IMPORT_SKIPPED_NAMES, r.skippedNames);
      tally.Names(IDS_IMPORT_SHADOWED_NAMES, r.shadowedNames);
      tally.Names(IDS_IMPORT_LONG_NAMES, r.longNames);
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
      ++imported;
      tally.added += r.added;
      tally.replaced += r.replaced;
      tally.kept += r.kept;
      tally.Names(IDS_IMPORT_KEPT_LONGER, r.keptNames);
      tally.Names(IDS_IMPORT_KEPT_SAME, r.sameNames);
      tally.Names(IDS_IMPORT_KEPT_OTHER_BYTES, r.declinedNames);
      tally.Names(IDS_IMPORT_REPLACED_LOGS, r.replacedLogNames);
    }
  }
  m_running = false;
  if (tally.added + tally.replaced > 0) FolderChanged();
  // How many files came and how many entries were left out, also after a failure or a cancel.
  const std::string summary = tally.Summary();
  // The user's Cancel before anything came says nothing more, as the first question's does.
  if (declined && imported == 0) return;
  if (cancelled)
    ShowMessage(MessageIcon::Information, Text(IDS_IMPORT_CANCELLED) + "\n\n" + summary);
  else if (!failed.empty())
    ShowMessage(MessageIcon::Exclamation, failed + "\n\n" + summary);
  else
    ShowMessage(MessageIcon::Information, summary);
}

}  // namespace dolv
