// The message layer: one registered event type for every numbered message.
#include "app/user_messages.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

namespace dolv {

QEvent::Type CUserMessageEvent::EventType() {
  // Every registerEventType() call reserves another number, so the static keeps one for all
  // senders and receivers.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

CUserMessageEvent::CUserMessageEvent(uint32_t message_, uintptr_t wParam_, intptr_t lParam_)
    : QEvent(EventType()), message(message_), wParam(wParam_), lParam(lParam_) {
  // A QEvent starts out accepted; clearing that leaves acceptance to the receiver.
  setAccepted(false);
}

intptr_t SendUserMessage(QObject* to, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* handled) {
  if (handled) *handled = false;
  if (!to) return 0;
  // The event can live on the stack because sendEvent returns only after delivery and takes no
  // ownership.
  CUserMessageEvent e(message, wParam, lParam);
  QCoreApplication::sendEvent(to, &e);
  if (handled) *handled = e.handled;
  return e.handled ? e.result : 0;
}

void PostUserMessage(QObject* to, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!to) return;
  // The queue owns and deletes the event, so no result comes back.
  QCoreApplication::postEvent(to, new CUserMessageEvent(message, wParam, lParam));
}

}  // namespace dolv
