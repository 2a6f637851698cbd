// The window's curve through fewer points: which points stay, and that the
// screen shows it pixel for pixel as the full polyline.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <random>

#include "chart/columnpolyline.h"
#include "chart/drawchart.h"
#include "chart/paintercanvas.h"
#include "chart/screencanvas.h"

using namespace chart;

namespace {

using Points = std::vector<QPoint>;

Points column(int x, std::initializer_list<int> ys) {
  Points p;
  for (const int y : ys) p.emplace_back(x, y);
  return p;
}

Points operator+(Points a, const Points& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ColumnPolyline, KeepsTheEndsAndTheTurnsThatShowOfEachColumn) {
  struct Case {
    const char* what;
    Points in, out;
  };
  const Case cases[] = {
      {"no points", {}, {}},
      {"a point alone", column(5, {3}), column(5, {3})},
      {"a column that only rises keeps its ends", column(5, {9, 8, 7, 6, 5}), column(5, {9, 5})},
      {"the first and the last turn, the highest top and the lowest bottom stay",
       column(5, {5, 3, 8, 1, 9, 2, 7, 4, 6}), column(5, {5, 3, 1, 9, 4, 6})},
      {"repeated heights count as one", column(5, {4, 4, 2, 2, 6, 6, 3, 3}), column(5, {4, 2, 6, 3})},
      {"one height keeps its first and last point", column(5, {3, 3, 3}), column(5, {3, 3})},
      {"points of other columns stay", Points{{1, 10}, {2, 20}} + column(3, {5, 6, 7, 8}) + Points{{4, 0}},
       Points{{1, 10}, {2, 20}, {3, 5}, {3, 8}, {4, 0}}},
      {"a column met again later is a run of its own",
       column(3, {1, 2, 3}) + Points{{4, 0}} + column(3, {9, 9, 9}),
       column(3, {1, 3}) + Points{{4, 0}} + column(3, {9, 9})},
  };
  for (const Case& c : cases) EXPECT_EQ(ColumnPolyline(c.in), c.out) << c.what;
}

// The curve drawn both ways with the window's curve pen on a white image.
QImage stroked(const Points& points, bool reduced, qreal ratio) {
  QImage img(int(400 * ratio), int(300 * ratio), QImage::Format_RGB32);
  img.setDevicePixelRatio(ratio);
  img.fill(Qt::white);
  QPainter p(&img);
  if (reduced) {
    ScreenCanvas canvas(p);
    canvas.pen(PenStyle::Solid, 2);
    canvas.polyline(points);
  } else {
    PainterCanvas canvas(p);
    canvas.pen(PenStyle::Solid, 2);
    canvas.polyline(points);
  }
  return img;
}

// Curves as the window meets them: thousands of points on a few hundred
// columns (noisy holding, steep heating, long flat stretches), points going
// back in time, and single columns; and curves of random steps.
std::vector<Points> curves() {
  std::mt19937 rng(24);
  std::vector<Points> all;
  for (const int perColumn : {2, 7, 17, 40}) {
    Points p;
    std::normal_distribution<double> noise(0, 3);
    for (int i = 0; i < 330 * perColumn; ++i) {
      const double t = double(i) / perColumn;
      const double base = t < 80 ? 250 - 2.4 * t : t < 200 ? 58 : t < 260 ? 58 + 3 * (t - 200) : 240;
      p.emplace_back(30 + int(t), int(base + (t >= 80 && t < 200 ? noise(rng) : 0)));
    }
    all.push_back(p);
  }
  for (int k = 0; k < 40; ++k) {
    std::uniform_int_distribution<int> step(-2, 3), height(-5, 5), len(1, 30), y0(20, 280);
    Points p;
    int x = 100, y = y0(rng);
    for (int i = 0, n = 2000; i < n; ++i) {
      if (i % len(rng) == 0) x += step(rng);
      y = std::clamp(y + height(rng) * (k % 3), -20, 320);
      p.emplace_back(x, y);
    }
    all.push_back(p);
  }
  // A curve that leaves the image far to both sides, as points of an odd
  // time axis do.
  Points wide = all[2];
  wide.insert(wide.begin() + 500, {QPoint(-(1 << 24), 100), QPoint(1 << 24, 120)});
  wide.push_back(QPoint(-(1 << 22), 50));
  all.push_back(wide);
  all.push_back(column(200, {150, 150, 150, 150, 150, 150, 150, 150}));
  all.push_back(column(200, {150, 10, 290, 150, 140, 160, 150, 150}) + column(201, {20, 20, 20, 20, 20, 20, 20}));
  return all;
}

TEST(ColumnPolyline, StrokesPixelForPixelAsTheFullPolyline) {
  int reducedAway = 0, long_ = 0;
  for (const qreal ratio : {1.0, 2.0}) {
    int i = 0;
    for (const Points& p : curves()) {
      reducedAway += int(p.size() - ColumnPolyline(p).size());
      long_ += ColumnPolyline(p).size() > 1000;
      const QImage full = stroked(p, false, ratio);
      const QImage fewer = stroked(p, true, ratio);
      ASSERT_EQ(full, fewer) << "curve " << i << " at device pixel ratio " << ratio;
      ++i;
    }
  }
  // The comparison did meet reduced curves, and curves long enough to be
  // stroked in pieces.
  EXPECT_GT(reducedAway, 0);
  EXPECT_GT(long_, 0);
}

// The window's whole chart both ways, for a file of 10000 points of a day
// and of a long file whose points, a few records' averages each, land on
// every phase of the heating cycle within one column.
TEST(ColumnPolyline, TheWindowsChartIsPixelForPixelThatOfEveryPoint) {
  for (const int secondsApart : {8, 5005}) {
    std::vector<TMyPoint> points;
    for (int i = 0; i < 10000; ++i) {
      const long long t = 6 * 3600 + (long long)i * secondsApart;
      const double c = double(t % 10800) / 10800;
      const double v = c < 0.25 ? 12 + 252 * c : c < 0.6 ? 75 + 0.6 * std::sin(double(t) / 40) : c < 0.8 ? 75 - 335 * (c - 0.6) : 8;
      const long long day = t % 86400;
      points.emplace_back(std::uint8_t(day / 3600), std::uint8_t(day / 60 % 60), std::uint8_t(day % 60), v);
    }
    QImage both[2];
    for (const bool reduced : {false, true}) {
      QImage& img = both[reduced];
      img = QImage(724, 321, QImage::Format_RGB32);
      img.fill(Qt::white);
      QPainter p(&img);
      const QString title = QStringLiteral("Pasteurization process on 3/15/97");
      std::vector<QPoint> curve;
      if (reduced) {
        ScreenCanvas canvas(p);
        DrawChart(canvas, img.width(), img.height(), title, QStringLiteral("Time"), QStringLiteral("Temperature"), points, 1, 0,
                  nullptr, &curve);
      } else {
        PainterCanvas canvas(p);
        DrawChart(canvas, img.width(), img.height(), title, QStringLiteral("Time"), QStringLiteral("Temperature"), points, 1, 0,
                  nullptr, &curve);
      }
      if (reduced) {
        EXPECT_LT(ColumnPolyline(curve).size(), curve.size() / 2) << secondsApart;
      }
    }
    EXPECT_EQ(both[0], both[1]) << "points " << secondsApart << " s apart";
  }
}

}  // namespace
