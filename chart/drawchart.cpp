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

}  // namespace

int ChartFrame::x(long long t) const {
  return toDevice(left + double(t - start) / double(end - start) * double(right - left));
}
int ChartFrame::y(double degrees) const { return toDevice(bottom - degrees / 100 * double(bottom - top)); }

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
               const ChartOverlay* Overlay, std::vector<QPoint>* curve, temperature::Unit Unit) {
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

  // 5. Temperature grid, every 10 degrees.
  Canvas.pen(PenStyle::Dashed, 1);
  for (int i = 1; i <= 9; ++i) {
    const int y = Top + ((Bottom - Top) * i) / 10;
    Canvas.line(Left, y, Right, y);
  }

  // 6. Time axis, from the half hour of the earliest point to the half hour
  // after the latest: for a file whose times rise, its first and last point.
  static const std::vector<long long> kUndated;
  const std::vector<long long> t = PointTimeline(Points, Overlay ? Overlay->days : kUndated);
  const auto [earliest, latest] = std::minmax_element(t.begin(), t.end());
  const long long Start = halfHourBelow(*earliest);
  const long long End = halfHourBelow(*latest) + 1800;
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

  // 9. Curve; halves round to even, as the layout was defined.
  const ChartFrame frame{Left, Top, Right, Bottom, Start, End};
  if (Overlay && Overlay->under) Overlay->under(Canvas, frame);
  const double span = double(End - Start);
  const double width = double(Right - Left);
  const double height = double(Bottom - Top);
  if (curve) curve->reserve(Points.size());
  std::vector<QPoint> xy;
  xy.reserve(Points.size());
  static const std::vector<std::size_t> kNoCuts;
  const std::vector<std::size_t>& cuts = Overlay ? Overlay->cutAfter : kNoCuts;
  auto cut = cuts.begin();
  const bool drawn = Points.size() >= 2;  // a single position draws no line
  if (drawn) Canvas.pen(PenStyle::Solid, 2);
  for (std::size_t i = 0; i < Points.size(); ++i) {
    const QPoint at(toDevice(Left + double(t[i] - Start) / span * width),
                    toDevice(Bottom - Points[i].Degrees / 100 * height));
    if (curve) curve->push_back(at);
    xy.push_back(at);
    while (cut != cuts.end() && *cut < i) ++cut;
    if (drawn && cut != cuts.end() && *cut == i && i + 1 < Points.size()) {
      // A stretch of one point is a dot: a line of no length.
      if (xy.size() == 1) xy.push_back(xy.front());
      Canvas.polyline(xy);
      xy.clear();
    }
  }
  if (drawn) {
    if (xy.size() == 1) xy.push_back(xy.front());
    Canvas.polyline(xy);
  }
  if (Overlay && Overlay->over) Overlay->over(Canvas, frame);
}

}  // namespace chart
