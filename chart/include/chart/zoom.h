#pragma once
// Zoom and pan of the chart window, as plain state over the chart's axes:
// no range is the whole file, drawn as specified; a range is a stretch of
// the time axis and of the temperature scale (DrawChart's ChartRange). The
// window turns the wheel, a dragged rectangle and a drag into these calls
// with positions as shares of the frame (0 at its left and bottom, 1 at its
// right and top), so what it does is tested without a screen.
//
//   ChartZoom z;
//   z.setWhole(WholeRange(points, days));   // at each load and growth
//   z.zoomAt(0.5, 0.5, 0.5, ChartZoom::Time);  // twice as close, about the middle
//   DrawChart(..., z.range() ? &*z.range() : nullptr);
#include <QDate>
#include <QString>
#include <optional>

#include "base/temperature.h"
#include "chart/drawchart.h"

namespace chart {

class ChartZoom {
 public:
  enum Axes { Time = 1, Temperature = 2, Both = 3 };

  // The narrowest stretches a view shows, and how far the scale may go.
  static constexpr long long kMinSeconds = 60;
  static constexpr double kMinDegrees = 1.0;
  static constexpr double kLowest = -50, kHighest = 200;

  // The whole file's axes; a range is kept inside them (a file that grows
  // widens them, and a view of its end stays where it was).
  void setWhole(const ChartRange& whole);
  const ChartRange& whole() const { return whole_; }
  // None: the whole file.
  const std::optional<ChartRange>& range() const { return range_; }
  bool zoomed() const { return range_.has_value(); }
  // What is shown: the range, or the whole file.
  ChartRange shown() const { return range_.value_or(whole_); }

  void home() { range_.reset(); }
  // Scales the shown span of `axes` by `factor` (below 1 closer) about the
  // point at shares (fx, fy) of the frame, which stays where it is.
  void zoomAt(double fx, double fy, double factor, Axes axes);
  // Shows the rectangle between the shares (fx1, fy1) and (fx2, fy2); a
  // rectangle too flat to mean a temperature range zooms the time alone.
  void zoomTo(double fx1, double fy1, double fx2, double fy2);
  // Moves the view by shares of the shown spans (positive: later, warmer).
  void panBy(double dfx, double dfy);
  // Shows this range as far as it lies inside the limits (a range kept
  // between loads).
  void show(const ChartRange& r);

 private:
  void settle(ChartRange r);

  ChartRange whole_{0, 1800, 0, 100};
  std::optional<ChartRange> range_;
};

// "10:05:00 to 10:20:00, 60.0 to 80.0 °C": a range as the window's status
// strip and the printed page name it. Where the axis runs over more than
// one day the times carry their date (from `dayZero`, the axis's first day,
// where the log dates it; otherwise "day 2").
QString rangeText(const ChartRange& r, temperature::Unit unit, const QDate& dayZero = {});

}  // namespace chart
