#include "chart/drawchart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/temperature.h"

namespace chart {

namespace {

// Coordinates far outside any page are pinned so the int conversion stays
// defined for absurd temperatures (and infinite averages).
int toDevice(double v) {
  constexpr double kLimit = 1 << 24;
  if (!(v > -kLimit)) return -int(kLimit);
  if (!(v < kLimit)) return int(kLimit);
  return int(std::nearbyint(v));
}

// Whole half hours, rounded down also for times before the first day.
long long halfHourBelow(long long t) { return (t >= 0 ? t / 1800 : (t - 1799) / 1800) * 1800; }

// The dashed line of every quarter hour inside the frame. Lines that fall
// on one device column are drawn once, so the work stays within the frame's
// width however many days the axis spans.
void drawTimeGrid(ChartCanvas& Canvas, int Left, int Right, int Top, int Bottom, long long Q) {
  const long long w = Right - Left;
  const long long columns = std::llabs(w);
  if (Q - 1 <= columns) {
    for (long long i = 1; i <= Q - 1; ++i) {
      const int x = int(Left + (w * i) / Q);
      Canvas.line(x, Top, x, Bottom);
    }
    return;
  }
  for (long long i = 1; i <= Q - 1;) {
    const long long c = (w * i) / Q;
    Canvas.line(int(Left + c), Top, int(Left + c), Bottom);
    if (columns == 0) break;
    // The first line beyond this column: columns * i >= (|c| + 1) * Q.
    i = ((std::llabs(c) + 1) * Q + columns - 1) / columns;
  }
}

// The unzoomed axis over the points' times (at least one).
ChartRange wholeOf(const std::vector<long long>& t) {
  const auto [earliest, latest] = std::minmax_element(t.begin(), t.end());
  return {halfHourBelow(*earliest), halfHourBelow(*latest) + 1800, 0, 100};
}

// Multiples of `step` above `t` (the first) and below it.
long long stepAbove(long long t, long long step) {
  const long long q = t >= 0 ? t / step + 1 : -((-t) / step) + 1;
  return q * step;
}

// A zoomed chart's grid, scale labels and time labels: nine dashed lines
// over the temperature range, one at each round step of time, and the times
// of the steps written under the frame where they do not run into one
// another or into the frame's own times.
void drawZoomedScales(ChartCanvas& Canvas, const ChartFrame& f, int ZeroW, int ZeroHalf, temperature::Unit Unit) {
  Canvas.pen(PenStyle::Dashed, 1);
  for (int i = 1; i <= 9; ++i) {
    const int y = f.top + ((f.bottom - f.top) * i) / 10;
    Canvas.line(f.left, y, f.right, y);
  }
  const long long span = std::max<long long>(1, f.end - f.start);
  const int width = std::abs(f.right - f.left);
  const int lines = std::clamp(width / std::max(1, 6 * ZeroW), 2, 24);
  const long long step = TimeStep(span, lines);
  std::vector<std::pair<int, long long>> ticks;
  for (long long t = stepAbove(f.start, step); t < f.end; t += step) {
    const int x = f.x(t);
    Canvas.line(x, f.top, x, f.bottom);
    ticks.emplace_back(x, t);
  }
  const QString topLabel = temperature::valueText(f.high, Unit);
  const QString bottomLabel = temperature::valueText(f.low, Unit);
  Canvas.text(f.left - ZeroW - Canvas.textWidth(topLabel), f.top - Canvas.textHeight(topLabel) / 2, topLabel);
  Canvas.text(f.left - ZeroW - Canvas.textWidth(bottomLabel), f.bottom - Canvas.textHeight(bottomLabel) / 2,
              bottomLabel);
  const bool seconds = step < 60 || f.start % 60 != 0 || f.end % 60 != 0;
  const QString startText = ZoomTimeText(f.start, seconds);
  const QString endText = ZoomTimeText(f.end, seconds);
  const int startW = Canvas.textWidth(startText), endW = Canvas.textWidth(endText);
  Canvas.text(f.left - startW / 2, f.bottom + ZeroHalf, startText);
  Canvas.text(f.right - endW / 2, f.bottom + ZeroHalf, endText);
  int taken = f.left + startW / 2 + ZeroW;  // the right end of the last time written
  const int last = f.right - endW / 2 - ZeroW;
  for (const auto& [x, t] : ticks) {
    const QString s = ZoomTimeText(t, step < 60);
    const int w = Canvas.textWidth(s);
    if (x - w / 2 < taken || x + w / 2 > last) continue;
    Canvas.text(x - w / 2, f.bottom + ZeroHalf, s);
    taken = x + w / 2 + ZeroW;
  }
}

}  // namespace

int ChartFrame::x(long long t) const {
  return toDevice(left + double(t - start) / double(end - start) * double(right - left));
}
// With the specified scale, low 0 and high 100, this is the specified
// rounding: degrees - 0 and 100 - 0 are exact.
int ChartFrame::y(double degrees) const {
  return toDevice(bottom - (degrees - low) / (high - low) * double(bottom - top));
}
double ChartFrame::timeAt(double px) const {
  return right == left ? double(start) : double(start) + (px - left) / double(right - left) * double(end - start);
}
double ChartFrame::degreesAt(double py) const {
  return bottom == top ? low : low + (bottom - py) / double(bottom - top) * (high - low);
}

ChartRange WholeRange(const std::vector<TMyPoint>& points, const std::vector<long long>& days) {
  return points.empty() ? ChartRange{} : wholeOf(PointTimeline(points, days));
}

long long TimeStep(long long span, int lines) {
  static constexpr long long kSteps[] = {10, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200};
  for (long long step : kSteps)
    if (span / step <= lines) return step;
  // Longer than the table: whole days, as many as needed.
  const long long days = span / (86400LL * std::max(1, lines)) + 1;
  return days * 86400;
}

QString ZoomTimeText(long long t, bool seconds) {
  if (!seconds) return ChartTimeText(t);
  const long long ofDay = (t % 86400 + 86400) % 86400;
  return ChartTimeText(t) + QStringLiteral(":%1").arg(ofDay % 60, 2, 10, QLatin1Char('0'));
}

std::vector<long long> PointTimeline(const std::vector<TMyPoint>& points, const std::vector<long long>& days) {
  constexpr int kNextDayAfterStepBack = 2 * 3600;
  std::vector<long long> t(points.size());
  long long day = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i < days.size())
      day = days[i] - days[0];
    else if (i > 0 && points[i - 1].time() - points[i].time() > kNextDayAfterStepBack)
      ++day;
    t[i] = day * 86400 + points[i].time();
  }
  return t;
}

QString ChartTimeText(long long seconds) {
  const long long ofDay = (seconds % 86400 + 86400) % 86400;
  const long long hh = ofDay / 3600;
  const long long mm = (ofDay % 3600) / 60;
  return QStringLiteral("%1:%2").arg(hh, 2, 10, QLatin1Char('0')).arg(mm, 2, 10, QLatin1Char('0'));
}

int NearestPoint(const std::vector<QPoint>& curve, QPoint at) {
  int best = -1;
  long long bestX = 0, bestY = 0;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const long long dx = std::llabs(static_cast<long long>(curve[i].x()) - at.x());
    const long long dy = std::llabs(static_cast<long long>(curve[i].y()) - at.y());
    if (best < 0 || dx < bestX || (dx == bestX && dy < bestY)) {
      best = int(i);
      bestX = dx;
      bestY = dy;
    }
  }
  return best;
}

QString PointReadout(const TMyPoint& point, temperature::Unit unit) {
  return QStringLiteral("%1:%2:%3   %4")
      .arg(point.Hour, 2, 10, QLatin1Char('0'))
      .arg(point.Minute, 2, 10, QLatin1Char('0'))
      .arg(point.Second, 2, 10, QLatin1Char('0'))
      .arg(temperature::degreesText(point.Degrees, unit));
}

void DrawChart(ChartCanvas& Canvas, int W, int H, const QString& Title, const QString& XLabel,
               const QString& YLabel, const std::vector<TMyPoint>& Points, int S, int D,
               const ChartOverlay* Overlay, std::vector<QPoint>* curve, temperature::Unit Unit,
               const ChartRange* Range, ChartFrame* Frame) {
  if (curve) curve->clear();
  // The time axis needs a first and a last point; without them there is no
  // chart, only the white area.
  if (Points.empty()) return;

  // 1. Title.
  Canvas.selectStyle(ChartStyle::Title, S);
  const int TitleW = Canvas.textWidth(Title);
  const int TitleH = Canvas.textHeight(Title);
  const bool fits = TitleW < W;
  const int TitleX = fits ? (W - TitleW) / 2 : 0;
  Canvas.text(TitleX, D + TitleH / 2, Title);
  const int Top = D + (5 * TitleH) / 2;

  // 2. Axis captions.
  Canvas.selectStyle(ChartStyle::VerticalCaption, S);
  const int XCapW = Canvas.textWidth(XLabel);
  const int XCapH = Canvas.textHeight(XLabel);
  const int YCapT = Canvas.textHeight(YLabel);
  const int YCapL = Canvas.textWidth(YLabel);
  int Bottom = H - 2 * XCapH;
  int Left = 2 * YCapT;
  const int Right = fits ? W - 2 * YCapT : TitleW;
  int YCapY;
  if (Bottom - Top > YCapL) {
    YCapY = (Top + Bottom + YCapL) / 2;
  } else {
    YCapY = Top + YCapL;
    Bottom = YCapY;
  }
  Canvas.text(YCapT / 2, YCapY, YLabel);
  Canvas.selectStyle(ChartStyle::Label, S);
  Canvas.text((Right + Left - XCapW) / 2, Bottom + XCapH / 2, XLabel);

  // 3. Room for the scale labels.
  const QString zero = QStringLiteral("0");
  const QString hundred = QStringLiteral("100");
  const int ZeroW = Canvas.textWidth(zero);
  const int ZeroH = Canvas.textHeight(zero);
  const int ZeroHalf = ZeroH / 2;
  const int HundredW = Canvas.textWidth(hundred);
  const int HundredH = Canvas.textHeight(hundred);
  Left += HundredW + ZeroW;
  Bottom -= ZeroH + ZeroHalf;

  // 4. Frame.
  Canvas.pen(PenStyle::Solid, 3);
  Canvas.rectangle(Left, Top, Right, Bottom);

  // 6. Time axis, from the half hour of the earliest point to the half hour
  // after the latest: for a file whose times rise, its first and last point.
  static const std::vector<long long> kUndated;
  const std::vector<long long> t = PointTimeline(Points, Overlay ? Overlay->days : kUndated);
  const ChartRange whole = wholeOf(t);
  const bool zoomed = Range && !(*Range == whole);
  const long long Start = zoomed ? Range->start : whole.start;
  const long long End = zoomed ? std::max(Range->end, Range->start + 1) : whole.end;
  const double Low = zoomed ? Range->low : 0, High = zoomed ? std::max(Range->high, Range->low + 0.1) : 100;
  const ChartFrame frame{Left, Top, Right, Bottom, Start, End, Low, High};
  if (Frame) *Frame = frame;

  if (zoomed) {
    drawZoomedScales(Canvas, frame, ZeroW, ZeroHalf, Unit);
  } else {
    // 5. Temperature grid, every 10 degrees.
    Canvas.pen(PenStyle::Dashed, 1);
    for (int i = 1; i <= 9; ++i) {
      const int y = Top + ((Bottom - Top) * i) / 10;
      Canvas.line(Left, y, Right, y);
    }
    const long long Q = (End - Start) / 900;
    drawTimeGrid(Canvas, Left, Right, Top, Bottom, Q);

    // 7. Scale labels, ending one "0" width left of the frame. In another unit
    // only the texts change: the frame keeps the room the °C labels set.
    const QString topLabel = temperature::scaleText(100, Unit);
    const QString bottomLabel = temperature::scaleText(0, Unit);
    const bool celsius = topLabel == hundred && bottomLabel == zero;
    const int TopW = celsius ? HundredW : Canvas.textWidth(topLabel);
    const int TopH = celsius ? HundredH : Canvas.textHeight(topLabel);
    const int BottomW = celsius ? ZeroW : Canvas.textWidth(bottomLabel);
    const int BottomH = celsius ? ZeroH : Canvas.textHeight(bottomLabel);
    Canvas.text(Left - ZeroW - TopW, Top - TopH / 2, topLabel);
    Canvas.text(Left - ZeroW - BottomW, Bottom - BottomH / 2, bottomLabel);

    // 8. Time labels, centred under the frame's sides.
    const QString startText = ChartTimeText(Start);
    const QString endText = ChartTimeText(End);
    Canvas.text(Left - Canvas.textWidth(startText) / 2, Bottom + ZeroHalf, startText);
    Canvas.text(Right - Canvas.textWidth(endText) / 2, Bottom + ZeroHalf, endText);
  }

  // 9. Curve; halves round to even, as the layout was defined. Zoomed, what
  // lies outside the frame is clipped, and the curve is given from the last
  // point before the shown stretch to the first after it.
  if (zoomed) Canvas.clip(std::min(Left, Right), Top, std::max(Left, Right), Bottom);
  if (Overlay && Overlay->under) Overlay->under(Canvas, frame);
  const double span = double(End - Start);
  const double width = double(Right - Left);
  const double height = double(Bottom - Top);
  const double range = High - Low;
  std::size_t from = 0, to = Points.size();  // the points given to the canvas
  if (zoomed) {
    while (from + 1 < Points.size() && t[from + 1] < Start) ++from;
    to = from;
    while (to < Points.size() && t[to] <= End) ++to;
    to = std::min(Points.size(), to + 1);
  }
  if (curve) curve->reserve(Points.size());
  std::vector<QPoint> xy;
  xy.reserve(to - from);
  static const std::vector<std::size_t> kNoCuts;
  const std::vector<std::size_t>& cuts = Overlay ? Overlay->cutAfter : kNoCuts;
  auto cut = cuts.begin();
  const bool drawn = Points.size() >= 2;  // a single position draws no line
  if (drawn) Canvas.pen(PenStyle::Solid, 2);
  for (std::size_t i = 0; i < Points.size(); ++i) {
    const QPoint at(toDevice(Left + double(t[i] - Start) / span * width),
                    toDevice(Bottom - (Points[i].Degrees - Low) / range * height));
    if (curve) curve->push_back(at);
    if (i < from || i >= to) continue;
    xy.push_back(at);
    while (cut != cuts.end() && *cut < i) ++cut;
    if (drawn && cut != cuts.end() && *cut == i && i + 1 < to) {
      // A stretch of one point is a dot: a line of no length.
      if (xy.size() == 1) xy.push_back(xy.front());
      Canvas.polyline(xy);
      xy.clear();
    }
  }
  if (drawn && !xy.empty()) {
    if (xy.size() == 1) xy.push_back(xy.front());
    Canvas.polyline(xy);
  }
  if (Overlay && Overlay->over) Overlay->over(Canvas, frame);
  if (zoomed) Canvas.unclip();
}

}  // namespace chart
