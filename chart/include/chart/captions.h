#pragma once
// The chart's texts for a data file: the window's caption (the print job's
// and the PDF's title), the chart title with the date of the file's last
// change in the short date format of the regional settings, and the axis
// captions. The chart window and calvor --pdf take them from here, so the
// pages of the two are the same.
#include <QDate>
#include <QString>

#include "base/temperature.h"

namespace chart {

struct ChartCaptions {
  QString window, title, xLabel, yLabel;
};

// `path` as the file was named; `modified` the date of its last change.
ChartCaptions chartCaptions(const QString& path, const QDate& modified, temperature::Unit unit);

// A date in the short format of the system's regional settings; without
// them month/day/two-digit year ("3/15/97").
QString shortDate(const QDate& date);

}  // namespace chart
