#pragma once
// The key to what a run log adds to the chart: the letters of the marks on
// the time axis that the file has, the hold's band, the holding temperature,
// the whiskers and the gaps. Drawn in a small framed box inside the chart's
// frame, in the corner the curve leaves most free, in the window (where the
// operator shows or hides it) and on page 1 of the printed record.
//
//   ChartOverlay o = recordOverlay(record, points, S, unit);
//   DrawChart(canvas, ..., &o, &curve, unit, range, &frame);
//   drawLegend(canvas, frame, legendItems(record, o), S, curve);
#include <QString>
#include <array>
#include <vector>

#include "chart/drawchart.h"
#include "chart/recordmarks.h"

namespace chart {

struct LegendItem {
  enum Sample { Letter, Band, Limit, Whisker, Gap };
  Sample sample = Letter;
  QString key;  // the letter, for a Letter
  QString text;
};

// What the letter of a mark means ("link lost"); empty for no mark letter.
QString markMeaning(QChar letter);

// The items for this record as `overlay` (its recordOverlay, already drawn)
// showed it: its letters in the order S E L R W D A T *, the merged marks'
// count where marks were merged, then the band, the limit, the whiskers and
// the gaps where there are any.
std::vector<LegendItem> legendItems(const ChartRecord& record, const ChartOverlay& overlay);

// Draws the key inside `frame` at font scale S, in the corner where the
// fewest of the curve's positions lie (top left when even); nothing for no
// items. The box it took, as left, top, right, bottom.
std::array<int, 4> drawLegend(ChartCanvas& canvas, const ChartFrame& frame, const std::vector<LegendItem>& items,
                              int S, const std::vector<QPoint>& curve);

}  // namespace chart
