#pragma once
// Decides when the main window and the chart window count as activated.
//
// The main window's activation reads the configuration, so it must run on
// the first showing and when the focus comes back from the program's own
// non-modal windows, but not when a modal dialog or message box closes and
// not on a return from another program. Qt's activation events do neither
// reliably (and the offscreen platform sends none), so the program tracks
// its own last active window and activates the main window itself when it
// hides one of its non-modal windows. Handlers run queued, never inside the
// activation event.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class ActivationTracker : public QObject {
  Q_OBJECT
 public:
  ActivationTracker(QWidget* main, QObject* parent = nullptr);
  // A non-modal window whose activation runs `onActivate` (may be empty) and
  // whose hiding gives the focus back to the main window.
  void addNonModal(QWidget* window, std::function<void()> onActivate);
  void setMainHandler(std::function<void()> onActivate) { mainHandler_ = std::move(onActivate); }
  // Shows a non-modal window and makes it the program's active window.
  void showNonModal(QWidget* window);
  QWidget* lastActive() const { return last_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Tracked {
    QWidget* window;
    std::function<void()> handler;
  };
  const Tracked* find(const QObject* o) const;
  void becameActive(QWidget* w);
  void runQueued(const std::function<void()>& f);

  QWidget* main_;
  QPointer<QWidget> last_;
  bool mainShownOnce_ = false;
  // False from showNonModal() until the platform reports that window active:
  // an activation of the main window arriving meanwhile answers an earlier
  // request (the hiding of a notice), not a return of the focus.
  bool lastSeenActive_ = true;
  std::vector<Tracked> nonModal_;
  std::function<void()> mainHandler_;
};
