#include "chart/drawchart.h"

#include <cmath>
#include <cstdint>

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

}  // namespace

QString ChartTimeText(long long seconds) {
  const long long hh = (seconds / 3600) % 24;
  const long long mm = (seconds % 3600) / 60;
  return QStringLiteral("%1:%2").arg(hh, 2, 10, QLatin1Char('0')).arg(mm, 2, 10, QLatin1Char('0'));
}

void DrawChart(ChartCanvas& Canvas, int W, int H, const QString& Title, const QString& XLabel,
               const QString& YLabel, const std::vector<TMyPoint>& Points, int S, int D) {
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

  // 6. Time axis. The file carries no date: a point more than 12 hours
  // before its predecessor is taken as the next day, so a run past midnight
  // (or over several days) stays one rising axis.
  std::vector<long long> t(Points.size());
  long long dayOffset = 0;
  for (std::size_t i = 0; i < Points.size(); ++i) {
    const long long own = Points[i].time();
    if (i > 0 && own + dayOffset < t[i - 1] - 43200) dayOffset += 86400;
    t[i] = own + dayOffset;
  }
  const TMyPoint& F = Points.front();
  const TMyPoint& L = Points.back();
  const long long lastDays = t.back() - L.time();
  const long long Start = (F.Minute / 30) * 1800LL + F.Hour * 3600LL;
  long long End = (L.Minute / 30 + 1) * 1800LL + L.Hour * 3600LL + lastDays;
  // Times that run backwards (a file continued on a later day at an earlier
  // hour) still get a half-hour axis rather than none.
  if (End <= Start) End = Start + 1800;
  const long long Q = (End - Start) / 900;
  for (long long i = 1; i <= Q - 1; ++i) {
    const int x = int(Left + ((Right - Left) * i) / Q);
    Canvas.line(x, Top, x, Bottom);
  }

  // 7. Scale labels, ending one "0" width left of the frame.
  Canvas.text(Left - ZeroW - HundredW, Top - HundredH / 2, hundred);
  Canvas.text(Left - ZeroW - ZeroW, Bottom - ZeroH / 2, zero);

  // 8. Time labels, centred under the frame's sides.
  const QString startText = ChartTimeText(Start);
  const QString endText = ChartTimeText(End);
  Canvas.text(Left - Canvas.textWidth(startText) / 2, Bottom + ZeroHalf, startText);
  Canvas.text(Right - Canvas.textWidth(endText) / 2, Bottom + ZeroHalf, endText);

  // 9. Curve; halves round to even, as the layout was defined.
  if (Points.size() < 2) return;  // a single position draws no line
  Canvas.pen(PenStyle::Solid, 2);
  std::vector<QPoint> xy;
  xy.reserve(Points.size());
  const double span = double(End - Start);
  const double width = double(Right - Left);
  const double height = double(Bottom - Top);
  for (std::size_t i = 0; i < Points.size(); ++i) {
    xy.emplace_back(toDevice(Left + double(t[i] - Start) / span * width),
                    toDevice(Bottom - Points[i].Degrees / 100 * height));
  }
  Canvas.polyline(xy);
}

}  // namespace chart
