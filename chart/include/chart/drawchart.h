#pragma once
// The chart layout and drawing, shared by the window and the printer. It
// needs no screen: it draws on a small canvas interface.
#include <QPoint>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/temperature.h"
#include "chart/mypoint.h"

namespace chart {

// Key: the small letters of the legend (cell 14*S, average width 6*S).
enum class ChartStyle { Title, VerticalCaption, Label, Key };
enum class PenStyle { Solid, Dashed };

// A drawing surface measured and addressed in device units.
class ChartCanvas {
 public:
  virtual ~ChartCanvas() = default;
  // Title: cell height 24*S, average width 10*S; the other two 20*S and 8*S.
  // The vertical caption is turned 90 degrees counter-clockwise.
  virtual void selectStyle(ChartStyle style, int S) = 0;
  // Measures along and across the text's own baseline, turned or not.
  virtual int textWidth(const QString& s) = 0;
  virtual int textHeight(const QString& s) = 0;
  // (x, y) is the top-left corner of the first character cell; for the
  // vertical caption the text runs upward from there.
  virtual void text(int x, int y, const QString& s) = 0;
  virtual void pen(PenStyle style, int width) = 0;
  virtual void line(int x1, int y1, int x2, int y2) = 0;
  // A frame in the current pen, its inside filled white.
  virtual void rectangle(int left, int top, int right, int bottom) = 0;
  // Connected lines through the points (at least two), in the current pen.
  virtual void polyline(const std::vector<QPoint>& points) = 0;
  // A light grey area without a frame, for a stretch drawn under the curve.
  virtual void shade(int left, int top, int right, int bottom) = 0;
  // What is drawn from here on shows only inside the rectangle (a zoomed
  // chart keeps its curve and marks inside the frame), until unclip().
  virtual void clip(int /*left*/, int /*top*/, int /*right*/, int /*bottom*/) {}
  virtual void unclip() {}
};

// The part of the chart a zoomed view shows: a stretch of the time axis, in
// PointTimeline seconds, and of the temperature scale, in °C.
struct ChartRange {
  long long start = 0, end = 0;
  double low = 0, high = 100;
  friend bool operator==(const ChartRange&, const ChartRange&) = default;
};

// Where the chart put its frame and its scales, for what is drawn over it.
struct ChartFrame {
  int left = 0, top = 0, right = 0, bottom = 0;
  long long start = 0, end = 0;  // the time axis, in PointTimeline seconds
  double low = 0, high = 100;    // the temperature scale, in °C
  int x(long long t) const;
  int y(double degrees) const;
  // The time and temperature at a device position (inverse of x and y).
  double timeAt(double x) const;
  double degreesAt(double y) const;
};

// What a run log adds to the chart: the curve cut after some points (no
// line to the next point), and drawings under and over the curve.
struct ChartOverlay {
  std::vector<std::size_t> cutAfter;  // point indices, ascending
  // The day of each point (QDate::toJulianDay) where the log dates them;
  // the time axis then follows these days (see PointTimeline).
  std::vector<long long> days;
  std::function<void(ChartCanvas&, const ChartFrame&)> under, over;
  // How many marks the last drawing merged into another's letter (a
  // legend explains the count); null where nothing is merged.
  std::shared_ptr<int> mergedMarks;
};

// Lays out and draws the chart on a W x H area: title at D from the top,
// font scale S. An empty point list draws nothing. Without an overlay the
// drawing is the plain chart, call for call. `curve`, when given, gets the
// device position of every point (also of a single one). The scale stays
// 0 to 100 °C with a line every 10 °C; `Unit` chooses its end labels
// ("0" and "100", or "32" and "212"), the caption being YLabel.
//
// `Range`, when given, zooms: the frame and the captions stay where they
// are, the scale runs from Range->low to Range->high and the time axis from
// Range->start to Range->end, with a dashed line at each round step of time
// (labelled where there is room) and the curve and the overlay clipped to
// the frame. `Frame`, when given, gets where the frame and its scales went.
void DrawChart(ChartCanvas& Canvas, int W, int H, const QString& Title, const QString& XLabel,
               const QString& YLabel, const std::vector<TMyPoint>& Points, int S, int D,
               const ChartOverlay* Overlay = nullptr, std::vector<QPoint>* curve = nullptr,
               temperature::Unit Unit = temperature::Unit::Celsius, const ChartRange* Range = nullptr,
               ChartFrame* Frame = nullptr);

// The time axis DrawChart gives these points unzoomed: from the half hour
// of the earliest point to the half hour after the latest, with the scale
// 0 to 100 °C. `days` as for PointTimeline.
ChartRange WholeRange(const std::vector<TMyPoint>& points, const std::vector<long long>& days = {});

// The step between the dashed lines of a zoomed time axis: the smallest of
// 10 s, 30 s, 1, 2, 5, 10, 15 and 30 min, 1, 2, 3, 6 and 12 h that gives at
// most `lines` lines over `span` seconds.
long long TimeStep(long long span, int lines);
// A time of a zoomed axis: "hh:mm", or "hh:mm:ss" when `seconds`.
QString ZoomTimeText(long long t, bool seconds);

// The index of the point of `curve` nearest to `at` along the time axis
// (the nearer in height among those as near); -1 for an empty curve.
int NearestPoint(const std::vector<QPoint>& curve, QPoint at);

// The read-out of one point: its time of day and temperature.
QString PointReadout(const TMyPoint& point, temperature::Unit unit);

// "hh:mm" for a time in seconds; hours are taken modulo 24.
QString ChartTimeText(long long seconds);

// The time of each point in seconds on one time line that starts on the day
// of the first point. The records of a file are in time order, and the file
// has no dates: a time of day more than 2 hours before the previous point's
// lies on the next day, while a smaller step back (a clock set back, the end
// of daylight saving time) stays on the same day. Where the days of the
// points are known, `days` gives them (one day number per point, from the
// first) and the times follow them instead; points after the last one it
// gives (a file that grew since) go on by the 2-hour rule.
std::vector<long long> PointTimeline(const std::vector<TMyPoint>& points, const std::vector<long long>& days = {});

}  // namespace chart
