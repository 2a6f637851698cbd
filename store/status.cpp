/*
 * Turns an uploader's state into a short status text and a longer tooltip. It keeps no state and
 * reads no clock: the caller passes the present time, which decides whether a time needs its date.
 * A zero time in the state means that there is none.
 */
#include "store/status.h"

#include <QStringList>
#include <QDateTime>
#include <QTime>

#include "base/clock.h"

namespace store {

namespace {

// A UTC time of the state on the status line: local, with its date when
// that is not today's.
QString timeText(qint64 utcMs, qint64 nowLocalMs, const QString& format) {
  // A time of 23:50 yesterday is shown with its ISO date in front, one of today without. Both
  // sides of the day comparison are local times.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs).toLocalTime();
  const qint64 localMs = localMsOf(local.date(), local.time().msecsSinceStartOfDay());
  const QString time = QTime::fromMSecsSinceStartOfDay(int(msOfDay(localMs))).toString(format);
  if (dayNumber(localMs) == dayNumber(nowLocalMs)) return time;
  return dateOf(localMs).toString(Qt::ISODate) + QLatin1Char(' ') + time;
}

QString records(qint64 n) {
  return n == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(n);
}

}  // namespace

// `now` is in local milliseconds, whereas the times inside `s` are UTC; mixing them up would shift
// the day comparison.
StatusText statusText(const UploaderState& s, qint64 now) {
  using Kind = UploaderState::Kind;
  // Off without a reason gives two empty texts.
  if (s.kind == Kind::Off) {
    if (s.reason.isEmpty()) return {};
    return {QStringLiteral("plant database: off (%1)").arg(s.reason),
            QStringLiteral("Nothing is uploaded until calvor.store can be used: %1.").arg(s.reason)};
  }
  const QString problem = s.outage() ? QStringLiteral("cannot connect: ") + s.reason : QString();
  // UpToDate overrides whatever count the state still carries.
  const qint64 waiting = s.kind == Kind::UpToDate ? 0 : s.waiting;
  const QString minutes = QStringLiteral("HH:mm"), seconds = QStringLiteral("HH:mm:ss");
  // One thing at a time: why uploading is stopped while it is (in place of
  // the count it holds up), else how far it is; the tooltip tells the rest.
  QString text = QStringLiteral("plant database: ");
  if (!problem.isEmpty()) text += problem;
  else if (waiting <= 0) text += QStringLiteral("up to date");
  else if (s.waitingSinceMs == 0) text += records(waiting) + QStringLiteral(" waiting");
  else text += records(waiting) + QStringLiteral(" waiting since ") + timeText(s.waitingSinceMs, now, minutes);

  QStringList tip;
  if (!s.server.isEmpty()) tip << QStringLiteral("Plant database: ") + s.server;
  tip << (s.lastCommitMs == 0 ? QStringLiteral("No upload yet.")
                              : QStringLiteral("Last upload: ") + timeText(s.lastCommitMs, now, seconds) + QLatin1Char('.'));
  if (waiting > 0) {
    QString w = QStringLiteral("Waiting: ") + records(waiting);
    if (s.waitingSinceMs != 0) w += QStringLiteral(" since ") + timeText(s.waitingSinceMs, now, seconds);
    tip << w + QStringLiteral("; they stay in the files and go when the database can be reached.");
  } else {
    tip << QStringLiteral("Every record of this station's files is in the database.");
  }
  // Only the first letter is raised: "cannot connect: ..." becomes "Cannot connect: ...".
  if (!problem.isEmpty()) {
    QString p = problem.left(1).toUpper() + problem.mid(1);
    if (s.outageSinceMs != 0) p += QStringLiteral(" (since ") + timeText(s.outageSinceMs, now, seconds) + QLatin1Char(')');
    tip << p + QLatin1Char('.');
  }
  // Independent of the connection, so a conflict still shows after uploading has resumed.
  if (!s.conflict.isEmpty()) tip << s.conflict.left(1).toUpper() + s.conflict.mid(1) + QLatin1Char('.');
  return {text, tip.join(QLatin1Char('\n'))};
}

}  // namespace store
