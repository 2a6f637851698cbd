/*
 * Shows error messages one after another in boxes opened from the event loop, not inside the code
 * that reports them. report() queues a message and schedules showNext(), which works through the
 * queue.
 */
#include "app/errorreport.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

ErrorReporter::ErrorReporter(QObject* parent) : QObject(parent) {
  showBox = [](const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Calvor"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
  };
}

void ErrorReporter::report(const QString& message) {
  // A message on screen or waiting is not queued twice; once its box is closed it can be shown
  // again.
  if ((showing_ && message == current_) || pending_.contains(message)) return;
  pending_ << message;
  if (!showing_ && !scheduled_) {
    scheduled_ = true;
    QTimer::singleShot(0, this, &ErrorReporter::showNext);
  }
}

void ErrorReporter::showNext() {
  scheduled_ = false;
  // The box runs its own event loop, so report() may add messages meanwhile. This loop picks them
  // up, which is why report() schedules nothing while showing_ is set.
  while (!pending_.isEmpty()) {
    current_ = pending_.takeFirst();
    showing_ = true;
    ++shownCount_;
    showBox(current_ + u'.');
    showing_ = false;
    current_.clear();
  }
}
