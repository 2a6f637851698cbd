#include "store/status.h"

#include <QStringList>
#include <QTime>

#include "base/clock.h"

namespace store {

namespace {

QString timeText(qint64 localMs, qint64 nowLocalMs, const QString& format) {
  const QString time = QTime::fromMSecsSinceStartOfDay(int(msOfDay(localMs))).toString(format);
  if (dayNumber(localMs) == dayNumber(nowLocalMs)) return time;
  return dateOf(localMs).toString(Qt::ISODate) + QLatin1Char(' ') + time;
}

QString records(qint64 n) {
  return n == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(n);
}

qint64 localMsOfTime(const QDateTime& t) {
  if (!t.isValid()) return 0;
  const QDateTime local = t.toLocalTime();
  return localMsOf(local.date(), local.time().msecsSinceStartOfDay());
}

}  // namespace

StatusText statusText(const StoreState& s, qint64 now) {
  if (!s.enabled) {
    if (s.off.isEmpty()) return {};
    return {QStringLiteral("plant database: off (%1)").arg(s.off),
            QStringLiteral("Nothing is uploaded until calvor.store can be used: %1.").arg(s.off)};
  }
  const QString minutes = QStringLiteral("HH:mm"), seconds = QStringLiteral("HH:mm:ss");
  // One thing at a time: why uploading is stopped while it is, else how far
  // it is; the tooltip tells the rest.
  QString text = QStringLiteral("plant database: ");
  if (!s.problem.isEmpty()) text += s.problem;
  else if (s.waiting <= 0) text += QStringLiteral("up to date");
  else if (s.waitingSinceMs == 0) text += records(s.waiting) + QStringLiteral(" waiting");
  else text += records(s.waiting) + QStringLiteral(" waiting since ") + timeText(s.waitingSinceMs, now, minutes);

  QStringList tip;
  if (!s.server.isEmpty()) tip << QStringLiteral("Plant database: ") + s.server;
  tip << (s.lastCommitMs == 0 ? QStringLiteral("No upload yet.")
                              : QStringLiteral("Last upload: ") + timeText(s.lastCommitMs, now, seconds) + QLatin1Char('.'));
  if (s.waiting > 0) {
    QString w = QStringLiteral("Waiting: ") + records(s.waiting);
    if (s.waitingSinceMs != 0) w += QStringLiteral(" since ") + timeText(s.waitingSinceMs, now, seconds);
    tip << w + QStringLiteral("; they stay in the files and go when the database can be reached.");
  } else {
    tip << QStringLiteral("Every record of this station's files is in the database.");
  }
  if (!s.problem.isEmpty()) {
    QString p = s.problem.left(1).toUpper() + s.problem.mid(1);
    if (s.problemSinceMs != 0) p += QStringLiteral(" (since ") + timeText(s.problemSinceMs, now, seconds) + QLatin1Char(')');
    tip << p + QLatin1Char('.');
  }
  if (!s.conflict.isEmpty()) tip << s.conflict.left(1).toUpper() + s.conflict.mid(1) + QLatin1Char('.');
  return {text, tip.join(QLatin1Char('\n'))};
}

StoreState stateOf(const UploaderState& u, const QString& conflict) {
  using Kind = UploaderState::Kind;
  StoreState s;
  if (u.kind == Kind::Off) {
    s.off = u.reason;
    return s;
  }
  s.enabled = true;
  s.waiting = u.kind == Kind::UpToDate ? 0 : u.waiting;
  s.waitingSinceMs = s.waiting > 0 ? localMsOfTime(u.waitingSince) : 0;
  if (u.kind == Kind::CannotConnect) {
    s.problem = QStringLiteral("cannot connect: ") + u.reason;
    s.problemSinceMs = localMsOfTime(u.outageSince);
  }
  s.server = u.server;
  s.lastCommitMs = localMsOfTime(u.lastCommit);
  s.conflict = conflict;
  return s;
}

QString UploaderState::text() const { return statusText(stateOf(*this, {}), SystemClock().localMs()).text; }

}  // namespace store
