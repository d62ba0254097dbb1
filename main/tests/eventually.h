#pragma once

// Waiting in widget tests: the event loop runs until a condition holds.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

// Runs the event loop until `done` holds; false after `ms` milliseconds.
template <class F>
bool eventually(F done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Outside exec() deferred deletions wait for an explicit call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}
