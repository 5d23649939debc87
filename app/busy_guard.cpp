// The busy guard's event filter, its deferred requests, and the pump hook of the support library.
#include "app/busy_guard.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <vector>

#include "support/pump.h"

namespace dolv {
namespace {

bool IsUserInput(QEvent::Type t) {
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// True for an object inside a modal dialog that opened while the operation runs (a message box it shows, the
// progress window with its Cancel). Input from the window system reaches a dialog's window before its widgets,
// so the window counts as well; so do popups (a list that drops down) that the dialog opened.
bool InsideModal(QObject* obj) {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal) return false;
  QWidget* w = nullptr;
  if (obj->isWidgetType()) {
    w = static_cast<QWidget*>(obj);
  } else if (obj->isWindowType()) {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->windowHandle() == obj) w = top;
  }
  for (; w; w = w->parentWidget())
    if (w == modal) return true;
  return false;
}

class BusyFilter : public QObject {
 public:
  std::vector<std::function<void()>> escapes;  // one per live guard, innermost last
  std::vector<std::function<void()>> deferred;
  std::vector<QPointer<QWidget>> closes;
  bool quitPending = false;

  bool eventFilter(QObject* obj, QEvent* ev) override {
    const QEvent::Type t = ev->type();
    if (IsUserInput(t)) {
      if (InsideModal(obj)) return false;
      if (t == QEvent::KeyPress && static_cast<QKeyEvent*>(ev)->key() == Qt::Key_Escape) {
        // The innermost guard that does something on Escape: a guard without an action (a step inside a
        // longer operation) leaves it to the operation around it.
        for (auto it = escapes.rbegin(); it != escapes.rend(); ++it)
          if (*it) {
            (*it)();
            break;
          }
      }
      return true;
    }
    if (t == QEvent::Close && obj->isWidgetType() && static_cast<QWidget*>(obj)->isWindow() && !InsideModal(obj)) {
      QWidget* w = static_cast<QWidget*>(obj);
      bool known = false;
      for (auto& p : closes) known = known || p == w;
      if (!known) closes.emplace_back(w);
      ev->ignore();
      return true;
    }
    if (t == QEvent::Quit && obj == QCoreApplication::instance()) {
      quitPending = true;
      return true;
    }
    return false;
  }
};

BusyFilter* g_filter = nullptr;
int g_depth = 0;

void RunLater(std::function<void()> action) {
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(action));
}

}  // namespace

void PumpOneMessage() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

CBusyGuard::CBusyGuard(std::function<void()> onEscape) {
  if (g_depth++ == 0) {
    g_filter = new BusyFilter;
    QCoreApplication::instance()->installEventFilter(g_filter);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  g_filter->escapes.push_back(std::move(onEscape));
}

CBusyGuard::~CBusyGuard() {
  g_filter->escapes.pop_back();
  if (--g_depth > 0) return;
  BusyFilter* f = g_filter;
  g_filter = nullptr;
  QCoreApplication::instance()->removeEventFilter(f);
  QGuiApplication::restoreOverrideCursor();
  // Held-back requests run after the operation's own stack has unwound, in the order they came; one that comes
  // due while another operation has begun meanwhile waits for that one as well.
  for (auto& action : f->deferred)
    RunLater([action = std::move(action)]() mutable {
      if (g_filter)
        g_filter->deferred.push_back(std::move(action));
      else
        action();
    });
  for (auto& w : f->closes)
    if (w) RunLater([w] {
        if (w) w->close();
      });
  if (f->quitPending) RunLater([] { QCoreApplication::quit(); });
  delete f;
}

bool CBusyGuard::Active() { return g_depth > 0; }

void CBusyGuard::Defer(std::function<void()> action) {
  if (g_filter)
    g_filter->deferred.push_back(std::move(action));
  else
    RunLater(std::move(action));
}

namespace {

class HookFilter : public QObject {
 public:
  explicit HookFilter(const qwin::PumpFilter& f) : filter(f) {}
  const qwin::PumpFilter& filter;
  bool quitSeen = false;
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() == QEvent::Quit && obj == QCoreApplication::instance()) {
      quitSeen = true;
      return true;
    }
    return filter ? filter(ev) : false;
  }
};

}  // namespace

void InstallPumpHook() {
  qwin::SetPumpHook([](const qwin::PumpFilter& filter) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return true;
    if (QThread::currentThread() != app->thread()) {
      QCoreApplication::processEvents();
      return true;
    }
    HookFilter hf(filter);
    app->installEventFilter(&hf);
    QCoreApplication::processEvents();
    app->removeEventFilter(&hf);
    if (hf.quitSeen) {
      QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
      return false;
    }
    return true;
  });
}

void RemovePumpHook() { qwin::SetPumpHook({}); }

}  // namespace dolv
