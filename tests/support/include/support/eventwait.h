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
