// The main window: menu bar, status bar with progress, caption bar, tasks and "Tools" panes, the pages, and the
// data of the open device (its log sets and the view description).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "app/time_range_choice.h"
#include "app/view_base.h"
#include "logdata/dolvReader.h"

class QAction;
class QDockWidget;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QTimer;

namespace dolv {

class CDOLVViewApp;
template <class Widget>
class CElided;
class CNaviDlg;
class CTaskPane;
class CUserMessageEvent;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit CMainFrame(CDOLVViewApp* app, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Pages: the start view first, then device page, strings, time range, chart, status, statistics report,
  // advanced and documents. False at the first page that could not be made.
  bool CreateViews();
  bool CreateFormView(int windowId);
  CDOLVViewBase* FindView(int windowId) const;
  CDOLVViewBase* ActiveView() const;
  const std::vector<CDOLVViewBase*>& Views() const { return m_views; }

  // View switching by navigation command (999..1011, 1100..1102).
  void OnSelectView(int command);
  void SelectView(int command) { OnSelectView(command); }

  void SetStatusText(unsigned stringId);
  // aboutFile: the file the text speaks of ("The report is in ..."). The text shows while that file is there and
  // gives way to "Ready" while it is not (looked at by the idle refresh), until another status text comes.
  void SetStatusText(const std::string& text, const std::string& aboutFile = {});
  QString StatusText() const;
  void SetCaptionText(const std::string& text);
  QString CaptionText() const;
  void ShowTasks(bool show);
  void ShowDischargeGroup(bool show);
  void OnIdleUpdate();

  // Device loading.
  unsigned LoadDevice(const CDolvDevice& device);
  unsigned LoadFiles(const CDolvDevice& device, const char* pattern);
  void ClearLogSets();
  CDolvData* FindLogSet(const CDolvHeader& header, const std::string& path);
  void SetProgressRange(int n);
  void StepProgress();
  void SetProgressPos(int pos);
  void PumpOneMessage();

  // Loads the open device again, then shows the device page, as choosing it does: files that came into its
  // folder reach every page. It waits while a long operation runs, and while a dialog waits for the user (the
  // pages behind it are not seen meanwhile, and a device chosen there is loaded anyway); any load that starts
  // meanwhile makes it unneeded.
  // then, when given, runs after the load in place of showing the device page (false: the device page is shown
  // after all); a later request without one keeps it.
  void RequestReload(std::function<bool()> then = {});
  // The open device's record changed, its files not: the device page takes it at once when shown (and asks a
  // changed adapter again), else when it is shown next; the device task takes the name. Waits while a long
  // operation runs.
  void FollowDeviceRecord();
  // Log files in the folder of the last load that are not there as that load found them: come or changed since.
  // Their paths; empty when none, or without a load.
  std::vector<std::string> LogFilesNotLoaded() const;
  // Of those, the ones that matter to the rows of `set` in [from, to] (IsInTimeWindow with showOld): read as a
  // load reads them, they hold rows of the set's configuration in that window, or the set had read them and
  // they no longer read into its configuration. keepGoing is asked after each file read; false ends the
  // search with what was found so far.
  std::vector<std::string> LogFilesNotLoadedWithin(const CDolvData& set, int64_t from, int64_t to, bool showOld,
                                                   const std::function<bool()>& keepGoing = {}) const;
  const std::string& LoadedFolder() const { return m_loadedFolder; }

  // Handlers of the numbered messages.
  intptr_t OnStringSelected(uintptr_t id, intptr_t offset);
  intptr_t OnTimeRangeSelected(uintptr_t dataKind, const TimeRangeChoice* choice);
  intptr_t OnGenerateReport();

  // Commands of the menu, the accelerators and the panes.
  void OnCommand(int id);
  void ShowChartKind(int kind, int boxId);
  void OnSettings();
  // Enables and checks the actions by the current state (the update handlers).
  void UpdateCommandUI();
  QAction* Action(int id) const;

  CDolvDataVector& LogSets() { return m_logSets; }
  CDolvSelection& Selection() { return m_selection; }
  bool IsBusy() const { return m_busy; }
  bool IsLoading() const { return m_run; }
  // What the last device load has to say beyond "Ready": that it was cancelled, and files it left out.
  const std::string& LoadNotice() const { return m_loadNotice; }
  bool WholeHistory() const { return m_wholeHistory; }
  int LastCommand() const { return m_lastCommand; }
  int ProgressMaximum() const { return m_progressMax; }
  CNaviDlg* Navi() const { return m_navi; }
  CTaskPane* Tasks() const { return m_tasks; }
  QProgressBar* ProgressBar() const { return m_progress; }
  QDockWidget* NaviDock() const { return m_naviDock; }
  QDockWidget* TaskDock() const { return m_taskDock; }

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void OnCreate();
  void BuildMenus();
  QAction* AddAction(QMenu* menu, int id, unsigned textId, const QList<QKeySequence>& keys = {}, bool checkable = false);
  bool OnUserMessage(CUserMessageEvent& msg);
  CDOLVViewBase* ChartView() const { return FindView(IDD_CHART_VIEW); }
  // The page's place in the stack: the scroll area that holds it.
  QWidget* Holder(CDOLVViewBase* view) const;
  bool ChartVisible() const;
  int ZoomTop() const;
  void ZoomTo(int level);
  void EndProgress();
  void FollowStatusFile();
  void ReloadIfPending();

  static constexpr int IDD_CHART_VIEW = 159;

  CDOLVViewApp* m_app;
  // Data of the open device.
  CDolvSelection m_selection;
  CDolvDataVector m_logSets;
  std::string m_text1, m_text2, m_text3;
  bool m_run = false;
  std::string m_loadSkipped;    // what the last load left out and why; empty when nothing
  std::string m_loadCancelled;  // how far the last load got when it was cancelled; empty when it ended
  std::string m_loadNotice;     // both, for the status bar and the device page
  bool m_gap = false;
  bool m_showOldData = false;
  bool m_wholeHistory = true;
  int m_lastCommand = 0;
  int m_lastMode = 0;
  int64_t m_lastStart = 0, m_lastEnd = 0;
  int m_progressCounter = 0;
  int m_progressMax = 0;
  bool m_busy = false;
  // The folder of the last load and its files as that load listed them, to tell files that came later.
  struct FileStamp {
    int64_t size = -1;    // -1: the file could not be looked at
    int64_t written = 0;  // modification time, nanoseconds
    bool operator==(const FileStamp&) const = default;
    static FileStamp Of(const std::string& path);  // one stat
  };
  std::string m_loadedFolder;
  std::map<std::string, FileStamp> m_loadedFiles;
  int32_t m_loadedBias = 0;  // the time bias the last load read its rows with
  bool m_reloadPending = false;
  std::function<bool()> m_reloadThen;  // what a requested reload does after the load, in place of the device page
  QPointer<QWidget> m_reloadWaitsFor;  // the dialog a requested reload waits for

  // Layout.
  bool m_placed = false;  // fitted into the screen when first shown
  QStackedWidget* m_stack = nullptr;  // each page in a scroll area of its own
  CElided<QLabel>* m_caption = nullptr;
  CElided<QLabel>* m_statusText = nullptr;
  std::string m_statusFileText, m_statusFile;  // a status text about a file, and that file
  QProgressBar* m_progress = nullptr;
  CNaviDlg* m_navi = nullptr;
  CTaskPane* m_tasks = nullptr;
  QDockWidget* m_naviDock = nullptr;
  QDockWidget* m_taskDock = nullptr;
  QTimer* m_idle = nullptr;
  std::vector<CDOLVViewBase*> m_views;
  std::map<int, QAction*> m_actions;
};

}  // namespace dolv
