// The report renderer: turns "report.json" and its chart images in a run folder into "report.pdf" there.
// Called as: dolvreport <script> <folder>; the script's name picks the form ("dischreport.js" the discharge
// report, any other the normal report). Exit code 0 only when the whole PDF was written.
#include <QByteArray>
#include <QGuiApplication>

#include <clocale>
#include <cstdio>

#include "views/renderer/report_pdf.h"

// Fontconfig keeps its caches for the life of the process; they are not ours to free.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <script> <folder>\n", argc > 0 ? argv[0] : "dolvreport");
    return dolv::renderer::kExitUsage;
  }
  // A batch program draws nothing on a screen: unless the caller chose a platform, the offscreen one serves
  // with or without a display (an unreachable X server would otherwise abort the start).
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  // Numbers in the document and on the pages are written the C way whatever the desktop's language.
  std::setlocale(LC_NUMERIC, "C");
  const dolv::renderer::Form form = dolv::renderer::FormOfScript(argv[1]);
  return dolv::renderer::RenderReport(form, QString::fromLocal8Bit(argv[2]));
}
