// The statistics report view: the period choice of the time-range view, and buttons that write the report
// document of the chosen period and strings, show the last report and edit the report header.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "views/reportdata.h"
#include "views/timerangeview.h"

class QImage;
class QPushButton;

namespace dolv {

// What the views and tests may set instead of reading the device's "dolv.ini" and the settings.
struct ReportDeviceSetup {
  ReportThresholds limits;
  bool perString = false;   // module numbers within each string
  bool fahrenheit = false;  // temperatures are shown in Fahrenheit (the chosen unit)
  std::string manu, typ, instdate;
};

class CDOLVChartView;

// One chart image of the report: its file in the run folder, its name in "charts", the chart drawn (the
// chart view's index) and the string the charts show for it (-1 all).
struct ReportChartImage {
  std::string file, name;
  int chart = 0;
  int stringIndex = -1;
};
// The images of a report form in the order the document lists them; strings is the log set's string count.
std::vector<ReportChartImage> ReportChartPlan(bool discharge, int stringIndex, int strings);

// One report run as the renderer gets it.
struct ReportRun {
  std::string dataFolder;    // the program's data folder, which holds the run folder
  std::string folder;        // the run's own folder, holding the document and the chart images
  std::string document;      // full path of "report.json"
  std::string reportFolder;  // where the device keeps "report.pdf"
  bool discharge = false;    // the discharge form
};

class CStatistik : public CTimeRange {
  Q_OBJECT
 public:
  static constexpr int kWindowId = 183;

  explicit CStatistik(QWidget* parent = nullptr);
  ~CStatistik() override;

  void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) override;
  bool OnUserMessage(CUserMessageEvent& msg) override;
  // "Generate report ..." needs the device's folder and "Show report" the report file in it: both follow them,
  // also when they are deleted or restored by hand while the page is shown.
  void FollowDeviceFolder() override;

  void OnGenerateReport();
  void OnShowReport();
  void OnCustomizeReport();
  // A double click on a discharge charts nothing from the report.
  void OnShowChart() override {}
  void OnClickDischargeList() override;

  // Reads the controls and sets the report selection's period; false when no report can be made of it.
  bool PreparePeriod();
  // The input of the builders for the current report selection.
  ReportInput MakeInput() const;

  // True while a report run is under way.
  bool IsGenerating() const { return m_generating; }
  const CDolvSelection& ReportSelection() const { return m_report; }
  const std::string& ReportFolder() const { return m_reportFolder; }
  const std::string& TempFolder() const { return m_tempFolder; }
  const ReportThresholds& Limits() const { return m_setup.limits; }

  void SetDeviceSetupOverride(std::optional<ReportDeviceSetup> setup) { m_setupOverride = std::move(setup); }
  // Where the end of the discharge marked in the chart view comes from; by default the main window's chart view.
  void SetDischargeEndSource(std::function<bool(int64_t& end)> source) { m_dischargeEnd = std::move(source); }

  // Draws the report form's chart images into the run folder and lists them as the document's "charts" (an
  // empty list without a log set). A long period is drawn from its envelope (MakeReportChartEnvelope), made
  // here unless given. False when the run was cancelled meanwhile.
  bool BuildCharts(Json::Value& charts, const std::string& folder, const CDolvData* envelope = nullptr);
  // Whether the report's period is long enough to be charted from its envelope, and that envelope (null when
  // cancelled). Both only read the log set: the envelope is made on any thread.
  bool NeedsChartEnvelope() const;
  std::unique_ptr<CDolvData> MakeReportChartEnvelope() const;

  // The step after the document: turns it into "report.pdf" in the report folder, shows it, and answers
  // whether it was shown. Without one, RenderAndOpen.
  using Renderer = std::function<bool(CStatistik& view, const ReportRun& run)>;
  static void SetRenderer(Renderer renderer);
  // The renderer program and how long it may run; by default the one FindReportRenderer finds, and
  // kReportRendererTimeoutMs.
  static void SetRendererProgram(std::string path);
  static void SetRendererTimeout(int ms);
  // Opens a PDF; by default the desktop's viewer. Tests put their own.
  using Opener = std::function<bool(const std::string& path)>;
  static void SetOpener(Opener opener);

  // Runs the renderer program on the run, keeps its PDF in the report folder and opens it; every failure is
  // told to the user. True when the fresh PDF was opened.
  bool RenderAndOpen(const ReportRun& run);

  // While a run goes on: one pass over the window's waiting events (Escape cancels the run); false once the run
  // is cancelled. Outside a run, true.
  bool ReportPump();
  bool Cancelled() const { return m_cancel; }

 protected:
  void UpdateShowButton() override;

 private:
  // The strings and the period of a report that waits for the device to be loaded again.
  struct KeptChoice {
    std::string folder;  // the device's
    int strings = 0, modules = 0, moduleType = 0;  // the configuration
    int stringIndex = -1;
    int mode = 0;
    int64_t start = 0, end = 0;
  };
  void ReadDeviceSetup();
  // False when logs came into the device's folder since it was loaded that hold rows of the report's strings in
  // its period: the user is told which, and the device is loaded again with the choices kept. False too when
  // the run was cancelled meanwhile.
  bool HasAllLogsOfThePeriod();
  // After that load: this page again with the kept strings and period; false when they are no longer there.
  bool ComeBackTo(const KeptChoice& kept);
  void UpdateShowReportButton();
  bool DischargeEnd(int64_t& end) const;
  CDOLVChartView* ReportChartView() const;
  bool OpenReport(const std::string& path);
  // The steps of a run, each ending false when the run was cancelled.
  bool GenerateReport(ReportRun& run);
  // Runs work on a thread of its own while the window goes on; false when the run was cancelled meanwhile (the
  // work has ended either way: it watches the cancel flag itself).
  bool RunBeside(const std::function<void()>& work, const std::atomic<int64_t>* done = nullptr, int64_t total = 0);
  // Keeps the window going until finished is set; false when the run was cancelled meanwhile.
  bool WaitBeside(const std::atomic<bool>& finished, const std::atomic<int64_t>* done = nullptr, int64_t total = 0);
  // What the run does now (status text; aboutFile: the file it names) and how far it is.
  void ReportPhase(const std::string& text, const std::string& aboutFile = {});
  void ReportStep(int64_t done, int64_t total);

  CDolvSelection m_report;
  std::string m_reportFolder;
  std::string m_tempFolder;
  ReportDeviceSetup m_setup;
  std::optional<ReportDeviceSetup> m_setupOverride;
  std::function<bool(int64_t&)> m_dischargeEnd;
  bool m_generating = false;
  std::atomic<bool> m_cancel{false};
  bool m_madePdf = false;  // the run's renderer put a fresh PDF into the report folder
  // "Show report" may offer the PDF in the report folder while it is there: not after a run that failed, which
  // leaves an older PDF, not its own.
  bool m_offerReport = true;

  QPushButton* m_generate = nullptr;
  QPushButton* m_showReport = nullptr;
  QPushButton* m_customize = nullptr;
};

void RegisterStatisticsView();

}  // namespace dolv
