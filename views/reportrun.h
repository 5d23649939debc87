// The report's last steps outside the view: finding the renderer program, running it on a run folder, and
// putting the PDF it made into the device's report folder.
#pragma once
#include <functional>
#include <string>

namespace dolv {

inline constexpr const char* kReportRendererName = "dolvreport";
// A renderer that takes longer is taken as hung and killed, so the viewer never waits for good.
inline constexpr int kReportRendererTimeoutMs = 180000;

// The renderer: "report/dolvreport" in the data folder when that is an executable file, else the one beside
// this program; empty when there is neither.
std::string FindReportRenderer(const std::string& dataFolder);

enum class RenderOutcome {
  Done,       // the fresh PDF is in the report folder and the run folder is gone
  NoProgram,  // no renderer, or it could not be started
  Failed,     // the renderer answered a code other than 0
  Killed,     // ended by a signal, or killed after the time-out
  NoPdf,      // it answered 0 but left no complete PDF
  NotCopied,  // the PDF could not be put into the report folder
  Cancelled,  // the caller stopped the wait; the renderer was killed
};
const char* RenderOutcomeText(RenderOutcome outcome);

struct RenderRequest {
  std::string program;       // the renderer
  std::string folder;        // the run's own folder: "report.json" and the images; the renderer writes its PDF here
  bool discharge = false;    // the discharge form
  std::string reportFolder;  // where "report.pdf" is kept
  int timeoutMs = kReportRendererTimeoutMs;
};

// Runs the renderer as "<program> ./js/report.js|./js/dischreport.js <folder>" in the program's own folder.
// Only a complete PDF made by this run replaces "report.pdf" in the report folder, and only once it is whole;
// then the run folder is removed. After any failure the old PDF and the run folder stay as they were.
// keepWaiting, when given, is called again and again while the renderer runs (the caller's window goes on
// meanwhile); its false kills the renderer and ends the run as Cancelled.
RenderOutcome RenderReportPdf(const RenderRequest& request, const std::function<bool()>& keepWaiting = {});

}  // namespace dolv
