// The statistics report view (form 183).
#include "views/reportview.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "app/app_helpers.h"
#include "app/app_messages.h"
#include "app/busy_guard.h"
#include "app/data_folder.h"
#include "app/device_config.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/main_frame.h"
#include "app/user_messages.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "support/clock.h"
#include "support/directory.h"
#include "support/path.h"
#include "support/xdbg.h"
#include "views/chartseries.h"
#include "views/chartview.h"
#include "views/reportrun.h"
#include "logdata/temperatureUnit.h"

namespace dolv {

namespace {

constexpr const char* kReportFolderName = "Report";
constexpr const char* kReportPdf = "report.pdf";
constexpr const char* kReportDocument = "report.json";
// An end of discharge this close to the start is taken as a report of the discharge's first half minute.
constexpr int64_t kShortDischarge = 30;

CStatistik::Renderer& TheRenderer() {
  static CStatistik::Renderer renderer;
  return renderer;
}

CStatistik::Opener& TheOpener() {
  static CStatistik::Opener opener;
  return opener;
}

std::string& TheRendererProgram() {
  static std::string program;
  return program;
}

int& TheRendererTimeout() {
  static int ms = kReportRendererTimeoutMs;
  return ms;
}


// A fixed-size text field of a device record, without relying on a terminating NUL.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

void CStatistik::SetRenderer(Renderer renderer) { TheRenderer() = std::move(renderer); }

void CStatistik::SetOpener(Opener opener) { TheOpener() = std::move(opener); }

void CStatistik::SetRendererProgram(std::string path) { TheRendererProgram() = std::move(path); }

void CStatistik::SetRendererTimeout(int ms) { TheRendererTimeout() = ms; }

CStatistik::CStatistik(QWidget* parent) : CTimeRange(parent, kWindowId) {
  m_prompt->setText(QText(IDS_REPORT_PROMPT));
  // The report shows no discharge figures and charts nothing itself.
  for (QGroupBox* g : m_figureGroups) g->hide();
  m_showChart->hide();
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);

  m_generate = new QPushButton(QText(IDS_REPORT_GENERATE));
  m_generate->setObjectName(ResName(IDC_REPORT_GENERATE));
  m_showReport = new QPushButton(QText(IDS_REPORT_SHOW));
  m_showReport->setObjectName(ResName(IDC_REPORT_SHOW));
  m_customize = new QPushButton(QText(IDS_REPORT_CUSTOMIZE));
  m_customize->setObjectName(ResName(IDC_REPORT_CUSTOMIZE));
  for (QPushButton* b : {m_generate, m_showReport, m_customize}) m_buttonRow->addWidget(b, 0, Qt::AlignBottom);
  m_showReport->setEnabled(false);

  connect(m_generate, &QPushButton::clicked, this, [this] { OnGenerateReport(); });
  connect(m_showReport, &QPushButton::clicked, this, [this] { OnShowReport(); });
  connect(m_customize, &QPushButton::clicked, this, [this] { OnCustomizeReport(); });
}

CStatistik::~CStatistik() = default;

void CStatistik::SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) {
  CTimeRange::SetDolvData(device, sets, selection);
  if (selection) m_report = *selection;
  else m_report.Reset();
  ReadDeviceSetup();
  // Never a "Report" folder in whatever the current folder is: only below the device's own folder, and only
  // while that exists (one deleted by hand is not made again by showing the page).
  m_reportFolder.clear();
  if (!m_device.dst.empty()) {
    m_reportFolder = qstd::PathJoin(m_device.dst, kReportFolderName);
    if (HasDeviceFolder()) EnsureDirectory(m_reportFolder);
  }
  m_offerReport = true;
  UpdateShowReportButton();
  UpdateShowButton();
  // The report header lives in the device's folder: without one there is nothing to edit (as Print Settings,
  // which the view base offers only then; the frame's idle refresh keeps both in step with the folder).
  m_customize->setEnabled(HasDeviceFolder());
}

void CStatistik::FollowDeviceFolder() {
  // A run sets the buttons itself when it ends.
  if (m_generating) return;
  UpdateShowButton();
  UpdateShowReportButton();
}

void CStatistik::ReadDeviceSetup() {
  if (m_setupOverride) {
    m_setup = *m_setupOverride;
    return;
  }
  m_setup = ReportDeviceSetup();
  CDOLVViewApp* app = GetDolvApp();
  if (!app || !app->Context || m_device.dst.empty()) return;
  const std::string& folder = m_device.dst;
  ModuleConfigSettings ms;
  ms.temperatureUnit = app->Settings.TemperatureUnit;
  ms.warnPercentLow = app->Settings.WarnPercentLow;
  ms.warnPercentHigh = app->Settings.WarnPercentHigh;
  const CDolvData* set = m_report.GetCurSet();
  moduleCONFIG mc{};
  ReadDeviceModuleConfig(app->Context, ms, set ? set->Header().moduleType : 0, folder, &mc);
  m_setup.limits.errBottom = mc.voltThresholds[0];
  m_setup.limits.errTop = mc.voltThresholds[1];
  m_setup.limits.warnBottom = mc.voltWarnThresholds[0];
  m_setup.limits.warnTop = mc.voltWarnThresholds[1];
  uint8_t perString = 0;
  ReadDeviceViewConfig(app->Context, folder, &perString);
  m_setup.perString = perString != 0;
  localeCONFIG locale{};
  const bool metricKnown = ReadDeviceLocaleConfig(app->Context, folder, &locale);
  m_setup.fahrenheit = ChosenUnitIsFahrenheit(app->Settings.TemperatureUnit, locale.metricSystem != 0, metricKnown);
}

bool CStatistik::DischargeEnd(int64_t& end) const {
  if (m_dischargeEnd) return m_dischargeEnd(end);
  CDOLVViewApp* app = GetDolvApp();
  CMainFrame* frame = app ? app->MainFrame() : nullptr;
  auto* chart = frame ? qobject_cast<CDOLVChartView*>(frame->FindView(CDOLVChartView::kWindowId)) : nullptr;
  // Only a mark made on this log set's charts says anything about its discharges.
  if (!chart || chart->Selection().GetCurSet() != m_report.GetCurSet()) return false;
  return chart->GetCursorTime(end);
}

bool CStatistik::PreparePeriod() {
  // Each run hands over only the period it reports on.
  m_choice.periods.clear();
  ApplyChoice();
  if (m_setupOverride) {
    m_setup.manu = m_setupOverride->manu;
    m_setup.typ = m_setupOverride->typ;
    m_setup.instdate = m_setupOverride->instdate;
  } else if (CDOLVViewApp* app = GetDolvApp(); app && app->Context && !m_device.dst.empty()) {
    infoCONFIG info{};
    ReadDeviceInfoConfig(app->Context, m_device.dst, &info);
    m_setup.manu = Field(info.manufacturer, sizeof info.manufacturer);
    m_setup.typ = Field(info.batteryType, sizeof info.batteryType);
    m_setup.instdate = Field(info.installDate, sizeof info.installDate);
  }
  if (!m_device.dst.empty()) ReadReportSettings(m_device.dst, &m_header);

  int64_t start = m_choice.start;
  int64_t end = m_choice.end;
  m_report.SetRange(start, end);
  m_report.showOldData = m_choice.mode == 2 ? 1 : 0;
  m_report.mode = m_choice.mode;
  m_report.discharges = m_choice.periods;
  if (m_choice.mode != 2) return true;

  // A discharge report needs a log set and a discharge picked in the list.
  if (!m_report.GetCurSet() || m_choice.periods.empty()) {
    ShowMessage(MessageIcon::Information, Text(IDS_NO_DATA_TO_DISPLAY));
    return false;
  }
  int64_t e = 0;
  // An end marked outside this discharge belongs to another one and is not used.
  if (DischargeEnd(e) && e >= start && e <= end) {
    if (e - start < kShortDischarge) end = start + std::min<int64_t>(end - start, kShortDischarge);
    else if (m_report.GetCurSet()->validCurrents == 0) end = e;
  }
  m_report.SetRange(start, end);
  return true;
}

ReportInput CStatistik::MakeInput() const {
  ReportInput in;
  in.set = m_report.GetCurSet();
  in.sel = m_report;
  in.now = qstd::ClockNow();
  in.fahrenheit = m_setup.fahrenheit;
  in.readingsFahrenheit = in.set && ReadingsInFahrenheit(in.set->Header());
  in.perString = m_setup.perString;
  in.limits = m_setup.limits;
  in.texts.name = m_device.name;
  in.texts.fw = m_device.fwver;
  in.texts.manu = m_setup.manu;
  in.texts.typ = m_setup.typ;
  in.texts.instdate = m_setup.instdate;
  in.texts.custname = m_header.custname;
  in.texts.custroom = m_header.custroom;
  in.texts.tech = m_header.technician;
  return in;
}

void CStatistik::OnGenerateReport() {
  if (m_generating) return;
  // A run that starts while another long operation works on the log sets waits for its end.
  if (CBusyGuard::Active()) {
    QPointer<CStatistik> self(this);
    CBusyGuard::Defer([self] {
      if (self) self->OnGenerateReport();
    });
    return;
  }
  m_generating = true;
  m_cancel = false;
  m_madePdf = false;
  // Input stays away from the window meanwhile; Escape cancels the run.
  CBusyGuard guard([this] { m_cancel = true; });
  ReportRun run;
  const bool done = GenerateReport(run);
  if (!done && m_cancel) {
    // Nothing of a cancelled run stays: its folder goes, and the report folder was never touched.
    if (!run.folder.empty() && !qwin::CQDirectory().RemoveDir(run.folder, "*.*", 1))
      XDbgInfo("run folder %s not removed\n", run.folder.c_str());
    ReportPhase(Text(IDS_REPORT_STATUS_CANCELLED));
    UpdateShowReportButton();
  } else if (!m_madePdf) {
    // A run that ended early has said why; the status bar no longer says what it was doing.
    ReportPhase(Text(IDS_STATUS_READY));
  }
  m_generating = false;
  CMainFrame* frame = GetDolvApp() ? GetDolvApp()->MainFrame() : nullptr;
  if (frame) {
    // The frame has no public end of progress: an empty range stops it, and the bar is put away.
    frame->SetProgressRange(0);
    if (frame->ProgressBar()) frame->ProgressBar()->hide();
  }
}

bool CStatistik::GenerateReport(ReportRun& run) {
  // The report is kept in the device's folder: one deleted by hand is not made again by a report.
  if (!HasDeviceFolder()) {
    ShowMessage(MessageIcon::Exclamation, TextF(IDS_REPORT_FOLDER_MISSING, m_device.dst));
    return false;
  }
  // The period first: a run that cannot report leaves no folder behind.
  if (!PreparePeriod()) return false;
  if (!HasAllLogsOfThePeriod()) return false;
  std::string data;
  if (const CDOLVViewApp* app = GetDolvApp()) data = app->DataFolder;
  if (data.empty()) data = GetDataPath();
  qwin::CXTempDir temp;
  std::string name;
  // Without a folder of its own the run has nowhere to put its files, and nothing it may remove afterwards.
  if (data.empty() || !temp.CreateUnique(data, "rep", "", &name)) {
    XDbgInfo("no report folder below %s\n", data.c_str());
    ShowMessage(MessageIcon::Exclamation, Text(IDS_FAILED_REPORT_JSON));
    return false;
  }
  m_tempFolder = qstd::PathJoin(data, name);
  run.dataFolder = data;
  run.folder = m_tempFolder;
  run.document = qstd::PathJoin(m_tempFolder, kReportDocument);
  run.reportFolder = m_reportFolder;
  run.discharge = m_report.mode == 2;

  // Statistics beside the window: they only read the log set, which nothing changes while the run holds the
  // busy guard. They go on while the charts are drawn, and are waited for before the document is written.
  ReportPhase(Text(IDS_REPORT_STATUS_STATISTICS));
  ReportInput input = MakeInput();
  std::atomic<int64_t> rows{0};
  input.cancel = &m_cancel;
  input.rowsDone = &rows;
  const int64_t total = ReportRowPasses(input);
  Json::Value report;
  std::atomic<bool> computed{false};
  std::thread statistics([&] {
    report = BuildReport(input);
    computed = true;
  });
  struct Join {
    std::thread& thread;
    ~Join() { thread.join(); }  // on every way out: the thread works on this frame's variables
  } join{statistics};
  // A long period's charts are drawn from its envelope, made meanwhile from the same rows.
  std::unique_ptr<CDolvData> envelope;
  if (NeedsChartEnvelope()) {
    if (!RunBeside([&] { envelope = MakeReportChartEnvelope(); }, &rows, total)) return false;
  } else if (!ReportPump()) {
    return false;
  }

  ReportPhase(Text(IDS_REPORT_STATUS_CHARTS));
  Json::Value charts;
  if (!BuildCharts(charts, run.folder, envelope.get())) return false;
  envelope.reset();
  if (!WaitBeside(computed, &rows, total)) return false;
  report["charts"] = std::move(charts);
  if (!WriteReportDocument(report, run.document)) {
    ShowMessage(MessageIcon::Exclamation, Text(IDS_FAILED_REPORT_JSON));
    return false;
  }
  report = Json::Value();  // the renderer reads the file

  ReportPhase(Text(IDS_REPORT_STATUS_PDF));
  ReportStep(0, 0);
  m_madePdf = false;
  const bool shown = TheRenderer() ? TheRenderer()(*this, run) : RenderAndOpen(run);
  if (m_cancel) return false;
  // Offered when this run's report is in the report folder (a missing PDF viewer may be installed later), but
  // never an older PDF in its place.
  m_offerReport = shown || m_madePdf;
  UpdateShowReportButton();
  return true;
}

bool CStatistik::HasAllLogsOfThePeriod() {
  CMainFrame* frame = GetDolvApp() ? GetDolvApp()->MainFrame() : nullptr;
  const CDolvData* set = m_report.GetCurSet();
  if (!frame || !set || frame->LoadedFolder() != m_device.dst) return true;
  // Logs that came into the folder after the device was loaded (copied there by hand, or by another program) are
  // not in the loaded data. Those of other days or another configuration change nothing in this report; those
  // with rows of its period would be left out without a word. All values take in whatever the logs hold.
  const bool all = m_report.mode == 0;
  const int64_t from = all ? std::numeric_limits<int64_t>::min() : m_report.rangeStart;
  const int64_t to = all ? std::numeric_limits<int64_t>::max() : m_report.rangeEnd;
  const std::vector<std::string> fresh =
      frame->LogFilesNotLoadedWithin(*set, from, to, m_report.showOldData != 0, [this] { return ReportPump(); });
  if (m_cancel) return false;
  if (fresh.empty()) return true;
  std::string names;
  for (size_t i = 0; i < fresh.size() && i < 10; ++i) names += qstd::PathGetFileName(fresh[i]) + "\n";
  if (fresh.size() > 10) names += "...\n";
  const unsigned text = m_report.mode == 0   ? IDS_REPORT_LOGS_NOT_LOADED_ALL
                        : m_report.mode == 2 ? IDS_REPORT_LOGS_NOT_LOADED_DISCHARGE
                                             : IDS_REPORT_LOGS_NOT_LOADED;
  ShowMessage(MessageIcon::Exclamation, FormatString(text, m_device.name, names));
  // The device is loaded again, and the page comes back with the strings and the period the user chose.
  KeptChoice kept;
  kept.folder = m_device.dst;
  kept.strings = set->Header().strings;
  kept.modules = set->Header().modules;
  kept.moduleType = set->Header().moduleType;
  kept.stringIndex = m_report.stringIndex;
  kept.mode = m_choice.mode;
  kept.start = m_choice.start;
  kept.end = m_choice.end;
  QPointer<CStatistik> self(this);
  frame->RequestReload([self, kept] { return self && self->ComeBackTo(kept); });
  return false;
}

bool CStatistik::ComeBackTo(const KeptChoice& kept) {
  CMainFrame* frame = GetDolvApp() ? GetDolvApp()->MainFrame() : nullptr;
  if (!frame || frame->LoadedFolder() != kept.folder) return false;
  // The configuration by its layout: new logs may have put another one before it.
  const CDolvDataVector& sets = frame->LogSets();
  int configuration = -1;
  for (size_t i = 0; i < sets.size() && configuration < 0; ++i) {
    const CDolvHeader& h = sets[i]->Header();
    if (h.strings == kept.strings && h.modules == kept.modules && h.moduleType == kept.moduleType)
      configuration = int(i);
  }
  if (configuration < 0) return false;
  frame->OnSelectView(ID_VIEW_REPORT);
  frame->OnStringSelected(EncodeStringChoice(configuration, kept.stringIndex), kStringChoicePair);
  if (frame->ActiveView() != this) return true;
  ShowChoice(kept.mode, kept.start, kept.end);
  return true;
}

bool CStatistik::ReportPump() {
  if (!m_generating) return true;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return !m_cancel;
}

bool CStatistik::RunBeside(const std::function<void()>& work, const std::atomic<int64_t>* done, int64_t total) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    work();
    finished = true;
  });
  const bool going = WaitBeside(finished, done, total);
  worker.join();
  return going;
}

bool CStatistik::WaitBeside(const std::atomic<bool>& finished, const std::atomic<int64_t>* done, int64_t total) {
  // The window goes on meanwhile; at least one pass, so that an Escape already waiting is seen.
  do {
    if (done && total > 0) ReportStep(done->load(), total);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (!finished);
  return !m_cancel;
}

void CStatistik::ReportPhase(const std::string& text, const std::string& aboutFile) {
  CDOLVViewApp* app = GetDolvApp();
  CMainFrame* frame = app ? app->MainFrame() : nullptr;
  if (!frame) return;
  frame->SetStatusText(text, aboutFile);
  if (m_generating && frame->ProgressBar()) {
    frame->SetProgressRange(1000);
    frame->ProgressBar()->setValue(0);
  }
}

void CStatistik::ReportStep(int64_t done, int64_t total) {
  CDOLVViewApp* app = GetDolvApp();
  CMainFrame* frame = app ? app->MainFrame() : nullptr;
  QProgressBar* bar = frame ? frame->ProgressBar() : nullptr;
  if (!bar || !m_generating) return;
  if (total <= 0) {
    bar->setRange(0, 0);  // a moving bar: how far the renderer is, nobody can tell
    return;
  }
  bar->setRange(0, 1000);
  bar->setValue(int(std::clamp<int64_t>(done * 1000 / total, 0, 1000)));
}

bool CStatistik::RenderAndOpen(const ReportRun& run) {
  RenderRequest request;
  request.program = TheRendererProgram().empty() ? FindReportRenderer(run.dataFolder) : TheRendererProgram();
  request.folder = run.folder;
  request.discharge = run.discharge;
  request.reportFolder = run.reportFolder;
  request.timeoutMs = TheRendererTimeout();
  const RenderOutcome outcome = RenderReportPdf(request, [this] { return ReportPump(); });
  if (outcome == RenderOutcome::Cancelled) return false;
  if (outcome != RenderOutcome::Done) {
    XDbgInfo("report %s: %s (renderer '%s')\n", run.folder.c_str(), RenderOutcomeText(outcome),
             request.program.c_str());
    ShowMessage(MessageIcon::Exclamation, Text(IDS_FAILED_REPORT_PDF));
    return false;
  }
  const std::string pdf = qstd::PathJoin(run.reportFolder, kReportPdf);
  m_madePdf = true;
  ReportPhase(TextF(IDS_REPORT_STATUS_DONE, pdf), pdf);
  return OpenReport(pdf);
}

bool CStatistik::OpenReport(const std::string& path) {
  const bool opened = TheOpener() ? TheOpener()(path)
                                  : QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  if (!opened) ShowMessage(MessageIcon::Exclamation, TextF(IDS_FAILED_SHOW_REPORT_FILE, path));
  return opened;
}

void CStatistik::OnShowReport() {
  if (m_reportFolder.empty()) return;  // a device without a folder never had a report
  const std::string path = qstd::PathJoin(m_reportFolder, kReportPdf);
  // Deleted or moved since the button was offered: the user learns which file is gone.
  if (!qstd::PathFileExists(path)) {
    ShowMessage(MessageIcon::Exclamation, TextF(IDS_REPORT_FILE_MISSING, path));
    UpdateShowReportButton();
    return;
  }
  OpenReport(path);
}

void CStatistik::OnCustomizeReport() { EditPrintSettings(false, false); }

void CStatistik::OnClickDischargeList() {
  CheckRadio(IDC_TR_DISCHARGE);
  UpdateShowButton();
}

void CStatistik::UpdateShowButton() {
  if (m_generate)
    m_generate->setEnabled(HasDeviceFolder() && (CheckedRadio() != IDC_TR_DISCHARGE || !SelectedEntries().empty()));
}

void CStatistik::UpdateShowReportButton() {
  m_showReport->setEnabled(m_offerReport && !m_reportFolder.empty() &&
                           qstd::PathFileExists(qstd::PathJoin(m_reportFolder, kReportPdf)));
}

bool CStatistik::OnUserMessage(CUserMessageEvent& msg) {
  if (msg.message == WM_COMMAND && msg.wParam == uintptr_t(ID_GENERATE_REPORT)) {
    OnGenerateReport();
    msg.result = 1;
    return true;
  }
  return CTimeRange::OnUserMessage(msg);
}

void RegisterStatisticsView() {
  RegisterViewFactory(CStatistik::kWindowId, [](QWidget* parent) { return new CStatistik(parent); });
}

}  // namespace dolv
