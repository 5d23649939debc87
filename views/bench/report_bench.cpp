// Benchmark: the started viewer loads the 16 x 32-module one-year benchmark device, then generates the statistics
// report of the whole period (document, chart images and PDF) through the report page's button, as a user does.
// Prints both times, their ratio and the peak memory against the loaded rows' own size.
#include <QApplication>
#include <QPushButton>
#include <QRadioButton>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_messages.h"
#include "app/app_settings.h"
#include "app/dolv_app.h"
#include "app/main_frame.h"
#include "app/string_table.h"
#include "logdata/tests/devgen.h"
#include "res/resource_ids.h"
#include "support/xdbg.h"
#include "views/register_views.h"
#include "views/reportview.h"
#include "views/stringsview.h"
#include "views/timerangeview.h"

namespace {

namespace fs = std::filesystem;

// Reads one figure from the process's status table: the first line that starts with key, with the
// number after it. Pass the key with its colon, as in "VmRSS:"; atol skips the blanks and stops at
// the unit, so "VmRSS:   1234 kB" gives 1234. A key that is not found gives -1.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Looks a control up by object name within one view. Null when the view does not exist or has no
// child of type W by that name, so callers test the result before clicking.
template <class W>
W* Control(dolv::CMainFrame& frame, int windowId, int id) {
  dolv::CDOLVViewBase* view = frame.FindView(windowId);
  return view ? view->findChild<W*>(dolv::ResName(id)) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform plugin while it is constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qapp(argc, argv);
  // QApplication takes the locale from the environment on Unix; this puts the decimal point back
  // for the printed figures.
  std::setlocale(LC_NUMERIC, "C");
  XDbgSetFlags(XDBG_INFO, 0);

  // The device: DOLV_BENCH_DIR keeps it between runs (the same one the load and chart benchmarks use).
  const char* env = std::getenv("DOLV_BENCH_DIR");
  // The process id gives each run its own folder. The viewer's data goes there even when
  // DOLV_BENCH_DIR holds the device.
  const std::string scratch = (fs::temp_directory_path() / ("report-bench-" + std::to_string(::getpid()))).string();
  const std::string deviceFolder = env ? env : scratch + "/device";
  if (!fs::exists(fs::path(deviceFolder) / "dolvlog.ini")) {
    std::printf("generating the benchmark device in %s ...\n", deviceFolder.c_str());
    devgen::WriteDevice(deviceFolder, devgen::BenchmarkDeviceSpec());
  }
  // The viewer's own data folder, with the renderer it finds there.
  const std::string data = scratch + "/data";
  fs::create_directories(data + "/report");
  // This overload throws when the link already exists, so it relies on the scratch folder being
  // new.
  fs::create_symlink(DOLV_REPORT_RENDERER, data + "/report/dolvreport");
  setenv("DOLV_DATA_DIR", data.c_str(), 1);
  {
    dolv::AppSettings english;
    english.Language = "en";
    english.Save(data);
  }
  std::vector<std::string> messages;
  dolv::SetMessageSink([&messages](dolv::MessageIcon, const std::string& text) { messages.push_back(text); });
  std::string opened;
  // Records the path instead of opening the PDF; a path still empty after generating means that no
  // report came out.
  dolv::CStatistik::SetOpener([&opened](const std::string& path) {
    opened = path;
    return true;
  });
  dolv::RegisterViews();

  int rc = 0;
  {
    dolv::CDOLVViewApp app;
    app.showMessageBoxes = false;
    if (!app.InitInstance({"dolvview"})) {
      std::fprintf(stderr, "the viewer did not start\n");
      return 1;
    }
    dolv::CMainFrame& frame = *app.MainFrame();
    CDolvDevice dev;
    dev.id = "{bench}";
    dev.name = "bench";
    dev.ip = "bench";
    dev.dst = deviceFolder;
    dev.tz = -1;

    // Writing 5 resets VmHWM to the current resident size. The temporary stream is closed at the
    // end of this statement, so the reset is done before the baseline is read.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident size starts from here
    const long baseKb = StatusKb("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    const unsigned files = app.LoadDevice(dev);
    const double loadMs = MsSince(t0);
    // rowBytes counts only the readings themselves, not the record objects or spare vector
    // capacity; rows leaves out the current records.
    uint64_t rowBytes = 0, rows = 0;
    for (const auto& s : frame.LogSets()) {
      for (const CDolvRecord& r : s->Samples()) rowBytes += r.values.size() * sizeof(CDolvSample);
      for (const CDolvCurrentRecord& r : s->Currents()) rowBytes += r.values.size() * sizeof(CDolvCurrent);
      rows += s->Samples().size();
    }
    // The high-water mark is not reset after this, so the later reading covers load and report
    // together.
    const long loadedKb = StatusKb("VmHWM:");

    // The report of all strings over the whole period, as the Report task and the strings view lead there.
    frame.OnSelectView(dolv::ID_VIEW_REPORT);
    auto* all = Control<QPushButton>(frame, dolv::CStrings::kWindowId, 10000);
    if (all) all->click();
    auto* view = qobject_cast<dolv::CStatistik*>(frame.ActiveView());
    auto* allValues = Control<QRadioButton>(frame, dolv::CStatistik::kWindowId, dolv::IDC_TR_ALL_VALUES);
    auto* generate = Control<QPushButton>(frame, dolv::CStatistik::kWindowId, dolv::IDC_REPORT_GENERATE);
    if (!view || !allValues || !generate) {
      std::fprintf(stderr, "the report page is not there\n");
      return 1;
    }
    allValues->click();
    // The clock restarts after the radio button's click, so only the generation is timed.
    t0 = std::chrono::steady_clock::now();
    generate->click();
    while (view->IsGenerating()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double reportMs = MsSince(t0);
    const long peakKb = StatusKb("VmHWM:");

    // Any message counts as a failure, even if a PDF was made; the figures are still printed.
    if (opened.empty() || !messages.empty()) {
      std::fprintf(stderr, "no report: %s\n", messages.empty() ? "(no message)" : messages.front().c_str());
      rc = 1;
    }
    // From kB of 1024 bytes to decimal MB: 500000 kB over the baseline prints as 512.0 MB.
    const double peakMB = double(peakKb - baseKb) * 1024.0 / 1e6;
    std::printf("files: %u, rows: %llu, rows' own size: %.1f MB\n", files, static_cast<unsigned long long>(rows),
                rowBytes / 1e6);
    std::printf("load: %.1f ms (peak %.1f MB)\n", loadMs, double(loadedKb - baseKb) * 1024.0 / 1e6);
    std::printf("report: %.1f ms, PDF %s (%.1f MB)\n", reportMs, opened.c_str(),
                opened.empty() ? 0.0 : double(fs::file_size(opened)) / 1e6);
    std::printf("peak memory over load and report: %.1f MB\n", peakMB);
    std::printf("report / load: %.2f, peak / rows: %.2f\n", reportMs / loadMs, peakMB * 1e6 / double(rowBytes));
  }
  // The sink holds a reference to messages, so it is taken out before that vector goes.
  dolv::SetMessageSink({});
  std::error_code ec;
  // Removes the renderer's link, not the renderer itself. A device folder from DOLV_BENCH_DIR is
  // not scratch's own subfolder and is kept.
  fs::remove_all(scratch, ec);
  return rc;
}
