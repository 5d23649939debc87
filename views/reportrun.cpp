// Running the report renderer on a run folder and keeping the PDF it made.
#include "views/reportrun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <unistd.h>

#include <fstream>
#include <vector>

#include "app/run_process.h"
#include "support/directory.h"
#include "support/path.h"
#include "support/xdbg.h"

namespace dolv {

namespace {

constexpr const char* kPdfName = "report.pdf";

bool IsProgram(const std::string& path) {
  return !path.empty() && qstd::PathFileExists(path) && ::access(path.c_str(), X_OK) == 0;
}

// A PDF is complete only with its trailer: a renderer killed half-way leaves none.
bool PdfComplete(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 8) return false;
  const std::streamoff tail = std::min<std::streamoff>(size, 1024);
  std::string buf(size_t(tail), '\0');
  in.seekg(size - tail);
  in.read(buf.data(), tail);
  std::string head(5, '\0');
  in.seekg(0);
  in.read(head.data(), 5);
  return in && head == "%PDF-" && buf.find("%%EOF") != std::string::npos;
}

}  // namespace

std::string FindReportRenderer(const std::string& dataFolder) {
  if (!dataFolder.empty()) {
    const std::string own = qstd::PathJoin(qstd::PathJoin(dataFolder, "report"), kReportRendererName);
    if (IsProgram(own)) return own;
  }
  if (QCoreApplication::instance()) {
    const std::string beside =
        qstd::PathJoin(QCoreApplication::applicationDirPath().toStdString(), kReportRendererName);
    if (IsProgram(beside)) return beside;
  }
  return {};
}

const char* RenderOutcomeText(RenderOutcome outcome) {
  switch (outcome) {
    case RenderOutcome::Done: return "done";
    case RenderOutcome::NoProgram: return "no renderer";
    case RenderOutcome::Failed: return "renderer failed";
    case RenderOutcome::Killed: return "renderer killed or timed out";
    case RenderOutcome::NoPdf: return "no complete PDF";
    case RenderOutcome::NotCopied: return "PDF not copied";
    case RenderOutcome::Cancelled: return "cancelled";
  }
  return "";
}

RenderOutcome RenderReportPdf(const RenderRequest& r, const std::function<bool()>& keepWaiting) {
  if (!IsProgram(r.program) || r.folder.empty()) return RenderOutcome::NoProgram;
  const std::string made = qstd::PathJoin(r.folder, kPdfName);
  // Whatever "report.pdf" the folder holds now is not this run's.
  ::unlink(made.c_str());
  const std::string script = r.discharge ? "./js/dischreport.js" : "./js/report.js";
  // The program's own folder always exists; the script path means nothing to our renderer beyond its name.
  const std::string workDir = qstd::PathGetDirectory(r.program);
  if (!keepWaiting) {
    const int result = RunProcess(r.program, {script, r.folder}, workDir, true, r.timeoutMs, false);
    if (result == -1) return RenderOutcome::NoProgram;
    if (result == kProcessStillActive) return RenderOutcome::Killed;
    if (!ProcessSucceeded(result)) return RenderOutcome::Failed;
  } else {
    QProcess process;
    process.setProgram(QString::fromStdString(r.program));
    process.setArguments({QString::fromStdString(script), QString::fromStdString(r.folder)});
    process.setWorkingDirectory(QString::fromStdString(workDir));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted(30000)) return RenderOutcome::NoProgram;
    QElapsedTimer clock;
    clock.start();
    // Short waits between the caller's turns: its window stays live and Escape reaches it. The caller's turn
    // may itself see the end (and leave waitForFinished nothing to wait for).
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(20)) {
      const bool stop = !keepWaiting();
      if (stop || (r.timeoutMs >= 0 && clock.elapsed() > r.timeoutMs)) {
        process.kill();
        process.waitForFinished(-1);
        return stop ? RenderOutcome::Cancelled : RenderOutcome::Killed;
      }
    }
    if (process.exitStatus() != QProcess::NormalExit) return RenderOutcome::Killed;
    if (!ProcessSucceeded(process.exitCode())) return RenderOutcome::Failed;
  }
  if (!PdfComplete(made)) return RenderOutcome::NoPdf;

  qwin::CQDirectory dir;
  if (r.reportFolder.empty() || !dir.CreatePath(r.reportFolder)) return RenderOutcome::NotCopied;
  // Copied through a temporary name beside the target: the old PDF is replaced only by a whole new one.
  if (!dir.CopyFileTo(qstd::PathJoin(r.reportFolder, kPdfName), made, true)) return RenderOutcome::NotCopied;
  if (!dir.RemoveDir(r.folder, "*.*", 1)) XDbgInfo("run folder %s not removed\n", r.folder.c_str());
  return RenderOutcome::Done;
}

}  // namespace dolv
