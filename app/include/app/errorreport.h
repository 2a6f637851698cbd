#pragma once
// The general error report: failures that were not handled where they arose
// are shown in a "Calvor" box with a stop icon, after the failing handler has
// returned. Qt does not re-enter a timer slot that is still running, so a box
// opened inside the sampling tick would stop sampling; posted, it lets the
// ticks go on behind it.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class ErrorReporter : public QObject {
  Q_OBJECT
 public:
  explicit ErrorReporter(QObject* parent = nullptr);
  // Queues a message (without its final full stop). A message that is being
  // shown or already waits is not queued again, so a failure that repeats
  // every tick shows one box at a time instead of stacking them.
  void report(const QString& message);
  // How a box is shown; tests replace it. Returns when the box is closed.
  std::function<void(const QString& text)> showBox;
  bool showing() const { return showing_; }
  int shownCount() const { return shownCount_; }

 private:
  void showNext();
  QStringList pending_;
  QString current_;
  bool showing_ = false;
  bool scheduled_ = false;
  int shownCount_ = 0;
};
