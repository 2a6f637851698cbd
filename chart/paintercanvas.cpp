#include "chart/paintercanvas.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <utility>

namespace chart {

namespace {

QFont baseFont(int pixelSize) {
  // fontconfig maps the face to a metric-compatible serif (Liberation Serif).
  QFont f(QStringLiteral("Times New Roman"));
  f.setStyleHint(QFont::Serif, QFont::PreferQuality);
  f.setWeight(QFont::Normal);
  f.setItalic(false);
  f.setUnderline(false);
  f.setStrikeOut(false);
  f.setKerning(false);
  f.setPixelSize(std::max(1, pixelSize));
  return f;
}

int cellHeightOf(int pixelSize, QPaintDevice* device) {
  return QFontMetrics(baseFont(pixelSize), device).height();
}

// The average width of a character in English text: the lower-case letters
// and the blank, weighted by how often they occur (per 1000 characters).
// The layout's widths are such averages; the font's own declared average
// (averageCharWidth) is taken over all its glyphs and is far wider.
qreal latinAverageWidth(const QFontMetricsF& m) {
  static constexpr std::pair<char, int> kWeights[] = {
      {'a', 64}, {'b', 14}, {'c', 27}, {'d', 35}, {'e', 100}, {'f', 20}, {'g', 14}, {'h', 42}, {'i', 63},
      {'j', 3},  {'k', 6},  {'l', 35}, {'m', 20}, {'n', 56},  {'o', 56}, {'p', 17}, {'q', 4},  {'r', 49},
      {'s', 56}, {'t', 71}, {'u', 31}, {'v', 10}, {'w', 18},  {'x', 3},  {'y', 18}, {'z', 2},  {' ', 166},
  };
  qreal sum = 0;
  for (const auto& [c, weight] : kWeights) sum += weight * m.horizontalAdvance(QLatin1Char(c));
  return sum / 1000;
}

}  // namespace

PainterCanvas::PainterCanvas(QPainter& painter) : painter_(painter) {
  // Dashes of a few device dots vanish on paper: lengthen them with the
  // device's resolution relative to a screen.
  if (QPaintDevice* d = painter_.device()) dashScale_ = std::max<qreal>(1, d->logicalDpiX() / 96.0);
  painter_.setRenderHint(QPainter::TextAntialiasing, true);
  // Texts and pens are black on the white chart whatever the desktop's
  // palette: a painter on a window starts with the palette's text colour.
  painter_.setPen(Qt::black);
}

QFont PainterCanvas::chartFont(QPaintDevice* device, int cellHeight, int averageWidth) {
  // Qt sizes fonts by their em; the cell (ascent + descent) is larger, so the
  // pixel size is searched for the largest cell not above the wanted one.
  int px = std::max(1, int(std::lround(cellHeight / 1.15)));
  while (px > 1 && cellHeightOf(px, device) > cellHeight) --px;
  while (cellHeightOf(px + 1, device) <= cellHeight) ++px;
  QFont f = baseFont(px);
  const qreal average = latinAverageWidth(QFontMetricsF(f, device));
  if (average > 0 && averageWidth > 0)
    f.setStretch(std::clamp(int(std::lround(100.0 * averageWidth / average)), 1, 4000));
  return f;
}

void PainterCanvas::selectStyle(ChartStyle style, int S) {
  const std::pair<int, int> key = style == ChartStyle::Title ? std::pair{24 * S, 10 * S}
                                  : style == ChartStyle::Key ? std::pair{14 * S, 6 * S}
                                                             : std::pair{20 * S, 8 * S};
  auto it = fonts_.find(key);
  if (it == fonts_.end()) it = fonts_.emplace(key, chartFont(painter_.device(), key.first, key.second)).first;
  painter_.setFont(it->second);
  vertical_ = style == ChartStyle::VerticalCaption;
}

int PainterCanvas::textWidth(const QString& s) { return painter_.fontMetrics().horizontalAdvance(s); }

int PainterCanvas::textHeight(const QString&) { return painter_.fontMetrics().height(); }

void PainterCanvas::text(int x, int y, const QString& s) {
  // drawText places the baseline; the cell's top is one ascent above it.
  const int ascent = painter_.fontMetrics().ascent();
  if (!vertical_) {
    painter_.drawText(x, y + ascent, s);
    return;
  }
  painter_.save();
  painter_.translate(x, y);
  painter_.rotate(-90);  // counter-clockwise on screen: the text reads upward
  painter_.drawText(0, ascent, s);
  painter_.restore();
}

void PainterCanvas::pen(PenStyle style, int width) {
  QPen p(Qt::black, width, style == PenStyle::Dashed ? Qt::CustomDashLine : Qt::SolidLine, Qt::FlatCap,
         Qt::MiterJoin);
  if (style == PenStyle::Dashed) p.setDashPattern({4 * dashScale_ / width, 2 * dashScale_ / width});
  painter_.setPen(p);
}

void PainterCanvas::line(int x1, int y1, int x2, int y2) { painter_.drawLine(x1, y1, x2, y2); }

void PainterCanvas::rectangle(int left, int top, int right, int bottom) {
  painter_.setBrush(Qt::white);
  painter_.drawRect(QRectF(left, top, right - left, bottom - top));
  painter_.setBrush(Qt::NoBrush);
}

void PainterCanvas::polyline(const std::vector<QPoint>& points) {
  if (points.size() < 2) return;
  painter_.setBrush(Qt::NoBrush);
  painter_.drawPolyline(points.data(), int(points.size()));
}

void PainterCanvas::clip(int left, int top, int right, int bottom) {
  painter_.setClipRect(QRect(QPoint(left, top), QPoint(right, bottom)));
}

void PainterCanvas::unclip() { painter_.setClipping(false); }

void PainterCanvas::shade(int left, int top, int right, int bottom) {
  // See-through, so the grid and the curve stay visible inside it.
  painter_.fillRect(QRectF(left, top, right - left, bottom - top), QColor(0, 0, 0, 40));
}

}  // namespace chart
