#include "app/activation.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

ActivationTracker::ActivationTracker(QWidget* main, QObject* parent) : QObject(parent), main_(main) {
  // Activation of any top-level window, message boxes included, goes through
  // the application's filter; the work done per event is a type check.
  qApp->installEventFilter(this);
}

void ActivationTracker::addNonModal(QWidget* window, std::function<void()> onActivate) {
  nonModal_.push_back({window, std::move(onActivate)});
}

const ActivationTracker::Tracked* ActivationTracker::find(const QObject* o) const {
  for (const auto& t : nonModal_)
    if (t.window == o) return &t;
  return nullptr;
}

void ActivationTracker::runQueued(const std::function<void()>& f) {
  if (f) QTimer::singleShot(0, this, f);
}

void ActivationTracker::becameActive(QWidget* w) {
  if (w == last_) return;
  const bool fromNonModal = last_ && find(last_);
  const bool fromMainOrNonModal = last_ == main_ || fromNonModal;
  last_ = w;
  lastSeenActive_ = true;
  if (w == main_) {
    // Closing a modal box gives the focus back without a new activation.
    if (fromNonModal) runQueued(mainHandler_);
  } else if (const Tracked* t = find(w)) {
    if (fromMainOrNonModal || !t->window->property("calvorActivatedOnce").toBool()) {
      t->window->setProperty("calvorActivatedOnce", true);
      runQueued(t->handler);
    }
  }
}

void ActivationTracker::showNonModal(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
  becameActive(window);
  lastSeenActive_ = window->isActiveWindow();
}

bool ActivationTracker::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
      if (watched == main_ && !mainShownOnce_) {
        // The first activation must happen even where the window manager
        // withholds the focus from a new window.
        mainShownOnce_ = true;
        last_ = main_;
        runQueued(mainHandler_);
      }
      break;
    case QEvent::Hide:
      if (const Tracked* t = find(watched); t && last_ == t->window && main_->isVisible()) {
        main_->activateWindow();
        becameActive(main_);
      }
      break;
    case QEvent::WindowActivate: {
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w || !w->isWindow()) break;
      if (w == last_)
        lastSeenActive_ = true;
      else if (w == main_ && !lastSeenActive_ && find(last_))
        break;  // the late answer to an earlier request
      becameActive(w);
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
