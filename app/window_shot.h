// A picture of the program's window for documentation and checks under Xvfb (DOLV_SCREENSHOT).
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace dolv {

// Saves a PNG of the window that is up once it has stood unchanged for the settle time, then ends every running
// event loop of the program (QCoreApplication::exit, which also ends a modal dialog's loop and makes later
// ones return at once). The window is the modal dialog in front when there is one (a dialog of the start-up,
// such as the device list of an empty data folder), else the main window, but that only after start-up has
// finished. UI thread only; the object must live as long as the start-up and the program's event loop.
class CWindowShot : public QObject {
 public:
  CWindowShot(QString path, std::function<QWidget*()> mainWindow, int settleMs = 1500);

  // Start-up has finished: the main window may be taken.
  void SetStarted() { m_started = true; }
  bool Taken() const { return m_taken; }
  // 0 when the picture was saved, 3 when it could not be; the code the event loops were ended with.
  int Result() const { return m_result; }

 private:
  void Look();
  void Take(QWidget* window);

  QString m_path;
  std::function<QWidget*()> m_mainWindow;
  int m_settleMs;
  QTimer m_poll;
  QPointer<QWidget> m_candidate;  // the window up at the last look
  QElapsedTimer m_since;          // how long it has been up
  bool m_started = false;
  bool m_taken = false;
  int m_result = 0;
};

}  // namespace dolv
