// A picture of the window that is up, taken once it has settled.
#include "app/window_shot.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace dolv {

CWindowShot::CWindowShot(QString path, std::function<QWidget*()> mainWindow, int settleMs)
    : m_path(std::move(path)), m_mainWindow(std::move(mainWindow)), m_settleMs(std::max(settleMs, 0)) {
  // Looked at from any event loop, also from a dialog's that start-up runs before the program's own.
  m_poll.setInterval(std::clamp(m_settleMs / 10, 10, 100));
  connect(&m_poll, &QTimer::timeout, this, &CWindowShot::Look);
  m_poll.start();
}

void CWindowShot::Look() {
  QWidget* up = QApplication::activeModalWidget();
  if (!up && m_started && m_mainWindow) up = m_mainWindow();
  if (up && !up->isVisible()) up = nullptr;
  if (up != m_candidate) {
    m_candidate = up;
    m_since.start();
    return;
  }
  if (up && m_since.elapsed() >= m_settleMs) Take(up);
}

void CWindowShot::Take(QWidget* window) {
  m_poll.stop();
  QPixmap picture;
  // What the display shows, where there is one; else the window drawn anew.
  if (window->windowHandle() && window->screen()) picture = window->screen()->grabWindow(window->winId());
  if (picture.isNull()) picture = window->grab();
  m_result = !picture.isNull() && picture.save(m_path, "PNG") ? 0 : 3;
  m_taken = true;
  QCoreApplication::exit(m_result);
}

}  // namespace dolv
