#include "app/storestatus.h"

#include <QTime>

#include "base/clock.h"

namespace app {

namespace {

QString timeText(qint64 localMs, qint64 nowLocalMs, const QString& format) {
  const QString time = QTime::fromMSecsSinceStartOfDay(int(msOfDay(localMs))).toString(format);
  if (dayNumber(localMs) == dayNumber(nowLocalMs)) return time;
  return dateOf(localMs).toString(Qt::ISODate) + QLatin1Char(' ') + time;
}

QString records(qint64 n) {
  return n == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(n);
}

}  // namespace

StatusItem storeStatusItem(const StoreState& s, qint64 now) {
  if (!s.enabled) return {};
  const QString minutes = QStringLiteral("HH:mm"), seconds = QStringLiteral("HH:mm:ss");
  QString text = QStringLiteral("plant database: ");
  if (s.waiting <= 0) text += QStringLiteral("up to date");
  else if (s.waitingSinceMs == 0) text += records(s.waiting) + QStringLiteral(" waiting");
  else text += records(s.waiting) + QStringLiteral(" waiting since ") + timeText(s.waitingSinceMs, now, minutes);
  if (!s.problem.isEmpty()) text += QStringLiteral(" (") + s.problem + QLatin1Char(')');

  QStringList tip;
  tip << QStringLiteral("Plant database: ") + (s.server.isEmpty() ? QStringLiteral("(the connection's defaults)") : s.server);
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

}  // namespace app
