#pragma once
// A polyline with fewer points that strokes the same on screen. Where
// consecutive points share one device column, the line between them runs
// straight up and down that column, so what the pen covers there is one
// stretch from the lowest to the highest of them; the lines into and out of
// the column and the turns at their ends depend only on the first and last
// point and on the direction the line takes from the one and arrives at the
// other. A file of 10000 points on a few hundred columns keeps at most six
// points a column, and the stroke no longer costs the painter a pass over
// thousands of overlapping lines.
#include <QPoint>
#include <vector>

namespace chart {

// For every run of consecutive points with the same x: the first point, the
// first point after it at another height, the lowest and the highest, the
// last point before the last at another height, and the last point; points
// that would repeat the one before are left out, but a run of one height
// keeps its first and last point. Other points stay as they are.
std::vector<QPoint> ColumnPolyline(const std::vector<QPoint>& points);

}  // namespace chart
