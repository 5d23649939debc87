// Drives a modal dialog of a test: exec() does not return while it shows, so a timer finds it.
#pragma once
#include <QApplication>
#include <QTimer>

// Calls fn with the modal dialog of type T as soon as it shows (polled, since exec() does not return meanwhile).
template <class T, class Fn>
void OnNextModal(Fn fn) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    fn(dialog);
  });
  timer->start();
}
