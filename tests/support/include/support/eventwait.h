#pragma once
// Letting the event loop (and so the program's timers) run in tests.
#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

inline void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds; false when the time ran out.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    runFor(10);
  }
  return true;
}

// Runs the event loop until `timer` has fired `count` times, without waking
// it for anything else, so a WakeCounter around it counts the program's own
// wake-ups; false when `guardMs` ran out first (a guard against a hang, not
// a measure of speed).
inline bool runForTicks(QTimer* timer, int count, int guardMs = 60000) {
  QEventLoop loop;
  int fired = 0;
  const QMetaObject::Connection c = QObject::connect(timer, &QTimer::timeout, &loop, [&] {
    if (++fired >= count) loop.quit();
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(guardMs);
  loop.exec();
  QObject::disconnect(c);
  return fired >= count;
}

// Runs act from inside a dialog's own modal loop, once the dialog is shown.
inline void whenShown(QWidget* dialog, std::function<void()> act) {
  auto* timer = new QTimer;
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, [timer, dialog, act] {
    if (!dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act();
  });
  timer->start();
}

// Counts how often the event loop is about to sleep: an idle program sleeps
// a few times a second, a busy loop on a dead descriptor never does, and one
// woken over and over by a notifier sleeps thousands of times.
class WakeCounter {
 public:
  WakeCounter() {
    connection_ = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                   [this] { ++sleeps_; });
  }
  ~WakeCounter() { QObject::disconnect(connection_); }
  int sleeps() const { return sleeps_; }

 private:
  QMetaObject::Connection connection_;
  int sleeps_ = 0;
};
