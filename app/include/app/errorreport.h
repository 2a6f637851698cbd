#pragma once
// The general error report: failures that were not handled where they arose
// are shown in a "Calvor" box with a stop icon, after the failing handler has
// returned. The box blocks no window: during a run Stop, Batch and the alarm
// acknowledgement stay at hand behind it, and the ticks go on.
//
// One box at a time. A message that comes while it is open is added to it,
// and one it already shows is counted there ("(3 times)") instead of being
// shown again; each message keeps its own text. Once the operator closes
// the box, the next message opens a new one.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QMessageBox;
class QWidget;

class ErrorReporter : public QObject {
  Q_OBJECT
 public:
  // Distinct messages one box lists; more are counted on its last line.
  static constexpr int kMaxShown = 20;

  explicit ErrorReporter(QObject* parent = nullptr);
  ~ErrorReporter() override;
  // Queues a message (without its final full stop).
  void report(const QString& message);
  // The window the box stands over; without one, the active window.
  void setWindow(QWidget* window) { window_ = window; }

  // How the box is shown; tests replace it. `opened` is true for a new box
  // and false when the open box's text changes. It returns at once; the box
  // calls boxClosed() when the operator closes it.
  std::function<void(const QString& text, bool opened)> showBox;
  void boxClosed();

  bool showing() const { return showing_; }
  int shownCount() const { return shownCount_; }
  // What the open (or about to open) box says.
  QString text() const;

 private:
  struct Entry {
    QString message;
    int count = 1;
  };
  void schedule();
  void showNow();
  void showQtBox(const QString& text, bool opened);

  std::vector<Entry> entries_;
  int more_ = 0;  // distinct messages past kMaxShown
  bool showing_ = false;
  bool scheduled_ = false;
  int shownCount_ = 0;
  QPointer<QWidget> window_;
  QPointer<QMessageBox> box_;
};
