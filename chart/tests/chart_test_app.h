// Test support: one offscreen QApplication per test process, created before the first widget.
#pragma once
#include <QApplication>
#include <clocale>

// Fontconfig keeps a few allocations for the life of the process (its caches); they are not ours.
extern "C" inline __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

inline QApplication* ChartTestApp() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "chart_tests";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // the application object took the environment's locale
    return a;
  }();
  return app;
}
