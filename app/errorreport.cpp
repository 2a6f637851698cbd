/*
 * Gathers failure messages and shows them together: report() records one and posts showNow(),
 * which passes the joined text() to showBox, and boxClosed() empties the record so that the next
 * message starts afresh. showing_ decides whether showBox is told to open a box or to change the
 * open one.
 */
#include "app/errorreport.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

ErrorReporter::ErrorReporter(QObject* parent) : QObject(parent) {
  showBox = [this](const QString& text, bool opened) { showQtBox(text, opened); };
}

ErrorReporter::~ErrorReporter() { delete box_; }

void ErrorReporter::report(const QString& message) {
  for (Entry& e : entries_)
    if (e.message == message) {
      ++e.count;
      schedule();
      return;
    }
  if (int(entries_.size()) < kMaxShown)
    entries_.push_back({message, 1});
  else
    ++more_;
  schedule();
}

// Posted: the box opens (or changes) after the failing handler has
// returned, once for all that handler reported.
void ErrorReporter::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, &ErrorReporter::showNow);
}

QString ErrorReporter::text() const {
  QStringList parts;
  for (const Entry& e : entries_)
    parts << (e.count > 1 ? QStringLiteral("%1. (%2 times)").arg(e.message).arg(e.count) : e.message + u'.');
  if (more_ > 0)
    parts << (more_ == 1 ? QStringLiteral("And 1 more message.") : QStringLiteral("And %1 more messages.").arg(more_));
  return parts.join(QStringLiteral("\n\n"));
}

void ErrorReporter::showNow() {
  scheduled_ = false;
  // The box may have been closed between the posting and this call, which leaves nothing to show.
  if (entries_.empty()) return;
  const bool opened = !showing_;
  if (opened) ++shownCount_;
  // Set before showBox runs, so a replacement that calls boxClosed() at once leaves it false.
  showing_ = true;
  showBox(text(), opened);
}

void ErrorReporter::boxClosed() {
  showing_ = false;
  entries_.clear();
  more_ = 0;
}

void ErrorReporter::showQtBox(const QString& text, bool opened) {
  // A closed box may still await its deletion, so box_ alone would not do: the new text would go
  // unseen.
  if (!opened && box_) {
    box_->setText(text);
    return;
  }
  QWidget* over = window_ ? window_.data() : QApplication::activeWindow();
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Calvor"), text, QMessageBox::Ok, over);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // However it is closed (OK, Escape, the window's close button).
  connect(box, &QDialog::finished, this, [this] { boxClosed(); });
  box_ = box;
  box->show();
}
