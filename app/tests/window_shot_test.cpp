// The window picture of DOLV_SCREENSHOT: the dialog that start-up waits in, the main window once start-up has
// finished, and the viewer program itself started on an empty data folder.
#include <QDialog>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "app/tests/qt_test_env.h"
#include "app/window_shot.h"

namespace {

using namespace dolv;

// Runs the program's event loop (with inside started from it) until something ends it; after guardMs with 7.
// QCoreApplication::exec alone forgets an ended loop's exit afterwards, so every loop a picture ends runs in it.
int RunLoop(QApplication* app, int guardMs, const std::function<void()>& inside = {}) {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  guard.start(guardMs);
  QTimer start;
  start.setSingleShot(true);
  if (inside) QObject::connect(&start, &QTimer::timeout, inside);
  start.start(0);
  return app->exec();
}

TEST(WindowShot, TheDialogThatStartUpWaitsInIsTakenAndClosed) {
  QApplication* app = EnsureQtApp();
  TempDir dir;
  const QString path = QString::fromStdString(dir.file("shot.png"));
  QWidget main;
  main.resize(500, 400);
  CWindowShot shot(path, [&main] { return &main; }, 100);
  QDialog dialog;
  dialog.resize(320, 180);
  int dialogResult = -1;
  EXPECT_EQ(RunLoop(app, 20000, [&] { dialogResult = dialog.exec(); }), 0);
  // The dialog's own loop ended without an answer, and the program's loop after it.
  EXPECT_EQ(dialogResult, QDialog::Rejected);
  EXPECT_TRUE(shot.Taken());
  EXPECT_EQ(shot.Result(), 0);
  EXPECT_EQ(QImage(path).size(), QSize(320, 180));
}

TEST(WindowShot, TheMainWindowOnlyOnceStartUpHasFinished) {
  QApplication* app = EnsureQtApp();
  TempDir dir;
  const QString path = QString::fromStdString(dir.file("shot.png"));
  QWidget main;
  main.resize(500, 400);
  main.show();
  CWindowShot shot(path, [&main] { return &main; }, 100);
  // Start-up still runs (a device being read, say): no picture of a half-filled window.
  EXPECT_EQ(RunLoop(app, 800), 7);
  EXPECT_FALSE(shot.Taken());
  EXPECT_FALSE(std::filesystem::exists(path.toStdString()));

  shot.SetStarted();
  EXPECT_EQ(RunLoop(app, 20000), 0);
  EXPECT_TRUE(shot.Taken());
  EXPECT_EQ(QImage(path).size(), QSize(500, 400));

  // A file that cannot be written is no picture.
  CWindowShot failing(QString::fromStdString(dir.file("missing/shot.png")), [&main] { return &main; }, 100);
  failing.SetStarted();
  EXPECT_EQ(RunLoop(app, 20000), 3);
  EXPECT_EQ(failing.Result(), 3);
}

// The program on an empty data folder waits in the device list at start-up; the picture is taken of it and the
// program ends instead of waiting there for good.
TEST(WindowShot, TheViewerOnAnEmptyDataFolderTakesTheDeviceList) {
  const std::string program = std::string(DOLV_BINARY_DIR) + "/app/dolvview";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "no " << program;
  TempDir dir;
  const std::string data = dir.file("data"), home = dir.file("home"), shot = dir.file("shot.png");
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(home + "/run");
  std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("DOLV_DATA_DIR", QString::fromStdString(data));
  env.insert("DOLV_SCREENSHOT", QString::fromStdString(shot));
  // Nothing of the run outside the test's folder.
  env.insert("HOME", QString::fromStdString(home));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
  env.insert("XDG_DATA_HOME", QString::fromStdString(home + "/.local/share"));
  env.insert("XDG_CACHE_HOME", QString::fromStdString(home + "/.cache"));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home + "/run"));
  env.insert("LSAN_OPTIONS", "suppressions=" DOLV_SOURCE_DIR "/app/tests/lsan.supp");
  QProcess viewer;
  viewer.setProcessEnvironment(env);
  viewer.setWorkingDirectory(QString::fromStdString(dir.path()));
  viewer.start(QString::fromStdString(program), {});
  ASSERT_TRUE(viewer.waitForStarted(20000));
  if (!viewer.waitForFinished(60000)) {
    viewer.kill();
    viewer.waitForFinished(5000);
    FAIL() << "the viewer did not end";
  }
  EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(viewer.exitCode(), 0) << viewer.readAllStandardError().toStdString();
  const QImage picture(QString::fromStdString(shot));
  ASSERT_FALSE(picture.isNull());
  // The device list as it opens, not the main window behind it.
  EXPECT_EQ(picture.size(), QSize(720, 420));
}

}  // namespace
