// The main window's data side: loading a device folder into log sets with progress and Escape, the choices of
// strings and periods that fill the view description, and the report hand-over.
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/app_helpers.h"
#include "app/app_messages.h"
#include "app/busy_guard.h"
#include "app/data_folder.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/main_frame.h"
#include "app/navi_pane.h"
#include "app/task_pane.h"
#include "app/user_messages.h"
#include "logdata/dolvDeviceLoader.h"
#include "res/resource_ids.h"
#include "support/xdbg.h"

namespace dolv {
namespace {

namespace fs = std::filesystem;

// Calls done (on the event loop, with context alive) once the watched window is hidden or gone.
class WindowEndWatch : public QObject {
 public:
  // The watch is a QObject child of context, so it is destroyed along with it. Hide covers a
  // dialog that is closed but kept, destroyed one that goes without a Hide event reaching this
  // filter.
  WindowEndWatch(QWidget* watched, QObject* context, std::function<void()> done)
      : QObject(context), m_done(std::move(done)) {
    watched->installEventFilter(this);
    connect(watched, &QObject::destroyed, this, [this] { Fire(); });
  }
  // Returns false so that the watched window still handles the event itself; the filter just looks
  // on.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Hide) Fire();
    return false;
  }

 private:
  // Hide and destroyed can both arrive for one window, and m_fired lets the first one count. The
  // zero timer moves the call out of the window's own hide or destructor code. It holds its own
  // copy of m_done, so deleting this watch does not take the callback away, and with the parent as
  // timer context the call is dropped if the parent dies first.
  void Fire() {
    if (m_fired) return;
    m_fired = true;
    QTimer::singleShot(0, parent(), m_done);
    deleteLater();
  }
  std::function<void()> m_done;
  bool m_fired = false;
};

}  // namespace

// Pointers handed out by FindLogSet, and the one in m_selection.curSet, end here. LoadDevice
// therefore resets the selection directly afterwards.
void CMainFrame::ClearLogSets() { m_logSets.clear(); }

// Finds the set by header key and opens path just when no set matches. The result stays owned by
// m_logSets and is valid until ClearLogSets. A file that fails to open gives null and leaves the
// list as it was.
CDolvData* CMainFrame::FindLogSet(const CDolvHeader& header, const std::string& path) {
  for (auto& s : m_logSets)
    if (s->Header().SameKey(header)) return s.get();
  auto fresh = std::make_unique<CDolvData>(m_app ? m_app->LogServices() : DolvDefaultLogServices());
  if (!fresh->Open(path)) return nullptr;
  m_logSets.push_back(std::move(fresh));
  return m_logSets.back().get();
}

// Replaces everything shown with the contents of one device folder and returns the count from
// LoadFiles. It returns 0 as well when the load is put off, so 0 does not prove an empty folder.
unsigned CMainFrame::LoadDevice(const CDolvDevice& deviceIn) {
  // A load that starts while another long operation runs would empty the sets under it: it waits instead.
  if (CBusyGuard::Active()) {
    // deviceIn is a reference that may not outlive this call, so the deferred load carries its own
    // copy.
    CDolvDevice later = deviceIn;
    CBusyGuard::Defer([this, later] { LoadDevice(later); });
    return 0;
  }
  const CDolvDevice device = deviceIn;  // the caller's record may change while events are pumped
  CBusyGuard guard([this] { m_run = false; });
  m_reloadPending = false;  // whatever it was for, this load reads the folder as it is now
  // The follow-up goes together with the request it belonged to. A ReloadIfPending still queued on
  // the event loop then finds no pending flag and returns.
  m_reloadThen = nullptr;
  m_loadedFolder = device.dst;
  m_loadedFiles.clear();
  ClearLogSets();
  // The selection holds a plain pointer to one of the sets just destroyed, so it must be emptied
  // before events are pumped.
  m_selection.Reset();
  m_busy = true;
  if (m_app) {
    // The device's own configuration is tried first, the application's when there is no folder or
    // Load returns false. A section that is named but yields no records counts as loaded, so the
    // fallback is not used then.
    const std::string deviceIni = device.dst.empty() ? std::string() : (std::filesystem::path(device.dst) / kDeviceConfigFileName).string();
    if (deviceIni.empty() || !m_app->ModuleTypes.Load(true, deviceIni, m_app->DataFolder))
      m_app->ModuleTypes.Load(false, DataFile(kModuleConfigIniName), m_app->DataFolder);
  }
  m_loadSkipped.clear();
  m_loadCancelled.clear();
  const unsigned n = LoadFiles(device, "*.*");
  // A cancelled load is no "Ready": its periods end early, as if the device held no more. Files left out are
  // named, so that the user does not take them for lost data. Both stay on the device page until the next load.
  m_loadNotice = m_loadCancelled;
  if (!m_loadSkipped.empty()) m_loadNotice += (m_loadNotice.empty() ? "" : " - ") + m_loadSkipped;
  // A cancelled load starts with an empty status, so the notice stands alone without "Ready"
  // before it. A complete load with files left out reads as the ready text, " - " and the skipped
  // text.
  std::string status = !m_loadCancelled.empty() ? std::string()
                       : n > 0                  ? Text(IDS_STATUS_READY)
                                                : TextF(IDS_STATUS_NO_LOGFILES, device.dst);
  if (!m_loadNotice.empty()) status += (status.empty() ? "" : " - ") + m_loadNotice;
  if (!status.empty()) SetStatusText(status);
  for (CDOLVViewBase* view : m_views) view->SetLoadNotice(m_loadNotice);
  // Needs both settings. The flag serves the first string choice after the load: OnStringSelected
  // copies it into the selection and then clears it.
  m_wholeHistory = m_app && m_app->Settings.LoadAllFiles != 0 && m_app->Settings.ShowOldData != 0;
  m_busy = false;
  return n;
}

// Reads the matching files into m_logSets and returns the loader's count. It does not empty the
// sets first; LoadDevice does that.
unsigned CMainFrame::LoadFiles(const CDolvDevice& device, const char* pattern) {
  if (device.dst.empty()) return 0;
  const std::vector<std::string> paths = CDolvDeviceLoader::ListFiles(device.dst, pattern ? pattern : "*.*");
  // Stamps are taken before reading starts. A log that grows during the load then differs from its
  // stamp, and LogFilesNotLoaded reports it.
  for (const std::string& path : paths) m_loadedFiles[fs::path(path).filename().string()] = FileStamp::Of(path);
  if (paths.empty()) return 0;
  CBusyGuard guard([this] { m_run = false; });
  SetProgressRange(int(paths.size()));
  m_lastStart = m_lastEnd = 0;
  m_busy = true;
  m_run = true;

  CDolvDeviceLoader loader(m_app ? m_app->LogServices() : DolvDefaultLogServices());
  DolvLoadCallbacks callbacks;
  callbacks.reading = [this](const std::string& status, const std::string&) { SetStatusText(status); };
  size_t stepped = 0;
  // Returning false tells the loader to stop. stepped is noted before the run flag is tested, so
  // it counts the file in hand even when Escape has already been pressed.
  callbacks.step = [this, &stepped](size_t position, size_t) {
    stepped = position + 1;
    if (!m_run) return false;
    StepProgress();  // pumps: an Escape pressed meanwhile clears the run flag
    return m_run;
  };
  // Within a large file too: the window takes events while the file is read, and Escape stops the read there.
  callbacks.pump = [this] {
    // Once Escape has cleared the flag, no further events are taken and the answer stays false
    // until the loader gives up.
    if (m_run) PumpOneMessage();
    return m_run;
  };
  const int32_t bias = m_app ? m_app->TimeBiasFor(device) : 0;
  // Kept so that LogFilesNotLoadedWithin can read newer files with the same time shift; otherwise
  // their rows would not compare with the chosen period.
  m_loadedBias = bias;
  const unsigned read = loader.LoadFiles(device.dst, pattern ? pattern : "*.*", bias, m_logSets, callbacks);
  // With 5 paths, an Escape during the step at position 4 leaves stepped at 5, and 5 < 5 fails: no
  // cancel notice. At position 2 stepped is 3 and the notice is made.
  m_loadSkipped = loader.SkippedText();
  // Escape after the last file cancels nothing. Of the files found only the logs count: the device's
  // configuration and report header are read by no load.
  m_loadCancelled = loader.Cancelled() && stepped < paths.size()
                        ? FormatString(IDS_LOAD_CANCELLED, std::to_string(read),
                                       std::to_string(CDolvDeviceLoader::CountLogFiles(paths)))
                        : std::string();
  m_run = false;
  m_busy = false;
  EndProgress();
  return read;
}

// Size and modification time in nanoseconds together identify a file's state: 2 s and 5 ns give
// 2000000005. A path that cannot be examined yields the default stamp instead of an error.
CMainFrame::FileStamp CMainFrame::FileStamp::Of(const std::string& path) {
  FileStamp stamp;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.size = int64_t(st.st_size);
  stamp.written = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

// Several requests made before the event loop runs end in one load, because the first
// ReloadIfPending clears the flag the others test. A new follow-up replaces the earlier one; an
// empty one leaves it in place.
void CMainFrame::RequestReload(std::function<bool()> then) {
  m_reloadPending = true;
  if (then) m_reloadThen = std::move(then);
  QTimer::singleShot(0, this, &CMainFrame::ReloadIfPending);
}

// Carries out a requested reload as soon as nothing stands in its way. While another operation
// runs or a modal dialog is open the flag stays set, and this method is called again when that
// ends.
void CMainFrame::ReloadIfPending() {
  // A batch run that has asked to end shows nothing more.
  if (!m_reloadPending || !m_app || m_app->QuitRequested) return;
  if (CBusyGuard::Active()) {
    // The deferred call may come after the window is gone, so it holds a guarded pointer instead
    // of this.
    QPointer<CMainFrame> self(this);
    CBusyGuard::Defer([self] {
      if (self) self->ReloadIfPending();
    });
    return;
  }
  if (QWidget* dialog = QApplication::activeModalWidget()) {
    // Repeated calls during one dialog must not pile up watches, so the dialog already waited for
    // is remembered. The callback forgets it before trying again, and a further modal dialog then
    // gets a watch of its own.
    if (m_reloadWaitsFor != dialog) {
      m_reloadWaitsFor = dialog;
      new WindowEndWatch(dialog, this, [this] {
        m_reloadWaitsFor = nullptr;
        ReloadIfPending();
      });
    }
    return;
  }
  const CDolvDevice device = m_app->CurrentDevice;
  m_reloadPending = false;
  // Taken out before LoadDevice, which clears m_reloadThen. A moved-from std::function has no
  // defined content, hence the explicit null after it.
  const std::function<bool()> then = std::move(m_reloadThen);
  m_reloadThen = nullptr;
  if (device.id.empty() && device.dst.empty()) return;
  LoadDevice(device);
  // A follow-up that returns true has settled what is shown; without one, or when it returns
  // false, the device page comes up.
  if (!then || !then()) OnSelectView(ID_VIEW_DEVICE);
}

// Brings a changed device record to the task pane, and selects the device page again if that is
// the active view. It loads no files.
void CMainFrame::FollowDeviceRecord() {
  if (CBusyGuard::Active()) {
    QPointer<CMainFrame> self(this);
    CBusyGuard::Defer([self] {
      if (self) self->FollowDeviceRecord();
    });
    return;
  }
  if (!m_app) return;
  m_tasks->SetTaskNameById(QString::fromStdString(m_app->CurrentDevice.name));
  if (CDOLVViewBase* page = FindView(IDD_DEVICE); page && page == ActiveView()) OnSelectView(ID_VIEW_DEVICE);
}

// Lists logs that are new in the loaded folder or whose size or time differs from the stamp
// LoadFiles kept. Files are matched by name without the folder, and the full paths are returned.
std::vector<std::string> CMainFrame::LogFilesNotLoaded() const {
  std::vector<std::string> fresh;
  if (m_loadedFolder.empty()) return fresh;
  for (const std::string& path : CDolvDeviceLoader::ListFiles(m_loadedFolder, "*.*")) {
    const auto it = m_loadedFiles.find(fs::path(path).filename().string());
    const bool same = it != m_loadedFiles.end() && FileStamp::Of(path) == it->second;
    // The device's configuration and report header live beside the logs, and no load reads them.
    if (!same && CDolvDeviceLoader::CountLogFiles({path}) == 1) fresh.push_back(path);
  }
  return fresh;
}

// Narrows LogFilesNotLoaded to files that matter for one set and period, by reading each candidate
// and testing its rows. An empty keepGoing means no interruption; when it returns false, the files
// found so far are returned.
std::vector<std::string> CMainFrame::LogFilesNotLoadedWithin(const CDolvData& set, int64_t from, int64_t to,
                                                             bool showOld,
                                                             const std::function<bool()>& keepGoing) const {
  std::vector<std::string> touching;
  CDolvDeviceLoader loader(m_app ? m_app->LogServices() : DolvDefaultLogServices());
  loader.SetThreads(1);  // one file at a time: most of them are a day's log
  for (const std::string& path : LogFilesNotLoaded()) {
    // The rows go into a local list, so the sets on display are not touched by this check.
    CDolvDataVector sets;
    loader.LoadPaths({path}, m_loadedFolder, m_loadedBias, sets);
    bool touches = false;
    const CDolvData* same = nullptr;
    for (const auto& s : sets)
      if (s->Header().SameKey(set.Header())) same = s.get();
    if (same) {
      auto within = [&](const auto& rows) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const auto& row) { return IsInTimeWindow(row.time, from, to, showOld); });
      };
      touches = within(same->Samples()) || within(same->Currents());
    } else {
      // A file the set had read, now another configuration's or no log: its old rows are in the set.
      touches = set.HasFile(fs::path(path).filename().string());
    }
    if (touches) touching.push_back(path);
    if (keepGoing && !keepGoing()) break;
  }
  return touching;
}

void CMainFrame::SetProgressRange(int n) {
  m_progressMax = n;
  m_progressCounter = 0;
  m_progress->setRange(0, n);
  m_progress->reset();
  // EndProgress takes the bar out of the status bar, and Qt requires both adding and showing it to
  // bring it back.
  statusBar()->addPermanentWidget(m_progress);
  m_progress->show();
}

// Shows the position before the increment, and the last step neither draws nor pumps: with a range
// of 3, the calls set 0, then 1, then nothing.
void CMainFrame::StepProgress() {
  const int p = m_progressCounter++;
  if (m_progressCounter < m_progressMax) {
    m_progress->setValue(p);
    PumpOneMessage();
  }
}

void CMainFrame::SetProgressPos(int pos) {
  if (m_progressCounter < m_progressMax) {
    m_progress->setValue(pos);
    PumpOneMessage();
  }
}

void CMainFrame::EndProgress() {
  m_progressCounter = 0;
  // With the counter at 0 and the maximum at -1, a late SetProgressPos fails its test and does
  // nothing.
  m_progressMax = -1;
  statusBar()->removeWidget(m_progress);
  m_progress->hide();
}

// The qualifier is needed: without it the name would resolve to this method and call itself
// without end.
void CMainFrame::PumpOneMessage() { dolv::PumpOneMessage(); }

// Turns a menu choice into a fresh selection and moves on to the next page. offset tells how id is
// coded: a configuration and string pair, a single index, or a configuration with all its strings.
intptr_t CMainFrame::OnStringSelected(uintptr_t id, intptr_t offset) {
  int c = 0, s = 0;
  bool all = false;
  if (offset == kStringChoicePair) {
    DecodeStringChoice(id, &c, &s);
    all = s < 0;
    XDbgInfo("pair=%#lx,string=%d,conf=%d\n", static_cast<unsigned long>(id), s + 1, c + 1);
  } else if (offset == kStringChoiceOne) {
    // Each configuration takes 20 consecutive ids: an index of 43 gives configuration 2 and string
    // 3, both counted from 0.
    const int i = int(id) - int(offset);
    c = i / 20;
    s = i % 20;
    XDbgInfo("id=%d,off=%d,idx=%d,string=%d,conf=%d\n", int(id), int(offset), i + 1, s + 1, c + 1);
  } else {
    c = int(id) - int(offset);
    all = true;
    XDbgInfo("All Strings %d\n", c + 1);
  }
  m_selection.Reset();
  // The period is still open at this point; OnTimeRangeSelected fills it in. Mode and old-data
  // choice carry over from the last accepted period.
  m_selection.SetRange(0, 0);
  m_selection.mode = m_lastMode;
  m_selection.showOldData = m_showOldData ? 1 : 0;
  m_selection.wholeHistory = m_wholeHistory ? 1 : 0;
  if (c >= 0 && size_t(c) < m_logSets.size()) {
    CDolvData* set = m_logSets[size_t(c)].get();
    m_selection.configIndex = c;
    const int k = set->Header().strings;
    const int modules = set->Header().modules;
    // A set without strings, or with more modules than the description holds, marks nothing.
    if (k > 0 && modules <= CDolvSelection::kSlots) {
      // Modules are numbered through string by string, and f is the first of string j. With 240
      // modules in 4 strings m is 60, so string 2 marks modules 120 to 179.
      const int m = modules / k;
      int f = 0;
      for (int j = 0; j < k; ++j, f += m) {
        if (!all && j != s) continue;
        m_selection.stringIndex = all ? -1 : j;
        for (int mod = f; mod < f + m; ++mod) m_selection.SelectModule(mod);
        m_selection.SelectString(j);
      }
    } else {
      XDbgInfo("Log set %d has %d strings and %d modules: nothing selected\n", c + 1, k, modules);
    }
    m_selection.curSet = set;
  }
  // The command that led here fixes the value type, which OnTimeRangeSelected later turns into the
  // chart series to switch on.
  switch (m_lastCommand) {
    case ID_VIEW_VOLTAGE: m_selection.valueType = 1; break;
    case ID_VIEW_VOLTAGE_SUM: m_selection.valueType = 10; break;
    case ID_VIEW_TEMPERATURE: m_selection.valueType = 2; break;
    case ID_VIEW_RESISTANCE: m_selection.valueType = 4; break;
    case ID_VIEW_CURRENT: m_selection.valueType = 5; break;
    case ID_VIEW_AC_CURRENT: m_selection.valueType = 6; break;
    case ID_VIEW_EQUALISING: m_selection.valueType = 3; break;
    default: m_selection.valueType = 0; break;
  }
  OnSelectView(m_lastCommand == ID_VIEW_REPORT ? ID_VIEW_STATISTICS : ID_VIEW_TIMERANGE);
  m_wholeHistory = false;
  return 1;
}

// Accepts a period and opens the chart. It needs a set with at least two rows of the wanted kind,
// an end not before the first row, and a start that differs from the end. A refusal returns 0 and
// leaves the selection as it was.
intptr_t CMainFrame::OnTimeRangeSelected(uintptr_t dataKind, const TimeRangeChoice* choice) {
  if (!choice) return 0;
  ShowDischargeGroup(false);
  XDbgInfo("sel: start:%ld, end:%ld\n", long(choice->start), long(choice->end));
  const bool currents = IsCurrentView(int(dataKind));
  const CDolvData* set = choice->set;
  size_t rows = 0;
  int64_t first = 0;
  if (set) {
    // Currents are stored apart from samples, so row count and first time must both come from the
    // kind the view shows.
    rows = currents ? set->Currents().size() : set->Samples().size();
    first = set->GetFirstTime(currents ? 1 : 0);
  }
  // A choice without a log set is refused like one that holds too little.
  if (!set || choice->end < first || rows < 2 || choice->start == choice->end) {
    ShowMessage(MessageIcon::Information, Text(IDS_NO_DATA_TO_DISPLAY));
    return 0;
  }
  m_showOldData = m_app && m_app->Settings.ShowOldData != 0;
  m_lastMode = choice->mode;
  m_lastStart = choice->start;
  m_lastEnd = choice->end;
  m_selection.SetRange(choice->start, choice->end);
  m_selection.showOldData = m_showOldData ? 1 : 0;
  m_selection.mode = choice->mode;
  m_selection.discharges = choice->periods;

  // Flags and check boxes of the previous choice are cleared first, since the code below just
  // switches series on.
  for (int k = 0; k < CDolvSelection::kSeries; ++k) {
    m_selection.SetSeriesFlag(k, 0);
    m_navi->SetChartCheck(k, 0);
  }
  // All boxes are shown again before some are hidden for this set; otherwise one hidden for an
  // earlier set would stay away.
  for (int id : std::initializer_list<int>{IDC_CHECK_CURRENT, IDC_CHECK_AC_CURRENT, IDC_CHECK_TEMPERATURE, IDC_CHECK_EQUALISING,
                 IDC_CHECK_RESISTANCE})
    m_navi->ShowControl(id, true);
  m_navi->ShowControl(IDC_CHECK_DISCHARGE_END, false);
  // Flag and check box change together, so the navigation pane agrees with what the selection asks
  // for.
  auto setKind = [this](int kind) {
    m_selection.SetSeriesFlag(kind, 1);
    m_navi->SetChartCheck(kind, 1);
  };
  switch (choice->mode) {
    case 0: XDbgInfo("user wants all data\n"); break;
    case 1: XDbgInfo("user wants time range\n"); break;
    case 2:
      XDbgInfo("user wants end value\n");
      setKind(5);
      m_navi->ShowControl(IDC_CHECK_DISCHARGE_END, true);
      ShowDischargeGroup(true);
      break;
    default: break;
  }
  // Value types and series have different numbers: type 3 switches on series 4, type 4 series 3.
  // Types 1 and 10 share series 0.
  switch (m_selection.valueType) {
    case 1: XDbgInfo("user wants voltage\n"); setKind(0); break;
    case 2: XDbgInfo("user wants temp\n"); setKind(1); break;
    case 3: XDbgInfo("user wants bypass/eq\n"); setKind(4); break;
    case 4: XDbgInfo("user wants resist/imp\n"); setKind(3); break;
    case 5: XDbgInfo("user wants ampere\n"); setKind(2); break;
    case 6: XDbgInfo("user wants ac ampere\n"); setKind(6); break;
    case 10: XDbgInfo("user wants voltage sum\n"); setKind(0); break;
    default: break;
  }
  if (const CDolvData* cur = m_selection.GetCurSet()) {
    const int type = cur->Header().moduleType;
    if (type == 255 || type == 2) m_navi->ShowControl(IDC_CHECK_EQUALISING, false);
    if (type == 255 || type == 22 || type == 2) m_navi->ShowControl(IDC_CHECK_RESISTANCE, false);
    if (cur->validCurrents == 0) m_navi->ShowControl(IDC_CHECK_CURRENT, false);
    if (cur->validACCurrents == 0) m_navi->ShowControl(IDC_CHECK_AC_CURRENT, false);
  }
  m_gap = m_app && m_app->Settings.GapEnabled != 0;
  m_navi->ResetZoomControls();
  m_navi->UpdateControls();
  OnSelectView(ID_VIEW_CHART);
  m_navi->SetZoomRange(ZoomTop());
  m_navi->UpdateControls();
  return 1;
}

intptr_t CMainFrame::OnGenerateReport() {
  CDOLVViewBase* report = FindView(IDD_STATISTICS);
  if (!report) return 0;
  m_selection.wholeHistory = m_wholeHistory ? 1 : 0;
  // The view must have device, sets and selection before the command reaches it. Without an
  // application object the device is null.
  report->SetDolvData(m_app ? &m_app->CurrentDevice : nullptr, &m_logSets, &m_selection);
  SendUserMessage(report, WM_COMMAND, ID_GENERATE_REPORT, 0);
  return 1;
}

}  // namespace dolv
