// The support library's pump hook as the window shell installs it.
#include <QDialog>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/busy_guard.h"
#include "app/tests/qt_test_env.h"
#include "support/pump.h"

namespace {

using namespace dolv;

class Receiver : public QObject {
 public:
  int events = 0;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      ++events;
      return true;
    }
    return QObject::event(e);
  }
};

TEST(PumpHook, OnePassOffersEachEventToTheFilterFirst) {
  EnsureQtApp();
  InstallPumpHook();
  Receiver r;
  QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
  int offered = 0;
  // The filter takes the first event; the second reaches the receiver.
  EXPECT_TRUE(qwin::PumpEvents([&](void* ev) {
    if (static_cast<QEvent*>(ev)->type() != QEvent::User) return false;
    return ++offered == 1;
  }));
  EXPECT_EQ(offered, 2);
  EXPECT_EQ(r.events, 1);
  RemovePumpHook();
  EXPECT_TRUE(qwin::PumpEvents());  // without a hook: go on
}

TEST(PumpHook, AQuitRequestStopsTheWaitAndStaysForTheMainLoop) {
  QApplication* app = EnsureQtApp();
  InstallPumpHook();
  bool pumped = true;
  int loops = 0;
  // Inside the event loop: a quit request waits in the queue (as one from another thread does) while a
  // waiting routine pumps; the routine is told to stop and the loop still ends.
  QTimer::singleShot(0, app, [&] {
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
    pumped = qwin::PumpEvents();
    ++loops;
  });
  // Ends the loop should the quit request be lost: a cap for a stuck run. It stops with the test: left running, it
  // would end the event loop of whatever runs then in this process, a later test's dialog for one.
  constexpr int kLostQuitMs = 30000;
  int rc = -1;
  {
    QTimer lostQuit;
    lostQuit.setSingleShot(true);
    QObject::connect(&lostQuit, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    lostQuit.start(kLostQuitMs);
    rc = app->exec();
  }
  RemovePumpHook();
  EXPECT_EQ(loops, 1);
  EXPECT_FALSE(pumped);
  EXPECT_EQ(rc, 0) << "the quit request was lost";

  // Nothing of the test ends an event loop that runs after it, such as a dialog's: no second quit request waits.
  struct QuitCounter : QObject {
    int quits = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      quits += e->type() == QEvent::Quit;
      return e->type() == QEvent::Quit;
    }
  } counter;
  app->installEventFilter(&counter);
  RunEvents(0);
  app->removeEventFilter(&counter);
  EXPECT_EQ(counter.quits, 0);
}

TEST(BusyGuard, DeferredActionsRunAfterTheOutermostGuardInOrder) {
  EnsureQtApp();
  std::vector<int> order;
  {
    CBusyGuard outer;
    {
      CBusyGuard inner;
      CBusyGuard::Defer([&] { order.push_back(1); });
    }
    EXPECT_TRUE(CBusyGuard::Active());
    CBusyGuard::Defer([&] { order.push_back(2); });
    RunEvents(30);
    EXPECT_TRUE(order.empty());
  }
  EXPECT_FALSE(CBusyGuard::Active());
  RunEventsUntil([&] { return order.size() >= 2; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // Held-back requests that come due while the next operation already runs (it started before the event loop
  // got to them) wait for that one too: it may be reading what they would change.
  order.clear();
  {
    CBusyGuard first;
    CBusyGuard::Defer([&] { order.push_back(1); });
    CBusyGuard::Defer([&] { order.push_back(2); });
  }
  {
    CBusyGuard next;
    RunEvents(30);
    EXPECT_TRUE(order.empty());
    CBusyGuard::Defer([&] { order.push_back(3); });
  }
  RunEventsUntil([&] { return order.size() >= 3; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace

namespace {

using namespace dolv;

TEST(BusyGuard, InputIsDroppedExceptEscapeAndInADialogOpenedMeanwhile) {
  EnsureQtApp();
  QWidget window;
  auto* button = new QPushButton("x", &window);
  window.show();
  int clicks = 0, escapes = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  {
    CBusyGuard guard([&] { ++escapes; });
    QTest::mouseClick(button, Qt::LeftButton);
    // As the window system delivers it: to the window first.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    QTest::keyClick(&window, Qt::Key_Escape);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(escapes, 1);

    // A message box the operation shows still takes its answer, also when the click comes through its window
    // (without that the box could never be closed, and the program hung).
    for (bool throughWindow : {false, true}) {
      SCOPED_TRACE(throughWindow ? "through the window" : "to the button");
      QDialog dlg(&window);
      auto* ok = new QPushButton("OK", &dlg);
      QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
      QTimer::singleShot(50, &dlg, [&dlg, ok, throughWindow] {
        if (throughWindow)
          QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, ok->geometry().center());
        else
          QTest::mouseClick(ok, Qt::LeftButton);
      });
      QTimer::singleShot(30000, &dlg, [&dlg] { dlg.reject(); });  // a cap, should the click be lost
      EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    }
  }
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
