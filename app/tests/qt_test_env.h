// Test helpers of the window shell: one offscreen Qt application per test process, a started viewer over an own
// data folder, generated device folders, and running the event loop for a while.
#pragma once
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <clocale>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_messages.h"
#include "app/app_settings.h"
#include "app/dolv_app.h"
#include "app/main_frame.h"
#include "app/string_table.h"
#include "app/tests/app_test_util.h"
#include "app/tests/next_modal.h"
#include "app/tests/test_screen.h"
#include "logdata/tests/devgen.h"

// Fontconfig keeps a few allocations for the life of the process (its caches); they are not ours.
extern "C" inline __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

// The offscreen platform must be chosen before the application object exists.
inline QApplication* EnsureQtApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  UseOffscreenTestScreen();
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return app;
}

// Runs the event loop for at least ms (deferred requests, timers), and on until a pass finds nothing to do: a chain
// of deferred requests completes however slowly a loaded machine works through it.
inline void RunEvents(int ms) {
  QElapsedTimer t;
  t.start();
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  bool busy = true;
  while (t.elapsed() < ms || (busy && t.elapsed() < 30000)) {
    busy = dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
    if (!busy) QThread::msleep(2);
  }
}

// Runs the event loop until done() holds; false when it still does not after capMs (a cap for a stuck run, far
// beyond what a loaded machine needs, never a wait that usually suffices).
template <class Pred>
bool RunEventsUntil(Pred done, int capMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > capMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// A started viewer over its own data folder; the texts of message boxes are recorded instead of shown.
class ViewerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    dolv::SetLanguage(dolv::Language::English);
    env_ = std::make_unique<EnvGuard>("DOLV_DATA_DIR", dir_.path().c_str());
    dolv::SetMessageSink([this](dolv::MessageIcon, const std::string& text) { messages.push_back(text); });
  }
  void TearDown() override {
    app_.reset();
    dolv::SetMessageSink({});
  }
  bool Start(const QStringList& args = {"dolvview"}) {
    // English unless a test chose otherwise: the suite also runs under a German locale.
    if (!std::filesystem::exists(dir_.file("dolvview.ini"))) {
      dolv::AppSettings english;
      english.Language = "en";
      english.Save(dir_.path());
    }
    app_ = std::make_unique<dolv::CDOLVViewApp>();
    app_->showMessageBoxes = false;
    return app_->InitInstance(args);
  }
  // Started with the language setting: "en", "de", or "" for the locale's.
  bool StartIn(const std::string& language) {
    dolv::AppSettings settings;
    settings.Language = language;
    return settings.Save(dir_.path()) && Start();
  }
  dolv::CDOLVViewApp& app() { return *app_; }
  dolv::CMainFrame& frame() { return *app_->MainFrame(); }

  // A device record over a folder below the data folder.
  CDolvDevice Device(const std::string& name) {
    CDolvDevice d;
    d.id = "{" + name + "}";
    d.name = name;
    d.ip = name;
    d.dst = dir_.file(name);
    d.tz = -1;
    return d;
  }

  TempDir dir_;
  std::unique_ptr<EnvGuard> env_;
  std::unique_ptr<dolv::CDOLVViewApp> app_;
  std::vector<std::string> messages;
};

// Files read into all sets of the frame.
inline size_t FilesRead(dolv::CMainFrame& f) {
  size_t n = 0;
  for (auto& s : f.LogSets()) n += s->FileNames().size();
  return n;
}
