/*
 * Builds a chart's four texts from a path, a date and a temperature unit. The date follows the
 * system's regional settings, with a fixed pattern as fallback.
 */
#include "chart/captions.h"

#include <QLocale>

namespace chart {

QString shortDate(const QDate& date) {
  const QLocale system = QLocale::system();
  // Without regional settings the date reads month/day/two-digit year.
  if (system.language() == QLocale::C || system.dateFormat(QLocale::ShortFormat).isEmpty())
    return QLocale::c().toString(date, QStringLiteral("M/d/yy"));
  return system.toString(date, QLocale::ShortFormat);
}

// The values fill ChartCaptions by position, so their order must match its fields.
ChartCaptions chartCaptions(const QString& path, const QDate& modified, temperature::Unit unit) {
  return {QStringLiteral("Graphics - ") + path, QStringLiteral("Pasteurization process on ") + shortDate(modified),
          QStringLiteral("Time"), temperature::captionText(unit)};
}

}  // namespace chart
